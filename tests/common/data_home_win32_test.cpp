/*
 * Checks the choice of the data home on Windows and the reading of environment values as UTF-8.
 * PXK_HOME is used as given, then LOCALAPPDATA with the folder name added, then the temporary
 * folder; a value that cannot be turned into UTF-8 is passed over like a missing one.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/data_home.hpp"
#include "common/env.hpp"
#include "common/path_text.hpp"
#include "support/scoped_env.hpp"

namespace pxk {
namespace {

using EnvVar = testing::ScopedEnv;

// Sets a variable to UTF-16 text that no UTF-8 can carry (a lone surrogate) for a scope.
class LoneSurrogate {
 public:
  // The old value is read as wide text before it is overwritten, so that even text with no UTF-8
  // form can be put back.
  explicit LoneSurrogate(const wchar_t* name) : name_(name), old_(testing::raw_env_wide(name)) {
    SetEnvironmentVariableW(name, L"C:\\bad\xD800");
  }
  // A null value removes the variable, which restores one that was not set before.
  ~LoneSurrogate() { SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }

 private:
  // Just the pointer is kept, so the name must outlive the object; string literals do.
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

TEST(DataHome, RuleTable) {
  using data_home::Origin;
  // All three can supply the temporary folder; the last case shows that TMP wins.
  EnvVar tmp("TMP", "C:\\tmp dir"), temp("TEMP", "C:\\other"), profile("USERPROFILE", "C:\\u");
  struct Case {
    std::optional<std::string> pxk_home, local_app_data;
    std::string path;
    Origin origin;
  };
  const Case cases[] = {
      {"D:\\数据\\pxk", "C:\\Users\\u\\AppData\\Local", "D:\\数据\\pxk", Origin::env},
      {"", "C:\\L", "", Origin::env},                         // empty: relative paths
      {"rel\\dir ", std::nullopt, "rel\\dir ", Origin::env},  // unchanged, not trimmed
      {std::nullopt, "C:\\Users\\ü\\AppData\\Local",
       "C:\\Users\\ü\\AppData\\Local\\PexaraLocalHelper", Origin::app_data},
      {std::nullopt, "", "PexaraLocalHelper", Origin::app_data},  // not tested for emptiness
      {std::nullopt, std::nullopt, "C:\\tmp dir\\PexaraLocalHelper", Origin::temp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EnvVar a("PXK_HOME", c.pxk_home), b("LOCALAPPDATA", c.local_app_data);
    const auto got = data_home::locate();
    EXPECT_EQ(path_text(got.path), c.path);
    EXPECT_EQ(got.origin, c.origin);
  }
}

TEST(DataHome, AValueThatIsNotUnicodeCountsAsNotSet) {
  using data_home::Origin;
  EnvVar local("LOCALAPPDATA", "C:\\L"), tmp("TMP", "C:\\t");
  {
    // The block ends this override before LOCALAPPDATA is tested.
    LoneSurrogate home(L"PXK_HOME");
    EXPECT_EQ(env::get("PXK_HOME"), std::nullopt);
    EXPECT_EQ(path_text(data_home::locate().path), "C:\\L\\PexaraLocalHelper");
  }
  // Destroyed before `local`, so the two overrides of the variable unwind in the right order.
  LoneSurrogate app_data(L"LOCALAPPDATA");
  EXPECT_EQ(path_text(data_home::locate().path), "C:\\t\\PexaraLocalHelper");
  EXPECT_EQ(data_home::locate().origin, Origin::temp);
}

TEST(Env, ValuesComeAsUtf8AndEmptyIsSet) {
  EnvVar a("PXK_TEST_ENV", "café 数据");
  EXPECT_EQ(env::get("PXK_TEST_ENV"), "café 数据");
  EnvVar b("PXK_TEST_ENV", "");
  EXPECT_EQ(env::get("PXK_TEST_ENV"), "");
  EXPECT_EQ(env::get_nonempty("PXK_TEST_ENV"), std::nullopt);
  EnvVar c("PXK_TEST_ENV", std::nullopt);
  EXPECT_EQ(env::get("PXK_TEST_ENV"), std::nullopt);
}

}  // namespace
}  // namespace pxk
