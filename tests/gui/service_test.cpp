// Starting the service: a stand-in pxk reports how it was started into serve.log.

#include "gui/service.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "common/error.hpp"
#include "common/os/system_error.hpp"
#include "gui/paths.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/system.hpp"

namespace pxk::gui {
namespace {

namespace fs = std::filesystem;

// Writes its arguments, a line on each stream, whether its input is at its end, whether it leads
// its own session, its folder and its PXK_HOME; then marks that it is done.
constexpr const char* kReporter = R"sh(#!/bin/sh
echo "args: $*"
echo "to stderr" >&2
if [ -z "$(cat)" ]; then echo "input at its end"; fi
set -- $(cat /proc/$$/stat)
if [ "$1" = "$6" ]; then echo "own session"; fi
echo "folder: $(pwd)"
echo "home: ${PXK_HOME-unset}"
: > "$(dirname "$0")/done"
)sh";

TEST(StartService, DetachedWithItsOutputInTheLogWhichEachStartEmpties) {
  testing::TempDir tmp;
  const fs::path bin = tmp.path() / "bin";
  fs::create_directory(bin);
  Launch launch;
  launch.home = {tmp.path() / "new" / "home", data_home::Origin::env};
  launch.helper = bin / "pxk";
  launch.service_env = {{"PXK_HOME", launch.home.path.string()}};
  std::ofstream(launch.helper) << kReporter;
  fs::permissions(launch.helper, fs::perms::owner_all);
  const fs::path log = launch.home.path / "logs" / "serve.log";
  const std::string expected =
      "args: serve\nto stderr\ninput at its end\nown session\nfolder: " + bin.string() +
      "\nhome: " + launch.home.path.string() + "\n";

  for (int start = 0; start < 2; ++start) {
    fs::remove(bin / "done");
    // A record of an earlier service is dropped first.
    if (fs::exists(launch.home.path)) std::ofstream(launch.home.path / "daemon.json") << "{}";
    start_service(launch);
    EXPECT_FALSE(fs::exists(launch.home.path / "daemon.json"));
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(bin / "done"); }));
    EXPECT_EQ(testing::slurp(log), expected) << start;
    // Longer than the next start's output: what is left of it shows a missing truncation.
    std::ofstream(log, std::ios::app) << std::string(500, 'x');
  }
  if (testing::posix_mode(launch.home.path)) {
    EXPECT_EQ(testing::posix_mode(launch.home.path), 0700u);
    EXPECT_EQ(testing::posix_mode(launch.home.path / "logs"), 0700u);
  }
}

TEST(StartService, AMissingPxkNamesItsFullPath) {
  testing::TempDir tmp;
  Launch launch;
  launch.home = {tmp.path() / "home", data_home::Origin::env};
  launch.helper = tmp.path() / "bin" / "pxk";
  try {
    start_service(launch);
    FAIL() << "started";
  } catch (const Error& e) {
    EXPECT_EQ(e.joined(),
              "启动失败：" + launch.helper.string() + ": " + os::system_message(ENOENT));
  }
  EXPECT_EQ(testing::slurp(tmp.path() / "home" / "logs" / "serve.log"), "");
  EXPECT_TRUE(fs::exists(tmp.path() / "home" / "logs" / "serve.log"));
}

TEST(HelperPath, BesideTheLauncherOrTheBareName) {
#ifdef _WIN32
  EXPECT_EQ(helper_exe_path(fs::path("C:/pxk/pxk-gui.exe")), fs::path("C:/pxk/pxk.exe"));
  EXPECT_EQ(helper_exe_path(fs::path("pxk-gui.exe")), fs::path("pxk.exe"));
  EXPECT_EQ(helper_exe_path(std::nullopt), fs::path("pxk.exe"));
#else
  EXPECT_EQ(helper_exe_path(fs::path("/opt/pxk/pxk-gui")), fs::path("/opt/pxk/pxk"));
  EXPECT_EQ(helper_exe_path(fs::path("pxk-gui")), fs::path("pxk"));
  EXPECT_EQ(helper_exe_path(std::nullopt), fs::path("pxk"));
#endif
}

}  // namespace
}  // namespace pxk::gui
