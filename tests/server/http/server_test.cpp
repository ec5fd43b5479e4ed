// The HTTP layer over real sockets: an in-process demo server on 127.0.0.1, talked to byte for
// byte.

#include "server/http/server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "common/error.hpp"
#include "server/http/body.hpp"
#include "server/http/running_server.hpp"
#include "support/files.hpp"
#include "support/gate.hpp"
#include "support/held_port.hpp"
#include "support/raw_http.hpp"

namespace pxk::server::http {
namespace {

using pxk::testing::eventually;
using pxk::testing::Gate;
using pxk::testing::RawConnection;

using Running = testing::RunningServer;

// Builds a POST whose body is body_size spaces. Any text in extra is placed among the headers and
// has to end with its own CRLF. The body comes last, so a test can cut bytes off the end and get a
// request that declares more than it sends.
std::string post(const std::string& path, size_t body_size, const std::string& extra = "") {
  std::string r = "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" +
                  extra + "Content-Length: " + std::to_string(body_size) + "\r\n\r\n";
  r.append(body_size, ' ');
  return r;
}

// HTTP/1.1 without a Connection header keeps the connection open, so the same socket can carry
// further requests.
const std::string kGetHealth = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";

// POST /size answers the size of the body it read; GET /health answers "ok".
Routes size_and_health() {
  Routes routes;
  routes.post("/size",
              [](Request& r) { return Response::text(200, std::to_string(read_body(r).size())); });
  routes.get("/health", [](Request&) { return Response::text(200, "ok"); });
  return routes;
}

TEST(HttpServer, TakesTwoMebibytesOfBodyAndRefusesOneByteMore) {
  Running server(size_and_health());
  // One connection carries all three requests; the last one shows that the refusal did not spoil
  // it.
  RawConnection c(server.port());
  ASSERT_TRUE(c.send(post("/size", kBodyLimit)));
  const auto fits = c.read_response();
  EXPECT_EQ(fits.status, 200);
  // The limit in bytes: 2 * 1024 * 1024 = 2097152.
  EXPECT_EQ(fits.body, "2097152");
  ASSERT_TRUE(c.send(post("/size", kBodyLimit + 1)));
  const auto over = c.read_response();
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, "Failed to buffer the request body: length limit exceeded");
  // The rest of the refused body was taken off the connection: the next request is understood.
  ASSERT_TRUE(c.send(kGetHealth));
  EXPECT_EQ(c.read_response().body, "ok");
}

TEST(HttpServer, ABodyRefusedByALayerIsNeverReadAndTheConnectionGoesOn) {
  // Atomic because the handler runs on a server thread while the test reads the flag on its own.
  std::atomic<bool> handled{false};
  Routes routes;
  routes.post("/guarded", [&](Request& r) {
    handled = true;
    return Response::text(200, std::to_string(read_body(r).size()));
  });
  // Added before /health is registered, so it guards /guarded alone and the later health request
  // needs no header.
  routes.layer([](Request& r, const Next& next) {
    if (r.header("Authorization") != "Bearer right") return Response::text(401, "no");
    return next(r);
  });
  routes.get("/health", [](Request&) { return Response::text(200, "ok"); });
  Running server(std::move(routes));
  RawConnection c(server.port());
  // 3 MiB is over the body limit, so reading it would lead to 413; a 401 therefore shows that the
  // layer decided first.
  ASSERT_TRUE(c.send(post("/guarded", 3 * 1024 * 1024, "Authorization: Bearer wrong\r\n")));
  const auto refused = c.read_response();
  EXPECT_EQ(refused.status, 401) << "not 413: the body is never looked at";
  EXPECT_EQ(refused.body, "no");
  EXPECT_FALSE(handled);
  // Works only if the unread 3 MiB were taken off the connection; otherwise the spaces would be
  // parsed as the next request.
  ASSERT_TRUE(c.send(kGetHealth));
  EXPECT_EQ(c.read_response().body, "ok");
}

TEST(HttpServer, RequestsSentAheadOnOneConnectionAreEachAnswered) {
  Running server(size_and_health());
  RawConnection c(server.port());
  // All three go out in one piece, so the server has to stop after exactly 3 body bytes and keep
  // the rest for the next request.
  ASSERT_TRUE(c.send(kGetHealth + post("/size", 3) + kGetHealth));
  EXPECT_EQ(c.read_response().body, "ok");
  EXPECT_EQ(c.read_response().body, "3");
  EXPECT_EQ(c.read_response().body, "ok");
}

TEST(HttpServer, AnEventStreamSendsItemsKeepAlivesAndItsEnd) {
  // One entry for each pull: an item becomes an event, nothing_yet a keep-alive, and finished ends
  // the stream without sending an item. Nothing follows finished, so the stream must not be pulled
  // again after it.
  std::deque<Pull> script = {Pull::of({"event", "A"}), Pull::nothing_yet(),
                             Pull::of({"event", "B"}), Pull::of({"done", "{}"}), Pull::finished()};
  std::mutex m;
  Routes routes;
  routes.get("/events", [&](Request&) {
    return Response::event_stream([&](std::stop_token, std::chrono::milliseconds) {
      // The script is shared by reference with a server thread. It and the mutex are declared
      // before the server, so they outlive it.
      std::lock_guard lock(m);
      Pull p = script.front();
      script.pop_front();
      return p;
    });
  });
  Running server(std::move(routes));
  RawConnection c(server.port());
  // Compression is offered so that the check for a missing Content-Encoding below means something.
  ASSERT_TRUE(c.send("GET /events HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip, br\r\n\r\n"));
  const auto r = c.read_response();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "text/event-stream");
  EXPECT_EQ(r.header("Cache-Control"), "no-cache");
  EXPECT_EQ(r.header("Content-Encoding"), std::nullopt);
  // The lone ":" line is an event-stream comment, which clients ignore; it comes from nothing_yet,
  // between A and B.
  EXPECT_EQ(r.body,
            "event: event\ndata: A\n\n:\n\nevent: event\ndata: B\n\nevent: done\ndata: {}\n\n");
}

