/*
 * Exercises Settings::load and Settings::save on a real settings.json below a temporary home
 * directory. Loading does not report problems: a missing or unreadable file gives the default
 * settings. Saving does report them, and it first copies an unreadable file to a .bad name so that
 * its bytes are not lost. Write failures are simulated with a hook that stays set until it is
 * cleared, so each test that sets one clears it before saving normally again.
 */
#include "core/settings.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "common/error.hpp"
#include "common/os/fsutil.hpp"
#include "support/config.hpp"
#include "support/scoped_env.hpp"
#include "support/system.hpp"

namespace pxk {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Each test gets its own empty directory. The home directory is not created here, so until write
// or save is called a test sees the state of a first start.
class SettingsFile : public ::testing::Test {
 protected:
  TempDir dir;
  // Must stay below dir: members are initialised in declaration order, and this one uses the
  // directory's path.
  const Config config = testing::test_config(dir.path() / "home");
  fs::path file() const { return dir.path() / "home" / "settings.json"; }
  void write(const std::string& bytes) {
    fs::create_directories(dir.path() / "home");
    std::ofstream(file(), std::ios::binary) << bytes;
  }
};

TEST_F(SettingsFile, LoadCases) {
  EXPECT_EQ(Settings::load(config), Settings{});
  EXPECT_EQ(settings::language(config), "zh");
  struct Case {
    std::string text;
    Settings expected;
  };
  const Settings en{"en", std::nullopt, ""};
  // One bad field discards the whole file, good fields included. Within agent_llm both base_url
  // and model are required, while a missing api_key becomes an empty string. Unknown keys are
  // ignored, but a repeated known key makes the file unreadable.
  const Case cases[] = {
      {R"({"agent_llm": null})", Settings{}},
      {R"({"language": "en", "other": [1]})", en},
      {R"({"language": null, "arena_notes": "n"})", Settings{}},  // the whole file is lost
      {R"({"language": "en", "agent_llm": {"base_url": "u", "model": "m"}})",
       Settings{"en", AgentLlm{"u", "", "m"}, ""}},
      {R"({"language": "en", "agent_llm": {"base_url": "u"}, "arena_notes": "n"})", Settings{}},
      {R"({"language": "en", "agent_llm": {"model": "m"}})", Settings{}},
      {R"({"language": "en"} x)", Settings{}},
      {"{\"language\": \"en\", \"arena_notes\": \"\xff\"}", Settings{}},
      {R"({"language": "en", "language": "en"})", Settings{}},
  };
  for (const auto& c : cases) {
    write(c.text);
    EXPECT_EQ(Settings::load(config), c.expected) << c.text;
  }
}

// Only the exact text "en" selects English. There is no trimming or case folding, and any other
// value here falls back to "zh".
TEST_F(SettingsFile, Language) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"language": "en"})", "en"},  {R"({"language": "EN"})", "zh"},
      {R"({"language": " en"})", "zh"}, {R"({"language": ""})", "zh"},
      {R"({"language": "fr"})", "zh"},
  };
  for (const auto& [text, language] : cases) {
    write(text);
    EXPECT_EQ(settings::language(config), language) << text;
  }
}

TEST_F(SettingsFile, SaveFormsAndRoundTrip) {
  Settings s;
  s.language = "zh";
  Settings::save(config, s);
  // Unset agent_llm and empty arena_notes are left out of the file. Inside agent_llm, an empty
  // api_key is still written, as the second save below shows.
  EXPECT_EQ(os::read_file(file()), "{\n  \"language\": \"zh\"\n}");
  // The mode is checked only where the platform gives one; 0600 keeps a stored API key readable by
  // its owner alone.
  if (const auto mode = testing::posix_mode(file())) {
    EXPECT_EQ(*mode, 0600u);
  }

  s.agent_llm = AgentLlm{"http://127.0.0.1:1/v1", "", "qwen"};
  s.arena_notes = "家里的电脑";
  Settings::save(config, s);
  EXPECT_EQ(os::read_file(file()),
            "{\n  \"language\": \"zh\",\n  \"agent_llm\": {\n"
            "    \"base_url\": \"http://127.0.0.1:1/v1\",\n    \"api_key\": \"\",\n"
            "    \"model\": \"qwen\"\n  },\n  \"arena_notes\": \"家里的电脑\"\n}");
  EXPECT_EQ(Settings::load(config), s);
  // Listing the directory shows that saving leaves no temporary file behind.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path() / "home")) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
}

