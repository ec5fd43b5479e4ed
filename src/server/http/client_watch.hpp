#pragma once
// Noticing that a client went away while its request is still being served (a step that runs for
// hours, a chat turn, an event stream): one thread looks the watched connections up in the kernel's
// TCP table at a fixed interval and requests the stop of each one that is gone.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "server/http/tcp_table.hpp"

namespace pxk::server::http {

// The watch of one connection; its stop is requested once the connection is gone.
class ClientWatch {
 public:
  ClientWatch(Endpoint local, Endpoint remote)
      : local_(std::move(local)), remote_(std::move(remote)) {}
  std::stop_token token() const { return stop_.get_token(); }
  bool gone() const { return stop_.stop_requested(); }
  const Endpoint& local() const { return local_; }
  const Endpoint& remote() const { return remote_; }
  void mark_gone() { stop_.request_stop(); }

 private:
  Endpoint local_, remote_;
  std::stop_source stop_;
};

// Reads the TCP table (the real one in the service; tests may pass their own).
using TableReader = std::function<std::optional<std::vector<TcpConnection>>()>;

class ClientWatcher {
 public:
  explicit ClientWatcher(std::chrono::milliseconds interval, TableReader read = read_tcp_table);
  ~ClientWatcher();
  ClientWatcher(const ClientWatcher&) = delete;
  ClientWatcher& operator=(const ClientWatcher&) = delete;

  // Starts watching the connection; it is watched while the returned watch lives. A table that
  // cannot be read counts as "still there": a failure to look never cancels anybody.
  std::shared_ptr<ClientWatch> watch(const Endpoint& local, const Endpoint& remote);
  // Looks the watched connection up at once, on the caller's thread (so the reader must bear
  // being called from two threads), for a check point that must not miss a client gone a moment
  // ago. The same rule: a table that cannot be read leaves the watch as it was.
  void look_now(ClientWatch& watch);

 private:
  void run(std::stop_token stop);

  std::chrono::milliseconds interval_;
  TableReader read_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::vector<std::weak_ptr<ClientWatch>> watches_;
  std::jthread thread_;  // started with the first watch
};

}  // namespace pxk::server::http
