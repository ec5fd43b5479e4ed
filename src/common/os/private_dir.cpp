/*
 * Checks or builds a chain of private folders from a root down to a target. The containment test
 * is purely lexical and resolves no links, so the folders on the way are then visited one by one,
 * parent before child, and the first failure ends the walk.
 */
#include "common/os/private_dir.hpp"

#include "common/error.hpp"
#include "common/os/system_error.hpp"
#include "common/path_text.hpp"

namespace pxk::os {

namespace fs = std::filesystem;

namespace {

fs::path top_of(const fs::path& root) {
  return root.empty() ? fs::path(".") : root.lexically_normal();
}

// `dir` relative to `root`, or empty when it does not lie within it.
fs::path relative_within(const fs::path& root, const fs::path& dir) {
  fs::path relative = dir.lexically_normal().lexically_relative(top_of(root));
  // With root "/data", "/data/../etc" normalises to "/etc", whose relative form "../etc" is
  // cleared here.
  if (!relative.empty() && *relative.begin() == "..") relative.clear();
  return relative;
}

}  // namespace

bool lies_within(const fs::path& root, const fs::path& dir) {
  return !relative_within(root, dir).empty();
}

void ensure_private_dirs(const fs::path& root, const fs::path& dir, bool create) {
  const fs::path relative = relative_within(root, dir);
  if (relative.empty()) throw Error(path_text(dir) + " 不是当前用户独占的文件夹");
  fs::path at = top_of(root);
  const auto visit = [create](const fs::path& folder) {
    if (create) {
      make_private_dir(folder);
    } else if (!check_private_dir(folder)) {
      throw Error("读取 " + path_text(folder),
                  system_message(std::make_error_code(std::errc::no_such_file_or_directory)));
    }
  };
  visit(at);
  for (const fs::path& part : relative) {
    // A `dir` equal to `root` gives ".", and the root has been visited already.
    if (part == ".") continue;
    at /= part;
    visit(at);
  }
}

}  // namespace pxk::os
