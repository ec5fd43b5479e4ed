#include "core/archive/extract.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <map>
#include <random>
#include <tuple>

#include "common/error.hpp"
#include "common/os/system_error.hpp"
#include "common/path_text.hpp"
#include "support/system.hpp"

namespace pxk::archive {
namespace {

namespace fs = std::filesystem;

enum class Kind { File, Folder, Symlink, Encrypted, Stored };

// The file-type bits of a symbolic link in a zip entry's Unix attributes (S_IFLNK), whatever the
// system that reads the archive.
constexpr unsigned kUnixSymlinkType = 0120000;

struct ZipEntry {
  std::string name;
  std::string data;
  Kind kind = Kind::File;
};

// Writes a zip with libzip; entry names are stored exactly as given.
void write_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
  if (entries.empty()) {  // libzip writes no file for an empty archive: just the end record
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << std::string("PK\x05\x06", 4) << std::string(18, '\0');
    return;
  }
  int err = 0;
  zip_t* za = zip_open(path_text(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  for (const auto& e : entries) {
    zip_int64_t index;
    if (e.kind == Kind::Folder) {
      index = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
      index = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    }
    ASSERT_GE(index, 0) << e.name << ": " << zip_strerror(za);
    const auto i = static_cast<zip_uint64_t>(index);
    if (e.kind == Kind::Symlink)
      zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, (kUnixSymlinkType | 0777u) << 16);
    if (e.kind == Kind::Encrypted) {
      // The traditional method: libzip writes it without a crypto library, which its Windows
      // build has none of.
      ASSERT_EQ(zip_file_set_encryption(za, i, ZIP_EM_TRAD_PKWARE, "secret"), 0);
    }
    if (e.kind == Kind::Stored) zip_set_file_compression(za, i, ZIP_CM_STORE, 0);
  }
  ASSERT_EQ(zip_close(za), 0);
}

// Every file under `root` (relative, '/'-separated) with its content; folders as "name/".
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).generic_string();
    if (e.is_directory()) {
      out[rel + "/"] = "";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return out;
}

class ExtractZip : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir = fs::temp_directory_path() / ("pxk-zip-" + std::to_string(rd()));
    fs::create_directories(dir);
    zip = dir / "pkg.zip";
    target = dir / "out" / "unpack";
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string failure(std::uint64_t max = kMaxUnpackedBytes) {
    try {
      extract_zip(zip, target, max);
    } catch (const Error& e) {
      return e.joined();
    }
    return "<no error>";
  }

  fs::path dir, zip, target;
};

TEST_F(ExtractZip, LayoutTable) {
  using Tree = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    Tree expected;
  };
  const std::vector<Case> cases = {
      {"one top folder is dropped",
       {{"pkg/", "", Kind::Folder}, {"pkg/server.exe", "S"}, {"pkg/lib/a.dll", "A"}},
       {{"server.exe", "S"}, {"lib/", ""}, {"lib/a.dll", "A"}}},
      {"a single file keeps its name", {{"server.exe", "S"}}, {{"server.exe", "S"}}},
      {"mixed tops are kept",
       {{"pkg/a.exe", "A"}, {"readme.txt", "R"}},
       {{"pkg/", ""}, {"pkg/a.exe", "A"}, {"readme.txt", "R"}}},
      {"a file named like the top folder is skipped",
       {{"pkg", "X"}, {"pkg/a.exe", "A"}},
       {{"a.exe", "A"}}},
      // Two tops that differ in letter case only: on Windows, whose file names ignore case,
      // they are one folder on disk.
      {"letter case counts",
       {{"Pkg/a.exe", "A"}, {"pkg/b.exe", "B"}},
#ifdef _WIN32
       {{"Pkg/", ""}, {"Pkg/a.exe", "A"}, {"Pkg/b.exe", "B"}}},
#else
       {{"Pkg/", ""}, {"Pkg/a.exe", "A"}, {"pkg/", ""}, {"pkg/b.exe", "B"}}},
