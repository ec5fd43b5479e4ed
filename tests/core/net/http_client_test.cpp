/*
 * Tests the HTTP client over real sockets on the loopback address, against fake servers and
 * proxies that run inside the test process. The fixture registers routes that echo, redirect,
 * hang, trickle or break off, and each test sends requests to them through http_client,
 * local_client, download_client or a bare HttpClient. Failures are judged by the kind of HttpError
 * and by whether a response head had arrived. Connection reuse is judged by what Recorder kept on
 * the server side. Handlers run on server threads, so the state they share with the tests is
 * locked or atomic.
 */
#include "core/net/http_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "core/net/clients.hpp"
#include "core/net/http_status.hpp"
#include "fakes/fake_server.hpp"
#include "fakes/recorded_request.hpp"
#include "fakes/tcp_fakes.hpp"
#include "fakes/test_ca.hpp"
#include "support/system.hpp"

namespace pxk::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Lets a handler hang until the test is over.
class Gate {
 public:
  // The limit of 10 s keeps a handler from blocking for ever if the gate is not opened. The
  // predicate covers a gate that was opened before the wait began.
  void wait() {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, 10s, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(m_);
    // Set under the lock, so that a waiter cannot miss the change between its check and its sleep.
    // The gate is not closed again.
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A fake server whose routes each test registers itself.
class RouteServer : public fakes::FakeServer {
 public:
  explicit RouteServer(const fakes::TestCa* ca = nullptr) : FakeServer(ca) {}
  // Stops the server while the derived object is still whole, before the base class is destroyed.
  ~RouteServer() override { stop(); }
  httplib::Server& http() { return server(); }
  using FakeServer::start;
  using FakeServer::stop;
};

// Keeps every request to "/record" (any method) and answers "recorded".
class Recorder {
 public:
  void attach(httplib::Server& http) {
    // The handler keeps a pointer to this recorder, which therefore has to live as long as
    // requests can arrive.
    const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      keep(req);
      res.set_content("recorded", "text/plain");
    };
    http.Get("/record", handler);
    http.Post("/record", handler);
    http.Put("/record", handler);
    http.Delete("/record", handler);
  }
  void keep(const httplib::Request& req) {
    std::lock_guard lock(m_);
    // The number given to a request is its position, starting at 1. It is computed under the same
    // lock as the insertion, so two requests at once cannot get the same one.
    seen_.push_back(fakes::RecordedRequest::of(req, seen_.size() + 1));
  }
  std::vector<fakes::RecordedRequest> requests() const {
    std::lock_guard lock(m_);
    // Returns a copy, which stays valid while further requests come in.
    return seen_;
  }

 private:
  mutable std::mutex m_;
  std::vector<fakes::RecordedRequest> seen_;
};

// A port on 127.0.0.1 where nothing listens.
int closed_port() {
  // Starting a server yields a port that was free, and stopping it leaves the port without a
  // listener. Nothing reserves the port afterwards.
  RouteServer s;
  s.start();
  int port = s.port();
  s.stop();
  return port;
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& http = server.http();
    http.Get("/ua", [](const httplib::Request& req, httplib::Response& res) {
      // The placeholder tells a missing header from an empty one.
      res.set_content(req.has_header("User-Agent") ? req.get_header_value("User-Agent") : "<none>",
                      "text/plain");
    });
    // Counts down, so /redirect/n costs exactly n redirects: 2 leads to 1, 1 to 0, and 0 answers
    // "arrived".
    http.Get(R"(/redirect/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      if (n == 0) return res.set_content("arrived", "text/plain");
      res.set_redirect("/redirect/" + std::to_string(n - 1), 302);
    });
    http.Get("/hang", [this](const httplib::Request&, httplib::Response& res) {
      gate.wait();
      res.set_content("late", "text/plain");
    });
    http.Get("/digits", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("0123456789", "application/octet-stream");
    });
    http.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      // The announced length of 100 is what lets the client notice that the body is incomplete.
      res.set_content_provider(100, "application/octet-stream",
                               [](size_t, size_t, httplib::DataSink& sink) {
                                 sink.write("0123456789", 10);
                                 return false;  // drop the connection after 10 of 100 bytes
                               });
    });
    http.Get("/trickle", [this](const httplib::Request&, httplib::Response& res) {
      // Sends one byte about every 100 ms without an end of its own. It stops when the fixture
      // sets trickle_done or the client has gone away.
      res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
        std::this_thread::sleep_for(100ms);
        return !trickle_done && sink.write("x", 1);
      });
    });
    http.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Seen", req.get_header_value("X-Extra"));
      res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
    });
    recorder.attach(http);
    // Answers "met" once two requests are in at the same time ("alone" after 10 s without).
    http.Get("/meet", [this](const httplib::Request& req, httplib::Response& res) {
      // Recorded before the wait, so these requests count when a test looks at the connections
      // used.
      recorder.keep(req);
      std::unique_lock lock(meet_mutex);
      ++meeting;
      meet.notify_all();
      // Waiting releases the lock, which lets the second request in. The counter does not go down
      // again, so later requests would be answered "met" at once.
      const bool met = meet.wait_for(lock, 10s, [&] { return meeting >= 2; });
      res.set_content(met ? "met" : "alone", "text/plain");
    });
    server.start();
  }
  void TearDown() override {
    // The hanging and trickling handlers are released first, so that they can finish when the
    // server is stopped.
    gate.open();
    trickle_done = true;
    server.stop();
  }

  Settings settings;  // no CA bundle, no proxy variables unless a test sets them
  Gate gate;
  Recorder recorder;
  std::mutex meet_mutex;
  std::condition_variable meet;
  int meeting = 0;
  std::atomic<bool> trickle_done{false};
  // Declared last and thus destroyed first, because its handlers use the members above.
  RouteServer server;
};