TEST(HttpServer, StopLetsTheOpenRequestAndStreamFinishThenReturns) {
  Gate slow_gate, stream_gate;
  // Counts the requests that have reached their gate: one from the slow handler, one from the
  // stream's first pull.
  std::atomic<int> inside{0};
  Routes routes;
  routes.get("/slow", [&](Request&) {
    ++inside;
    slow_gate.pass();
    return Response::text(200, "slow done");
  });
  routes.get("/stream", [&](Request&) {
    return Response::event_stream(
        [&, sent = false](std::stop_token, std::chrono::milliseconds) mutable {
          if (sent) return Pull::finished();
          ++inside;
          stream_gate.pass();
          sent = true;
          return Pull::of({"done", "last"});
        });
  });
  routes.get("/health", [](Request&) { return Response::text(200, "ok"); });
  ServerOptions options;
  options.keep_alive = std::chrono::seconds(1);
  Running server(std::move(routes), options);

  RawConnection idle(server.port());  // one request, then idle on its keep-alive connection
  ASSERT_TRUE(idle.send(kGetHealth));
  EXPECT_EQ(idle.read_response().body, "ok");
  RawConnection slow(server.port()), stream(server.port());
  ASSERT_TRUE(slow.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(stream.send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Without this wait the stop could come before the two requests are under way, and nothing would
  // be left to finish.
  ASSERT_TRUE(eventually([&] { return inside == 2; }));

  server.server().stop();
  // The listening socket may take a moment to close, so connecting is tried again until the
  // constructor throws.
  EXPECT_TRUE(eventually([&] {
    try {
      RawConnection late(server.port());
      return false;
    } catch (const std::runtime_error&) {
      return true;  // no new connection is taken once stopping
    }
  }));
  // Both gates are still shut, so listen() must still be waiting for the two requests.
  EXPECT_FALSE(server.returned());
  slow_gate.open();
  stream_gate.open();
  const auto slow_answer = slow.read_response();
  EXPECT_EQ(slow_answer.status, 200);
  EXPECT_EQ(slow_answer.body, "slow done");
  EXPECT_EQ(stream.read_response().body, "event: done\ndata: last\n\n")
      << "ended with its last chunk";
  EXPECT_TRUE(eventually([&] { return server.returned(); }));
  EXPECT_TRUE(idle.peer_closes());
}

// A stop waits only for requests under way: a connection idle between requests, one that never
// sent a byte and one whose request head is still arriving are closed at once, without an answer,
// however long their time-outs; a request being served, its body still arriving, runs to its end.
TEST(HttpServer, AStopClosesIdleConnectionsAndUnfinishedHeadsAtOnce) {
  Gate slow_gate;
  std::atomic<bool> slow_inside{false}, reading_body{false};
  Routes routes;
  routes.get("/health", [](Request&) { return Response::text(200, "ok"); });
  routes.get("/slow", [&](Request&) {
    slow_inside = true;
    slow_gate.pass();
    return Response::text(200, "slow done");
  });
  routes.post("/size", [&](Request& r) {
    reading_body = true;
    return Response::text(200, std::to_string(read_body(r).size()));
  });
  ServerOptions options;
  // With time-outs of an hour, a connection that closes during the test can only have been closed
  // by the stop.
  options.keep_alive = std::chrono::hours(1);
  options.read_timeout = std::chrono::hours(1);
  Running server(std::move(routes), options);

  RawConnection idle(server.port());
  ASSERT_TRUE(idle.send(kGetHealth));
  EXPECT_EQ(idle.read_response().body, "ok");
  RawConnection silent(server.port());
  RawConnection half_head(server.port());
  ASSERT_TRUE(half_head.send("GET /health HTTP/1.1\r\nHo"));
  RawConnection slow(server.port());
  ASSERT_TRUE(slow.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
  RawConnection half_body(server.port());
  const std::string body_request = post("/size", 10);
  // Sends the head and 5 of the 10 declared bytes, which leaves the handler waiting inside
  // read_body.
  ASSERT_TRUE(half_body.send(body_request.substr(0, body_request.size() - 5)));
  // Each flag is set just before its handler blocks; once both are true, the two requests count as
  // being served.
  ASSERT_TRUE(eventually([&] { return slow_inside && reading_body; }));

  server.server().stop();
  EXPECT_TRUE(idle.peer_closes());
  EXPECT_TRUE(silent.peer_closes());
  EXPECT_TRUE(half_head.peer_closes()) << "no answer to a head cut by the stop";
  // The three connections above are closed by now, but the slow request and the half-sent body
  // still hold the server.
  EXPECT_FALSE(server.returned());
  // The 5 missing spaces complete the body, so the handler goes on to answer "10" although the
  // stop has already come.
  ASSERT_TRUE(half_body.send("     "));
  EXPECT_EQ(half_body.read_response().body, "10");
  slow_gate.open();
  EXPECT_EQ(slow.read_response().body, "slow done");
  EXPECT_TRUE(eventually([&] { return server.returned(); }));
}

// A body that ends before its declared length, or inside a chunk, is answered like one whose
// client paused beyond the read time-out, also when the client has half-closed its side.
TEST(HttpServer, ABodyThatNeverFullyArrivesIsAnswered400) {
  Routes routes;
  routes.post("/size",
              [](Request& r) { return Response::text(200, std::to_string(read_body(r).size())); });
  ServerOptions options;
  // Short, because the silent case has to wait this time out before it gets its answer.
  options.read_timeout = std::chrono::seconds(1);
  Running server(std::move(routes), options);
  // The chunk announces a bytes in hex, which is 10, but only 5 follow, and there is no closing
  // chunk.
  const std::string chunked =
      "POST /size HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\n\r\na\r\n12345";
  struct Case {
    const char* what;
    std::string bytes;
    bool half_close;
  } cases[] = {
      {"half its length, then half-closed",
       post("/size", 10).substr(0, post("/size", 10).size() - 5), true},
      {"inside a chunk, then half-closed", chunked, true},
      {"half its length, then silent", post("/size", 10).substr(0, post("/size", 10).size() - 5),
       false},
  };
  for (const Case& c : cases) {
    RawConnection client(server.port());
    ASSERT_TRUE(client.send(c.bytes)) << c.what;
    // Ends the sending direction alone; the client can still read the answer.
    if (c.half_close) client.shutdown_write();
    const auto r = client.read_response();
    EXPECT_EQ(r.status, 400) << c.what;
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8") << c.what;
    EXPECT_EQ(r.body,
              "Failed to buffer the request body: the connection ended before the whole "
              "body arrived")
        << c.what;
    // With part of the body missing, the server cannot tell where a next request would begin, so
    // the connection is not kept.
    EXPECT_TRUE(client.peer_closes()) << c.what;
  }
}

TEST(HttpServer, AStreamStillStartingWhenTheStopComesRunsToItsEnd) {
  // A head larger than the socket buffers, read by a client with a small window: the server is
  // still writing it, its first item not yet asked for, when the stop comes.
  const std::string padding(8 << 20, 'x');
  Routes routes;
  routes.get("/stream", [&](Request&) {
    Response answer =
        Response::event_stream([sent = false](std::stop_token, std::chrono::milliseconds) mutable {
          if (sent) return Pull::finished();
          // Set before the item is returned, so the next pull ends the stream.
          sent = true;
          return Pull::of({"done", "last"});
        });
    answer.headers.emplace_back("X-Padding", padding);
    return answer;
  });
  Running server(std::move(routes));
  // A receive window of 16 KiB (16 << 10) lets the server get rid of only a small part of the head
  // at a time.
  RawConnection stream(server.port(), 16 << 10);
  ASSERT_TRUE(stream.send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Reading just the status line proves that the head is being sent, while most of the padding is
  // still to come.
  stream.read_until("HTTP/1.1 200 OK\r\n");

  server.server().stop();
  // The whole padding must arrive, which shows that the stop did not cut the head short.
  EXPECT_NE(stream.read_until("\r\n\r\n").find(padding), std::string::npos);
  // Chunk sizes are in hex: 0x18 is 24, made up of 12 for "event: done" and its newline, 11 for
  // "data: last" and its newline, and 1 for the empty line.
  EXPECT_EQ(stream.read_until("\r\n0\r\n\r\n"), "18\r\nevent: done\ndata: last\n\n\r\n0\r\n\r\n")
      << "the item, then the last chunk";
  EXPECT_TRUE(eventually([&] { return server.returned(); }));
}

TEST(HttpServer, AHandlerSeesItsClientGo) {
  // gone_at_start begins as true, so the later check passes only if the handler really stored
  // false.
  std::atomic<bool> entered{false}, gone_at_start{true}, gone_seen{false};
  Routes routes;
  routes.get("/long", [&](Request& r) {
    gone_at_start = r.client_gone();
    // Set after gone_at_start, so once the test sees it, that value is ready to be read.
    entered = true;
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The condition never holds, so the wait ends through the stop token or after 10 seconds; it
    // needs condition_variable_any, the kind that accepts a token.
    cv.wait_for(lock, r.client_stop(), std::chrono::seconds(10), [] { return false; });
    gone_seen = r.client_gone();
    return Response::text(200, "never read");
  });
  ServerOptions options;
  // A short poll lets the server notice the closed connection quickly.
  options.client_poll = std::chrono::milliseconds(10);
  Running server(std::move(routes), options);
  RawConnection c(server.port());
  ASSERT_TRUE(c.send("GET /long HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(eventually([&] { return entered.load(); }));
  EXPECT_FALSE(gone_at_start);
  c.close();
  EXPECT_TRUE(eventually([&] { return gone_seen.load(); }));
}

TEST(HttpServer, EveryConnectionHasAThreadOfItsOwn) {
  // More requests held open at once than any worker pool of the library would serve together.
  constexpr int kHeld = 32;
  // Guards arrived, which up to 32 handlers change; waiting on cv releases it so that the others
  // can get in.
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  Routes routes;
  routes.get("/held", [&](Request&) {
    std::unique_lock lock(m);
    ++arrived;
    cv.notify_all();
    // Each handler stays until all 32 are inside. If the server ran fewer at once, those would
    // time out after 10 seconds and answer 503.
    const bool all = cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == kHeld; });
    return Response::text(all ? 200 : 503, "");
  });
  Running server(std::move(routes));
  std::vector<std::unique_ptr<RawConnection>> clients;
  // All requests are sent before an answer is read; reading inside this loop would block on the
  // first one, which waits for the rest.
  for (int i = 0; i < kHeld; ++i) {
    clients.push_back(std::make_unique<RawConnection>(server.port()));
    ASSERT_TRUE(clients.back()->send("GET /held HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  for (auto& c : clients) EXPECT_EQ(c->read_response().status, 200);
}

TEST(HttpServer, APortInUseIsRefusedWithTheSystemsText) {
  // Holds a port chosen by the system for the rest of the test, so that the second bind is sure to
  // collide with it.
  Running first(Routes{});
  Server second{Router(Routes{})};
  try {
    second.bind(first.port());
    ADD_FAILURE() << "a port in use was bound again";
  } catch (const Error& e) {
    // The expected wording comes from a helper, so the test does not fix the system's message
    // itself.
    EXPECT_EQ(e.message(), pxk::testing::port_in_use_text());
  }
}

}  // namespace
}  // namespace pxk::server::http
