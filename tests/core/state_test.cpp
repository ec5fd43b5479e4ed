/*
 * Exercises the state.json file that records deployments, from its exact bytes to concurrent
 * changes. The entry helper builds a typical record, State::save and State::load carry it through
 * a real file in a temporary home, and the list functions edit it in memory. Unlike the settings,
 * a state file that cannot be read is an error and not an empty state; only a missing file loads
 * as empty. Several processes may change the file, so state::update does its load, edit and save
 * under a lock, which the two-process test puts under load.
 */
#include "core/state.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "common/error.hpp"
#include "common/os/fsutil.hpp"
#include "common/path_text.hpp"
#include "common/process/process.hpp"
#include "fakes/fake_program.hpp"
#include "support/config.hpp"
#include "support/scoped_env.hpp"
#include "support/system.hpp"

namespace pxk {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

Deployment entry(std::string framework, uint16_t port) {
  Deployment d;
  d.framework = std::move(framework);
  d.model = "qwen3.5-4b";
  d.served_model = "Qwen3.5-4B-GGUF";
  d.port = port;
  d.pid = 4242;
  d.base_url = "http://127.0.0.1:" + std::to_string(port) + "/v1";
  d.started_at = 1766300000;
  d.log_file = "/h/logs/quilloxd.log";
  return d;
}

// The home directory does not exist until write or save is called, which lets a test start with no
// state file.
class StateFile : public ::testing::Test {
 protected:
  TempDir dir;
  // Uses dir, so it has to be declared after it.
  const Config config = testing::test_config(dir.path() / "home");
  fs::path file() const { return dir.path() / "home" / "state.json"; }
  void write(const std::string& bytes) {
    fs::create_directories(dir.path() / "home");
    std::ofstream(file(), std::ios::binary) << bytes;
  }
  // Gives the error text of a load. Read failures name the file, while parse failures come through
  // as the bare message. "no error" matches no expected text, so a load that wrongly succeeds
  // still fails its comparison.
  std::string load_error() {
    try {
      State::load(config);
    } catch (const Error& e) {
      return e.joined();
    }
    return "no error";
  }
};

// Pins the file format byte for byte: two-space indents, fields in a fixed order rather than
// sorted, no final newline, and an empty list on one line.
TEST_F(StateFile, ExactBytes) {
  State::save(config, State{});
  EXPECT_EQ(os::read_file(file()), "{\n  \"deployments\": []\n}");
  if (const auto mode = testing::posix_mode(file())) {  // it may hold API keys
    EXPECT_EQ(*mode, 0600u);
  }

  State s;
  Deployment d = entry("quillox", 13405);
  // Backslashes have to be doubled in the JSON, while the non-ASCII character is written as it is.
  d.log_file = "C:\\Users\\李\\logs\\quilloxd.log";
  s.add_deployment(d);
  State::save(config, s);
  EXPECT_EQ(os::read_file(file()),
            "{\n"
            "  \"deployments\": [\n"
            "    {\n"
            "      \"framework\": \"quillox\",\n"
            "      \"model\": \"qwen3.5-4b\",\n"
            "      \"served_model\": \"Qwen3.5-4B-GGUF\",\n"
            "      \"port\": 13405,\n"
            "      \"pid\": 4242,\n"
            "      \"base_url\": \"http://127.0.0.1:13405/v1\",\n"
            "      \"started_at\": 1766300000,\n"
            "      \"log_file\": \"C:\\\\Users\\\\李\\\\logs\\\\quilloxd.log\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // Loading and writing again must give the same bytes, so repeated saves do not alter the file.
  EXPECT_EQ(State::load(config).to_pretty(), os::read_file(file()));
}

TEST_F(StateFile, AllFormsOfARegisteredService) {
  Deployment d = entry("arena-8080", 8080);
  d.pid = 0;
  d.log_file = "";
  d.source = "arena";
  d.label = "我的服务";
  d.api_key = "sk-1";
  d.process = "llama-server.exe";
  d.session_id = "ctx-1";
  d.record = nlohmann::json::parse(R"({"z":1,"a":{"y":2,"b":3}})");
  // The compact form keeps the field order of the file, while to_json below sorts by key. The keys
  // of record are sorted in both, so its z moves behind a. A pid of 0 and an empty log_file are
  // still written, because those fields are not optional.
  EXPECT_EQ(
      d.to_compact(),
      R"({"framework":"arena-8080","model":"qwen3.5-4b","served_model":"Qwen3.5-4B-GGUF",)"
      R"("port":8080,"pid":0,"base_url":"http://127.0.0.1:8080/v1","started_at":1766300000,)"
      R"("log_file":"","source":"arena","label":"我的服务","api_key":"sk-1",)"
      R"("process":"llama-server.exe","session_id":"ctx-1","record":{"a":{"b":3,"y":2},"z":1}})");
  EXPECT_EQ(d.to_json().dump(),
            R"({"api_key":"sk-1","base_url":"http://127.0.0.1:8080/v1","framework":"arena-8080",)"
            R"("label":"我的服务","log_file":"","model":"qwen3.5-4b","pid":0,"port":8080,)"
            R"("process":"llama-server.exe","record":{"a":{"b":3,"y":2},"z":1},)"
            R"("served_model":"Qwen3.5-4B-GGUF","session_id":"ctx-1","source":"arena",)"
            R"("started_at":1766300000})");
  // The running flag is sorted in among the other keys by to_json but stands last in the pretty
  // list.
  const DeploymentStatus status{entry("quillox", 1), true};
  EXPECT_EQ(status.to_json().dump(),
            R"({"base_url":"http://127.0.0.1:1/v1","framework":"quillox",)"
            R"("log_file":"/h/logs/quilloxd.log","model":"qwen3.5-4b","pid":4242,"port":1,)"
            R"("running":true,"served_model":"Qwen3.5-4B-GGUF","started_at":1766300000})");
  EXPECT_EQ(DeploymentStatus::list_to_pretty({status}),
            "[\n  {\n    \"framework\": \"quillox\",\n    \"model\": \"qwen3.5-4b\",\n"
            "    \"served_model\": \"Qwen3.5-4B-GGUF\",\n    \"port\": 1,\n    \"pid\": 4242,\n"
            "    \"base_url\": \"http://127.0.0.1:1/v1\",\n    \"started_at\": 1766300000,\n"
            "    \"log_file\": \"/h/logs/quilloxd.log\",\n    \"running\": true\n  }\n]");
  EXPECT_EQ(DeploymentStatus::list_to_pretty({}), "[]");

  State s;
  s.add_deployment(d);
  State::save(config, s);
  const State back = State::load(config);
  ASSERT_EQ(back.deployments.size(), 1u);
  // Comparing the compact texts covers all the fields at once, the optional ones and the nested
  // record included.
  EXPECT_EQ(back.deployments[0].to_compact(), d.to_compact());
}

// The framework name is the key of the list. Adding one that is already there drops the old entry
// and appends the new one, so quillox moves from first to last and its port changes from 1 to 4.
TEST_F(StateFile, ListEdits) {
  State s;
  s.add_deployment(entry("quillox", 1));
  s.add_deployment(entry("llamacpp-cpu", 2));
  s.add_deployment(entry("llamacpp-vulkan", 3));  // keeps llamacpp-cpu
  s.add_deployment(entry("quillox", 4));          // replaces, stands last
  ASSERT_EQ(s.deployments.size(), 3u);
  EXPECT_EQ(s.deployments[0].framework, "llamacpp-cpu");
  EXPECT_EQ(s.deployments[1].framework, "llamacpp-vulkan");
  EXPECT_EQ(s.deployments[2].framework, "quillox");
  EXPECT_EQ(s.deployments[2].port, 4);

  state::remove_framework(s.deployments, "LLAMACPP-CPU");  // case-sensitive: nothing
  EXPECT_EQ(s.deployments.size(), 3u);
  // Port 3 belongs to llamacpp-vulkan, so that entry goes and llamacpp-cpu stays.
  state::remove_base_url(s.deployments, "http://127.0.0.1:3/v1");
  ASSERT_EQ(s.deployments.size(), 2u);
  EXPECT_EQ(s.deployments[0].framework, "llamacpp-cpu");
  state::remove_framework(s.deployments, "llamacpp-cpu");
  ASSERT_EQ(s.deployments.size(), 1u);
  EXPECT_EQ(s.deployments[0].framework, "quillox");
  // Removing from an empty list is allowed and changes nothing.
  std::vector<Deployment> empty;
  state::remove_base_url(empty, "x");
  EXPECT_TRUE(empty.empty());
}

TEST_F(StateFile, Loading) {
  EXPECT_TRUE(State::load(config).deployments.empty());  // no file
  // Left without its closing brace so that a case can add more fields: a null source is accepted
  // and an unknown key is skipped.
  const std::string one =
      R"({"framework":"quillox","model":"m","served_model":"s","port":1,"pid":2,"base_url":"b",)"
      R"("started_at":3,"log_file":"l")";
  struct Case {
    std::string text;
    std::string error;  // empty: loads
    size_t count = 0;
  };
  // A missing deployments key means an empty list, but an explicit null is refused. A file that
  // exists with no content is an error, unlike a missing file. In the array form the first 8 of 14
  // elements are required, so 7 fail. Values are checked as they are read: port 70000 exceeds the
  // u16 limit of 65535 and is reported before the missing model is noticed.
  const Case cases[] = {
      {"{}", ""},
      {R"({"deployments": []})", ""},
      {R"({"deployments": [)" + one + R"(,"source":null,"extra":[1,{"x":2}]}]})", "", 1},
      {R"({"deployments": [["quillox","m","s",1,2,"b",3,"l"]]})", "", 1},
      {"[]", ""},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {R"({"deployments": null})", "invalid type: null, expected a sequence at line 1 column 20"},
      {R"({"deployments": [{"framework":"q","model":"m","served_model":"s","port":1,"pid":2,)"
       R"("base_url":"b","started_at":3}]})",
       "missing field `log_file` at line 1 column 112"},
      {R"({"deployments": [["quillox","m","s",1,2,"b",3]]})",
       "invalid length 7, expected struct Deployment with 14 elements at line 1 column 46"},
      {R"({"deployments": [{"framework":"q","port":70000}]})",
       "invalid value: integer `70000`, expected u16 at line 1 column 46"},
      {R"({"deployments": [{"framework":"q","pid":-1}]})",
       "invalid value: integer `-1`, expected u32 at line 1 column 42"},
      {R"({"deployments": "x"})",
       "invalid type: string \"x\", expected a sequence at line 1 column 19"},
      {"7", "invalid type: integer `7`, expected struct State at line 1 column 1"},
  };
  for (const auto& c : cases) {
    write(c.text);
    // Names the input in any failure below, since the rows have no labels.
    SCOPED_TRACE(c.text);
    if (c.error.empty()) {
      EXPECT_EQ(State::load(config).deployments.size(), c.count);
    } else {
      EXPECT_EQ(load_error(), c.error);
    }
  }
  // The byte FF cannot occur in UTF-8, so this fails while reading, even though it sits under a
  // key that would be ignored.
  write("{\"deployments\": [], \"x\": \"\xff\"}");
  EXPECT_EQ(load_error(), "读取 " + file().string() + ": stream did not contain valid UTF-8");
}

// A state.json that is a FIFO or a device is a clear error, not a wait for a writer or an endless
// read; so is one far larger than any real one.
TEST_F(StateFile, OnlyARegularFileOfBoundedSizeIsRead) {
  fs::create_directories(dir.path() / "home");
  // Where a FIFO cannot be made the check is skipped; the same goes for the symbolic link below.
  if (testing::make_fifo(file())) {  // POSIX
    EXPECT_EQ(load_error(), "读取 " + file().string() + ": 不是普通文件");
    // The path has to be free again before the next kind of file can be created there.
    fs::remove(file());
  }
  if (testing::make_symlink("/dev/zero", file())) {
    EXPECT_EQ(load_error(), "读取 " + file().string() + ": 不是普通文件");
    fs::remove(file());
  }
  // One byte over the bound, written out: growing the file with resize_file failed under wine
  // at times ("File too large", from the MinGW C runtime's truncate).
  write("{}" + std::string(os::kMaxReadBytes - 1, ' '));
  // The text is 2 + (kMaxReadBytes - 1) bytes, one more than allowed. It is otherwise valid, being
  // {} and trailing spaces, so the size alone causes the error.
  EXPECT_EQ(load_error(), "读取 " + file().string() + ": 文件超过 " +
                              std::to_string(os::kMaxReadBytes) + " 字节");
}

// Loading skips keys it does not know, and saving writes only what was loaded, so a load and save
// drops them from the file.
TEST_F(StateFile, UnknownKeysAreGoneAfterSave) {
  write(R"({"deployments": [], "future": 1})");
  State::save(config, State::load(config));
  EXPECT_EQ(os::read_file(file()), "{\n  \"deployments\": []\n}");
}

TEST_F(StateFile, FailedSaveLeavesOldFileAndNoTemp) {
  State s;
  s.add_deployment(entry("quillox", 1));
  State::save(config, s);
  // The comparison below uses these bytes, so a failed save must leave the file exactly as it was,
  // without the second entry.
  const std::string before = os::read_file(file());
  s.add_deployment(entry("llamacpp-vulkan", 2));
  // The two steps fail at different moments: while the new content is being written, and when it
  // is about to take the old file's place. Neither may leave a temporary file in the directory.
  for (auto failing : {os::WriteStep::write, os::WriteStep::rename}) {
    os::set_fault_hook([failing](os::WriteStep step) {
      if (step == failing) throw Error("No space left on device (os error 28)");
    });
    try {
      State::save(config, s);
      ADD_FAILURE() << "expected an error";
    } catch (const Error& e) {
      EXPECT_EQ(e.joined(), "写入 " + file().string() + ": No space left on device (os error 28)");
    }
    // Cleared before the checks and the next pass, so that the simulated failure does not outlast
    // the save it is meant for.
    os::set_fault_hook(nullptr);
    EXPECT_EQ(os::read_file(file()), before);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path() / "home")) {
      names.push_back(e.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"state.json"});
  }
}

