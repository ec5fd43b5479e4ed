#include "server/http/server.hpp"

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/error.hpp"
#include "common/os/listen_options.hpp"
#include "common/os/system_error.hpp"
#include "common/text.hpp"
#include "server/http/client_watch.hpp"
#include "server/http/connection.hpp"
#include "server/http/socket.hpp"

namespace pxk::server::http {

namespace {

// cpp-httplib's listener takes a backlog of 5: a burst of clients would wait for SYN retries.
constexpr int kBacklog = 128;

// Every accepted connection gets a thread of its own; shutdown() waits until all have ended.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard lock(state_->mutex);
      ++state_->running;
    }
    // The thread holds the shared state, so its last touch after the count falls to zero cannot
    // outlive the queue that shutdown() lets go.
    std::thread([state = state_, fn = std::move(fn)] {
      fn();
      std::lock_guard lock(state->mutex);
      if (--state->running == 0) state->idle.notify_all();
    }).detach();
  }

  void shutdown() override {
    std::unique_lock lock(state_->mutex);
    state_->idle.wait(lock, [&] { return state_->running == 0; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable idle;
    size_t running = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// cpp-httplib's server with its listening socket reachable, to give it a larger backlog, and
// with its accepted connections served by our own loop (connection.hpp), which a stop reaches.
class Library : public httplib::Server {
 public:
  static constexpr size_t kMaxRequests = 1'000'000;

  Library(const std::atomic<bool>& stopping, const ServerOptions& options)
      : stopping_(stopping),
        limits_{options.keep_alive, options.read_timeout, kWriteLimit, kMaxRequests} {}

  void raise_backlog() { ::listen(svr_sock_, kBacklog); }

 private:
  static constexpr std::chrono::seconds kWriteLimit{5};

  bool process_and_close_socket(socket_t sock) override {
    serve_connection(static_cast<socket::Handle>(sock), stopping_, limits_,
                     [this](httplib::Stream& stream, bool last, bool& closed) {
                       return process_request(stream, last, closed, nullptr);
                     });
    return true;
  }

  const std::atomic<bool>& stopping_;
  const ConnectionLimits limits_;
};

bool is_pseudo_header(const std::string& name) {
  // cpp-httplib files the connection's addresses among the request headers.
  for (const char* own : {"LOCAL_ADDR", "LOCAL_PORT", "REMOTE_ADDR", "REMOTE_PORT"}) {
    if (text::ascii_iequals(name, own)) return true;
  }
  return false;
}

std::optional<uint64_t> declared_length(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return std::nullopt;
  const std::string v = req.get_header_value("Content-Length");
  if (v.empty() || v.size() > 19) return std::nullopt;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

bool carries_body(const httplib::Request& req) {
  const std::optional<uint64_t> length = declared_length(req);
  return (length && *length > 0) || req.has_header("Transfer-Encoding");
}

// The body as cpp-httplib's content reader delivers it, straight off the connection.
class StreamedBody : public BodySource {
 public:
  StreamedBody(const httplib::ContentReader* reader, std::optional<uint64_t> length)
      : reader_(reader), length_(length) {}

  bool read(const std::function<bool(std::string_view)>& chunk) override {
    if (used_) return false;
    used_ = true;
    bool receiver_stopped = false;
    finished_ = (*reader_)([&](const char* data, size_t size) {
      if (chunk(std::string_view(data, size))) return true;
      receiver_stopped = true;
      return false;
    });
    if (!finished_ && !receiver_stopped) {
      failure_ = "the connection ended before the whole body arrived";
    }
    return finished_;
  }
  std::optional<uint64_t> declared_length() const override { return length_; }
  std::string failure() const override { return failure_; }

  bool used() const { return used_; }
  bool finished() const { return finished_; }

 private:
  const httplib::ContentReader* reader_;
  std::optional<uint64_t> length_;
  bool used_ = false, finished_ = false;
  std::string failure_;
};

// The body of a request that cpp-httplib read itself (or did not read at all, for a GET).
class HeldBody : public BodySource {
 public:
  explicit HeldBody(std::string body) : body_(std::move(body)) {}
  bool read(const std::function<bool(std::string_view)>& chunk) override {
    if (used_) return false;
    used_ = true;
    return body_.empty() || chunk(body_);
  }
  std::optional<uint64_t> declared_length() const override { return body_.size(); }
  std::string failure() const override { return {}; }

 private:
  std::string body_;
  bool used_ = false;
};

}  // namespace

struct Server::Impl {
  Impl(Router r, ServerOptions o)
      : router(std::move(r)), options(o), watcher(o.client_poll), library(stopping, options) {}

  void serve(const httplib::Request& req, httplib::Response& res,
             const httplib::ContentReader* reader);

  Router router;
  ServerOptions options;
  ClientWatcher watcher;
  // Set once a stop is asked, read by every connection without a lock.
  std::atomic<bool> stopping{false};
  Library library;

  std::mutex mutex;
  std::condition_variable changed;
  bool stop_requested = false;
  bool listen_ended = false;
  bool bound = false, listened = false;
  // Event streams answered before the stop was asked whose provider cpp-httplib has not called
  // yet. cpp-httplib looks for a stop before each call of a provider, so a stop that came between
  // a stream's head and its first call would end the stream there, without its items or its end;
  // the library is stopped only once this is back at zero.
  size_t streams_starting = 0;

  class StreamStart;
};

// Holds the library's stop back for one event stream until its provider is first called, or
// until cpp-httplib drops the answer unsent (a client gone before the head): whichever comes first.
class Server::Impl::StreamStart {
 public:
  explicit StreamStart(Impl& impl) : impl_(impl) {
    std::lock_guard lock(impl_.mutex);
    held_ = !impl_.stop_requested;
    if (held_) ++impl_.streams_starting;
  }
  ~StreamStart() { started(); }
  StreamStart(const StreamStart&) = delete;
  StreamStart& operator=(const StreamStart&) = delete;

  void started() {
    {
      std::lock_guard lock(impl_.mutex);
      if (!held_) return;
      held_ = false;
      --impl_.streams_starting;
    }
    impl_.changed.notify_all();
  }

 private:
  Impl& impl_;
  bool held_;
};

void Server::Impl::serve(const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader* reader) {
  serving_request();
  Headers headers;
  for (const auto& [name, value] : req.headers) {
    if (!is_pseudo_header(name)) headers.emplace_back(name, value);
  }
  StreamedBody* streamed = nullptr;
  std::unique_ptr<BodySource> body;
  if (reader) {
    auto s = std::make_unique<StreamedBody>(reader, declared_length(req));
    streamed = s.get();
    body = std::move(s);
  } else {
    body = std::make_unique<HeldBody>(req.body);
  }
  Request request(req.method, req.target, std::move(headers),
                  {req.local_addr, static_cast<uint16_t>(req.local_port)},
                  {req.remote_addr, static_cast<uint16_t>(req.remote_port)}, std::move(body),
                  &watcher);
  Response answer = router.dispatch(request);

  // A body the route did not read is taken off the connection, so that the next request on it
  // starts where it should; one that cannot be (too long, broken, or cpp-httplib's own handler
  // form, which leaves a GET's body unread) ends the connection after the answer.
  bool close = false;
  if (carries_body(req)) {
    if (streamed && !streamed->used()) {
      const std::optional<uint64_t> length = declared_length(req);
      if (!length || *length <= kDrainLimit) {
        uint64_t seen = 0;
        streamed->read([&](std::string_view chunk) {
          seen += chunk.size();
          return seen <= kDrainLimit;
        });
      }
    }
    close = !streamed || !streamed->finished();
  }

  res.status = answer.status;
  for (auto& [name, value] : answer.headers) res.set_header(name, value);
  if (answer.events) {
    res.set_header("Cache-Control", "no-cache");
    auto watch = request.client_watch();
    auto start = std::make_shared<StreamStart>(*this);
    res.set_chunked_content_provider(
        "text/event-stream", [source = std::move(answer.events), watch, start,
                              idle = options.event_idle](size_t, httplib::DataSink& sink) {
          start->started();
          // The whole stream runs in this one call: cpp-httplib cuts a stream between calls once
          // the server stops, and an open stream must be allowed to finish.
          const bool ended = pump_events(source, watch->token(), idle, [&](std::string_view s) {
            return sink.write(s.data(), s.size());
          });
          if (ended) sink.done();
          return ended;
        });
  } else if (close && !answer.body.empty()) {
    // cpp-httplib ends the connection when a content provider fails: send the body, then fail.
    auto bytes = std::make_shared<std::string>(std::move(answer.body));
    res.set_content_provider(bytes->size(), answer.content_type,
                             [bytes](size_t offset, size_t length, httplib::DataSink& sink) {
                               sink.write(bytes->data() + offset, length);
                               return false;
                             });
  } else if (!answer.content_type.empty() || !answer.body.empty()) {
    res.set_content(std::move(answer.body), answer.content_type);
  }
}

Server::Server(Router router, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(router), options)) {
  Library& lib = impl_->library;
  const httplib::Server::Handler plain = [impl = impl_.get()](const httplib::Request& req,
                                                              httplib::Response& res) {
    impl->serve(req, res, nullptr);
  };
  const httplib::Server::HandlerWithContentReader streamed =
      [impl = impl_.get()](const httplib::Request& req, httplib::Response& res,
                           const httplib::ContentReader& reader) {
        impl->serve(req, res, &reader);
      };
  // Every path, decoded line breaks included: routing is ours, on the raw target.
  const std::string any = "[\\s\\S]*";
  lib.Get(any, plain);
  lib.Options(any, plain);
  lib.Post(any, streamed).Post(any, plain);
  lib.Put(any, streamed).Put(any, plain);
  lib.Patch(any, streamed).Patch(any, plain);
  lib.Delete(any, streamed).Delete(any, plain);
  lib.set_exception_handler([](const httplib::Request&, httplib::Response& res,
                               std::exception_ptr) { res.status = 500; });
  lib.new_task_queue = [] { return new ThreadPerConnection; };
  lib.set_tcp_nodelay(true);
  // Our connection loop applies these limits; the library words its Keep-Alive header from them.
  lib.set_keep_alive_max_count(Library::kMaxRequests);
  lib.set_keep_alive_timeout(options.keep_alive.count());
  lib.set_read_timeout(options.read_timeout.count());
  lib.set_socket_options(
      [](socket_t sock) { os::set_listener_options(static_cast<std::uintptr_t>(sock)); });
}

Server::~Server() {
  stop();
  // A socket that was bound but never served is closed the way a served one is.
  if (impl_->bound && !impl_->listened) listen();
}

uint16_t Server::bind(uint16_t port) {
  Library& lib = impl_->library;
  errno = 0;
  int bound = port;
  if (port == 0) {
    bound = lib.bind_to_any_port("127.0.0.1");
  } else if (!lib.bind_to_port("127.0.0.1", port)) {
    bound = -1;
  }
  if (bound <= 0) throw Error(os::last_system_message());
  lib.raise_backlog();
  impl_->bound = true;
  return static_cast<uint16_t>(bound);
}

void Server::listen() {
  Impl& impl = *impl_;
  impl.listened = true;
  // cpp-httplib loses a stop() that comes before its loop has begun: this thread stops it only
  // once it runs (or has already ended).
  std::thread stopper([&impl] {
    std::unique_lock lock(impl.mutex);
    impl.changed.wait(lock, [&] { return impl.stop_requested && impl.streams_starting == 0; });
    while (!impl.library.is_running() && !impl.listen_ended) {
      impl.changed.wait_for(lock, std::chrono::milliseconds(1));
    }
    lock.unlock();
    impl.library.stop();
  });
  impl.library.listen_after_bind();
  {
    std::lock_guard lock(impl.mutex);
    impl.listen_ended = true;
    impl.stop_requested = true;
  }
  impl.stopping = true;
  impl.changed.notify_all();
  stopper.join();
}

void Server::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stop_requested = true;
  }
  impl_->stopping = true;
  impl_->changed.notify_all();
}

}  // namespace pxk::server::http
