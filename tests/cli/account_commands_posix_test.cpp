// `pxk login` opening the device page with the Linux opener: a stand-in xdg-open on PATH records
// its arguments. (Windows hands the page to the system's URL handler, which no stand-in replaces.)
#include <gtest/gtest.h>

#include <fstream>

#include "cli/account_fixture.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"

namespace pxk::cli {
namespace {

namespace fs = std::filesystem;

// The account fixture, under a name of its own for these POSIX cases.
class BrowserLogin : public AccountCommands {};

TEST_F(BrowserLogin, AnHttpsPageOpensInTheBrowser) {
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  const fs::path opened = dir.path() / "opened";
  // An opener made of shell built-ins only: PATH names nothing but its folder.
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s|' \"$@\" > '" << opened.string()
                                  << "'\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const testing::ScopedEnv path("PATH", bin.string());
  const std::string page = "https://arena.example.org/device?user_code=ABCD-EFGH";
  arena.script({{"pending_polls", 0}, {"device_start", {{"verification_uri_complete", page}}}});

  EXPECT_EQ(run(device(false)),
            "已在浏览器打开：" + page + kWaiting + "已登录 Pexara Arena 测试用户。\n");
  // One argument, as it came.
  EXPECT_TRUE(testing::eventually([&] { return testing::slurp(opened) == page + "|"; }));

  EXPECT_EQ(run(device(true)),
            "请在浏览器打开：" + page + kWaiting + "已登录 Pexara Arena 测试用户。\n");
  fs::remove(bin / "xdg-open");  // no opener: told to open it by hand
  EXPECT_EQ(run(device(false)),
            "请在浏览器打开：" + page + kWaiting + "已登录 Pexara Arena 测试用户。\n");
}

}  // namespace
}  // namespace pxk::cli
