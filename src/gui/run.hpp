#pragma once
// The launcher's run: find a live local service or start one, wait for it, open its page, and
// show any failure of that in one error box.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "common/clock.hpp"
#include "gui/health.hpp"
#include "gui/launch.hpp"

namespace pxk::gui {

// A started service is looked for this many times, each after this pause.
inline constexpr int kStartAttempts = 60;
inline constexpr std::chrono::milliseconds kAttemptPause{250};

// The run's dealings with the world that tests replace.
struct Hooks {
  Clock* clock = &system_clock();
  std::chrono::milliseconds health_limit = kHealthLimit;
  // Opens the page (open_ui).
  std::function<void(const std::filesystem::path& home, const std::string& address)> open_window;
  // Shows the failure's text (show_error_box).
  std::function<void(const std::string& text)> show_error;

  // The program's own: the system clock, open_ui and show_error_box.
  static Hooks program();
};

// In order:
//  1. read_discovery; a live service (is_live) is used at once;
//  2. else start_service, then up to kStartAttempts times: pause kAttemptPause on the clock, then
//     use the record read_discovery gives if it names a live service;
//  3. none: the run fails with "本地服务没有启动";
//  4. unless launch.no_window, open_window(home, page_address(service)).
// A failure of steps 2 to 4 is shown once, as "Pexara Deploy Helper 启动失败：" and the error's
// message and causes joined with ": ", each apostrophe made a space. Nothing is retried; nothing is
// left running in this process. Never throws.
void run(const Launch& launch, const Hooks& hooks);

// The process entry: the run with the program's own environment and hooks, whatever its
// arguments; returns the exit code, always 0.
int c_main();

}  // namespace pxk::gui
