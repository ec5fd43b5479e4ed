/*
 * Checks the plain HTTP layer under the arena calls: post_json and get_json send a request and
 * give back the status with the parsed body. An HTTP error status is an ordinary result for the
 * caller to judge; an exception is expected when no connection can be made. The fake service
 * records the requests, so the exact bytes and headers can be compared.
 */
#include "core/arena/client.hpp"

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "support/arena_fixture.hpp"
#include "support/error_of.hpp"

namespace pxk::arena {
namespace {

using nlohmann::json;
using testing::error_of;

class Client : public testing::ArenaTest {};

TEST_F(Client, PostsSortedJsonWithTheBearerOnlyWhenGiven) {
  // One standing reply serves both posts, so they differ in the token alone.
  arena.script({{"routes", {{"register", {{"always", {{"status", 201}, {"body", {{"a", 1}}}}}}}}}});
  const ArenaClient c = client();
  EXPECT_EQ(c.origin(), arena.origin());
  // The keys are out of order on purpose, at both levels: nlohmann::json keeps object keys sorted,
  // which gives the fixed byte sequence expected below.
  const json body = {{"z", 1}, {"email", "x"}, {"a", {{"d", 2}, {"b", 3}}}};
  const JsonAnswer with = post_json(c, c.agent_url() + "/register", body, "tok");
  const JsonAnswer without = post_json(c, c.agent_url() + "/register", body, std::nullopt);
  EXPECT_EQ(with.status, 201);
  EXPECT_EQ(with.body, json({{"a", 1}}));

  const auto sent = arena.requests_to("register");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, R"({"a":{"b":3,"d":2},"email":"x","z":1})");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].header("User-Agent"), "PexaraLocalHelper/0.3.0");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
  EXPECT_FALSE(sent[1].has_header("Authorization"));
}

TEST_F(Client, EveryStatusComesBackAndABodyThatIsNotJsonReadsAsNull) {
  struct Case {
    json reply;
    uint16_t status;
    json body;
  };
  // The 418 row shows that a body survives an error status; the last row shows that valid JSON
  // followed by other text counts as no JSON at all.
  const Case cases[] = {
      {{{"status", 500}, {"text", "<html>oops</html>"}}, 500, nullptr},
      {{{"status", 404}, {"text", ""}}, 404, nullptr},
      {{{"status", 418}, {"body", {1, 2}}}, 418, {1, 2}},
      {{{"status", 200}, {"text", "{\"a\":1} trailing"}}, 200, nullptr},
  };
  const ArenaClient c = client();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.reply.dump());
    arena.replace_script({{"routes", {{"device_me", {{"replies", {k.reply}}}}}}});
    const JsonAnswer answer = get_json(c, c.origin() + "/api/device/me", "t");
    EXPECT_EQ(answer.status, k.status);
    EXPECT_EQ(answer.body, k.body);
  }
}

TEST_F(Client, AnUnreachableServiceIsOneErrorOverTheTransportError) {
  const ArenaClient c = client();
  // Stopped only after the client was built, so the address is a valid one with nobody listening.
  arena.stop();
  const Error e = error_of([&] { post_json(c, c.origin() + "/api/device/start", {}, "t"); });
  EXPECT_EQ(e.message(), "连不上 Pexara Arena");
  // The transport error stays underneath as a cause, and the kind is still found through the outer
  // message.
  EXPECT_FALSE(e.causes().empty());
  EXPECT_EQ(e.kind(), ErrorKind::http_connect) << e.joined();
}

}  // namespace
}  // namespace pxk::arena