TEST_F(HttpClientTest, SendsTheUserAgentOnlyWhenAskedTo) {
  EXPECT_EQ(http_client(settings, 5s).get(server.url("/ua")).body, "PexaraLocalHelper/0.3.0");
  EXPECT_EQ(local_client(5s).get(server.url("/ua")).body, "<none>");
}

TEST_F(HttpClientTest, FollowsTenRedirectsAndRefusesTheEleventh) {
  auto r = http_client(settings, 5s).get(server.url("/redirect/10"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "arrived");
  // The response carries the address that finally answered, not the one asked for.
  EXPECT_EQ(r.url, server.url("/redirect/0"));
  try {
    http_client(settings, 5s).get(server.url("/redirect/11"));
    FAIL() << "an 11th redirect was followed";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::http_redirects);
    EXPECT_EQ(e.message(), "Number of redirects hit maximum amount");
  }
  // A client that follows no redirects hands the 302 back as the response.
  auto head = local_client(5s).get(server.url("/redirect/1"));
  EXPECT_EQ(head.status, 302);
  // The name is given in lower case: header lookup does not depend on case.
  EXPECT_EQ(head.header("location"), "/redirect/0");
}

TEST_F(HttpClientTest, TotalTimeLimitCoversWaitingForTheAnswer) {
  const auto start = Clock::now();
  try {
    http_client(settings, 300ms).get(server.url("/hang"));
    FAIL() << "no time-out";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::http_timeout);
    // No head had arrived, so a caller can tell this case from a time-out in the middle of a body.
    EXPECT_FALSE(e.head_received());
    EXPECT_EQ(e.message(), "Timeout was reached");
  }
  // Well below the 10 s after which the gate would let the handler answer, so it was the limit
  // that ended the request.
  EXPECT_LT(Clock::now() - start, 2s);
}

