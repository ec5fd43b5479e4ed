#include <windows.h>
// windows.h first: the security headers need its types.
#include <aclapi.h>

#include <memory>
#include <vector>

#include "common/error.hpp"
#include "common/os/private_dir.hpp"
#include "common/os/system_error.hpp"
#include "common/path_text.hpp"

namespace pxk::os {

namespace fs = std::filesystem;

namespace {

// Access that lets its holder change what the folder holds or who may use it.
constexpr ACCESS_MASK kWriteAccess = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                     FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE |
                                     WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

[[noreturn]] void refuse(const fs::path& dir) {
  throw Error(path_text(dir) + " 不是当前用户独占的文件夹");
}

[[noreturn]] void throw_code(DWORD code) {
  throw Error(system_message(static_cast<int>(code)));
}

struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};

// The token's user and the owner it gives new objects, as copies.
struct TokenSids {
  std::vector<BYTE> user;
  std::vector<BYTE> owner;
};

std::vector<BYTE> token_info(HANDLE token, TOKEN_INFORMATION_CLASS what) {
  DWORD size = 0;
  GetTokenInformation(token, what, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || !GetTokenInformation(token, what, buffer.data(), size, &size)) {
    throw_code(GetLastError());
  }
  return buffer;
}

std::vector<BYTE> copy_sid(PSID sid) {
  const DWORD n = GetLengthSid(sid);
  std::vector<BYTE> out(n);
  CopySid(n, out.data(), sid);
  return out;
}

TokenSids current_sids() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) throw_code(GetLastError());
  TokenSids sids;
  try {
    const auto user = token_info(token, TokenUser);
    sids.user = copy_sid(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid);
    const auto owner = token_info(token, TokenOwner);
    sids.owner = copy_sid(reinterpret_cast<const TOKEN_OWNER*>(owner.data())->Owner);
  } catch (...) {
    CloseHandle(token);
    throw;
  }
  CloseHandle(token);
  return sids;
}

bool is_well_known(PSID sid, WELL_KNOWN_SID_TYPE type) {
  return IsWellKnownSid(sid, type) != FALSE;
}

bool same_sid(PSID sid, std::vector<BYTE>& known) {
  return EqualSid(sid, known.data()) != FALSE;
}

}  // namespace

bool check_private_dir(const fs::path& dir) {
  const fs::path at = dir.empty() ? fs::path(L".") : dir;
  const DWORD attributes = GetFileAttributesW(at.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return false;
    throw_code(e);
  }
  // A link or junction is refused as a folder that leads elsewhere; anything else that is no
  // folder is named for what it is not.
  if (!(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    throw Error(path_text(at) + " 不是文件夹");
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    refuse(at);
  }

  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR raw = nullptr;
  const DWORD got = GetNamedSecurityInfoW(at.c_str(), SE_FILE_OBJECT,
                                          OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                          &owner, nullptr, &dacl, nullptr, &raw);
  if (got != ERROR_SUCCESS) throw_code(got);
  const std::unique_ptr<void, LocalFreer> descriptor(raw);

  TokenSids me = current_sids();
  if (!owner || !(same_sid(owner, me.user) || same_sid(owner, me.owner))) refuse(at);
  if (!dacl) refuse(at);  // no list at all: everyone has every access
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) throw_code(GetLastError());
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;  // applies to what is created inside only
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if (!(allowed->Mask & kWriteAccess)) continue;
    PSID who = const_cast<DWORD*>(&allowed->SidStart);
    if (same_sid(who, me.user) || same_sid(who, me.owner) ||
        is_well_known(who, WinLocalSystemSid) || is_well_known(who, WinBuiltinAdministratorsSid)) {
      continue;
    }
    refuse(at);
  }
  return true;
}

void make_private_dir(const fs::path& dir) {
  const fs::path at = dir.empty() ? fs::path(L".") : dir;
  // A new folder inherits the access list of the one it is made in: in the user's profile, where
  // the data home normally lies, that keeps other users out.
  if (!CreateDirectoryW(at.c_str(), nullptr)) {
    const DWORD e = GetLastError();
    if (e != ERROR_ALREADY_EXISTS) {
      throw Error("写入 " + path_text(at), system_message(static_cast<int>(e)));
    }
  }
  if (!check_private_dir(at)) throw_code(ERROR_PATH_NOT_FOUND);  // removed meanwhile
}

}  // namespace pxk::os
