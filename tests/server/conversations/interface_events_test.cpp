/*
 * Checks how a note or a close, addressed by arena session id, reaches the conversation following
 * that session, and what it leaves in memory and on disk. The fixture saves conversations through
 * one application state; the tests send events to that state and mostly read the result through a
 * second state built on the same home, so the comparison is with the saved file. Followers are
 * looked for among cached conversations, so a conversation has to be saved through the very state
 * that later gets the event.
 */
#include "server/conversations/interface_events.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "server/conversation.hpp"
#include "server/conversations/conversation_store.hpp"
#include "support/servers.hpp"

namespace pxk::server::conversations {
namespace {

namespace fs = std::filesystem;

class InterfaceEvents : public ::testing::Test {
 protected:
  // A cached conversation following Pexara Arena session `sid`, with `pending` notes.
  Session follower(const std::string& id, const std::string& sid, size_t pending) {
    Session s;
    s.id = id;
    s.title = "t";
    // A fixed stamp lets a test see that a note leaves it alone: the first test still reads 5
    // afterwards.
    s.updated = 5;
    s.state.messages = {nlohmann::json{{"role", "user"}, {"content", "hi"}}};
    // The five arena and stage fields from here on are all filled so that closing has something to
    // clear; rebuild is filled to show that it stays.
    s.state.arena_sid = sid;
    s.state.arena_kind = "deploy";
    s.state.stage = "model";
    s.state.arena_log = {ArenaTurn{"start_deployment", std::nullopt, "deploy"}};
    s.state.arena_entry = nlohmann::json{{"task_id", "t1"}};
    s.state.rebuild = std::pair<std::string, std::string>{"stopped", "x"};
    // Oldest first: with 20 pending, the list runs from "note 0" to "note 19".
    for (size_t i = 0; i < pending; ++i) s.state.notes.push_back("note " + std::to_string(i));
    save_conversation(state_, s);
    return s;
  }
  // The conversation as a restarted service reads it from its file.
  Session stored(const std::string& id) {
    // This state has cached nothing yet, so the load has to go to the file; value() throws if
    // there is no such conversation.
    AppState fresh(home_.context(), Plan{}, "token");
    return load_conversation(fresh, id).value();
  }

  // Must stay above state_, whose initializer calls home_.context(): members are built in the
  // order they are declared.
  testing::TestHome home_;
  AppState state_{home_.context(), Plan{}, "token"};
};

TEST_F(InterfaceEvents, ANoteKeepsTheNewestTwentyAndClosingAddsATwentyFirst) {
  follower("ag-1-0000000a", "ctx-a", 20);
  follower("ag-1-0000000b", "ctx-b", 20);
  // 20 pending and one more make 21, so "note 0" falls out and "note 1" becomes the oldest.
  note_interface_event(state_, "ctx-a", "step s1 succeeded");
  close_service_session(state_, "ctx-b", "result reported");

  const Session a = stored("ag-1-0000000a");
  ASSERT_EQ(a.state.notes.size(), 20u);
  EXPECT_EQ(a.state.notes.front(), "note 1");
  EXPECT_EQ(a.state.notes.back(), "step s1 succeeded");
  EXPECT_EQ(a.state.arena_sid, "ctx-a");
  EXPECT_EQ(a.updated, 5u);
  // The cached copy has to match the file, or the answer would depend on which of the two was
  // read.
  EXPECT_EQ(load_conversation(state_, "ag-1-0000000a"), a);

  const Session b = stored("ag-1-0000000b");
  // Closing appends without the cut to twenty: 20 + 1 = 21, and "note 0" survives.
  ASSERT_EQ(b.state.notes.size(), 21u);
  EXPECT_EQ(b.state.notes.front(), "note 0");
  EXPECT_EQ(b.state.notes.back(), "result reported");
}

TEST_F(InterfaceEvents, ClosingEndsTheHoldOnTheSessionAndKeepsMessagesAndRebuild) {
  const Session before = follower("ag-1-0000000c", "ctx-c", 0);
  close_service_session(state_, "ctx-c", "done");
  const Session after = stored("ag-1-0000000c");
  EXPECT_EQ(after.state.arena_sid, std::nullopt);
  EXPECT_EQ(after.state.arena_kind, std::nullopt);
  EXPECT_EQ(after.state.stage, std::nullopt);
  EXPECT_EQ(after.state.arena_entry, std::nullopt);
  EXPECT_TRUE(after.state.arena_log.empty());
  EXPECT_EQ(after.state.messages, before.state.messages);
  EXPECT_EQ(after.state.rebuild, before.state.rebuild);
  EXPECT_EQ(after.state.notes, std::vector<std::string>{"done"});
  // The session is no longer followed: a later note finds nobody.
  note_interface_event(state_, "ctx-c", "late");
  EXPECT_EQ(stored("ag-1-0000000c"), after);
}

TEST_F(InterfaceEvents, TheSameNoteTwiceIsKeptTwice) {
  follower("ag-1-0000000d", "ctx-d", 0);
  note_interface_event(state_, "ctx-d", "same");
  note_interface_event(state_, "ctx-d", "same");
  EXPECT_EQ(stored("ag-1-0000000d").state.notes, (std::vector<std::string>{"same", "same"}));
}

TEST_F(InterfaceEvents, NoFollowingConversationWritesNothing) {
  const fs::path dir = home_.home() / "conversations";
  note_interface_event(state_, "ctx-x", "lost");
  close_service_session(state_, "ctx-x", "lost");
  // The directory first appears when a conversation is saved, so its absence shows that neither
  // call wrote anything.
  EXPECT_FALSE(fs::exists(dir));

  // A conversation that follows the session only in its file (not cached) is not searched.
  follower("ag-1-0000000e", "ctx-e", 0);
  // Taken before the event, so that even a rewrite with the same content would show.
  const auto written = fs::last_write_time(dir / "ag-1-0000000e.json");
  AppState fresh(home_.context(), Plan{}, "token");
  note_interface_event(fresh, "ctx-e", "lost");
  EXPECT_TRUE(stored("ag-1-0000000e").state.notes.empty());
  EXPECT_EQ(fs::last_write_time(dir / "ag-1-0000000e.json"), written);
}

TEST_F(InterfaceEvents, OfTwoFollowersExactlyOneGetsTheNote) {
  follower("ag-1-0000000f", "ctx-f", 0);
  follower("ag-1-0000000g", "ctx-f", 0);
  note_interface_event(state_, "ctx-f", "once");
  // The sum leaves open which follower is picked: 1 + 0 and 0 + 1 both pass, while 2 would mean
  // both got the note.
  EXPECT_EQ(stored("ag-1-0000000f").state.notes.size() + stored("ag-1-0000000g").state.notes.size(),
            1u);
}

}  // namespace
}  // namespace pxk::server::conversations
