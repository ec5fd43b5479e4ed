// The assistant's four tools against the fake Pexara Arena: the action each sends, what it does to
// the agent state, and the refusals that cost no probe and send nothing.
#include "server/agent_api/tool_run.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/arena/session_store.hpp"
#include "core/deploy/register.hpp"
#include "core/state.hpp"
#include "server/arena_api/service_fixture.hpp"
#include "support/servers.hpp"

namespace pxk::server::agent_api {
namespace {

using nlohmann::json;

// n copies of a three-byte character.
std::string chinese(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += "中";
  return out;
}

// The library iterates over keys in sorted order, so the result shows which keys exist but not the
// order in which they were sent; sent_in_order checks that.
std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Runs the tools against the fake service with one agent state per test, which carries over from
// run to run as it does in a conversation. The helpers below read back the latest request at three
// depths: the data part, the message around it, and the raw body.
class ToolRun : public testing::SignedInRoutesTest {
 protected:
  json run(const std::string& tool, const std::string& message,
           const std::optional<std::string>& stage = std::nullopt) {
    return run_tool(state(), agent, tool, message, stage);
  }
  // The status and message of a refused run; {0, ""} when it ran.
  std::pair<int, std::string> refusal(const std::function<void()>& f) {
    // Only ApiError is turned into a value; an exception of another type leaves the helper and
    // fails the test.
    try {
      f();
    } catch (const ApiError& e) {
      return {e.status(), e.message()};
    }
    return {0, ""};
  }
  // This and the two helpers that also read the last request need at least one send before them,
  // because back() on an empty list is undefined.
  json last_sent() { return arena.sent_data().back(); }
  // The contextId that continues a session stands in the message and not in its data, so it has to
  // be looked up here.
  json last_message() { return arena.requests_to("send_message").back().json()["params"]["message"]; }
  size_t sends() { return arena.requests_to("send_message").size(); }
  // True when the keys appear in the raw text of the last send in this order.
  bool sent_in_order(const std::vector<std::string>& keys) {
    // Parsing would sort the keys, so the raw text is searched. Each search starts where the last
    // key was found, and a key that stands only before its predecessor is therefore not found.
    const std::string text = arena.requests_to("send_message").back().body;
    size_t at = 0;
    for (const std::string& key : keys) {
      at = text.find("\"" + key + "\":", at);
      if (at == std::string::npos) return false;
    }
    return true;
  }

