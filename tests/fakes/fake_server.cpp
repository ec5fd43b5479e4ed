/*
 * Runs a cpp-httplib server, plain or TLS, on a thread of its own. The constructor only sets it
 * up; start() binds, launches the thread and waits until it serves, and stop() ends and joins it.
 */
#include "fakes/fake_server.hpp"

#include <chrono>
#include <stdexcept>

#include "fakes/test_ca.hpp"

namespace pxk::fakes {

FakeServer::FakeServer(const TestCa* ca) : https_(ca != nullptr) {
  if (ca) {
    server_ = std::make_unique<httplib::SSLServer>(ca->server_cert(), ca->server_key());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) throw std::runtime_error("fake server: invalid TLS setup");
  server_->set_tcp_nodelay(true);
  // An idle kept-alive connection occupies a worker, and stop() would wait for it; one second
  // bounds that.
  server_->set_keep_alive_timeout(1);
  // Many requests over one connection, as real servers allow (cpp-httplib's default is 5).
  server_->set_keep_alive_max_count(1000);
  server_->new_task_queue = [] { return new httplib::ThreadPool(16); };
}

FakeServer::~FakeServer() {
  stop();
}

std::string FakeServer::origin() const {
  return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void FakeServer::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake server: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() before listen_after_bind() has marked the server running would be lost.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void FakeServer::stop() {
  // Set before the join, which waits for running handlers: those that poll stopping() must see it
  // to return.
  stopping_ = true;
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

}  // namespace pxk::fakes
