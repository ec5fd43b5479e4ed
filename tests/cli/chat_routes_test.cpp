// POST /api/v1/agent/chat through `pxk serve` as a whole process, with the fake chat model as the
// user's own model and the fake Pexara Arena behind the tools: what the model is asked, what the
// turn answers and what the conversation file keeps.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/chat_model.hpp"
#include "fakes/fake_arena.hpp"
#include "server/agent_api/chat_prompt.hpp"
#include "server/agent_api/tool_message.hpp"
#include "server/conversation.hpp"
#include "support/files.hpp"
#include "support/port_block.hpp"
#include "support/running_service.hpp"
#include "support/system.hpp"

namespace pxk::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using server::AgentState;
using server::Session;

// Drives chat turns over HTTP and checks each from up to three sides: the JSON answer, the
// requests the two fakes recorded, and the conversation file read back as a Session. start() has
// to come first, because the chat and file helpers use the running service, and fake replies are
// queued before the chat that consumes them. The fakes record for the whole test, so request
// counts are running totals. Each test passes its own index to start(); offsets 50 to 58 stay
// clear of the 45 and 60 to 66 used by the conversation tests.
uint16_t port(int i) {
  return static_cast<uint16_t>(own_port_block() + 50 + i);
}

const std::string kCompletions = "/v1/chat/completions";
const std::string kPlanWithoutOnlineModel =
    std::string(PXK_SOURCE_DIR) + "/tests/cli/data/plan.json";

// A status of 0 means no HTTP answer arrived, so a check against an expected status fails
// normally.
struct Answer {
  int status = 0;
  std::string body;
  // Parses anew on each call and throws when the body is not JSON.
  json value() const { return json::parse(body); }
};

// Gives only the id and the name. The history the service keeps adds the type "function" and the
// arguments "{}".
json tool_call(const std::string& id, const std::string& name) {
  return {{"id", id}, {"name", name}};
}

class ChatTurn : public ::testing::Test {
 protected:
  // The service with a plan that has no online model; `own_model`: the fake as the user's model.
  void start(int i, bool own_model = true) {
    // The service learns the fake arena's address and token from its environment, so both have to
    // be known before the process starts.
    service_.emplace(port(i),
                     std::vector<EnvVar>{{"PEXARA_ARENA_AGENT_URL", arena_.agent_url()},
                                         {"PEXARA_ARENA_TOKEN", arena_.token()}},
                     std::vector<std::string>{"--plan", kPlanWithoutOnlineModel});
    // The model is set through the settings route of the running service, which is why a turn
    // later reports its source as "byok". Without it the turns fall back to the keyword rule.
    if (own_model) {
      const json llm = {{"agent_llm", {{"base_url", model_.base_url()}, {"model", "router"}}}};
      ASSERT_EQ(service_->client().Put("/api/v1/settings", llm.dump(), "application/json")->status,
                200);
    }
  }

  Answer chat(const json& body) {
    auto r = service_->client().Post("/api/v1/agent/chat", body.dump(), "application/json");
    if (!r) return {};
    return {r->status, r->body};
  }
  // Uses EXPECT because ASSERT cannot return from a function with a value. A refused turn is
  // recorded with its body and gives a null value.
  json ok_chat(const json& body) {
    const auto a = chat(body);
    EXPECT_EQ(a.status, 200) << a.body;
    return a.status == 200 ? a.value() : json();
  }

  fs::path file(const std::string& id) const {
    return service_->home() / "conversations" / (id + ".json");
  }
  // Called straight after an answer, so the tests hold only if the service saves the conversation
  // before it answers.
  Session stored(const std::string& id) const { return Session::deserialize(slurp(file(id))); }
  void plant(const Session& s) const {
    fs::create_directories(file(s.id).parent_path());
    // Binary mode keeps the bytes as serialized on every platform. The temporary stream closes at
    // the end of the statement, so the file is complete before the next request.
    std::ofstream(file(s.id), std::ios::binary) << s.serialize();
  }
  std::vector<json> model_bodies() const {
    std::vector<json> bodies;
    for (const auto& call : model_.calls_to(kCompletions)) bodies.push_back(call.json());
    return bodies;
  }
  std::vector<std::string> sent_actions() const {
    std::vector<std::string> actions;
    // Data without an action gives an empty string, so an unexpected request still shows up in the
    // compared list.
    for (const auto& data : arena_.sent_data()) actions.push_back(data.value("action", ""));
    return actions;
  }

