/*
 * Turns three kinds of traffic into ClientOptions and builds a new HttpClient from them on each
 * call.
 */
#include "core/net/clients.hpp"

namespace pxk::net {

HttpClient http_client(const Settings& settings, std::chrono::milliseconds total) {
  ClientOptions o;
  o.settings = settings;
  o.connect_timeout = std::chrono::seconds(15);
  o.total_timeout = total;
  return HttpClient(o);
}

HttpClient download_client(const Settings& settings, LowSpeedLimit stall) {
  ClientOptions o;
  o.settings = settings;
  o.connect_timeout = std::chrono::seconds(20);
  // No total_timeout is set, so a large file may take as long as it needs while the stall limit
  // ends a dead transfer.
  o.low_speed = stall;
  return HttpClient(o);
}

HttpClient local_client(std::optional<std::chrono::milliseconds> total,
                        std::optional<std::chrono::milliseconds> connect) {
  ClientOptions o;
  o.user_agent = false;
  o.proxy = ProxyMode::None;
  o.follow_redirects = false;
  o.keep_connections = false;
  o.total_timeout = total;
  o.connect_timeout = connect;
  return HttpClient(o);
}

}  // namespace pxk::net
