#pragma once
// Routing of the local API on the raw request target: exact path segments and one-segment
// captures ("/api/v1/jobs/{id}"), several methods per path, groups of routes merged into one table,
// and two kinds of layers that run before any byte of the body is read:
//   - a group layer wraps every path of its group, the answer to a method the path does not serve
//     (405) included: the token check, so that a wrong method with a wrong token gets 401;
//   - a route layer wraps single routes and runs only when path and method matched.
// A path that no route registers gets 404 and runs no layer.
//
// Matching uses the path as sent, still percent-encoded, so "%2F" inside a segment stays inside
// it; captures are decoded after the match (invalid UTF-8 in one: 400). A request that carries a
// control byte in a header value is refused with 400 before routing.

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "server/http/message.hpp"

namespace pxk::server::http {

using Handler = std::function<Response(Request&)>;
using Next = std::function<Response(Request&)>;
// A layer answers itself or passes the request on with next(request) and returns that answer.
using Layer = std::function<Response(Request&, const Next& next)>;

class Routes {
 public:
  Routes& get(std::string_view pattern, Handler h) { return add("GET", pattern, std::move(h)); }
  Routes& post(std::string_view pattern, Handler h) { return add("POST", pattern, std::move(h)); }
  Routes& put(std::string_view pattern, Handler h) { return add("PUT", pattern, std::move(h)); }
  Routes& patch(std::string_view pattern, Handler h) { return add("PATCH", pattern, std::move(h)); }
  Routes& del(std::string_view pattern, Handler h) { return add("DELETE", pattern, std::move(h)); }
  // Registers `handler` for `method` on `pattern`: "/" and segments, each literal or "{name}".
  // Throws std::invalid_argument for a malformed pattern, for a method the pattern already has, and
  // for a pattern that overlaps another one of the group without being the same.
  Routes& add(std::string method, std::string_view pattern, Handler handler);

  // Wraps every path registered so far, whatever the method; layers added later wrap earlier ones.
  Routes& layer(Layer l);
  // Wraps every route registered so far, for requests whose path and method both matched.
  Routes& route_layer(Layer l);
  // Takes over the routes of `other`, each with the layers it has. A path of `other` that overlaps
  // one of this group (the same pattern included) throws std::invalid_argument: a path belongs to
  // one group, so which layers guard it is never ambiguous.
  Routes& merge(Routes other);

 private:
  friend class Router;
  struct Route {
    std::string method;
    Handler handler;
    std::vector<Layer> layers;  // innermost first
  };
  struct Path {
    std::string pattern;
    std::vector<std::string> segments;  // "{name}" for a capture
    std::vector<Route> routes;
    std::vector<Layer> layers;  // innermost first
  };
  std::vector<Path> paths_;
};

// The answer to an exception that is not an HttpError.
using ErrorAnswer = std::function<Response(const std::exception&)>;

class Router {
 public:
  // Without `on_error`, such an exception is answered 500 with its text as plain text.
  explicit Router(Routes routes, ErrorAnswer on_error = {});

  // The answer to `request`. Never throws: an HttpError from a layer or handler is its own answer,
  // any other exception goes to `on_error`.
  Response dispatch(Request& request) const;

 private:
  Response route(Request& request) const;
  Routes routes_;
  ErrorAnswer on_error_;
};

// "%41%2F" → "A/". Malformed escapes are kept as they stand.
std::string percent_decode(std::string_view s);

}  // namespace pxk::server::http
