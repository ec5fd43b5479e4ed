/*
 * Checks how the endpoint and the key of a chat request are chosen. An own endpoint in the
 * settings comes first; otherwise the model of the plan is used, which needs a key. That key is
 * PXK_RC_KEY if set, else the login token, which is held back from addresses it does not belong
 * to. The tests save settings or credentials into a temporary home, change fields of a Config and
 * compare the endpoint, key or error that comes back.
 */
#include "core/cloud/endpoint.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/arena/creds.hpp"
#include "core/settings.hpp"
#include "support/config.hpp"
#include "support/error_of.hpp"
#include "support/servers.hpp"

namespace pxk::cloud {
namespace {

Plan plan_with_cloud(const std::string& base_url) {
  Plan plan;
  plan.cloud = CloudSpec{"p", "Pexara Arena", base_url, "", "assistant-model"};
  return plan;
}

void store_own_model(const Config& config, const std::string& base_url, const std::string& model,
                     const std::string& key) {
  Settings settings;
  settings.agent_llm = AgentLlm{base_url, key, model};
  Settings::save(config, settings);
}

TEST(ResolveChatLlm, TheOwnEndpointIsCleanedAndComesFirst) {
  testing::TestHome home;
  // The address loses its blanks and then both slashes at the end, and the model name its blanks.
  // The key is kept as it was entered, blanks included.
  store_own_model(home.config(), "  http://127.0.0.1:9/v1// ", " m ", " k ");
  const LlmEndpoint e = resolve_chat_llm(home.config(), Plan{});
  EXPECT_EQ(e.base_url, "http://127.0.0.1:9/v1");
  EXPECT_EQ(e.model, "m");
  EXPECT_EQ(e.api_key, " k ");
  EXPECT_EQ(e.source, "byok");
  // The summary has no api_key field, so a key does not appear where the summary is shown.
  EXPECT_EQ(e.summary().dump(),
            R"({"base_url":"http://127.0.0.1:9/v1","model":"m","source":"byok"})");

  // An address of nothing but slashes is cleaned to an empty one. The own entry is still chosen,
  // since an empty plan would otherwise raise an error here.
  store_own_model(home.config(), "///", "m", "");
  EXPECT_EQ(resolve_chat_llm(home.config(), Plan{}).base_url, "");
}

TEST(ResolveChatLlm, TheServiceModelNeedsAPlanEntryAndAKey) {
  testing::TestHome home;
  Config config = home.config();
  store_own_model(config, "http://127.0.0.1:9/v1", "  ", "k");  // a blank model: ignored whole
  // Neither a plan entry nor a key exists at this point, and the missing entry is reported first.
  // The next call has the entry and fails on the key alone.
  EXPECT_EQ(testing::error_of([&] { resolve_chat_llm(config, Plan{}); }).joined(),
            "方案里没有在线模型配置");
  const Plan plan = plan_with_cloud("https://arena.pexara.example/api/llm/v1/");
  EXPECT_EQ(testing::error_of([&] { resolve_chat_llm(config, plan); }).joined(),
            "还没有登录 Pexara Arena");

  config.rc_key = "rc";
  const LlmEndpoint e = resolve_chat_llm(config, plan);
  // The address of the plan is passed on untouched, with its slash at the end, unlike an own
  // address.
  EXPECT_EQ(e.base_url, "https://arena.pexara.example/api/llm/v1/");
  EXPECT_EQ(e.model, "assistant-model");
  EXPECT_EQ(e.api_key, "rc");
  EXPECT_EQ(e.source, "arena");
}

TEST(ResolveChatLlm, TheLoginTokenGoesOnlyToTheArenaOriginOverHttpsOrToLoopback) {
  testing::TestHome home;
  Config config = home.config();
  config.agent_url = "https://arena.pexara.example/a2a";
  config.arena_token = "login-token";
  // The path plays no part, but scheme, host and port all do. Plain http is accepted for loopback
  // alone, port 8443 is another origin than the default port, and a host that merely begins with
  // the arena's name is another host. In the last entry the text before the @ is a user name, so
  // the host is not loopback.
  const std::pair<std::string, bool> addresses[] = {
      {"https://arena.pexara.example/api/llm/v1", true},
      {"https://arena.pexara.example", true},
      {"http://127.0.0.1:8080/v1", true},
      {"http://localhost/v1", true},
      {"http://[::1]:9/v1", true},
      {"http://arena.pexara.example/api/llm/v1", false},
      {"https://arena.pexara.example.evil.test/v1", false},
      {"https://arena.pexara.example:8443/v1", false},
      {"https://models.example/v1", false},
      {"http://127.0.0.1@evil.test/v1", false},
  };
  for (const auto& [address, sent] : addresses) {
    if (sent) {
      EXPECT_EQ(resolve_chat_llm(config, plan_with_cloud(address)).api_key, "login-token")
          << address;
    } else {
      // A withheld token gives the same error as no login at all, so nothing is sent without a key
      // either.
      EXPECT_EQ(
          testing::error_of([&] { resolve_chat_llm(config, plan_with_cloud(address)); }).joined(),
          "还没有登录 Pexara Arena")
          << address;
    }
  }
  // PXK_RC_KEY is the user's own key for the plan's service: it goes wherever the plan says.
  config.rc_key = "rc";
  EXPECT_EQ(resolve_chat_llm(config, plan_with_cloud("https://models.example/v1")).api_key, "rc");
}

TEST(ServiceKey, TheKeyAndItsSourceForThePlansModel) {
  testing::TestHome home;
  Config config = home.config();
  const Plan elsewhere = plan_with_cloud("https://models.example/v1");
  EXPECT_FALSE(service_key(config, Plan{}));

  config.arena_token = "login-token";
  const auto login = service_key(config, Plan{});  // no model of the plan: nothing is sent anyway
  ASSERT_TRUE(login);
  EXPECT_EQ(login->key, "login-token");
  EXPECT_EQ(login->source, "arena");
  // The same token is refused once the plan names a model on a foreign host.
  EXPECT_FALSE(service_key(config, elsewhere));

  config.rc_key = "rc";
  // Both keys are set now and the login token could not go to this address; PXK_RC_KEY can. Its
  // source reads "env" here, whereas resolve_chat_llm reports "arena" for the same key.
  const auto own = service_key(config, elsewhere);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->key, "rc");
  EXPECT_EQ(own->source, "env");
}

// The flag beside the key is true for a login token and false for PXK_RC_KEY. The test takes away
// one source after another, so each step shows the next in rank: the key, the token in the Config,
// then the stored credentials.
TEST(CloudApiKey, TheKeyThenTheLoginTokenOfTheAgentAddress) {
  testing::TempDir dir;
  Config config = testing::test_config(dir.path() / "home");
  config.agent_url = "http://127.0.0.1:8787/a2a";
  using Result = std::optional<std::pair<std::string, bool>>;
  config.rc_key = "rc-key";
  config.arena_token = "tok";
  EXPECT_EQ(cloud_api_key(config), (Result{{"rc-key", false}}));
  config.rc_key.reset();
  EXPECT_EQ(cloud_api_key(config), (Result{{"tok", true}}));
  config.arena_token.reset();
  EXPECT_EQ(cloud_api_key(config), std::nullopt);
  arena::Creds creds;
  creds.token = "stored";
  // Credentials are stored together with the agent address they were issued for, and they count
  // only while that equals agent_url.
  arena::Creds::save(config, creds, "http://127.0.0.1:8787/a2a");
  EXPECT_EQ(cloud_api_key(config), (Result{{"stored", true}}));
  // Another agent URL: not ours.
  arena::Creds::save(config, creds, "https://elsewhere.example/a2a");
  EXPECT_EQ(cloud_api_key(config), std::nullopt);
}

}  // namespace
}  // namespace pxk::cloud
