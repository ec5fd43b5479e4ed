/*
 * Checks the store that keeps each conversation in memory and in its own file, id plus .json, in
 * the conversations folder of the data home. A save reaches the cache of its AppState even when
 * the file cannot be written, and a load asks the cache before the file. That is why tests that
 * mean the file build a second AppState over the same home: its cache starts empty, like that of a
 * restarted service. A listing takes its ids from the folder.
 */
#include "server/conversations/conversation_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "common/os/fsutil.hpp"
#include "core/state.hpp"
#include "support/files.hpp"
#include "support/servers.hpp"
#include "support/system.hpp"

namespace pxk::server::conversations {
namespace {

namespace fs = std::filesystem;

Session conversation(const std::string& id, uint64_t updated, const std::string& title = "t") {
  Session s;
  s.id = id;
  s.title = title;
  s.created = updated;
  s.updated = updated;
  return s;
}

class ConversationStore : public ::testing::Test {
 protected:
  fs::path dir() const { return home_.home() / "conversations"; }
  fs::path file(const std::string& id) const { return dir() / (id + ".json"); }
  // Writes a file past the store, so that a test can place text or names that a save would not
  // produce; the folder is made first because the store may not have done so yet.
  void plant(const std::string& name, const std::string& text) const {
    fs::create_directories(dir());
    std::ofstream(dir() / name, std::ios::binary) << text;
  }
  // Members are built in declared order, and state_ needs the context of home_, so home_ comes
  // first.
  testing::TestHome home_;
  AppState state_{home_.context(), Plan{}, "token"};
};

TEST_F(ConversationStore, OnlyValidIdsReachTheFolder) {
  // An id is ag- plus up to 60 ASCII letters, digits or hyphens, 63 characters in all; the prefix
  // alone passes, and 61 after it fail. Dots and both slashes are out, so an id cannot lead out of
  // the folder.
  const std::pair<std::string, bool> ids[] = {
      {"ag-", true},
      {"ag-" + std::string(60, 'a'), true},
      {"ag-1700000000-0123abcd", true},
      {"ag-A-Z", true},
      {"ag", false},
      {"ag-" + std::string(61, 'a'), false},
      {"xx-1-00000000", false},
      {"Ag-1", false},
      {"ag-1.json", false},
      {"ag-../x", false},
      {"ag-a/b", false},
      {"ag-a\\b", false},
      {"ag-a_b", false},
      {"ag-é", false},
      {"ag-a b", false},
  };
  for (const auto& [id, valid] : ids) {
    EXPECT_EQ(is_valid_conversation_id(id), valid) << id;
  }
  // An invalid id never names a file: load finds nothing, delete removes nothing.
  plant("ag-1.json.json", conversation("ag-1.json", 1).serialize());
  EXPECT_EQ(load_conversation(state_, "ag-1.json"), std::nullopt);
  delete_conversation(state_, "ag-1.json");
  EXPECT_TRUE(fs::exists(dir() / "ag-1.json.json"));
}

TEST_F(ConversationStore, SaveWritesOneUserOnlyLineAndLoadsBackFromCacheAndFile) {
  const Session s = conversation("ag-1-00000001", 5, "部署");
  save_conversation(state_, s);
  EXPECT_EQ(testing::slurp(file(s.id)), s.serialize());
  if (const auto mode = testing::posix_mode(file(s.id))) {
    EXPECT_EQ(*mode, 0600u);
  }
  EXPECT_EQ(load_conversation(state_, s.id), s);

  AppState fresh(home_.context(), Plan{}, "token");  // a restarted service reads the file
  EXPECT_EQ(load_conversation(fresh, s.id), s);
  // Once cached, the file is not read again.
  fs::remove(file(s.id));
  EXPECT_EQ(load_conversation(fresh, s.id), s);
}

TEST_F(ConversationStore, UnknownKeysLoadAndAreDroppedBySave) {
  plant("ag-1-00000002.json",
        R"({"id":"ag-1-00000002","title":"t","created":1,"updated":2,"future":{"x":1},)"
        R"("state":{"messages":[],"notes":[],"arena_log":[],"more":true},"turns":[],)"
        R"("checkpoints":[]})");
  auto s = load_conversation(state_, "ag-1-00000002");
  ASSERT_TRUE(s);
  // Session has no place for future and more, so a load followed by a save loses them.
  save_conversation(state_, *s);
  EXPECT_EQ(testing::slurp(file("ag-1-00000002")), s->serialize());
  EXPECT_EQ(testing::slurp(file("ag-1-00000002")).find("future"), std::string::npos);
}

TEST_F(ConversationStore, BadFilesAreNeitherLoadedNorListedAndStayWhereTheyAre) {
  const std::string good = conversation("ag-1-00000003", 3).serialize();
  // In order: checkpoints missing, turns twice, text after the record, a byte that is not UTF-8,
  // and two ids that differ from the file name.
  const std::pair<std::string, std::string> bad[] = {
      {"ag-1-0000000a", good.substr(0, good.find(",\"checkpoints\"")) + "}"},
      {"ag-1-0000000b", good.substr(0, good.size() - 1) + R"(,"turns":[]})"},
      {"ag-1-0000000c", good + "x"},
      {"ag-1-0000000d", "\xff"},
      // The stored id must be the file's name: a planted id could otherwise steer a later save.
      {"ag-1-0000000e", conversation("../../x", 1).serialize()},
      {"ag-1-0000000f", conversation("ag-1-00000003", 1).serialize()},
  };
  plant("ag-1-00000003.json", good);
  for (const auto& [id, text] : bad) plant(id + ".json", text);
  // Opening a FIFO for reading normally waits until a writer comes, so a store that treated it
  // like a plain file would hang here. It also stays in the folder for the listing below.
  if (testing::make_fifo(file("ag-1-0000000g"))) {  // must not block the reader
    EXPECT_EQ(load_conversation(state_, "ag-1-0000000g"), std::nullopt);
  }

  for (const auto& [id, text] : bad) {
    EXPECT_EQ(load_conversation(state_, id), std::nullopt) << id;
    EXPECT_EQ(testing::slurp(file(id)), text) << id;
  }
  const nlohmann::json list = list_conversations(state_);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], (nlohmann::json{{"forked_from", nullptr},
                                     {"id", "ag-1-00000003"},
                                     {"title", "t"},
                                     {"turns", 0},
                                     {"updated", 3}}));
  // From the conversations folder, ../../x plus .json would land beside the data home.
  EXPECT_FALSE(fs::exists(home_.home().parent_path() / "x.json"));
}

