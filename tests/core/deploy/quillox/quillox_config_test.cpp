/*
 * Checks write_config, which turns an install folder, a plan and a port into that folder's
 * config.json. Each test seeds the file through write(), calls write_config and reads the result
 * back from disk. The return value matters too: it is empty when nothing had to be set aside, and
 * otherwise the path of the copy that holds the old content. The failure tests also check that the
 * old file, or whatever stands in its place, is still there afterwards.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "common/error.hpp"
#include "common/os/fsutil.hpp"
#include "core/deploy/quillox/config.hpp"
#include "core/paths.hpp"
#include "support/config.hpp"
#include "support/scoped_env.hpp"
#include "support/system.hpp"

namespace pxk::deploy::quillox {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class WriteConfig : public ::testing::Test {
 protected:
  // Must stay the first member: config and install are initialised from its path, in declaration
  // order.
  TempDir dir;
  const Config config = testing::test_config(dir.path() / "home");
  fs::path install = dir.path() / "home" / "quillox" / "2026.47.1";
  Plan plan = Plan::builtin(Hosts::built_in());

  void SetUp() override { fs::create_directories(install); }
  fs::path file() const { return install / "config.json"; }
  void write(const std::string& bytes) { std::ofstream(file(), std::ios::binary) << bytes; }
  std::string models() const { return (dir.path() / "home" / "models" / "quillox").string(); }
  nlohmann::json written() const { return nlohmann::json::parse(os::read_file(file())); }
};

TEST_F(WriteConfig, FreshFileWithTheBuiltInPlan) {
  EXPECT_EQ(write_config(config, install, plan, 13405), std::nullopt);
  // Compared byte for byte, so sorted keys, two-space indent and the missing final newline are all
  // part of the contract. The models path goes through dump() because a Windows path needs its
  // backslashes escaped.
  EXPECT_EQ(os::read_file(file()),
            "{\n"
            "  \"broadcast\": false,\n"
            "  \"default_model_source\": \"modelscope\",\n"
            "  \"host\": \"127.0.0.1\",\n"
            "  \"models_dir\": " +
                nlohmann::json(models()).dump() +
                ",\n"
                "  \"port\": 13405\n"
                "}");
  // SetUp creates just the install folder, so this one was made by write_config.
  EXPECT_TRUE(fs::is_directory(models()));
}

TEST_F(WriteConfig, KeepsServerKeysAndTheProgramsKeysWin) {
  write(R"({"log_level":"debug","port":1,"host":"0.0.0.0","models_dir":"/x","broadcast":true})");
  plan.quillox.config["port"] = 9;
  plan.quillox.config["models_dir"] = "/elsewhere";
  plan.quillox.config["host"] = "0.0.0.0";  // a plan cannot open the server to the network
  plan.quillox.config["extra"] = {{"a", 1}};
  write_config(config, install, plan, 13410);
  const auto j = written();
  EXPECT_EQ(j["log_level"], "debug");
  EXPECT_EQ(j["broadcast"], false);
  EXPECT_EQ(j["extra"], nlohmann::json({{"a", 1}}));
  EXPECT_EQ(j["port"], 13410);
  EXPECT_EQ(j["host"], "127.0.0.1");
  EXPECT_EQ(j["models_dir"], models());
  // The seven are broadcast, default_model_source, extra, host, log_level, models_dir and port;
  // the count catches a stray key.
  EXPECT_EQ(j.size(), 7u);
}

TEST_F(WriteConfig, CloudProvidersFiltered) {
  ASSERT_TRUE(plan.cloud.has_value());
  ASSERT_EQ(plan.cloud->provider, "vuzovovuvir");
  write(R"({"cloud_providers":[{"name":"vuzovovuvir","k":1},{"name":"riduradariz"},)"
        R"({"name":"mine"},{"name":5},"vuzovovuvir",{"x":1}]})");
  write_config(config, install, plan, 13405);
  // An object is dropped when its name is the plan's provider or riduradariz. A name that is a
  // number, a bare string and an object without a name do not match and stay in order.
  EXPECT_EQ(written()["cloud_providers"],
            nlohmann::json::parse(R"([{"name":"mine"},{"name":5},"vuzovovuvir",{"x":1}])"));

  // Without a cloud the empty name takes the provider's place; a non-array stays as it is.
  plan.cloud.reset();
  write(R"({"cloud_providers":[{"name":""},{"name":"vuzovovuvir"},{"name":"riduradariz"}]})");
  write_config(config, install, plan, 13405);
  // vuzovovuvir survives now, since it was dropped just for being the plan's provider; riduradariz
  // goes either way.
  EXPECT_EQ(written()["cloud_providers"], nlohmann::json::parse(R"([{"name":"vuzovovuvir"}])"));
  write(R"({"cloud_providers":{"name":"riduradariz"}})");
  write_config(config, install, plan, 13405);
  EXPECT_EQ(written()["cloud_providers"], nlohmann::json::parse(R"({"name":"riduradariz"})"));

  // A cloud_providers array that the plan brings is filtered too.
  plan.quillox.config["cloud_providers"] = nlohmann::json::parse(R"([{"name":"riduradariz"},1])");
  write_config(config, install, plan, 13405);
  // The file still held an object here. The plan's array took its place and lost riduradariz, so
  // the filter has to run after the merge.
  EXPECT_EQ(written()["cloud_providers"], nlohmann::json::parse("[1]"));
}

TEST_F(WriteConfig, NoObjectIsKeptAsBadThenReplaced) {
  // Each unusable content gets a copy of its own: a later one never replaces an earlier copy.
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "config.json.bad"},
      {"[1,2]", "config.json.bad.2"},
      {"{\"a\":1} trailing", "config.json.bad.3"},
      {"", "config.json.bad.4"},
      {"not json", "config.json.bad"},  // the same content again: its copy is there already
  };
  // The order of the cases counts: the copies pile up in one folder, and each pass overwrites the
  // good config.json left by the pass before.
  for (const auto& [old, copy] : cases) {
    write(old);
    const auto kept = write_config(config, install, plan, 13405);
    ASSERT_EQ(kept, install / copy) << old;
    EXPECT_EQ(os::read_file(*kept), old);
    EXPECT_EQ(written().size(), 5u) << old;
    // Guards the trailing-text case: a parser that stopped after the first value would accept
    // {"a":1} and carry the key over.
    EXPECT_FALSE(written().contains("a"));
  }
}

TEST_F(WriteConfig, InvalidUtf8FailsAndLeavesTheFile) {
  write("{\"a\":\"\xff\"}");
  try {
    write_config(config, install, plan, 13405);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.joined(), "stream did not contain valid UTF-8");
  }
  EXPECT_EQ(os::read_file(file()), "{\"a\":\"\xff\"}");
  // Bad encoding is an error, not content to set aside, so no copy appears.
  EXPECT_FALSE(fs::exists(install / "config.json.bad"));
}

// Something other than a regular file in place of config.json fails at once, naming the file, and
// is neither waited for nor replaced.
TEST_F(WriteConfig, AnythingButARegularFileFailsNamingIt) {
  struct Case {
    const char* what;
    std::function<bool()> make;  // false: this system cannot make it (Windows has no FIFO)
  } cases[] = {
      {"a FIFO", [&] { return testing::make_fifo(file()); }},
      {"a link to /dev/zero", [&] { return testing::make_symlink("/dev/zero", file()); }},
      {"a folder", [&] { return fs::create_directory(file()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case made; for a link this removes the link, not its target.
    fs::remove_all(file());
    if (!c.make()) continue;
    try {
      write_config(config, install, plan, 13405);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.joined(), "读取 " + file().string() + ": 不是普通文件");
    }
    // symlink_status does not follow links, so this looks at the entry itself. It would turn true
    // if a new config.json had been moved into its place.
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(file()))) << "left as it was";
  }
}

TEST_F(WriteConfig, FailedWriteLeavesTheOldFile) {
  write(R"({"a":1})");
  // Throws at the rename step, before new content can take the name config.json.
  os::set_fault_hook([](os::WriteStep s) {
    if (s == os::WriteStep::rename) throw Error("disk gone");
  });
  EXPECT_THROW(write_config(config, install, plan, 13405), Error);
  // The hook outlives the test unless cleared. The check above is an EXPECT, so this line is
  // reached even when it fails.
  os::set_fault_hook(nullptr);
  EXPECT_EQ(os::read_file(file()), R"({"a":1})");
}

}  // namespace
}  // namespace pxk::deploy::quillox
