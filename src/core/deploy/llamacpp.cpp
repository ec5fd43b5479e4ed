#include "core/deploy/llamacpp.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/error.hpp"
#include "common/os/file_lock.hpp"
#include "common/os/fsutil.hpp"
#include "common/path_text.hpp"
#include "common/process/process.hpp"
#include "core/deploy/download.hpp"
#include "core/deploy/owner.hpp"
#include "core/deploy/support.hpp"
#include "core/deploy/verify.hpp"
#include "core/paths.hpp"
#include "core/state.hpp"

namespace pxk::deploy::llamacpp {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kProgram = "llama-server";

// The text after the last "/" of a URL (the whole URL when it has none).
std::string_view last_segment(std::string_view url) {
  const size_t slash = url.rfind('/');
  return slash == std::string_view::npos ? url : url.substr(slash + 1);
}

// Downloads, unpacks and moves the package into `install_dir`, leaving `program` in place.
void install_package(const Context& ctx, const Plan& plan, std::string_view variant,
                     const Artifact& package, const fs::path& install_dir, const fs::path& program,
                     const ProgressSink& sink) {
  emit(sink,
       Event::step("下载 llama.cpp " + plan.llamacpp.version + " " + std::string(variant) + " 包"));
  const fs::path package_file =
      paths::cache_dir(ctx.config()) / path_from_utf8(last_segment(package.url));
  download::download_file(ctx, package.url, package.sha256, package_file, "llama.cpp", sink);

  deploy::install_unpacked(ctx.config(), package_file, deploy::unpack_folder(install_dir),
                           install_dir, path_text(program.filename()));
}

// True when `executable` is a llama-server under the data home's llamacpp folder: the only
// processes this path may end.
bool is_our_server(const Config& config, const std::string& executable) {
  return deploy::is_program_under(config, executable, paths::home_dir(config) / "llamacpp",
                                  paths::exe_name(kProgram));
}

// Ends the recorded server of this framework (when it still is that server) and drops its record.
// Returns the port to start the search from: the old server's, or none without a record.
std::optional<uint16_t> stop_previous(const Context& ctx, const State& state,
                                      const std::string& framework) {
  const auto it = std::find_if(state.deployments.begin(), state.deployments.end(),
                               [&](const Deployment& d) { return d.framework == framework; });
  if (it == state.deployments.end()) return std::nullopt;
  const Deployment previous = *it;

  const auto ours = [&ctx](const fs::path& exe) {
    return is_our_server(ctx.config(), path_text(exe));
  };
  if (previous.pid && deploy::is_process_of(previous.pid, ours, previous.started_at)) {
    try {
      process::kill_tree(previous.pid);
    } catch (const Error&) {
      // Gone meanwhile: the port wait below tells whether it is free.
    }
    for (int check = 1; check <= kPortChecks; ++check) {
      if (process::find_free_port(previous.port) == previous.port) break;
      if (!ctx.clock().sleep_for(kPortCheckPause, ctx.stop())) throw Error::cancelled();
    }
  }
  // Ended now, or no longer running as our server: either way the record names no server of
  // ours. Only that very record goes; one that another writer put there meanwhile stays.
  state::update(ctx.config(), [&](State& s) { state::remove_record(s.deployments, previous); });
  return previous.port;
}

}  // namespace

std::string framework_id(std::string_view backend) {
  return "llamacpp-" + std::string(backend);
}

