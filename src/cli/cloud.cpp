/*
 * Serves both online-model subcommands from one function. It first makes sure that the plan has a
 * cloud section and that a key for it exists, then branches on the variant. The model list is
 * collected and written in one piece, and the chat reply goes out marked as prose.
 */
#include "cli/cloud.hpp"

#include "common/error.hpp"
#include "common/text.hpp"
#include "core/cloud/endpoint.hpp"
#include "core/cloud/service.hpp"

namespace pxk::cli {

namespace {

constexpr uint32_t kChatTokens = 800;

}  // namespace

void run_command(const command::Cloud& cloud, const Invocation& run) {
  if (!run.plan.cloud) throw Error("方案里没有在线服务配置");
  const CloudSpec& online = *run.plan.cloud;
  const std::optional<cloud::ServiceKey> key = cloud::service_key(run.context.config(), run.plan);
  if (!key) throw Error("请先登录：pxk login");
  if (std::holds_alternative<cloud_command::Models>(cloud.command)) {
    std::string lines;
    for (const std::string& id : cloud::list_models(run.context, online, key->key)) {
      lines += id;
      lines += '\n';
    }
    run.output.out(lines);
    return;
  }
  // Chat is the only other alternative of CloudCommands, so std::get finds it here.
  const auto& chat = std::get<cloud_command::Chat>(cloud.command);
  std::string reply =
      cloud::ask(run.context, online, key->key, chat.model.value_or(online.assistant_model),
                 chat.message, kChatTokens);
  reply += '\n';
  run.output.out(reply, text::Shown::prose);
}

}  // namespace pxk::cli
