// Opening the page and showing a failure, through stand-in programs on PATH that record their
// argument vectors.

#include "gui/open_ui.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "common/error.hpp"
#include "common/os/system_error.hpp"
#include "gui/desktop.hpp"
#include "gui/launch_file.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/system.hpp"

namespace pxk::gui {
namespace {

namespace fs = std::filesystem;

const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kAddress = "http://127.0.0.1:13400/ui#token=" + kToken;

// A folder of stand-in programs that is all of PATH, without a display.
class Desktop {
 public:
  Desktop()
      : path_("PATH", bin().string()),
        display_("DISPLAY", std::nullopt),
        wayland_("WAYLAND_DISPLAY", std::nullopt) {
    fs::create_directory(bin());
    fs::create_directory(home());
    fs::permissions(home(), fs::perms::owner_all, fs::perm_options::replace);
  }
  fs::path bin() const { return dir_.path() / "bin"; }
  fs::path home() const { return dir_.path() / "home"; }
  // A program `name` that writes its arguments, one a line, then marks that it ran (shell
  // built-ins only: PATH holds nothing else).
  void add(const std::string& name) const {
    const fs::path program = bin() / name;
    std::ofstream(program)
        << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n"
           ": > \"$0.done\"\n";
    fs::permissions(program, fs::perms::owner_all);
  }
  // The arguments `name` got, once it ran.
  std::string args(const std::string& name) const {
    const fs::path done = bin() / (name + ".done");
    EXPECT_TRUE(testing::eventually([&] { return fs::exists(done); })) << name;
    return testing::slurp(bin() / (name + ".args"));
  }
  std::string launch_url() const { return "file://" + (home() / "launch.html").string(); }

 private:
  testing::TempDir dir_;
  testing::ScopedEnv path_, display_, wayland_;
};

TEST(OpenUi, TheBrowserGetsTheLaunchFileNeverTheToken) {
  const Desktop desktop;
  desktop.add("chromium");
  desktop.add("google-chrome");
  open_ui(desktop.home(), kAddress);
  const std::string args = desktop.args("chromium");
  EXPECT_EQ(args, "--app=" + desktop.launch_url() +
                      "\n--user-data-dir=" + (desktop.home() / "webview").string() +
                      "\n--window-size=1280,800\n--window-position=320,93\n--no-first-run\n"
                      "--no-default-browser-check\n");
  EXPECT_EQ(args.find(kToken), std::string::npos);
  EXPECT_FALSE(fs::exists(desktop.bin() / "google-chrome.done"));

  const fs::path file = desktop.home() / "launch.html";
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
  if (const auto mode = testing::posix_mode(file)) {
    EXPECT_EQ(*mode, 0600u);
  }
  EXPECT_EQ(testing::slurp(file), launch_page(kAddress));
  EXPECT_NE(testing::slurp(file).find("location.replace(\"" + kAddress + "\")"), std::string::npos);
}

TEST(OpenUi, WithoutABrowserTheDefaultOpenerGetsOneArgument) {
  const Desktop desktop;
  desktop.add("xdg-open");
  // An older launch file is replaced.
  std::ofstream(desktop.home() / "launch.html") << std::string(5000, 'x');
  open_ui(desktop.home(), kAddress);
  EXPECT_EQ(desktop.args("xdg-open"), desktop.launch_url() + "\n");
  EXPECT_EQ(testing::slurp(desktop.home() / "launch.html"), launch_page(kAddress));
}

TEST(OpenUi, NoOpenerAtAllIsTheSystemsError) {
  const Desktop desktop;
  try {
    open_ui(desktop.home(), kAddress);
    FAIL() << "opened";
  } catch (const Error& e) {
    EXPECT_EQ(e.joined(), os::system_message(ENOENT));
  }
}

TEST(OpenUi, ALinkInPlaceOfTheLaunchFileIsNotFollowed) {
  const Desktop desktop;
  desktop.add("xdg-open");
  const fs::path elsewhere = desktop.bin() / "elsewhere";
  std::ofstream(elsewhere) << "kept";
  fs::create_symlink(elsewhere, desktop.home() / "launch.html");
  EXPECT_THROW(open_ui(desktop.home(), kAddress), Error);
  EXPECT_EQ(testing::slurp(elsewhere), "kept");
}

TEST(LaunchFile, ItsAddressIsPercentEncoded) {
  EXPECT_EQ(file_url("/tmp/a b/数/launch.html"), "file:///tmp/a%20b/%E6%95%B0/launch.html");
  EXPECT_EQ(file_url("/h/A-z_0.~/x#?%"), "file:///h/A-z_0.~/x%23%3F%25");
}

TEST(ErrorBox, ADialogWithTheTextAsOneArgumentOrStandardError) {
  const std::string text = "Pexara Deploy Helper 启动失败：本地服务没有启动\n第二行 \\ \"x\"";
  {
    const Desktop desktop;
    desktop.add("kdialog");
    desktop.add("xmessage");
    const testing::ScopedEnv display("DISPLAY", ":0");
    show_error_box(text);
    EXPECT_EQ(desktop.args("kdialog"), "--title\nPexara Deploy Helper\n--error\n" + text + "\n");
  }
  {
    const Desktop desktop;
    desktop.add("zenity");
    const testing::ScopedEnv display("WAYLAND_DISPLAY", "wayland-0");
    show_error_box(text);
    EXPECT_EQ(desktop.args("zenity"),
              "--error\n--no-markup\n--title\nPexara Deploy Helper\n--text\n" + text + "\n");
  }
  {
    // xmessage alone: told to read the text as UTF-8 in a font set of every script, whatever
    // the locale, and given it in lines that fit the box.
    const Desktop desktop;
    desktop.add("xmessage");
    const testing::ScopedEnv display("DISPLAY", ":0");
    const testing::ScopedEnv lang("LANG", std::nullopt);
    const testing::ScopedEnv all("LC_ALL", "C");
    show_error_box(
        "Pexara Deploy Helper 启动失败：启动失败：/home/user/apps/pxk/build/release/pxk: No such "
        "file or directory (os error 2)");
    EXPECT_EQ(
        desktop.args("xmessage"),
        "-xnllanguage\nC.UTF-8\n-xrm\n*international: true\n-xrm\n"
        "*fontSet: -*-*-medium-r-normal--16-*-*-*-*-*-*-*,-*-*-medium-r-normal--*-*-*-*-*-*-*-*,*\n"
        "-center\n"
        "Pexara Deploy Helper 启动失败：启动失败：\n"
        "/home/user/apps/pxk/build/release/pxk: No such file or directory\n"
        "(os error 2)\n");
  }
  {
    const Desktop desktop;
    desktop.add("zenity");  // no display: never started
    ::testing::internal::CaptureStderr();
    show_error_box(text);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), text + "\n");
    EXPECT_FALSE(fs::exists(desktop.bin() / "zenity.done"));
  }
}

}  // namespace
}  // namespace pxk::gui
