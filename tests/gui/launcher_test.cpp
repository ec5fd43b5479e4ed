// pxk-gui and pxk as whole processes, without a window: the launcher starts the real service,
// finds it again on the next launch, and replaces a record that names nothing alive.

#include <gtest/gtest.h>

#include <fstream>

#include "common/process/process.hpp"
#include "fake_health.hpp"
#include "gui/discovery.hpp"
#include "gui/health.hpp"
#include "support/files.hpp"
#include "support/run_pxk.hpp"
#include "support/scoped_env.hpp"
#include "support/system.hpp"

namespace pxk::gui {
namespace {

namespace fs = std::filesystem;

// A data home for the launcher; the service started in it is ended with the test.
class LauncherHome {
 public:
  ~LauncherHome() {
    for (const uint32_t pid : services_) {
      testing::end_process(pid);
      testing::eventually([&] { return !process::identity(pid); });
    }
  }
  fs::path path() const { return dir_.path() / "home"; }
  // One launch, to its end.
  testing::Outcome launch() {
    testing::RunningPxk gui(testing::Program{PXK_GUI_PROGRAM}, {"--ignored", "argument"},
                            {{"PXK_HOME", path().string()}, {"PXK_GUI_NO_WINDOW", ""}},
                            dir_.path());
    const std::optional<int> code = gui.wait_exit();
    if (const auto d = read_discovery(path())) remember(d->pid);
    return {code.value_or(-1), gui.out(), gui.err()};
  }
  void remember(uint32_t pid) {
    if (std::find(services_.begin(), services_.end(), pid) == services_.end()) {
      services_.push_back(pid);
    }
  }

 private:
  testing::TempDir dir_;
  std::vector<uint32_t> services_;
};

#ifndef _WIN32
std::string stat_field(uint32_t pid, int field) {
  std::istringstream stat(testing::slurp("/proc/" + std::to_string(pid) + "/stat"));
  std::string value;
  for (int i = 0; i < field; ++i) stat >> value;
  return value;
}
#endif

TEST(Launcher, StartsTheServiceOnceAndFindsItAgain) {
  LauncherHome home;
  const testing::Outcome first = home.launch();
  EXPECT_EQ(first.code, 0);
  EXPECT_EQ(first.err, "");
  const auto service = read_discovery(home.path());
  ASSERT_TRUE(service);
  // The service outlived the launcher (POSIX: in a session of its own, with no input).
  EXPECT_TRUE(check_health(service->url));
#ifndef _WIN32
  EXPECT_EQ(stat_field(service->pid, 6), std::to_string(service->pid));
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(service->pid) + "/fd/0"), "/dev/null");
#endif
  const fs::path log = home.path() / "logs" / "serve.log";
  const std::string started = "本地服务接口：" + service->url + "\n";
  EXPECT_EQ(testing::slurp(log), started);

  const testing::Outcome second = home.launch();
  EXPECT_EQ(second.code, 0);
  EXPECT_EQ(read_discovery(home.path()), service);  // no new service wrote its record
  EXPECT_EQ(testing::slurp(log), started);          // and none emptied the log
}

TEST(Launcher, ARecordOnADeadPortIsReplacedByANewService) {
  LauncherHome home;
  fs::create_directory(home.path());
  fs::permissions(home.path(), fs::perms::owner_all, fs::perm_options::replace);
  const std::string dead = "http://127.0.0.1:" + std::to_string(FakeHealth().port());
  write_record(home.path(), dead);
  EXPECT_EQ(home.launch().code, 0);
  const auto service = read_discovery(home.path());
  ASSERT_TRUE(service);
  EXPECT_NE(service->url, dead);
  EXPECT_NE(service->pid, process::current_pid());
  EXPECT_TRUE(check_health(service->url));
}

}  // namespace
}  // namespace pxk::gui
