#pragma once
// The route tables' one adapter: a handler of the shared state, with or without the request or
// the value of one path parameter, as the route table takes it. The table keeps the state alive
// for as long as its routes exist.

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "server/app_state.hpp"
#include "server/http/router.hpp"

namespace pxk::server {

// `handler` takes the state and the request, or the state alone; a handler that must keep the
// state beyond the request (a job's thread, the busy slot) takes the shared pointer and the
// request.
template <class F>
http::Handler on(const std::shared_ptr<AppState>& state, F handler) {
  return [state, handler](http::Request& request) {
    if constexpr (std::is_invocable_v<F&, const std::shared_ptr<AppState>&, http::Request&>) {
      return handler(state, request);
    } else if constexpr (std::is_invocable_v<F&, AppState&, http::Request&>) {
      return handler(*state, request);
    } else {
      return handler(*state);
    }
  };
}

// `handler` takes the state and the value of the path parameter `param` of its pattern.
template <class F>
http::Handler on(const std::shared_ptr<AppState>& state, std::string param, F handler) {
  return [state, param = std::move(param), handler](http::Request& request) {
    return handler(*state, request.param(param));
  };
}

}  // namespace pxk::server
