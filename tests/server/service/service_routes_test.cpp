// The machine, catalogue, deployment and online-service routes in this process, over the real
// route table and the fakes: what each answers, and what reaches the fakes.
#include <gtest/gtest.h>

#include <fstream>

#include "core/state.hpp"
#include "fakes/chat_model.hpp"
#include "server/http/test_request.hpp"
#include "server/service/routes.hpp"
#include "support/arena_fixture.hpp"

namespace pxk::server::service {
namespace {

using nlohmann::json;

const std::string kToken(48, 'b');

// Requests go straight to the router, and each call builds a new AppState. What carries over from
// one call to the next is therefore the configuration, the files it points to and the fakes with
// their recorded requests. The inherited arena supplies the login, while `service` stands behind
// the plan's online model address.
class ServiceRoutes : public testing::ArenaTest {
 protected:
  // The route table over `plan` with the configuration as it is now.
  http::Response call(const Plan& plan, const std::string& method, const std::string& target,
                      const std::string& body = "", AppState* seen = nullptr) {
    auto state = std::make_shared<AppState>(testing::test_context(config, clock), plan, kToken);
    // An empty probe leaves the state's own in place; once a test sets one, its later calls use it
    // too.
    if (probe) state->probe = probe;
    const http::Router router = build_router(state);
    http::Headers headers = {{"Authorization", "Bearer " + kToken}};
    if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
    (void)seen;
    return router.dispatch(*http::testing::make_request(method, target, headers, body));
  }
  Plan with_cloud(const std::string& base_url) const {
    Plan plan;
    plan.cloud = CloudSpec{"pexara", "Pexara 云", base_url, "https://r.example", "svc-model"};
    return plan;
  }
  void sign_in() { write_creds(creds_for(R"("token":")" + arena.token() + R"(")")); }

