#pragma once
// POST /api/v1/settings/test: tries a chat model before it is saved, or the one in use. The model
// list is asked for (its failure only leaves `models` null), then a short chat answer. A model that
// fails is an ordinary answer {error, ok: false}; only a request that cannot be used is an error.
// Nothing is saved and no conversation is touched.

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "server/app_state.hpp"
#include "server/http/message.hpp"

namespace pxk::server::agent_api {

// The raw body (any content type, under the body cap): empty or ASCII white space tests the
// endpoint a chat turn would use now (400 with the error's text when there is none); anything
// else must be one LlmIn (400 "请求体不对：{reading error}"), checked like a PUT of the settings
// against the stored model. 200 with {models, ok: true, reply, seconds} or {error, ok: false}.
http::Response post_settings_test(const AppState& state, http::Request& request);

// The reply shown for an answer message: its `content` when that is a text that is not blank, else
// its `reasoning_content` when that is a text, else ""; trimmed, at most 80 characters.
std::string probe_reply(const nlohmann::json& message);

// `elapsed` in seconds, rounded to one decimal place (halves away from zero).
double rounded_seconds(std::chrono::nanoseconds elapsed);

}  // namespace pxk::server::agent_api
