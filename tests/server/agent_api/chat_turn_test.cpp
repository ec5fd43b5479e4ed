// The chat turn in memory and over a real connection, where what happens meanwhile matters: a
// client that leaves (before the tool, while it waits, before the commit), the next turn that
// goes on in a copy of the Pexara Arena session, and what the user did to the conversation while
// a turn ran. No chat model: the keyword rule routes, so only the fake Pexara Arena answers.
#include "server/agent_api/chat_turn.hpp"

#include <gtest/gtest.h>

#include <future>

#include "core/arena/session_store.hpp"
#include "server/arena_api/service_fixture.hpp"
#include "server/conversations/conversation_store.hpp"
#include "server/conversations/interface_events.hpp"
#include "server/http/running_server.hpp"
#include "support/files.hpp"
#include "support/raw_http.hpp"
#include "support/system.hpp"

namespace pxk::server::agent_api {
namespace {

using nlohmann::json;
using pxk::testing::eventually;

class ChatTurnTest : public server::testing::SignedInRoutesTest {
 protected:
  http::Response chat(const json& body) { return call("POST", "/api/v1/agent/chat", body.dump()); }
  // A first turn that opens a deployment session with a plan; its conversation id.
  std::string deployment_session() {
    arena.add_turns({{{"action", "start"}, {"kind", "plan"}}});
    const auto r = chat({{"message", "部署 qwen"}});
    EXPECT_EQ(r.status, 200) << r.body;
    return body_of(r)["session_id"];
  }
  std::filesystem::path file(const std::string& id) {
    return config.data_home.path / "conversations" / (id + ".json");
  }
  Session stored(const std::string& id) {
    return Session::deserialize(pxk::testing::slurp(file(id)));
  }
  bool interrupted(const std::string& id) {
    return state().interrupted.with([&](const auto& ids) { return ids.contains(id); });
  }
  size_t sends() { return arena.requests_to("send_message").size(); }

