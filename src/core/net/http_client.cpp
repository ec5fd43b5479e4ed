#include "core/net/http_client.hpp"

#include <charconv>
#include <exception>
#include <memory>
#include <mutex>
#include <type_traits>

#include <curl/curl.h>

#include "common/text.hpp"
#include "core/net/proxy.hpp"
#include "core/net/system_proxy.hpp"

namespace pxk::net {
namespace {

constexpr long kReceiveBuffer = 1024 * 1024;  // 1.85x the throughput of libcurl's 16 KiB default

Error make_error(ErrorKind kind, std::string message, std::string detail) {
  if (detail.empty() || detail == message) return Error(std::move(message), kind);
  return Error(std::move(message), std::move(detail), kind);
}

ErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return ErrorKind::http_connect;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::http_timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return ErrorKind::http_tls;
    case CURLE_TOO_MANY_REDIRECTS:
      return ErrorKind::http_redirects;
    case CURLE_ABORTED_BY_CALLBACK:
      return ErrorKind::cancelled;
    default:
      return ErrorKind::http_transport;
  }
}

// libcurl follows a 3xx answer that carries a Location. (Should it not follow one after all, the
// head is handed over at the end of the transfer instead.)
bool is_redirect(long status) { return status >= 300 && status < 400; }

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
// The request's header list; libcurl keeps pointing at it until the transfer ends.
struct HeaderList {
  curl_slist* list = nullptr;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) throw Error("HTTP client setup failed", "out of memory");
    list = next;
  }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;

// Everything one transfer's callbacks touch.
struct Transfer {
  Transfer(const Request& r, bool follow) : request(r), follow_redirects(follow) {}
  const Request& request;
  bool follow_redirects;
  CURL* easy = nullptr;
  ResponseHead head;
  std::string body;
  bool head_done = false;  // the final head has arrived and was handed to on_head
  std::exception_ptr failure;
  char errors[CURL_ERROR_SIZE] = {};

  void finish_head() {
    if (head_done) return;
    head_done = true;
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) head.url = url;
    if (request.on_head) request.on_head(head);
  }

  // One header line, CRLF included. A status line starts a new head (redirects, 1xx).
  void header_line(std::string_view line) {
    if (line.starts_with("HTTP/")) {
      head.headers.clear();
      head.status = 0;
      auto sp = line.find(' ');
      if (sp != std::string_view::npos) {
        auto code = line.substr(sp + 1, 3);
        std::from_chars(code.data(), code.data() + code.size(), head.status);
      }
      return;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) {
      if (head.status < 200) return;  // an interim response; the real one follows
      if (follow_redirects && is_redirect(head.status) && head.header("Location")) return;
      finish_head();
      return;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !head.headers.empty()) {
      head.headers.back().value += ' ';
      head.headers.back().value += text::trim(line);
      return;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    head.headers.push_back(
        {std::string(line.substr(0, colon)), std::string(text::trim(line.substr(colon + 1)))});
  }

  void body_piece(std::string_view piece) {
    if (!head_done) finish_head();
    if (request.on_body)
      request.on_body(piece);
    else
      body.append(piece);
  }
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  try {
    t->header_line(std::string_view(data, size * n));
    return size * n;
  } catch (...) {
    t->failure = std::current_exception();
    return 0;
  }
}

