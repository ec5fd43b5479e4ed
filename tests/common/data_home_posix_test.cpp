/*
 * Checks how the data home is chosen on POSIX systems and how environment values are read.
 * PXK_HOME wins and is used exactly as given; next come an absolute XDG_DATA_HOME, then HOME with
 * .local/share, and last the temporary folder, each with the application's folder name added.
 * Scoped variables set up each case and are put back afterwards, so the cases do not affect one
 * another.
 */
#include "common/data_home.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/env.hpp"
#include "support/scoped_env.hpp"

namespace pxk {
namespace {

using EnvVar = testing::ScopedEnv;

TEST(DataHome, RuleTable) {
  using data_home::Origin;
  // Fixes the temporary folder for the cases that fall through to it.
  EnvVar tmpdir("TMPDIR", "/tmp");
  struct Case {
    std::optional<std::string> pxk_home, xdg, home;
    std::string path;
    Origin origin;
  };
  const Case cases[] = {
      {"/data/pxk", "/x/share", "/home/u", "/data/pxk", Origin::env},     // no folder name appended
      {"", "/x/share", "/home/u", "", Origin::env},                       // empty: relative paths
      {"rel/dir ", std::nullopt, std::nullopt, "rel/dir ", Origin::env},  // unchanged, not trimmed
      {std::nullopt, "/x/share", "/home/u", "/x/share/PexaraLocalHelper", Origin::app_data},
      {std::nullopt, "", "/home/u", "/home/u/.local/share/PexaraLocalHelper", Origin::app_data},
      {std::nullopt, "relative", "/home/u", "/home/u/.local/share/PexaraLocalHelper",
       Origin::app_data},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.local/share/PexaraLocalHelper",
       Origin::app_data},
      {std::nullopt, std::nullopt, std::nullopt, "/tmp/PexaraLocalHelper", Origin::temp},
      {std::nullopt, std::nullopt, "", "/tmp/PexaraLocalHelper", Origin::temp},
      // A value that is not valid Unicode counts as not set.
      {"/bad\xff", std::nullopt, "/home/u", "/home/u/.local/share/PexaraLocalHelper",
       Origin::app_data},
      {std::nullopt, "/bad\xff", std::nullopt, "/tmp/PexaraLocalHelper", Origin::temp},
  };
  for (const auto& c : cases) {
    // An empty optional unsets the variable, which differs from "": an empty PXK_HOME is still
    // taken.
    EnvVar a("PXK_HOME", c.pxk_home), b("XDG_DATA_HOME", c.xdg), h("HOME", c.home);
    const auto got = data_home::locate();
    // Compares the raw text, since comparing paths would overlook doubled separators.
    EXPECT_EQ(got.path.native(), c.path) << c.path;
    EXPECT_EQ(got.origin, c.origin) << c.path;
  }
}

TEST(Env, InvalidUnicodeCountsAsUnset) {
  EnvVar a("PXK_TEST_ENV", "caf\xc3\xa9");
  EXPECT_EQ(env::get("PXK_TEST_ENV"), "caf\xc3\xa9");
  // C3 opens a two-byte sequence, but "(" cannot continue it.
  EnvVar b("PXK_TEST_ENV", "\xc3(");
  EXPECT_EQ(env::get("PXK_TEST_ENV"), std::nullopt);
  EnvVar c("PXK_TEST_ENV", "");
  EXPECT_EQ(env::get("PXK_TEST_ENV"), "");
  EXPECT_EQ(env::get_nonempty("PXK_TEST_ENV"), std::nullopt);
}

}  // namespace
}  // namespace pxk
