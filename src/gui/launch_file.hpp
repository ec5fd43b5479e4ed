#pragma once
// The launch file: a page in the data home that sends the browser on to the service's page. The
// browser is started on this file rather than on the page's address, because the address holds
// the token and a command line can be read by every user of the machine; the file is readable by
// the user alone, like daemon.json beside it, which holds the same token.

#include <filesystem>
#include <string>

namespace pxk::gui {

// The file's HTML: it replaces itself in the browser's history with `address`, which must be a
// page address that page_address() built from an admitted record (nothing in it needs escaping in
// HTML or a script).
std::string launch_page(const std::string& address);

// "file://" and `path` made absolute (a POSIX path), each byte but the unreserved ones and "/"
// percent-encoded.
std::string file_url(const std::filesystem::path& path);

// Writes launch_page(address) to <home>/launch.html, replacing what was there: the data home must
// be a private folder, and the file is opened without following a link and kept user-only
// (os::open_for_writing). Returns the file's address, file_url. Throws "… 不是当前用户独占的文件夹"
// or "写入 {file}" over the system error.
std::string write_launch_file(const std::filesystem::path& home, const std::string& address);

}  // namespace pxk::gui
