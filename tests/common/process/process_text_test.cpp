/*
 * Checks the text side of the process helpers by comparing strings and parsed values, without
 * starting a process. Scripts and command lines are compared as they would be sent, and sample
 * answers are fed to the parsers. The two halves belong together: the port script prints an id, a
 * space and a name, and the info script prints a path, a line feed and a command line, which are
 * the shapes the parsers expect. Quoting is checked twice, against fixed strings and by reading a
 * whole command line back through a reference splitter.
 */
#include "common/process/process_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pxk::process {
namespace {

// The form switches at 0x80000000: 0x7fffffff still prints as 2147483647, while one more prints as
// hex, so large Windows status values such as 0xc0000005 stay recognisable.
TEST(ExitStatusText, DecimalBelowBit31AndHexFromIt) {
  const std::vector<std::pair<uint32_t, std::string>> cases = {
      {0, "exit code: 0"},
      {1, "exit code: 1"},
      {128, "exit code: 128"},
      {0x7fffffff, "exit code: 2147483647"},
      {0x80000000, "exit code: 0x80000000"},
      {0xc0000005, "exit code: 0xc0000005"},
      {0xffffffff, "exit code: 0xffffffff"},
  };
  for (const auto& [code, want] : cases) EXPECT_EQ(exit_status_text(code), want) << code;
}

// The limit arrives as a duration and is shown in seconds, with a fraction only where needed: 200
// ms gives 0.2 and 60 s gives 60.
TEST(TimeoutText, NamesProgramAndSeconds) {
  EXPECT_EQ(timeout_text("sleep", std::chrono::milliseconds(200)), "sleep 在 0.2 秒内未退出，已强制结束");
  EXPECT_EQ(timeout_text("powershell.exe", std::chrono::seconds(60)),
            "powershell.exe 在 60 秒内未退出，已强制结束");
}

TEST(PowerShellScripts, AreTheQueriesByteForByte) {
  EXPECT_EQ(port_owner_script(13405),
            "$c = Get-NetTCPConnection -State Listen -LocalPort 13405 -ErrorAction SilentlyContinue | "
            "Select-Object -First 1; if ($c) { $p = Get-Process -Id $c.OwningProcess -ErrorAction "
            "SilentlyContinue; \"$($c.OwningProcess) $($p.ProcessName)\" }");
  // The `n is PowerShell's escape for a line feed inside double quotes; it is the separator at
  // which parse_process_info cuts.
  EXPECT_EQ(process_info_script(4242),
            "$p = Get-CimInstance Win32_Process -Filter 'ProcessId=4242' -ErrorAction SilentlyContinue; "
            "if ($p) { \"$($p.ExecutablePath)`n$($p.CommandLine)\" }");
}

// The id must be a whole number from 1 to 4294967295 with at most one plus sign, ended by white
// space or the end of the text. The name is trimmed but keeps its inner spaces, and may be empty.
TEST(ParsePortOwner, ReadsIdAndName) {
  struct Case {
    std::string answer;
    std::optional<PortOwner> want;
  };
  const std::vector<Case> cases = {
      {"1234 llama-server\r\n", PortOwner{1234, "llama-server"}},
      {"1234", PortOwner{1234, ""}},
      {"1234 \r\n", PortOwner{1234, ""}},
      {"+42 svc", PortOwner{42, "svc"}},
      {"  77   name with spaces  \n", PortOwner{77, "name with spaces"}},
      {"4294967295 x", PortOwner{4294967295u, "x"}},
      {"0 System Idle", std::nullopt},
      {"", std::nullopt},
      {"\r\n", std::nullopt},
      {"4294967296 x", std::nullopt},
      {"-1 x", std::nullopt},
      {"++1 x", std::nullopt},
      {"+ x", std::nullopt},
      {"12a x", std::nullopt},
      {"Get-NetTCPConnection : error", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_port_owner(c.answer), c.want) << c.answer;
}

// Only the first line feed separates, since a command line can contain more of them. Both parts
// are trimmed, which also removes the carriage return left on the path.
TEST(ParseProcessInfo, SplitsAtFirstLineFeedAndKeepsTheRest) {
  struct Case {
    std::string answer;
    ProcessInfo want;
  };
  const std::vector<Case> cases = {
      {"C:\\m\\llama-server.exe\r\n\"C:\\m\\llama-server.exe\" --port 13406\r\n",
       {"C:\\m\\llama-server.exe", "\"C:\\m\\llama-server.exe\" --port 13406"}},
      {"C:\\a.exe\r\na.exe \"one\ntwo\"\r\n", {"C:\\a.exe", "a.exe \"one\ntwo\""}},
      {"C:\\a.exe\r\n", {"C:\\a.exe", ""}},
      {"\r\nonly command line\r\n", {"", "only command line"}},
      {"", {"", ""}},
      {"  path  \n  cmd  \n\n", {"path", "cmd"}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_process_info(c.answer), c.want) << c.answer;
}

// The Microsoft C runtime's reading of a command line (after the program name), as a reference.
std::vector<std::string> msvcrt_split(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) return out;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      // Backslashes are counted first because their meaning depends on whether a quote follows the
      // run.
      size_t slashes = 0;
      while (i < line.size() && line[i] == '\\') ++slashes, ++i;
      if (i < line.size() && line[i] == '"') {
        arg.append(slashes / 2, '\\');
        if (slashes % 2) {
          arg += '"';
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        // With no quote after them the backslashes stand as they are, so C:\dir needs no doubling.
        arg.append(slashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
      }
    }
    // Pushed even when empty, so a bare "" counts as an argument.
    out.push_back(arg);
  }
}

TEST(WindowsQuoting, QuotesOnlyWhatNeedsIt) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abc", "abc"},
      {"C:\\dir\\file.exe", "C:\\dir\\file.exe"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"C:\\Program Files\\x\\", "\"C:\\Program Files\\x\\\\\""},
      {"tab\there", "\"tab\there\""},
  };
  for (const auto& [arg, want] : cases) EXPECT_EQ(quote_windows_arg(arg), want) << arg;
}