  fakes::ChatModel model_;
  fakes::FakeArena arena_;
  // Declared after the fakes and so destroyed before them: the service never outlives the servers
  // whose URLs it was given. It is optional because the port is only known in start().
  std::optional<RunningService> service_;
};

// A full turn makes two model calls around one tool run: the first picks the tool, the second,
// with tools switched off, words the reply.
TEST_F(ChatTurn, AToolCallGivesThePlanCardAndTheCleanedReply) {
  if (under_wine()) GTEST_SKIP() << kNoPowerShell;  // a tool runs: the machine is probed
  start(0);
  arena_.add_turns({{{"action", "start"}, {"kind", "plan"}}});
  // Two tool calls are offered, but only c1 may run. c2 must leave no trace in the arena's
  // requests or in the history.
  model_.then_scripted(
      kCompletions,
      {{"content", "我来转给 Pexara Arena。"},
       {"tool_calls", {tool_call("c1", "start_deployment"), tool_call("c2", "ask_arena")}}});
  // The empty bullet and the trailing line breaks are there to be removed: four lines of text come
  // back as two.
  model_.then_scripted(kCompletions, {{"content", "方案已经准备好：\n- \n请确认后运行。\n\n"}});

  // The padding spaces must be gone in the title, in the need sent to the arena, in the model's
  // user message and in the stored turn.
  const json view = ok_chat({{"message", "  帮我部署 qwen  "}});
  EXPECT_EQ(view["reply"], "方案已经准备好：\n请确认后运行。");
  ASSERT_EQ(view["cards"].size(), 1u);
  const json card = view["cards"][0];
  EXPECT_EQ(card["schema"], "pexararun.plan/v1");
  EXPECT_EQ(view["arena_session_id"], card["session_id"]);
  EXPECT_EQ(view["notice"], nullptr);
  EXPECT_EQ(view["agent"],
            (json{{"base_url", model_.base_url()}, {"model", "router"}, {"source", "byok"}}));
  // turn is a zero-based index and turn_count a count, so the first turn gives 0 and 1.
  EXPECT_EQ(view["turn"], 0);
  EXPECT_EQ(view["turn_count"], 1);
  EXPECT_EQ(view["title"], "帮我部署 qwen");
  EXPECT_EQ(sent_actions(), std::vector<std::string>{"start"});
  EXPECT_EQ(arena_.sent_data()[0]["need"], "帮我部署 qwen");

  const auto bodies = model_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  const json user = {{"role", "user"}, {"content", "帮我部署 qwen"}};
  // Parsed so that the tools are compared as JSON values, whatever the spacing of the source text.
  const json tools = json::parse(server::agent_api::kTools);
  const json& routing = bodies[0];
  EXPECT_EQ(routing["tool_choice"], "auto");
  EXPECT_EQ(routing["max_tokens"], 400);
  EXPECT_EQ(routing["temperature"], 0.2);
  EXPECT_EQ(routing["tools"], tools);
  EXPECT_FALSE(routing.contains("chat_template_kwargs"));
  // The system prompt of the routing call describes the state before the turn, which is still the
  // empty AgentState.
  EXPECT_EQ(
      routing["messages"],
      (json{{{"role", "system"}, {"content", server::agent_api::system_prompt("zh", AgentState{})}},
            user}));

  // Only the call that ran is kept. The chat completions format wants a tool message for each call
  // id, so a kept c2 would stand without its result.
  const json kept = {{"role", "assistant"},
                     {"content", "我来转给 Pexara Arena。"},
                     {"tool_calls",
                      {{{"id", "c1"},
                        {"type", "function"},
                        {"function", {{"name", "start_deployment"}, {"arguments", "{}"}}}}}}};
  // The model gets a text description of the card, not the card's JSON, tied to the call by its
  // id.
  const json tool_result = {{"role", "tool"},
                            {"tool_call_id", "c1"},
                            {"content", server::agent_api::describe_result(card)}};
  const json& reply_call = bodies[1];
  EXPECT_EQ(reply_call["tool_choice"], "none");
  EXPECT_EQ(reply_call["max_tokens"], 160);
  EXPECT_EQ(reply_call["tools"], tools);
  ASSERT_EQ(reply_call["messages"].size(), 4u);
  // The system prompt is built again after the tool ran: the same turn that began without a
  // session now tells the model that one is active.
  EXPECT_NE(
      reply_call["messages"][0]["content"].get<std::string>().find(
          "Current state: A deployment session is active (a plan, questions or a fix may be on "
          "screen)."),
      std::string::npos);
  EXPECT_EQ(reply_call["messages"][1], user);
  EXPECT_EQ(reply_call["messages"][2], kept);
  EXPECT_EQ(reply_call["messages"][3], tool_result);

  const Session s = stored(view["session_id"]);
  ASSERT_EQ(s.turns.size(), 1u);
  ASSERT_EQ(s.checkpoints.size(), 1u);
  // A checkpoint is the state before its turn, so the first one is empty. There is one checkpoint
  // for each turn.
  EXPECT_EQ(s.checkpoints[0], AgentState{});
  // The stored history has no system message, since that is made afresh for each call, and it ends
  // with the cleaned reply, not with the model's raw text.
  EXPECT_EQ(s.state.messages,
            (std::vector<json>{
                user,
                kept,
                tool_result,
                {{"role", "assistant"}, {"content", "方案已经准备好：\n请确认后运行。"}}}));
  EXPECT_EQ(s.state.arena_kind, "deploy");
  EXPECT_EQ(s.state.arena_sid, card["session_id"].get<std::string>());
  ASSERT_EQ(s.state.arena_log.size(), 1u);
  EXPECT_EQ(s.state.arena_log[0].tool, "start_deployment");
  EXPECT_EQ(s.turns[0].user, "帮我部署 qwen");
  EXPECT_EQ(s.turns[0].cards, std::vector<json>{card});
  // One time serves the whole turn: creation, update and the turn itself carry the same value.
  EXPECT_EQ(s.created, s.updated);
  EXPECT_EQ(s.turns[0].at, s.updated);
}

