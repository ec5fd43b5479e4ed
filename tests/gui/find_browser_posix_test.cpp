// The Linux browser search along PATH. A POSIX case: the list is ':'-separated, which a folder
// with a drive letter cannot be part of, and what it looks for has an execute bit.

#include <gtest/gtest.h>

#include <fstream>

#include "gui/browsers.hpp"
#include "support/scoped_env.hpp"

namespace pxk::gui {
namespace {

namespace fs = std::filesystem;

void make_program(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "#!/bin/sh\n";
  fs::permissions(p, fs::perms::owner_all);
}

TEST(FindBrowser, TheLinuxNamesInOrderAlongThePath) {
  testing::TempDir tmp;
  const fs::path a = tmp.path() / "a", b = tmp.path() / "b";
  const std::string path = a.string() + ":" + b.string();
  EXPECT_FALSE(find_linux_browser(path));
  make_program(b / "google-chrome");
  EXPECT_EQ(find_linux_browser(path), b / "google-chrome");
  make_program(b / "chromium-browser");
  EXPECT_EQ(find_linux_browser(path), b / "chromium-browser");
  make_program(a / "chromium");
  make_program(b / "microsoft-edge");
  EXPECT_EQ(find_linux_browser(path), b / "microsoft-edge");
}

}  // namespace
}  // namespace pxk::gui
