// The launcher's run in this process: a fake clock for the wait, fake services for the health
// route, and the window and the error box replaced by recorders.

#include "gui/run.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>

#include "common/os/system_error.hpp"
#include "fake_health.hpp"
#include "fakes/fake_program.hpp"
#include "gui/paths.hpp"
#include "support/scoped_env.hpp"

#ifdef _WIN32
#include <winerror.h>
#endif

namespace pxk::gui {
namespace {

namespace fs = std::filesystem;

// Counts the pauses of the wait and lets the test act at a given one; time moves only there.
class AttemptClock final : public Clock {
 public:
  std::function<void(int pause)> on_pause;
  int pauses = 0;
  TimePoint now() override { return now_; }
  bool sleep_for(Duration d, std::stop_token) override {
    EXPECT_EQ(d, kAttemptPause);
    now_ += d;
    ++pauses;
    if (on_pause) on_pause(pauses);
    return true;
  }

 private:
  TimePoint now_{};
};

class LauncherRun : public ::testing::Test {
 protected:
  LauncherRun() {
    fs::create_directory(home());
    launch.home = {home(), data_home::Origin::env};
    launch.helper = tmp.path() / helper_exe_name();
    hooks.clock = &clock;
    hooks.open_window = [this](const fs::path& at, const std::string& address) {
      EXPECT_EQ(at, home());
      opened.push_back(address);
    };
    hooks.show_error = [this](const std::string& text) { errors.push_back(text); };
  }
  fs::path home() const { return tmp.path() / "home"; }
  // A pxk that starts and ends without writing daemon.json: the probe, told to end at once.
  void silent_helper() {
    launch.helper = fakes::program_file("process_probe");
    launch.service_env = {{"PXK_PROBE_EXIT", "0"}};
  }
  // The helper is missing from its folder (which is there, as the launcher's own folder is).
  std::string missing_helper_error() const {
    std::string text = "Pexara Deploy Helper 启动失败：启动失败：";
    text += launch.helper.string();
    text += ": ";
#ifdef _WIN32
    text += os::system_message(ERROR_FILE_NOT_FOUND);
#else
    text += os::system_message(ENOENT);
#endif
    return text;
  }

  testing::TempDir tmp;
  AttemptClock clock;
  Launch launch;
  Hooks hooks;
  std::vector<std::string> opened, errors;
};

TEST_F(LauncherRun, ALiveServiceIsUsedAtOnceWithItsToken) {
  const FakeHealth service;
  write_record(home(), service.origin());
  run(launch, hooks);  // the helper is missing: a start would fail
  EXPECT_EQ(opened, (std::vector<std::string>{service.origin() + "/ui#token=" + kTestToken}));
  EXPECT_EQ(errors, std::vector<std::string>{});
  EXPECT_EQ(clock.pauses, 0);
  EXPECT_TRUE(fs::exists(home() / "daemon.json"));
}

TEST_F(LauncherRun, NoWindowStillFindsTheServiceAndShowsNothing) {
  const FakeHealth service;
  write_record(home(), service.origin());
  launch.no_window = true;
  run(launch, hooks);
  EXPECT_EQ(opened, std::vector<std::string>{});
  EXPECT_EQ(errors, std::vector<std::string>{});
  EXPECT_EQ(service.requests(), 1);
}

TEST_F(LauncherRun, WhatIsNoServiceLeadsToAStart) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  std::unique_ptr<FakeHealth> other;
  const Case cases[] = {
      {"no file", [] {}},
      {"a record that does not read", [&] { std::ofstream(home() / "daemon.json") << "{"; }},
      {"a dead port",
       [&] { write_record(home(), "http://127.0.0.1:" + std::to_string(FakeHealth().port())); }},
      {"another program answers 404",
       [&] {
         other = std::make_unique<FakeHealth>(404, "");
         write_record(home(), other->origin());
       }},
      {"the process is gone",
       [&] {
         other = std::make_unique<FakeHealth>();
         write_record(home(), other->origin(), ended_pid());
       }},
  };
  for (const Case& c : cases) {
    errors.clear();
    c.arrange();
    run(launch, hooks);
    // The start was tried: the helper is missing; the stale record is gone.
    EXPECT_EQ(errors, std::vector<std::string>{missing_helper_error()}) << c.what;
    EXPECT_FALSE(fs::exists(home() / "daemon.json")) << c.what;
    EXPECT_TRUE(fs::exists(home() / "logs" / "serve.log")) << c.what;
    EXPECT_EQ(opened, std::vector<std::string>{}) << c.what;
  }
}

TEST_F(LauncherRun, AServiceThatNeverWritesItsRecordFailsAfterSixtyAttempts) {
  silent_helper();
  run(launch, hooks);
  EXPECT_EQ(errors, std::vector<std::string>{"Pexara Deploy Helper 启动失败：本地服务没有启动"});
  EXPECT_EQ(clock.pauses, 60);
  EXPECT_EQ(opened, std::vector<std::string>{});
}

TEST_F(LauncherRun, AServiceAnsweringAtThe56thAttemptIsUsed) {
  silent_helper();
  const FakeHealth service;
  clock.on_pause = [&](int pause) {
    if (pause == 56) write_record(home(), service.origin());
  };
  run(launch, hooks);
  EXPECT_EQ(errors, std::vector<std::string>{});
  EXPECT_EQ(clock.pauses, 56);
  EXPECT_EQ(opened, (std::vector<std::string>{service.origin() + "/ui#token=" + kTestToken}));
}

TEST_F(LauncherRun, ARecordOfADeadServiceDuringTheWaitIsOnlyAnotherAttempt) {
  silent_helper();
  const FakeHealth service;
  const FakeHealth not_yet(503, "");
  clock.on_pause = [&](int pause) {
    if (pause == 2) write_record(home(), not_yet.origin());
    if (pause == 5) write_record(home(), service.origin());
  };
  run(launch, hooks);
  EXPECT_EQ(clock.pauses, 5);
  EXPECT_EQ(not_yet.requests(), 3);
  EXPECT_EQ(opened, (std::vector<std::string>{service.origin() + "/ui#token=" + kTestToken}));
}

TEST_F(LauncherRun, AFailureToOpenTheWindowIsShownApostrophesAsSpaces) {
  const FakeHealth service;
  write_record(home(), service.origin());
  hooks.open_window = [](const fs::path&, const std::string&) {
    throw Error("can't open", "the browser's start");
  };
  run(launch, hooks);
  EXPECT_EQ(errors, std::vector<std::string>{
                        "Pexara Deploy Helper 启动失败：can t open: the browser s start"});
}

TEST(LaunchHome, ARelativeOrEmptyHomeIsTakenFromTheLaunchersFolder) {
  using data_home::Origin;
  struct Case {
    data_home::Location located;
    fs::path expected;
  } cases[] = {
      {{"rel/home", Origin::env}, "/opt/pxk/rel/home"},
      {{"", Origin::env}, "/opt/pxk"},
      {{"/abs/home", Origin::env}, "/abs/home"},
      {{"/x/.local/share/PexaraLocalHelper", Origin::app_data},
       "/x/.local/share/PexaraLocalHelper"},
  };
  for (const Case& c : cases) {
    const data_home::Location home = home_dir(c.located, "/opt/pxk");
    EXPECT_EQ(home.path, c.expected) << c.located.path;
    EXPECT_EQ(home.origin, c.located.origin);
  }
}

}  // namespace
}  // namespace pxk::gui