TEST_F(HttpClientTest, TotalTimeLimitCoversTheBody) {
  try {
    // The head arrives early and the bytes keep coming, so neither a silent server nor a stalled
    // body is needed for the total limit to strike.
    http_client(settings, 500ms).get(server.url("/trickle"));
    FAIL() << "no time-out";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::http_timeout);
    EXPECT_TRUE(e.head_received());
  }
}

TEST_F(HttpClientTest, ConnectTimeLimit) {
  fakes::FullBacklogListener listener;
  ClientOptions o;
  // The connect limit is the one limit this test sets, so it has to be what ends the attempt.
  o.connect_timeout = 300ms;
  const auto start = Clock::now();
  try {
    HttpClient(o).get("http://127.0.0.1:" + std::to_string(listener.port()) + "/");
    FAIL() << "connected";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::http_timeout);
    EXPECT_FALSE(e.head_received());
  }
  EXPECT_LT(Clock::now() - start, 2s);
}

TEST_F(HttpClientTest, LowSpeedLimitEndsAStalledTransfer) {
  ClientOptions o;
  // Asks for at least 1000 bytes per second over 1 s, while /trickle delivers about 10.
  o.low_speed = LowSpeedLimit{1000, 1s};
  try {
    HttpClient(o).get(server.url("/trickle"));
    FAIL() << "the slow transfer went on";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::http_timeout);
    // The kind is the same as for the other time limits, so the text is what shows that the low
    // speed was the cause.
    EXPECT_NE(e.joined().find("Operation too slow"), std::string::npos) << e.joined();
  }
}

TEST_F(HttpClientTest, RefusedConnectionHasNoHead) {
  try {
    http_client(settings, 5s).get("http://127.0.0.1:" + std::to_string(closed_port()) + "/");
    FAIL();
  } catch (const HttpError& e) {
    // A refused connection has a kind of its own and is not reported as a time-out.
    EXPECT_EQ(e.kind(), ErrorKind::http_connect);
    EXPECT_FALSE(e.head_received());
    EXPECT_EQ(e.message(), "Couldn't connect to server");
  }
}

TEST_F(HttpClientTest, BrokenBodyComesAfterTheHead) {
  std::string streamed;
  Request r;
  r.url = server.url("/cut");
  r.on_body = [&](std::string_view piece) { streamed += piece; };
  try {
    http_client(settings, 5s).send(r);
    FAIL();
  } catch (const HttpError& e) {
    EXPECT_TRUE(e.head_received());
    EXPECT_EQ(e.kind(), ErrorKind::http_transport);
  }
  // The 10 bytes that arrived were handed on before the error, so a receiver must expect a partial
  // body when send() throws.
  EXPECT_EQ(streamed, "0123456789");
}

TEST_F(HttpClientTest, RangeAndHead) {
  Request r;
  r.url = server.url("/digits");
  // Starting at offset 4 of 10 bytes leaves bytes 4 to 9, which are 6 bytes. The length reported
  // below is that of the part, not of the whole file.
  r.range_from = 4;
  auto part = http_client(settings, 5s).send(r);
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "456789");
  EXPECT_EQ(part.header("Content-Range"), "bytes 4-9/10");
  EXPECT_EQ(part.content_length(), 6u);

  auto head = http_client(settings, 5s).head(server.url("/digits"));
  EXPECT_EQ(head.status, 200);
  // For HEAD the length comes from the header alone, as no body is sent.
  EXPECT_EQ(head.content_length(), 10u);
  EXPECT_EQ(head.body, "");
}

TEST_F(HttpClientTest, StreamsTheBodyAfterTheHead) {
  std::vector<std::string> seen;
  Request r;
  r.url = server.url("/digits");
  r.on_head = [&](const ResponseHead& h) { seen.push_back("head " + std::to_string(h.status)); };
  r.on_body = [&](std::string_view piece) { seen.push_back(std::string(piece)); };
  auto res = http_client(settings, 5s).send(r);
  // With a receiver set, the body goes there and is not collected in the response as well.
  EXPECT_EQ(res.body, "");
  EXPECT_EQ(seen, (std::vector<std::string>{"head 200", "0123456789"}));
}

