// The pure rules behind the settings routes and the connection test; the routes themselves are
// tested through a running service.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "server/agent_api/connection_test.hpp"
#include "server/agent_api/settings_routes.hpp"
#include "server/api_error.hpp"

namespace pxk::server::agent_api {
namespace {

using nlohmann::json;

// The tests compare whole messages, so each case also proves which of the two rules refused the
// input.
constexpr const char* kBadAddress =
    "地址要以 http:// 或 https:// 开头，例如 https://api.openai.com/v1";
constexpr const char* kBadModel = "请填写模型名";

// The stored endpoint, or the message of the ApiError 400.
std::string outcome(const std::optional<AgentLlm>& stored, const LlmIn& in) {
  // Both results become one string, so a single table can hold accepted and refused input. An
  // empty key shows as nothing after the last bar.
  try {
    const AgentLlm llm = validate_llm_in(stored, in);
    return llm.base_url + " | " + llm.model + " | " + llm.api_key;
  } catch (const ApiError& e) {
    // A wrong status is recorded without ending the test, and the message is still returned for
    // comparison.
    EXPECT_EQ(e.status(), 400);
    return e.message();
  }
}

TEST(ValidateLlmIn, AddressModelAndKeyRules) {
  const std::string host_300 = "https://" + std::string(292, 'a');
  // The members are in the order address, key, model, while outcome prints address, model, key.
  const std::optional<AgentLlm> stored = AgentLlm{"https://x/v1", "old-key", "old-model"};
  const std::optional<AgentLlm> none;
  struct Case {
    std::optional<AgentLlm> stored;
    LlmIn in;
    std::string outcome;
  };
  const Case cases[] = {
      {none, {"  https://x/v1/// ", " m ", " k "}, "https://x/v1 | m | k"},
      {none, {"http://127.0.0.1:8080", "m", std::nullopt}, "http://127.0.0.1:8080 | m | "},
      {none, {host_300, "m", std::nullopt}, host_300 + " | m | "},
      {none, {host_300 + "/", "m", std::nullopt}, host_300 + " | m | "},
      {none, {host_300 + "a", "m", std::nullopt}, kBadAddress},
      {none, {"HTTPS://x/v1", "m", std::nullopt}, kBadAddress},
      {none, {"ftp://x", "m", std::nullopt}, kBadAddress},
      {none, {"x/v1", "m", std::nullopt}, kBadAddress},
      {none, {"  ", "m", std::nullopt}, kBadAddress},
      {none, {"///", "m", std::nullopt}, kBadAddress},
      {none, {"bad", "", std::nullopt}, kBadAddress},  // the address is checked first
      {none, {"https://x", "  ", std::nullopt}, kBadModel},
      {none,
       {"https://x", std::string(200, 'm'), std::nullopt},
       "https://x | " + std::string(200, 'm') + " | "},
      {none, {"https://x", std::string(201, 'm'), std::nullopt}, kBadModel},
      // The stored key stays while the address does; a given key replaces it.
      {stored, {"https://x/v1/", "m", std::nullopt}, "https://x/v1 | m | old-key"},
      {stored, {"https://x/v1", "m", "   "}, "https://x/v1 | m | old-key"},
      {stored, {"https://x/v1", "m", "new"}, "https://x/v1 | m | new"},
      {stored, {"https://x/v2", "m", std::nullopt}, "https://x/v2 | m | "},
      {stored, {"https://X/v1", "m", ""}, "https://X/v1 | m | "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.stored, c.in), c.outcome) << c.in.base_url << " / " << c.in.model;
  }
}

TEST(ConnectionTest, SecondsAreRoundedToOneDecimalHalvesUp) {
  using std::chrono::milliseconds;
  // 1250 ms lies exactly between 1.2 and 1.3 and goes up, while 1249 goes down. In the same way 50
  // ms gives 0.1 and 49 ms gives 0.0.
  const std::pair<milliseconds, double> cases[] = {
      {milliseconds(1250), 1.3}, {milliseconds(1249), 1.2}, {milliseconds(50), 0.1},
      {milliseconds(49), 0.0},   {milliseconds(2000), 2.0}, {milliseconds(0), 0.0},
  };
  for (const auto& [elapsed, seconds] : cases) {
    // This compares doubles exactly, so the result must be the very double that the decimal
    // literal gives.
    EXPECT_EQ(rounded_seconds(elapsed), seconds) << elapsed.count();
  }
}

TEST(ConnectionTest, TheReplyPrefersContentThenReasoningAndIsCut) {
  // 200 characters of three bytes each are 600 bytes, so a cut counted in bytes would differ from
  // one counted in characters.
  const std::string long_reply = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "好";
    return s;
  }();
  // Blank or null content falls through to the reasoning text, and anything that is not text
  // counts as absent. The last case keeps 80 characters, which are 240 bytes.
  const std::pair<json, std::string> cases[] = {
      {{{"content", " ok \n"}}, "ok"},
      {{{"content", "  "}, {"reasoning_content", " thinking "}}, "thinking"},
      {{{"content", nullptr}, {"reasoning_content", "r"}}, "r"},
      {{{"content", "c"}, {"reasoning_content", "r"}}, "c"},
      {{{"content", ""}, {"reasoning_content", 5}}, ""},
      {{{"tool_calls", json::array()}}, ""},
      {"a bare string", ""},
      {{{"content", long_reply}}, long_reply.substr(0, 80 * 3)},
  };
  for (const auto& [message, reply] : cases) {
    EXPECT_EQ(probe_reply(message), reply) << message.dump();
  }
}

}  // namespace
}  // namespace pxk::server::agent_api
