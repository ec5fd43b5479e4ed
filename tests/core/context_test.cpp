// Config::from_environment: the one place the settings are read from the environment.
#include "core/context.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.hpp"

namespace pxk {
namespace {

using testing::ScopedEnv;

// Every variable the configuration reads, unset for the duration of a test.
class ConfigFromEnvironment : public ::testing::Test {
 protected:
  // Members outlive the test body, so a variable that a test sets is put back first and the state
  // from before SetUp after it.
  std::vector<std::unique_ptr<ScopedEnv>> cleared_;
  // The proxy variables are listed in both spellings because outside Windows they are separate
  // variables, and either may be set on the machine that runs the tests.
  void SetUp() override {
    for (const char* name : {"PXK_HOME",
                             "PXK_HF_HOST",
                             "PXK_HF_MIRROR_HOST",
                             "PXK_MODELSCOPE_HOST",
                             "PXK_MODELSCOPE_FILE_HOST",
                             "PXK_RELEASE_HOST",
                             "PXK_ARENA_ORIGIN",
                             "PXK_ARENA_AGENT_URL",
                             "PXK_CA_BUNDLE",
                             "PEXARA_ARENA_AGENT_URL",
                             "PEXARA_ARENA_TOKEN",
                             "PEXARA_ARENA_CONFIG_DIR",
                             "USERPROFILE",
                             "PXK_RC_KEY",
                             "QRX_PATH",
                             "USERNAME",
                             "USER",
                             "http_proxy",
                             "HTTP_PROXY",
                             "https_proxy",
                             "HTTPS_PROXY",
                             "all_proxy",
                             "ALL_PROXY",
                             "no_proxy",
                             "NO_PROXY"}) {
      cleared_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
  }
};

TEST_F(ConfigFromEnvironment, HostsAreTheBuiltInOnesUnlessAVariableIsSetAndNotEmpty) {
  EXPECT_EQ(Config::from_environment().hosts.hugging_face, "huggingface.co");
  // The mirror's variable is set but empty, and the check below still expects the built-in host.
  // An empty value therefore cannot blank out a host by accident.
  ScopedEnv hf("PXK_HF_HOST", "127.0.0.1:4443"), mirror("PXK_HF_MIRROR_HOST", ""),
      release("PXK_RELEASE_HOST", "127.0.0.1:8080"), agent("PXK_ARENA_AGENT_URL", "http://a/x");
  const Config c = Config::from_environment();
  EXPECT_EQ(c.hosts.hugging_face, "127.0.0.1:4443");
  EXPECT_EQ(c.hosts.hf_mirror, "hf-mirror.com");
  EXPECT_EQ(c.hosts.modelscope_web, "www.modelscope.cn");
  EXPECT_EQ(c.hosts.modelscope_files, "modelscope.cn");
  EXPECT_EQ(c.hosts.release, "127.0.0.1:8080");
  EXPECT_EQ(c.hosts.arena_origin, "https://arena.pexara.example");
  EXPECT_EQ(c.hosts.arena_agent_url, "http://a/x");
  EXPECT_EQ(c.agent_url, "http://a/x");  // the built-in endpoint of this run
}

TEST_F(ConfigFromEnvironment, AgentUrlIsTheVariableUnchangedButForTrailingSlashes) {
  // Unlike the hosts, an empty value counts here: it gives an empty address, and the built-in one
  // is used just when the variable is unset. Slashes are removed from the end until none is left,
  // so "///" also becomes empty.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"http://127.0.0.1:8787/a2a///", "http://127.0.0.1:8787/a2a"},
      {"", ""},
      {"///", ""},
      {" https://x/a2a", " https://x/a2a"},  // not trimmed
      {std::nullopt, "https://arena.pexara.example/a2a"},
  };
  for (const auto& [value, url] : cases) {
    // A case without a value leaves the variable unset for this round.
    ScopedEnv env("PEXARA_ARENA_AGENT_URL", value);
    EXPECT_EQ(Config::from_environment().agent_url, url) << value.value_or("(unset)");
  }
}

TEST_F(ConfigFromEnvironment, CredsPathTable) {
  struct Case {
    std::optional<std::string> config_dir, userprofile, home;
    std::string path;
  };
  // The first variable that is set wins: the config folder, then USERPROFILE, then HOME, and at
  // last the current folder. An empty config folder counts as set and gives a bare "arena.json",
  // although USERPROFILE and HOME are there. Only the two home variables get the
  // .config/pexara-arena part added.
  const Case cases[] = {
      {"/cfg", "/up", "/h", "/cfg/arena.json"},
      {"", "/up", "/h", "arena.json"},
      {std::nullopt, "/up", "/h", "/up/.config/pexara-arena/arena.json"},
      {std::nullopt, std::nullopt, "/h", "/h/.config/pexara-arena/arena.json"},
      {std::nullopt, std::nullopt, std::nullopt, "./.config/pexara-arena/arena.json"},
  };
  ScopedEnv data_home("PXK_HOME", "/data");  // plays no part
  for (const auto& c : cases) {
    // HOME is set or unset in every round because SetUp does not clear it.
    ScopedEnv a("PEXARA_ARENA_CONFIG_DIR", c.config_dir), b("USERPROFILE", c.userprofile),
        h("HOME", c.home);
    // The generic form: on Windows the folder is joined with a backslash, the system's separator.
    EXPECT_EQ(Config::from_environment().creds_path.generic_string(), c.path);
  }
}

// Here blank means unset, which differs from the agent address and the user name, where an empty
// value is kept. A caller can thus test the optional alone and need not look for empty text.
TEST_F(ConfigFromEnvironment, TokenAndKeyAreTrimmedAndBlankOnesCountAsUnset) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"  env  ", "env"}, {" \t ", std::nullopt}, {"", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& [value, expected] : cases) {
    // Both variables get the same value, so one table covers the two of them.
    ScopedEnv token("PEXARA_ARENA_TOKEN", value), key("PXK_RC_KEY", value);
    const Config c = Config::from_environment();
    EXPECT_EQ(c.arena_token, expected);
    EXPECT_EQ(c.rc_key, expected);
  }
}

