/*
 * Runs the arena actions against a scripted fake service and checks both ends: the messages that
 * arrived there and the session records left in the store. A start opens a context and stores a
 * record, and later actions take their task id, machine and log from that record. When the service
 * no longer knows the task, the action is sent once more without the task id, provided the record
 * holds a situation. The tests read the wire through messages(), so the order of calls is the
 * order of the indexes into its result. A table at the end covers the detail text built for log
 * entries.
 */
#include "core/arena/actions.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "common/error.hpp"
#include "core/arena/reply_kinds.hpp"
#include "core/arena/session_store.hpp"
#include "core/paths.hpp"
#include "support/arena_fixture.hpp"
#include "support/error_of.hpp"

namespace pxk::arena {
namespace {

using nlohmann::json;
using testing::error_of;

// The smallest machine description the tests need: its client part must turn up in the state that
// is sent, and the whole of it in the stored record.
const json kProfile = {{"hardware", {{"gpus", json::array()}}}, {"client", {{"version", "0.3.0"}}}};

class Actions : public testing::ArenaTest {
 protected:
  // The token comes from the configuration, so these tests need no credentials file.
  Actions() { config.arena_token = arena.token(); }

  // The A2A message of every SendMessage, in order.
  std::vector<json> messages() const {
    std::vector<json> out;
    for (const auto& r : arena.requests_to("send_message"))
      out.push_back(r.json()["params"]["message"]);
    return out;
  }
  // Must run before the action under test, since the language and the notes are read from this
  // file when the message is built.
  void write_settings(const json& settings) const {
    // An ofstream does not create folders; without this the write would fail without a sound and
    // the settings would be missing.
    std::filesystem::create_directories(paths::home_dir(config));
    // The stream is a temporary, so the file is flushed and closed by the end of this statement.
    std::ofstream(paths::home_dir(config) / "settings.json") << settings.dump();
  }
  // A session record with a task id the fake never handed out, as after a restart of the service.
  void store(const std::string& id, json record) const { append_session(config, id, record); }
};

TEST_F(Actions, AStartOpensANewSessionWithTheWholeStateDocument) {
  // The lengths show the order of the steps: trimming first and cutting to 4000 afterwards leaves
  // 4000 letters. Cutting first would keep the two leading blanks in the count and leave 3998.
  write_settings({{"language", "en"}, {"arena_notes", "  " + std::string(5000, 'n') + " "}});
  arena.add_turns({{{"action", "start"}, {"kind", "plan"}, {"context_id", "ctx-new"}}});
  // One text feeds two limits: of the 2500 characters, 2000 are kept as the need and 500 as the
  // detail of the log entry.
  const TaskReply reply = start_session(client(), kProfile, std::string(2500, 'x'));
  EXPECT_EQ(reply.context_id, "ctx-new");

  const std::vector<json> sent = messages();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].contains("contextId"));
  EXPECT_FALSE(sent[0].contains("taskId"));
  EXPECT_EQ(sent[0]["role"], "ROLE_USER");
  ASSERT_EQ(sent[0]["parts"].size(), 1u) << "the data part alone";
  const json data = sent[0]["parts"][0]["data"];
  EXPECT_EQ(data["action"], "start");
  EXPECT_EQ(data["language"], "en");
  EXPECT_EQ(data["need"], std::string(2000, 'x'));
  EXPECT_FALSE(data.contains("profile"));
  const json& state = data["state"];
  EXPECT_EQ(state["notes"], std::string(4000, 'n'));
  EXPECT_EQ(state["client"]["version"], "0.3.0");
  EXPECT_TRUE(state["deployments"].is_array()) << "fitted to the template";
  EXPECT_EQ(state["situation"]["kind"], "deploy");
  ASSERT_EQ(state["log"].size(), 1u);
  EXPECT_EQ(state["log"][0]["action"], "start");
  EXPECT_EQ(state["log"][0]["detail"], std::string(500, 'x'));
  // The entry is logged before the reply exists, so its result is null on the wire; the stored
  // record checked below has it filled in.
  EXPECT_EQ(state["log"][0]["result"], nullptr);

  const auto record = load_session(config, "ctx-new");
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["machine"], kProfile);
  EXPECT_EQ((*record)["log"].back()["result"], reply_summary(reply.data));
}

TEST_F(Actions, AddressingFollowsTheStoredRecord) {
  // Trimming turns these notes into an empty text, which must not be sent as notes.
  write_settings({{"arena_notes", " \t "}});
  arena.add_turns({{{"action", "start"}, {"kind", "need_info"}, {"context_id", "ctx-a"}},
                   {{"action", "answer"}, {"kind", "plan"}}});
  start_session(client(), kProfile, "deploy");
  answer(client(), "ctx-a", nullptr, "8 GB");
  // This context has no record in the store, so the id is passed on as given, but there is no task
  // id or earlier log to go with it.
  send_action(client(), {{"action", "answer"}, {"text", "hi"}}, std::string("ctx-unknown"));

  const std::vector<json> sent = messages();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1]["contextId"], "ctx-a");
  // The expected task id is read back from the store, because the fake hands it out during the
  // start.
  EXPECT_EQ(sent[1]["taskId"], load_session(config, "ctx-a").value()["task_id"]);
  EXPECT_NE(sent[1]["messageId"], sent[0]["messageId"]);
  const json& state = sent[1]["parts"][0]["data"]["state"];
  // Asking with a null default accepts both a missing key and an explicit null.
  EXPECT_EQ(state.value("notes", json()), nullptr) << "notes of white space only";
  EXPECT_EQ(state["client"]["version"], "0.3.0") << "the stored machine, as no profile came";
  // The start from the record plus the answer now being sent.
  ASSERT_EQ(state["log"].size(), 2u);
  EXPECT_EQ(state["log"][1]["detail"], "8 GB");

  EXPECT_EQ(sent[2]["contextId"], "ctx-unknown");
  EXPECT_FALSE(sent[2].contains("taskId"));
  EXPECT_EQ(sent[2]["parts"][0]["data"]["state"]["log"].size(), 1u);
}

