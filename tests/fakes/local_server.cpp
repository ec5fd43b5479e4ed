#include "fakes/local_server.hpp"

#include <chrono>
#include <stdexcept>

namespace pxk::fakes {

LocalServer::LocalServer() {
  server_.set_tcp_nodelay(true);
  server_.set_keep_alive_timeout(1);  // an idle keep-alive client must not hold up stop()
}

LocalServer::~LocalServer() { stop(); }

void LocalServer::start() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() before is_running() would be lost, so wait for it here.
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void LocalServer::stop() {
  if (!thread_.joinable()) return;
  server_.stop();
  thread_.join();
}

std::string LocalServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace pxk::fakes
