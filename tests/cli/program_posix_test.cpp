// The pxk program run as a whole process, with what only POSIX has: devices and FIFOs as files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/process/process.hpp"
#include "support/run_pxk.hpp"
#include "support/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
using pxk::process::current_pid;
using pxk::testing::Outcome;
using pxk::testing::run_pxk_alone;

// A plan that is a device or a FIFO is refused at once: neither endless zeros nor a writer that
// never comes can hold the program up.
TEST(Program, APlanThatIsNoRegularFileIsAClearError) {
  const fs::path dir =
      fs::temp_directory_path() / ("pxk-cli-fifo-" + std::to_string(current_pid()));
  fs::create_directories(dir);
  const fs::path fifo = dir / "plan.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& plan : {std::string("/dev/zero"), fifo.string()}) {
    const Outcome o = run_pxk_alone({"--plan", plan, "options"});
    EXPECT_EQ(o.code, 1) << plan;
    EXPECT_EQ(o.err, "Error: 读取 " + plan + "\n\nCaused by:\n    不是普通文件\n");
    EXPECT_EQ(o.out, "");
  }
  fs::remove_all(dir);
}

}  // namespace