TEST_F(HttpClientTest, AnExceptionFromTheReceiverLeavesSendUnchanged) {
  Request r;
  r.url = server.url("/digits");
  // The exception is thrown from inside the transfer and has to reach the caller of send() as it
  // is, not turned into a transport error.
  r.on_head = [](const ResponseHead& h) { throw Error("HTTP " + status_text(h.status)); };
  try {
    http_client(settings, 5s).send(r);
    // HttpError is itself an Error, so it has to be caught first, or a replaced error would end up
    // in the handler below.
    FAIL();
  } catch (const HttpError&) {
    FAIL() << "the receiver's error was replaced";
  } catch (const Error& e) {
    EXPECT_EQ(e.joined(), "HTTP 200 OK");
  }
}

TEST_F(HttpClientTest, PostsBodyAndHeaders) {
  auto res = http_client(settings, 5s)
                 .post(server.url("/echo"), R"({"a":1})", "application/json", {{"X-Extra", "yes"}});
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"(application/json|{"a":1})");
  EXPECT_EQ(res.header("x-seen"), "yes");
  // A line break in a header value would start a header of its own, so the client must refuse the
  // request.
  EXPECT_THROW(http_client(settings, 5s).get(server.url("/ua"), {{"X-Bad", "a\r\nInjected: 1"}}),
               Error);
}

TEST_F(HttpClientTest, CancelsWithinASecond) {
  std::stop_source stop;
  Request r;
  r.url = server.url("/hang");
  r.stop = stop.get_token();
  // The delay lets the request reach the hanging handler first, so a running transfer is cancelled
  // and not one that has yet to start. The thread joins itself at the end of the test, before the
  // stop source and the request go away.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  const auto start = Clock::now();
  try {
    download_client(settings).send(r);
    FAIL() << "not cancelled";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::cancelled);
    EXPECT_EQ(e.message(), "request cancelled");
  }
  // Without the cancellation the handler would hold the request for up to 10 s.
  EXPECT_LT(Clock::now() - start, 1s);

  // Already cancelled: nothing is waited for.
  EXPECT_THROW(download_client(settings).send(r), HttpError);
}

TEST_F(HttpClientTest, AClientKeepsItsConnectionForTheRequestsThatFollowOverHttpAndHttps) {
  fakes::TestCa ca;
  RouteServer tls(&ca);
  Recorder tls_recorder;
  tls_recorder.attach(tls.http());
  tls.start();
  // The bundle matters just to the TLS server; the plain one is tested with the same settings.
  settings.ca_bundle = ca.ca_file().string();
  const struct {
    RouteServer* server;
    Recorder* recorder;
  } cases[] = {{&server, &recorder}, {&tls, &tls_recorder}};
  for (const auto& c : cases) {
    // One client per server: its three requests must share a single connection.
    const HttpClient client = http_client(settings, 5s);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(client.get(c.server->url("/record")).body, "recorded");
    EXPECT_EQ(fakes::connection_count(c.recorder->requests()), 1u) << c.server->origin();
  }
  // Another client has connections of its own.
  http_client(settings, 5s).get(server.url("/record"));
  // The plain server now has four requests over two connections, one for each client so far.
  EXPECT_EQ(fakes::connection_count(recorder.requests()), 2u);

  // A client of local model servers keeps none: each request closes its own connection.
  const HttpClient local = local_client(5s);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(local.get(server.url("/record")).body, "recorded");
  // Three local requests add three connections to the two from before, which makes five.
  EXPECT_EQ(fakes::connection_count(recorder.requests()), 5u);
}

