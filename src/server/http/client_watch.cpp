/*
 * Polls the TCP table on one background thread and marks the watches whose connection is gone. The
 * list holds weak pointers, so dropping the last shared pointer ends a watch without any call
 * here. The mutex guards that list and is not held while the table is read.
 */
#include "server/http/client_watch.hpp"

#include <algorithm>

namespace pxk::server::http {

ClientWatcher::ClientWatcher(std::chrono::milliseconds interval, TableReader read)
    : interval_(interval), read_(std::move(read)) {}

ClientWatcher::~ClientWatcher() {
  if (thread_.joinable()) {
    // The waits in run() take the stop token, so this request also wakes a sleeping thread.
    thread_.request_stop();
    thread_.join();
  }
}

std::shared_ptr<ClientWatch> ClientWatcher::watch(const Endpoint& local, const Endpoint& remote) {
  auto w = std::make_shared<ClientWatch>(local, remote);
  std::lock_guard lock(mutex_);
  watches_.push_back(w);
  if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  wake_.notify_all();
  return w;
}

void ClientWatcher::look_now(ClientWatch& watch) {
  if (watch.gone()) return;
  if (const auto table = read_()) {
    if (connection_gone(*table, watch.local(), watch.remote())) watch.mark_gone();
  }
}

void ClientWatcher::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    std::vector<std::shared_ptr<ClientWatch>> live;
    {
      std::unique_lock lock(mutex_);
      // Idle while nobody is watched.
      wake_.wait(lock, stop, [&] { return !watches_.empty(); });
      if (stop.stop_requested()) return;
      std::erase_if(watches_, [](const std::weak_ptr<ClientWatch>& w) { return w.expired(); });
      for (const auto& w : watches_) {
        if (auto s = w.lock(); s && !s->gone()) live.push_back(std::move(s));
      }
    }
    if (!live.empty()) {
      if (const auto table = read_()) {
        for (const auto& w : live) {
          if (connection_gone(*table, w->local(), w->remote())) w->mark_gone();
        }
      }
    }
    // Drops the strong references before the sleep; otherwise a finished request's watch would
    // live on for another interval.
    live.clear();
    std::unique_lock lock(mutex_);
    // The predicate stays false, so a notify from watch() does not shorten the interval; only a
    // stop does.
    wake_.wait_for(lock, stop, interval_, [] { return false; });
  }
}

}  // namespace pxk::server::http
