/*
 * Checks how credentials are parsed: what may be missing, and the exact text and column of each
 * error.
 */
#include "core/arena/creds.hpp"

#include <gtest/gtest.h>

namespace pxk::arena {
namespace {

TEST(Creds, EveryKeyMayBeLeftOut) {
  // The array form may stop early just as the object form may leave out keys.
  for (const char* text : {"{}", "[]"}) {
    const Creds c = Creds::deserialize(text);
    EXPECT_EQ(c.agent_url, "");
    EXPECT_FALSE(c.token || c.install_id || c.email || c.pending_install_id || c.pending_email ||
                 c.account);
  }
  // Unknown keys are skipped, and null means unset for the optional members; for agent_url it is
  // an error, as the first row below shows.
  const Creds c =
      Creds::deserialize(R"({"token":null,"x":{"y":1},"account":null,"agent_url":"a"})");
  EXPECT_EQ(c.agent_url, "a");
  EXPECT_FALSE(c.token);
  // The column is where the offending value or key ends: in {"agent_url":null} the null fills
  // columns 14 to 17. In the array row it is the eighth element, one more than there are members.
  const std::pair<std::string, std::string> errors[] = {
      {R"({"agent_url":null})", "invalid type: null, expected a string at line 1 column 17"},
      {R"({"account":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 16"},
      {R"({"token":null,"token":"t"})", "duplicate field `token` at line 1 column 21"},
      {R"(["a","t","i","e","p","q",true,1])", "trailing characters at line 1 column 31"},
      {"5", "invalid type: integer `5`, expected struct Creds at line 1 column 1"},
  };
  for (const auto& [in, out] : errors) {
    try {
      Creds::deserialize(in);
      ADD_FAILURE() << in;
    } catch (const json::ReadError& e) {
      EXPECT_EQ(e.text(), out) << in;
    }
  }
}

}  // namespace
}  // namespace pxk::arena
