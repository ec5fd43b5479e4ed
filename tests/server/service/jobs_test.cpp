// Deploy jobs in this process over a scripted engine: the start and its refusals, the record as it
// grows and ends, and the event stream as a client reads it over a real connection.
#include "server/service/jobs.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "common/error.hpp"
#include "core/settings.hpp"
#include "fakes/chat_model.hpp"
#include "server/http/server.hpp"
#include "server/http/test_request.hpp"
#include "server/service/routes.hpp"
#include "support/arena_fixture.hpp"
#include "support/gate.hpp"
#include "support/raw_http.hpp"

namespace pxk::server::service {
namespace {

using nlohmann::json;
using pxk::testing::eventually;
using pxk::testing::Gate;

// The same token goes to the AppState and into the Authorization header of the requests.
const std::string kToken(48, 'a');

// One framework and one model are enough for a valid request; any other model name, such as
// "nope", is refused in validation.
Plan catalogue() {
  Plan plan;
  plan.frameworks.push_back({"quillox", "Quillox", "", "supported", true, true});
  Model m;
  m.id = "m";
  m.name = "M";
  m.quillox_name = "m-q";
  plan.models.push_back(m);
  return plan;
}

deploy::DeployResult a_result() {
  deploy::DeployResult r;
  r.deployment.framework = "quillox";
  r.deployment.base_url = "http://127.0.0.1:1/v1";
  r.deployment.served_model = "m-q";
  r.verify.reply = "你好";
  return r;
}

// The engine here sends the events in before_gate, waits at the gate, then throws or returns
// a_result. While the gate is shut a job stays running for as long as a test needs. before_gate
// and failure are read by the running engine without a lock, so they must be filled before
// start().
class Jobs : public testing::ArenaTest {
 protected:
  Jobs() {
    // A deployment without stored credentials is answered with 401, so the login is written before
    // any test runs.
    write_creds(creds_for(R"("token":")" + arena.token() + R"(")"));
    state = std::make_shared<AppState>(testing::test_context(config), catalogue(), kToken);
    state->engine = [this](const Context&, const Plan&, const deploy::DeployRequest&,
                           const deploy::ProgressSink& sink) {
      for (const deploy::Event& e : before_gate) sink(e);
      gate.pass();
      // The nested error lets the tests see that the record joins both messages, outer first, with
      // a colon between them.
      if (failure) throw Error(*failure, Error("连接被拒绝"));
      return a_result();
    };
    state->probe = [](const Config&) { return hardware::HardwareProfile{}; };
    router = std::make_unique<http::Router>(build_router(state));
  }
  // No job outlives the test's engine.
  ~Jobs() override {
    // The gate opens first: a job still waiting there would keep busy set and the wait below would
    // run out. The wait itself is needed because the engine lambda uses this fixture's members.
    gate.open();
    EXPECT_TRUE(eventually([&] { return !state->busy.copy(); }));
  }

  http::Response call(const std::string& method, const std::string& target,
                      const std::string& body = "") {
    http::Headers headers = {{"Authorization", "Bearer " + kToken}};
    if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
    // Requests go straight to the router, with no server or socket involved.
    return router->dispatch(*http::testing::make_request(method, target, headers, body));
  }
  std::string start(const std::string& body = R"({"framework":"quillox","model":"m"})") {
    const http::Response r = call("POST", "/api/v1/deployments", body);
    EXPECT_EQ(r.status, 202) << r.body;
    return json::parse(r.body).value("job_id", "");
  }
  json record(const std::string& id) { return json::parse(call("GET", "/api/v1/jobs/" + id).body); }
  // A reply without a status, such as the one for an unknown job, also differs from "running", so
  // the id should come from start().
  bool ended(const std::string& id) { return record(id)["status"] != "running"; }
  void wait_end(const std::string& id) {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(eventually([&] { return ended(id); }));
  }