DeployResult deploy(const Context& ctx, const Plan& plan, const Model& model,
                    std::string_view variant, std::optional<uint16_t> requested_port,
                    const ProgressSink& sink) {
  const Config& config = ctx.config();
  if (!model.gguf) throw Error("这个模型暂不支持 llama.cpp 路径");
  const GgufFile& gguf = *model.gguf;
  const std::string framework = framework_id(variant);
  const auto package_it = plan.llamacpp.windows_x64.find(std::string(variant));
  if (package_it == plan.llamacpp.windows_x64.end()) {
    throw Error("方案里没有 llama.cpp " + std::string(variant) + " 包");
  }
  const Artifact& package = package_it->second;
  deploy::require_file_name("llama.cpp 版本", plan.llamacpp.version);
  deploy::require_file_name("llama.cpp 包名", variant);
  deploy::require_file_name("包文件名", last_segment(package.url));
  const fs::path model_in_repository = deploy::require_repository_path("模型文件名", gguf.file);

  // From the look at the install folder until the new record is written, no other deploy of this
  // framework may install, end, start or record a server: two first-time deploys at once would
  // otherwise unpack into one folder together and replace it under each other's server. The one
  // that waits finds the package installed and goes on from there.
  const os::FileLock framework_lock = deploy::hold_framework(ctx, framework, sink);
  const fs::path install_dir = paths::llamacpp_dir(config, plan.llamacpp.version, variant);
  const fs::path program = install_dir / path_from_utf8(paths::exe_name(kProgram));
  if (!os::is_file(program))
    install_package(ctx, plan, variant, package, install_dir, program, sink);

  emit(sink, Event::step("下载模型 " + model.name));
  const fs::path model_file = paths::gguf_dir(config) / model_in_repository;
  download::download_file(ctx, gguf.download_url(config.hosts), gguf.sha256, model_file, "模型",
                          sink);

  const State state = State::load(config);
  const std::optional<uint16_t> previous_port = stop_previous(ctx, state, framework);
  const uint16_t start_port = previous_port.value_or(plan.llamacpp.default_port);
  const uint16_t port = requested_port ? *requested_port : process::find_free_port(start_port);
  if (port == 0) throw Error("找不到可用端口");

  emit(sink, Event::step("启动 llama-server（端口 " + std::to_string(port) + "）"));
  std::vector<std::string> args = {"-m",     path_text(model_file), "--host",  "127.0.0.1",
                                   "--port", std::to_string(port),  "--alias", model.id};
  args.insert(args.end(), plan.llamacpp.default_args.begin(), plan.llamacpp.default_args.end());
  args.insert(args.end(), model.llamacpp_args.begin(), model.llamacpp_args.end());
  const fs::path log_file =
      paths::ensure_folder(config, paths::logs_dir(config)) / path_from_utf8(framework + ".log");
  deploy::check_program(config, program);
  deploy::StartedServer server(process::spawn_detached(program, args, install_dir, {}, log_file),
                               std::string(kProgram), port, sink);

  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  Deployment deployment;
  deployment.framework = framework;
  deployment.model = model.id;
  deployment.served_model = model.id;
  deployment.port = port;
  deployment.pid = server.pid();
  deployment.base_url = origin + "/v1";
  deployment.started_at = state::unix_now();
  deployment.log_file = path_text(log_file);
  // Recorded now, not only after the test chat: an interrupted or failed deploy must not leave a
  // server running that no record names (the next deploy would start a second one beside it).
  server.record_start(config, deployment);
  try {
    // A server that exits (a bad model file, a taken port) would otherwise be waited for until
    // the time-out, and another program's answers on the port must not pass for its own; its
    // log says why it did not come up.
    try {
      verify::wait_ready(ctx, origin + "/health", std::nullopt, kReadyTimeout, server.watch());
    } catch (const Error& e) {
      throw deploy::not_up("llama-server 没有起来，日志：" + path_text(log_file), e, log_file);
    }

    emit(sink, Event::step("验证推理"));
    ChatReply reply = verify::test_chat(ctx, origin + "/v1", model.id);
    // The answer counts only if it was this server's: it must still be the port's listener.
    server.require_serving();

    deployment.started_at = state::unix_now();
    state::update(config, [&](State& s) { s.add_deployment(deployment); });
    return DeployResult{std::move(deployment), std::move(reply)};
  } catch (...) {
    server.forget_if_gone(config);
    throw;
  }
}

}  // namespace pxk::deploy::llamacpp