#endif
      {"a leading dot is the top folder",
       {{"./pkg/a.exe", "A"}, {"./pkg/b.exe", "B"}},
       {{"pkg/", ""}, {"pkg/a.exe", "A"}, {"pkg/b.exe", "B"}}},
      {"backslashes separate",
       {{"pkg\\bin\\a.exe", "A"}, {"pkg\\b.txt", "B"}},
       {{"bin/", ""}, {"bin/a.exe", "A"}, {"b.txt", "B"}}},
      {"a/../b is safe", {{"a/../b.txt", "B"}, {"c.txt", "C"}}, {{"b.txt", "B"}, {"c.txt", "C"}}},
      {"an empty archive makes only the target", {}, {}},
      {"UTF-8 names", {{"包/模型.txt", "M"}}, {{"模型.txt", "M"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(target);
    write_zip(zip, c.entries);
    extract_zip(zip, target);
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(tree(target), c.expected);
  }
}

TEST_F(ExtractZip, WritesUserOnlyAndNeverThroughALink) {
  write_zip(zip, {{"pkg/bin/server", "S"}, {"pkg/x.txt", "X"}});
  fs::create_directories(target);
  std::ofstream(dir / "victim") << "keep";
  if (!testing::make_symlink(dir / "victim", target / "x.txt"))
    GTEST_SKIP() << testing::kNoSymlinks;
  EXPECT_EQ(failure(), "写入 " + (target / "x.txt").string() + ": 是链接，不会跟随");
  EXPECT_EQ(tree(dir).at("victim"), "keep");
  if (testing::posix_mode(target / "bin")) {
    EXPECT_EQ(testing::posix_mode(target / "bin"), 0700u);
    EXPECT_EQ(testing::posix_mode(target / "bin" / "server"), 0600u);
  }
}

TEST_F(ExtractZip, OverwritesFilesAndKeepsOthers) {
  fs::create_directories(target);
  std::ofstream(target / "server.exe") << "old old old";
  std::ofstream(target / "keep.txt") << "K";
  write_zip(zip, {{"pkg/server.exe", "new"}, {"pkg/x/y", "Y"}});
  extract_zip(zip, target);
  EXPECT_EQ(tree(target), (std::map<std::string, std::string>{
                              {"server.exe", "new"}, {"keep.txt", "K"}, {"x/", ""}, {"x/y", "Y"}}));
}

TEST_F(ExtractZip, RefusesNamesThatLeaveTheTarget) {
  for (const std::string bad : {"../x", "..\\x", "/x", "\\x", "C:\\x", "C:x", "a/../../x",
                                "\\\\server\\share\\x", "ok/../../x"}) {
    SCOPED_TRACE(bad);
    fs::remove_all(dir / "out");
    write_zip(zip, {{"first.txt", "1"}, {bad, "evil"}, {"last.txt", "L"}});
    EXPECT_EQ(failure(), "压缩包含非法路径: " + bad);
    // The entries before the bad one are written; nothing lands outside the target.
    EXPECT_EQ(tree(dir / "out"),
              (std::map<std::string, std::string>{{"unpack/", ""}, {"unpack/first.txt", "1"}}));
    EXPECT_FALSE(fs::exists(dir / "x"));
  }
}

TEST_F(ExtractZip, RefusesClimbingOutOnceTheTopFolderIsDropped) {
  // "pkg/../x" is harmless as written, but without its top folder it would be "../x".
  write_zip(zip, {{"pkg/a", "A"}, {"pkg/../x", "evil"}});
  EXPECT_EQ(failure(), "压缩包含非法路径: pkg/../x");
  EXPECT_FALSE(fs::exists(dir / "out" / "x"));
}

TEST_F(ExtractZip, RefusesSymlinkEntries) {
  write_zip(zip, {{"pkg/a", "A"}, {"pkg/link", "/etc", Kind::Symlink}});
  EXPECT_EQ(failure(), "压缩包含符号链接: pkg/link");
  EXPECT_FALSE(fs::exists(target / "link"));
  EXPECT_FALSE(fs::is_symlink(target / "link"));
}

TEST_F(ExtractZip, EncryptedEntryFailsWithTheReadersError) {
  write_zip(zip, {{"pkg/a.txt", "A"}, {"pkg/b.txt", "B"}, {"secret/s.txt", "S", Kind::Encrypted}});
  // The encrypted entry takes no part in the top-folder decision: "pkg" is still dropped.
  EXPECT_EQ(failure(), "解压 secret/s.txt: No password provided");
  EXPECT_EQ(tree(target), (std::map<std::string, std::string>{{"a.txt", "A"}, {"b.txt", "B"}}));
}

TEST_F(ExtractZip, CorruptDataFailsTheCrcCheck) {
  write_zip(zip, {{"a.txt", "HELLOHELLOHELLO", Kind::Stored}});
  std::string bytes;
  {
    std::ifstream in(zip, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto at = bytes.find("HELLOHELLOHELLO");
  ASSERT_NE(at, std::string::npos);
  bytes[at + 3] = 'X';
  std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_EQ(failure(), "解压 a.txt: CRC error");
}

// The archive's bytes, and the archive written back from them.
std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void put_bytes(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Sets the uncompressed size that the local header and the central directory record of the entry
// `name` declare, leaving its data as it is.
void declare_size(const fs::path& zip, const std::string& name, uint32_t size) {
  std::string bytes = bytes_of(zip);
  const auto set = [&](size_t at) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  };
  int patched = 0;
  for (const auto& [signature, name_at, size_at] :
       {std::tuple{std::string("PK\x03\x04", 4), 30, 22},
        std::tuple{std::string("PK\x01\x02", 4), 46, 24}}) {
    for (size_t at = bytes.find(signature); at != std::string::npos;
         at = bytes.find(signature, at + 1)) {
      if (bytes.compare(at + name_at, name.size(), name) != 0) continue;
      set(at + size_at);
      ++patched;
    }
  }
  ASSERT_EQ(patched, 2);
  put_bytes(zip, bytes);
}

TEST_F(ExtractZip, RefusesAnEntryWhoseDataIsNotTheDeclaredSize) {
  const std::string data(1000, 'd');
  for (uint32_t declared : {999u, 1001u, 0u}) {
    SCOPED_TRACE(declared);
    fs::remove_all(dir / "out");
    write_zip(zip, {{"first.txt", "1"}, {"pkg.bin", data}, {"last.txt", "L"}});
    declare_size(zip, "pkg.bin", declared);
    EXPECT_EQ(failure(),
              "解压 pkg.bin: 解压后的大小与声明的 " + std::to_string(declared) + " 字节不符");
    EXPECT_FALSE(fs::exists(target / "last.txt"));
  }
}

// The zip reader shows a NUL inside a stored name as a blank; the stored bytes tell.
TEST_F(ExtractZip, RefusesANameThatHidesANul) {
  write_zip(zip, {{"first.txt", "1"}, {"evil#.txt", "x"}});
  std::string bytes = bytes_of(zip);
  for (size_t at = bytes.find("evil#.txt"); at != std::string::npos; at = bytes.find("evil#.txt"))
    bytes[at + 4] = '\0';
  put_bytes(zip, bytes);
  EXPECT_EQ(failure(), "压缩包含非法路径: evil\\x00.txt");
  EXPECT_EQ(tree(target), (std::map<std::string, std::string>{{"first.txt", "1"}}));
}

TEST_F(ExtractZip, NotAZipAndNoFile) {
  std::ofstream(zip) << "this is not an archive";
  EXPECT_EQ(failure(), "不是有效的 zip: Not a zip archive");
  EXPECT_FALSE(fs::exists(target));
  fs::remove(zip);
  EXPECT_EQ(failure(), os::system_message(2));  // ENOENT, ERROR_FILE_NOT_FOUND
}

TEST_F(ExtractZip, StopsABomb) {
  write_zip(zip, {{"small.txt", "s"}, {"zeros.bin", std::string(4 << 20, '\0')}});
  EXPECT_GT(fs::file_size(zip), 0u);
  EXPECT_LT(fs::file_size(zip), 64u << 10);
  EXPECT_EQ(failure(1 << 20), "压缩包解压后超过 1048576 字节");
  EXPECT_FALSE(fs::exists(target / "zeros.bin"));
  EXPECT_NO_THROW(extract_zip(zip, target, 8 << 20));
}

}  // namespace
}  // namespace pxk::archive
