#pragma once
// Whether the file system follows Windows naming rules (reserved device names, ':' for streams).

namespace pxk::platform {

bool windows_file_names();

}  // namespace pxk::platform
