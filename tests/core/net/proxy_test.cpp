/*
 * Checks which proxy and which no-proxy list are chosen for an address, given environment
 * variables and an optional platform setting. Both sources are passed in, so the real environment
 * of the test machine plays no part. Each row is one call of choose_proxy, with its name traced on
 * failure.
 */
#include "core/net/proxy.hpp"

#include <gtest/gtest.h>

#include <map>

namespace pxk::net {
namespace {

// Order of choice: the variable for the address's scheme, lower case before upper, then all_proxy,
// then the platform setting. A blank value counts as unset. The platform's bypass list is used
// only along with its proxy: with https_proxy set, "x.example" does not appear. In that list
// "<local>" is dropped and "*.corp.example" becomes "corp.example" before the loopback names are
// appended.
TEST(ChooseProxy, Table) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<PlatformProxySetting> platform;
    const char* url;
    const char* proxy;
    // Null means that just the loopback list is expected.
    const char* no_proxy;
  };
  const std::string loop(kLoopbackNoProxy);
  const std::vector<Case> cases = {
      {"nothing", {}, std::nullopt, "https://h/x", "", "127.0.0.1,localhost,::1"},
      {"lower wins", {{"http_proxy", "a:1"}, {"HTTP_PROXY", "b:1"}}, std::nullopt, "http://h/", "a:1", nullptr},
      {"upper http", {{"HTTP_PROXY", "b:1"}}, std::nullopt, "http://h/", "b:1", nullptr},
      {"scheme is case-blind", {{"HTTPS_PROXY", "s:1"}}, std::nullopt, "HTTPS://h/", "s:1", nullptr},
      {"https ignores http_proxy", {{"http_proxy", "a:1"}}, std::nullopt, "https://h/", "", nullptr},
      {"all_proxy last", {{"all_proxy", "c:1"}, {"https_proxy", "s:1"}}, std::nullopt, "https://h/", "s:1", nullptr},
      {"ALL_PROXY", {{"ALL_PROXY", "c:1"}}, std::nullopt, "http://h/", "c:1", nullptr},
      {"empty is unset", {{"http_proxy", " "}, {"HTTP_PROXY", "b:1"}}, std::nullopt, "http://h/", "b:1", nullptr},
      {"no_proxy kept, loopback added", {{"no_proxy", "corp.example"}}, std::nullopt, "http://h/", "",
       "corp.example,127.0.0.1,localhost,::1"},
      {"NO_PROXY star", {{"NO_PROXY", "*"}}, std::nullopt, "http://h/", "", "*"},
      {"platform single", {}, PlatformProxySetting{"p:8080", "<local>;*.corp.example"}, "https://h/",
       "p:8080", "corp.example,127.0.0.1,localhost,::1"},
      {"platform per scheme", {}, PlatformProxySetting{"http=p:80;https=q:443", ""}, "https://h/", "q:443",
       nullptr},
      {"platform without the scheme", {}, PlatformProxySetting{"ftp=f:21", ""}, "http://h/", "", nullptr},
      {"environment before platform", {{"https_proxy", "s:1"}}, PlatformProxySetting{"p:8080", "x.example"},
       "https://h/", "s:1", "127.0.0.1,localhost,::1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Names are looked up exactly as asked, so a row can tell http_proxy from HTTP_PROXY.
    EnvLookup env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    auto choice = choose_proxy(c.url, env, c.platform);
    EXPECT_EQ(choice.proxy, c.proxy);
    EXPECT_EQ(choice.no_proxy, c.no_proxy ? std::string(c.no_proxy) : loop);
  }
}

}  // namespace
}  // namespace pxk::net