  // Opens the gate at the end of the scope, so that a turn held there ends whatever failed.
  struct ReleaseAtEnd {
    const fakes::FakeArena& arena;
    ~ReleaseAtEnd() { arena.release("tool"); }
  };
};

TEST_F(ChatTurnTest, AClientGoneBeforeTheToolLeavesNothingAndNoMark) {
  state();
  const auto view =
      chat_turn(state(), ChatIn{std::nullopt, "部署 qwen", std::nullopt}, [] { return true; });
  EXPECT_EQ(view, std::nullopt);
  EXPECT_EQ(sends(), 0u);
  EXPECT_EQ(probes, 0);
  EXPECT_TRUE(state().interrupted.copy().empty());
  EXPECT_TRUE(state().conversations.copy().empty());
  EXPECT_FALSE(std::filesystem::exists(config.data_home.path / "conversations"));
}

TEST_F(ChatTurnTest, AClientGoneBeforeTheCommitIsMarkedAndTheFileKept) {
  const std::string id = deployment_session();
  const std::string bytes = pxk::testing::slurp(file(id));
  arena.add_turns({{{"action", "answer"}, {"kind", "plan"}}});
  int checks = 0;
  const auto view =
      chat_turn(state(), ChatIn{id, "继续", std::nullopt}, [&] { return ++checks > 1; });
  EXPECT_EQ(view, std::nullopt);
  EXPECT_EQ(checks, 2);
  EXPECT_EQ(sends(), 2u) << "the tool had run";
  EXPECT_TRUE(interrupted(id));
  EXPECT_EQ(pxk::testing::slurp(file(id)), bytes);

  // A failing tool is done: no mark.
  state().interrupted.with([](auto& ids) { ids.clear(); });
  arena.script(
      {{"routes", {{"send_message", {{"replies", {{{"status", 502}, {"text", "down"}}}}}}}}});
  EXPECT_EQ(chat({{"message", "继续"}, {"session_id", id}}).status, 502);
  EXPECT_FALSE(interrupted(id));
  EXPECT_EQ(pxk::testing::slurp(file(id)), bytes);
}

TEST_F(ChatTurnTest, ATurnStoppedWhileTheToolWaitsMakesTheNextGoOnInACopyOfTheSession) {
  // Under wine, with other cases running beside it, the turn's one look at the connection table
  // after the tool has at times missed the client's close (in 3 of about 12 full runs, twice in a
  // row once; alone it passed every time); HttpServer.AHandlerSeesItsClientGo tests a close seen
  // through that table there.
  if (pxk::testing::under_wine()) {
    GTEST_SKIP() << "under wine a look at the connection table can miss a close under load";
  }
  const std::string id = deployment_session();
  const Session first = stored(id);
  const std::string old_sid = *first.state.arena_sid;
  ASSERT_TRUE(first.state.arena_entry);
  const std::string bytes = pxk::testing::slurp(file(id));

  http::ServerOptions options;
  options.client_poll = std::chrono::hours(1);  // only the turn's own check points look
  http::testing::RunningServer server(service::build_router(shared_state()), options);
  const uint16_t port = server.port();
  const ReleaseAtEnd release{arena};

  arena.add_turns({{{"action", "answer"}, {"kind", "plan"}, {"hold", "tool"}}});
  {
    pxk::testing::RawConnection client(port);
    const std::string body = json{{"message", "继续"}, {"session_id", id}}.dump();
    ASSERT_TRUE(client.send(
        "POST /api/v1/agent/chat HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + state().token +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body));
    ASSERT_TRUE(eventually([&] { return sends() == 2; }));
  }
  arena.release("tool");
  // The abandoned turn's handler has ended once its guard has noted it.
  ASSERT_TRUE(eventually([&] { return interrupted(id); }));
  EXPECT_EQ(pxk::testing::slurp(file(id)), bytes) << "nothing of the stopped turn is saved";

  arena.add_turns({{{"action", "answer"}, {"kind", "need_info"}}});
  const auto next = chat({{"message", "然后呢"}, {"session_id", id}});
  ASSERT_EQ(next.status, 200) << next.body;
  EXPECT_FALSE(interrupted(id));

  const Session s = stored(id);
  ASSERT_EQ(s.turns.size(), 2u);
  const std::pair<std::string, std::string> stopped("stopped", std::string(kStoppedText));
  EXPECT_EQ(s.checkpoints[1].rebuild, stopped);
  EXPECT_EQ(s.checkpoints[1].arena_sid, old_sid);
  EXPECT_EQ(s.state.rebuild, std::nullopt);
  ASSERT_TRUE(s.state.arena_sid);
  const std::string new_sid = *s.state.arena_sid;
  EXPECT_NE(new_sid, old_sid);
  EXPECT_EQ(body_of(next)["arena_session_id"], new_sid);
  EXPECT_EQ(body_of(next)["replay_pending"], false);

  // The answer went to the copy, which logs why it was made; the old record is untouched.
  const auto last_send = arena.requests_to("send_message").back().json();
  EXPECT_EQ(last_send["params"]["message"]["contextId"], new_sid);
  EXPECT_FALSE(last_send["params"]["message"].contains("taskId"));
  const auto copy = arena::load_session(config, new_sid);
  ASSERT_TRUE(copy);
  bool logged = false;
  for (const auto& entry : (*copy)["log"]) {
    logged = logged || (entry["action"] == "stopped" && entry["detail"] == kStoppedText &&
                        entry["result"] == "另开新对话 " + new_sid);
  }
  EXPECT_TRUE(logged) << copy->dump();
}

TEST_F(ChatTurnTest, AStoppedMarkTakesThePlaceOfAPendingRollback) {
  const std::string id = deployment_session();
  Session restored = stored(id);
  restored.state.rebuild = std::pair<std::string, std::string>("rollback", "回到第 0 轮");
  conversations::save_conversation(state(), restored);
  state().interrupted.with([&](auto& ids) { ids.insert(id); });

  arena.add_turns({{{"action", "answer"}, {"kind", "need_info"}}});
  ASSERT_EQ(chat({{"message", "继续"}, {"session_id", id}}).status, 200);
  const Session s = stored(id);
  EXPECT_EQ(s.checkpoints[1].rebuild,
            (std::pair<std::string, std::string>("stopped", std::string(kStoppedText))));
  const auto copy = arena::load_session(config, *s.state.arena_sid);
  ASSERT_TRUE(copy);
  EXPECT_EQ((*copy)["log"].back()["action"], "answer");
  std::vector<std::string> rebuilds;
  for (const auto& entry : (*copy)["log"]) {
    if (entry["action"] == "stopped" || entry["action"] == "rollback")
      rebuilds.push_back(entry["action"]);
  }
  EXPECT_EQ(rebuilds, std::vector<std::string>{"stopped"});
}

TEST_F(ChatTurnTest, WhatTheUserDidWhileATurnRanIsKept) {
  const std::string id = deployment_session();
  const std::string sid = *stored(id).state.arena_sid;
  arena.add_turns({{{"action", "answer"}, {"kind", "plan"}, {"hold", "tool"}}});
  auto turn = std::async(std::launch::async, [&] {
    return chat({{"message", "继续"}, {"session_id", id}});
  });
  const ReleaseAtEnd release{arena};
  ASSERT_TRUE(eventually([&] { return sends() == 2; }));

  conversations::note_interface_event(state(), sid, "step s1 succeeded");
  const auto renamed = call("PATCH", "/api/v1/agent/sessions/" + id, R"({"title":"新名字"})");
  EXPECT_EQ(renamed.status, 200) << renamed.body;
  const auto rated =
      call("POST", "/api/v1/agent/sessions/" + id + "/feedback", R"({"turn":0,"rating":"up"})");
  EXPECT_EQ(rated.status, 200) << rated.body;
  conversations::close_service_session(state(), sid,
                                       "the user reported the result to Pexara Arena: it works");
  arena.release("tool");
  const auto answer = turn.get();
  ASSERT_EQ(answer.status, 200) << answer.body;

  const Session s = stored(id);
  ASSERT_EQ(s.turns.size(), 2u);
  EXPECT_EQ(s.title, "新名字");
  EXPECT_EQ(s.turns[0].rating, "up");
  EXPECT_EQ(s.state.notes,
            (std::vector<std::string>{"step s1 succeeded",
                                      "the user reported the result to Pexara Arena: it works"}));
  EXPECT_EQ(s.state.arena_sid, std::nullopt) << "the session was closed meanwhile";
  EXPECT_EQ(s.state.arena_kind, std::nullopt);
  EXPECT_TRUE(s.state.arena_log.empty());
  EXPECT_EQ(s.state.arena_entry, std::nullopt);
  EXPECT_EQ(s.checkpoints[1].arena_sid, sid);
}

TEST_F(ChatTurnTest, NotesConsumedByTheTurnAreNotAddedAgain) {
  const std::string id = deployment_session();
  const std::string sid = *stored(id).state.arena_sid;
  conversations::note_interface_event(state(), sid, "step s1 succeeded");
  arena.add_turns({{{"action", "answer"}, {"kind", "plan"}, {"hold", "tool"}}});
  auto turn = std::async(std::launch::async, [&] {
    return chat({{"message", "继续"}, {"session_id", id}});
  });
  const ReleaseAtEnd release{arena};
  ASSERT_TRUE(eventually([&] { return sends() == 2; }));
  conversations::note_interface_event(state(), sid, "step s2 succeeded");
  arena.release("tool");
  ASSERT_EQ(turn.get().status, 200);
  const Session s = stored(id);
  EXPECT_EQ(s.state.notes, std::vector<std::string>{"step s2 succeeded"});
  EXPECT_EQ(s.checkpoints[1].notes, std::vector<std::string>{"step s1 succeeded"});
  EXPECT_EQ(s.state.messages[s.checkpoints[1].messages.size()]["content"],
            "[interface events: step s1 succeeded]\n继续");
}

}  // namespace
}  // namespace pxk::server::agent_api
