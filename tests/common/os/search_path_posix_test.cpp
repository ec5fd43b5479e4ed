// The search follows the POSIX rules (":" between entries, absolute entries start with "/", execute
// bits), which is where pxk uses it.
#include "common/os/search_path.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/scoped_env.hpp"

namespace pxk::os {
namespace {

namespace fs = std::filesystem;

void make_file(const fs::path& p, fs::perms perms) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "#!/bin/sh\n";
  fs::permissions(p, perms);
}

TEST(FindOnSearchPath, FirstExecutableFileOfAnAbsoluteEntry) {
  testing::TempDir tmp;
  const fs::path& t = tmp.path();
  const auto exec = fs::perms::owner_read | fs::perms::owner_exec;
  make_file(t / "plain" / "tool", fs::perms::owner_read | fs::perms::owner_write);
  make_file(t / "group" / "tool", fs::perms::owner_read | fs::perms::group_exec);
  make_file(t / "first" / "tool", exec);
  make_file(t / "second" / "tool", exec);
  fs::create_directories(t / "dir" / "tool");
  fs::create_directories(t / "links");
  fs::create_symlink(t / "second" / "tool", t / "links" / "tool");
  fs::create_symlink(t / "missing", t / "links" / "dangling");

  struct Case {
    std::string search_path;
    std::string name;
    std::optional<fs::path> found;
  } cases[] = {
      {(t / "first").string() + ":" + (t / "second").string(), "tool", t / "first" / "tool"},
      // Not executable, a folder: passed over for the next entry.
      {(t / "plain").string() + ":" + (t / "dir").string() + ":" + (t / "second").string(), "tool",
       t / "second" / "tool"},
      // Any execute bit counts.
      {(t / "group").string(), "tool", t / "group" / "tool"},
      // Empty and relative entries never count, even when they would name the file.
      {"::relative:" + (t / "second").string(), "tool", t / "second" / "tool"},
      {(t / "links").string(), "tool", t / "links" / "tool"},
      {(t / "links").string(), "dangling", std::nullopt},
      {"", "tool", std::nullopt},
      {(t / "plain").string(), "tool", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_on_search_path(c.search_path, c.name), c.found)
        << c.search_path << " " << c.name;
  }
}

TEST(FindOnSearchPath, RelativeEntryUnderTheWorkingFolderIsNotSearched) {
  testing::TempDir tmp;
  make_file(tmp.path() / "bin" / "tool", fs::perms::owner_all);
  const fs::path old = fs::current_path();
  fs::current_path(tmp.path());
  const auto found = find_on_search_path("bin:.", "tool");
  fs::current_path(old);
  EXPECT_EQ(found, std::nullopt);
}

}  // namespace
}  // namespace pxk::os
