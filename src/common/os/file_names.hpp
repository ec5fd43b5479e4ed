#pragma once
// Whether the file system follows Windows naming rules (reserved device names, ':' for streams).

namespace pxk::os {

bool windows_file_names();

}  // namespace pxk::os
