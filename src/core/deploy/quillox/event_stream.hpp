#pragma once
// Reading the event streams with which the Quillox server answers its install and pull requests.
//
// A stream is made of blocks, each ended by an empty line. Lines end in a line feed, optionally
// preceded by a carriage return (both forms are allowed by the event-stream format, and a server
// may use either). Inside a block only two kinds of line count, matched in lower case at the very
// start of the line: "event:" (the rest, trimmed, names the block; a later one replaces an earlier
// one) and "data:" (the rest, trimmed, is appended to the block's data with nothing in between).
// Every other line is ignored.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pxk::deploy::quillox {

struct StreamBlock {
  std::optional<std::string> event;  // none: the block had no event line
  std::string data;                  // the gathered data text, as the server sent it
};

// Incremental reader: feed() the body in the pieces in which it arrives and take the blocks that
// are complete. Bytes are kept until their line ends, so a piece may end inside a line or inside a
// UTF-8 sequence; each line is decoded as UTF-8 with invalid sequences replaced by U+FFFD. Between
// calls the reader holds at most one unfinished line and the block it belongs to.
class EventStreamReader {
 public:
  // The blocks completed by `piece`, in stream order.
  std::vector<StreamBlock> feed(std::string_view piece);

 private:
  void take_line(std::string_view line, std::vector<StreamBlock>& out);

  std::string pending_;  // bytes of a line whose end has not arrived
  StreamBlock block_;
  bool block_has_lines_ = false;
};

// The `progress` report of one progress block: what = "{label} {file}", done and total the
// block's `bytes_downloaded` and `bytes_total`.
struct StreamProgress {
  std::string what;
  uint64_t done = 0;
  uint64_t total = 0;
};

// Reads a progress block's data. `file` counts only as a text (otherwise empty, leaving `what`
// ending in a blank); the byte counts only as non-negative integers (otherwise 0). Data that is
// empty or no JSON still gives a report, with file empty and both counts 0.
StreamProgress progress_of(std::string_view label, std::string_view data);

// The failure text of an error block: "{label} 失败：{error}" with the data's `error` when it is a
// text, else with the whole data text as gathered.
std::string error_text_of(std::string_view label, std::string_view data);

}  // namespace pxk::deploy::quillox
