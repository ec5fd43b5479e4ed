/*
 * Splits the list in place and returns the first entry whose file passes the checks, so the order
 * of the list decides between programs of the same name.
 */
#include "common/os/search_path.hpp"

#include <system_error>

namespace pxk::os {

std::optional<std::filesystem::path> find_on_search_path(std::string_view search_path,
                                                         std::string_view name) {
  namespace fs = std::filesystem;
  size_t start = 0;
  // `<=` lets an empty last entry through; after it `start` is size + 1, which ends the loop.
  while (start <= search_path.size()) {
    size_t end = search_path.find(':', start);
    if (end == std::string_view::npos) end = search_path.size();
    const std::string_view dir = search_path.substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir.front() != '/') continue;
    std::error_code ec;
    const fs::path candidate = fs::path(dir) / fs::path(name);
    // The non-throwing form turns a missing or unreadable candidate into a skipped entry.
    const auto st = fs::status(candidate, ec);
    if (!ec && fs::is_regular_file(st) &&
        (st.permissions() & (fs::perms::owner_exec | fs::perms::group_exec |
                             fs::perms::others_exec)) != fs::perms::none) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace pxk::os
