#include "server/agent_api/router.hpp"

#include "server/agent_api/connection_test.hpp"
#include "server/agent_api/settings_routes.hpp"

namespace pxk::server::agent_api {

http::Routes router(const std::shared_ptr<AppState>& state) {
  http::Routes routes;
  routes.get("/api/v1/settings", [state](http::Request&) { return get_settings(*state); });
  routes.put("/api/v1/settings", [state](http::Request& r) { return put_settings(*state, r); });
  routes.post("/api/v1/settings/test",
              [state](http::Request& r) { return post_settings_test(*state, r); });
  return routes;
}

}  // namespace pxk::server::agent_api
