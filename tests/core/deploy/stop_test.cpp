// Stopping recorded deployments against real processes: ours are ended, anything else that now
// holds a recorded pid or port is left alone.
#include "core/deploy/stop.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>

#include "common/error.hpp"
#include "common/os/file_lock.hpp"
#include "core/deploy/owner.hpp"
#include "core/deploy/register.hpp"
#include "core/deploy/status.hpp"
#include "core/paths.hpp"
#include "support/error_of.hpp"
#include "support/servers.hpp"
#include "support/system.hpp"
#include "support/no_port_owner.hpp"

namespace pxk::deploy {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Listener;
using testing::Listeners;
using testing::own_deployment;
using testing::process_alive;
using testing::TestHome;

// Reads the state file again on each call, so the checks see what stop saved rather than the
// test's own State. Order and duplicates are kept as in the file.
std::vector<std::string> frameworks(const Config& config) {
  std::vector<std::string> out;
  for (const Deployment& d : State::load(config).deployments) out.push_back(d.framework);
  return out;
}

// Where the program lies helps decide whether a server counts as ours, so tests that need one of
// ours can start it from this path below the llamacpp folder.
fs::path llama_program(const TestHome& home, const std::string& backend) {
  return home.home() / "llamacpp" / "b1" / backend / paths::exe_name("llama-server");
}

TEST(Stop, EndsOurServersOfOneFrameworkAndDropsTheirEntries) {
  TestHome home;
  Listeners listeners;
  const Listener vulkan = listeners.start(llama_program(home, "vulkan"));
  const Listener quillox =
      listeners.start(home.home() / "quillox" / "2026.47.1" / paths::exe_name("quilloxd"));
  State s;
  s.deployments.push_back(own_deployment("quillox", quillox.pid, quillox.port));
  s.deployments.push_back(own_deployment("llamacpp-vulkan", vulkan.pid, vulkan.port));
  State::save(home.config(), s);

  const StopReport r = stop_report(home.context(), "llamacpp-vulkan");
  EXPECT_EQ(r.stopped, std::vector<std::string>{"llamacpp-vulkan"});
  EXPECT_TRUE(r.left_alone.empty());
  EXPECT_FALSE(process_alive(vulkan.pid));
  EXPECT_TRUE(process_alive(quillox.pid));
  EXPECT_EQ(frameworks(home.config()), std::vector<std::string>{"quillox"});

  // Matching is exact: another case acts on nothing.
  EXPECT_EQ(stop(home.context(), "Quillox"), std::vector<std::string>{});
  EXPECT_TRUE(process_alive(quillox.pid));

  // With no name given, every entry is a match; only quillox is left by now. The file then keeps
  // an empty list instead of being removed.
  EXPECT_EQ(stop(home.context(), std::nullopt), std::vector<std::string>{"quillox"});
  EXPECT_FALSE(process_alive(quillox.pid));
  EXPECT_EQ(testing::slurp(home.state_file()), "{\n  \"deployments\": []\n}");
}

// The state lock is taken only to write: a server is ended while another writer holds the lock,
// and an entry that writer records meanwhile (a new start of the same framework) stays.
TEST(Stop, EndsServersWithoutTheStateLockAndKeepsWhatWasRecordedMeanwhile) {
  TestHome home;
  Listeners listeners;
  const Listener old_server = listeners.start(llama_program(home, "vulkan"));
  State s;
  s.deployments.push_back(own_deployment("llamacpp-vulkan", old_server.pid, old_server.port));
  State::save(home.config(), s);

  // Taken before the thread starts, so that stop_report cannot save anything until held is reset.
  // The server's end seen below therefore happens without the lock.
  std::optional<os::FileLock> held = os::FileLock::lock(home.home() / "state.json.lock");
  StopReport r;
  std::thread stopping([&] { r = stop_report(home.context(), "llamacpp-vulkan"); });
  EXPECT_TRUE(testing::eventually([&] { return !process_alive(old_server.pid); }));
  // Shares only the framework name with the old entry; pid, port and time differ. Removing entries
  // by name alone would drop this one too.
  Deployment newer = own_deployment("llamacpp-vulkan", 4242, 8080, 1);
  State meanwhile = State::load(home.config());
  meanwhile.deployments.push_back(newer);
  State::save(home.config(), meanwhile);
  // Must come before the join, because the thread still needs the lock for its write. By now the
  // file holds both entries, and that write has to drop the old one from the current file, not
  // save back a list read earlier. The thread fills r, so r is read only after the join.
  held.reset();
  stopping.join();

  EXPECT_EQ(r.stopped, std::vector<std::string>{"llamacpp-vulkan"});
  const State after = State::load(home.config());
  ASSERT_EQ(after.deployments.size(), 1u);
  EXPECT_EQ(after.deployments[0].to_json(), newer.to_json());
}

TEST(Stop, LeavesAloneWhatNowHoldsARecordedPid) {
  TestHome home;
  Listeners listeners;
  // Another program took the recorded id: it runs from elsewhere.
  const Listener stranger =
      listeners.start(home.scratch() / "elsewhere" / paths::exe_name("llama-server"));
  // Our program, but started after the record was written: not the recorded server.
  const Listener later = listeners.start(llama_program(home, "cuda"));
  State s;
  s.deployments.push_back(own_deployment("llamacpp-vulkan", stranger.pid, stranger.port));
  // Program path, pid and port all fit here. Only the time tells: the record is dated 60 s back
  // and the process started just now.
  s.deployments.push_back(
      own_deployment("llamacpp-cuda", later.pid, later.port, state::unix_now() - 60));
  s.deployments.push_back(own_deployment("quillox", 4000000, 13500));  // long gone
  s.deployments.push_back(own_deployment("llamacpp-cpu", 0, 13501));   // never had one
  State::save(home.config(), s);

  const StopReport r = stop_report(home.context(), std::nullopt);
  // The two lists overlap: stopped names each entry that was dropped, even where nothing was
  // ended, and left_alone adds the two processes that were still running and were spared.
  EXPECT_EQ(r.stopped, (std::vector<std::string>{"llamacpp-vulkan", "llamacpp-cuda", "quillox",
                                                 "llamacpp-cpu"}));
  EXPECT_EQ(r.left_alone, (std::vector<LeftAlone>{{"llamacpp-vulkan", stranger.pid},
                                                  {"llamacpp-cuda", later.pid}}));
  EXPECT_TRUE(process_alive(stranger.pid));
  EXPECT_TRUE(process_alive(later.pid));
  EXPECT_TRUE(frameworks(home.config()).empty());
}

TEST(Stop, RegisteredServersAreCheckedByTheirListenerAndKeptWithARecord) {
  if (testing::under_wine()) GTEST_SKIP() << testing::kNoPortOwner;
  TestHome home;
  Listeners listeners;
  // These run outside the data home, so the folder rule cannot identify them. register_service
  // looks at what listens on the port, which is why the listeners must be up before they are
  // registered.
  const Listener plan_server = listeners.start(home.scratch() / "plan" / "ollama", {"serve"});
  const Listener other = listeners.start(home.scratch() / "plan2" / "ollama", {"serve"});
  const auto endpoint = [](const Listener& l) {
    return json{{"base_url", "http://127.0.0.1:" + std::to_string(l.port) + "/v1"}};
  };
  // The last argument makes the difference between the two: an object gives the entry a record, in
  // which the process details are kept for a later comparison; nullopt gives it none.
  const Deployment with_record =
      register_service(home.config(), "Ollama", "qwen", endpoint(plan_server), "s", json::object());
  const Deployment without_record =
      register_service(home.config(), "Other", "qwen", endpoint(other), "s", std::nullopt);
  EXPECT_EQ(without_record.process, "ollama");

  const StopReport r = stop_report(home.context(), std::nullopt);
  // Both are reported stopped, for different reasons: the first server was ended and its entry
  // kept, the second lost its entry while its process went on.
  EXPECT_EQ(r.stopped, (std::vector<std::string>{with_record.framework, without_record.framework}));
  EXPECT_FALSE(process_alive(plan_server.pid));
  // A matching process name alone is not enough: nothing was kept to compare it with.
  EXPECT_TRUE(process_alive(other.pid));
  EXPECT_EQ(r.left_alone, (std::vector<LeftAlone>{{without_record.framework, other.pid}}));
  EXPECT_EQ(frameworks(home.config()), std::vector<std::string>{with_record.framework});

  // Again: the kept entry is acted on again, and nothing listens now.
  const StopReport again = stop_report(home.context(), with_record.framework);
  EXPECT_EQ(again.stopped, std::vector<std::string>{with_record.framework});
  EXPECT_TRUE(again.left_alone.empty());
  EXPECT_EQ(frameworks(home.config()), std::vector<std::string>{with_record.framework});
}

TEST(Stop, ARegisteredPortTakenOverByAnotherProgramIsLeftAlone) {
  if (testing::under_wine()) GTEST_SKIP() << testing::kNoPortOwner;
  TestHome home;
  Listeners listeners;
  const Listener first = listeners.start(home.scratch() / "plan" / "ollama", {"serve"});
  const Deployment d = register_service(
      home.config(), "Ollama", "qwen",
      json{{"base_url", "http://127.0.0.1:" + std::to_string(first.port)}}, "s", json::object());
  // The same name with another command line now listens on the port.
  State s = State::load(home.config());
  // Changing the kept command line gives the same mismatch as another program on the port, without
  // a second process: the kept text ends in --other, the real one does not. stop_report loads the
  // state from disk, so the change has to be saved.
  json& kept = (*s.deployments[0].record)["process"];
  kept["command_line"] = kept["command_line"].get<std::string>() + " --other";
  State::save(home.config(), s);

  const StopReport r = stop_report(home.context(), d.framework);
  // Its entry stays and its server may still run: it is not reported stopped.
  EXPECT_EQ(r.stopped, std::vector<std::string>{});
  EXPECT_EQ(r.left_alone, (std::vector<LeftAlone>{{d.framework, first.pid}}));
  EXPECT_TRUE(process_alive(first.pid));
  EXPECT_EQ(frameworks(home.config()), std::vector<std::string>{d.framework});
}

TEST(Stop, NoMatchStillSavesAndALoadErrorStopsNothing) {
  TestHome home;
  EXPECT_EQ(stop(home.context(), "nothing"), std::vector<std::string>{});
  EXPECT_EQ(testing::slurp(home.state_file()), "{\n  \"deployments\": []\n}");

  Listeners listeners;
  const Listener ours = listeners.start(llama_program(home, "vulkan"));
  // The entry itself is complete and names a live server; only the trailing comma breaks the JSON.
  // Ending the server or rewriting the file would show that stop acted on a partly read state.
  const std::string broken =
      "{\"deployments\": [" + own_deployment("x", ours.pid, ours.port).to_compact() + ",]}";
  { std::ofstream(home.state_file()) << broken; }
  try {
    stop(home.context(), std::nullopt);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(e.joined().find("line 1 column"), std::string::npos) << e.joined();
  }
  EXPECT_TRUE(process_alive(ours.pid));
  EXPECT_EQ(testing::slurp(home.state_file()), broken);
}

TEST(ServerProcess, OurProgramInsideTheFrameworkFolders) {
  TestHome home;
  Listeners listeners;
  const Listener ours = listeners.start(llama_program(home, "vulkan"));
  // Being below the data home is not enough: bin is no framework folder, so the same program name
  // started from there is other.
  const Listener outside = listeners.start(home.home() / "bin" / paths::exe_name("llama-server"));
  EXPECT_EQ(server_process(home.config(), own_deployment("a", ours.pid, ours.port)).kind,
            ServerProcess::Kind::ours);
  EXPECT_EQ(server_process(home.config(), own_deployment("a", outside.pid, outside.port)).kind,
            ServerProcess::Kind::other);
  EXPECT_EQ(server_process(home.config(), own_deployment("a", 0, 1)).kind,
            ServerProcess::Kind::none);
  EXPECT_TRUE(lies_below(ours.program, home.home()));
  // The .. is resolved before comparing, so this is the llamacpp folder again.
  EXPECT_TRUE(lies_below(ours.program, home.home() / "llamacpp" / ".." / "llamacpp"));
  EXPECT_FALSE(lies_below(ours.program, home.home() / "quillox"));
  // Strictly below: a folder does not lie below itself.
  EXPECT_FALSE(lies_below(home.home(), home.home()));
}

// A framework folder that leads outside the data home makes the program running there no server
// of ours, even though its path compares equal to one inside once the link is resolved; stop then
// refuses the home altogether.
TEST(ServerProcess, NotOursThroughAFolderThatLeadsOutside) {
  TestHome home;
  Listeners listeners;
  const fs::path outside = home.scratch() / "outside";
  const Listener stranger =
      listeners.start(outside / "b1" / "vulkan" / paths::exe_name("llama-server"));
  // After this, llamacpp/b1/vulkan in the home leads to the stranger's real folder, the same
  // layout a server of ours would have.
  if (!testing::make_symlink(outside, home.home() / "llamacpp", true)) {
    GTEST_SKIP() << testing::kNoSymlinks;
  }
  const Deployment d = own_deployment("llamacpp-vulkan", stranger.pid, stranger.port);
  EXPECT_TRUE(lies_below(stranger.program, home.home() / "llamacpp"));
  EXPECT_EQ(server_process(home.config(), d).kind, ServerProcess::Kind::other);

  State s;
  s.deployments.push_back(d);
  // Removes the link, not the folder it leads to, so the stranger keeps its program. The state is
  // saved with the link away, and the link is back before stop_report runs.
  fs::remove(home.home() / "llamacpp");
  State::save(home.config(), s);
  testing::make_symlink(outside, home.home() / "llamacpp", true);
  EXPECT_EQ(testing::error_of([&] { stop_report(home.context(), std::nullopt); }).joined(),
            (home.home() / "llamacpp").string() + " 不是当前用户独占的文件夹");
  EXPECT_TRUE(process_alive(stranger.pid));
}

// Status and stop refuse a data home that another user could have written to, or whose own
// folders do not stay inside it: its records are not trusted, so nothing is probed or ended.
TEST(DataHome, StatusAndStopRefuseAHomeOthersCouldHaveWritten) {
  // One row per way to spoil the home. make does it and returns false where that is not possible;
  // refused is the folder the error must name, empty for the home itself.
  struct Case {
    const char* what;
    // false: it cannot be made here (see the helpers of support/system.hpp)
    std::function<bool(const TestHome&)> make;
    fs::path refused;  // below the home
  };
  const Case cases[] = {
      {"others may write to the home",
       [](const TestHome& h) { return testing::let_write(h.home(), testing::Others::everyone); },
       ""},
      {"the group may write to the home",
       [](const TestHome& h) { return testing::let_write(h.home(), testing::Others::group); }, ""},
      {"the llamacpp folder is world-writable",
       [](const TestHome& h) {
         // llamacpp exists by now, since the loop starts a server from below it before it calls
         // make.
         return testing::let_write(h.home() / "llamacpp", testing::Others::everyone);
       },
       "llamacpp"},
      {"the logs folder is a link",
       [](const TestHome& h) {
         fs::create_directories(h.scratch() / "elsewhere");
         return testing::make_symlink(h.scratch() / "elsewhere", h.home() / "logs", true);
       },
       "logs"},
      {"the home belongs to another user",
       [](const TestHome& h) { return testing::give_to_another_user(h.home()); }, ""},
      {"the cache folder belongs to another user",
       [](const TestHome& h) {
         fs::create_directories(h.home() / "cache");
         return testing::give_to_another_user(h.home() / "cache");
       },
       "cache"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestHome home;
    Listeners listeners;
    const Listener ours = listeners.start(llama_program(home, "vulkan"));
    State s;
    s.deployments.push_back(own_deployment("llamacpp-vulkan", ours.pid, ours.port));
    // Saved while the home is still in order; make changes it only after the server runs and the
    // file's text is noted.
    State::save(home.config(), s);
    const std::string before = testing::slurp(home.state_file());
    if (!c.make(home)) continue;
    // The empty case is split off because appending an empty path would add a trailing separator,
    // and the text would no longer equal the home's path.
    const std::string refused =
        (c.refused.empty() ? home.home() : home.home() / c.refused).string() +
        " 不是当前用户独占的文件夹";

    EXPECT_EQ(testing::error_of([&] { status(home.context()); }).joined(), refused);
    EXPECT_EQ(testing::error_of([&] { stop_report(home.context(), std::nullopt); }).joined(),
              refused);
    // A live server and an unchanged file show that both calls gave up before acting on the
    // records.
    EXPECT_TRUE(process_alive(ours.pid));
    EXPECT_EQ(testing::slurp(home.state_file()), before);
  }
}

}  // namespace
}  // namespace pxk::deploy
