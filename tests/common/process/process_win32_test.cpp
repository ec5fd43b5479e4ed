// The process helpers on Windows against real children: the fakes in fakes/bin and system tools.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/error.hpp"
#include "common/os/executable.hpp"
#include "common/os/system_error.hpp"
#include "common/path_text.hpp"
#include "common/process/process.hpp"
#include "support/error_of.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"

namespace pxk::process {
namespace {

namespace fs = std::filesystem;
using pxk::testing::error_of;
using pxk::testing::eventually;
using pxk::testing::slurp;

// The path is made absolute because children are started in other working folders, and because the
// tests compare it with the full path that identity reports.
fs::path fake(const std::string& name) {
  return fs::absolute(fs::path(PXK_FAKES_BIN_DIR) / (name + std::string(os::executable_suffix())));
}

std::string text_of(const fs::path& p) { return path_text(p); }

std::string system_text(DWORD code) { return os::system_message(static_cast<int>(code)); }

// A process counts as alive while identity can describe it. After a kill that may take a moment to
// change, so the tests poll this with eventually.
bool alive(uint32_t pid) { return identity(pid).has_value(); }

// Whether something accepts connections on 127.0.0.1:port.
bool accepts(uint16_t port) {
  WSADATA wsa;
  // Winsock counts its startups, so this one and the WSACleanup below form a pair that leaves a
  // Listener's own startup in force.
  WSAStartup(MAKEWORD(2, 2), &wsa);
  const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  closesocket(s);
  WSACleanup();
  return ok;
}

// A listener on 127.0.0.1 for the life of the object, on a port of the system's choice.
class Listener {
 public:
  // The port in the zeroed address is 0, which asks the system for a free one. The real number is
  // known only after bind, so getsockname reads it back, and ntohs turns it into the machine's
  // byte order.
  Listener() {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    EXPECT_EQ(bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(socket_, 8), 0);
    EXPECT_EQ(getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port_ = ntohs(a.sin_port);
  }
  // The socket has to be closed before WSACleanup ends this object's use of Winsock.
  ~Listener() {
    close();
    WSACleanup();
  }
  // A copy would hold the same socket and close it a second time.
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  uint16_t port() const { return port_; }
  // Can be called more than once: the handle is reset, so the destructor does nothing further
  // after an early close. The port number is kept, so a test can still ask about the port once
  // nobody listens there.
  void close() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  uint16_t port_ = 0;
};

// Fixture for tests that leave processes running: each started pid is tracked, and TearDown ends
// those that remain, even when an assertion has cut the test short.
class Children : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = fs::absolute(dir_holder_.path()); }
  void TearDown() override {
    for (uint32_t pid : started_) {
      // A pid that can no longer be opened is passed over, so a test may have ended its children
      // itself.
      if (const HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
        TerminateProcess(h, 1);
        // TerminateProcess returns before the process is gone. The wait, at most five seconds,
        // lets it release its log and working folder before the fixture's folder holder is
        // destroyed.
        WaitForSingleObject(h, 5000);
        CloseHandle(h);
      }
    }
  }
  // Hands the pid back so that a start call can be wrapped in it directly.
  uint32_t track(uint32_t pid) {
    started_.push_back(pid);
    return pid;
  }
  uint32_t start_probe(const fs::path& log, const std::vector<std::string>& args = {}) {
    return track(spawn_detached(fake("process_probe"), args, dir_, {}, log));
  }
  testing::TempDir dir_holder_;
  fs::path dir_;
  std::vector<uint32_t> started_;
};

// --- run_hidden ---

TEST(RunHidden, ReturnsStandardOutputUntrimmedAndPassesArgumentsWhole) {
  // The variable's value is the exit code the probe ends with. run_hidden waits for its child, so
  // the probe has to finish by itself here.
  testing::ScopedEnv exit_at_once("PXK_PROBE_EXIT", "0");
  // The arguments cover what quoting can damage: a space, an empty argument, quotes, a trailing
  // backslash, text beyond ASCII and a tab.
  const std::string out = run_hidden(text_of(fake("process_probe")),
                                     {"a b", "", "\"q\" \\", "tail\\", "中文 ü", "x\ty"});
  // The probe also writes to standard error, but none of that appears here: on success only
  // standard output is returned.
  EXPECT_EQ(out, "started\ninherited: none\nconsole: attached\ncwd: " + text_of(fs::current_path()) +
                     "\nvalue: (unset)\narg: a b\narg: \narg: \"q\" \\\narg: tail\\\narg: 中文 ü\n"
                     "arg: x\ty\nstdin: empty\n");
  // A bare name is taken from the system folder.
  EXPECT_EQ(run_hidden("cmd.exe", {"/c", "echo hi"}), "hi\r\n");
}

// A failing exit is reported as program, status and whatever the child wrote to standard error,
// untrimmed. The cmd.exe cases write nothing there, so their text ends at the colon.
TEST(RunHidden, FailureTexts) {
  EXPECT_EQ(error_of([] { run_hidden("cmd.exe", {"/c", "exit 1"}); }).joined(),
            "cmd.exe 返回 exit code: 1：");
  // As an unsigned 32-bit value -1073741819 is 0xc0000005, which has bit 31 set and is therefore
  // shown in hex.
  EXPECT_EQ(error_of([] { run_hidden("cmd.exe", {"/c", "exit -1073741819"}); }).joined(),
            "cmd.exe 返回 exit code: 0xc0000005：");
  testing::ScopedEnv exit_code("PXK_PROBE_EXIT", "3");
  const std::string probe = text_of(fake("process_probe"));
  EXPECT_EQ(error_of([&] { run_hidden(probe, {}); }).joined(),
            probe + " 返回 exit code: 3：stderr line\n");
}

TEST(RunHidden, MissingProgramIsAStartFailure) {
  struct Case {
    std::string program;
    DWORD code;
  };
  // A path that starts with a slash has no drive on Windows; fs::absolute adds one. The folder is
  // missing too, hence a path error instead of the file error that the bare name gives.
  const fs::path missing_folder = fs::absolute(fs::path("/nonexistent") / "pxk-prog.exe");
  const Case cases[] = {
      {"pxk-no-such-program.exe", ERROR_FILE_NOT_FOUND},
      {text_of(missing_folder), ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    const Error e = error_of([&] { run_hidden(c.program, {"x"}); });
    EXPECT_EQ(e.message(), "运行 " + c.program + " 失败");
    EXPECT_EQ(e.causes(), std::vector<std::string>{system_text(c.code)});
  }
}

TEST(RunHidden, ChildThatDoesNotExitInTimeIsKilled) {
  const std::string probe = text_of(fake("process_probe"));
  // Without PXK_PROBE_EXIT the probe keeps running, so the 300 ms limit is what ends this call.
  const Error e = error_of([&] { run_hidden(probe, {}, std::chrono::milliseconds(300)); });
  EXPECT_EQ(e.joined(), probe + " 在 0.3 秒内未退出，已强制结束");
}

// --- spawn_detached ---

using SpawnDetached = Children;

TEST_F(SpawnDetached, ChildOfAShortLivedParentRunsOnWithNothingInherited) {
  // Only the working folder is created by the test. The log's two parent folders do not exist yet
  // and must be made on the way to starting the child.
  const fs::path log = dir_ / path_from_utf8("新 文件夹") / "deeper" / "probe.log";
  const fs::path work = dir_ / path_from_utf8("work 目录");
  fs::create_directories(work);
  const std::string answer = run_hidden(
      text_of(fake("process_short_parent")), {text_of(fake("process_probe")), text_of(log),
                                              text_of(work)});
  // The parent has exited by now (run_hidden waited for it).
  uint32_t pid = 0;
  unsigned port = 0;
  // The parent prints the child's pid and then its own listening port. If the answer cannot be
  // read, pid stays 0 and the next check stops the test before 0 is tracked.
  std::istringstream(answer) >> pid >> port;
  ASSERT_NE(pid, 0u) << answer;
  track(pid);
  // The stdin line is the last one the probe writes, so once it shows up the earlier lines are in
  // the log as well.
  ASSERT_TRUE(eventually([&] { return slurp(log).find("stdin: ") != std::string::npos; }))
      << slurp(log);
  // Unlike a run_hidden child, this one has no console, and its standard error goes into the same
  // log as its standard output.
  EXPECT_EQ(slurp(log), "started\ninherited: none\nconsole: none\ncwd: " + text_of(work) +
                            "\nvalue: from parent\narg: one arg\nstderr line\nstdin: empty\n");
  EXPECT_TRUE(alive(pid));
  // The parent's listening socket died with the parent: the child holds no copy of it.
  EXPECT_FALSE(accepts(static_cast<uint16_t>(port)));
}

TEST_F(SpawnDetached, TruncatesTheLogAndAppliesTheEnvironment) {
  const fs::path log = dir_ / "probe.log";
  // The old content is far longer than the probe's output, so leftovers would show up in the exact
  // comparison below.
  std::ofstream(log) << std::string(10000, 's');
  // Names are matched ignoring case: a pair replaces the caller's variable of that name.
  testing::ScopedEnv inherited("PXK_PROBE_VALUE", "from the caller");
  track(spawn_detached(fake("process_probe"), {}, dir_,
                       {{"pxk_probe_value", "replaced"}, {"pxk_probe_exit", "0"}}, log));
  ASSERT_TRUE(eventually([&] { return slurp(log).find("stdin: ") != std::string::npos; }));
  EXPECT_EQ(slurp(log), "started\ninherited: none\nconsole: none\ncwd: " + text_of(dir_) +
                            "\nvalue: replaced\nstderr line\nstdin: empty\n");
}

TEST_F(SpawnDetached, FailureTexts) {
  const fs::path log = dir_ / "x.log";
  const fs::path missing = fs::absolute(fs::path("/nonexistent") / "server.exe");
  {
    const Error e = error_of([&] { spawn_detached(missing, {}, dir_, {}, log); });
    EXPECT_EQ(e.message(), "启动失败：" + text_of(missing));
    EXPECT_EQ(e.causes(), std::vector<std::string>{system_text(ERROR_PATH_NOT_FOUND)});
  }
  {
    // A missing working folder is reported under the program's name; only the system's cause,
    // ERROR_DIRECTORY, points to the folder.
    const Error e =
        error_of([&] { spawn_detached(fake("process_probe"), {}, dir_ / "missing", {}, log); });
    EXPECT_EQ(e.message(), "启动失败：" + text_of(fake("process_probe")));
    EXPECT_EQ(e.causes(), std::vector<std::string>{system_text(ERROR_DIRECTORY)});
  }
  {
    fs::create_directories(dir_ / "a-folder");
    // A folder in the log's place is refused with a cause in the helper's own words, not with a
    // system message.
    const Error e =
        error_of([&] { spawn_detached(fake("process_probe"), {}, dir_, {}, dir_ / "a-folder"); });
    EXPECT_EQ(e.message(), "创建日志文件失败：" + text_of(dir_ / "a-folder"));
    EXPECT_EQ(e.causes(), std::vector<std::string>{"不是普通文件"});
  }
  {
    std::ofstream(dir_ / "plain-file") << "x";
    const Error e = error_of([&] {
      spawn_detached(fake("process_probe"), {}, dir_, {}, dir_ / "plain-file" / "sub" / "x.log");
    });
    // The folder cannot be made where a file stands.
    EXPECT_EQ(e.joined(), system_text(ERROR_ALREADY_EXISTS));
  }
}

// --- identity, kill_tree, port_owner, process_info ---

using KillTree = Children;

TEST_F(KillTree, EndsAThreeLevelTreeAndNothingElse) {
  const uint32_t other = start_probe(dir_ / "other.log");
  // The first argument is the depth, the second the folder for the pid files. Levels count down,
  // so the root writes level3.pid and the deepest process level1.pid.
  const uint32_t root = track(spawn_detached(fake("process_tree"), {"3", text_of(dir_)}, dir_, {},
                                             dir_ / "tree.log"));
  // The deepest level's file is the one to wait for, as its process can only start after those
  // above it.
  ASSERT_TRUE(eventually([&] { return fs::exists(dir_ / "level1.pid"); }));
  std::vector<uint32_t> members;
  for (int level = 3; level >= 1; --level) {
    members.push_back(track(static_cast<uint32_t>(
        std::stoul(slurp(dir_ / ("level" + std::to_string(level) + ".pid"))))));
  }
  EXPECT_EQ(members.front(), root);
  // Checked before the kill; otherwise a process that had died early would pass for one that
  // kill_tree ended.
  for (uint32_t pid : members) EXPECT_TRUE(alive(pid)) << pid;

  kill_tree(root);
  for (uint32_t pid : members) EXPECT_TRUE(eventually([&] { return !alive(pid); })) << pid;
  // The other probe is also a child of this test but lies outside the root's tree, so it must
  // survive.
  EXPECT_TRUE(alive(other));

  // taskkill's code for a process that is not there.
  EXPECT_EQ(error_of([&] { kill_tree(root); }).joined(),
            "taskkill 返回 exit code: 128（进程 " + std::to_string(root) + " 可能已退出）");
}

using IdentityTest = Children;

TEST_F(IdentityTest, TellsAStartedChildFromAnotherProcessAndFromItsEnd) {
  const uint32_t pid = start_probe(dir_ / "probe.log");
  const std::optional<Identity> id = identity(pid);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->executable, text_of(fake("process_probe")));
  // Asking twice about the same running process must give equal values, because equality is how a
  // process is told from another one.
  EXPECT_EQ(identity(pid), id);
  EXPECT_NE(identity(current_pid()), id);
  const auto started = start_unix_seconds(*id);
  ASSERT_TRUE(started);
  const auto now = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::system_clock::now().time_since_epoch()).count());
  EXPECT_LE(*started, now);
  // The allowance is added to the start instead of being subtracted from now, which keeps the
  // unsigned arithmetic from wrapping. The start must lie within the last 120 seconds.
  EXPECT_GE(*started + 120, now);

  kill_tree(pid);
  EXPECT_TRUE(eventually([&] { return !identity(pid); }));
  EXPECT_EQ(identity(0), std::nullopt);
}

