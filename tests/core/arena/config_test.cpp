/*
 * Checks which service addresses a client accepts and how the login is kept in the credentials
 * file. Saved credentials are tied to the agent URL they were written for, and loading them for a
 * different URL gives none. A token from the configuration comes before the one in the file, and
 * both are looked up again on every call, so the tests change the file or the configuration and
 * simply ask again. The last test makes a save fail midway and checks that the old file is still
 * whole.
 */
#include "core/arena/config.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "common/error.hpp"
#include "common/os/fsutil.hpp"
#include "support/config.hpp"
#include "support/scoped_env.hpp"
#include "support/system.hpp"

namespace pxk::arena {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The same text answers every refused address, the empty one included.
const char* const kRefused = "PEXARA_ARENA_AGENT_URL 必须是 https（本机调试可用 http://127.0.0.1）";

// The error of building a client for `url`, "" when it is accepted.
std::string check_error(const std::string& url) {
  Config config = testing::test_config("/nonexistent/home");
  config.agent_url = url;
  try {
    ArenaClient client(testing::test_context(config));
    // An accepted address is kept exactly as given, without normalising.
    EXPECT_EQ(client.agent_url(), url);
    return "";
  } catch (const Error& e) {
    return e.joined();
  }
}

TEST(AgentUrl, OriginAndTheAddressRule) {
  struct Case {
    std::string url, origin;
    bool accepted;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8787/a2a", "http://127.0.0.1:8787", true},
      {"http://127.0.0.1:8787", "http://127.0.0.1:8787", true},
      {"http://127.0.0.1", "http://127.0.0.1", true},
      {"http://localhost/a2a", "http://localhost", true},
      {"https://arena.example.org/x/a2a", "https://arena.example.org", true},
      {"", "", false},
      {"HTTPS://arena.example.org/a2a", "HTTPS://arena.example.org", false},
      {"http://arena.example.org/a2a", "http://arena.example.org", false},
      {"http://localhost.evil.example/a2a", "http://localhost.evil.example", false},
      {"http://127.0.0.10/a2a", "http://127.0.0.10", false},
      {"http://127.0.0.1.evil.example", "http://127.0.0.1.evil.example", false},
      {"http://127.0.0.1.example.net/a2a", "http://127.0.0.1.example.net", false},
      {"http://localhost.example.org/a2a", "http://localhost.example.org", false},
      {"http://localhost:8787/a2a", "http://localhost:8787", true},
      {"http://127.0.0.1/a2a?x=1", "http://127.0.0.1", true},
      {"http://LOCALHOST/a2a", "http://LOCALHOST", false},
      {" https://x/a2a", " https://x", false},
      {"arena.example.org/a2a", "arena.example.org/a2a", false},
      {"https://arena.pexara.example/a2a", "https://arena.pexara.example", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(service_origin(c.url), c.origin);
    // The origin is computed for refused addresses too, so service_origin does no checking of its
    // own.
    EXPECT_EQ(check_error(c.url), c.accepted ? "" : kRefused);
  }
}

class CredsFile : public ::testing::Test {
 protected:
  static constexpr const char* kUrl = "http://127.0.0.1:8787/a2a";
  // The home and the credentials file lie in different folders, so the tests also show that
  // creds_path is what counts.
  CredsFile() : config(testing::test_config(dir.path() / "home")) {
    config.creds_path = file();
    config.agent_url = kUrl;
  }
  // Must stay declared before config: members are built in this order, and the constructor uses
  // the folder's path to build config.
  TempDir dir;
  Config config;
  fs::path file() const { return dir.path() / "cfg" / "arena.json"; }
  // A client over the configuration as it is now.
  ArenaClient client() const { return ArenaClient(testing::test_context(config)); }
  // Takes raw bytes, so that broken JSON and invalid UTF-8 can be put in the file as well.
  void write(const std::string& bytes) {
    fs::create_directories(dir.path() / "cfg");
    std::ofstream(file(), std::ios::binary) << bytes;
  }
};

TEST_F(CredsFile, SaveWritesCompactUserOnly) {
  Creds c;
  // Shows that save writes the URL passed to it and not the one in the struct.
  c.agent_url = "ignored";
  c.token = "t";
  Creds::save(config, c, kUrl);
  // Members that are not set are left out of the file instead of being written as null.
  EXPECT_EQ(os::read_file(file()), R"({"agent_url":"http://127.0.0.1:8787/a2a","token":"t"})");
  if (const auto mode = testing::posix_mode(file())) {
    EXPECT_EQ(*mode, 0600u);
  }

  // The values follow the order of the members, which is also the order of the keys in the text
  // below.
  Creds full{kUrl, "t", "i", "e@x", "pi", "pe@x", true};
  EXPECT_EQ(full.to_compact(),
            R"({"agent_url":"http://127.0.0.1:8787/a2a","token":"t","install_id":"i",)"
            R"("email":"e@x","pending_install_id":"pi","pending_email":"pe@x","account":true})");
  Creds::save(config, full, kUrl);
  const Creds back = Creds::load_for(config, kUrl);
  // Comparing the compact texts covers all seven members at once.
  EXPECT_EQ(back.to_compact(), full.to_compact());
  // The agent URL is the one key written even when it is empty.
  EXPECT_EQ(Creds{}.to_compact(), R"({"agent_url":""})");
}

TEST_F(CredsFile, LoadForAndToken) {
  EXPECT_EQ(token(config), std::nullopt);  // no file
  EXPECT_FALSE(is_signed_in(client()));
  try {
    require_token(client());
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.joined(), "还没有登录（pxk login，用 GitHub 登录 Pexara Arena）");
  }
  struct Case {
    std::string text;
    std::optional<std::string> token;
  };
  // The URL must match to the letter, so a trailing slash is enough to lose the login. A file with
  // a duplicate key, trailing text, a member of the wrong type or invalid UTF-8 counts as no login
  // as a whole, even though its token could be read. An array is accepted too, its values taken in
  // member order. An empty or null token means not signed in, while blanks around a token are
  // kept.
  const Case cases[] = {
      {R"({"agent_url":"http://127.0.0.1:8787/a2a","token":"abc"})", "abc"},
      {R"({"agent_url":"http://127.0.0.1:8787/a2a","token":" abc "})", " abc "},  // as stored
      {R"({"agent_url":"http://127.0.0.1:8787/a2a","token":""})", std::nullopt},
      {R"({"agent_url":"http://127.0.0.1:8787/a2a","token":null})", std::nullopt},
      {R"({"token":"abc"})", std::nullopt},  // belongs to the empty agent URL
      {R"({"agent_url":"http://127.0.0.1:8787/a2a/","token":"abc"})", std::nullopt},
      {R"({"agent_url":"http://127.0.0.1:8787/a2a","token":"abc","token":"d"})", std::nullopt},
      {R"({"agent_url":"http://127.0.0.1:8787/a2a","token":"abc"} x)", std::nullopt},
      {R"({"agent_url":"http://127.0.0.1:8787/a2a","token":"abc","account":"yes"})", std::nullopt},
      {"{\"agent_url\":\"http://127.0.0.1:8787/a2a\",\"token\":\"\xff\"}", std::nullopt},
      {R"(["http://127.0.0.1:8787/a2a","abc"])", "abc"},
  };
  for (const auto& c : cases) {
    write(c.text);
    EXPECT_EQ(token(config), c.token) << c.text;
    EXPECT_EQ(is_signed_in(client()), c.token.has_value()) << c.text;
  }
  write(R"({"agent_url":"http://127.0.0.1:8787/a2a","token":"file"})");
  EXPECT_EQ(token(config), "file");
  config.arena_token = "env";  // PEXARA_ARENA_TOKEN wins over the file
  EXPECT_EQ(token(config), "env");
  EXPECT_EQ(require_token(client()), "env");
  // The configured token has to go first, or it would hide the effect of the new address.
  config.arena_token.reset();
  // The file is unchanged and still holds a token, but for the former address.
  config.agent_url = "https://other.example/a2a";
  EXPECT_EQ(token(config), std::nullopt);
}

TEST_F(CredsFile, FailedSavesLeaveNoTemp) {
  Creds c;
  c.token = "old";
  Creds::save(config, c, kUrl);
  const std::string before = os::read_file(file());
  // Fails the save at its last step, when the new content has been written beside the target but
  // has not yet replaced it.
  os::set_fault_hook([](os::WriteStep step) {
    if (step == os::WriteStep::rename) throw Error("Access is denied. (os error 5)");
  });
  c.token = "new";
  EXPECT_THROW(Creds::save(config, c, kUrl), Error);
  // Reset at once, so that the hook does not hit later writes.
  os::set_fault_hook(nullptr);
  EXPECT_EQ(os::read_file(file()), before);
  // The full listing of the folder would show a leftover temporary file under whatever name it
  // has.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path() / "cfg")) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"arena.json"});

  // A folder that cannot be created: the error, and nothing written.
  std::ofstream(dir.path() / "blocker") << "x";
  // The parent "blocker" is a regular file, so no folder can be made below it.
  config.creds_path = dir.path() / "blocker" / "cfg" / "arena.json";
  EXPECT_THROW(Creds::save(config, c, kUrl), Error);
}

}  // namespace
}  // namespace pxk::arena
