/*
 * Matches a request's path and method against registered patterns and runs the handler inside its
 * layers. Patterns are split into segments when they are added, and two different patterns that
 * could match the same path are refused then, so the order of registration never decides which
 * route wins. Dispatch checks the headers, finds the path, passes through the path's layers, picks
 * the method, passes through the route's layers, then decodes the captures and calls the handler.
 * Exceptions thrown on the way become answers in dispatch().
 */
#include "server/http/router.hpp"

#include <stdexcept>

#include "common/text.hpp"

namespace pxk::server::http {

namespace {

bool is_capture(std::string_view segment) {
  return segment.size() >= 3 && segment.front() == '{' && segment.back() == '}';
}

std::vector<std::string> split_segments(std::string_view path) {
  std::vector<std::string> out;
  // The caller must have checked for the leading "/", since the path may not be empty here. "/"
  // gives one empty segment, and "/a/" gives "a" and an empty one.
  path.remove_prefix(1);  // the leading "/"
  for (;;) {
    const size_t slash = path.find('/');
    out.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    path.remove_prefix(slash + 1);
  }
}

std::vector<std::string> parse_pattern(std::string_view pattern) {
  if (pattern.empty() || pattern.front() != '/') {
    throw std::invalid_argument("route pattern must start with /: " + std::string(pattern));
  }
  std::vector<std::string> segments = split_segments(pattern);
  for (const std::string& s : segments) {
    const bool braces = s.find_first_of("{}") != std::string::npos;
    if (braces && !is_capture(s)) {
      throw std::invalid_argument("malformed capture in route pattern: " + std::string(pattern));
    }
    // Only the root pattern "/" may have an empty segment. A request for "/a/" therefore matches
    // nothing, as captures refuse empty segments too.
    if (s.empty() && segments.size() > 1) {
      throw std::invalid_argument("empty segment in route pattern: " + std::string(pattern));
    }
  }
  return segments;
}

// True when some path matches both patterns.
bool overlap(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // A capture is compatible with anything, so only two differing literals keep patterns apart:
    // "/a/{x}" and "/{y}/b" overlap at "/a/b", while "/a/{x}" and "/b/{x}" do not.
    if (!is_capture(a[i]) && !is_capture(b[i]) && a[i] != b[i]) return false;
  }
  return true;
}

bool has_control_byte(std::string_view s) {
  for (unsigned char c : s) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
  }
  return false;
}

Response call_layers(const std::vector<Layer>& layers, size_t count, const Next& last,
                     Request& request) {
  if (count == 0) return last(request);
  // The layer added last runs first: with layers A then B, B is called and its next leads to A,
  // then to `last`. A layer that does not call its next ends the request with its own answer. The
  // next function refers to this call's locals, so it must not be kept after the layer returns.
  return layers[count - 1](request,
                           [&](Request& r) { return call_layers(layers, count - 1, last, r); });
}

}  // namespace

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // An escape needs two hex digits after it: "%41" becomes "A", while "%4" and "%zz" are copied
    // as they stand. Decoded output is not scanned again, so "%2541" gives "%41".
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = text::hex_digit(s[i + 1]), lo = text::hex_digit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi << 4 | lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

Routes& Routes::add(std::string method, std::string_view pattern, Handler handler) {
  std::vector<std::string> segments = parse_pattern(pattern);
  for (Path& p : paths_) {
    // The same pattern text adds a method to the existing path, which also puts it under the
    // layers that path already has. "/a/{x}" and "/a/{y}" differ as text and are refused as
    // overlapping.
    if (p.pattern == pattern) {
      for (const Route& r : p.routes) {
        if (r.method == method) {
          throw std::invalid_argument("route registered twice: " + method + " " + p.pattern);
        }
      }
      p.routes.push_back({std::move(method), std::move(handler), {}});
      return *this;
    }
    if (overlap(p.segments, segments)) {
      throw std::invalid_argument("route patterns overlap: " + p.pattern + " and " +
                                  std::string(pattern));
    }
  }
  Path path{std::string(pattern), std::move(segments), {}, {}};
  path.routes.push_back({std::move(method), std::move(handler), {}});
  paths_.push_back(std::move(path));
  return *this;
}

