#pragma once
// The texts of the process helpers that do not depend on the operating system: the exit status
// form, the PowerShell queries and the reading of their answers, and Windows command-line quoting.
// Kept portable so that they are tested on every platform with canned text.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/process/process.hpp"

namespace pxk::process {

// "exit code: " and the 32-bit code: decimal, or "0x" and lowercase hex when bit 31 is set
// (Windows NTSTATUS-style codes such as 0xc0000005).
std::string exit_status_text(uint32_t code);

// "{program} 在 {seconds} 秒内未退出，已强制结束" for a child that outlived its wait limit.
std::string timeout_text(std::string_view program, std::chrono::milliseconds limit);

// The one-line PowerShell scripts of port_owner and process_info, with the number in decimal.
std::string port_owner_script(uint16_t port);
std::string process_info_script(uint32_t pid);

// Reads port_owner's answer ("pid name", or nothing): trimmed, split at the first space, the id an
// unsigned 32-bit decimal with an optional leading "+" and nothing else. An empty, unreadable or
// zero id gives no owner; the name is the trimmed rest (possibly empty). `answer` is valid UTF-8.
std::optional<PortOwner> parse_port_owner(std::string_view answer);

// Reads process_info's answer: trimmed at its end, split at the first line feed into the executable
// path and the command line (which keeps any further line feeds), each trimmed at both ends.
ProcessInfo parse_process_info(std::string_view answer);

// One row of the Linux kernel's TCP table (/proc/net/tcp, /proc/net/tcp6).
struct TcpTableRow {
  std::string local_address;   // as the kernel prints it: 8 hex digits (IPv4) or 32 (IPv6)
  uint16_t local_port = 0;
  std::string remote_address;  // the same form
  uint16_t remote_port = 0;
  std::string state;           // the kernel's code: "01" established, "08" close-wait, "0A" listen …
  std::string inode;           // the socket's inode number, "0" for a socket no process holds
};

// The rows of such a table, the header line and unreadable lines skipped.
std::vector<TcpTableRow> parse_tcp_table(std::string_view text);

// An IPv4 address of that table in dotted form. The kernel prints the address's four bytes read as
// one number of this machine's byte order, so "0100007F" is 127.0.0.1 on a little-endian machine.
// None for a text that is not 8 hex digits.
std::optional<std::string> ipv4_from_table(std::string_view hex);

// One argument quoted so that the Microsoft C runtime (CommandLineToArgvW) reads it back unchanged:
// bare when it is non-empty and holds no space, tab, line feed, vertical tab or double quote;
// otherwise in double quotes, with each quote and the backslashes before it or before the closing
// quote doubled/escaped.
std::string quote_windows_arg(std::string_view arg);

// The program and its arguments, each quoted, joined by single spaces.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace pxk::process
