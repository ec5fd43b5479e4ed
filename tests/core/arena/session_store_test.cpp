/*
 * Checks the store that keeps each arena session as a file of JSON lines, where the newest line
 * holding an object is the current record. Writers load that record, change it and append the
 * whole result, so older lines stay until the file grows past a limit. An older single index file
 * is consulted when a session has no readable file of its own. The tests write raw bytes through
 * the fixture, call the store, then read back both the raw lines and the loaded record.
 */
#include "core/arena/session_store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "common/error.hpp"
#include "common/process/process.hpp"
#include "core/paths.hpp"
#include "fakes/fake_program.hpp"
#include "support/config.hpp"
#include "support/error_of.hpp"
#include "support/files.hpp"
#include "support/patterns.hpp"
#include "support/scoped_env.hpp"
#include "support/system.hpp"

namespace pxk::arena {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::error_of;
using testing::slurp;

// Checks the shape of a time text alone; exact values are compared through utc_time_text further
// down.
const std::regex kTime("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ");

class SessionStore : public ::testing::Test {
 protected:
  SessionStore() : config(testing::test_config(dir.path() / "home")) {}

  // Asks the store itself for the path, so the raw writes and reads below reach the same file as
  // the code under test.
  fs::path file(const std::string& id) const { return session_log_path(config, id); }
  // Replaces the whole file, and in binary mode, so that line endings and cut-off lines reach the
  // disk exactly as a case spells them.
  void write(const std::string& id, const std::string& bytes) const {
    fs::create_directories(file(id).parent_path());
    std::ofstream(file(id), std::ios::binary) << bytes;
  }
  void write_old_index(const std::string& bytes) const {
    fs::create_directories(paths::home_dir(config));
    std::ofstream(paths::home_dir(config) / "arena-sessions.json", std::ios::binary) << bytes;
  }
  // getline drops the line feeds and also returns a last line that has none, so a torn line counts
  // as a line here.
  std::vector<std::string> lines(const std::string& id) const {
    std::vector<std::string> out;
    std::istringstream in(slurp(file(id)));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // A session that cannot be loaded becomes JSON null, which lets the tables below expect nullptr.
  json stored(const std::string& id) const { return load_session(config, id).value_or(json()); }

  // Must stay above config, whose home lies in this folder: members are initialised in declaration
  // order.
  testing::TempDir dir;
  Config config;
};

// A log entry at a fixed time.
json entry(const std::string& time, const std::string& action, const json& result = nullptr) {
  return {{"action", action}, {"detail", "d"}, {"result", result}, {"time", time}};
}

TEST_F(SessionStore, EachIdHasTheFileOfItsFileSafeName) {
  // The slash and the dot both become an underscore, so ctx/1.a is stored as ctx_1_a.jsonl.
  EXPECT_EQ(session_log_path(config, "ctx/1.a"),
            paths::home_dir(config) / "arena-sessions" / "ctx_1_a.jsonl");
  // Later tests look for this very name, through file(""), to show that nothing was stored without
  // an id.
  EXPECT_EQ(session_log_path(config, "").filename(), ".jsonl");

  // Ids that differ only in replaced characters share one file: the newest line wins.
  remember_task(config, "u", {{"contextId", "a.b"}, {"id", "t1"}});
  remember_task(config, "u", {{"contextId", "a_b"}, {"id", "t2"}});
  EXPECT_EQ(stored("a.b")["task_id"], "t2");
}

TEST_F(SessionStore, TheNewestObjectLineIsTheRecordAndTheOldIndexOnlyAnswersWithoutAFile) {
  struct Case {
    std::string name;
    std::optional<std::string> file;  // none: no session file
    json expected;
  };
  // Holds one object, one text and one list; just the object can serve as a record. The space at
  // the end is harmless, unlike the extra letter tried later.
  write_old_index(R"({"s":{"from":"index"},"t":"text","l":[1]} )");
  const Case cases[] = {
      {"the last line", "{\"n\":1}\n{\"n\":2}\n", {{"n", 2}}},
      {"a cut-off last line", "{\"n\":1}\n{\"n\":2}\n{\"n\":", {{"n", 2}}},
      {"a last line without a line feed", "{\"n\":1}\n{\"n\":3}", {{"n", 3}}},
      {"CRLF lines and blank lines", "{\"n\":1}\r\n{\"n\":4}\r\n\n\n", {{"n", 4}}},
      {"lines of other kinds are skipped", "{\"n\":5}\n[1]\n\"x\"\n", {{"n", 5}}},
      {"no object line, whatever the index says", "[1]\nnot json\n", nullptr},
      {"an empty file", "", nullptr},
      {"no file: the index", std::nullopt, {{"from", "index"}}},
      {"not UTF-8: the index", std::string("{\"n\":\"\xff\"}\n"), {{"from", "index"}}},
  };
  // A file that exists hides the index even when it is empty or has no object line. The index
  // answers when the file is absent or its bytes are not UTF-8.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::error_code ec;
    // Clears the previous case's file, so a case without one really starts without it. The error
    // code absorbs the first round, when there is nothing to remove.
    fs::remove(file("s"), ec);
    if (k.file) write("s", *k.file);
    EXPECT_EQ(stored("s"), k.expected);
  }
  EXPECT_FALSE(load_session(config, "t"));  // an index entry that is a text
  EXPECT_FALSE(load_session(config, "l"));  // or a list
  // The last case left a file that is not UTF-8, so this load turns to the index. The letter after
  // the closing brace makes the whole index unusable, though its first part is a complete object.
  write_old_index(R"({"s":{"from":"index"}} x)");
  EXPECT_FALSE(load_session(config, "s"));
}

TEST_F(SessionStore, AnAppendPastFourMebibytesLeavesOnlyTheNewestLine) {
  const json record = {{"task_id", "t"}};
  const std::string line = record.dump() + "\n";
  // The limit itself is still allowed; one byte more triggers the replacement.
  for (const std::uint64_t total : {kCompactAbove, kCompactAbove + 1}) {
    SCOPED_TRACE(total);
    // Fills total minus the length of the coming line, its own line feed included, so the append
    // brings the file to exactly total bytes.
    const std::string filler = std::string(total - line.size() - 1, 'x') + "\n";
    write("big", filler);
    append_session(config, "big", record);
    const std::uint64_t size = fs::file_size(file("big"));
    if (total == kCompactAbove) {
      EXPECT_EQ(size, kCompactAbove);
    } else {
      EXPECT_EQ(slurp(file("big")), line);
    }
    EXPECT_EQ(stored("big"), record);
  }
  // Nothing of the replacement is left beside the file.
  EXPECT_EQ(std::distance(fs::directory_iterator(file("big").parent_path()), {}), 1);
}

TEST_F(SessionStore, AnAppendAfterACutOffLineStartsALineOfItsOwn) {
  // The second line is torn, as after a write that stopped halfway. The append has to end it with
  // a line feed first: glued together, the text would read {"n":{"n":2}, which is not valid JSON,
  // and the new record would be lost.
  write("s", "{\"n\":1}\n{\"n\":");
  append_session(config, "s", {{"n", 2}});
  EXPECT_EQ(lines("s"), (std::vector<std::string>{R"({"n":1})", R"({"n":)", R"({"n":2})"}));
  EXPECT_EQ(stored("s"), json({{"n", 2}}));
}

TEST_F(SessionStore, FilesAreTheUsersAloneAndALinkIsNotFollowed) {
  remember_task(config, "u", {{"contextId", "s"}, {"id", "t"}});
  // posix_mode may give no value, and then the check is skipped. Otherwise the file is readable
  // and writable by its owner alone, and its folder is closed to others too.
  if (const auto mode = testing::posix_mode(file("s"))) {
    EXPECT_EQ(*mode, 0600u);
  }
  if (const auto mode = testing::posix_mode(file("s").parent_path())) {
    EXPECT_EQ(*mode, 0700u);
  }

  const fs::path outside = dir.path() / "outside.txt";
  std::ofstream(outside) << "keep\n";
  // Runs where a link can be made. The append must leave the link's target untouched instead of
  // writing through it.
  if (testing::make_symlink(outside, file("linked"))) {
    append_session(config, "linked", {{"n", 1}});
    EXPECT_EQ(slurp(outside), "keep\n");
  }

  // A FIFO (POSIX) is neither waited for nor written.
  if (testing::make_fifo(file("fifo"))) {
    EXPECT_FALSE(load_session(config, "fifo"));
    append_session(config, "fifo", {{"n", 1}});
  }

  // A folder others may write to takes no record.
  if (testing::let_write(file("s").parent_path(), testing::Others::everyone)) {
    // The write is refused without an exception, so the record still names task t from the start
    // of this test.
    remember_task(config, "u", {{"contextId", "s"}, {"id", "t2"}});
    EXPECT_EQ(stored("s")["task_id"], "t");
  }
}

TEST_F(SessionStore, RememberingATaskKeepsTheOtherKeysAndNeedsAContext) {
  write("s", R"({"agent_url":"old","log":[1],"other":true,"task_id":"t0"})"
             "\n");
  // Loads the stored record, overwrites the task id and the address, and keeps log and other as
  // they were. Dropping unknown keys here would lose them for good, since the newest line is the
  // one that counts.
  remember_task(config, "https://a/a2a", {{"contextId", "s"}, {"id", "t1"}});
  json record = stored("s");
  EXPECT_EQ(record["task_id"], "t1");
  EXPECT_EQ(record["agent_url"], "https://a/a2a");
  EXPECT_EQ(record["log"], json({1}));
  EXPECT_EQ(record["other"], true);
  EXPECT_TRUE(record["updated"].is_number_unsigned());
  // No situation was passed in, and none is made up.
  EXPECT_FALSE(record.contains("current_state"));

  // An id that is not a text is stored as empty text, so the earlier t1 does not survive as if it
  // belonged to this task. The situation and the machine are stored because they are given this
  // time.
  remember_task(config, "u", {{"contextId", "s"}, {"id", 5}}, json{{"kind", "ask"}},
                json{{"m", 1}});
  record = stored("s");
  EXPECT_EQ(record["task_id"], "");
  EXPECT_EQ(record["current_state"], json({{"kind", "ask"}}));
  EXPECT_EQ(record["machine"], json({{"m", 1}}));

  // Neither an empty context nor a null task names a session, so both calls return without
  // creating a file.
  remember_task(config, "u", {{"contextId", ""}, {"id", "t"}});
  remember_task(config, "u", nullptr);
  EXPECT_FALSE(fs::exists(file("")));
}

TEST_F(SessionStore, TheTaskIdIsANonEmptyText) {
  write("a", R"({"task_id":"t-9"})"
             "\n");
  write("b", R"({"task_id":""})"
             "\n");
  write("c", R"({"task_id":7})"
             "\n");
  EXPECT_EQ(task_id_of(config, "a"), "t-9");
  // An empty text, a number and a missing session all end in the same error, so a caller need not
  // tell them apart.
  for (const std::string id : {"b", "c", "none"}) {
    EXPECT_EQ(error_of([&] { task_id_of(config, id); }).joined(),
              "本机没有会话 " + id + " 的任务号");
  }
}

TEST_F(SessionStore, AUsableTurnMovesTheSituationOnAndMergesTheLog) {
  // Already stored before the turn is saved; the turn's own log repeats these two entries, which
  // tests the merge.
  const json old_log = {entry("2024-01-01T00:00:00Z", "start"),
                        entry("2024-01-01T00:01:00Z", "answer")};
  write("s", json({{"current_state", {{"kind", "deploy"}, {"need", "stored"}}},
                   {"log", old_log},
                   {"keep", 1}})
                     .dump() +
                 "\n");
  Turn turn;
  turn.session_id = "s";
  turn.task_id = "t2";
  turn.agent_url = "https://a/a2a";
  // Says that the session goes on, so the stored situation is the base and the loaded one below is
  // set aside.
  turn.continued = true;
  turn.loaded_situation = json{{"kind", "deploy"}, {"need", "loaded"}};
  // The stage in the action is the one being answered, while the stage in the reply is the one
  // that comes next.
  turn.action = {{"action", "choose"}, {"stage", "model"}, {"choice", "qwen"}};
  turn.reply_data = {{"schema", "pexararun.options/v1"}, {"stage", "quantization"}};
  turn.machine = json{{"hardware", json::object()}};
  const json mine = entry("2024-01-01T00:02:00Z", "choose", "pexararun.options/v1");
  // The stored entries come back with other results; two equal new entries are both kept.
  turn.log = {entry("2024-01-01T00:00:00Z", "start", "changed"), old_log[1], mine, mine};

  // The returned record is the one that was written, so a caller can go on with it without loading
  // again.
  const json record = save_turn(config, turn);
  EXPECT_EQ(record, stored("s"));
  EXPECT_EQ(record["task_id"], "t2");
  EXPECT_EQ(record["agent_url"], "https://a/a2a");
  EXPECT_EQ(record["keep"], 1);
  // The need is still "stored", which shows which base was used. The choice qwen is filed under
  // the action's stage, model, both in choices and as a key of its own, and stage then moves on to
  // the reply's quantization.
  EXPECT_EQ(record["current_state"], json({{"kind", "deploy"},
                                           {"need", "stored"},
                                           {"stage", "quantization"},
                                           {"choices", {{"model", "qwen"}}},
                                           {"model", "qwen"}}));
  EXPECT_EQ(record["machine"], json({{"hardware", json::object()}}));
  // Six entries come in, two stored and four from the turn, and four remain. The result plays no
  // part in matching: the entry marked "changed" is taken as the stored one, whose old result
  // stays. The two equal new entries match nothing stored, so both are kept.
  EXPECT_EQ(record["log"], json({old_log[0], old_log[1], mine, mine}));

  // A new session starts from the situation the caller loaded.
  turn.session_id = "n";
  // The new id has no stored record, and without the continued flag the loaded situation becomes
  // the base.
  turn.continued = false;
  EXPECT_EQ(save_turn(config, turn)["current_state"]["need"], "loaded");
}

TEST_F(SessionStore, AnErrorReplyStoresOnlyTheTaskTheAddressAndTheLog) {
  const json before = {{"current_state", {{"kind", "ask"}}},
                       {"machine", {{"m", 1}}},
                       {"task_id", "t1"},
                       {"agent_url", "old"}};
  write("s", before.dump() + "\n");
  Turn turn;
  turn.session_id = "s";
  turn.task_id = "t2";
  turn.agent_url = "new";
  turn.continued = true;
  // Marks the reply as one that must not move the session on: the situation and the machine given
  // below are ignored, but the task id, address and log are still saved.
  turn.usable = false;
  turn.action = {{"action", "ask"}, {"question", "q"}};
  turn.reply_data = {{"schema", "pexararun.error/v1"}};
  turn.machine = json{{"m", 2}};
  turn.log = {entry("2024-01-01T00:00:00Z", "ask")};
  const json record = save_turn(config, turn);
  json expected = before;
  // Starts from the earlier record and replaces just the keys that may change, so an unexpected
  // change to another key fails the comparison. The updated value comes from the clock and is
  // therefore copied from the result.
  expected.update(
      {{"task_id", "t2"}, {"agent_url", "new"}, {"log", turn.log}, {"updated", record["updated"]}});
  EXPECT_EQ(record, expected);
}

TEST_F(SessionStore, TheLogKeepsItsNewestHundredEntries) {
  json log = json::array();
  for (int i = 0; i < 130; ++i) log.push_back(entry("2024-01-01T00:00:00Z", std::to_string(i)));
  write("s", json({{"log", log}}).dump() + "\n");
  Turn turn;
  turn.session_id = "s";
  // A time and action that match no stored entry, so the merge adds this one: 130 + 1 = 131
  // entries, of which the oldest 31, numbered 0 to 30, are dropped.
  turn.log = {entry("2024-01-02T00:00:00Z", "new")};
  const json kept = save_turn(config, turn)["log"];
  ASSERT_EQ(kept.size(), kLogLimit);
  EXPECT_EQ(kept[0]["action"], "31");
  EXPECT_EQ(kept[99]["action"], "new");

  json record = {{"log", json::array()}};
  // Makes 101 pushes, one over the limit, so entry 0 falls out and entry 1 comes first.
  for (int i = 0; i <= 100; ++i) push_log(record, entry("t", std::to_string(i)));
  EXPECT_EQ(record["log"].size(), kLogLimit);
  EXPECT_EQ(record["log"][0]["action"], "1");
  json not_a_list = {{"log", "x"}};
  // A log of the wrong type is replaced by a fresh list instead of stopping the push.
  push_log(not_a_list, entry("t", "a"));
  EXPECT_EQ(not_a_list["log"], json({entry("t", "a")}));

  // A turn without a session id is not stored.
  turn.session_id = "";
  // Saving without a session id is no error; the call simply leaves no file.
  save_turn(config, turn);
  EXPECT_FALSE(fs::exists(file("")));
}

TEST_F(SessionStore, AStepRunIsNotedOnlyInAnExistingRecord) {
  // Noting a step never creates a session: without a record there is nothing to add to, and no
  // file appears.
  record_step_run(config, "none", "s1", "done");
  EXPECT_FALSE(fs::exists(file("none")));

  write("s", json({{"current_state",
                    {{"kind", "deploy"},
                     {"current_step", "s1"},
                     {"steps",
                      {{{"id", "s1"}, {"title", "装驱动 "}, {"status", "pending"}},
                       {{"id", "s2"}, {"title", "部署"}, {"status", "pending"}}}}}}})
                     .dump() +
                 "\n");
  record_step_run(config, "s", "s1", "done");
  // x9 is not among the stored steps. It is added at the end without a title and becomes the
  // current step, and s2, still pending before it, is counted as done.
  record_step_run(config, "s", "x9", "failed");
  const json record = stored("s");
  // The failed unknown step is appended, and the pending step before it taken as done.
  EXPECT_EQ(record["current_state"]["steps"],
            json({{{"id", "s1"}, {"title", "装驱动 "}, {"status", "done"}},
                  {{"id", "s2"}, {"title", "部署"}, {"status", "done"}},
                  {{"id", "x9"}, {"status", "failed"}}}));
  EXPECT_EQ(record["current_state"]["current_step"], "x9");
  ASSERT_EQ(record["log"].size(), 2u);
  EXPECT_EQ(record["log"][0]["action"], "step");
  // The detail joins id and title and trims the end, while the stored title keeps its trailing
  // space. A step without a title, such as x9, is logged by its id alone.
  EXPECT_EQ(record["log"][0]["detail"], "s1 装驱动");
  EXPECT_EQ(record["log"][0]["result"], "done");
  EXPECT_EQ(record["log"][1]["detail"], "x9");
  EXPECT_EQ(record["log"][1]["result"], "failed");

  // A record without a situation still logs the run.
  write("bare", R"({"task_id":"t"})"
                "\n");
  record_step_run(config, "bare", "s1", "done");
  EXPECT_FALSE(stored("bare").contains("current_state"));
  EXPECT_EQ(stored("bare")["log"][0]["detail"], "s1");
}

TEST_F(SessionStore, AForkIsACopyUnderANewIdWithoutATask) {
  const std::string source = R"({"current_state":{"kind":"ask"},"task_id":"t1"})"
                             "\n";
  write("s", source);
  // Takes the loaded record, not the id of the source, so the source file is left byte for byte as
  // it was.
  const std::string id = fork_session(config, stored("s"), "rebuild", "重建对话");
  EXPECT_TRUE(std::regex_match(id, testing::kUuidV4)) << id;
  EXPECT_EQ(slurp(file("s")), source);
  const json copy = stored(id);
  // The copied task belongs to the source's conversation. With the id emptied, task_id_of refuses
  // the fork until a new task has been remembered for it.
  EXPECT_EQ(copy["task_id"], "");
  EXPECT_EQ(copy["current_state"], json({{"kind", "ask"}}));
  const json last = copy["log"].back();
  EXPECT_EQ(last["action"], "rebuild");
  EXPECT_EQ(last["detail"], "重建对话");
  // The entry about the fork is written to the copy and names the copy's own id.
  EXPECT_EQ(last["result"], "另开新对话 " + id);
  EXPECT_EQ(error_of([&] { task_id_of(config, id); }).joined(), "本机没有会话 " + id + " 的任务号");
}

TEST_F(SessionStore, LogEntriesCutTextsByCharactersAndStampUtcTime) {
  std::string long_detail;
  for (int i = 0; i < 600; ++i) long_detail += "字";
  const std::string long_action(2000, 'a');
  const json e = log_entry(long_action, long_detail, std::nullopt);
  EXPECT_EQ(e["action"], long_action);
  // Each character takes three bytes in UTF-8, so 500 of the 600 give 1500 bytes. A cut by bytes
  // would keep far fewer characters. The action above is not cut at all, while the result below
  // has the same limit of 500.
  EXPECT_EQ(e["detail"].get<std::string>().size(), 500u * 3);
  EXPECT_TRUE(e["result"].is_null());
  EXPECT_TRUE(std::regex_match(e["time"].get<std::string>(), kTime)) << e["time"];
  EXPECT_EQ(log_entry("a", "d", std::string(501, 'r'))["result"], std::string(500, 'r'));
  EXPECT_EQ(json(e).dump().find("\"action\""),
            1u);  // keys in the order action, detail, result, time

  using std::chrono::seconds;
  using std::chrono::system_clock;
  // A time before 1970 is raised to the epoch. The last value is the final second of a leap day;
  // one second later would be the first of March.
  const std::pair<system_clock::time_point, std::string> times[] = {
      {system_clock::time_point{}, "1970-01-01T00:00:00Z"},
      {system_clock::time_point{} - seconds(1), "1970-01-01T00:00:00Z"},
      {system_clock::time_point{} + seconds(1709251199), "2024-02-29T23:59:59Z"},
  };
  for (const auto& [t, text] : times) EXPECT_EQ(utc_time_text(t), text);
}

TEST_F(SessionStore, TwoProcessesAppendingToOneSessionLoseNoLine) {
  const std::string writer = fakes::program_file("process_session_writer").string();
  const std::string home = paths::home_dir(config).string();
  constexpr int kEach = 60;
  // A thread starts the second writer while this one starts the first, so that the two programs
  // overlap on the same file. The lambda holds references to locals, which stay valid because of
  // the join below.
  std::thread other([&] {
    process::run_hidden(writer, {home, "shared", std::to_string(kEach), "b"});
  });
  process::run_hidden(writer, {home, "shared", std::to_string(kEach), "a"});
  // Both writers must have finished before the file is read, or lines could be missing from the
  // count.
  other.join();

  const std::vector<std::string> all = lines("shared");
  ASSERT_EQ(all.size(), 2u * kEach);
  std::set<std::string> tasks;
  // parse throws on a line that two writers mixed together, and at throws when the key is missing,
  // so the count of 120 alone is not the whole test. The set then shows that no line stands in
  // twice for a lost one.
  for (const std::string& line : all) tasks.insert(json::parse(line).at("task_id"));
  EXPECT_EQ(tasks.size(), 2u * kEach);
  EXPECT_TRUE(tasks.contains("a-" + std::to_string(kEach)));
  EXPECT_TRUE(tasks.contains("b-1"));
}

}  // namespace
}  // namespace pxk::arena
