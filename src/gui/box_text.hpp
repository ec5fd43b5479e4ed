#pragma once
// The text of the fallback error box, broken into lines that fit it: the X11 box shows each line
// whole, however long, and runs off the screen otherwise.

#include <cstddef>
#include <string>
#include <string_view>

namespace pxk::gui {

// The width of the code point `c` on a fixed-width screen: 2 for East Asian wide and full-width
// characters (CJK ideographs, Hangul, kana, full-width punctuation), 1 for every other one.
size_t column_width(char32_t c);

// `text` (UTF-8) with line feeds put in so that no line is wider than `columns`: lines break at a
// space (which the break replaces) or beside a wide character, never before a closing punctuation
// mark such as "：" or "，"; a word wider than a whole line is cut where the line is full. The
// text's own line feeds stay, and nothing but the breaks changes. An invalid byte counts as one
// column and is kept as it is.
std::string wrap_box_text(std::string_view text, size_t columns);

}  // namespace pxk::gui