  std::vector<deploy::Event> before_gate;
  std::optional<std::string> failure;
  // Once opened it stays open, so later jobs in the same test run straight through.
  Gate gate;
  std::shared_ptr<AppState> state;
  std::unique_ptr<http::Router> router;
};

TEST_F(Jobs, AFreshJobAnswersAtOnceAndItsSnapshotIsEmpty) {
  const std::string id = start();
  EXPECT_TRUE(id.starts_with("job-")) << id;
  // For an id like job-1-abcdef the last dash is at index 5 of 12 characters, which leaves 6 after
  // it.
  const size_t dash = id.rfind('-');
  EXPECT_EQ(id.size() - dash - 1, 6u);
  const std::string raw = call("GET", "/api/v1/jobs/" + id).body;
  // The raw text is compared so that the key order counts too. The cut at created_at leaves out a
  // value that changes from run to run. The request shows its defaults, although start() sent just
  // framework and model.
  EXPECT_EQ(raw.substr(0, raw.find("\"created_at\"")),
            "{\"id\":\"" + id +
                "\",\"kind\":\"deploy\",\"request\":{\"framework\":\"quillox\",\"model\":\"m\","
                "\"backend\":\"vulkan\",\"port\":null},\"status\":\"running\",");
  EXPECT_TRUE(
      raw.ends_with(",\"finished_at\":null,\"events\":[],\"progress\":null,\"result\":null,"
                    "\"error\":null,\"diagnosis\":null}"))
      << raw;
  gate.open();
  wait_end(id);
  const json done = record(id);
  EXPECT_EQ(done["status"], "succeeded");
  EXPECT_EQ(done["result"]["verify"]["reply"], "你好");
  EXPECT_TRUE(done["error"].is_null());
  EXPECT_TRUE(done["finished_at"].is_number_unsigned());
}

TEST_F(Jobs, OneJobAtATimeAndTheRefusalsComeInOrder) {
  const std::string first = start();
  // The first job is still waiting at the gate, so the slot is certainly taken.
  const http::Response busy =
      call("POST", "/api/v1/deployments", R"({"framework":"quillox","model":"m"})");
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(busy.body, json({{"error", {{"message", "已有部署任务在进行：" + first}}}}).dump());
  // A request that fails validation is refused as such, even while the slot is held.
  const http::Response invalid =
      call("POST", "/api/v1/deployments", R"({"framework":"quillox","model":"nope"})");
  EXPECT_EQ(invalid.status, 400);
  EXPECT_EQ(invalid.body, json({{"error", {{"message", "没有模型 nope"}}}}).dump());
  EXPECT_EQ(call("GET", "/api/v1/jobs/job-0-000000").body,
            json({{"error", {{"message", "没有任务 job-0-000000"}}}}).dump());
  gate.open();
  wait_end(first);
  // Checked without a further wait: the slot must be free by the time the record reads as ended,
  // or a client that starts the next job at once would get a 409.
  EXPECT_EQ(state->busy.copy(), std::nullopt);
  const std::string second = start();
  EXPECT_NE(second, first);
  wait_end(second);

  // A plan step run holds the slot under its own marker.
  state->busy.with([](auto& busy) { busy = "arena s1 step-2"; });
  EXPECT_EQ(call("POST", "/api/v1/deployments", R"({"framework":"quillox","model":"m"})").body,
            json({{"error", {{"message", "已有部署任务在进行：arena s1 step-2"}}}}).dump());
  // No job owns this marker, so nothing else would clear it and the fixture's destructor would
  // wait in vain.
  state->busy.with([](auto& busy) { busy.reset(); });
}

TEST_F(Jobs, WithoutALoginNoJobIsMade) {
  std::filesystem::remove(config.creds_path);
  const http::Response r =
      call("POST", "/api/v1/deployments", R"({"framework":"quillox","model":"m"})");
  EXPECT_EQ(r.status, 401);
  // The refusal must leave neither a held slot nor a record behind.
  EXPECT_EQ(state->busy.copy(), std::nullopt);
  EXPECT_TRUE(state->jobs.copy().empty());
}

TEST_F(Jobs, TheRecordKeepsTheLast500EventsAndTheLatestProgress) {
  for (int i = 0; i < 501; ++i)
    before_gate.push_back(deploy::Event::log("line " + std::to_string(i)));
  before_gate.push_back(deploy::Event::make_progress({"model.gguf", 1, 10}));
  before_gate.push_back(deploy::Event::make_progress({"model.gguf", 7, 10}));
  const std::string id = start();
  ASSERT_TRUE(eventually([&] { return !record(id)["progress"].is_null(); }));
  // The value 7 is in the last event before the gate, so once it shows, all log lines have been
  // recorded.
  ASSERT_TRUE(eventually([&] { return record(id)["progress"]["data"]["done"] == 7; }));
  const json r = record(id);
  ASSERT_EQ(r["events"].size(), 500u);
  EXPECT_EQ(r["events"][0], json({{"type", "log"}, {"data", "line 1"}}));
  EXPECT_EQ(r["events"][499], json({{"type", "log"}, {"data", "line 500"}}));
  EXPECT_EQ(
      call("GET", "/api/v1/jobs/" + id)
              .body.find(
                  R"("progress":{"type":"progress","data":{"what":"model.gguf","done":7,"total":10}})") !=
          std::string::npos,
      true);
  gate.open();
  wait_end(id);
}

TEST_F(Jobs, AFailedJobEndsWithTheFailureStepTheErrorAndTheDiagnosis) {
  failure = "下载失败";
  before_gate = {deploy::Event::step("下载推理引擎")};
  // Opened before the start, so both jobs below run to their end without stopping.
  gate.open();
  // No chat model: no diagnosis.
  std::string id = start();
  wait_end(id);
  json r = record(id);
  EXPECT_EQ(r["status"], "failed");
  EXPECT_EQ(r["error"], "下载失败: 连接被拒绝");
  EXPECT_TRUE(r["diagnosis"].is_null());
  EXPECT_EQ(r["events"], json::parse(R"([{"type":"step","data":"下载推理引擎"},
                                          {"type":"step","data":"部署失败，请在线模型分析原因"}])"));
  EXPECT_TRUE(r["result"].is_null());

  // The user's own chat model explains it; it is told the steps before the failure step only.
  fakes::ChatModel model;
  // The space and the newline around the reply are there to show that the diagnosis is stored
  // trimmed.
  model.set_scripted("/v1/chat/completions", {{"content", " 多半是网络问题。\n"}});
  Settings settings;
  settings.agent_llm = AgentLlm{model.base_url(), "", "own"};
  // Saved between the two jobs: the second one picks up the new settings without the state being
  // rebuilt.
  Settings::save(config, settings);
  id = start();
  wait_end(id);
  r = record(id);
  EXPECT_EQ(r["diagnosis"], "多半是网络问题。");
  // Message 1 is the user's message in the request; at(0) throws if the model was not called at
  // all.
  const std::string user =
      json::parse(model.calls_to("/v1/chat/completions").at(0).body)["messages"][1]["content"];
  EXPECT_NE(user.find("\n执行步骤：\n下载推理引擎\n错误：下载失败: 连接被拒绝\n"),
            std::string::npos)
      << user;
}

TEST_F(Jobs, AnEngineThatThrowsAnythingStillEndsTheJob) {
  // An int is not a std::exception, so a handler for that type alone would miss it. The job must
  // still end, with a fixed text, and give back the slot.
  state->engine = [](const Context&, const Plan&, const deploy::DeployRequest&,
                     const deploy::ProgressSink&) -> deploy::DeployResult { throw 42; };
  const std::string id = start();
  wait_end(id);
  EXPECT_EQ(record(id)["error"], "部署中断：未知错误");
  EXPECT_EQ(state->busy.copy(), std::nullopt);
}

// The event stream over a real connection.
class JobStreams : public Jobs {
 protected:
  // The server gets its own router over the same state, so jobs started through call() can be
  // streamed here. The short idle time makes keep-alives arrive quickly.
  JobStreams() : server(build_router(state), {.event_idle = std::chrono::milliseconds(50)}) {
    // Port 0 lets the system choose a free port. Binding before the thread starts means the port
    // is known when a test connects.
    port = server.bind(0);
    thread = std::thread([this] { server.listen(); });
  }
  ~JobStreams() override {
    // The order matters: open the gate so that running jobs and their streams can end, stop the
    // server so that listen() returns, then join, since destroying a joinable std::thread ends the
    // program. The base destructor waits for the job afterwards.
    gate.open();
    server.stop();
    thread.join();
  }
  // A stream opened on the job, its answer head read.
  std::unique_ptr<testing::RawConnection> open(const std::string& id) {
    auto c = std::make_unique<testing::RawConnection>(port);
    c->send("GET /api/v1/jobs/" + id + "/events HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
            kToken + "\r\n\r\n");
    const std::string head = c->read_until("\r\n\r\n");
    EXPECT_NE(head.find("200 OK"), std::string::npos) << head;
    return c;
  }
  // The items up to and including the "done" one, keep-alives left out; the done record apart.
  static std::vector<std::string> items_until_done(testing::RawConnection& c, json& done) {
    std::vector<std::string> items;
    for (;;) {
      // Each item comes as one HTTP chunk: a size line, the item, and a closing CRLF. All three
      // are read before a keep-alive is skipped, or the next read would start in the wrong place.
      std::string chunk_size = c.read_until("\r\n");
      (void)chunk_size;
      const std::string item = c.read_until("\n\n");
      c.read_until("\r\n");
      if (item == ":\n\n") continue;
      if (item.starts_with("event: done\ndata: ")) {
        // The prefix is 18 characters long, 12 for the event line with its newline and 6 for
        // "data: "; the rest is the job record as JSON.
        done = json::parse(item.substr(18));
        return items;
      }
      items.push_back(item);
    }
  }

