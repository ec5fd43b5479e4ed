#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

#include "common/env.hpp"
#include "common/error.hpp"
#include "common/os/search_path.hpp"
#include "common/os/system_error.hpp"
#include "common/process/process.hpp"
#include "gui/box_text.hpp"
#include "gui/browsers.hpp"
#include "gui/desktop.hpp"
#include "gui/launch_file.hpp"
#include "gui/screen.hpp"

namespace pxk::gui {

namespace fs = std::filesystem;

namespace {

// The X11 tools answer at once; the bound only keeps a hung display from holding the launch.
constexpr std::chrono::milliseconds kToolLimit{5000};

// xmessage draws the bytes of its text in the Latin-1 font of its defaults and shows each line
// whole, so that Chinese comes out as mojibake and a long line runs off the box. It is told to read
// the text as UTF-8 whatever the caller's locale (Xt's language option; C.UTF-8 is built into the
// C library), to draw it with a font set of the X server's fonts of every script, the CJK ones
// included, and gets it in lines that fit.
constexpr size_t kBoxColumns = 64;
const char* const kBoxFontSet =
    "*fontSet: -*-*-medium-r-normal--16-*-*-*-*-*-*-*,-*-*-medium-r-normal--*-*-*-*-*-*-*-*,*";

std::string search_path() {
  return env::get("PATH").value_or("");
}

// A tool's output, or none when it is missing or fails.
std::optional<std::string> tool_output(const std::string& program,
                                       const std::vector<std::string>& args) {
  try {
    return process::run_hidden(program, args, kToolLimit);
  } catch (const Error&) {
    return std::nullopt;
  }
}

}  // namespace

void prepare_process() {
  ::signal(SIGPIPE, SIG_IGN);
}

ScreenSize screen_size() {
  if (!env::get_nonempty("DISPLAY")) return {};
  if (auto out = tool_output("xdpyinfo", {})) {
    if (auto size = parse_xdpyinfo(*out)) return *size;
  }
  if (auto out = tool_output("xrandr", {"--current"})) {
    if (auto size = parse_xrandr(*out)) return *size;
  }
  return {};
}

std::optional<fs::path> find_browser() {
  return find_linux_browser(search_path());
}

std::string page_target(const fs::path& home, const std::string& address) {
  return write_launch_file(home, address);
}

void open_with_default(const std::string& target) {
  const auto opener = os::find_on_search_path(search_path(), "xdg-open");
  if (!opener) throw Error(os::system_message(ENOENT));
  process::start_program(*opener, {target});
}

void show_error_box(const std::string& text) {
  if (env::get_nonempty("DISPLAY") || env::get_nonempty("WAYLAND_DISPLAY")) {
    const std::string title = "Pexara Deploy Helper";
    const struct {
      const char* name;
      std::vector<std::string> args;
    } boxes[] = {
        {"zenity", {"--error", "--no-markup", "--title", title, "--text", text}},
        {"kdialog", {"--title", title, "--error", text}},
        {"xmessage",
         {"-xnllanguage", "C.UTF-8", "-xrm", "*international: true", "-xrm", kBoxFontSet, "-center",
          wrap_box_text(text, kBoxColumns)}},
    };
    for (const auto& box : boxes) {
      const auto program = os::find_on_search_path(search_path(), box.name);
      if (!program) continue;
      try {
        process::start_program(*program, box.args);
        return;
      } catch (const Error&) {
        // Not startable: the next one.
      }
    }
  }
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace pxk::gui
