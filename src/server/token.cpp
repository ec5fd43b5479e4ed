/*
 * Makes the token of a run and checks it on requests. The layer returned by require_token() shares
 * ownership of the state, compares the header with the token stored there, and either answers 401
 * or hands the request to the next step.
 */
#include "server/token.hpp"

#include "common/text.hpp"
#include "core/random.hpp"
#include "server/api_error.hpp"

namespace pxk::server {

namespace {

constexpr std::string_view kScheme = "Bearer ";

bool visible_ascii_or_tab(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

}  // namespace

std::string new_token() {
  return text::to_hex(random_bytes(24));
}

bool token_eq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Differing bits pile up in `difference`, which stays 0 only if every byte pair matches.
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

http::Layer require_token(std::shared_ptr<const AppState> state) {
  return [state = std::move(state)](http::Request& request, const http::Next& next) {
    const std::optional<std::string_view> value = request.header("Authorization");
    // The order matters: starts_with() guarantees at least the scheme's 7 characters, without
    // which substr() could throw.
    const bool accepted = value && !value->empty() && visible_ascii_or_tab(*value) &&
                          value->starts_with(kScheme) &&
                          token_eq(value->substr(kScheme.size()), state->token);
    if (!accepted) {
      return ApiError(401, "缺少或错误的 token（见 daemon.json）").into_response();
    }
    return next(request);
  };
}

}  // namespace pxk::server
