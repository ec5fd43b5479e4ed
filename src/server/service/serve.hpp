#pragma once
// The run of the local HTTP service (`pxk serve`): port, token, shared state, route table, bind on
// 127.0.0.1, daemon.json, serving until POST /api/v1/shutdown, graceful stop.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/plan.hpp"
#include "server/app_state.hpp"
#include "server/http/server.hpp"

namespace pxk::server::service {

struct ServeOptions {
  Plan plan;
  // The Bearer token; none makes a new one.
  std::optional<std::string> token;
  // The port; none searches 50 ports from the configuration's search start (13400).
  std::optional<uint16_t> port;
  // Whether daemon.json is written at start and removed at the end.
  bool write_discovery = true;
  // Receives the address line "本地服务接口：http://127.0.0.1:<port>\n" once the service listens
  // (the command line writes it to standard error).
  std::function<void(std::string_view line)> announce;
  http::ServerOptions http;
  // The engine the deploy jobs run (tests give one that reports or fails as they script).
  DeployEngine engine = deploy::deploy;
};

// Runs the service and returns after an orderly shutdown. In order:
//  1. the port: the given one, used as it is, or the first of 50 from the search start that binds
//     on 127.0.0.1; port 0 (given, or no free one) fails with "找不到可用端口";
//  2. the token and the shared state, 3. the route table;
//  4. bind 127.0.0.1:port — a failure throws the operating system's error text, unchanged;
//  5. with write_discovery: the data home is created and daemon.json written atomically, user-only
//     (a failure throws that error; nothing has been served);
//  6. the address line; 7. serving until the shutdown notification, then the graceful stop;
//  8. with write_discovery: daemon.json is removed — only while it still holds this run's token,
//     so a second service that replaced it stays discoverable; failures are ignored.
// Errors reach the caller without context. Background jobs are not waited for.
void serve(const Context& ctx, ServeOptions options);

}  // namespace pxk::server::service
