// POST /api/v1/agent/chat through `pxk serve` fed what a careless or hostile peer sends: request
// bodies of the wrong types, chat-model answers of every wrong shape, and stored conversations
// edited by hand. Every turn answers, and what it stores reads back and carries the next turn.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fakes/chat_model.hpp"
#include "fakes/fake_arena.hpp"
#include "server/conversation.hpp"
#include "support/files.hpp"
#include "support/port_block.hpp"
#include "support/running_service.hpp"
#include "support/system.hpp"

namespace pxk::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using server::Session;

// Sends chat turns to a running service whose chat model and arena are fakes, then reads the
// stored conversation files to see what each turn left behind. `start` has to come first in a
// test, since the other helpers use the service it creates and the settings that point it at the
// fake model. Model answers are queued before the turn that uses them. One test sends bad
// requests, one queues bad model answers, and one writes bad files before the service reads them.
uint16_t port(int i) {
  return static_cast<uint16_t>(own_port_block() + 40 + i);
}

const std::string kCompletions = "/v1/chat/completions";

class ChatHostile : public ::testing::Test {
 protected:
  // Each test passes its own index, so no two tests of this file share a port.
  void start(int i) {
    service_.emplace(port(i), std::vector<EnvVar>{{"PEXARA_ARENA_AGENT_URL", arena_.agent_url()},
                                                  {"PEXARA_ARENA_TOKEN", arena_.token()}});
    const json llm = {{"agent_llm", {{"base_url", model_.base_url()}, {"model", "router"}}}};
    ASSERT_EQ(service_->client().Put("/api/v1/settings", llm.dump(), "application/json")->status,
              200);
  }
  std::pair<int, std::string> chat(const std::string& body) {
    auto r = service_->client().Post("/api/v1/agent/chat", body, "application/json");
    // A request without a response becomes status 0, which fails the caller's comparison instead
    // of dereferencing an empty result.
    if (!r) return {0, ""};
    return {r->status, r->body};
  }
  fs::path file(const std::string& id) const {
    return service_->home() / "conversations" / (id + ".json");
  }
  // Reads the file from disk through the service's own parser, so a turn that stored something
  // unreadable fails here.
  Session stored(const std::string& id) const { return Session::deserialize(slurp(file(id))); }

  // Members are destroyed in reverse order, so the service stops before the fakes it talks to.
  // Keep it declared last.
  fakes::ChatModel model_;
  fakes::FakeArena arena_;
  std::optional<RunningService> service_;
};

TEST_F(ChatHostile, BodiesOfTheWrongTypesAreRefusedAndForeignIdsStartAfresh) {
  start(0);
  const std::string kRefused = "Failed to deserialize the JSON body into the target type: ";
  // The column is where the parser stood when it met the wrong type. For `{"message": 5}` the
  // number is character 13 and counts as read; a list is reported at 12, before its bracket.
  const std::pair<std::string, std::string> refused[] = {
      {R"({"message": 5})",
       "message: invalid type: integer `5`, expected a string at line 1 column 13"},
      {R"({"message": null})",
       "message: invalid type: null, expected a string at line 1 column 16"},
      {R"({"message": []})",
       "message: invalid type: sequence, expected a string at line 1 column 12"},
      {R"({"message": "hi", "session_id": 5})",
       "session_id: invalid type: integer `5`, expected a string at line 1 column 33"},
      {R"({"message": "hi", "action": 5})",
       "action: invalid type: integer `5`, expected a string at line 1 column 29"},
      {R"("x")", R"(invalid type: string "x", expected struct ChatIn at line 1 column 3)"},
  };
  for (const auto& [body, message] : refused) {
    EXPECT_EQ(chat(body), std::make_pair(422, kRefused + message)) << body;
  }
  EXPECT_EQ(chat(R"({"message": " \u3000\n "})"),
            std::make_pair(400, std::string(R"({"error":{"message":"message 不能为空"}})")));
  // A refused request must leave no trace: no folder was created and the model was not asked.
  EXPECT_FALSE(fs::exists(service_->home() / "conversations"));
  EXPECT_TRUE(model_.calls_to(kCompletions).empty());

  for (const std::string id : {"../../daemon", "ag-1-00000001/../x", "ag-1-0000000%2F"}) {
    model_.then_scripted(kCompletions, {{"content", "好"}});
    const auto [status, body] = chat(json{{"message", "你好"}, {"session_id", id}}.dump());
    ASSERT_EQ(status, 200) << body;
    const std::string fresh = json::parse(body)["session_id"];
    // The foreign id is dropped without an error, and the turn is stored as the first one of a new
    // conversation.
    EXPECT_NE(fresh, id);
    EXPECT_EQ(stored(fresh).turns.size(), 1u);
  }
  EXPECT_TRUE(fs::exists(service_->home() / "daemon.json"));

  // A message past 4000 characters is cut at a character, and the title at 40 with "…".
  std::string long_message;
  // Each of these characters takes 3 bytes in UTF-8, so 4000 characters are 12000 bytes and the
  // title's 40 are 120. A limit counted in bytes would keep only a third of the text or split a
  // character.
  for (int i = 0; i < 4500; ++i) long_message += "长";
  model_.then_scripted(kCompletions, {{"content", "好"}});
  const auto [status, body] = chat(json{{"message", long_message + "尾"}}.dump());
  ASSERT_EQ(status, 200) << body;
  const Session s = stored(json::parse(body)["session_id"]);
  EXPECT_EQ(s.turns[0].user, long_message.substr(0, 4000 * 3));
  EXPECT_EQ(s.title, long_message.substr(0, 40 * 3) + "…");
}