  assist::HardwareProbe probe;
  fakes::ChatModel service;
};

TEST_F(ServiceRoutes, HardwareAnswersTheProbeOrItsError) {
  probe = [](const Config&) {
    hardware::HardwareProfile p;
    p.os = "Linux";
    p.cpu_cores = 4;
    return p;
  };
  const http::Response ok = call(Plan{}, "GET", "/api/v1/hardware");
  EXPECT_EQ(ok.status, 200);
  hardware::HardwareProfile p;
  p.os = "Linux";
  p.cpu_cores = 4;
  EXPECT_EQ(ok.body, hardware::to_json_text(p, false));

  probe = [](const Config&) -> hardware::HardwareProfile {
    // The inner Error is the cause of the outer one; the answer joins both texts with ": " into a
    // single message.
    throw Error("探测失败", Error("输出不是 JSON"));
  };
  const http::Response failed = call(Plan{}, "GET", "/api/v1/hardware");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":{"message":"探测失败: 输出不是 JSON"}})");
}

TEST_F(ServiceRoutes, OptionsListTheCatalogueWithSortedKeys) {
  Plan plan;
  plan.source = "builtin";
  plan.frameworks.push_back({"quillox", "Quillox", "d", "supported", true, true});
  Model m;
  m.id = "m";
  m.name = "M";
  plan.models.push_back(m);
  const http::Response r = call(plan, "GET", "/api/v1/options");
  EXPECT_EQ(r.status, 200);
  // Comparing just the start and the end leaves the fields of a model open, yet still fixes the
  // order of the top-level keys: cloud, frameworks, models, plan_source.
  EXPECT_TRUE(r.body.starts_with(
      R"({"cloud":null,"frameworks":[{"description":"d","id":"quillox","name":"Quillox","recommended":true,"status":"supported","uses_quillox":true}],"models":[{)"))
      << r.body;
  EXPECT_TRUE(r.body.ends_with(R"(}],"plan_source":"builtin"})")) << r.body;
  const json cloud =
      json::parse(call(with_cloud("https://x/v1"), "GET", "/api/v1/options").body)["cloud"];
  EXPECT_EQ(
      cloud.dump(),
      R"({"assistant_model":"svc-model","base_url":"https://x/v1","name":"Pexara 云","provider":"pexara","register_url":"https://r.example"})");
}

Deployment deployment(const std::string& framework, const std::string& base_url) {
  Deployment d;
  d.framework = framework;
  d.base_url = base_url;
  d.served_model = "m";
  return d;
}

TEST_F(ServiceRoutes, DeploymentsAreListedAndStoppedByFramework) {
  EXPECT_EQ(call(Plan{}, "GET", "/api/v1/deployments").body, R"({"deployments":[]})");
  State s;
  // The first entry points at the fake service, which answers, the second at another machine, and
  // the third at a loopback port where no answer is expected. Two of them share a framework, so a
  // stop by name has more than one entry to take.
  s.deployments = {deployment("quillox", service.base_url()),
                   deployment("llamacpp-vulkan", "http://10.0.0.1:1/v1"),
                   deployment("quillox", "http://127.0.0.1:1/v1")};
  State::save(config, s);
  const json listed = json::parse(call(Plan{}, "GET", "/api/v1/deployments").body)["deployments"];
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["running"], true);
  EXPECT_EQ(listed[1]["running"], false);  // not on this machine: never asked
  EXPECT_EQ(listed[2]["running"], false);

  // The name is matched with its case: "All" is neither a framework in the list nor the word
  // "all", so nothing is stopped and the three entries stay in the state file.
  EXPECT_EQ(call(Plan{}, "DELETE", "/api/v1/deployments/All").body, R"({"stopped":[]})");
  EXPECT_EQ(State::load(config).deployments.size(), 3u);
  // The answer has one name for each entry taken, so two entries of one framework give the name
  // twice. "all" then takes the one that is left.
  EXPECT_EQ(call(Plan{}, "DELETE", "/api/v1/deployments/quillox").body,
            R"({"stopped":["quillox","quillox"]})");
  EXPECT_EQ(call(Plan{}, "DELETE", "/api/v1/deployments/all").body,
            R"({"stopped":["llamacpp-vulkan"]})");
  EXPECT_TRUE(State::load(config).deployments.empty());

  // A state file that exists but cannot be parsed gives an error, not an empty list.
  std::ofstream(dir.path() / "home" / "state.json") << "{";
  EXPECT_EQ(call(Plan{}, "GET", "/api/v1/deployments").status, 500);
}

TEST_F(ServiceRoutes, TheAccountSaysWhereTheKeyComesFromAndWhatTheServiceLists) {
  struct Case {
    bool plan_cloud;
    std::optional<std::string> rc_key;
    bool login;
    json models_reply;  // of /v1/models; null: the fake's own
    std::string answer;
    size_t requests;
  };
  const std::string cloud = with_cloud(service.base_url()).cloud->to_json().dump();
  // Without an online service in the plan nothing is requested, even with a key. From a list,
  // entries with a string id are kept: {"id":5} and "x" drop out, leaving ["a","b"]. An object in
  // place of the list gives [], while an HTML page or a 401 gives null. signed_in follows from
  // having a key, so it stays true even when the service turns that key down.
  const Case cases[] = {
      {false, std::nullopt, false, nullptr,
       R"({"cloud":null,"key_source":null,"models":null,"signed_in":false})", 0},
      {false, "rc", false, nullptr,
       R"({"cloud":null,"key_source":"env","models":null,"signed_in":true})", 0},
      {true,
       "rc",
       false,
       {{"body", {{"data", json::array({{{"id", "a"}}, {{"id", 5}}, "x", {{"id", "b"}}})}}}},
       R"({"cloud":)" + cloud + R"(,"key_source":"env","models":["a","b"],"signed_in":true})",
       1},
      {true,
       std::nullopt,
       true,
       {{"body", {{"data", json::object()}}}},
       R"({"cloud":)" + cloud + R"(,"key_source":"arena","models":[],"signed_in":true})",
       1},
      {true,
       "rc",
       false,
       {{"status", 200}, {"text", "<html>"}, {"content_type", "text/html"}},
       R"({"cloud":)" + cloud + R"(,"key_source":"env","models":null,"signed_in":true})",
       1},
      {true,
       "rc",
       false,
       {{"status", 401}},
       R"({"cloud":)" + cloud + R"(,"key_source":"env","models":null,"signed_in":true})",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    config.rc_key = c.rc_key;
    // A login left by an earlier case would change key_source in the next one. Removing a file
    // that is not there is no error.
    std::filesystem::remove(config.creds_path);
    if (c.login) sign_in();
    if (!c.models_reply.is_null()) service.then_scripted("/v1/models", c.models_reply);
    // The fake's record grows over all the cases, so a case is judged by the difference.
    const size_t before = service.calls_to("/v1/models").size();
    const Plan plan = c.plan_cloud ? with_cloud(service.base_url()) : Plan{};
    const http::Response r = call(plan, "GET", "/api/v1/cloud/account");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.answer);
    EXPECT_EQ(service.calls_to("/v1/models").size() - before, c.requests);
  }
  const auto sent = service.calls_to("/v1/models");
  EXPECT_EQ(sent.back().header("Authorization"), "Bearer rc");
  // Four cases send a request, in table order: rc, login, rc, rc. The last entry is thus an rc
  // case, and size - 3 = 1 is the second request, the one made with the login. A new case that
  // sends a request shifts these positions.
  EXPECT_EQ(sent[sent.size() - 3].header("Authorization"), "Bearer " + arena.token());
}

// The login is on disk, but the plan's service is at an address the token is not meant for. The
// account then looks signed out, and the chat ends with 401 and a code, with a shorter text than
// the one given when there is no login at all.
TEST_F(ServiceRoutes, TheLoginTokenGoesToNoOtherOrigin) {
  sign_in();
  const Plan elsewhere = with_cloud("http://10.0.0.1:9/v1");
  EXPECT_EQ(call(elsewhere, "GET", "/api/v1/cloud/account").body,
            R"({"cloud":)" + elsewhere.cloud->to_json().dump() +
                R"(,"key_source":null,"models":null,"signed_in":false})");
  const http::Response chat = call(elsewhere, "POST", "/api/v1/cloud/chat", R"({"message":"hi"})");
  EXPECT_EQ(chat.status, 401);
  EXPECT_EQ(chat.body, R"({"error":{"code":"login_required","message":"请先登录"}})");
}

TEST_F(ServiceRoutes, ChatAsksTheServiceOnceAndReportsItsFailures) {
  const Plan plan = with_cloud(service.base_url());
  // Without any login the check answers first, even without an online model.
  const http::Response no_login = call(Plan{}, "POST", "/api/v1/cloud/chat", R"({"message":"hi"})");
  EXPECT_EQ(no_login.status, 401);
  EXPECT_EQ(json::parse(no_login.body)["error"]["message"],
            "请先登录：运行 pxk login，在浏览器里用 GitHub 登录 Pexara Arena");
  sign_in();
  EXPECT_EQ(call(Plan{}, "POST", "/api/v1/cloud/chat", R"({"message":"hi"})").body,
            R"({"error":{"message":"方案里没有在线服务配置"}})");

  struct Case {
    std::string body;
    json reply;
    int status;
    std::string answer;
  };
  const std::string long_message(9000, 'x');
  // The reply is trimmed before it is judged, so two spaces count as empty just like a missing
  // choice. A model given as "" is passed on as it is; the plan's model steps in when the member
  // is absent. Failures of the service come back as 502, whatever its own status was: its 500 with
  // "busy" becomes a 502 that quotes both.
  const Case cases[] = {
      {R"({"message":"hi"})",
       {{"content", "\n 你好 \n"}},
       200,
       R"({"model":"svc-model","reply":"你好"})"},
      {R"({"message":"hi","model":""})", {{"content", "ok"}}, 200, R"({"model":"","reply":"ok"})"},
      {R"({"message":")" + long_message + R"("})",
       {{"content", "ok"}},
       200,
       R"({"model":"svc-model","reply":"ok"})"},
      {R"({"message":"hi"})",
       {{"status", 500}, {"body", {{"error", {{"message", "busy"}}}}}},
       502,
       R"({"error":{"message":"Pexara 云 返回 HTTP 500 Internal Server Error：busy"}})"},
      {R"({"message":"hi"})",
       {{"body", {{"choices", json::array()}}}},
       502,
       R"({"error":{"message":"Pexara 云 返回为空"}})"},
      {R"({"message":"hi"})",
       {{"content", "  "}},
       502,
       R"({"error":{"message":"Pexara 云 返回为空"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    service.then_scripted("/v1/chat/completions", c.reply);
    const http::Response r = call(plan, "POST", "/api/v1/cloud/chat", c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.answer);
  }
  const auto sent = service.calls_to("/v1/chat/completions");
  // One request per case means that a failure is not retried. It also shows that the two calls
  // before the table, without a login and without an online service, sent nothing.
  ASSERT_EQ(sent.size(), std::size(cases));
  EXPECT_EQ(
      sent[0].body,
      R"({"max_tokens":1500,"messages":[{"content":"hi","role":"user"}],"model":"svc-model","stream":false,"temperature":0.2})");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + arena.token());
  // Entry 2 is the long message: 9000 characters came in and the first 8000 went out, with no
  // error to the caller.
  EXPECT_EQ(json::parse(sent[2].body)["messages"][0]["content"], std::string(8000, 'x'));

  // With the fake stopped the connection itself fails. Just the start of the message is compared,
  // since the rest depends on the cause of the failure.
  service.stop();
  const json unreachable =
      json::parse(call(plan, "POST", "/api/v1/cloud/chat", R"({"message":"hi"})").body);
  EXPECT_TRUE(unreachable["error"]["message"].get<std::string>().starts_with("连不上 Pexara 云: "))
      << unreachable.dump();
}

}  // namespace
}  // namespace pxk::server::service