size_t on_write(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  try {
    t->body_piece(std::string_view(data, size * n));
    return size * n;
  } catch (...) {
    t->failure = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->request.stop.stop_requested() ? 1 : 0;
}

void check(CURLcode rc) {
  if (rc != CURLE_OK) throw Error("HTTP client setup failed", curl_easy_strerror(rc));
}

// One option of a transfer. curl_easy_setopt takes any argument, so the kinds of value that
// libcurl's options take are checked here.
template <class T>
void set(CURL* easy, CURLoption option, T value) {
  static_assert(std::is_same_v<T, long> || std::is_same_v<T, curl_off_t> || std::is_pointer_v<T> ||
                    std::is_null_pointer_v<T>,
                "libcurl options take a long, a curl_off_t or a pointer");
  check(curl_easy_setopt(easy, option, value));
}

void apply_proxy(CURL* easy, const ClientOptions& options, const std::string& url) {
  if (options.proxy == ProxyMode::None) {
    set(easy, CURLOPT_PROXY, "");
    set(easy, CURLOPT_NOPROXY, "*");
    return;
  }
  const auto& variables = options.settings.proxy_variables;
  const EnvLookup lookup = [&variables](const char* name) -> std::optional<std::string> {
    const auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
  ProxyChoice choice = choose_proxy(url, lookup, system_proxy_setting());
  set(easy, CURLOPT_PROXY, choice.proxy.c_str());
  set(easy, CURLOPT_NOPROXY, choice.no_proxy.c_str());
}

}  // namespace

std::optional<std::string> ResponseHead::header(std::string_view name) const {
  for (const auto& h : headers)
    if (text::ascii_iequals(h.name, name)) return h.value;
  return std::nullopt;
}

std::optional<std::uint64_t> ResponseHead::content_length() const {
  auto v = header("Content-Length");
  if (!v || v->empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (ec != std::errc() || end != v->data() + v->size()) return std::nullopt;
  return n;
}

HttpError::HttpError(ErrorKind kind, bool head_received, std::string message, std::string detail)
    : Error(make_error(kind, std::move(message), std::move(detail))),
      head_received_(head_received) {}

// One easy handle and the multi handle that runs its transfers. The multi handle holds the
// connection and name caches, the easy handle its TLS session cache: a set that is used again
// finds what its earlier requests left.
struct HttpClient::Handles {
  Easy easy;
  Multi multi;
};

class HttpClient::Pool {
 public:
  // A handle set for the length of one request. When the lease ends, the easy handle is detached
  // from its multi handle and reset to libcurl's defaults (so nothing of this request, not even a
  // pointer into it, stays set), and the set goes back to the pool unless it was spoiled.
  //
  // A transfer that did not complete (it failed below HTTP, was cancelled, or a callback ended
  // it) gets a new easy handle instead: a reset does not clear everything such a transfer leaves
  // in its handle (libcurl keeps the receive buffer of a transfer that failed before it
  // connected, and then refuses CURLOPT_BUFFERSIZE on every later use of the handle), and the
  // next request must fail, if at all, for a cause of its own. The multi handle, with the
  // connections and names that other requests left, stays.
  class Lease {
   public:
    explicit Lease(Pool& pool) : pool_(pool), handles_(pool.take()) {}
    ~Lease() {
      detach();
      if (completed_) {
        curl_easy_reset(easy());
      } else {
        handles_->easy.reset(curl_easy_init());
        if (!handles_->easy) spoiled_ = true;
      }
      if (!spoiled_) pool_.give_back(std::move(handles_));
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    CURL* easy() const { return handles_->easy.get(); }
    CURLM* multi() const { return handles_->multi.get(); }
    void attach() {
      if (curl_multi_add_handle(multi(), easy()) != CURLM_OK) {
        throw Error("HTTP client setup failed");
      }
      attached_ = true;
    }
    void detach() {
      if (attached_) curl_multi_remove_handle(multi(), easy());
      attached_ = false;
    }
    // The multi handle failed: the set is not used again.
    void spoil() { spoiled_ = true; }
    // The transfer ran to its end (whatever the status): the easy handle may be reset and reused.
    void completed() { completed_ = true; }

   private:
    Pool& pool_;
    std::unique_ptr<Handles> handles_;
    bool attached_ = false;
    bool spoiled_ = false;
    bool completed_ = false;
  };

 private:
  std::unique_ptr<Handles> take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        std::unique_ptr<Handles> handles = std::move(idle_.back());
        idle_.pop_back();
        return handles;
      }
    }
    auto handles = std::make_unique<Handles>();
    handles->easy.reset(curl_easy_init());
    handles->multi.reset(curl_multi_init());
    if (!handles->easy || !handles->multi) throw Error("HTTP client setup failed", "out of memory");
    return handles;
  }
  void give_back(std::unique_ptr<Handles> handles) {
    std::lock_guard lock(mu_);
    idle_.push_back(std::move(handles));
  }

  std::mutex mu_;
  std::vector<std::unique_ptr<Handles>> idle_;  // the most recently used last
};

HttpClient::HttpClient(ClientOptions options)
    : options_(std::move(options)), pool_(std::make_unique<Pool>()) {
  // Once per process, before any handle; a failure stays the answer for every later client.
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) {
    throw Error("HTTP client initialisation failed", curl_easy_strerror(init));
  }
}

HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