TEST_F(HttpClientTest, NothingOfOneRequestCarriesOverToTheNext) {
  // Each first request goes to the same address as the GET that follows it, so the two could share
  // a connection and any leftover setting would show.
  const auto request = [&](const std::function<void(Request&)>& shape) {
    Request r;
    r.url = server.url("/record");
    shape(r);
    return r;
  };
  std::string streamed;
  std::stop_source stopped;
  // Stopped before the request is sent, so that case fails from the start.
  stopped.request_stop();
  const struct {
    std::string name;
    Request first;
    bool fails;  // the first request ends with an error (and its connection with it)
  } cases[] = {
      {"POST with a body and headers", request([](Request& r) {
         r.method = "POST";
         r.body = "payload";
         r.headers = {{"Content-Type", "text/plain"}, {"X-First", "1"}};
       }),
       false},
      {"GET of a range", request([](Request& r) {
         r.range_from = 3;
         r.headers = {{"X-First", "1"}};
       }),
       false},
      {"HEAD", request([](Request& r) { r.method = "HEAD"; }), false},
      {"PUT with a body", request([](Request& r) {
         r.method = "PUT";
         r.body = "payload";
       }),
       false},
      {"DELETE", request([](Request& r) { r.method = "DELETE"; }), false},
      {"a streamed GET",
       request([&](Request& r) { r.on_body = [&](std::string_view piece) { streamed += piece; }; }),
       false},
      {"a receiver that throws", request([](Request& r) {
         r.headers = {{"X-First", "1"}};
         r.on_head = [](const ResponseHead&) { throw Error("refused"); };
       }),
       true},
      {"a cancelled request", request([&](Request& r) {
         r.headers = {{"X-First", "1"}};
         r.stop = stopped.get_token();
       }),
       true},
  };
  // A single client serves the whole table; a new one for each case could not show leftovers.
  const HttpClient client = http_client(settings, 5s);
  for (const auto& c : cases) {
    if (c.fails) {
      EXPECT_THROW(client.send(c.first), Error) << c.name;
    } else {
      client.send(c.first);
    }
    const Response second = client.get(server.url("/record"));
    EXPECT_EQ(second.status, 200) << c.name;
    EXPECT_EQ(second.body, "recorded")
        << c.name;  // neither HEAD's nor the stream's settings stayed
    // The second request has been answered by now and is the latest, so it is the last one
    // recorded, even if the failed first request never reached the server.
    const auto seen = recorder.requests().back();
    EXPECT_EQ(seen.method, "GET") << c.name;
    EXPECT_EQ(seen.body, "") << c.name;
    for (const char* header : {"X-First", "Range", "Content-Type", "Content-Length"}) {
      EXPECT_FALSE(seen.has_header(header)) << c.name << ": " << header;
    }
    // The count covers the whole test, and a failed request costs its connection. This works
    // because the failing cases stand at the end of the table; a successful case placed after them
    // would see more than one connection.
    if (!c.fails) {
      EXPECT_EQ(fakes::connection_count(recorder.requests()), 1u) << c.name;
    }
  }
  // Exactly one body: the later GETs did not reach the receiver of the streamed request.
  EXPECT_EQ(streamed, "recorded");
}