TEST_F(ConversationStore, ListsTheNewestHundredAndSkipsTemporaryFiles) {
  for (uint64_t i = 1; i <= 101; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "ag-%llu-%08llx", static_cast<unsigned long long>(i),
                  static_cast<unsigned long long>(i));
    save_conversation(state_, conversation(id, 1000 + i));
  }
  plant(".ag-1-00000001.json.tmp-1", "partial");
  plant("ag-1-00000001.tmp", "partial");
  plant("notes.txt", "x");

  AppState fresh(home_.context(), Plan{}, "token");
  const nlohmann::json list = list_conversations(fresh);
  ASSERT_EQ(list.size(), 100u);
  for (size_t i = 0; i < list.size(); ++i) {
    // Newest first: index 0 has 1101 and index 99 has 1002, which is conversation 2; conversation
    // 1 falls off the end.
    EXPECT_EQ(list[i]["updated"], 1101 - i);
  }
  EXPECT_EQ(list[99]["id"], "ag-2-00000002");
  // The listing cached every file it read, the one left off included.
  fs::remove_all(dir());
  EXPECT_TRUE(load_conversation(fresh, "ag-1-00000001"));
}

TEST_F(ConversationStore, EqualTimesKeepTheFolderOrderAndForksShowWhereTheyCameFrom) {
  Session fork = conversation("ag-7-0000000b", 7);
  fork.forked_from = "ag-7-0000000a";
  fork.turns.resize(2);
  save_conversation(state_, conversation("ag-7-0000000a", 7));
  save_conversation(state_, fork);
  save_conversation(state_, conversation("ag-7-0000000c", 7));
  std::vector<std::string> folder_order;
  // directory_iterator promises no order, so the test reads the one it gets instead of expecting
  // the order of the saves. With equal times the listing has to leave that order alone, as a
  // stable sort does.
  for (const auto& entry : fs::directory_iterator(dir())) {
    folder_order.push_back(entry.path().stem().string());
  }
  const nlohmann::json list = list_conversations(state_);
  ASSERT_EQ(list.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(list[i]["id"], folder_order[i]);
  for (const auto& entry : list) {
    if (entry["id"] == fork.id) {
      EXPECT_EQ(entry["forked_from"], "ag-7-0000000a");
      EXPECT_EQ(entry["turns"], 2);
    }
  }
}

TEST_F(ConversationStore, AnEmptyOrMissingFolderListsNothing) {
  EXPECT_EQ(list_conversations(state_), nlohmann::json::array());
  fs::create_directories(dir());
  EXPECT_EQ(list_conversations(state_), nlohmann::json::array());
}

TEST_F(ConversationStore, AFailedWriteKeepsTheOldFileAndTheNewConversationInMemory) {
  const Session first = conversation("ag-1-00000004", 1, "first");
  save_conversation(state_, first);
  const Session second = conversation("ag-1-00000004", 2, "second");
  const Session other = conversation("ag-1-00000005", 3);
  // The hook stays set until it is cleared below; left in place, it would make later writes fail
  // too. save_conversation has to return normally although the write step throws.
  os::set_fault_hook([](os::WriteStep step) {
    if (step == os::WriteStep::write) throw Error("disk full");
  });
  save_conversation(state_, second);
  save_conversation(state_, other);
  os::set_fault_hook(nullptr);

  EXPECT_EQ(testing::slurp(file(first.id)), first.serialize());
  EXPECT_EQ(load_conversation(state_, first.id), second);
  EXPECT_EQ(load_conversation(state_, other.id), other);
  const nlohmann::json list = list_conversations(state_);
  ASSERT_EQ(list.size(), 1u);  // the listing starts from the folder
  // The folder gives the id, but the entry's content comes from the cache, which is newer than the
  // file.
  EXPECT_EQ(list[0]["title"], "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
}

// A rename or a turn that takes a conversation past the bound its file is read with would make the
// whole conversation unreadable at the next start: the file keeps its last version that reads.
TEST_F(ConversationStore, AConversationIsNeverWrittenLargerThanItIsReadBack) {
  const Session first = conversation("ag-1-00000006", 1, "t");
  // t is one byte and 中 is three in UTF-8, so the next version uses up the two extra bytes
  // exactly.
  state_.max_conversation_bytes = first.serialize().size() + 2;
  save_conversation(state_, first);
  Session at_bound = first;
  at_bound.title = "中";  // two bytes more: exactly the bound
  save_conversation(state_, at_bound);
  ASSERT_EQ(testing::slurp(file(first.id)), at_bound.serialize());

  Session grown = at_bound;
  grown.title += "x";
  save_conversation(state_, grown);
  EXPECT_EQ(testing::slurp(file(first.id)), at_bound.serialize());
  EXPECT_EQ(load_conversation(state_, first.id), grown);  // this run goes on with it

  AppState restarted{home_.context(), Plan{}, "token"};
  restarted.max_conversation_bytes = state_.max_conversation_bytes;
  EXPECT_EQ(load_conversation(restarted, first.id), at_bound);
  plant(first.id + ".json", grown.serialize());
  // restarted already holds at_bound in its cache and would not look at the planted file, so a
  // third state reads it.
  AppState planted{home_.context(), Plan{}, "token"};
  planted.max_conversation_bytes = state_.max_conversation_bytes;
  EXPECT_EQ(load_conversation(planted, first.id), std::nullopt);  // over the bound: not read
}

TEST_F(ConversationStore, AFolderOthersMayWriteToIsNotWrittenTo) {
  for (const testing::Others others : {testing::Others::group, testing::Others::everyone}) {
    SCOPED_TRACE(others == testing::Others::group ? "the group" : "everyone");
    testing::TestHome home;
    AppState state{home.context(), Plan{}, "token"};
    const fs::path dir = home.home() / "conversations";
    // The first save makes the folder, so that its permissions can be widened afterwards.
    save_conversation(state, conversation("ag-1-0000000a", 1));
    if (!testing::let_write(dir, others)) continue;  // see let_write
    const Session second = conversation("ag-1-0000000b", 2);
    save_conversation(state, second);
    EXPECT_FALSE(fs::exists(dir / (second.id + ".json")));
    EXPECT_EQ(load_conversation(state, second.id), second);
  }
}

// Links planted in the data home never make the store write outside its folder: a linked file
// reads, a save replaces the link, a delete removes only the link; a linked folder is not written
// to at all.
TEST_F(ConversationStore, LinksAreNeverWrittenThrough) {
  const fs::path outside = home_.scratch() / "outside";
  fs::create_directories(outside);
  const Session linked = conversation("ag-1-0000000c", 1, "outside");
  std::ofstream(outside / "c.json") << linked.serialize();
  std::ofstream(outside / "d.json") << conversation("ag-1-0000000d", 1).serialize();
  fs::create_directories(dir());
  if (!testing::make_symlink(outside / "c.json", file(linked.id))) {
    GTEST_SKIP() << testing::kNoSymlinks;
  }
  ASSERT_TRUE(testing::make_symlink(outside / "d.json", file("ag-1-0000000d")));

  ASSERT_EQ(load_conversation(state_, linked.id), linked);
  Session renamed = linked;
  renamed.title = "renamed";
  save_conversation(state_, renamed);
  EXPECT_FALSE(fs::is_symlink(file(linked.id)));
  EXPECT_EQ(testing::slurp(file(linked.id)), renamed.serialize());
  EXPECT_EQ(testing::slurp(outside / "c.json"), linked.serialize());
  delete_conversation(state_, "ag-1-0000000d");
  // symlink_status looks at the link itself, while exists on the bare path would follow it to its
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(file("ag-1-0000000d"))));
  EXPECT_TRUE(fs::exists(outside / "d.json"));

  // remove_all takes away links without following them, so the files in outside survive it.
  fs::remove_all(dir());
  ASSERT_TRUE(testing::make_symlink(outside, dir(), /*folder=*/true));
  AppState restarted{home_.context(), Plan{}, "token"};
  save_conversation(restarted, conversation("ag-1-0000000e", 2));
  EXPECT_FALSE(fs::exists(outside / "ag-1-0000000e.json"));
  EXPECT_EQ(load_conversation(restarted, "ag-1-0000000e"), conversation("ag-1-0000000e", 2));
}

