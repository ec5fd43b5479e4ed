#pragma once
// The assistant's routes, merged by the service behind its token layer. They have no Pexara
// Arena login check of their own.

#include <memory>

#include "server/app_state.hpp"
#include "server/http/router.hpp"

namespace pxk::server::agent_api {

http::Routes router(const std::shared_ptr<AppState>& state);

}  // namespace pxk::server::agent_api