  http::Server server;
  uint16_t port = 0;
  std::thread thread;
};

std::string item(const std::string& data) {
  return "event: event\ndata: " + data + "\n\n";
}

TEST_F(JobStreams, AFinishedJobIsReplayedAndEndsWithItsRecord) {
  before_gate = {deploy::Event::step("a"), deploy::Event::make_progress({"f", 1, 2}),
                 deploy::Event::log("b")};
  gate.open();
  const std::string id = start();
  wait_end(id);
  auto c = open(id);
  json done;
  // The progress event is missing from the replay, while the step and the log keep their order.
  EXPECT_EQ(items_until_done(*c, done),
            (std::vector<std::string>{item(R"({"type":"step","data":"a"})"),
                                      item(R"({"type":"log","data":"b"})")}));
  EXPECT_EQ(done, record(id));
  EXPECT_EQ(done["status"], "succeeded");
  // A chunk of size zero closes a chunked body.
  EXPECT_EQ(c->read_until("\r\n"), "0\r\n");  // the stream ends
}

TEST_F(JobStreams, LiveStreamsEachGetEveryEventThenTheFailure) {
  failure = "启动失败";
  before_gate = {deploy::Event::make_progress({"f", 5, 0})};
  const std::string id = start();
  // This wait puts the progress event before both streams are opened, which is why the failure
  // step is the only item expected below.
  ASSERT_TRUE(eventually([&] { return !record(id)["progress"].is_null(); }));
  auto first = open(id);
  auto second = open(id);
  // The idle stream gets keep-alives meanwhile.
  first->read_until("\r\n");
  EXPECT_EQ(first->read_until("\n\n"), ":\n\n");
  first->read_until("\r\n");
  gate.open();
  for (auto* c : {first.get(), second.get()}) {
    json done;
    EXPECT_EQ(
        items_until_done(*c, done),
        std::vector<std::string>{item(R"({"type":"step","data":"部署失败，请在线模型分析原因"})")});
    EXPECT_EQ(done["status"], "failed");
    EXPECT_EQ(done["error"], "启动失败: 连接被拒绝");
    EXPECT_TRUE(done["diagnosis"].is_null());
  }
}

TEST_F(JobStreams, ASlowReaderStillGetsTheEnd) {
  const std::string id = start();
  auto c = open(id);
  // More events than the live buffer holds arrive while the reader reads nothing.
  const auto sink = job_event_sink(find_job(*state, id));
  for (int i = 0; i < 600; ++i) sink(deploy::Event::log(std::to_string(i)));
  gate.open();
  wait_end(id);
  json done;
  const std::vector<std::string> items = items_until_done(*c, done);
  // How many items arrive depends on timing, so the count is given as a range: at least a full
  // live buffer, at most the 600 logs and one item more. The newest must be among them, so log 599
  // comes last.
  EXPECT_GE(items.size(), kLiveEventBuffer);
  EXPECT_LE(items.size(), 601u);
  EXPECT_EQ(items.back(), item(R"({"type":"log","data":"599"})"));
  EXPECT_EQ(done["status"], "succeeded");
  // The record has its own limit of 500, whatever the stream delivered.
  EXPECT_EQ(done["events"].size(), 500u);
}

TEST_F(JobStreams, AnUnknownJobHasNoStream) {
  testing::RawConnection c(port);
  c.send("GET /api/v1/jobs/job-1-abcdef/events HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
         kToken + "\r\n\r\n");
  // An unknown job gets an ordinary response with a JSON error, so it is read whole instead of
  // chunk by chunk.
  const auto r = c.read_response();
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, R"({"error":{"message":"没有任务 job-1-abcdef"}})");
}

}  // namespace
}  // namespace pxk::server::service
