// The Linux browser search along PATH. A POSIX case: the list is ':'-separated, which a folder
// with a drive letter cannot be part of, and what it looks for has an execute bit.

#include <gtest/gtest.h>

#include "gui/browsers.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"

namespace pxk::gui {
namespace {

namespace fs = std::filesystem;

TEST(FindBrowser, TheLinuxNamesInOrderAlongThePath) {
  testing::TempDir tmp;
  const fs::path a = tmp.path() / "a", b = tmp.path() / "b";
  const std::string path = a.string() + ":" + b.string();
  EXPECT_FALSE(find_linux_browser(path));
  testing::make_program(b / "google-chrome");
  EXPECT_EQ(find_linux_browser(path), b / "google-chrome");
  testing::make_program(b / "chromium-browser");
  EXPECT_EQ(find_linux_browser(path), b / "chromium-browser");
  testing::make_program(a / "chromium");
  testing::make_program(b / "microsoft-edge");
  EXPECT_EQ(find_linux_browser(path), b / "microsoft-edge");
}

}  // namespace
}  // namespace pxk::gui