TEST_F(Actions, ALostTaskIsResumedOnceWhenTheSessionHasASituation) {
  const json situation = {{"kind", "deploy"}, {"need", "old"}};
  // The record has a current_state, which is what makes a resume possible; compare the record
  // without one further down.
  store("s1", {{"task_id", "task-gone"},
               {"current_state", situation},
               {"log", json::array({{{"action", "start"},
                                     {"detail", "old"},
                                     {"result", nullptr},
                                     {"time", "2026-01-01T00:00:00Z"}}})}});
  arena.add_turns({{{"action", "answer"}, {"kind", "plan"}}});
  // The answer text differs from the stored need, so the check on the situation can tell which of
  // the two was sent.
  answer(client(), "s1", kProfile, "again");

  const std::vector<json> sent = messages();
  ASSERT_EQ(sent.size(), 2u) << "the lost task and exactly one resend";
  EXPECT_EQ(sent[0]["taskId"], "task-gone");
  // The resend drops the dead task id but keeps the context id, so the service can open a new task
  // for the same session.
  EXPECT_FALSE(sent[1].contains("taskId"));
  EXPECT_EQ(sent[1]["contextId"], "s1");
  EXPECT_NE(sent[1]["messageId"], sent[0]["messageId"]);
  const json& log = sent[1]["parts"][0]["data"]["state"]["log"];
  // The stored start, the inserted resume entry and the answer, in that order: the resume must
  // come before the action that caused it.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1]["action"], "resume");
  EXPECT_EQ(log[1]["detail"], "Pexara Arena 已删除这段对话");
  EXPECT_EQ(log[1]["result"], "按状态文件在新任务里接着聊");
  EXPECT_EQ(log[2]["action"], "answer");
  EXPECT_EQ(sent[1]["parts"][0]["data"]["state"]["situation"]["need"], "old") << "the stored one";
}

TEST_F(Actions, SessionNotFoundRepliesAreResumedToo) {
  start_session(client(), kProfile, "x");  // ctx-1 with its task and situation
  // Here the loss is reported inside an ordinary reply, not as a failed call: the first answer
  // gets session_not_found, the resend gets a real one.
  arena.add_turns(
      {{{"action", "answer"}, {"kind", "error"}, {"data", {{"error", "session_not_found"}}}},
       {{"action", "answer"}, {"kind", "answer"}}});
  const TaskReply reply = answer(client(), "ctx-1", kProfile, "more");
  EXPECT_EQ(reply_schema(reply), "pexararun.answer/v1");
  const std::vector<json> sent = messages();
  // The start, the refused answer and its resend.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_FALSE(sent[2].contains("taskId"));
  const json& log = sent[2]["parts"][0]["data"]["state"]["log"];
  // The answer itself is the last entry, so the resume is the one before it.
  EXPECT_EQ(log[log.size() - 2]["action"], "resume");
}

TEST_F(Actions, WithoutASituationALostTaskIsAnError) {
  // No current_state in this record, so there is nothing to rebuild a task from.
  store("s1", {{"task_id", "task-gone"}});
  EXPECT_EQ(error_of([&] { answer(client(), "s1", kProfile, "x"); }).message(),
            "Pexara Arena 错误：Task not found");
  // A single message shows that no resend was tried before the error came out.
  EXPECT_EQ(messages().size(), 1u);
}

TEST(ActionDetail, ByKind) {
  // The rows fix these rules: success counts as true only for a real boolean, so "yes" gives
  // false. Empty or missing parts leave no stray blank, but choose keeps its colon even without a
  // stage. Other actions take the first usable text, passing over empty strings and values that
  // are not strings, such as the question 3. An action that is not a string, or a document that is
  // not an object, is no error.
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"action", "report_result"}, {"success", true}, {"note", ""}}, "success=true"},
      {{{"action", "report_result"}, {"success", "yes"}, {"note", "ok"}}, "success=false ok"},
      {{{"action", "report_issue"}, {"step_id", "s2"}, {"error_text", "exit=1"}}, "s2 exit=1"},
      {{{"action", "report_issue"}}, ""},
      {{{"action", "choose"}, {"stage", ""}, {"choice", "2"}}, ": 2"},
      {{{"action", "answer"}, {"text", ""}, {"need", "n"}}, "n"},
      {{{"action", "ask"}, {"question", 3}, {"text", "t"}}, "t"},
      {{{"action", 7}, {"error_text", "e"}}, "e"},
      {json::array(), ""},
  };
  for (const auto& [action, detail] : cases) EXPECT_EQ(action_detail(action), detail) << action;
}

}  // namespace
}  // namespace pxk::arena