  AgentState agent;
};

TEST_F(ToolRun, StartOpensANewSessionAndFollowsItsReply) {
  // Fills the state with the remains of another session, so that each value the start must replace
  // is visible.
  agent.arena_sid = "old";
  agent.arena_kind = "ask";
  agent.stage = "model";
  agent.arena_log = {ArenaTurn{"ask_arena", std::nullopt, "旧问题"}};
  arena.add_turns(json::array({{{"action", "start"}, {"kind", "options"}}}));

  // The outer spaces and the user name in the path show what is cleaned for sending and what is
  // kept for the log.
  const std::string message = "  在 /home/tester/models 部署 qwen  ";
  const json reply = run("start_deployment", message, "model");
  EXPECT_EQ(reply["schema"], "pexararun.options/v1");
  const std::string sid = reply["session_id"];
  EXPECT_NE(sid, "old");

  const json sent = last_sent();
  EXPECT_EQ(keys_of(sent), (std::vector<std::string>{"action", "guided", "language", "need", "state"}));
  EXPECT_EQ(sent["action"], "start");
  EXPECT_EQ(sent["guided"], true);
  EXPECT_EQ(sent["language"], "zh");
  // The text is trimmed and the user name masked before it leaves this PC.
  EXPECT_EQ(sent["need"], "在 /home/<user>/models 部署 qwen");
  EXPECT_TRUE(sent_in_order({"action", "guided", "language", "need"}));
  // Without a contextId the service opens a new session, although the state still held "old".
  EXPECT_FALSE(last_message().contains("contextId"));
  EXPECT_EQ(probes, 1);

  EXPECT_EQ(agent.arena_sid, sid);
  EXPECT_EQ(agent.arena_kind, "deploy");
  // The stage now comes from the options reply; the "model" passed in lives on only in the log
  // entry.
  EXPECT_EQ(agent.stage, "framework");
  // The entry of the old session is gone, and the new one holds the message as typed, with its
  // spaces and the real path.
  EXPECT_EQ(agent.arena_log, (std::vector<ArenaTurn>{{"start_deployment", "model", message}}));
  ASSERT_TRUE(agent.arena_entry);
  // The copy in the state must equal the entry that the session store saved for this id.
  EXPECT_EQ(agent.arena_entry, arena::load_session(config, sid));
  EXPECT_EQ(state().plans.copy().count(sid), 0u);  // an options reply carries no plan

  arena.add_turns(json::array({{{"action", "start"}, {"kind", "plan"}}}));
  // The message is empty once trimmed, so "need" is left out altogether and not sent as an empty
  // string.
  const json plan = run("start_deployment", " \t\n ");
  EXPECT_EQ(keys_of(last_sent()), (std::vector<std::string>{"action", "guided", "language", "state"}));
  EXPECT_EQ(agent.stage, std::nullopt);
  // Still one entry: a second start begins the log again and does not add to it.
  EXPECT_EQ(agent.arena_log.size(), 1u);
  // A plan reply is also stored in the service under its session id.
  EXPECT_EQ(state().plans.copy().at(plan["session_id"]), plan["result"]);
}

TEST_F(ToolRun, AskCutsALongMessageAtACharacterBoundaryAndRecordsItWhole) {
  std::filesystem::create_directories(config.data_home.path);
  // The language sent comes from this file; without it the start test above gets "zh".
  std::ofstream(config.data_home.path / "settings.json") << R"({"language":"en"})";
  agent.arena_log = {ArenaTurn{"start_deployment", std::nullopt, "旧"}};
  arena.add_turns(json::array({{{"action", "ask"}, {"kind", "answer"}}}));

  const std::string message = chinese(4000);  // 12000 bytes
  const json reply = run("ask_arena", message);
  const json sent = last_sent();
  EXPECT_EQ(keys_of(sent), (std::vector<std::string>{"action", "language", "question", "state"}));
  EXPECT_EQ(sent["language"], "en");
  // One more character would make 4002 bytes. The cut falls back to a whole character, so no
  // broken UTF-8 is sent.
  EXPECT_EQ(sent["question"], chinese(1333));  // 3999 bytes: the last whole characters
  EXPECT_EQ(agent.arena_kind, "ask");
  // The log keeps all 12000 bytes, and the earlier turn is gone because a question opens a new
  // session.
  EXPECT_EQ(agent.arena_log, (std::vector<ArenaTurn>{{"ask_arena", std::nullopt, message}}));
  EXPECT_EQ(agent.arena_sid, reply["session_id"]);
  EXPECT_EQ(agent.stage, std::nullopt);
}

TEST_F(ToolRun, AnswerStepContinuesTheSessionWithChooseOrAnswer) {
  // The four scripted turns are used up in order, one per run. The options reply sets the stage
  // that makes the next step a choice; the need_info reply clears it, so the step after that is a
  // free answer.
  arena.add_turns(json::array({{{"action", "ask"}, {"kind", "options"}},
                               {{"action", "choose"}, {"kind", "need_info"}},
                               {{"action", "answer"}, {"kind", "plan"}},
                               {{"action", "answer"}, {"kind", "answer"}}}));
  const std::string sid = run("ask_arena", "哪个框架好")["session_id"];
  ASSERT_EQ(agent.stage, "framework");

  const std::string choice = chinese(4000);
  run("answer_step", choice, agent.stage);
  json sent = last_sent();
  // A step in a running session sends no language, unlike the tools that open one.
  EXPECT_EQ(keys_of(sent), (std::vector<std::string>{"action", "choice", "stage", "state"}));
  // A choice is cut shorter than a question: 667 characters would already take 2001 bytes.
  EXPECT_EQ(sent["choice"], chinese(666));  // 1998 bytes
  EXPECT_EQ(sent["stage"], "framework");
  EXPECT_EQ(last_message()["contextId"], sid);
  EXPECT_TRUE(sent_in_order({"action", "choice", "stage"}));
  // need_info names no stage, so the state must not keep "framework", or the next answer would be
  // taken for a choice.
  EXPECT_EQ(agent.stage, std::nullopt);

  run("answer_step", "用 C:\\Users\\tester\\m.gguf");
  sent = last_sent();
  EXPECT_EQ(keys_of(sent), (std::vector<std::string>{"action", "state", "text"}));
  // Masking covers Windows paths as well and leaves the rest of the path readable.
  EXPECT_EQ(sent["text"], "用 C:\\Users\\<user>\\m.gguf");
  EXPECT_EQ(last_message()["contextId"], sid);

  // Any other name runs the answer tool and is recorded as given.
  run("do_something", "好");
  EXPECT_EQ(last_sent()["action"], "answer");
  // Steps keep the kind of the tool that opened the session.
  EXPECT_EQ(agent.arena_kind, "ask");
  EXPECT_EQ(agent.arena_sid, sid);
  // Within one session the log grows by a turn per run, each with the stage it was given and the
  // text before masking and cutting.
  EXPECT_EQ(agent.arena_log,
            (std::vector<ArenaTurn>{{"ask_arena", std::nullopt, "哪个框架好"},
                                    {"answer_step", "framework", choice},
                                    {"answer_step", std::nullopt, "用 C:\\Users\\tester\\m.gguf"},
                                    {"do_something", std::nullopt, "好"}}));
  EXPECT_EQ(agent.arena_entry, arena::load_session(config, sid));
  // Every run probes the hardware once, steps of a running session included.
  EXPECT_EQ(probes, 4);
}

TEST_F(ToolRun, AResultReplyLetsGoOfTheSession) {
  arena.add_turns(json::array({{{"action", "ask"}, {"kind", "plan"}},
                               {{"action", "answer"}, {"kind", "result"}}}));
  run("ask_arena", "q");
  // Notes are set to show that ending the session clears only what belongs to it.
  agent.notes = {"step s1 succeeded"};
  const json reply = run("answer_step", "完成");
  EXPECT_EQ(reply["schema"], "pexararun.result/v1");
  // Session id, kind, log and saved entry go together, so that a later answer_step cannot continue
  // a finished session.
  EXPECT_EQ(agent.arena_sid, std::nullopt);
  EXPECT_EQ(agent.arena_kind, std::nullopt);
  EXPECT_TRUE(agent.arena_log.empty());
  EXPECT_EQ(agent.arena_entry, std::nullopt);
  EXPECT_EQ(agent.notes, std::vector<std::string>{"step s1 succeeded"});
}

// Registered through a plan: a server whose command line holds a key and the user's home.
Deployment arena_server(uint16_t port, std::string command_line) {
  Deployment d;
  d.framework = "arena-" + std::to_string(port);
  d.base_url = "http://127.0.0.1:" + std::to_string(port) + "/v1";
  d.port = port;
  // By its source the entry differs from the engine's own deployments, which cannot be removed.
  d.source = "arena";
  d.label = "llama-server";
  d.record = json{{"process",
                   {{"pid", 7},
                    {"command_line", std::move(command_line)},
                    {"executable", "/home/tester/bin/llama-server"}}}};
  return d;
}

TEST_F(ToolRun, RemoveSendsTheRegisteredServersMasked) {
  // More than 5000 bytes, longer than the cuts made to messages, to show that a command line is
  // masked but not shortened.
  const std::string long_path = "/home/tester/" + std::string(5000, 'm') + ".gguf";
  Deployment odd = arena_server(8081, "");
  // A command line that is a number and a null executable must pass through the masking as they
  // are; this entry is left untouched in the expected list.
  odd.record = json{{"process", {{"command_line", 5}, {"executable", nullptr}}}};
  // The first deployment is the engine's own and must not be sent, which is why two of the three
  // remain below.
  State::save(config, State{{pxk::testing::own_deployment("quillox", 0, 13500),
                             arena_server(8080, "llama-server --api-key sk-abcdefghijklmnop -m " +
                                                    long_path + " --host 10.0.0.5"),
                             odd}});
  // Starts from the real list and replaces only the two masked strings, so all other fields are
  // compared as they are registered.
  json expected = json(deploy::list_services(config));
  ASSERT_EQ(expected.size(), 2u);
  // Three kinds of masking meet in one line: the key after --api-key, the user name in the home
  // path and the host address. The length of the path stays.
  expected[0]["record"]["process"]["command_line"] =
      "llama-server --api-key <redacted> -m /home/<user>/" + std::string(5000, 'm') +
      ".gguf --host <ip>";
  expected[0]["record"]["process"]["executable"] = "/home/<user>/bin/llama-server";

  agent.stage = "framework";
  agent.arena_log = {ArenaTurn{"ask_arena", std::nullopt, "旧"}};
  arena.add_turns(json::array({{{"action", "remove"}, {"kind", "plan"}}}));
  const std::string message = "  移除 /home/tester 下的服务 ";
  const json reply = run("remove_deployment", message);

  const json sent = last_sent();
  EXPECT_EQ(keys_of(sent),
            (std::vector<std::string>{"action", "deployments", "language", "need", "state"}));
  EXPECT_EQ(sent["deployments"], expected);
  // The user name is masked but the outer spaces stay; only start_deployment trims its need.
  EXPECT_EQ(sent["need"], "  移除 /home/<user> 下的服务 ");
  EXPECT_EQ(sent["language"], "zh");
  EXPECT_TRUE(sent_in_order({"action", "deployments", "language", "need"}));
  // A removal opens a session of its own, and the log checked below therefore holds just this one
  // turn.
  EXPECT_FALSE(last_message().contains("contextId"));
  EXPECT_EQ(agent.arena_kind, "deploy");
  EXPECT_EQ(agent.arena_sid, reply["session_id"]);
  EXPECT_EQ(agent.arena_log, (std::vector<ArenaTurn>{{"remove_deployment", std::nullopt, message}}));
  // What is stored on this PC keeps the whole record.
  EXPECT_NE(State::load(config).to_pretty().find("sk-abcdefghijklmnop"), std::string::npos);
}

TEST_F(ToolRun, RefusalsRunNoProbeAndSendNothing) {
  const std::string no_removable =
      "本地服务里没有可以移除的部署（只有在 Assistant 里部署的服务才有部署记录）";
  EXPECT_EQ(no_removable_deployments(), no_removable);
  agent.stage = "framework";
  agent.arena_log = {ArenaTurn{"ask_arena", std::nullopt, "旧"}};
  // One copy taken here serves all the refusals below, so none of them may change the state, not
  // even the stage or the old log.
  const AgentState before = agent;

  // The state has no session id, and passing a stage does not make up for that.
  EXPECT_EQ(refusal([&] { run("answer_step", "好", "framework"); }),
            std::make_pair(400, std::string("没有进行中的会话")));
  EXPECT_EQ(refusal([&] { run("remove_deployment", "移除"); }),
            std::make_pair(400, no_removable));  // no state.json
  State::save(config, State{{pxk::testing::own_deployment("quillox", 0, 13500)}});
  EXPECT_EQ(refusal([&] { run("remove_deployment", "移除"); }),
            std::make_pair(400, no_removable));  // only the engine's own
  // A file cut off after its first brace shows the reader's own message with its position, not the
  // sentence about having no deployments.
  std::ofstream(config.data_home.path / "state.json", std::ios::trunc) << "{";
  EXPECT_EQ(refusal([&] { run("remove_deployment", "移除"); }),
            std::make_pair(400, std::string("EOF while parsing an object at line 1 column 1")));
  // A chained error becomes one message, with the cause joined on after a colon.
  const ApiError chained = bad_request(Error("读不了 state.json", "权限不够"));
  EXPECT_EQ(std::make_pair(int(chained.status()), chained.message()),
            std::make_pair(400, std::string("读不了 state.json: 权限不够")));

  // This probe replaces the counting one and fails. The error comes back as 500 and not 400, and
  // since the probe runs before the send, nothing goes out.
  state().probe = [](const Config&) -> hardware::HardwareProfile {
    throw Error("运行硬件探测失败", "exit 1");
  };
  EXPECT_EQ(refusal([&] { run("ask_arena", "q"); }),
            std::make_pair(500, std::string("运行硬件探测失败: exit 1")));

  // The failed ask_arena also left the old log and stage alone, so a tool changes the state only
  // after its probe has succeeded.
  EXPECT_EQ(agent, before);
  EXPECT_EQ(probes, 0);
  EXPECT_EQ(sends(), 0u);
}

TEST_F(ToolRun, ARefusedAgentAddressRefusesEveryToolFirst) {
  // The service gets a changed copy of the configuration, because plain http is accepted only for
  // this PC.
  Config refused_config = config;
  refused_config.agent_url = "http://arena.example/a2a";
  AppState refused(pxk::testing::test_context(refused_config, clock), Plan{}, "t");
  // Counts into the fixture's own counter, so a probe by this second service would show in the
  // check at the end.
  refused.probe = [this](const Config&) {
    ++probes;
    return hardware::HardwareProfile{};
  };
  // With a removable deployment on file, remove_deployment has no other reason to refuse.
  // answer_step does lack a session here, and the address message it gets shows that the address
  // is checked first.
  State::save(config, State{{arena_server(8080, "llama-server")}});
  for (const char* tool : {"start_deployment", "remove_deployment", "ask_arena", "answer_step"}) {
    AgentState fresh;
    EXPECT_EQ(refusal([&] { run_tool(refused, fresh, tool, "m", std::nullopt); }),
              std::make_pair(400, std::string("PEXARA_ARENA_AGENT_URL 必须是 https（本机调试可用 "
                                              "http://127.0.0.1）")))
        << tool;
    EXPECT_EQ(fresh, AgentState{}) << tool;
  }
  EXPECT_EQ(probes, 0);
  EXPECT_TRUE(arena.requests().empty());
}

TEST_F(ToolRun, AFailedSendAddsNoTurnAndIsMappedByItsText) {
  struct Case {
    json reply;  // of the A2A endpoint
    int status;
    std::string message;
  };
  // 401 and 429 keep their status, and the wait from Retry-After goes into the message. The RPC
  // error becomes 404 because of what its text says, and the service's 503 is passed on as 502.
  const Case cases[] = {
      {{{"status", 401}}, 401, "Pexara Arena 凭据已失效，请重新登录（pxk login）"},
      {{{"status", 429}, {"headers", {{"Retry-After", "120"}}}},
       429,
       "Pexara Arena 限流，120 秒后再试"},
      {{{"rpc_error", {{"code", -32000}, {"message", "本机没有会话 x"}}}},
       404,
       "Pexara Arena 错误：本机没有会话 x"},
      {{{"status", 503}}, 502, "Pexara Arena 返回 HTTP 503 Service Unavailable"},
  };
  arena.add_turns(json::array({{{"action", "ask"}, {"kind", "options"}}}));
  // Opens a real session first, so that the state has an id, a stage, a log and a saved entry to
  // lose.
  run("ask_arena", "q");
  const std::string sid = *agent.arena_sid;
  const AgentState in_session = agent;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Each script holds a single reply, so it is set again before every send.
    arena.replace_script({{"routes", {{"send_message", {{"replies", {c.reply}}}}}}});
    // The start further down changes the state, so each case begins from the saved copy.
    agent = in_session;
    EXPECT_EQ(refusal([&] { run("answer_step", "选一个", "framework"); }),
              std::make_pair(c.status, c.message));
    // A failed step changes nothing, so the user can try again in the same session.
    EXPECT_EQ(agent, in_session);

    // What a tool changed before its send stays in the working copy; no turn is added.
    arena.replace_script({{"routes", {{"send_message", {{"replies", {c.reply}}}}}}});
    EXPECT_EQ(refusal([&] { run("start_deployment", "部署"); }).first, c.status);
    // The log and the kind are set before the send, whereas the stage and the session id change
    // only with a reply and still belong to the earlier session.
    EXPECT_TRUE(agent.arena_log.empty());
    EXPECT_EQ(agent.arena_kind, "deploy");
    EXPECT_EQ(agent.stage, "framework");
    EXPECT_EQ(agent.arena_sid, sid);
  }
  // Without a registered deployment the removal would be refused before its send, and the 503
  // would never be reached.
  State::save(config, State{{arena_server(8080, "llama-server")}});
  arena.replace_script({{"routes", {{"send_message", {{"replies", {cases[3].reply}}}}}}});
  agent = in_session;
  EXPECT_EQ(refusal([&] { run("remove_deployment", "移除"); }).first, 502);
  // Unlike a start, a removal clears the stage before it sends; the saved entry of the earlier
  // session stays.
  EXPECT_EQ(agent.stage, std::nullopt);
  EXPECT_TRUE(agent.arena_log.empty());
  EXPECT_EQ(agent.arena_entry, in_session.arena_entry);
}

}  // namespace
}  // namespace pxk::server::agent_api
