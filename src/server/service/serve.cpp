#include "server/service/serve.hpp"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <system_error>
#include <thread>

#include "common/discovery.hpp"
#include "common/error.hpp"
#include "common/os/fsutil.hpp"
#include "common/process/process.hpp"
#include "core/paths.hpp"
#include "server/app_state.hpp"
#include "server/service/routes.hpp"
#include "server/token.hpp"

namespace pxk::server::service {

namespace {

void write_to_stderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Removes daemon.json only while it still names this run: a service started since then has
// replaced it, and its record must stay.
void remove_own_discovery(const std::filesystem::path& home, const std::string& token) {
  const std::optional<discovery::Discovery> current = discovery::read_discovery(home);
  if (!current || current->token != token) return;
  std::error_code ignored;
  std::filesystem::remove(discovery::daemon_json_path(home), ignored);
}

// Binds the first port from `start` that can be had. Binding is the test itself: a port found
// free and bound a moment later may meanwhile go to another service starting beside this one.
uint16_t bind_first_free(http::Server& server, uint16_t start) {
  for (uint32_t port = start; start != 0 && port < process::port_search_end(start); ++port) {
    try {
      return server.bind(static_cast<uint16_t>(port));
    } catch (const Error&) {
    }
  }
  throw Error("找不到可用端口");
}

}  // namespace

void serve(const Context& ctx, ServeOptions options) {
  const Config& config = ctx.config();
  // Port 0 would let the system pick any port: the service's port is always one searched or given.
  if (options.port == uint16_t{0}) throw Error("找不到可用端口");

  std::string token = options.token ? *options.token : new_token();
  const auto state = std::make_shared<AppState>(ctx, std::move(options.plan), std::move(token));
  state->engine = std::move(options.engine);

  http::Server server(build_router(state), options.http);
  const uint16_t port =
      options.port ? server.bind(*options.port) : bind_first_free(server, config.serve_port_start);
  const std::string url = "http://127.0.0.1:" + std::to_string(port);

  std::filesystem::path home;
  if (options.write_discovery) {
    home = paths::ensure_home(config);
    const discovery::Discovery record{url, state->token, process::current_pid(), PXK_VERSION,
                                      kApiVersion};
    os::write_atomic(discovery::daemon_json_path(home), discovery::to_pretty(record),
                     {.user_only = true});
  }

  const std::string line = "本地服务接口：" + url + "\n";
  if (options.announce) {
    options.announce(line);
  } else {
    write_to_stderr(line);
  }

  {
    std::jthread stopper([&server, &state](std::stop_token stop) {
      if (state->shutdown.wait(stop)) server.stop();
    });
    server.listen();
  }

  if (options.write_discovery) remove_own_discovery(home, state->token);
}

}  // namespace pxk::server::service
