#pragma once
// GET and PUT /api/v1/settings: the user's settings (reply language, notes sent to Pexara Arena,
// the user's own chat model) as the settings dialog shows them, with the chat model the assistant
// would use now and the service's own model. settings.json is read afresh on every call and
// written only through the settings module (atomic, user-only, a file that does not read kept as
// settings.json.bad). No answer ever holds the stored key: only whether there is one and its hint.

#include <nlohmann/json.hpp>
#include <optional>

#include "core/settings.hpp"
#include "server/app_state.hpp"
#include "server/http/message.hpp"
#include "server/request_bodies.hpp"

namespace pxk::server::agent_api {

// {agent_llm, arena_notes, default_llm, effective, language, version}. Never fails.
nlohmann::json settings_view(const AppState& state);

// The user's endpoint as it is stored: the address trimmed, trailing "/" removed, http:// or
// https:// and at most 300 bytes; the model trimmed, 1 to 200 bytes; the given key trimmed, or,
// when none or a blank one is given, the stored key while the address stays the same. Throws
// ApiError 400 otherwise.
AgentLlm validate_llm_in(const std::optional<AgentLlm>& stored, const LlmIn& in);

// GET: 200 with the view.
http::Response get_settings(const AppState& state);
// PUT, body SettingsIn: the changes checked in order (language, notes, model; the first failure
// answers and nothing is saved), saved, then 200 with the view; a failed save answers 500.
http::Response put_settings(const AppState& state, http::Request& request);

}  // namespace pxk::server::agent_api
