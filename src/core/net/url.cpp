/*
 * Slices the host out of an address and recognises loopback hosts by their spelling alone, with no
 * name lookup. http_host returns a view into its argument, so that text must outlive the result.
 */
#include "core/net/url.hpp"

#include "common/text.hpp"

namespace pxk::net {

std::string_view http_host(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (!text::starts_with_ascii_ci(url, scheme)) continue;
    std::string_view authority = url.substr(scheme.size());
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return {};
    if (authority.starts_with('[')) {
      const size_t close = authority.find(']');
      return close == std::string_view::npos ? std::string_view{} : authority.substr(1, close - 1);
    }
    return authority.substr(0, authority.find(':'));
  }
  return {};
}

bool is_loopback_host(std::string_view host) {
  if (text::ascii_iequals(host, "localhost") || host == "::1") return true;
  if (!host.starts_with("127.")) return false;
  int parts = 1;
  size_t digits = 0;
  for (char c : host) {
    if (c == '.') {
      if (digits == 0) return false;
      ++parts;
      digits = 0;
    } else if (c >= '0' && c <= '9' && digits < 3) {
      ++digits;
    } else {
      return false;
    }
  }
  return parts == 4 && digits > 0;
}

}  // namespace pxk::net
