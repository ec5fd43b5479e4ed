/*
 * Checks how a route table is built, matched and run. Routes collects handlers and layers and is
 * then handed to a Router, whose dispatch refuses bad headers, finds the path, runs that path's
 * layers and calls the handler or answers 404 or 405. The layers write their names into a trace,
 * so a test sees which ran and in what order as well as the answer. Further tests cover exceptions
 * turned into responses, tables refused while they are being built, and the decoding of percent
 * escapes.
 */
#include "server/http/router.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "server/http/test_request.hpp"

namespace pxk::server::http {
namespace {

using testing::make_request;

// A table shaped like the service's: a guarded group behind a key check (a group layer), one route
// of it behind a route layer, and an open group the guarded one is merged into.
struct Demo {
  // The layers reach this through a captured this pointer, so a Demo must outlive the Router made
  // from it.
  std::string trace;  // the layers that ran, in order

  Router router() {
    Routes arena;
    arena.get("/api/v1/arena/x", [](Request&) { return Response::text(200, "arena"); });
    // Wraps the arena route alone. Its entry comes after "gate," in the trace because the group
    // layer added below lies outside it.
    arena.route_layer([this](Request& r, const Next& next) {
      trace += "route,";
      return next(r);
    });

    Routes guarded;
    guarded.get("/api/v1/items", [](Request&) { return Response::text(200, "list"); })
        .post("/api/v1/items", [](Request&) { return Response::text(201, "create"); })
        .get("/api/v1/items/{id}",
             [](Request& r) { return Response::text(200, "item:" + r.param("id")); })
        .get("/api/v1/items/{id}/events",
             [](Request& r) { return Response::text(200, "events:" + r.param("id")); });
    // The merge comes before layer(), which covers the routes present at that moment; the other
    // way round, the arena route would escape the key check.
    guarded.merge(std::move(arena));
    guarded.layer([this](Request& r, const Next& next) {
      trace += "gate,";
      // Returning without calling next ends the chain: neither an inner layer nor the handler
      // runs.
      if (r.header("X-Key") != "k") return Response::text(401, "gate");
      return next(r);
    });

    Routes open;
    open.get("/health", [](Request&) { return Response::text(200, "ok"); });
    // Merged after the gate was applied to guarded, so /health stays reachable without a key.
    open.merge(std::move(guarded));
    return Router(std::move(open));
  }
};

TEST(Router, MatchesRawSegmentsAndRunsTheLayersOfTheMatchedPath) {
  struct Case {
    std::string method, target;
    bool key;
    int status;
    std::string body, trace;
  };
  // Reading a row: PUT on /api/v1/items is a known path, so without the key the gate answers 401,
  // and with it the request gets through to the 405. A path that is not in the table gives 404 and
  // an empty trace, key or no key.
  const Case cases[] = {
      {"GET", "/health", false, 200, "ok", ""},
      {"GET", "/api/v1/items", false, 401, "gate", "gate,"},
      {"GET", "/api/v1/items", true, 200, "list", "gate,"},
      {"GET", "/api/v1/items?x=%41", true, 200, "list", "gate,"},
      {"POST", "/api/v1/items", true, 201, "create", "gate,"},
      // A method the path does not serve passes the group layer first.
      {"PUT", "/api/v1/items", false, 401, "gate", "gate,"},
      {"PUT", "/api/v1/items", true, 405, "", "gate,"},
      {"HEAD", "/health", false, 405, "", ""},
      // Unregistered paths run no layer at all.
      {"GET", "/api/v1/nothing", false, 404, "", ""},
      {"GET", "/api/v1/items/", true, 404, "", ""},
      {"GET", "/health/", false, 404, "", ""},
      {"GET", "health", false, 404, "", ""},
      {"GET", "/api/v1/items/a/b", true, 404, "", ""},
      // Captures are one raw segment, decoded after the match.
      {"GET", "/api/v1/items/a%2Fb", true, 200, "item:a/b", "gate,"},
      {"GET", "/api/v1/items/%E4%B8%AD%zz", true, 200, "item:中%zz", "gate,"},
      {"GET", "/api/v1/items/7/events", true, 200, "events:7", "gate,"},
      {"GET", "/api/v1/items/%FF", true, 400, "Invalid URL: a path parameter is not valid UTF-8",
       "gate,"},
      // The route layer runs only for its route's own method.
      {"GET", "/api/v1/arena/x", true, 200, "arena", "gate,route,"},
      {"POST", "/api/v1/arena/x", true, 405, "", "gate,"},
      {"POST", "/api/v1/arena/x", false, 401, "gate", "gate,"},
  };
  for (const Case& c : cases) {
    // A new Demo for each row, so that the trace starts empty.
    Demo demo;
    const Router router = demo.router();
    Headers headers;
    // Lower case and padded on purpose: the gate asks for "X-Key" and compares with "k", so the
    // lookup has to ignore case and the value has to be trimmed.
    if (c.key) headers.emplace_back("x-key", " k\t");
    auto request = make_request(c.method, c.target, headers);
    const Response r = router.dispatch(*request);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
    EXPECT_EQ(demo.trace, c.trace) << c.method << " " << c.target;
  }
}

TEST(Router, NamesTheServedMethodsOnA405) {
  Demo demo;
  auto request = make_request("DELETE", "/api/v1/items", {{"X-Key", "k"}});
  const Response r = demo.router().dispatch(*request);
  EXPECT_EQ(r.status, 405);
  // An ASSERT, since the next line indexes the first header and must not run on an empty list.
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Allow", "GET, POST"}));
}

TEST(Router, RefusesControlBytesInHeadersBeforeRouting) {
  // The first literal is split because a hex escape takes as many hex digits as follow: "\x01b" in
  // one piece would be the single byte 0x1b.
  for (const std::string value : {"a\x01"
                                  "b",
                                  "a\x7f", "a\nb", "\x1f"}) {
    Demo demo;
    auto request = make_request("GET", "/api/v1/items", {{"X-Key", "k"}, {"X-Other", value}});
    const Response r = demo.router().dispatch(*request);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(demo.trace, "") << "no layer may run";
  }
  // A tab and bytes from 0x80 up are no control bytes.
  Demo demo;
  auto request = make_request("GET", "/api/v1/items", {{"X-Key", "k"}, {"X-Other", "a\tb\x80"}});
  EXPECT_EQ(demo.router().dispatch(*request).status, 200);
}

// An exception that brings its own response, unlike the plain runtime_error the test below also
// throws.
class Teapot : public HttpError {
 public:
  Response response() const override { return Response::text(418, "teapot"); }
};

TEST(Router, ExceptionsBecomeAnswers) {
  Routes routes;
  // The return type is spelled out because a body that only throws would be deduced as void, which
  // does not fit a handler.
  routes.get("/answer", [](Request&) -> Response { throw Teapot(); })
      .get("/fail", [](Request&) -> Response { throw std::runtime_error("broke"); });
  const Router plain(routes);
  // The mapper is for exceptions that bring no answer of their own: Teapot stays 418 with or
  // without it, while "broke" turns from 500 into 503.
  const Router mapped(routes, [](const std::exception& e) {
    return Response::text(503, std::string("mapped: ") + e.what());
  });
  struct Case {
    const Router* router;
    std::string target;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {&plain, "/answer", 418, "teapot"},
      {&mapped, "/answer", 418, "teapot"},
      {&plain, "/fail", 500, "broke"},
      {&mapped, "/fail", 503, "mapped: broke"},
  };
  for (const Case& c : cases) {
    auto request = make_request("GET", c.target);
    const Response r = c.router->dispatch(*request);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
  }
}

TEST(Router, RefusesAmbiguousTablesAtStart) {
  const Handler h = [](Request&) { return Response::empty(200); };
  EXPECT_THROW(Routes().get("/a", h).get("/a", h), std::invalid_argument);
  // /a/b would fit both patterns, so the table is refused instead of letting the order of
  // registration decide.
  EXPECT_THROW(Routes().get("/a/{x}", h).get("/a/b", h), std::invalid_argument);
  // Both patterns match the same paths but name the capture differently, which is refused even
  // though the methods differ.
  EXPECT_THROW(Routes().get("/a/{x}", h).post("/a/{y}", h), std::invalid_argument);
  EXPECT_THROW(Routes().get("/a", h).merge(std::move(Routes().post("/a", h))),
               std::invalid_argument);
  // From here on the pattern itself is malformed: no leading slash, an unclosed brace, an empty
  // segment.
  EXPECT_THROW(Routes().get("a", h), std::invalid_argument);
  EXPECT_THROW(Routes().get("/a/{x", h), std::invalid_argument);
  EXPECT_THROW(Routes().get("/a//b", h), std::invalid_argument);
  // Same pattern, other method: one path. Different lengths never overlap.
  EXPECT_NO_THROW(Routes().get("/a/{x}", h).post("/a/{x}", h).get("/a/{x}/b", h).get("/a", h));
}

TEST(PercentDecode, DecodesValidEscapesAndKeepsTheRest) {
  // Hex digits count in either case, and the decoding is done once: %2f and %2F both give a slash,
  // %41 gives A.
  EXPECT_EQ(percent_decode("a%2fb%2F%41"), "a/b/A");
  EXPECT_EQ(percent_decode("%"), "%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  // G is no hex digit, so the text stays as it is; the plus is not turned into a space either.
  EXPECT_EQ(percent_decode("%G1+"), "%G1+");
}

}  // namespace
}  // namespace pxk::server::http
