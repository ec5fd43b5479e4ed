#pragma once
// The route tables' one adapter: a handler of the shared state, with or without the request, as
// the route table takes it. The table keeps the state alive for as long as its routes exist.

#include <memory>
#include <type_traits>

#include "server/app_state.hpp"
#include "server/http/router.hpp"

namespace pxk::server {

template <class F>
http::Handler on(const std::shared_ptr<AppState>& state, F handler) {
  return [state, handler](http::Request& request) {
    if constexpr (std::is_invocable_v<F&, AppState&, http::Request&>) {
      return handler(*state, request);
    } else {
      return handler(*state);
    }
  };
}

}  // namespace pxk::server
