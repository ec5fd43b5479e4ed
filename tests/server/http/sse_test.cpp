/*
 * Checks the text form of server-sent events and the loop that pulls them from a source and passes
 * them to a writer. Script plays the source: it hands out queued pulls and records the waits, so
 * written text can be compared with what was pulled. The loop returns true when the source
 * finishes, and false when a write fails or the client's token is stopped.
 */
#include "server/http/sse.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace pxk::server::http {
namespace {

TEST(EventText, EventFirstThenOneDataLinePerLine) {
  EXPECT_EQ(format_event({"event", R"({"type":"step","data":"x"})"}),
            "event: event\ndata: {\"type\":\"step\",\"data\":\"x\"}\n\n");
  // A CRLF pair is one break, so this text gives four data lines, not five. An empty name leaves
  // out the event line.
  EXPECT_EQ(format_event({"", "a\nb\r\nc\rd"}), "data: a\ndata: b\ndata: c\ndata: d\n\n");
  EXPECT_EQ(format_event({"do\r\nne", ""}), "event: done\ndata: \n\n");
}

// A source that gives its script one pull per call and notes the wait it was given.
struct Script {
  std::deque<Pull> pulls;
  std::vector<std::chrono::milliseconds> waits;
  EventSource source() {
    return [this](std::stop_token, std::chrono::milliseconds wait) {
      waits.push_back(wait);
      // front() on an empty deque is undefined, so a script needs one pull for every call the loop
      // makes.
      Pull p = pulls.front();
      pulls.pop_front();
      return p;
    };
  }
};

TEST(PumpEvents, WritesItemsAndKeepAlivesUntilTheSourceEnds) {
  Script s;
  s.pulls = {Pull::of({"event", "1"}), Pull::nothing_yet(), Pull::nothing_yet(),
             Pull::of({"done", "2"}), Pull::finished()};
  std::string written;
  const bool ended =
      pump_events(s.source(), {}, std::chrono::milliseconds(15'000), [&](std::string_view text) {
        written += text;
        return true;
      });
  EXPECT_TRUE(ended);
  EXPECT_EQ(written, "event: event\ndata: 1\n\n:\n\n:\n\nevent: done\ndata: 2\n\n");
  EXPECT_EQ(s.waits, std::vector<std::chrono::milliseconds>(5, std::chrono::milliseconds(15'000)));
}

TEST(PumpEvents, StopsWhenAWriteFailsOrTheClientLeaves) {
  Script s;
  s.pulls = {Pull::of({"event", "1"}), Pull::of({"event", "2"})};
  int writes = 0;
  EXPECT_FALSE(pump_events(s.source(), {}, std::chrono::milliseconds(1), [&](std::string_view) {
    ++writes;
    return false;
  }));
  EXPECT_EQ(writes, 1);

  std::stop_source client;
  Script gone;
  gone.pulls = {Pull::of({"event", "1"})};
  // The stop arrives during the pull, so a check of the token made before pulling is not enough to
  // keep the item from being written.
  const EventSource leaves = [&](std::stop_token t, std::chrono::milliseconds w) {
    client.request_stop();
    return gone.source()(t, w);
  };
  std::string written;
  EXPECT_FALSE(pump_events(leaves, client.get_token(), std::chrono::milliseconds(1),
                           [&](std::string_view text) {
                             written += text;
                             return true;
                           }));
  EXPECT_EQ(written, "") << "what the source gives after the client left is not written";
}

}  // namespace
}  // namespace pxk::server::http