TEST_F(ChatTurn, TextOnlyIsTheTrimmedReplyAndRunsNoTool) {
  start(1);
  // Only the outer blanks go. The bullets with text behind them stay, unlike the empty bullet of
  // the test above.
  model_.then_scripted(kCompletions, {{"content", "\n 您好！我可以：\n- 部署模型\n- 回答问题\n"}});
  const json view = ok_chat({{"message", "你好"}, {"session_id", "ag-1-00000009"}});
  EXPECT_EQ(view["reply"], "您好！我可以：\n- 部署模型\n- 回答问题");
  EXPECT_EQ(view["cards"], json::array());
  EXPECT_EQ(view["notice"], nullptr);
  EXPECT_NE(view["session_id"], "ag-1-00000009") << "an unknown id is not reused";
  EXPECT_TRUE(arena_.sent_data().empty());
  // Without a tool result there is nothing to put into words, so the routing call's own text is
  // the reply and no second call follows.
  EXPECT_EQ(model_bodies().size(), 1u);
  const Session s = stored(view["session_id"]);
  EXPECT_EQ(s.state.messages,
            (std::vector<json>{
                {{"role", "user"}, {"content", "你好"}},
                {{"role", "assistant"}, {"content", "您好！我可以：\n- 部署模型\n- 回答问题"}}}));
}

TEST_F(ChatTurn, MessagesThatAreBlankOrLong) {
  start(2);
  // The blank message ends in an ideographic space, so trimming has to know more than ASCII
  // blanks.
  EXPECT_EQ(chat({{"message", " \t\n　"}}).body, R"({"error":{"message":"message 不能为空"}})");
  EXPECT_EQ(chat({{"message", " \t\n　"}}).status, 400);
  // A missing message is a body of the wrong shape and gets 422, while a blank one is well formed
  // and gets 400. Neither may reach the model.
  EXPECT_EQ(chat({{"session_id", "x"}}).status, 422);
  EXPECT_TRUE(model_.calls().empty());

  std::string long_message;
  for (int i = 0; i < 4010; ++i) long_message += "字";
  model_.then_scripted(kCompletions, {{"content", "好"}});
  const json view = ok_chat({{"message", long_message}});
  const Session s = stored(view["session_id"]);
  // The cut counts characters, not bytes: 4010 characters of three UTF-8 bytes each are 12030
  // bytes, and 4000 of them, 12000 bytes, remain.
  EXPECT_EQ(s.turns[0].user.size(), 4000u * 3);
}

