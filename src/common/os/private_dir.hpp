#pragma once
// The rule for the folders pxk keeps its data in (the data home and every folder it makes there):
// each must be a private folder, that is a real folder (not a link or junction), owned by the
// current user, that no one else may write to. A folder that another user can write to, or that
// leads somewhere else, could let that user plant the files and programs pxk reads and starts.
//
// POSIX: owned by the effective user, mode without group or other write bits.
// Windows: not a reparse point, owned by the user (or by the owner the user's token gives new
// objects, the Administrators group for an elevated administrator), and no access-allowed entry
// of its list gives write access to anyone but the user, that owner, SYSTEM or Administrators.

#include <filesystem>

namespace pxk::os {

// Whether `dir` is a private folder: false when nothing is there. Throws "{dir} 不是文件夹" when a
// file (or anything else that is neither a folder nor a link) stands there,
// "{dir} 不是当前用户独占的文件夹" when something else is there that is not a private folder, and
// the system error when it cannot be examined. An empty path names the current folder.
bool check_private_dir(const std::filesystem::path& dir);

// Creates `dir` accessible to the user alone (0700 on POSIX) when nothing is there (its parent
// must exist; a failure throws "写入 {dir}" over the system error), then requires it to be a
// private folder as check_private_dir does.
void make_private_dir(const std::filesystem::path& dir);

// True when `dir` lies lexically at or below `root` (an empty root names the current folder).
bool lies_within(const std::filesystem::path& root, const std::filesystem::path& dir);

// Every folder from `root` down to `dir` (root itself included), which must lie within `root`: with `create`, each missing one is made as make_private_dir does; without, a
// missing one is the system error. Each is checked as check_private_dir does, from the top.
void ensure_private_dirs(const std::filesystem::path& root, const std::filesystem::path& dir,
                         bool create);

}  // namespace pxk::os
