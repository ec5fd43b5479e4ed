/*
 * Checks the stream parsing without a server: EventStreamReader cuts incoming bytes into blocks,
 * and progress_of and error_text_of turn a block's data into progress numbers or an error
 * sentence. The reader carries unfinished input from one feed to the next, so the tests cut the
 * same text at different places and expect the same blocks. The two functions are tested on plain
 * strings, malformed ones included.
 */
#include "core/deploy/quillox/event_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pxk::deploy::quillox {
namespace {

struct Seen {
  std::string event;  // "<none>" for a block without an event line
  std::string data;
  bool operator==(const Seen&) const = default;
};

// Lets gtest print both fields when a comparison fails; it is found by argument-dependent lookup,
// so it must stay in the namespace of Seen.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{" << s.event << ", " << s.data << "}";
}

// Cuts by bytes, not characters, and uses a fresh reader per call. The piece size must not be 0,
// or the loop would never advance; substr shortens the last piece, so 10 bytes in threes become 3,
// 3, 3 and 1.
std::vector<Seen> read_in_pieces(std::string_view text, size_t piece) {
  EventStreamReader reader;
  std::vector<Seen> out;
  for (size_t i = 0; i < text.size(); i += piece) {
    for (auto& b : reader.feed(text.substr(i, piece))) out.push_back({b.event.value_or("<none>"), b.data});
  }
  return out;
}

TEST(EventStreamReader, BlocksWhateverThePieces) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<Seen> blocks;
  };
  // Blanks around a value are dropped, as in "event:  complete ", and field names are
  // case-sensitive, so "Event: error" is ignored. A block with an event but no data line has empty
  // data.
  const std::vector<Case> cases = {
      {"lf", "event: progress\ndata: {\"a\":1}\n\nevent: complete\ndata: {}\n\n",
       {{"progress", "{\"a\":1}"}, {"complete", "{}"}}},
      {"crlf ends blocks like lf", "event: progress\r\ndata: 1\r\n\r\nevent: complete\r\n\r\n",
       {{"progress", "1"}, {"complete", ""}}},
      {"data lines joined with nothing", "event: progress\ndata: {\"file\":\ndata:  \"x\"}\n\n",
       {{"progress", "{\"file\":\"x\"}"}}},
      {"later event line wins, other lines ignored",
       "id: 7\nevent: progress\n: comment\nEvent: error\nevent:  complete \n\n", {{"complete", ""}}},
      {"no event line", "data: {\"error\":\"x\"}\n\n", {{"<none>", "{\"error\":\"x\"}"}}},
      {"unfinished block is not a block", "event: complete\ndata: {}\n", {}},
      {"extra blank lines make no block", "\n\n\nevent: complete\n\n\n\n", {{"complete", ""}}},
      {"prefix without blank", "event:progress\ndata:7\n\n", {{"progress", "7"}}},
  };
  for (const auto& c : cases) {
    // Size 1 separates every \r from its \n and splits every field name, size 3 cuts at shifting
    // places, and the last feeds the whole text at once.
    for (size_t piece : {size_t{1}, size_t{3}, c.text.size() ? c.text.size() : 1}) {
      EXPECT_EQ(read_in_pieces(c.text, piece), c.blocks) << c.name << " in pieces of " << piece;
    }
  }
}

TEST(EventStreamReader, SplitUtf8AndInvalidBytes) {
  // A character split across two pieces comes out whole; an invalid byte becomes U+FFFD.
  const std::string text = "event: error\ndata: {\"error\":\"磁盘已满\xff\"}\n\n";
  // At one byte per feed, each three-byte character spans three calls, so repairing each piece on
  // its own would destroy it. The byte 0xFF can never occur in valid UTF-8.
  const auto blocks = read_in_pieces(text, 1);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].data, "{\"error\":\"磁盘已满\xEF\xBF\xBD\"}");
}

TEST(EventStreamReader, HoldsOnlyTheUnfinishedLine) {
  EventStreamReader reader;
  EXPECT_TRUE(reader.feed("event: progress\ndata: {\"file\"").empty());
  // This piece ends one block and begins the next; "event: comp" must be kept until "lete"
  // arrives.
  auto blocks = reader.feed(":\"a\"}\n\nevent: comp");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].data, "{\"file\":\"a\"}");
  blocks = reader.feed("lete\n\n");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].event, "complete");
}

TEST(ProgressOf, Table) {
  struct Case {
    std::string data;
    std::string what;
    uint64_t done;
    uint64_t total;
  };
  // Only a non-negative JSON integer counts as a number: "10", -1, 1.5e9 and even 12.0 become 0,
  // while the largest uint64_t survives intact. A missing or non-string file leaves the label and
  // its space, as does data that is not a JSON object.
  const std::vector<Case> cases = {
      {R"({"file":"q.gguf","bytes_downloaded":5,"bytes_total":10})", "模型 q.gguf", 5, 10},
      {R"({"bytes_downloaded":5,"bytes_total":10})", "模型 ", 5, 10},
      {R"({"file":7,"bytes_downloaded":5,"bytes_total":"10"})", "模型 ", 5, 0},
      {R"({"file":"a","bytes_downloaded":-1,"bytes_total":1.5e9})", "模型 a", 0, 0},
      {R"({"file":"a","bytes_downloaded":12.0,"bytes_total":18446744073709551615})", "模型 a", 0,
       18446744073709551615u},
      {"not json", "模型 ", 0, 0},
      {"", "模型 ", 0, 0},
      {R"([1,2])", "模型 ", 0, 0},
  };
  for (const auto& c : cases) {
    const StreamProgress p = progress_of("模型", c.data);
    EXPECT_EQ(p.what, c.what) << c.data;
    EXPECT_EQ(p.done, c.done) << c.data;
    EXPECT_EQ(p.total, c.total) << c.data;
  }
}

TEST(ErrorTextOf, TextErrorOrRawData) {
  EXPECT_EQ(error_text_of("后端", R"({"error":"no vulkan device"})"), "后端 失败：no vulkan device");
  // An error value that is not a string falls back to the data exactly as received, so the space
  // after the colon stays.
  EXPECT_EQ(error_text_of("后端", R"({"error": {"code":1}})"), R"(后端 失败：{"error": {"code":1}})");
  EXPECT_EQ(error_text_of("模型", "disk  full"), "模型 失败：disk  full");
  EXPECT_EQ(error_text_of("模型", ""), "模型 失败：");
}

}  // namespace
}  // namespace pxk::deploy::quillox
