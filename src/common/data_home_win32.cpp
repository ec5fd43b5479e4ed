/*
 * Tries PXK_HOME as it stands, then a folder under LOCALAPPDATA, then one under the temp
 * directory, and reports which source won.
 */
#include <windows.h>

#include <vector>

#include "common/data_home.hpp"
#include "common/env.hpp"
#include "common/path_text.hpp"

namespace pxk::data_home {

Location locate() {
  namespace fs = std::filesystem;
  if (auto home = env::get("PXK_HOME")) return {path_from_utf8(*home), Origin::env};
  if (auto local = env::get("LOCALAPPDATA")) {
    return {path_from_utf8(*local) / kFolderName, Origin::app_data};
  }
  std::vector<wchar_t> buffer(MAX_PATH + 2);
  DWORD n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  // A result above the buffer size is the length needed, so the call is repeated with room.
  if (n > buffer.size()) {
    buffer.resize(n + 1);
    n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  }
  fs::path temp =
      n > 0 && n < buffer.size() ? fs::path(std::wstring(buffer.data(), n)) : fs::path(L".");
  return {temp / kFolderName, Origin::temp};
}

}  // namespace pxk::data_home