TEST(PortOwner, SeesThisProcessOnAListenerItOpens) {
  if (testing::under_wine()) GTEST_SKIP() << "wine has no PowerShell for Get-NetTCPConnection";
  Listener listener;
  // The name comes from PowerShell's ProcessName, which leaves out the .exe ending.
  EXPECT_EQ(port_owner(listener.port()), (PortOwner{current_pid(), "pxk_common_tests"}));
  listener.close();
  // With no listener the script prints nothing, and an empty answer is read as no owner.
  EXPECT_EQ(port_owner(listener.port()), std::nullopt);
}

using ProcessInfoTest = Children;

TEST_F(ProcessInfoTest, TellsWhatAStartedChildIs) {
  if (testing::under_wine()) GTEST_SKIP() << "wine has no PowerShell for Win32_Process";
  // The line feed inside the first argument shows that only the first one in the answer separates
  // path from command line.
  const uint32_t pid = start_probe(dir_ / "probe.log", {"line one\nline two", "last"});
  const std::string program = text_of(fake("process_probe"));
  EXPECT_EQ(process_info(pid),
            (ProcessInfo{program, program + " \"line one\nline two\" last"}));
  kill_tree(pid);
  // A process that has ended gives two empty fields, not an error.
  EXPECT_EQ(process_info(pid), ProcessInfo{});
}

// --- find_free_port ---

TEST(FindFreePort, EdgesAndABusyPort) {
  // The search covers only ports above the given one. Nothing lies above 65535, so the answer is
  // 0, which stands for no port; a start of 0 gives 0 too.
  EXPECT_EQ(find_free_port(65535), 0);
  EXPECT_EQ(find_free_port(0), 0);
  Listener busy;
  EXPECT_GT(find_free_port(busy.port()), busy.port());
}

// --- open_https_url ---

TEST(OpenHttpsUrl, RefusesAnythingButLowerCaseHttps) {
  // The prefix is compared exactly: other letter case is refused, and a leading space is not
  // trimmed away first.
  for (const std::string url : {"HTTPS://x", "http://x", "Https://x", "", " https://x"}) {
    EXPECT_EQ(error_of([&] { open_https_url(url); }).joined(), "只打开 https 地址") << url;
  }
}

}  // namespace
}  // namespace pxk::process