TEST_F(ChatTurn, WithoutAModelTheKeywordRuleRoutes) {
  if (under_wine()) GTEST_SKIP() << kNoPowerShell;  // a tool runs: the machine is probed
  start(3, false);
  // Three replies serve four turns that get past the message check, because the removal request is
  // refused locally and sends nothing to the arena.
  arena_.add_turns({{{"action", "ask"}, {"kind", "answer"}},
                    {{"action", "start"}, {"kind", "options"}},
                    {{"action", "answer"}, {"kind", "need_info"}}});
  const std::string notice = "方案里没有在线模型配置";

  const json question = ok_chat({{"message", "怎么卸载 llama.cpp？"}});
  // The notice says why no model was used. With no model there is also nobody to word a reply, so
  // reply is empty and agent is null.
  EXPECT_EQ(question["notice"], notice);
  EXPECT_EQ(question["reply"], "");
  EXPECT_EQ(question["agent"], nullptr);
  EXPECT_EQ(question["cards"][0]["schema"], "pexararun.answer/v1");

  // The keyword rule takes this for a removal. No deployment was recorded in this fresh home, so
  // the tool itself refuses with 400.
  const Answer removal = chat({{"message", "删除 qwen"}});
  EXPECT_EQ(removal.status, 400);
  EXPECT_EQ(removal.value()["error"]["message"],
            "本地服务里没有可以移除的部署（只有在 Assistant 里部署的服务才有部署记录）");

  const json start = ok_chat({{"message", "部署 qwen"}});
  EXPECT_EQ(start["notice"], notice);
  EXPECT_EQ(start["stage"], "framework");
  // In the session now: any message answers it, a question too.
  const json next = ok_chat({{"message", "显存够吗？"}, {"session_id", start["session_id"]}});
  EXPECT_EQ(next["notice"], notice);
  // The last message goes out as "choose" because the options card left the session at the stage
  // "framework".
  EXPECT_EQ(sent_actions(), (std::vector<std::string>{"ask", "start", "choose"}));
  EXPECT_TRUE(model_.calls().empty());

  const Session s = stored(start["session_id"]);
  ASSERT_EQ(s.turns.size(), 2u);
  // The service writes a call of its own into the history, so a turn without a model has the same
  // message shape as one with a model.
  EXPECT_EQ(s.state.messages[1]["tool_calls"][0],
            (json{{"id", "call_local"},
                  {"type", "function"},
                  {"function", {{"name", "start_deployment"}, {"arguments", "{}"}}}}));
  // Each of these turns adds three messages, user, call and tool result, with no assistant text as
  // the reply is empty. Index 4 is therefore the second turn's call.
  EXPECT_EQ(s.state.messages[4]["tool_calls"][0]["function"]["name"], "answer_step");
}

TEST_F(ChatTurn, AChoiceOnACardAnswersTheStageWithoutAskingTheModel) {
  if (under_wine()) GTEST_SKIP() << kNoPowerShell;  // a tool runs: the machine is probed
  start(4, false);
  arena_.add_turns(
      {{{"action", "start"}, {"kind", "options"}}, {{"action", "choose"}, {"kind", "plan"}}});
  const json first = ok_chat({{"message", "部署一个模型"}});
  const json chosen =
      ok_chat({{"message", "llamacpp"}, {"action", "choose"}, {"session_id", first["session_id"]}});
  // No notice, although there is no model either: a choice on a card is routed directly and is not
  // a fallback.
  EXPECT_EQ(chosen["notice"], nullptr);
  EXPECT_EQ(chosen["reply"], "");
  EXPECT_EQ(chosen["cards"][0]["schema"], "pexararun.plan/v1");
  ASSERT_EQ(arena_.sent_data().size(), 2u);
  EXPECT_EQ(arena_.sent_data()[1]["action"], "choose");
  // The request names no stage; the service takes it from the stored session.
  EXPECT_EQ(arena_.sent_data()[1]["stage"], "framework");
  EXPECT_EQ(arena_.sent_data()[1]["choice"], "llamacpp");
  const Session s = stored(first["session_id"]);
  EXPECT_EQ(s.turns[1].action, "choose");
  EXPECT_EQ(s.state.arena_log[1].stage, "framework");

  // Without a session "choose" is an ordinary message: the keyword rule starts a deployment.
  arena_.add_turns({{{"action", "start"}, {"kind", "options"}}});
  const json fresh = ok_chat({{"message", "llamacpp"}, {"action", "choose"}});
  EXPECT_EQ(fresh["notice"], "方案里没有在线模型配置");
  EXPECT_EQ(arena_.sent_data().back()["action"], "start");
}

