/*
 * Talks HTTP to the local server: one function follows a streamed answer to its end, another waits
 * for a plain one. In post_stream the request carries the token of a StallWatch, so a silent
 * server and the caller's cancel both stop client.send the same way. Body pieces pass through an
 * EventStreamReader, whose blocks become progress events, the completion mark or an exception.
 * After send, the stall flag, the status and the completion mark decide, in that order, which
 * outcome the caller sees.
 */
#include "core/deploy/quillox/api.hpp"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "common/error.hpp"
#include "common/json/record.hpp"
#include "common/text.hpp"
#include "core/deploy/quillox/event_stream.hpp"
#include "core/net/clients.hpp"
#include "core/net/http_client.hpp"
#include "core/net/http_status.hpp"

namespace pxk::deploy::quillox {
namespace {

std::string http_failure(std::string_view what, long status, std::string_view detail) {
  return std::string(what) + " 失败 HTTP " + net::status_text(status) + "：" + std::string(detail);
}

// Cuts a request off once no byte has arrived for `limit`: the request's stop token is fed by the
// caller's token and by this watch. libcurl's own low-speed limit averages over several seconds,
// so it would cut a stall late and imprecisely.
class StallWatch {
 public:
  // A caller's token that is already stopped runs the callback at once, inside this constructor,
  // so source_ has to be declared before outer_. last_ is set before the thread starts, because
  // watch reads it first thing.
  StallWatch(std::chrono::seconds limit, std::stop_token outer)
      : limit_(limit), outer_(std::move(outer), [this] { source_.request_stop(); }) {
    last_ = std::chrono::steady_clock::now();
    thread_ = std::jthread([this](std::stop_token done) { watch(done); });
  }
  ~StallWatch() {
    thread_.request_stop();
    cv_.notify_all();
  }
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;

  std::stop_token token() const { return source_.get_token(); }
  void bytes_arrived() {
    std::lock_guard lock(mu_);
    last_ = std::chrono::steady_clock::now();
  }
  bool stalled() const {
    std::lock_guard lock(mu_);
    return stalled_;
  }

 private:
  void watch(std::stop_token done) {
    std::unique_lock lock(mu_);
    while (!done.stop_requested()) {
      // bytes_arrived wakes nobody: the thread sleeps to the old deadline and works out a new one
      // here. With a limit of 120 s and the last byte at 50 s, it wakes at 120, finds 170 and
      // sleeps on.
      const auto deadline = last_ + limit_;
      if (std::chrono::steady_clock::now() >= deadline) {
        // Set before the stop goes out, so that a send ended by this stop finds stalled() true.
        stalled_ = true;
        source_.request_stop();
        return;
      }
      cv_.wait_until(lock, done, deadline, [] { return false; });
    }
  }

  std::chrono::seconds limit_;
  std::stop_source source_;
  std::stop_callback<std::function<void()>> outer_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::chrono::steady_clock::time_point last_;
  bool stalled_ = false;
  std::jthread thread_;  // last: joined before the members it uses are gone
};

}  // namespace

std::string api_base(uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/api/v1";
}

nlohmann::json install_body(std::string_view backend) {
  return {{"backend", backend}, {"recipe", "llamacpp"}, {"stream", true}};
}

nlohmann::json pull_body(std::string_view model_name) {
  return {{"model_name", model_name}, {"stream", true}};
}

void post_stream(uint16_t port, std::string_view path, std::string_view label, nlohmann::json body,
                 const ProgressSink& sink, const StreamOptions& options) {
  // No limit for the whole request, since a long download is fine while bytes keep coming; the
  // watch bounds silence instead, counting the wait for the first byte from its own construction.
  const net::HttpClient client = net::local_client(std::nullopt, std::chrono::seconds(10));
  StallWatch watch(options.stall, options.stop);

  net::Request request;
  request.method = "POST";
  request.url = api_base(port) + std::string(path);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = json::compact(body);
  request.stop = watch.token();

  long status = 0;
  std::string failure_body;  // the answer to a status outside 2xx
  EventStreamReader reader;
  bool complete = false;
  request.on_head = [&](const net::ResponseHead& head) { status = head.status; };
  request.on_body = [&](std::string_view piece) {
    watch.bytes_arrived();
    if (!net::is_success(status)) {
      failure_body.append(piece);
      return;
    }
    for (const StreamBlock& block : reader.feed(piece)) {
      if (!block.event) continue;
      if (*block.event == "progress") {
        StreamProgress p = progress_of(label, block.data);
        emit(sink, Event::make_progress(Progress{std::move(p.what), p.done, p.total}));
      } else if (*block.event == "complete") {
        // Only noted: reading goes on until the body ends, and an error block after this one still
        // throws.
        complete = true;
      } else if (*block.event == "error") {
        throw Error(error_text_of(label, block.data));
      }
    }
  };

  try {
    client.send(request);
  } catch (const net::HttpError& e) {
    // Asked first, because a stall arrives here as a stopped request and would otherwise look like
    // a cancel by the caller.
    if (watch.stalled()) {
      throw Error(std::string(label) + " 中断：" + std::to_string(options.stall.count()) +
                  " 秒没有收到数据");
    }
    if (e.head_received() && !net::is_success(status) && !options.stop.stop_requested()) {
      // The failure's own answer could not be read whole: report the status without it.
      throw Error(http_failure(label, status, ""));
    }
    throw;
  }
  // Checked before `complete`, which a failed status leaves false because its body never reaches
  // the reader.
  if (!net::is_success(status))
    throw Error(http_failure(label, status, text::lossy_utf8(failure_body)));
  if (!complete) throw Error(std::string(label) + " 未完成（连接提前结束）");
}

// Has no StallWatch: the server may stay silent while it loads, up to kLoadLimit or the caller's
// stop.
void load_model(uint16_t port, std::string_view model_name, std::string_view backend,
                std::stop_token stop) {
  const net::HttpClient client = net::local_client(kLoadLimit);
  nlohmann::json body = {{"model_name", model_name}};
  if (backend != "auto") body["llamacpp_backend"] = backend;

  net::Request request;
  request.method = "POST";
  request.url = api_base(port) + "/load";
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = json::compact(body);
  request.stop = stop;
  const net::Response response = client.send(request);
  if (net::is_success(response.status)) return;

  const nlohmann::json answer =
      json::try_read_value(text::lossy_utf8(response.body)).value_or(nlohmann::json());
  throw Error(http_failure("/load", response.status, json::compact(answer)));
}

}  // namespace pxk::deploy::quillox
