#pragma once
// The routes to the plan's online model service: whether a key for it exists and which models it
// lists, and one question with its answer. Nothing of them is kept.

#include <memory>

#include "server/app_state.hpp"
#include "server/http/router.hpp"

namespace pxk::server::service {

// Questions longer than this many characters are cut before they are sent.
inline constexpr size_t kCloudMessageChars = 8000;
inline constexpr uint32_t kCloudChatTokens = 1500;

// GET /api/v1/cloud/account: {"cloud": <CloudSpec> or null, "key_source": "env"/"arena"/null,
// "models": [ids] or null, "signed_in": bool}. The key is cloud::service_key's; the models are
// listed only with a key and an online model, and any failure of the listing gives null. Always
// 200.
http::Response get_cloud_account(const AppState& state);

// POST /api/v1/cloud/chat ({"message", "model"?}), in order: the body; the login check; 400
// "方案里没有在线服务配置"; 401 "请先登录" without a key; then one question (the message cut to
// 8000 characters, the request's model else the plan's assistant model, 1500 tokens) answered
// {"model", "reply"}, or 502 with the service's failure text.
http::Response post_cloud_chat(const AppState& state, http::Request& request);

http::Routes cloud_routes(const std::shared_ptr<AppState>& state);

}  // namespace pxk::server::service