TEST_F(ChatTurn, TheSessionKindOverridesTheModelsChoice) {
  if (under_wine()) GTEST_SKIP() << kNoPowerShell;  // a tool runs: the machine is probed
  start(5);
  arena_.add_turns({{{"action", "start"}, {"kind", "plan"}},
                    {{"action", "answer"}, {"kind", "plan"}},
                    {{"action", "ask"}, {"kind", "need_info"}},
                    {{"action", "answer"}, {"kind", "need_info"}},
                    {{"action", "start"}, {"kind", "options"}}});
  // Queues a routing reply and a reply text for one turn. This fits only cards that get a reply
  // call: with an "answer" card the second text would stay queued and be taken as the next turn's
  // routing.
  const auto routed = [&](const std::string& name, const json& session) {
    model_.then_scripted(kCompletions, {{"tool_calls", {tool_call("c", name)}}});
    model_.then_scripted(kCompletions, {{"content", "好的。"}});
    json body = {{"message", "继续"}};
    if (!session.is_null()) body["session_id"] = session;
    return ok_chat(body);
  };
  // A deployment session answers whatever the model chose.
  const json deploy = routed("start_deployment", nullptr);
  routed("start_deployment", deploy["session_id"]);
  // An unknown name without a session asks; in the question session a question answers it, a
  // deployment request keeps its own tool.
  const json ask = routed("frobnicate", nullptr);
  routed("ask_arena", ask["session_id"]);
  routed("start_deployment", ask["session_id"]);
  // In order: a new deployment, the same session despite "start_deployment", the unknown name
  // asked as a question, its follow-up, then a deployment started from the question session.
  EXPECT_EQ(sent_actions(),
            (std::vector<std::string>{"start", "answer", "ask", "answer", "start"}));

  const Session s = stored(ask["session_id"]);
  ASSERT_EQ(s.turns.size(), 3u);
  // The third turn turned the question session into a deployment, while checkpoint 1, taken before
  // the second turn, still says "ask".
  EXPECT_EQ(s.state.arena_kind, "deploy");
  EXPECT_EQ(s.checkpoints[1].arena_kind, "ask");
  // The history keeps the model's own call, as the model made it.
  EXPECT_EQ(s.checkpoints[1].messages[1]["tool_calls"][0]["function"]["name"], "frobnicate");
}

TEST_F(ChatTurn, AFailingModelCallRoutesByKeywordAndAnAnswerGetsNoReplyCall) {
  if (under_wine()) GTEST_SKIP() << kNoPowerShell;  // a tool runs: the machine is probed
  start(6);
  arena_.add_turns(
      {{{"action", "ask"}, {"kind", "answer"}}, {{"action", "ask"}, {"kind", "answer"}}});
  // An HTTP error does not fail the turn: the keyword rule takes over, and the notice carries the
  // status and the model's own error message.
  model_.then(kCompletions, {500, R"({"error":{"message":"boom"}})"});
  const json failed = ok_chat({{"message", "Vulkan 能用吗？"}});
  EXPECT_EQ(failed["notice"], "本地 agent 模型返回 HTTP 500 Internal Server Error：boom");
  EXPECT_EQ(failed["reply"], "");
  EXPECT_EQ(failed["cards"][0]["schema"], "pexararun.answer/v1");

  // A success status with a body that has no choices is also a failed call, with a notice of its
  // own.
  model_.then(kCompletions, {200, R"({"id":"x"})"});
  const json shapeless = ok_chat({{"message", "Vulkan 能用吗？"}});
  EXPECT_EQ(shapeless["notice"], "本地 agent 模型返回格式不对");

  model_.then_scripted(kCompletions, {{"tool_calls", {tool_call("c", "ask_arena")}}});
  arena_.add_turns({{{"action", "ask"}, {"kind", "answer"}}});
  const json answered = ok_chat({{"message", "Vulkan 能用吗？"}});
  EXPECT_EQ(answered["notice"], nullptr);
  EXPECT_EQ(answered["reply"], "");
  // One routing call for each of the three turns so far.
  EXPECT_EQ(model_bodies().size(), 3u) << "no reply call for an answer";

  // A failing reply call leaves the reply empty; the turn stands.
  model_.then_scripted(kCompletions, {{"tool_calls", {tool_call("c", "ask_arena")}}});
  model_.then(kCompletions, {500, R"({"error":"down"})"});
  // A need_info card, unlike an answer, does get a reply call, so the queued 500 meets the second
  // call of this turn.
  arena_.add_turns({{{"action", "ask"}, {"kind", "need_info"}}});
  const json unreplied = ok_chat({{"message", "Vulkan 能用吗？"}});
  // The notice only tells of a failed routing call; here the model did choose the tool, so it
  // stays null.
  EXPECT_EQ(unreplied["notice"], nullptr);
  EXPECT_EQ(unreplied["reply"], "");
  EXPECT_EQ(unreplied["cards"][0]["schema"], "pexararun.need_info/v1");
  // The three earlier calls plus this turn's routing call and its failed reply call.
  EXPECT_EQ(model_bodies().size(), 5u);
  EXPECT_EQ(stored(unreplied["session_id"]).turns.size(), 1u);
  EXPECT_EQ(sent_actions(), (std::vector<std::string>{"ask", "ask", "ask", "ask"}));
}

