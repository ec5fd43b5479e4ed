#pragma once
// Writing through os::open_no_follow, for the tests of what it opens and what it refuses.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/error.hpp"
#include "common/os/file_open.hpp"
#include "support/system.hpp"

namespace pxk::testing {

// Writes `bytes` through open_no_follow(how) at `path`; "" on success, else the error's text.
inline std::string write_through(const std::filesystem::path& path, os::WriteOpen how,
                                 const std::string& bytes) {
  try {
    const std::intptr_t handle = os::open_no_follow(path, how);
    EXPECT_TRUE(write_native(handle, bytes));
    os::close_native(handle);
    return "";
  } catch (const Error& e) {
    return e.joined();
  }
}

}  // namespace pxk::testing