TEST(WindowsQuoting, ArgumentsReadBackUnchanged) {
  const std::vector<std::string> args = {
      "-NoProfile", "-NonInteractive", "-Command", port_owner_script(80), process_info_script(7), "",
      "trailing\\", "\\\\server\\share\\", "quote\"in\"middle", "\"", "\\\"", "many   spaces",
      "line\nfeed", "url.dll,FileProtocolHandler", "https://h/a?b=\"c d\"\\", "中文 路径"};
  // The program path has no space and so stays unquoted, which lets the first space mark where the
  // arguments begin.
  const std::string line = windows_command_line("C:\\Windows\\System32\\x.exe", args);
  EXPECT_EQ(line.substr(0, line.find(' ')), "C:\\Windows\\System32\\x.exe");
  EXPECT_EQ(msvcrt_split(line.substr(line.find(' ') + 1)), args);
}

TEST(TcpTable, ReadsRowsAndSkipsWhatIsNotARow) {
  const std::string text =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
      "inode\n"
      "   0: 0100007F:3458 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
      "812345 1 0000000000000000 100 0 0 10 0\n"
      "   1: 0100007F:3458 0100007F:D2F0 08 00000000:00000000 00:00000000 00000000  1000        0 "
      "812399 1 0000000000000000 20 4 30 10 -1\n"
      "   2: garbage\n"
      "   3: 0100007F:ZZZZ 0100007F:D2F0 01 00000000:00000000 00:00000000 00000000  1000 0 1\n";
  // The header, the row without fields and the row with a port that is not hex are dropped without
  // an error. Ports are hex: 3458 is 13400 and D2F0 is 54000.
  const std::vector<TcpTableRow> rows = parse_tcp_table(text);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].local_address, "0100007F");
  EXPECT_EQ(rows[0].local_port, 13400);
  EXPECT_EQ(rows[0].remote_port, 0);
  EXPECT_EQ(rows[0].state, "0A");
  EXPECT_EQ(rows[0].inode, "812345");
  EXPECT_EQ(rows[1].remote_address, "0100007F");
  EXPECT_EQ(rows[1].remote_port, 54000);
  EXPECT_EQ(rows[1].state, "08");
}

TEST(TcpTable, AddressesInTheMachinesByteOrder) {
  // This machine is little-endian: the kernel prints 127.0.0.1 as 0100007F.
  EXPECT_EQ(ipv4_from_table("0100007F"), "127.0.0.1");
  // The bytes are read from the last pair to the first: C0, A8, 01, 01 give 192.168.1.1. Exactly
  // eight hex digits are accepted, so the 32 digits of an IPv6 address give nothing.
  EXPECT_EQ(ipv4_from_table("0101A8C0"), "192.168.1.1");
  EXPECT_EQ(ipv4_from_table("0100007"), std::nullopt);
  EXPECT_EQ(ipv4_from_table("0100007G"), std::nullopt);
  EXPECT_EQ(ipv4_from_table("00000000000000000000000001000000"), std::nullopt);
}

}  // namespace
}  // namespace pxk::process