Response HttpClient::send(const Request& request) const {
  for (const auto& h : request.headers) {
    if (h.name.empty() || h.name.find(':') != std::string::npos || has_line_break(h.name) ||
        has_line_break(h.value))
      throw Error("invalid HTTP header name or value: " + text::lossy_utf8(h.name));
  }

  // Declared before the lease: libcurl may look at both until the lease has reset the handle.
  HeaderList headers;
  Transfer t(request, options_.follow_redirects);
  Pool::Lease lease(*pool_);
  CURL* e = lease.easy();
  t.easy = e;

  set(e, CURLOPT_URL, request.url.c_str());
  set(e, CURLOPT_PROTOCOLS_STR, "http,https");
  set(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(e, CURLOPT_NOSIGNAL, 1L);
  set(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  set(e, CURLOPT_ERRORBUFFER, t.errors);
  set(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (options_.user_agent) {
    const std::string ua(kUserAgent);
    set(e, CURLOPT_USERAGENT, ua.c_str());  // libcurl copies the string
  }
  if (options_.connect_timeout)
    set(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout->count()));
  if (options_.total_timeout)
    set(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout->count()));
  if (options_.low_speed) {
    set(e, CURLOPT_LOW_SPEED_LIMIT, options_.low_speed->bytes_per_second);
    set(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.low_speed->time.count()));
  }
  if (!options_.keep_connections) set(e, CURLOPT_FORBID_REUSE, 1L);
  if (options_.follow_redirects) {
    set(e, CURLOPT_FOLLOWLOCATION, 1L);
    set(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  }
  apply_proxy(e, options_, request.url);

  // Trust: the system store (natively on Windows); a CA bundle replaces it with a PEM file, and
  // then nothing else is trusted (no built-in CA folder, no native store beside it).
  if (const auto& bundle = options_.settings.ca_bundle; bundle && !bundle->empty()) {
    set(e, CURLOPT_CAINFO, bundle->c_str());
    // A TLS library without CA folders (Schannel, on Windows) has none to clear.
    const CURLcode no_folder =
        curl_easy_setopt(e, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    if (no_folder != CURLE_NOT_BUILT_IN) check(no_folder);
  } else {
    set(e, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  }

  for (const auto& h : request.headers) headers.add(h.name + ": " + h.value);
  if (request.range_from) headers.add("Range: bytes=" + std::to_string(*request.range_from) + "-");

  if (request.method == "HEAD") {
    set(e, CURLOPT_NOBODY, 1L);
  } else if (request.method == "GET" && !request.body) {
    set(e, CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method != "POST") set(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // The body stays owned by the request, which outlives the transfer.
    const size_t size = request.body ? request.body->size() : 0;
    set(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    set(e, CURLOPT_POSTFIELDS, request.body ? request.body->data() : "");
    headers.add("Expect:");  // no 100-continue round trip for large bodies
  }
  if (headers.list) set(e, CURLOPT_HTTPHEADER, headers.list);

  set(e, CURLOPT_HEADERFUNCTION, on_header);
  set(e, CURLOPT_HEADERDATA, &t);
  set(e, CURLOPT_WRITEFUNCTION, on_write);
  set(e, CURLOPT_WRITEDATA, &t);
  set(e, CURLOPT_NOPROGRESS, 0L);
  set(e, CURLOPT_XFERINFOFUNCTION, on_progress);
  set(e, CURLOPT_XFERINFODATA, &t);

  // The multi interface lets a stop request wake the wait at once instead of at the next
  // progress tick.
  lease.attach();
  bool cancelled = false;
  CURLcode result = CURLE_OK;
  {
    CURLM* m = lease.multi();
    const auto multi_failed = [&](CURLMcode mc) {
      lease.spoil();
      return HttpError(ErrorKind::http_transport, t.head_done, curl_multi_strerror(mc), "");
    };
    std::stop_callback wake(request.stop, [m] { curl_multi_wakeup(m); });
    for (;;) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(m, &running);
      if (mc != CURLM_OK) throw multi_failed(mc);
      if (!running) break;
      if (request.stop.stop_requested()) {
        cancelled = true;
        break;
      }
      mc = curl_multi_poll(m, nullptr, 0, 1000, nullptr);
      if (mc != CURLM_OK) throw multi_failed(mc);
    }
    if (!cancelled) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &left))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) result = msg->data.result;
    }
    lease.detach();
  }

  if (!t.failure && !cancelled && result == CURLE_OK) lease.completed();
  if (t.failure) std::rethrow_exception(t.failure);
  if (cancelled || (result == CURLE_ABORTED_BY_CALLBACK && request.stop.stop_requested()))
    throw HttpError(ErrorKind::cancelled, t.head_done, Error::cancelled().message(), "");
  if (result != CURLE_OK)
    throw HttpError(kind_of(result), t.head_done, curl_easy_strerror(result), t.errors);
  if (!t.head_done) t.finish_head();

  Response response;
  static_cast<ResponseHead&>(response) = std::move(t.head);
  response.body = std::move(t.body);
  return response;
}

Response HttpClient::get(std::string url, std::vector<Header> headers) const {
  Request r;
  r.url = std::move(url);
  r.headers = std::move(headers);
  return send(r);
}

Response HttpClient::head(std::string url, std::vector<Header> headers) const {
  Request r;
  r.method = "HEAD";
  r.url = std::move(url);
  r.headers = std::move(headers);
  return send(r);
}

Response HttpClient::post(std::string url, std::string body, std::string content_type,
                          std::vector<Header> headers) const {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers = std::move(headers);
  r.headers.push_back({"Content-Type", std::move(content_type)});
  r.body = std::move(body);
  return send(r);
}

}  // namespace pxk::net
