/*
 * Table tests for taking the host out of an http or https address and for recognising loopback
 * hosts.
 */
#include "core/net/url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pxk::net {
namespace {

// The scheme is matched without regard to case but the host keeps its spelling. User information,
// an unclosed bracket or another scheme gives "".
TEST(Url, HostOfAnHttpAddress) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:8080/v1", "127.0.0.1"},
      {"HTTPS://Example.COM", "Example.COM"},
      {"http://[::1]:9/v1", "::1"},
      {"http://host?x=1", "host"},
      {"http://user@host/", ""},
      {"http://[::1", ""},
      {"ftp://host/", ""},
      {"host:80", ""},
  };
  for (const auto& [url, host] : cases) EXPECT_EQ(http_host(url), host) << url;
}

TEST(Url, LoopbackHosts) {
  for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "127.1.2.3", "::1"}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  // An IPv4 loopback address needs exactly four numeric parts starting with 127.
  for (const char* host : {"", "0.0.0.0", "128.0.0.1", "127.0.0", "127.0.0.1.5", "127..0.1",
                           "127.0.0.1x", "::ffff:127.0.0.1", "localhost.example", "1270.0.0.1"}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
}

}  // namespace
}  // namespace pxk::net
