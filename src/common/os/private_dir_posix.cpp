#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/error.hpp"
#include "common/os/private_dir.hpp"
#include "common/os/system_error.hpp"
#include "common/path_text.hpp"

namespace pxk::os {

namespace fs = std::filesystem;

namespace {

const char* native(const fs::path& dir) {
  return dir.empty() ? "." : dir.c_str();
}

}  // namespace

bool check_private_dir(const fs::path& dir) {
  struct stat st;
  if (::lstat(native(dir), &st) != 0) {
    if (errno == ENOENT) return false;
    throw Error(system_message(errno));
  }
  const std::string shown = path_text(dir.empty() ? fs::path(".") : dir);
  // A link is refused as a folder that leads elsewhere; anything else that is no folder is named
  // for what it is not.
  if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) throw Error(shown + " 不是文件夹");
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
    throw Error(shown + " 不是当前用户独占的文件夹");
  }
  return true;
}

void make_private_dir(const fs::path& dir) {
  if (::mkdir(native(dir), 0700) != 0 && errno != EEXIST) {
    throw Error("写入 " + path_text(dir), system_message(errno));
  }
  if (!check_private_dir(dir)) throw Error(system_message(ENOENT));  // removed meanwhile
}

}  // namespace pxk::os
