#include "common/process/process_text.hpp"

#include <cstdio>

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
  return std::string(program) + " 在 " + text::format_number(static_cast<double>(limit.count()) / 1000.0) +
         " 秒内未退出，已强制结束";
}

std::string port_owner_script(uint16_t port) {
  return "$c = Get-NetTCPConnection -State Listen -LocalPort " + std::to_string(port) +
         " -ErrorAction SilentlyContinue | Select-Object -First 1; if ($c) { $p = Get-Process -Id "
         "$c.OwningProcess -ErrorAction SilentlyContinue; \"$($c.OwningProcess) $($p.ProcessName)\" }";
}

std::string process_info_script(uint32_t pid) {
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
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

std::optional<PortOwner> parse_port_owner(std::string_view answer) {
  const std::string_view all = text::trim(answer);
  const size_t space = all.find(' ');
  const std::string_view id_part = text::trim(all.substr(0, space));
  const std::string_view name_part =
      space == std::string_view::npos ? std::string_view() : all.substr(space + 1);
  const std::optional<uint32_t> pid = parse_u32(id_part);
  if (!pid || *pid == 0) return std::nullopt;
  return PortOwner{*pid, std::string(text::trim(name_part))};
}

ProcessInfo parse_process_info(std::string_view answer) {
  const std::string_view all = text::trim_end(answer);
  const size_t lf = all.find('\n');
  if (lf == std::string_view::npos) return {std::string(text::trim(all)), ""};
  return {std::string(text::trim(all.substr(0, lf))), std::string(text::trim(all.substr(lf + 1)))};
}

std::string quote_windows_arg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(arg);
  }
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

}  // namespace pxk::process