Routes& Routes::layer(Layer l) {
  // Path layers wrap the choice of method, so they also see requests that end in a 405. Paths
  // added later do not get the layer.
  for (Path& p : paths_) p.layers.push_back(l);
  return *this;
}

Routes& Routes::route_layer(Layer l) {
  for (Path& p : paths_) {
    // Route layers run only once the method has matched, and only for routes registered before
    // this call.
    for (Route& r : p.routes) r.layers.push_back(l);
  }
  return *this;
}

Routes& Routes::merge(Routes other) {
  // Every pair is checked before anything is moved, so a throw leaves this object's paths
  // unchanged. A pattern present on both sides counts as an overlap, even with different methods.
  for (const Path& theirs : other.paths_) {
    for (const Path& ours : paths_) {
      if (overlap(ours.segments, theirs.segments)) {
        throw std::invalid_argument("route patterns overlap: " + ours.pattern + " and " +
                                    theirs.pattern);
      }
    }
  }
  for (Path& p : other.paths_) paths_.push_back(std::move(p));
  return *this;
}

Router::Router(Routes routes, ErrorAnswer on_error)
    : routes_(std::move(routes)), on_error_(std::move(on_error)) {}

Response Router::dispatch(Request& request) const {
  try {
    return route(request);
  } catch (const HttpError& e) {
    return e.response();
  } catch (const std::exception& e) {
    if (on_error_) return on_error_(e);
    return Response::text(500, e.what());
  }
}

Response Router::route(Request& request) const {
  // Runs before matching, so no layer or handler sees a header with control bytes; tabs are let
  // through.
  for (const auto& [name, value] : request.headers()) {
    if (has_control_byte(name) || has_control_byte(value)) return Response::empty(400);
  }
  const std::string_view raw = request.path();
  if (raw.empty() || raw.front() != '/') return Response::empty(404);
  const std::vector<std::string> segments = split_segments(raw);

  const Routes::Path* path = nullptr;
  std::vector<std::pair<std::string, std::string>> captures;
  for (const Routes::Path& p : routes_.paths_) {
    if (p.segments.size() != segments.size()) continue;
    bool match = true;
    // A pattern that failed partway may have left captures behind.
    captures.clear();
    for (size_t i = 0; i < segments.size() && match; ++i) {
      // Matching works on the undecoded segments, so "%2F" inside a capture does not split the
      // path, and a literal "a" does not match "%61".
      if (is_capture(p.segments[i])) {
        match = !segments[i].empty();
        captures.emplace_back(p.segments[i].substr(1, p.segments[i].size() - 2), segments[i]);
      } else {
        match = p.segments[i] == segments[i];
      }
    }
    if (match) {
      path = &p;
      break;
    }
  }
  if (!path) return Response::empty(404);

  const Next by_method = [&](Request& r) -> Response {
    for (const Routes::Route& route : path->routes) {
      if (route.method != r.method()) continue;
      return call_layers(
          route.layers, route.layers.size(),
          [&](Request& matched) -> Response {
            // Decoding waits until the route's layers have run, so a layer that calls param()
            // before its next finds no captures.
            for (auto& [name, value] : captures) {
              value = percent_decode(value);
              if (!text::is_valid_utf8(value)) {
                return Response::text(400, "Invalid URL: a path parameter is not valid UTF-8");
              }
            }
            // The captures are moved out, so a layer must call its next at most once; a second run
            // would find none.
            matched.set_params(std::move(captures));
            return route.handler(matched);
          },
          r);
    }
    // The path exists but not with this method, so the answer lists the ones it has, such as "GET,
    // POST", in order of registration.
    Response refused = Response::empty(405);
    std::string allow;
    for (const Routes::Route& route : path->routes) {
      if (!allow.empty()) allow += ", ";
      allow += route.method;
    }
    refused.headers.emplace_back("Allow", allow);
    return refused;
  };
  return call_layers(path->layers, path->layers.size(), by_method, request);
}

}  // namespace pxk::server::http
