// Opening the files pxk creates or appends to: the three ways of opening, at a non-ASCII path.
#include "common/os/file_open.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/error.hpp"
#include "common/path_text.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/write_through.hpp"

namespace pxk::os {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
using testing::write_through;

TEST(OpenNoFollow, CreatesTruncatesOrAppends) {
  testing::TempDir dir;
  const fs::path file = dir.path() / path_from_utf8("服务 ü.log");
  EXPECT_EQ(write_through(file, WriteOpen::truncate, "one"), "");
  EXPECT_EQ(write_through(file, WriteOpen::append, "+two"), "");
  EXPECT_EQ(slurp(file), "one+two");
  EXPECT_EQ(write_through(file, WriteOpen::keep, "ONE"), "");  // written from the start
  EXPECT_EQ(slurp(file), "ONE+two");
  EXPECT_EQ(write_through(file, WriteOpen::truncate, "new"), "");
  EXPECT_EQ(slurp(file), "new");
}

// What open_for_reading gives: the file's bytes from the start, or its refusal as a text.
std::string read_through(const fs::path& path) {
  try {
    std::FILE* in = open_for_reading(path);
    std::string bytes;
    char buffer[64];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.append(buffer, n);
    std::fclose(in);
    return bytes;
  } catch (const Error& e) {
    return "error: " + e.joined();
  }
}

TEST(OpenForReading, ReadsARegularFileAndRefusesAFolder) {
  testing::TempDir dir;
  const fs::path file = dir.path() / path_from_utf8("模型 ü.gguf");
  EXPECT_EQ(write_through(file, WriteOpen::truncate, "GGUF bytes"), "");
  EXPECT_EQ(read_through(file), "GGUF bytes");
  fs::create_directory(dir.path() / "folder");
  EXPECT_EQ(read_through(dir.path() / "folder"), "error: 不是普通文件");
}

}  // namespace
}  // namespace pxk::os