// A request that fails before any answer leaves its client as usable as before: the same request
// fails again for its own cause, and the next one is answered over the connection the client
// already had. (No DNS query can hold a label of 64 bytes, so such a name fails in the resolver at
// once, without asking anyone.)
TEST_F(HttpClientTest, ARequestThatFailsBeforeAnyAnswerLeavesTheClientUsable) {
  const std::string unresolvable = std::string(64, 'n') + ".invalid";
  const struct {
    std::string url;
    std::string message;
    std::string detail;  // empty: not compared (it names a time)
  } cases[] = {
      {"http://" + unresolvable + "/", "Couldn't resolve host name",
       "Could not resolve host: " + unresolvable},
      {"file:///etc/hostname", "Unsupported protocol",
       "Protocol \"file\" not supported or disabled in libcurl"},
      {"http://[::1/", "URL using bad/illegal format or missing URL", ""},
      {"http://127.0.0.1:" + std::to_string(closed_port()) + "/", "Couldn't connect to server", ""},
  };
  const HttpClient client = download_client(settings);
  EXPECT_EQ(client.get(server.url("/record")).body, "recorded");
  for (const auto& c : cases) {
    // The second round shows that the first failure left nothing behind that changes the error.
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE(c.url + " #" + std::to_string(round));
      try {
        client.get(c.url);
        // Records the failure and goes on, so the remaining addresses are tried too.
        ADD_FAILURE() << "answered";
      } catch (const HttpError& e) {
        EXPECT_EQ(e.message(), c.message);
        if (!c.detail.empty()) {
          // joined() puts the detail behind the message, separated by a colon and a space.
          EXPECT_EQ(e.joined(), c.message + ": " + c.detail);
        }
      }
    }
  }
  EXPECT_EQ(client.get(server.url("/record")).body, "recorded");
  // The first and the last request used the same connection, so the eight failures in between did
  // not cost the client its connection.
  EXPECT_EQ(fakes::connection_count(recorder.requests()), 1u);
}

TEST_F(HttpClientTest, ConcurrentRequestsOfOneClientEachHaveAConnectionThatLaterOnesReuse) {
  // Longer than the 10 s that /meet waits, so requests that fail to overlap show up as "alone" and
  // not as a time-out.
  const HttpClient client = http_client(settings, 15s);
  std::string first, second;
  std::thread other([&] { first = client.get(server.url("/meet")).body; });
  second = client.get(server.url("/meet")).body;
  // The other thread writes to first, which may be read only after the join.
  other.join();
  EXPECT_EQ(first, "met");
  EXPECT_EQ(second, "met");
  for (int i = 0; i < 3; ++i) client.get(server.url("/record"));
  // The three later requests add no connection to the two that /meet needed.
  EXPECT_EQ(fakes::connection_count(recorder.requests()), 2u);
}

TEST_F(HttpClientTest, TrustsTheSystemStoreOrTheConfiguredBundle) {
  fakes::TestCa ca;
  RouteServer tls(&ca);
  tls.http().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("hello", "text/plain");
  });
  tls.start();
  // Wine's Schannel accepts a server of any CA when no CA file is named, where Windows refuses
  // it: there only the named bundle's part is checked.
  if (!testing::under_wine()) {
    try {
      http_client(settings, 5s).get(tls.url("/hello"));
      FAIL() << "an unknown CA was trusted";
    } catch (const HttpError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::http_tls);
    }
  }
  // Settings take effect when a client is made, so a new client follows each change of the bundle.
  settings.ca_bundle = ca.ca_file().string();
  EXPECT_EQ(http_client(settings, 5s).get(tls.url("/hello")).body, "hello");

  // The bundle is trusted in place of everything else: another CA's bundle does not vouch for it.
  fakes::TestCa other;
  settings.ca_bundle = other.ca_file().string();
  try {
    http_client(settings, 5s).get(tls.url("/hello"));
    FAIL() << "a server was trusted that the bundle's CA did not sign";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::http_tls);
  }
}

// --- proxies -------------------------------------------------------------------------------

struct ProxyCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> env;  // "PROXY" stands for the proxy's url
  const char* scheme;                                    // of the target 127.0.0.2 address
  bool local_client;
  const char* expected_request_line;  // nullptr: the proxy must see nothing
};

