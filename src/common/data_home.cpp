/*
 * Creates the data home in two steps, because the folders above it follow a looser rule than the
 * home itself.
 */
#include "common/data_home.hpp"

#include "common/os/fsutil.hpp"
#include "common/os/private_dir.hpp"

namespace pxk::data_home {

void ensure(const Location& home) {
  // A bare relative name such as "data" has no parent to create.
  if (home.path.has_parent_path()) {
    os::create_dirs(home.path.parent_path(), /*user_only=*/home.origin != Origin::temp);
  }
  os::make_private_dir(home.path);
}

}  // namespace pxk::data_home