// Whatever the model answers, the turn stands, its file reads back, and the conversation goes on.
TEST_F(ChatHostile, ModelAnswersOfAnyShapeLeaveAConversationThatGoesOn) {
  // The keyword rule routes the turns whose answer reads as none to a tool, which probes the
  // machine.
  if (under_wine()) GTEST_SKIP() << kNoPowerShell;
  start(1);
  // The wrong type moves one level deeper from row to row, from the missing list down to a tool
  // call's name and arguments. The last three are no object at all, and `nul` is not even JSON.
  const std::string answers[] = {
      R"({})",
      R"({"choices": 5})",
      R"({"choices": []})",
      R"({"choices": [5]})",
      R"({"choices": [{"message": 5}]})",
      R"({"choices": [{"message": {"content": 5}}]})",
      R"({"choices": [{"message": {"content": null, "tool_calls": 5}}]})",
      R"({"choices": [{"message": {"tool_calls": [5]}}]})",
      R"({"choices": [{"message": {"tool_calls": [{"id": 5, "function": 5}]}}]})",
      R"({"choices": [{"message": {"tool_calls": [{"id": "c", "function": {"name": 5}}]}}]})",
      R"({"choices": [{"message": {"tool_calls": [{"id": ["c"], "function": {"name": "ask_arena", "arguments": 7}}]}}]})",
      R"([])",
      R"("x")",
      R"(nul)",
  };
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer);
    arena_.add_turns({{{"kind", "answer"}}, {{"kind", "answer"}}});
    // The same answer is queued twice, so a turn that asks the model a second time meets the same
    // shape again.
    model_.then(kCompletions, {200, answer});
    model_.then(kCompletions, {200, answer});
    const auto [status, body] = chat(R"({"message": "帮我部署"})");
    ASSERT_EQ(status, 200) << body;
    const std::string id = json::parse(body)["session_id"];
    ASSERT_EQ(stored(id).turns.size(), 1u);

    model_.then_scripted(kCompletions, {{"content", "好"}});
    // The second turn has to load what the bad answer left in the file. The id stays the same and
    // the turns grow to 2, so the conversation was continued and not replaced.
    const auto next = chat(json{{"message", "再来"}, {"session_id", id}}.dump());
    ASSERT_EQ(next.first, 200) << next.second;
    EXPECT_EQ(json::parse(next.second)["session_id"], id);
    EXPECT_EQ(stored(id).turns.size(), 2u);
  }
}

TEST_F(ChatHostile, HandEditedAgentStatesCarryTheNextTurn) {
  start(2);
  const std::string states[] = {
      // messages that are not chat messages
      R"({"messages": [5, "x", {"role": 5}, null], "arena_sid": null, "arena_kind": null,
          "stage": null, "notes": [], "arena_log": [], "arena_entry": null, "rebuild": null})",
      // an unknown kind and rebuild, a record that is no object
      R"({"messages": [], "arena_sid": "ctx-zz", "arena_kind": "weird", "stage": "s",
          "notes": ["n"], "arena_log": [], "arena_entry": 5, "rebuild": ["weird", "t"]})",
      // a record of odd values to copy, an id no file could have
      R"({"messages": [], "arena_sid": "../../../x", "arena_kind": "deploy", "stage": null,
          "notes": [], "arena_log": [], "arena_entry": {"task_id": 5, "log": 5},
          "rebuild": ["fork", "t"]})",
      R"({"messages": [], "arena_sid": "", "arena_kind": "ask", "stage": "", "notes": [],
          "arena_log": [], "arena_entry": [], "rebuild": ["stopped", ""]})",
  };
  int n = 0;
  for (const auto& state : states) {
    SCOPED_TRACE(state);
    // The ids run from `ag-5-00000000` to `ag-5-00000003`. The single digit completes a group of
    // eight, so a tenth state would be the last to fit this form.
    const std::string id = "ag-5-0000000" + std::to_string(n++);
    // No turn has run yet, so the folder may not exist.
    fs::create_directories(file(id).parent_path());
    // The state is pasted in as raw text, because going through the service's own types could
    // repair the very values under test. The stream closes at the end of the statement, before the
    // request reads the file.
    std::ofstream(file(id)) << R"({"id": ")" << id
                            << R"(", "title": "t", "created": 1, "updated": 1, "forked_from": null,
        "state": )" << state << R"(, "turns": [], "checkpoints": []})";
    arena_.add_turns({{{"kind", "options"}}});
    model_.then_scripted(kCompletions, {{"content", "好"}});
    const auto [status, body] = chat(json{{"message", "继续"}, {"session_id", id}}.dump());
    ASSERT_EQ(status, 200) << body;
    // An unreadable file could also be answered by starting afresh; the unchanged id shows that
    // the edited one was loaded. It began with no turns and no checkpoints, so one of each belongs
    // to this turn.
    EXPECT_EQ(json::parse(body)["session_id"], id);
    const Session s = stored(id);
    EXPECT_EQ(s.turns.size(), 1u);
    EXPECT_EQ(s.checkpoints.size(), 1u);
  }
  // Nothing was written outside the data home's own folders.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(service_->home())) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order, so the names are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"arena-sessions", "conversations", "daemon.json",
                                             "settings.json"}));
}

}  // namespace
}  // namespace pxk::testing