TEST_F(StateFile, TwoProcessesLoseNoChange) {
  // Each process adds and then removes its own entries under the lock; every pass must see the
  // other's latest save, so each adds a keeper entry at the end that must survive. The other
  // process (process_state_updater) makes the same passes as "child".
  const auto passes = [this](const std::string& who) {
    // The passes 0, 50, 100 and 150 each add a keeper, so each process leaves four entries and
    // eight remain in total. A keeper such as parent-kept-50 never shares a name with a passing
    // entry such as parent-50, so the removals do not touch it.
    for (int i = 0; i < 200; ++i) {
      const std::string fw = who + "-" + std::to_string(i);
      // Adding and removing are separate updates, so the other process can save in between. An
      // update that worked from an old copy would then drop the other's keeper or bring back a
      // removed entry.
      state::update(config, [&](State& s) { s.add_deployment(entry(fw, 1)); });
      state::update(config, [&](State& s) { state::remove_framework(s.deployments, fw); });
      if (i % 50 == 0) {
        state::update(config, [&](State& s) {
          s.add_deployment(entry(who + "-kept-" + std::to_string(i), 2));
        });
      }
    }
  };
  // The thread lets the other process run while this one makes its own passes. An exception that
  // left the thread function would end the whole test program, so it is turned into a test failure
  // here.
  std::thread child([&] {
    EXPECT_NO_THROW(process::run_hidden(path_text(fakes::program_file("process_state_updater")),
                                        {path_text(dir.path() / "home"), "child"}));
  });
  passes("parent");
  // Both sides have to be finished before the final load, or late keepers would be missing.
  child.join();
  // A set is used because the order of the entries depends on how the two processes interleave.
  std::set<std::string> left;
  for (const auto& d : State::load(config).deployments) left.insert(d.framework);
  EXPECT_EQ(left, (std::set<std::string>{"child-kept-0", "child-kept-50", "child-kept-100",
                                         "child-kept-150", "parent-kept-0", "parent-kept-50",
                                         "parent-kept-100", "parent-kept-150"}));
}

// Times before the epoch become 0 instead of wrapping round to a huge unsigned number. Fractions
// are dropped, not rounded: 1766300000999 ms gives 1766300000 s.
TEST(UnixTime, Seconds) {
  using namespace std::chrono;
  EXPECT_EQ(state::unix_seconds(system_clock::time_point{}), 0u);
  EXPECT_EQ(state::unix_seconds(system_clock::time_point{seconds(-5)}), 0u);
  EXPECT_EQ(state::unix_seconds(system_clock::time_point{milliseconds(-500)}), 0u);
  EXPECT_EQ(state::unix_seconds(system_clock::time_point{milliseconds(1766300000999)}),
            1766300000u);
  EXPECT_GT(state::unix_now(), 1700000000u);
}

}  // namespace
}  // namespace pxk
