// Starting the service: a stand-in pxk reports how it was started into serve.log.

#include "gui/service.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "common/error.hpp"
#include "common/os/system_error.hpp"
#include "common/path_text.hpp"
#include "fakes/fake_program.hpp"
#include "gui/paths.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/system.hpp"

#ifdef _WIN32
#include <winerror.h>
#endif

namespace pxk::gui {
namespace {

namespace fs = std::filesystem;

// The probe stands in for pxk: it reports how it was started (its standing apart from its
// starter, its folder, PXK_PROBE_VALUE, its arguments, a line on each stream, whether its input is
// at its end) and, told so by the service's environment, ends at once.
TEST(StartService, DetachedWithItsOutputInTheLogWhichEachStartEmpties) {
  testing::TempDir tmp;
  Launch launch;
  launch.home = {tmp.path() / "new" / "home", data_home::Origin::env};
  launch.helper = fakes::program_file("process_probe");
  launch.service_env = {{"PXK_PROBE_VALUE", path_text(launch.home.path)}, {"PXK_PROBE_EXIT", "0"}};
  const fs::path log = launch.home.path / "logs" / "serve.log";
#ifdef _WIN32
  const std::string standing = "inherited: none\nconsole: none\n";
#else
  const std::string standing = "fds: 0 1 2\nsession: own\n";
#endif
  const std::string expected =
      "started\n" + standing + "cwd: " + path_text(launch.helper.parent_path()) +
      "\nvalue: " + path_text(launch.home.path) + "\narg: serve\nstderr line\nstdin: empty\n";

  for (int start = 0; start < 2; ++start) {
    // A record of an earlier service is dropped first.
    if (fs::exists(launch.home.path)) std::ofstream(launch.home.path / "daemon.json") << "{}";
    start_service(launch);
    EXPECT_FALSE(fs::exists(launch.home.path / "daemon.json"));
    ASSERT_TRUE(testing::eventually(
        [&] { return testing::slurp(log).find("stdin: ") != std::string::npos; }));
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
  launch.helper = tmp.path() / helper_exe_name();  // missing from a folder that is there
#ifdef _WIN32
  const int missing = ERROR_FILE_NOT_FOUND;
#else
  const int missing = ENOENT;
#endif
  try {
    start_service(launch);
    FAIL() << "started";
  } catch (const Error& e) {
    EXPECT_EQ(e.joined(),
              "启动失败：" + launch.helper.string() + ": " + os::system_message(missing));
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