TEST_F(ConfigFromEnvironment, TheUserNameIsUsernameElseUser) {
  struct Case {
    std::optional<std::string> username, user, expected;
  };
  // Only an unset USERNAME lets USER through. An empty one is still taken, so the result can be an
  // empty name, which is not the same as no name.
  const Case cases[] = {{"ops", "other", "ops"},
                        {std::nullopt, "other", "other"},
                        {"o", "other", "o"},  // a short USERNAME still wins
                        {"", "other", ""},
                        {std::nullopt, std::nullopt, std::nullopt}};
  for (const Case& c : cases) {
    ScopedEnv username("USERNAME", c.username), user("USER", c.user);
    EXPECT_EQ(Config::from_environment().user_name, c.expected);
  }
}

TEST_F(ConfigFromEnvironment, TransportAndProbeSettings) {
  // Read while all of these variables are cleared, so it shows the defaults: no certificate file,
  // no proxies and no path.
  Config c = Config::from_environment();
  EXPECT_EQ(c.net.ca_bundle, std::nullopt);
  EXPECT_TRUE(c.net.proxy_variables.empty());
  EXPECT_EQ(c.qrx_path, std::nullopt);

  // NO_PROXY is set to nothing on purpose. The map must hold it with an empty value, since a
  // variable that is set is recorded even when blank.
  ScopedEnv ca("PXK_CA_BUNDLE", "/ca.pem"), proxy("https_proxy", "p:1"), none("NO_PROXY", ""),
      qrx("QRX_PATH", "/opt/qrx/"), home("PXK_HOME", "/data/pxk");
  // A Config is a snapshot. Variables changed after the first call show up only in a new one.
  c = Config::from_environment();
  EXPECT_EQ(c.net.ca_bundle, "/ca.pem");
#ifdef _WIN32
  // Windows names its variables without regard to case: each is found under both spellings.
  EXPECT_EQ(
      c.net.proxy_variables,
      (std::map<std::string, std::string>{
          {"HTTPS_PROXY", "p:1"}, {"NO_PROXY", ""}, {"https_proxy", "p:1"}, {"no_proxy", ""}}));
#else
  // The names keep the spelling in which they were found, and no variable is added under its other
  // spelling.
  EXPECT_EQ(c.net.proxy_variables,
            (std::map<std::string, std::string>{{"NO_PROXY", ""}, {"https_proxy", "p:1"}}));
#endif
  // The slash at the end stays, unlike with the agent address.
  EXPECT_EQ(c.qrx_path, "/opt/qrx/");
  EXPECT_EQ(c.data_home.path, "/data/pxk");
  // Records that the folder was named by PXK_HOME and not found in some other way.
  EXPECT_EQ(c.data_home.origin, data_home::Origin::env);

  // These cover the values set above until the end of the test. For both variables an empty value
  // is the same as none.
  ScopedEnv empty_ca("PXK_CA_BUNDLE", ""), empty_qrx("QRX_PATH", "");
  c = Config::from_environment();
  EXPECT_EQ(c.net.ca_bundle, std::nullopt);
  EXPECT_EQ(c.qrx_path, std::nullopt);
}

}  // namespace
}  // namespace pxk
