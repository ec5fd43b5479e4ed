// The file helpers' contracts that read the same on every platform.
#include "common/os/fsutil.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/error.hpp"
#include "common/path_text.hpp"
#include "support/error_of.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"

namespace pxk::os {
namespace {

namespace fs = std::filesystem;
using pxk::testing::names_in;
using pxk::testing::error_of;

TEST(WriteAtomic, InjectedFaultsLeaveOldFileAndNoTemp) {
  for (WriteStep failing :
       {WriteStep::create_temp, WriteStep::write, WriteStep::sync, WriteStep::rename}) {
    testing::TempDir dir;
    const fs::path target = dir.path() / "state.json";
    write_atomic(target, "old bytes");
    set_fault_hook([failing](WriteStep step) {
      if (step == failing) throw Error("injected");
    });
    EXPECT_EQ(error_of([&] { write_atomic(target, "new bytes"); }).joined(),
              "写入 " + path_text(target) + ": injected");
    set_fault_hook(nullptr);
    EXPECT_EQ(read_file(target), "old bytes");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
  }
}

TEST(WriteAtomic, FailureNamesTheFile) {
  testing::TempDir dir;
  const fs::path target = dir.path() / "settings.json";
  set_fault_hook([](WriteStep step) {
    if (step == WriteStep::write) throw Error("No space left on device (os error 28)");
  });
  try {
    write_atomic(target, "x");
    ADD_FAILURE() << "expected an error";
  } catch (const Error& e) {
    EXPECT_EQ(e.joined(), "写入 " + path_text(target) + ": No space left on device (os error 28)");
  }
  set_fault_hook(nullptr);
}

}  // namespace
}  // namespace pxk::os
