#include "gui/box_text.hpp"

#include <vector>

namespace pxk::gui {

namespace {

struct Char {
  std::string_view bytes;
  char32_t code;  // U+FFFD for an invalid byte
};

// The characters of `s`; an invalid byte is a character of its own.
std::vector<Char> characters(std::string_view s) {
  std::vector<Char> out;
  for (size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    char32_t code = len == 1 ? lead : len == 2 ? lead & 0x1F : len == 3 ? lead & 0x0F : lead & 0x07;
    for (size_t k = 1; k < len; ++k) {
      const auto next = i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
      if ((next & 0xC0) != 0x80) {
        len = 0;
        break;
      }
      code = (code << 6) | (next & 0x3F);
    }
    if (len == 0) {
      out.push_back({s.substr(i, 1), 0xFFFD});
      ++i;
      continue;
    }
    out.push_back({s.substr(i, len), code});
    i += len;
  }
  return out;
}

// Punctuation that ends a phrase and so never begins a line.
bool closes(char32_t c) {
  switch (c) {
    case U'、':
    case U'。':
    case U'，':
    case U'：':
    case U'；':
    case U'！':
    case U'？':
    case U'）':
    case U'」':
    case U'』':
    case U'】':
    case U'》':
    case U'〉':
    case U'”':
    case U'’':
    case U'.':
    case U',':
    case U':':
    case U';':
    case U'!':
    case U'?':
    case U')':
      return true;
    default:
      return false;
  }
}

bool is_wide(char32_t c) {
  return column_width(c) == 2;
}

// One line of the text (no line feed in it), broken to `columns`.
void wrap_line(const std::vector<Char>& line, size_t columns, std::string& out) {
  size_t start = 0;  // first character of the line being filled
  while (start < line.size()) {
    size_t width = 0;
    size_t end = start;  // one past the last character that fits
    while (end < line.size() && width + column_width(line[end].code) <= columns) {
      width += column_width(line[end].code);
      ++end;
    }
    if (end == start) ++end;  // a character wider than the whole line goes alone
    if (end == line.size()) {
      for (size_t k = start; k < end; ++k) out += line[k].bytes;
      return;
    }
    // The last place at or before `end` where the line may break: at a space, or between two
    // characters of which one is wide, unless a closing mark follows.
    size_t cut = end;
    bool at_space = false;
    for (size_t k = end; k > start; --k) {
      if (line[k].code == U' ') {
        cut = k;
        at_space = true;
        break;
      }
      if ((is_wide(line[k].code) || is_wide(line[k - 1].code)) && !closes(line[k].code)) {
        cut = k;
        break;
      }
    }
    for (size_t k = start; k < cut; ++k) out += line[k].bytes;
    out += '\n';
    start = at_space ? cut + 1 : cut;
  }
}

}  // namespace

size_t column_width(char32_t c) {
  const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) ||
                    (c >= 0x3041 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
                    (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
                    (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) ||
                    (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

std::string wrap_box_text(std::string_view text, size_t columns) {
  if (columns == 0) columns = 1;
  std::string out;
  size_t from = 0;
  while (true) {
    const size_t feed = text.find('\n', from);
    const std::string_view line =
        text.substr(from, feed == std::string_view::npos ? feed : feed - from);
    wrap_line(characters(line), columns, out);
    if (feed == std::string_view::npos) return out;
    out += '\n';
    from = feed + 1;
  }
}

}  // namespace pxk::gui