TEST_F(HttpClientTest, ProxySelection) {
  // Nothing listens on the target, so a request that bypasses the proxy fails and cannot be
  // mistaken for a proxied answer.
  const std::string target_port = std::to_string(closed_port());
  const std::string host = "127.0.0.2:" + target_port;  // loopback, but not the exempt 127.0.0.1
  // Over http the proxy gets the full address in a GET. Over https it gets a CONNECT with host and
  // port, so /x does not appear. http_proxy does not apply to an https target, and the local
  // client ignores all these variables.
  const std::vector<ProxyCase> cases = {
      {"http_proxy", {{"http_proxy", "PROXY"}}, "http", false, "GET http://HOST/x HTTP/1.1"},
      {"HTTP_PROXY", {{"HTTP_PROXY", "PROXY"}}, "http", false, "GET http://HOST/x HTTP/1.1"},
      {"all_proxy", {{"ALL_PROXY", "PROXY"}}, "http", false, "GET http://HOST/x HTTP/1.1"},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", "PROXY"}}, "https", false, "CONNECT HOST HTTP/1.1"},
      {"https_proxy", {{"https_proxy", "PROXY"}}, "https", false, "CONNECT HOST HTTP/1.1"},
      {"http proxy for https", {{"http_proxy", "PROXY"}}, "https", false, nullptr},
      {"no_proxy", {{"http_proxy", "PROXY"}, {"no_proxy", "127.0.0.2"}}, "http", false, nullptr},
      {"NO_PROXY *", {{"HTTP_PROXY", "PROXY"}, {"NO_PROXY", "*"}}, "http", false, nullptr},
      {"local client",
       {{"http_proxy", "PROXY"}, {"HTTP_PROXY", "PROXY"}, {"ALL_PROXY", "PROXY"}},
       "http",
       true,
       nullptr},
      {"local client https",
       {{"HTTPS_PROXY", "PROXY"}, {"all_proxy", "PROXY"}},
       "https",
       true,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new proxy for each case, so the requests seen belong to this case alone.
    fakes::RecordingProxy proxy;
    // The settings belong to the fixture and would otherwise carry the variables of the case
    // before.
    settings.proxy_variables.clear();
    for (auto [name, value] : c.env)
      settings.proxy_variables[name] = std::string(value) == "PROXY" ? proxy.url() : value;
    const std::string url = std::string(c.scheme) + "://" + host + "/x";
    HttpClient client = c.local_client ? local_client(5s) : http_client(settings, 5s);
    try {
      auto res = client.get(url);
      EXPECT_EQ(res.body, "from the proxy");
    } catch (const HttpError&) {
      // Direct attempts hit a closed port; a CONNECT is refused by the proxy.
    }
    auto seen = proxy.requests();
    if (c.expected_request_line) {
      ASSERT_EQ(seen.size(), 1u);
      std::string expected = c.expected_request_line;
      // The port is known only at run time, so the table holds the four letters HOST, which are
      // replaced here.
      expected.replace(expected.find("HOST"), 4, host);
      EXPECT_EQ(seen[0][0], expected);
    } else {
      // The message is evaluated only when the check fails, so seen[0] is not read from an empty
      // list.
      EXPECT_TRUE(seen.empty()) << seen[0][0];
    }
  }
}

TEST_F(HttpClientTest, CallsTo127001NeverUseAProxy) {
  fakes::RecordingProxy proxy;
  settings.proxy_variables = {{"http_proxy", proxy.url()},
                              {"HTTP_PROXY", proxy.url()},
                              {"ALL_PROXY", proxy.url()},
                              {"no_proxy", "example.invalid"}};
  EXPECT_EQ(http_client(settings, 5s).get(server.url("/ua")).body, "PexaraLocalHelper/0.3.0");
  EXPECT_EQ(local_client(5s).get(server.url("/ua")).body, "<none>");
  EXPECT_TRUE(proxy.requests().empty());
}

// --- status texts -------------------------------------------------------------------------

TEST(HttpStatus, ReasonPhrases) {
  // 299 and 599 have no standard reason phrase and show the fallback text, which still begins with
  // the number.
  const std::vector<std::pair<long, std::string>> cases = {
      {200, "200 OK"},
      {206, "206 Partial Content"},
      {404, "404 Not Found"},
      {416, "416 Range Not Satisfiable"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {299, "299 <unknown status code>"},
      {599, "599 <unknown status code>"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(status_text(code), text);
}

}  // namespace
}  // namespace pxk::net
