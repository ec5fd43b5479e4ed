#include "core/deploy/download.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "common/error.hpp"
#include "common/os/file_lock.hpp"
#include "common/os/system_error.hpp"
#include "common/process/process.hpp"
#include "core/deploy/download_fixture.hpp"
#include "core/sha256.hpp"
#include "fakes/fake_clock.hpp"
#include "fakes/release_host.hpp"
#include "fakes/test_ca.hpp"
#include "support/config.hpp"
#include "support/curl_texts.hpp"
#include "support/files.hpp"
#include "support/system.hpp"

namespace pxk::deploy::download {
namespace {
namespace fs = std::filesystem;
using fakes::Behaviour;
using pxk::testing::slurp;
using namespace std::chrono_literals;

TEST_F(DownloadTest, InterruptedTransferResumesWithRangeAndEndsVerified) {
  host_.then("/model.gguf", Behaviour::drop_after(100'000));
  EXPECT_EQ(run(), "");
  EXPECT_EQ(slurp(dest()), content_);
  EXPECT_FALSE(fs::exists(part()));

  const auto seen = host_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("Range"), "");
  EXPECT_EQ(seen[1].header("Range"), "bytes=100000-");
  EXPECT_EQ(seen[0].header("User-Agent"), "PexaraLocalHelper/0.3.0");

  // The clock does not move by itself here, so each transfer reports once, at its end; the broken
  // one never reached its end.
  ASSERT_EQ(events_.size(), 3u);
  EXPECT_EQ(events_[0].type, Event::Type::log);
  EXPECT_EQ(events_[0].text.rfind("模型 下载中断（第 1 次）：", 0), 0u) << events_[0].text;
  EXPECT_TRUE(events_[0].text.ends_with("，2 秒后续传")) << events_[0].text;
  EXPECT_EQ(events_[1], Event::make_progress({"模型", 300'000, 300'000}));
  EXPECT_EQ(events_[2], Event::log("模型 下载完成，sha256 校验通过"));
  EXPECT_EQ(clock_.sleeps(), std::vector<Clock::Duration>{2s});
}

TEST_F(DownloadTest, ProgressIsThrottledAndStartsAtTheResumeOffset) {
  fs::create_directories(dest().parent_path());
  write_all(part(), content_.substr(0, 50'000));
  host_.set_pace(8192, 500us);  // many separate pieces
  // Each reading of the clock moves it 301 ms, so every piece reports; the resumed transfer
  // counts from the offset and totals offset + announced length.
  fakes::FakeClock ticking(301ms);
  clock_in_use_ = &ticking;
  EXPECT_EQ(run(), "");
  EXPECT_EQ(host_.requests().at(0).header("Range"), "bytes=50000-");
  auto p = progress();
  ASSERT_GE(p.size(), 2u);
  EXPECT_GT(p.front().done, 50'000u);
  EXPECT_LT(p.front().done, 300'000u);
  uint64_t last = 50'000;
  for (const auto& e : p) {
    EXPECT_EQ(e.what, "模型");
    EXPECT_EQ(e.total, 300'000u);
    EXPECT_GE(e.done, last);
    last = e.done;
  }
  EXPECT_EQ(p.back().done, 300'000u);

  // With 100 ms per reading, 300 ms is not "more than 300 ms": reports come 400 ms apart.
  fs::remove(dest());
  events_.clear();
  fakes::FakeClock slow(100ms);
  clock_in_use_ = &slow;
  std::vector<Clock::TimePoint> at;
  sink_ = [&](Event e) {
    if (e.type == Event::Type::progress) at.push_back(slow.peek());
    events_.push_back(std::move(e));
  };
  EXPECT_EQ(run(), "");
  ASSERT_GE(at.size(), 4u);
  for (size_t i = 1; i + 1 < at.size(); ++i) EXPECT_EQ(at[i] - at[i - 1], 400ms) << i;
}

TEST_F(DownloadTest, AnswerOfTwoHundredToARangeRestartsFromZero) {
  fs::create_directories(dest().parent_path());
  write_all(part(), std::string(1000, 'x'));
  host_.then("/model.gguf", Behaviour::ignore_range());
  EXPECT_EQ(run(), "");
  EXPECT_EQ(host_.requests().at(0).header("Range"), "bytes=1000-");
  EXPECT_EQ(slurp(dest()), content_);
  EXPECT_EQ(progress().front(), (Progress{"模型", 300'000, 300'000}));
}

TEST_F(DownloadTest, FiveFailuresGiveFourRetryLogsThenTheError) {
  host_.set_reply("/model.gguf", Behaviour::answer(500));
  EXPECT_EQ(run(), "模型 下载失败：" + url() + ": HTTP 500 Internal Server Error");
  EXPECT_EQ(host_.request_count(), 5u);
  std::vector<std::string> expected;
  for (int i = 1; i <= 4; ++i) {
    expected.push_back("模型 下载中断（第 " + std::to_string(i) +
                       " 次）：HTTP 500 Internal Server Error，2 秒后续传");
  }
  EXPECT_EQ(logs(), expected);
  EXPECT_EQ(clock_.sleeps(), std::vector<Clock::Duration>(4, 2s));
}

TEST_F(DownloadTest, RetriesAfterAnErrorStatusKeepTheirConnection) {
  host_.then("/model.gguf", Behaviour::answer(503)).then("/model.gguf", Behaviour::answer(500));
  EXPECT_EQ(run(), "");
  EXPECT_EQ(logs(), (std::vector<std::string>{
                        "模型 下载中断（第 1 次）：HTTP 503 Service Unavailable，2 秒后续传",
                        "模型 下载中断（第 2 次）：HTTP 500 Internal Server Error，2 秒后续传",
                        "模型 下载完成，sha256 校验通过"}));
  EXPECT_EQ(host_.request_count(), 3u);
  EXPECT_EQ(fakes::connection_count(host_.requests()), 1u);
  EXPECT_EQ(slurp(dest()), content_);

  // An error page beyond 64 KiB is not read to its end: its connection goes, its text stays.
  fs::remove(dest());
  events_.clear();
  host_.script({{"routes",
                 {{"/model.gguf",
                   {{"replies", {{{"status", 502}, {"text", std::string(1 << 20, 'x')}}}}}}}}});
  EXPECT_EQ(run(), "");
  EXPECT_EQ(logs().front(), "模型 下载中断（第 1 次）：HTTP 502 Bad Gateway，2 秒后续传");
  EXPECT_EQ(host_.request_count(), 5u);
  EXPECT_EQ(fakes::connection_count(host_.requests()), 3u);
}

// An attempt that fails before any answer leaves the download's one client as usable as before:
// every later attempt fails, if at all, for its own cause. (No DNS query can hold a label of 64
// bytes, so such a name fails in the resolver at once, without asking anyone.)
TEST_F(DownloadTest, EachAttemptAfterAFailureBeforeAnyAnswerHasItsOwnOutcome) {
  const std::string unresolvable = std::string(64, 'n') + ".invalid";
  const std::string resolver_text =
      "Couldn't resolve host name: Could not resolve host: " + unresolvable;
  const struct {
    std::string target;  // where the first answer sends the client
    std::string cause;
  } cases[] = {
      {"http://" + unresolvable + "/model.gguf", resolver_text},
      {testing::kFileAddress, testing::kFileRedirectRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    fs::remove_all(dir_);
    events_.clear();
    host_.script({{"routes",
                   {{"/model.gguf",
                     {{"replies", {{{"status", 302}, {"headers", {{"Location", c.target}}}}}}}}}}});
    EXPECT_EQ(run(), "");
    EXPECT_EQ(logs(),
              (std::vector<std::string>{"模型 下载中断（第 1 次）：" + c.cause + "，2 秒后续传",
                                        "模型 下载完成，sha256 校验通过"}));
    EXPECT_EQ(slurp(dest()), content_);
  }

  // A name that never resolves fails with the resolver's text on every attempt.
  fs::remove_all(dir_);
  events_.clear();
  const std::string url = "http://" + unresolvable + "/model.gguf";
  try {
    download_file(home_context(), url, want_, dest(), "模型", sink_, limits_);
    ADD_FAILURE() << "downloaded";
  } catch (const Error& e) {
    EXPECT_EQ(e.joined(), "模型 下载失败：" + url + ": " + resolver_text);
  }
  std::vector<std::string> expected;
  for (int i = 1; i <= 4; ++i) {
    expected.push_back("模型 下载中断（第 " + std::to_string(i) + " 次）：" + resolver_text +
                       "，2 秒后续传");
  }
  EXPECT_EQ(logs(), expected);
}

TEST_F(DownloadTest, WrongDigestDeletesThePartAndNamesBothDigests) {
  host_.then("/model.gguf", Behaviour::wrong_bytes());
  std::string wrong = content_;
  for (char& c : wrong) c = static_cast<char>(c ^ 0x5a);
  std::string upper = want_;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(run("  sha256:sha256:" + upper + "\n"),
            "模型 校验失败：期望 " + want_ + "，实际 " + Sha256::hex_of(wrong));
  EXPECT_FALSE(fs::exists(part()));
  EXPECT_FALSE(fs::exists(dest()));
  EXPECT_EQ(host_.request_count(), 1u);  // no retry

  events_.clear();
  EXPECT_EQ(run("SHA256:" + want_), "模型 校验失败：期望 sha256:" + want_ + "，实际 " + want_);
}

TEST_F(DownloadTest, ExistingDestinationIsSkippedWhenRightAndReplacedWhenWrong) {
  fs::create_directories(dest().parent_path());
  write_all(dest(), content_);
  EXPECT_EQ(run(), "");
  EXPECT_EQ(host_.request_count(), 0u);
  EXPECT_EQ(logs(), std::vector<std::string>{"模型 已存在且校验通过，跳过下载"});

  events_.clear();
  write_all(dest(), "stale");
  write_all(part(), content_.substr(0, 1234));  // left by an earlier run: resumed
  EXPECT_EQ(run(), "");
  EXPECT_EQ(slurp(dest()), content_);
  EXPECT_EQ(host_.requests().at(0).header("Range"), "bytes=1234-");
  EXPECT_EQ(logs(), std::vector<std::string>{"模型 下载完成，sha256 校验通过"});
}

TEST_F(DownloadTest, CompletePartAnsweredWith416IsVerifiedNotRetried) {
  fs::create_directories(dest().parent_path());
  write_all(part(), content_);
  host_.then("/model.gguf", Behaviour::answer(416));
  EXPECT_EQ(run(), "");
  EXPECT_EQ(host_.request_count(), 1u);
  EXPECT_EQ(slurp(dest()), content_);
  EXPECT_EQ(logs(), std::vector<std::string>{"模型 下载完成，sha256 校验通过"});

  // A .part of the full length whose bytes are wrong is thrown away and fetched from 0.
  fs::remove(dest());
  std::string corrupt = content_;
  corrupt[10] ^= 1;
  write_all(part(), corrupt);
  host_.then("/model.gguf", Behaviour::answer(416));
  EXPECT_EQ(run(), "");
  const auto seen = host_.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].header("Range"), "bytes=300000-");
  EXPECT_EQ(seen[2].header("Range"), "");
  EXPECT_EQ(slurp(dest()), content_);
  EXPECT_TRUE(clock_.sleeps().empty());
}

TEST_F(DownloadTest, PartialAnswerFromAnotherOffsetIsNotAppended) {
  fs::create_directories(dest().parent_path());
  write_all(part(), content_.substr(0, 1000));
  host_.then("/model.gguf", Behaviour::bad_content_range());  // 206 "bytes 0-…" to "bytes=1000-"
  EXPECT_EQ(run(), "");
  const auto seen = host_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("Range"), "bytes=1000-");
  EXPECT_EQ(seen[1].header("Range"), "");
  EXPECT_EQ(slurp(dest()), content_);
}

TEST_F(DownloadTest, StalledTransferIsCutAndResumed) {
  // libcurl averages the speed over a few seconds: a high floor makes the cut quick.
  limits_.low_speed_bytes_per_second = 100'000;
  limits_.low_speed_time = 1s;
  host_.then("/model.gguf", Behaviour::stall(20'000));
  EXPECT_EQ(run(), "");
  const auto seen = host_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].header("Range"), "bytes=20000-");
  ASSERT_EQ(logs().size(), 2u);
  EXPECT_EQ(logs()[0].rfind("模型 下载中断（第 1 次）：", 0), 0u);
  EXPECT_EQ(slurp(dest()), content_);
}

TEST_F(DownloadTest, UnknownLengthReportsTotalZeroAndSkipsTheLengthCheck) {
  host_.then("/model.gguf", Behaviour::chunked());
  fakes::FakeClock ticking(301ms);
  clock_in_use_ = &ticking;
  EXPECT_EQ(run(), "");
  const auto p = progress();
  ASSERT_GE(p.size(), 2u);  // every piece reports when 301 ms pass between readings
  for (const auto& e : p) EXPECT_EQ(e.total, 0u);
  EXPECT_EQ(p.back().done, 300'000u);
}

// Something at the destination is read for its digest only when it is a regular file: a FIFO
// would hang the read, a link to /dev/zero make it endless. It fails at once, naming the path, and
// stays where it is; nothing is fetched.
TEST_F(DownloadTest, ADestinationThatIsNotARegularFileFailsAtOnce) {
  const struct {
    std::string name;
    std::function<bool(const fs::path&)> make;
  } cases[] = {
      // false: this system cannot make it (Windows has no FIFO)
      {"a FIFO", [](const fs::path& p) { return testing::make_fifo(p); }},
      {"a link to /dev/zero",
       [](const fs::path& p) { return testing::make_symlink("/dev/zero", p); }},
      {"a folder", [](const fs::path& p) { return fs::create_directory(p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dest().parent_path());
    if (!c.make(dest())) continue;
    EXPECT_EQ(run(), "读取 " + dest().string() + ": 不是普通文件");
    EXPECT_EQ(host_.request_count(), 0u);
    EXPECT_TRUE(fs::exists(fs::symlink_status(dest())));
    EXPECT_TRUE(events_.empty());
  }
}

TEST_F(DownloadTest, EmptyDigestNeverMatches) {
  EXPECT_EQ(run(" "), "模型 校验失败：期望 ，实际 " + want_);
  EXPECT_EQ(host_.request_count(), 1u);
}

TEST_F(DownloadTest, NameThatIsNotUnicodeUsesBinPart) {
  host_.set_reply("/model.gguf", Behaviour::drop_after(10));
  // A name no UTF-8 can spell: bytes that are not UTF-8 (POSIX), a lone UTF-16 half (Windows).
#ifdef _WIN32
  const fs::path odd = dir_ / "models" / fs::path(std::wstring(L"\xD800.gguf"));
#else
  const fs::path odd = dir_ / "models" / "\xff\xfe.gguf";
#endif
  EXPECT_NE(run("", odd), "");
  EXPECT_EQ(fs::file_size(dir_ / "models" / "bin.part"), 50u);  // each attempt added 10 bytes
  EXPECT_EQ(partial_path(dir_ / "x" / "a.zip"), dir_ / "x" / "a.zip.part");
}

TEST_F(DownloadTest, SecondWriterWaitsForTheFirst) {
  fs::create_directories(dest().parent_path());
  fs::path lock_path = part();
  lock_path += ".lock";
  auto held = os::FileLock::try_lock(lock_path);
  ASSERT_TRUE(held);
  std::string result = "unset";
  std::thread other([&] { result = run(); });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(host_.request_count(), 0u);  // still waiting for the lock
  held.reset();
  other.join();
  EXPECT_EQ(result, "");
  EXPECT_EQ(slurp(dest()), content_);
}

// A link planted where the download keeps its .part or its lock is refused before anything is
// requested, and what it points to stays as it was (or is not created).
TEST_F(DownloadTest, ALinkAtThePartOrItsLockIsNotFollowed) {
  fs::create_directories(dest().parent_path());
  const fs::path victim = dir_ / "victim";
  fs::path lock = part();
  lock += ".lock";
  for (const fs::path& planted : {part(), lock}) {
    SCOPED_TRACE(planted.string());
    fs::remove(part());
    fs::remove(lock);
    write_all(victim, "precious");
    if (!testing::make_symlink(victim, planted)) GTEST_SKIP() << testing::kNoSymlinks;
    EXPECT_EQ(run(), "写入 " + planted.string() + ": 是链接，不会跟随");
    EXPECT_EQ(slurp(victim), "precious");
    EXPECT_EQ(host_.request_count(), 0u);
  }
  fs::remove(lock);
  testing::make_symlink(dir_ / "nowhere", part());
  EXPECT_EQ(run(), "写入 " + part().string() + ": 是链接，不会跟随");
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
}

TEST_F(DownloadTest, CancelledWhileWaitingBetweenAttempts) {
  host_.set_reply("/model.gguf", Behaviour::answer(503));
  std::stop_source stop;
  stop.request_stop();
  stop_ = stop.get_token();
  EXPECT_NE(run(), "");
  EXPECT_LE(host_.request_count(), 1u);
}

TEST_F(DownloadTest, CancelledMidTransferKeepsEveryReceivedByteAndResumesFromThem) {
  const std::string big = file_bytes(6 * (1 << 20) + 5);  // several staged buffers
  host_.add_file("/big.gguf", big);
  host_.set_pace(65536, 200us);
  fakes::FakeClock ticking(301ms);  // every piece reports its progress
  clock_in_use_ = &ticking;
  std::stop_source stop;
  stop_ = stop.get_token();
  uint64_t received = 0;
  sink_ = [&](Event e) {
    if (e.type != Event::Type::progress) return;
    received = e.progress.done;
    if (received >= (3 << 20) / 2) stop.request_stop();
  };
  std::string result;
  try {
    download_file(home_context(), host_.url("/big.gguf"), Sha256::hex_of(big), dest(), "模型",
                  sink_, limits_);
  } catch (const Error& e) {
    EXPECT_TRUE(e.is_cancelled()) << e.joined();
    result = e.joined();
  }
  EXPECT_EQ(result, "request cancelled");
  EXPECT_EQ(host_.request_count(), 1u);
  const std::string kept = slurp(part());
  EXPECT_GE(kept.size(), received);
  EXPECT_LT(kept.size(), big.size());
  EXPECT_TRUE(kept == big.substr(0, kept.size()));

  // The next download goes on from there and ends verified.
  stop_ = {};
  sink_ = [this](Event e) { events_.push_back(std::move(e)); };
  host_.set_pace(0, 0us);
  download_file(home_context(), host_.url("/big.gguf"), Sha256::hex_of(big), dest(), "模型", sink_,
                limits_);
  EXPECT_EQ(host_.requests().at(1).header("Range"), "bytes=" + std::to_string(kept.size()) + "-");
  EXPECT_TRUE(slurp(dest()) == big);
}

TEST(DownloadHttps, TrustsTheTestCaThroughTheSetting) {
  fakes::TestCa ca;
  fakes::ReleaseHost host(&ca);
  host.add_file("/m.gguf", "model over tls");
  const auto dir =
      fs::temp_directory_path() / ("pxk-download-tls-" + std::to_string(process::current_pid()));
  fs::remove_all(dir);
  Config config = testing::test_config(dir / "home");
  config.net.ca_bundle = ca.ca_file().string();
  const auto got = download_file(testing::test_context(config), host.url("/m.gguf"),
                                 Sha256::hex_of("model over tls"), dir / "m.gguf", "模型", {});
  EXPECT_EQ(slurp(got), "model over tls");
  fs::remove_all(dir);
}

TEST(Sha256File, DigestOfAFileAndTheErrorOfAMissingOne) {
  const auto p = fs::temp_directory_path() / ("pxk-sha-" + std::to_string(process::current_pid()));
  const std::string big = file_bytes((1 << 20) * 2 + 17);  // more than one piece
  write_all(p, big);
  EXPECT_EQ(sha256_file(p), Sha256::hex_of(big));
  fs::remove(p);
  try {
    sha256_file(p);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.joined(), os::system_message(2));  // ENOENT, ERROR_FILE_NOT_FOUND
  }
}

}  // namespace
}  // namespace pxk::deploy::download
