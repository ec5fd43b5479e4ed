/*
 * Builds the strings needed to launch and query processes and turns raw answers back into values,
 * with no system calls and no shared state. Each PowerShell script is paired with a parser, and
 * the two must agree on the separator: a space between pid and name, a line feed between path and
 * command line. Numbers from the kernel's TCP table go through a digit-limited hex parser, so that
 * narrowing them loses nothing. Malformed numbers give an empty optional or a skipped row instead
 * of an exception.
 */
#include "common/process/process_text.hpp"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "common/text.hpp"

namespace pxk::process {

std::string exit_status_text(uint32_t code) {
  char buf[32];
  if (code & 0x80000000u) {
    std::snprintf(buf, sizeof buf, "exit code: 0x%x", static_cast<unsigned>(code));
  } else {
    std::snprintf(buf, sizeof buf, "exit code: %u", static_cast<unsigned>(code));
  }
  return buf;
}

std::string timeout_text(std::string_view program, std::chrono::milliseconds limit) {
  // Dividing as a double keeps fractions of a second: 1500 ms is formatted from 1.5, not from 1.
  return std::string(program) + " 在 " + text::format_number(static_cast<double>(limit.count()) / 1000.0) +
         " 秒内未退出，已强制结束";
}

std::string port_owner_script(uint16_t port) {
  // With no listener the script prints nothing, which parse_port_owner reads as no owner. If only
  // the process lookup fails, the pid is still printed, with an empty name.
  return "$c = Get-NetTCPConnection -State Listen -LocalPort " + std::to_string(port) +
         " -ErrorAction SilentlyContinue | Select-Object -First 1; if ($c) { $p = Get-Process -Id "
         "$c.OwningProcess -ErrorAction SilentlyContinue; \"$($c.OwningProcess) $($p.ProcessName)\" }";
}

std::string process_info_script(uint32_t pid) {
  // The backtick-n is PowerShell's line feed inside double quotes and is the separator
  // parse_process_info splits at.
  return "$p = Get-CimInstance Win32_Process -Filter 'ProcessId=" + std::to_string(pid) +
         "' -ErrorAction SilentlyContinue; if ($p) { \"$($p.ExecutablePath)`n$($p.CommandLine)\" }";
}

namespace {

std::optional<uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checked after every digit, so the 64-bit accumulator cannot overflow however long the input
    // is: 4294967295 passes, 4294967296 is refused.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

std::optional<PortOwner> parse_port_owner(std::string_view answer) {
  const std::string_view all = text::trim(answer);
  const size_t space = all.find(' ');
  // Without a space, find gives npos and substr takes the whole text, so a bare "1234" is still a
  // valid id with an empty name.
  const std::string_view id_part = text::trim(all.substr(0, space));
  const std::string_view name_part =
      space == std::string_view::npos ? std::string_view() : all.substr(space + 1);
  const std::optional<uint32_t> pid = parse_u32(id_part);
  if (!pid || *pid == 0) return std::nullopt;
  return PortOwner{*pid, std::string(text::trim(name_part))};
}

ProcessInfo parse_process_info(std::string_view answer) {
  // Only the end is trimmed before the split. An empty path leaves a leading line feed, and
  // trimming that away would move the command line into the path's place.
  const std::string_view all = text::trim_end(answer);
  const size_t lf = all.find('\n');
  if (lf == std::string_view::npos) return {std::string(text::trim(all)), ""};
  return {std::string(text::trim(all.substr(0, lf))), std::string(text::trim(all.substr(lf + 1)))};
}

std::string quote_windows_arg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(arg);
  }
  // Backslashes are held back until the next character shows whether they need doubling. In C:\my
  // dir the backslash stays single; a\"b becomes "a\\\"b", its one backslash doubled and one more
  // added for the quote. An empty argument comes out as a pair of quotes, so it keeps its
  // position.
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are doubled, and the quote itself is escaped.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Backslashes before the closing quote are doubled so that they do not escape it.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string line = quote_windows_arg(program);
  for (const std::string& a : args) {
    line += ' ';
    line += quote_windows_arg(a);
  }
  return line;
}

namespace {

// At most `max_digits` hexadecimal digits, so that the value fits the field they fill.
std::optional<uint32_t> parse_hex(std::string_view s, size_t max_digits) {
  if (s.size() > max_digits) return std::nullopt;
  const std::optional<uint64_t> value = text::parse_hex(s);
  if (!value) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

// "0100007F:3436" → address text and port.
bool split_endpoint(const std::string& field, std::string& address, uint16_t& port) {
  const size_t colon = field.rfind(':');
  if (colon == std::string::npos) return false;
  const std::optional<uint32_t> p = parse_hex(std::string_view(field).substr(colon + 1), 4);
  if (!p) return false;
  // The outputs are written only once the port has parsed, so a refused field leaves them
  // untouched. The port needs no byte swap: "3436" is 0x3436, or 13366.
  address = field.substr(0, colon);
  port = static_cast<uint16_t>(*p);
  return true;
}

}  // namespace

std::vector<TcpTableRow> parse_tcp_table(std::string_view text) {
  std::vector<TcpTableRow> rows;
  std::istringstream lines{std::string(text)};
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    // All ten columns must be present for the row to count; anything after the inode is ignored.
    if (!(fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode)) {
      continue;
    }
    TcpTableRow row;
    if (!split_endpoint(local, row.local_address, row.local_port) ||
        !split_endpoint(remote, row.remote_address, row.remote_port)) {
      continue;
    }
    row.state = std::move(state);
    row.inode = std::move(inode);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<std::string> ipv4_from_table(std::string_view hex) {
  if (hex.size() != 8) return std::nullopt;
  const std::optional<uint32_t> value = parse_hex(hex, 8);
  if (!value) return std::nullopt;
  unsigned char bytes[4];
  // Copying the number's memory undoes the kernel's read: 0x0100007F lies in little-endian memory
  // as 7F 00 00 01, giving 127.0.0.1. Shifting the bytes out instead would tie the result to one
  // byte order.
  std::memcpy(bytes, &*value, sizeof bytes);
  std::string out;
  for (int i = 0; i < 4; ++i) {
    if (i) out += '.';
    out += std::to_string(bytes[i]);
  }
  return out;
}

}  // namespace pxk::process
