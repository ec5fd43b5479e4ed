/*
 * Turns the raw bytes of an answer into blocks, and a block's data into a progress report or a
 * failure text. feed cuts the bytes into lines and hands each to take_line, which fills block_ and
 * delivers it at the empty line. A block still open when the body ends is never delivered.
 */
#include "core/deploy/quillox/event_stream.hpp"

#include <nlohmann/json.hpp>

#include "common/json/members.hpp"
#include "common/json/record.hpp"
#include "common/text.hpp"

namespace pxk::deploy::quillox {
namespace {

// The data text as one JSON value; empty text or no JSON gives null.
nlohmann::json data_value(std::string_view data) {
  return json::try_read_value(data).value_or(nlohmann::json());
}

uint64_t count_of(const nlohmann::json& v, const char* key) {
  if (!v.is_object()) return 0;
  auto it = v.find(key);
  // nlohmann keeps non-negative integers as unsigned; negative ones and fractions are other kinds.
  return it != v.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

}  // namespace

std::vector<StreamBlock> EventStreamReader::feed(std::string_view piece) {
  std::vector<StreamBlock> out;
  size_t start = 0;
  while (true) {
    const size_t nl = piece.find('\n', start);
    if (nl == std::string_view::npos) break;
    // A line lying wholly in this piece is passed as a view; otherwise the kept start is joined
    // first. Pieces "da" and "ta: 1\n\n" give the line "data: 1" and then the empty line that ends
    // the block.
    if (pending_.empty()) {
      take_line(piece.substr(start, nl - start), out);
    } else {
      pending_.append(piece.substr(start, nl - start));
      std::string line = std::move(pending_);
      pending_.clear();
      take_line(line, out);
    }
    start = nl + 1;
  }
  pending_.append(piece.substr(start));
  return out;
}

void EventStreamReader::take_line(std::string_view line, std::vector<StreamBlock>& out) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) {
    // Further empty lines in a row add no block, while a block of ignored lines alone is delivered
    // with neither event nor data.
    if (block_has_lines_) out.push_back(std::move(block_));
    block_ = StreamBlock{};
    block_has_lines_ = false;
    return;
  }
  block_has_lines_ = true;
  const std::string text = pxk::text::lossy_utf8(line);
  const std::string_view view = text;
  if (view.starts_with("event:")) {
    block_.event = std::string(pxk::text::trim(view.substr(6)));
  } else if (view.starts_with("data:")) {
    block_.data.append(pxk::text::trim(view.substr(5)));
  }
}

StreamProgress progress_of(std::string_view label, std::string_view data) {
  const nlohmann::json v = data_value(data);
  StreamProgress p;
  p.what = std::string(label) + " " + json::text_member(v, "file").value_or("");
  p.done = count_of(v, "bytes_downloaded");
  p.total = count_of(v, "bytes_total");
  return p;
}

// Data that is no JSON, such as `disk full`, is shown as it is.
std::string error_text_of(std::string_view label, std::string_view data) {
  const nlohmann::json v = data_value(data);
  return std::string(label) + " 失败：" +
         json::text_member(v, "error").value_or(std::string(data));
}

}  // namespace pxk::deploy::quillox
