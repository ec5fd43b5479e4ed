#pragma once
// Reading whole files as text, with the error texts our callers show.

#include <optional>
#include <string>

namespace pxk {

// The system's text for an errno value: "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// The whole file as bytes. Throws pxk::Error "读取 <path>" over the system's message.
std::string read_file_bytes(const std::string& path);

// The whole file as UTF-8 text. As read_file_bytes; bytes that are not UTF-8 fail with the cause
// "stream did not contain valid UTF-8".
std::string read_text_file(const std::string& path);

}  // namespace pxk
