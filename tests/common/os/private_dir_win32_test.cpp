// The private-folder rule on Windows: access lists, owners and reparse points.
#include <windows.h>
// windows.h first: the security headers need its types.
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "common/error.hpp"
#include "common/os/private_dir.hpp"
#include "common/os/system_error.hpp"
#include "common/path_text.hpp"
#include "support/error_of.hpp"
#include "support/scoped_env.hpp"

namespace pxk::os {
namespace {

namespace fs = std::filesystem;
using pxk::testing::error_of;

// The outcome of check_private_dir: "private", "missing" or the error's text.
std::string check(const fs::path& dir) {
  try {
    return check_private_dir(dir) ? "private" : "missing";
  } catch (const Error& e) {
    return e.joined();
  }
}

// Gives the folder exactly the access list written in SDDL (protected: nothing inherited).
void set_access(const fs::path& dir, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  // A failed ASSERT returns from this helper only, so the calling test runs on, marked as failed.
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd,
                                                                   nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  // Points into the descriptor and is not freed by itself; sd must stay allocated until the list
  // has been applied.
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
  // The PROTECTED flag cuts off inheritance. Without it, entries of the temporary folder's parents
  // could join the list and change what a case tests. The call returns its error code directly, so
  // freeing sd before the check loses nothing.
  const DWORD set = SetNamedSecurityInfoW(
      const_cast<wchar_t*>(dir.c_str()), SE_FILE_OBJECT,
      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
      nullptr);
  LocalFree(sd);
  ASSERT_EQ(set, static_cast<DWORD>(ERROR_SUCCESS));
}

TEST(CheckPrivateDir, WhatPassesAndWhatIsRefused) {
  testing::TempDir tmp;
  const fs::path at = tmp.path() / path_from_utf8("数据 d");
  const std::string refused = path_text(at) + " 不是当前用户独占的文件夹";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string outcome;
    // Wine keeps no access list: it shows one made from the Unix mode, so only the entries of the
    // owner, SYSTEM and Everyone reach it.
    bool needs_stored_list = false;
  };
  // In these strings D:P starts a protected access list and each A entry allows a right to
  // someone: FA is full access, FR read, OW the owner, SY SYSTEM, BA Administrators, BU Users and
  // WD Everyone. OIIO hands an entry on to files made inside without applying it to the folder
  // itself, which is why that case passes although it names Everyone with full access.
  const Case cases[] = {
      {"nothing there", [] {}, "missing"},
      {"made private", [&] { make_private_dir(at); }, "private"},
      {"user, SYSTEM and Administrators only",
       [&] { fs::create_directory(at), set_access(at, L"D:P(A;;FA;;;OW)(A;;FA;;;SY)(A;;FA;;;BA)"); },
       "private"},
      {"others may read",
       [&] { fs::create_directory(at), set_access(at, L"D:P(A;;FA;;;OW)(A;;FR;;;WD)"); },
       "private"},
      {"everyone may write",
       [&] { fs::create_directory(at), set_access(at, L"D:P(A;;FA;;;OW)(A;;FA;;;WD)"); }, refused},
      {"users may add files",
       [&] { fs::create_directory(at), set_access(at, L"D:P(A;;FA;;;OW)(A;;0x2;;;BU)"); }, refused,
       true},
      {"write only for what is made inside",
       [&] { fs::create_directory(at), set_access(at, L"D:P(A;;FA;;;OW)(A;OIIO;FA;;;WD)"); },
       "private"},
      {"a file", [&] { std::ofstream(at) << "x"; }, path_text(at) + " 不是文件夹"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_stored_list && testing::under_wine()) continue;
    // Each list above keeps full access for the owner, so the folder of the case before can be
    // deleted here.
    fs::remove_all(at);
    c.make();
    EXPECT_EQ(check(at), c.outcome);
  }
}

TEST(CheckPrivateDir, ALinkToAFolderIsRefused) {
  testing::TempDir tmp;
  const fs::path at = tmp.path() / "linked";
  fs::create_directory(tmp.path() / "real");
  // Windows lets an ordinary user make symbolic links only with a privilege or in developer mode,
  // so failure here skips the test.
  if (!CreateSymbolicLinkW(at.c_str(), (tmp.path() / "real").c_str(),
                           SYMBOLIC_LINK_FLAG_DIRECTORY)) {
    GTEST_SKIP() << "no symbolic link could be made: " << os::last_system_message();
  }
  // exists() follows links and the target is there, so false means that no link was made.
  if (testing::under_wine() && !fs::exists(at)) {
    GTEST_SKIP() << "wine's CreateSymbolicLinkW reports success but makes no link";
  }
  EXPECT_EQ(check(at), path_text(at) + " 不是当前用户独占的文件夹");
}

TEST(EnsurePrivateDirs, CreatesAndChecksEveryFolderOnTheWay) {
  testing::TempDir tmp;
  const fs::path root = tmp.path() / path_from_utf8("家");
  ensure_private_dirs(root, root / "models" / "gguf", /*create=*/true);
  // Folders here are judged by check() itself, as access lists have no simple counterpart to the
  // mode bits.
  for (const fs::path& p : {root, root / "models", root / "models" / "gguf"}) {
    EXPECT_EQ(check(p), "private") << path_text(p);
  }
  EXPECT_NO_THROW(ensure_private_dirs(root, root / "models" / "gguf", false));

  // Only the middle folder is opened up, so the error must name it and not the deeper folder asked
  // for.
  set_access(root / "models", L"D:P(A;;FA;;;OW)(A;;FA;;;WD)");
  EXPECT_EQ(error_of([&] { ensure_private_dirs(root, root / "models" / "gguf" / "new", true); })
                .joined(),
            path_text(root / "models") + " 不是当前用户独占的文件夹");
  EXPECT_FALSE(fs::exists(root / "models" / "gguf" / "new"));

  // The expected reason is built from the portable error code, not from a Win32 one.
  EXPECT_EQ(error_of([&] { ensure_private_dirs(root, root / "cache", false); }).joined(),
            "读取 " + path_text(root / "cache") + ": " +
                system_message(std::make_error_code(std::errc::no_such_file_or_directory)));
  // Starts with the root's components yet leads out of it, so it must be refused even with create
  // set.
  EXPECT_THROW(ensure_private_dirs(root, root / ".." / "x", true), Error);
}

}  // namespace
}  // namespace pxk::os