TEST_F(ConversationStore, DeleteForgetsCacheAndFile) {
  save_conversation(state_, conversation("ag-1-00000006", 1));
  save_conversation(state_, conversation("ag-1-00000007", 1));
  // With the file already gone, the delete still has to clear the cache, or the load below would
  // find the conversation.
  fs::remove(file("ag-1-00000007"));

  delete_conversation(state_, "ag-1-00000006");
  delete_conversation(state_, "ag-1-00000007");
  delete_conversation(state_, "ag-1-00000008");  // never stored
  EXPECT_FALSE(fs::exists(file("ag-1-00000006")));
  EXPECT_EQ(load_conversation(state_, "ag-1-00000006"), std::nullopt);
  EXPECT_EQ(load_conversation(state_, "ag-1-00000007"), std::nullopt);
}

TEST_F(ConversationStore, ConcurrentSavesOfOneConversationLeaveAReadableFile) {
  const auto saver = [&](const std::string& reply) {
    Session s = conversation("ag-1-00000009", 1);
    s.turns.resize(1);
    // Each thread saves a reply of 20000 equal letters, so a file mixed from two writes would show
    // both letters or fail to read.
    s.turns[0].reply = std::string(20000, reply[0]);
    for (int i = 0; i < 300; ++i) save_conversation(state_, s);
  };
  // Both threads use the same state_ without a lock here, so the store itself has to cope with
  // overlapping saves.
  std::thread a(saver, "a");
  std::thread b(saver, "b");
  a.join();
  b.join();
  AppState fresh(home_.context(), Plan{}, "token");
  const auto s = load_conversation(fresh, "ag-1-00000009");
  ASSERT_TRUE(s);
  ASSERT_EQ(s->turns.size(), 1u);
  EXPECT_TRUE(s->turns[0].reply == std::string(20000, 'a') ||
              s->turns[0].reply == std::string(20000, 'b'));
  // A single entry means that no temporary file outlived the 600 saves.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
}

