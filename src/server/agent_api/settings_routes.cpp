/*
 * Reads, checks and stores the user's settings and builds the view that both handlers answer with.
 * put_settings applies the changes to a loaded copy and saves once at the end, so a refused change
 * leaves the file as it was. settings_view loads the file again for the answer, which therefore
 * shows what was stored and not what was sent.
 */
#include "server/agent_api/settings_routes.hpp"

#include <string>

#include "common/text.hpp"
#include "core/cloud/endpoint.hpp"
#include "server/api_error.hpp"
#include "server/http/body.hpp"

namespace pxk::server::agent_api {

using nlohmann::json;

namespace {

// The notes limit counts characters and shortens the text; the two below are compared with
// std::string::size(), so they count bytes, and a longer value is refused.
constexpr size_t kNotesChars = 4000;
constexpr size_t kBaseUrlBytes = 300;
constexpr size_t kModelBytes = 200;

json own_model_view(const std::optional<AgentLlm>& llm) {
  if (!llm) return nullptr;
  return {{"base_url", llm->base_url},
          {"has_key", !llm->api_key.empty()},
          {"key_hint", settings::key_hint(llm->api_key)},
          {"model", llm->model}};
}

json default_model_view(const Plan& plan) {
  if (!plan.cloud) return nullptr;
  return {{"base_url", plan.cloud->base_url}, {"model", plan.cloud->assistant_model}};
}

// A chat model that cannot be resolved shows as null, so the settings can still be opened and
// corrected.
json effective_model(const AppState& state) {
  try {
    return cloud::resolve_chat_llm(state.context.config(), state.plan).summary();
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

json settings_view(const AppState& state) {
  const Settings stored = Settings::load(state.context.config());
  return {{"agent_llm", own_model_view(stored.agent_llm)}, {"arena_notes", stored.arena_notes},
          {"default_llm", default_model_view(state.plan)}, {"effective", effective_model(state)},
          {"language", stored.reply_language()},           {"version", PXK_VERSION}};
}

AgentLlm validate_llm_in(const std::optional<AgentLlm>& stored, const LlmIn& in) {
  std::string base_url(text::trim(in.base_url));
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  if (!(base_url.starts_with("https://") || base_url.starts_with("http://")) ||
      base_url.size() > kBaseUrlBytes) {
    throw ApiError(400, "地址要以 http:// 或 https:// 开头，例如 https://api.openai.com/v1");
  }
  const std::string model(text::trim(in.model));
  if (model.empty() || model.size() > kModelBytes) throw ApiError(400, "请填写模型名");

  std::string key;
  if (in.api_key && !text::is_blank(*in.api_key)) {
    key = text::trim(*in.api_key);
  } else if (stored && stored->base_url == base_url) {
    key = stored->api_key;
  }
  return {std::move(base_url), std::move(key), model};
}

http::Response get_settings(const AppState& state) {
  return http::Response::json(200, settings_view(state));
}

http::Response put_settings(const AppState& state, http::Request& request) {
  const SettingsIn in = http::read_json_body<SettingsIn>(request);
  Settings settings = Settings::load(state.context.config());
  if (in.language) {
    if (*in.language != "zh" && *in.language != "en") {
      throw ApiError(400, "language 只能是 zh 或 en");
    }
    settings.language = *in.language;
  }
  if (in.arena_notes) {
    settings.arena_notes = text::cut_chars(text::trim(*in.arena_notes), kNotesChars);
  }
  switch (in.agent_llm.action) {
    case LlmChange::Action::keep:
      break;
    case LlmChange::Action::clear:
      settings.agent_llm.reset();
      break;
    case LlmChange::Action::set:
      // The old model is read before the assignment replaces it, which lets a key survive a change
      // of the model name alone.
      settings.agent_llm = validate_llm_in(settings.agent_llm, in.agent_llm.llm);
      break;
  }
  try {
    Settings::save(state.context.config(), settings);
  } catch (const std::exception& e) {
    throw ApiError::internal(e);
  }
  return http::Response::json(200, settings_view(state));
}

}  // namespace pxk::server::agent_api