// A stored conversation in Pexara Arena session ctx-7 with `messages` and two pending notes.
Session planted(std::vector<json> messages) {
  // Has no turns and no checkpoints, so the next turn is stored at index 0. The small times make
  // any later update visible.
  Session s;
  s.id = "ag-1-0000000a";
  s.title = "部署";
  s.created = 100;
  s.updated = 100;
  s.state.messages = std::move(messages);
  s.state.notes = {"step s1 succeeded", "step s2 failed: boom; Pexara Arena was sent the error"};
  return s;
}

TEST_F(ChatTurn, TheNotesGoInFrontOfTheMessageAndTheHistoryIsCut) {
  start(7);
  std::vector<json> history = {{{"role", "user"}, {"content", "0"}}};
  // Continues the pattern user, assistant, tool, so the user messages are those whose number is
  // divisible by three. With "0" in front this makes 24 messages.
  for (int i = 1; i < 24; ++i) {
    history.push_back({{"role", i % 3 == 1 ? "assistant" : (i % 3 == 2 ? "tool" : "user")},
                       {"content", std::to_string(i)}});
  }
  const Session before = planted(history);
  plant(before);
  model_.then_scripted(kCompletions, {{"content", "收到。"}});
  const json view = ok_chat({{"message", "下一步？"}, {"session_id", before.id}});
  EXPECT_EQ(view["session_id"], before.id);

  // The notes are joined with "; " inside brackets on a line of their own, ahead of what the user
  // typed.
  const std::string user_text =
      "[interface events: step s1 succeeded; step s2 failed: boom; Pexara Arena was sent the "
      "error]\n下一步？";
  const json messages = model_bodies().at(0)["messages"];
  // 25 with the new one: "0" goes, then "1" and "2" until the user message "3" is first.
  ASSERT_EQ(messages.size(), 1u + 22u);
  EXPECT_EQ(messages[1], (json{{"role", "user"}, {"content", "3"}}));
  EXPECT_EQ(messages.back(), (json{{"role", "user"}, {"content", user_text}}));

  const Session s = stored(before.id);
  // The notes are cleared once they have been told to the model, so the next turn does not repeat
  // them.
  EXPECT_TRUE(s.state.notes.empty());
  // The cut applies to the stored history too: 22 messages and the reply.
  EXPECT_EQ(s.state.messages.size(), 23u);
  // The turn shows the user's own words, without the notes the model saw.
  EXPECT_EQ(s.turns[0].user, "下一步？");
  EXPECT_EQ(s.checkpoints[0], before.state) << "the state before the turn, notes and all";
  EXPECT_EQ(s.title, "部署");
  EXPECT_EQ(s.created, 100u);
  EXPECT_GT(s.updated, 100u);
}

TEST_F(ChatTurn, AFailedToolLeavesTheFileAsItWas) {
  if (under_wine()) GTEST_SKIP() << kNoPowerShell;  // a tool runs: the machine is probed
  start(8, false);
  Session before = planted({});
  // With a session id and kind set, the message counts as an answer to that session and has to go
  // to the arena, where the scripted 502 awaits it.
  before.state.arena_sid = "ctx-7";
  before.state.arena_kind = "deploy";
  plant(before);
  const std::string bytes = slurp(file(before.id));
  arena_.script(
      {{"routes", {{"send_message", {{"replies", {{{"status", 502}, {"text", "down"}}}}}}}}});
  const Answer a = chat({{"message", "继续"}, {"session_id", before.id}});
  EXPECT_EQ(a.status, 502) << a.body;
  // Nothing of the failed turn may be saved: no message, no checkpoint, no new update time, and
  // the pending notes are still there.
  EXPECT_EQ(slurp(file(before.id)), bytes);
}

}  // namespace
}  // namespace pxk::testing