TEST(NewConversationId, SecondsAndEightHexCharacters) {
  // The clock is read before and after, because a second may pass during the call.
  const uint64_t before = state::unix_now();
  const std::string id = new_conversation_id();
  EXPECT_TRUE(std::regex_match(id, std::regex("ag-[0-9]+-[0-9a-f]{8}"))) << id;
  EXPECT_TRUE(is_valid_conversation_id(id));
  // The seconds run from index 3 to the last hyphen: in ag-1700000000-0123abcd that hyphen is at
  // index 13, which gives 10 digits.
  const uint64_t seconds = std::stoull(id.substr(3, id.rfind('-') - 3));
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, state::unix_now());
}

TEST(ConversationTitle, FortyCharactersStayWholeAndLongerOnesAreCut) {
  const std::string forty_chinese = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "部";
    return s;
  }();
  // The limit counts characters, not bytes: 40 times 部 is 120 bytes and stays whole. A cut after
  // 40 bytes would split the 14th character, since each takes three. The … comes on top of the 40
  // kept.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {std::string(40, 'a'), std::string(40, 'a')},
      {std::string(41, 'a'), std::string(40, 'a') + "…"},
      {forty_chinese, forty_chinese},
      {forty_chinese + "署", forty_chinese + "…"},
  };
  for (const auto& [message, title] : cases) {
    EXPECT_EQ(conversation_title(message), title) << message;
  }
}

}  // namespace
}  // namespace pxk::server::conversations