TEST_F(SettingsFile, UnreadableFileIsKeptAsBadBeforeTheFirstSave) {
  // This is valid JSON, but agent_llm lacks its model, so it counts as unreadable.
  write(R"({"language": "en", "agent_llm": {"base_url": "u"}})");
  EXPECT_EQ(Settings::load(config), Settings{});
  Settings s;
  s.language = "en";
  Settings::save(config, s);
  // concat appends to the file name without a separator, giving settings.json.bad with the
  // original bytes.
  EXPECT_EQ(os::read_file(fs::path(file()).concat(".bad")),
            R"({"language": "en", "agent_llm": {"base_url": "u"}})");
  EXPECT_EQ(Settings::load(config), s);
  s.arena_notes = "x";
  Settings::save(config, s);  // a readable file is simply replaced; the kept copy stays
  EXPECT_EQ(Settings::load(config), s);
  EXPECT_TRUE(fs::exists(fs::path(file()).concat(".bad")));
}

TEST_F(SettingsFile, FailedSaveLeavesOldFile) {
  Settings s{"en", std::nullopt, "old"};
  Settings::save(config, s);
  // Failing at the rename step means the new content was already written elsewhere, so the old
  // file must still be intact.
  os::set_fault_hook([](os::WriteStep step) {
    if (step == os::WriteStep::rename) throw Error("Permission denied (os error 13)");
  });
  EXPECT_THROW(Settings::save(config, Settings{"zh", std::nullopt, "new"}), Error);
  os::set_fault_hook(nullptr);
  EXPECT_EQ(Settings::load(config), s);
}

// An unreadable settings.json is copied aside, not moved: a save that then fails to write leaves
// it where it was. A later, different unreadable file gets a copy of its own.
TEST_F(SettingsFile, AFailedSaveOverAnUnreadableFileLeavesItAndItsCopy) {
  const fs::path bad = fs::path(file()).concat(".bad");
  write("{broken");
  // The second pass meets the .bad copy left by the first one. It holds the same bytes, so no
  // further copy is made.
  for (auto failing : {os::WriteStep::write, os::WriteStep::rename}) {
    os::set_fault_hook([failing](os::WriteStep step) {
      if (step == failing) throw Error("No space left on device (os error 28)");
    });
    try {
      Settings::save(config, Settings{"en", std::nullopt, ""});
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.joined(), "写入 " + file().string() + ": No space left on device (os error 28)");
    }
    os::set_fault_hook(nullptr);
    EXPECT_EQ(os::read_file(file()), "{broken");
    EXPECT_EQ(os::read_file(bad), "{broken");
  }
  Settings::save(config, Settings{"en", std::nullopt, ""});
  EXPECT_EQ(Settings::load(config).language, "en");
  EXPECT_FALSE(fs::exists(fs::path(file()).concat(".bad.2")));  // the same bytes, one copy

  // These bytes differ from those in .bad, so they go to .bad.2 and the first copy is not
  // overwritten.
  write("[\"second\"]");
  Settings::save(config, Settings{"zh", std::nullopt, ""});
  EXPECT_EQ(os::read_file(bad), "{broken");
  EXPECT_EQ(os::read_file(fs::path(file()).concat(".bad.2")), "[\"second\"]");
}

// The hint is an ellipsis and the last four characters after trimming; a shorter key is shown
// whole and a blank one gives an empty hint. Characters are counted, not bytes: "x密钥" is 7 bytes
// but 3 characters, and cutting it to 4 bytes would split 密.
TEST(Settings, KeyHint) {
  const std::pair<const char*, const char*> cases[] = {
      {"sk-abcdef1234", "…1234"},
      {"  sk-abcdef1234 \n", "…1234"},
      {" \t ", ""},
      {"", ""},
      {"abc", "…abc"},
      {"abcd", "…abcd"},
      {"密钥是一二三四五", "…二三四五"},
      {"x密钥", "…x密钥"},
  };
  for (const auto& [key, hint] : cases) EXPECT_EQ(settings::key_hint(key), hint) << key;
}

}  // namespace
}  // namespace pxk
