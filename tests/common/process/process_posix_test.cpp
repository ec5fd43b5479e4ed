// The process helpers against real children: the fakes in fakes/bin and a few system tools.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "common/error.hpp"
#include "common/process/kill_tree_posix.hpp"
#include "common/process/process.hpp"
#include "started_children.hpp"
#include "support/error_of.hpp"
#include "support/files.hpp"
#include "support/port_block.hpp"

namespace pxk::process {
namespace {

namespace fs = std::filesystem;
using pxk::testing::eventually;
using pxk::testing::slurp;
using ::testing::HasSubstr;
using ::testing::Not;

const fs::path kFakes = PXK_FAKES_BIN_DIR;

// The state letter of /proc/<pid>/stat, or empty when the process is gone.
std::string proc_state(uint32_t pid) {
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may itself hold spaces or parentheses, so the last ")" marks its end.
  // In "7 (sh) S 1" it is at index 5 and the state letter two further on, at 7.
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? "" : stat.substr(close + 2, 1);
}

// A zombie keeps its /proc entry until its parent reaps it, so Z counts as ended, as does X.
bool alive(uint32_t pid) {
  const std::string s = proc_state(pid);
  return !s.empty() && s != "Z" && s != "X";
}

using pxk::testing::error_of;

using TempDir = pxk::testing::StartedChildren;

// --- run_hidden ---

TEST(RunHidden, ReturnsStandardOutputUntrimmedAndPassesArgumentsWhole) {
  // printf repeats its format for each argument, so every "|" closes one. The empty argument shows
  // as the second of two adjacent bars; it would vanish if the arguments were joined and split
  // again.
  EXPECT_EQ(run_hidden("printf", {"%s|", "a b", "", "\"q\" \\"}), "a b||\"q\" \\|");
  EXPECT_EQ(run_hidden("sh", {"-c", "printf ' out \\n'; printf 'ignored' >&2"}), " out \n");
}

TEST(RunHidden, StandardInputIsTheNullDevice) {
  // cat returns only at end of file; with an inherited terminal it would wait for input instead.
  EXPECT_EQ(run_hidden("cat", {}), "");
}

// 300000 bytes exceed the 64 KiB a Linux pipe holds by default, so the child blocks until the pipe
// it is writing to is read. Reading one pipe to its end before the other would leave both sides
// waiting.
TEST(RunHidden, DrainsBothPipesTogether) {
  // A child that fills standard error while we would still be waiting on standard output.
  const std::string out =
      run_hidden("sh", {"-c",
                        "head -c 300000 /dev/zero >&2; head -c 300000 /dev/zero | tr '\\0' a; "
                        "head -c 300000 /dev/zero >&2"});
  EXPECT_EQ(out, std::string(300000, 'a'));
}

TEST(RunHidden, InvalidUtf8BecomesReplacementCharacters) {
  // printf turns \377 into the byte 0xFF, which never occurs in UTF-8; it becomes U+FFFD, the
  // bytes EF BF BD. The expected literal is split because the b would otherwise be read as another
  // digit of the last hex escape.
  EXPECT_EQ(run_hidden("printf", {"a\\377b"}),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(RunHidden, FailureTexts) {
  struct Case {
    std::vector<std::string> args;
    std::string joined;
  };
  // Standard output is left out of the message even when standard error is empty, so the first
  // text ends at the colon. Standard error keeps its leading space and newline, and a death by
  // signal is told apart from an exit code.
  const std::vector<Case> cases = {
      {{"-c", "echo dropped; exit 1"}, "sh 返回 exit code: 1："},
      {{"-c", "printf ' boom \\n' >&2; exit 3"}, "sh 返回 exit code: 3： boom \n"},
      {{"-c", "printf '\\377' >&2; exit 255"}, "sh 返回 exit code: 255：\xEF\xBF\xBD"},
      {{"-c", "kill -9 $$"}, "sh 返回 signal: 9："},
  };
  for (const Case& c : cases) {
    const Error e = error_of([&] { run_hidden("sh", c.args); });
    EXPECT_EQ(e.joined(), c.joined);
    EXPECT_TRUE(e.causes().empty());
  }
}

TEST(RunHidden, MissingProgramIsAStartFailure) {
  // A bare name is looked up on PATH and an absolute path is not; both must end in the same cause.
  for (const std::string program : {"pxk-no-such-program", "/nonexistent/pxk-prog"}) {
    const Error e = error_of([&] { run_hidden(program, {"x"}); });
    EXPECT_EQ(e.message(), "运行 " + program + " 失败");
    EXPECT_EQ(e.causes(), std::vector<std::string>{"No such file or directory (os error 2)"});
  }
}

TEST(RunHidden, ChildThatDoesNotExitInTimeIsKilled) {
  const auto started = std::chrono::steady_clock::now();
  const Error e = error_of([] { run_hidden("sleep", {"30"}, std::chrono::milliseconds(200)); });
  EXPECT_EQ(e.joined(), "sleep 在 0.2 秒内未退出，已强制结束");
  // The bound lies well above the 0.2 second limit to allow for a slow machine, yet below the 30
  // seconds sleep would take, so it proves that the child was not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

// --- find_free_port ---

// A listener held for the test's life (empty when the port could not be taken).
struct Held {
  explicit Held(uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
      ::close(fd);
      // -1 marks a port that could not be taken; hold_range tests for it and the destructor skips
      // it.
      fd = -1;
    }
  }
  // Leaves -1 behind so that the descriptor is closed once only, which matters when a growing
  // vector moves its elements.
  Held(Held&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Held& operator=(Held&& o) noexcept {
    // The old descriptor passes to the other object, whose destructor closes it.
    std::swap(fd, o.fd);
    return *this;
  }
  ~Held() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

// Holds every port of [first, last] or none of them.
std::vector<Held> hold_range(uint16_t first, uint16_t last) {
  std::vector<Held> held;
  // The counter is wider than a port: with last at 65535, a 16-bit one would wrap to 0 and the
  // loop would not end.
  for (uint32_t p = first; p <= last; ++p) {
    held.emplace_back(static_cast<uint16_t>(p));
    // Returning early destroys held, which closes the ports taken so far.
    if (held.back().fd < 0) return {};
  }
  return held;
}

TEST(FindFreePort, EdgesOfTheRange) {
  EXPECT_EQ(find_free_port(65535), 0);  // the range is empty: 65535 is never tried
  EXPECT_EQ(find_free_port(0), 0);      // binding port 0 succeeds, and 0 means none

  // From 65500 the last port tried is 65534.
  std::vector<Held> held = hold_range(65500, 65533);
  if (held.empty()) GTEST_SKIP() << "ports 65500-65533 are in use";
  // The 34 ports from 65500 to 65533 are busy, fewer than the fifty a search gets through, so it
  // reaches 65534.
  EXPECT_EQ(find_free_port(65500), 65534);
  Held last(65534);
  if (last.fd < 0) GTEST_SKIP() << "port 65534 is in use";
  EXPECT_EQ(find_free_port(65500), 0);
}

TEST(FindFreePort, FiftyBusyPortsGiveZeroAndTheFirstFreeOneIsFound) {
  std::mt19937 rng(std::random_device{}());
  for (int attempt = 0; attempt < 20; ++attempt) {
    const uint16_t base = static_cast<uint16_t>(20000 + rng() % 10000);
    // base to base + 49 makes exactly fifty ports. If one of them is in use, hold_range lets go of
    // the rest and the next attempt draws another base.
    std::vector<Held> held = hold_range(base, static_cast<uint16_t>(base + 49));
    if (held.empty()) continue;
    EXPECT_EQ(find_free_port(base), 0);
    // erase shifts the later elements down by move assignment. Each swap carries the descriptor of
    // base + 7 one place further, until it sits in the last element, which is destroyed; just that
    // port becomes free.
    held.erase(held.begin() + 7);
    EXPECT_EQ(find_free_port(base), base + 7);
    return;
  }
  GTEST_SKIP() << "no run of 50 free ports found";
}

// --- spawn_detached ---

using SpawnDetached = TempDir;

TEST_F(SpawnDetached, ChildOfAShortLivedParentRunsOnWithNothingInherited) {
  const fs::path log = dir_ / "new" / "deeper" / "probe.log";
  const fs::path work = dir_ / "work";
  fs::create_directories(work);
  const std::string answer =
      run_hidden((kFakes / "process_short_parent").string(),
                 {(kFakes / "process_probe").string(), log.string(), work.string()});
  // The parent has exited by now (run_hidden waited for it).
  uint32_t pid = 0;
  unsigned port = 0;
  // The answer is the child's process id followed by the port its parent listened on. A failed
  // read leaves pid at 0, which the next check catches.
  std::istringstream(answer) >> pid >> port;
  ASSERT_NE(pid, 0u) << answer;
  track(pid);
  // The stdin line is the last one expected, so the lines before it are in the log once it shows.
  ASSERT_TRUE(eventually([&] { return slurp(log).find("stdin: ") != std::string::npos; }))
      << slurp(log);

  // The whole log is compared, so an extra descriptor beyond 0, 1 and 2 would fail the test, as
  // would a lost environment value or a split argument.
  EXPECT_EQ(slurp(log), "started\nfds: 0 1 2\nsession: own\ncwd: " + work.string() +
                            "\nvalue: from parent\narg: one arg\nstderr line\nstdin: empty\n");
  EXPECT_TRUE(alive(pid));
  // The log and the folders made for it are the user's alone.
  struct stat st;
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(log.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The parent's listening socket died with the parent: the child holds no copy of it.
  EXPECT_EQ(port_owner(static_cast<uint16_t>(port)), std::nullopt);
  // Its own session and process group.
  EXPECT_EQ(::getsid(static_cast<pid_t>(pid)), static_cast<pid_t>(pid));
  EXPECT_EQ(::getpgid(static_cast<pid_t>(pid)), static_cast<pid_t>(pid));
}

TEST_F(SpawnDetached, TruncatesTheLogAndLeavesNoZombieBehind) {
  const fs::path log = dir_ / "probe.log";
  // Old content that the new log must replace. Appending, or writing over the start without
  // truncating, would leave a run of s for the check below to find.
  std::ofstream(log) << std::string(10000, 's');
  const uint32_t pid = track(spawn_detached(kFakes / "process_probe", {}, dir_, {}, log));
  ASSERT_TRUE(eventually([&] { return slurp(log).find("stdin: ") != std::string::npos; }));
  EXPECT_THAT(slurp(log), Not(HasSubstr("sss")));
  EXPECT_THAT(slurp(log), HasSubstr("value: (unset)"));

  // Not our child: nothing of it is left for this long-running process to reap.
  int status = 0;
  // For a running child WNOHANG would give 0; -1 with ECHILD says that the process is no child of
  // this one.
  EXPECT_EQ(::waitpid(static_cast<pid_t>(pid), &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  EXPECT_TRUE(eventually([&] { return !alive(pid); }));
  // Asks about any child at all, so a helper process left over from the start would show up here
  // too.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
}

TEST_F(SpawnDetached, FailureTexts) {
  const fs::path log = dir_ / "x.log";
  {
    const Error e = error_of([&] { spawn_detached("/nonexistent/server", {}, dir_, {}, log); });
    EXPECT_EQ(e.message(), "启动失败：/nonexistent/server");
    EXPECT_EQ(e.causes(), std::vector<std::string>{"No such file or directory (os error 2)"});
  }
  {
    // The program exists and only the working folder is missing, yet the message names the program
    // and the cause reads as it does for a missing program.
    const Error e =
        error_of([&] { spawn_detached(kFakes / "process_probe", {}, dir_ / "missing", {}, log); });
    EXPECT_EQ(e.message(), "启动失败：" + (kFakes / "process_probe").string());
    EXPECT_EQ(e.causes(), std::vector<std::string>{"No such file or directory (os error 2)"});
  }
  {
    fs::create_directories(dir_ / "a-folder");
    const Error e = error_of(
        [&] { spawn_detached(kFakes / "process_probe", {}, dir_, {}, dir_ / "a-folder"); });
    EXPECT_EQ(e.message(), "创建日志文件失败：" + (dir_ / "a-folder").string());
    EXPECT_EQ(e.causes(), std::vector<std::string>{"不是普通文件"});
  }
  {
    // A link where the log belongs is not written through, and nothing is started.
    std::ofstream(dir_ / "victim") << "keep";
    fs::create_symlink(dir_ / "victim", dir_ / "linked.log");
    const Error e = error_of(
        [&] { spawn_detached(kFakes / "process_probe", {}, dir_, {}, dir_ / "linked.log"); });
    EXPECT_EQ(e.joined(),
              "创建日志文件失败：" + (dir_ / "linked.log").string() + ": 是链接，不会跟随");
    EXPECT_EQ(slurp(dir_ / "victim"), "keep");
  }
  {
    std::ofstream(dir_ / "plain-file") << "x";
    // A plain file stands where a parent folder of the log is needed. This failure carries only
    // the system's text, without the prefix about the log file.
    const Error e = error_of([&] {
      spawn_detached(kFakes / "process_probe", {}, dir_, {}, dir_ / "plain-file" / "sub" / "x.log");
    });
    EXPECT_EQ(e.joined(), "Not a directory (os error 20)");
  }
}

// --- kill_tree, port_owner, process_info, identity ---

using KillTree = TempDir;

TEST_F(KillTree, EndsAThreeLevelTreeAndThenReportsTheGoneProcess) {
  const uint32_t root = track(
      spawn_detached(kFakes / "process_tree", {"3", dir_.string()}, dir_, {}, dir_ / "tree.log"));
  std::vector<uint32_t> members;
  ASSERT_TRUE(eventually([&] { return fs::exists(dir_ / "level1.pid"); }));
  // Levels count down from the root, which wrote level3.pid, to the deepest process, which wrote
  // level1.pid. Starting at 3 puts the root first in members.
  for (int level = 3; level >= 1; --level) {
    members.push_back(track(static_cast<uint32_t>(
        std::stoul(slurp(dir_ / ("level" + std::to_string(level) + ".pid"))))));
  }
  EXPECT_EQ(members.front(), root);
  for (uint32_t pid : members) EXPECT_TRUE(alive(pid)) << pid;

  kill_tree(root);
  // Checked without waiting: kill_tree must return only after the whole tree has ended.
  for (uint32_t pid : members) EXPECT_FALSE(alive(pid)) << pid;

  EXPECT_EQ(error_of([&] { kill_tree(root); }).joined(),
            "kill 返回 ESRCH（进程 " + std::to_string(root) + " 可能已退出）");
  // As a signed pid_t these two ids become 0 and -1, which kill(2) takes as the caller's own
  // process group and as every process it may signal. They must therefore be reported as gone and
  // never reach that call as they are.
  EXPECT_EQ(error_of([] { kill_tree(0); }).joined(), "kill 返回 ESRCH（进程 0 可能已退出）");
  EXPECT_EQ(error_of([] { kill_tree(4294967295u); }).joined(),
            "kill 返回 ESRCH（进程 4294967295 可能已退出）");
}

// The port of a many-threaded listener refuses connections once kill_tree has returned: its
// first thread turns zombie before the others have let go of the socket.
TEST_F(KillTree, ReturnsOnlyOnceTheProcessHasLetGoOfItsPorts) {
  const auto refused = [](uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool r = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
    ::close(fd);
    return r;
  };
  for (int round = 0; round < 5; ++round) {
    // A new name for each round, since a file left from the round before would end the wait at
    // once with an old port.
    const fs::path port_file = dir_ / ("port-" + std::to_string(round));
    const uint32_t pid = track(spawn_detached(
        kFakes / "fake_arena", {"--port-file", port_file.string()}, dir_, {}, dir_ / "arena.log"));
    ASSERT_TRUE(eventually([&] { return fs::exists(port_file); }));
    const auto port = static_cast<uint16_t>(std::stoul(slurp(port_file)));
    // Shows that the port was accepting before the kill, so a refusal afterwards is the kill's
    // doing.
    ASSERT_FALSE(refused(port));
    kill_tree(pid);
    EXPECT_TRUE(refused(port)) << "round " << round;
  }
}

// After the kill, kill_tree reads the table of listening sockets until the tree's socket has left
// it, however many reads that takes; sockets of others in the table do not hold it up.
TEST_F(KillTree, WaitsUntilTheTableListsTheTreesSocketsNoMore) {
  struct Case {
    int stale_reads;  // reads that still list the tree's socket
    std::vector<std::string> others;
  };
  // With three stale reads, reads one to three list the socket and the fourth does not, so four
  // are expected. In the last case the third read still holds the other socket, and the wait must
  // end all the same.
  const Case cases[] = {{0, {}}, {3, {}}, {2, {"4242424242"}}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const fs::path port_file = dir_ / ("port-" + std::to_string(i));
    const uint32_t pid = track(spawn_detached(kFakes / "process_listen", {port_file.string()}, dir_,
                                              {}, dir_ / "listen.log"));
    ASSERT_TRUE(eventually([&] { return fs::exists(port_file); }));
    std::string socket;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
      const std::string target = fs::read_symlink(fd.path()).string();
      // The link target looks like "socket:[12345]". Dropping the 8 characters before the number
      // and the closing bracket leaves 14 - 9 = 5 characters, "12345", the form in which the
      // callback lists sockets.
      if (target.starts_with("socket:[")) socket = target.substr(8, target.size() - 9);
    }
    ASSERT_FALSE(socket.empty());

    int reads = 0;
    bool read_while_alive = false;
    kill_tree(pid, [&] {
      read_while_alive |= alive(pid);
      std::vector<std::string> table = c.others;
      // The increment happens on every read, stale or not, so reads ends as the total number of
      // calls.
      if (reads++ < c.stale_reads) table.push_back(socket);
      return table;
    });
    EXPECT_EQ(reads, c.stale_reads + 1) << i;
    EXPECT_FALSE(read_while_alive) << "the table is read once the tree has ended";
  }
}

using PortOwnerTest = TempDir;

TEST_F(PortOwnerTest, FindsAListenerAndWhatItIs) {
  const fs::path port_file = dir_ / "port";
  const fs::path program = kFakes / "process_listen";
  const uint32_t pid = track(spawn_detached(
      program, {port_file.string(), "line one\nline two", "last"}, dir_, {}, dir_ / "listen.log"));
  ASSERT_TRUE(eventually([&] { return fs::exists(port_file); }));
  const uint16_t port = static_cast<uint16_t>(std::stoul(slurp(port_file)));

  EXPECT_EQ(port_owner(port), (PortOwner{pid, "process_listen"}));
  // The executable is the resolved path, while the command line keeps the program as it was given,
  // joins the arguments with single spaces and leaves the newline inside one untouched.
  EXPECT_EQ(process_info(pid), (ProcessInfo{fs::canonical(program).string(),
                                            program.string() + " " + port_file.string() +
                                                " line one\nline two last"}));

  const std::optional<Identity> id = identity(pid);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->executable, fs::canonical(program).string());
  // Process ids are reused, so the start time is what tells a later process with the same id and
  // program apart.
  EXPECT_NE(id->start_time, 0u);
  EXPECT_EQ(identity(pid), id);
  EXPECT_NE(identity(static_cast<uint32_t>(::getpid())), id);

  kill_tree(pid);
  // Once the process is gone these three queries give empty results instead of throwing.
  EXPECT_EQ(port_owner(port), std::nullopt);
  EXPECT_EQ(process_info(pid), ProcessInfo{});
  EXPECT_EQ(identity(pid), std::nullopt);
}

TEST(PortOwner, SeesThisProcessOnIpv6AndNobodyOnAFreePort) {
  // A port of this process's own block: once closed, no other test process takes it meanwhile
  // (an ephemeral port may be handed to anyone at once).
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) GTEST_SKIP() << "no IPv6";
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  uint16_t port = 0;
  // Stops at the first port that binds; port stays 0 if none in the block does.
  for (uint16_t p = testing::own_port_block();
       port == 0 && p < testing::own_port_block() + testing::kPortBlockSize; ++p) {
    a.sin6_port = htons(p);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) port = p;
  }
  if (port == 0) {
    ::close(fd);
    GTEST_SKIP() << "no IPv6 loopback";
  }
  ASSERT_EQ(::listen(fd, 8), 0);
  const std::optional<PortOwner> owner = port_owner(port);
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->pid, static_cast<uint32_t>(::getpid()));
  EXPECT_EQ(owner->name, "pxk_common_test");  // the kernel keeps 15 bytes of the name
  ::close(fd);
  EXPECT_EQ(port_owner(port), std::nullopt);
}

TEST(ProcessInfo, NoSuchProcessGivesEmptyTexts) {
  EXPECT_EQ(process_info(0), ProcessInfo{});
  EXPECT_EQ(process_info(4294967295u), ProcessInfo{});
  EXPECT_EQ(identity(0), std::nullopt);
}

// --- open_https_url ---

using OpenHttpsUrl = TempDir;

TEST_F(OpenHttpsUrl, RefusesAnythingButLowerCaseHttpsAndStartsTheOpenerOtherwise) {
  // A stand-in opener first on PATH records what it was given.
  const fs::path record = dir_ / "opened";
  const fs::path opener = dir_ / "xdg-open";
  // The script records the argument count and then each argument on its own line. Writing to a
  // temporary name and renaming it means that the record, once it exists, is complete.
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + record.string() +
                               ".tmp'\nmv '" + record.string() + ".tmp' '" + record.string() +
                               "'\n";
  fs::permissions(opener, fs::perms::owner_all);
  // Copied into a string because setenv may invalidate the pointer getenv returned; the copy
  // restores PATH at the end.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir_.string() + ":" + old_path).c_str(), 1);

  for (const std::string url :
       {"HTTPS://x", "http://x", "Https://x", "", " https://x", "https:/x"}) {
    EXPECT_EQ(error_of([&] { open_https_url(url); }).joined(), "只打开 https 地址") << url;
  }
  // An opener started by mistake would run on its own, so it gets a moment to leave its record
  // before the absence is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(record));

  open_https_url("https://example.invalid/a b?c=\"d\"; $(x)");
  EXPECT_TRUE(eventually([&] { return fs::exists(record); }));
  // The count of 1 shows that the address arrived as a single argument; the space, quotes,
  // semicolon and $(x) come through unchanged, so no shell interpreted them.
  EXPECT_EQ(slurp(record), "1\nhttps://example.invalid/a b?c=\"d\"; $(x)\n");
  ::setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
}  // namespace pxk::process
