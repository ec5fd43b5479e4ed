/*
 * Picks the proxy and the bypass list for one request from values handed in, reading neither the
 * real environment nor the system itself. choose_proxy asks the variables through first_set and
 * falls back to the platform setting, whose own syntax platform_proxy_for and platform_bypass
 * translate. The bypass variables count whichever source gave the proxy, and join_lists merges all
 * bypass pieces into one comma-separated string.
 */
#include "core/net/proxy.hpp"

#include <vector>

#include "common/text.hpp"

namespace pxk::net {
namespace {

std::optional<std::string> first_set(const EnvLookup& env, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    auto v = env(name);
    // A blank value doesn't end the search: with https_proxy holding only spaces and HTTPS_PROXY
    // "p:1", the result is "p:1".
    if (v && !text::trim(*v).empty()) return std::string(text::trim(*v));
  }
  return std::nullopt;
}

std::vector<std::string> split_list(std::string_view s, std::string_view separators) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find_first_of(separators, i);
    if (j == std::string_view::npos) j = s.size();
    auto item = text::trim(s.substr(i, j - i));
    if (!item.empty()) out.emplace_back(item);
    i = j + 1;
  }
  return out;
}

// The platform proxy for `scheme` ("http" or "https"): a per-scheme entry, or the one address.
std::string platform_proxy_for(std::string_view setting, std::string_view scheme) {
  if (setting.find('=') == std::string_view::npos) return std::string(text::trim(setting));
  // For "http=a:1;https=b:2" and scheme "https" this returns "b:2". A list without the scheme
  // gives an empty string, which choose_proxy takes as no platform proxy.
  for (const auto& entry : split_list(setting, "; \t")) {
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    if (text::ascii_lower(entry.substr(0, eq)) == scheme) return entry.substr(eq + 1);
  }
  return {};
}

// Windows bypass patterns in libcurl's form: "*.corp.example" → "corp.example" (which libcurl
// matches with its subdomains); "<local>" (names without a dot) has no libcurl form and is dropped.
std::string platform_bypass(std::string_view bypass) {
  std::string out;
  for (auto item : split_list(bypass, "; \t")) {
    if (item == "<local>") continue;
    if (item.starts_with("*.")) item.erase(0, 2);
    // libcurl expands no wildcard inside a name, so a pattern such as "10.*" is left out rather
    // than passed on as a literal.
    if (item.empty() || item.find('*') != std::string::npos) continue;
    if (!out.empty()) out += ',';
    out += item;
  }
  return out;
}

std::string join_lists(std::initializer_list<std::string_view> lists) {
  std::string out;
  for (std::string_view l : lists) {
    if (l.empty()) continue;
    if (!out.empty()) out.push_back(',');
    out.append(l.data(), l.size());
  }
  return out;
}

}  // namespace

ProxyChoice choose_proxy(std::string_view url, const EnvLookup& env,
                         const std::optional<PlatformProxySetting>& platform) {
  const bool https = text::starts_with_ascii_ci(url, "https://");
  ProxyChoice choice;
  std::optional<std::string> proxy =
      https ? first_set(env, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            : first_set(env, {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"});
  std::string bypass;
  // The platform's bypass list is taken only together with its proxy; when a variable names the
  // proxy, that list plays no part.
  if (!proxy && platform) {
    std::string p = platform_proxy_for(platform->proxy, https ? "https" : "http");
    if (!p.empty()) {
      proxy = p;
      bypass = platform_bypass(platform->bypass);
    }
  }
  choice.proxy = proxy.value_or("");

  const std::string env_no_proxy = first_set(env, {"no_proxy", "NO_PROXY"}).value_or("");
  // libcurl reads "*" as "every host" only when it is the whole string, so it must be returned
  // alone; joined with the loopback names it would lose that meaning.
  if (env_no_proxy == "*") {
    choice.no_proxy = std::string(1, '*');  // (assigning the literal trips GCC 12's -Wrestrict)
    return choice;
  }
  choice.no_proxy = join_lists({env_no_proxy, bypass, kLoopbackNoProxy});
  return choice;
}

}  // namespace pxk::net
