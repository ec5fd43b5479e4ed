// Which recorded deployments answer now, against fake model servers on 127.0.0.1.
#include "core/deploy/status.hpp"

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "fakes/chat_model.hpp"
#include "fakes/fake_clock.hpp"
#include "support/servers.hpp"

namespace pxk::deploy {
namespace {

namespace fs = std::filesystem;
using fakes::ChatModel;
using testing::TestHome;

// Builds on own_deployment with pid 0 and port 1, then overwrites the URL and key. Such a record
// still counts as running when its server answers, so status must go by base_url and not by the
// recorded pid or port.
Deployment at(std::string framework, const std::string& base_url,
              std::optional<std::string> key = std::nullopt) {
  Deployment d = testing::own_deployment(std::move(framework), 0, 1);
  d.base_url = base_url;
  d.api_key = std::move(key);
  return d;
}

TEST(Status, TellsWhichServersAnswerAndSendsTheKeyOnlyWhenRecorded) {
  TestHome home;
  ChatModel up, late, locked, missing;
  // Two queued 503 replies make the third request the first good one. At 500 ms between polls that
  // comes about 1 s in, inside the 2 s limit, so late ends up running after 3 calls.
  late.then("/v1/models", {503, "{}"}).then("/v1/models", {503, "{}"});
  // Answering is not enough: a 401, like the 404 below, leaves the server not running. It is not
  // taken as final either: polls at 0, 500, 1000 and 1500 ms give the 4 calls counted at the end.
  locked.set_reply("/v1/models", {401, R"({"error":"unauthorized"})"});
  missing.set_reply("/v1/models", {404, "{}"});
  State s;
  s.deployments.push_back(at("up", up.base_url(), "sk-1"));
  // An empty key is recorded here, not an absent one; both must lead to a request without an
  // Authorization header.
  s.deployments.push_back(at("late", late.base_url(), ""));
  s.deployments.push_back(at("locked", locked.base_url()));
  s.deployments.push_back(at("refused", "http://127.0.0.1:1/v1"));
  s.deployments.push_back(at("missing", missing.base_url()));
  State::save(home.config(), s);
  const std::string before = testing::slurp(home.state_file());

  fakes::FakeClock clock;
  const std::vector<DeploymentStatus> list = status(home.context(clock));
  ASSERT_EQ(list.size(), 5u);
  const bool expected[] = {true, true, false, false, false};
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].deployment.to_json(), s.deployments[i].to_json()) << i;
    EXPECT_EQ(list[i].running, expected[i]) << list[i].deployment.framework;
  }

  ASSERT_EQ(up.calls().size(), 1u);
  EXPECT_EQ(up.calls()[0].method, "GET");
  EXPECT_EQ(up.calls()[0].path, "/v1/models");
  EXPECT_EQ(up.calls()[0].header("Authorization"), "Bearer sk-1");
  ASSERT_EQ(late.calls().size(), 3u);
  EXPECT_FALSE(late.calls()[2].has_header("Authorization"));
  ASSERT_FALSE(locked.calls().empty());
  EXPECT_FALSE(locked.calls()[0].has_header("Authorization"));
  // Each failing server gets the whole 2 s, polled every 500 ms.
  EXPECT_EQ(locked.calls().size(), 4u);
  EXPECT_EQ(testing::slurp(home.state_file()), before);
}

TEST(Status, AServerThatNeverAnswersIsBoundedByTheLimit) {
  TestHome home;
  ChatModel silent;
  silent.set_reply("/v1/models", {200, "{}", "application/json", std::chrono::seconds(60)});
  State s;
  s.deployments.push_back(at("silent", silent.base_url()));
  State::save(home.config(), s);
  const auto started = std::chrono::steady_clock::now();
  const std::vector<DeploymentStatus> list = status(home.context());
  // One request cut at the 2 s deadline, which has then passed: the call does not wait for the
  // answer (the bound is wide so that a busy machine cannot trip it).
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].running);
}

TEST(Status, OnlyServersOnThisMachineAreAsked) {
  TestHome home;
  ChatModel model;
  const std::string port = std::to_string(model.port());
  State s;
  // The same server under an address that is not a loopback one, with a key that must stay here.
  s.deployments.push_back(at("mapped", "http://[::ffff:127.0.0.1]:" + port + "/v1", "sk-secret"));
  s.deployments.push_back(at("any", "http://0.0.0.0:" + port + "/v1"));
  State::save(home.config(), s);
  fakes::FakeClock clock;
  const std::vector<DeploymentStatus> list = status(home.context(clock));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_FALSE(list[0].running);
  EXPECT_TRUE(list[1].running);
  ASSERT_EQ(model.calls().size(), 1u);
  EXPECT_FALSE(model.calls()[0].has_header("Authorization"));
}

TEST(Status, NothingRecordedAndALoadError) {
  TestHome home;
  EXPECT_TRUE(status(home.context()).empty());
  EXPECT_FALSE(fs::exists(home.state_file()));
  // Valid JSON of the wrong shape: the list holds the number 1 where an object belongs, and the
  // error must still give a position. The temporary stream closes at the end of this statement, so
  // the text is written out before status reads it.
  std::ofstream(home.state_file()) << "{\"deployments\": [1]}";
  try {
    status(home.context());
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_TRUE(e.causes().empty());
    EXPECT_NE(e.message().find("line 1 column"), std::string::npos) << e.message();
  }
}

}  // namespace
}  // namespace pxk::deploy
