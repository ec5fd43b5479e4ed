/*
 * Makes text console-safe and passes it to a single virtual write. The public calls differ only in
 * the stream they choose and in how they escape; write receives finished bytes and changes nothing
 * more. The JSON path has its own escaping, because the document must still parse to the same
 * values.
 */
#include "cli/output.hpp"

#include <cstdio>

#include "common/text.hpp"

namespace pxk::cli {

namespace {

// The JSON writer's text with DEL and the C1 controls written as \u escapes. Both can stand only
// inside a string of a well-formed document, where the escape means the same character.
std::string json_safe(std::string_view document) {
  std::string out;
  out.reserve(document.size());
  for (size_t i = 0; i < document.size(); ++i) {
    const auto c = static_cast<unsigned char>(document[i]);
    // 0 stands in for the byte after the last one, so a final 0xC2 fails the range test and is
    // copied as it is.
    const auto next = i + 1 < document.size() ? static_cast<unsigned char>(document[i + 1]) : 0;
    if (c == 0x7F) {
      out += "\\u007f";
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[next >> 4];
      out += kHex[next & 0xF];
      // Steps over the second byte, which the escape already covers.
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

void Output::out(std::string_view text, text::Shown form) {
  write(Stream::out, text::escape_controls(text, form));
}

void Output::err_overwriting(std::string_view text) {
  std::string out;
  for (size_t start = 0;;) {
    const size_t cr = text.find('\r', start);
    // Without a further carriage return, cr is npos and the length is cut to what remains, so the
    // last piece is still escaped before the loop ends.
    out += text::escape_controls(text.substr(start, cr - start));
    if (cr == std::string_view::npos) break;
    out += '\r';
    start = cr + 1;
  }
  write(Stream::err, out);
}

void Output::err(std::string_view text, text::Shown form) {
  write(Stream::err, text::escape_controls(text, form));
}

void Output::json(std::string_view document) {
  write(Stream::out, json_safe(document) + "\n");
}

void StandardOutput::write(Stream stream, std::string_view bytes) {
  std::FILE* file = stream == Stream::out ? stdout : stderr;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fflush(file);
}

std::string column(std::string_view text, size_t width) {
  std::string shown = text::escape_controls(text);
  // Counted after escaping, since an escape takes more room than the character it replaces.
  const size_t n = text::char_count(shown);
  if (n < width) shown.append(width - n, ' ');
  return shown;
}

}  // namespace pxk::cli
