/*
 * Carries one launch from start to finish: it looks for a live service through the discovery
 * record, starts one and polls for it when none answers, then opens its page. Standard exceptions
 * from these steps become one text for the error box, so c_main returns 0 after a failure too.
 */
#include "gui/run.hpp"

#include <algorithm>
#include <optional>

#include "common/error.hpp"
#include "gui/desktop.hpp"
#include "gui/discovery.hpp"
#include "gui/open_ui.hpp"
#include "gui/service.hpp"

namespace pxk::gui {

namespace {

std::optional<discovery::Discovery> live_service(const Launch& launch, const Hooks& hooks) {
  std::optional<discovery::Discovery> found = read_discovery(launch.home.path);
  // A record can outlive the process that wrote it, so it counts only once is_live confirms it.
  if (found && is_live(*found, hooks.health_limit)) return found;
  return std::nullopt;
}

discovery::Discovery started_service(const Launch& launch, const Hooks& hooks) {
  start_service(launch);
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    // Pausing before each look adds up to 60 × 250 ms = 15 s, plus the time the live checks take.
    hooks.clock->sleep_for(kAttemptPause, {});
    if (auto found = live_service(launch, hooks)) return *found;
  }
  throw Error("本地服务没有启动");
}

}  // namespace

Hooks Hooks::program() {
  Hooks hooks;
  hooks.open_window = open_ui;
  hooks.show_error = show_error_box;
  return hooks;
}

void run(const Launch& launch, const Hooks& hooks) {
  std::string failure;
  try {
    std::optional<discovery::Discovery> service = live_service(launch, hooks);
    if (!service) service = started_service(launch, hooks);
    if (!launch.no_window) hooks.open_window(launch.home.path, page_address(*service));
    return;
  } catch (const Error& e) {
    failure = e.joined();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  std::string text = "Pexara Deploy Helper 启动失败：";
  text += failure;
  // Apostrophes show as spaces in the line, on every platform and in every box.
  std::replace(text.begin(), text.end(), '\'', ' ');
  try {
    hooks.show_error(text);
  } catch (const std::exception&) {
    // A box that cannot be shown changes nothing.
  }
}

int c_main() {
  prepare_process();
  run(Launch::from_environment(), Hooks::program());
  return 0;
}

}  // namespace pxk::gui
