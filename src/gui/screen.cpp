/*
 * Pulls a screen size out of what xdpyinfo or xrandr prints. Each parser gives first_in_lines a
 * rule for a single line; the rule finds its label and passes the rest to take_size, which reads
 * two numbers around a separator. A line that does not fit is skipped, so the first usable size
 * wins.
 */
#include "gui/screen.hpp"

#include <cstdint>

namespace pxk::gui {

namespace {

// A positive decimal number at the front of `text` (spaces before it skipped), which is consumed.
std::optional<int32_t> take_number(std::string_view& text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  int64_t value = 0;
  size_t n = 0;
  // Nine digits at most keep the value below 1,000,000,000, which fits int32_t. A tenth digit
  // stays in the text, so a longer width fails the separator check in take_size.
  while (n < text.size() && text[n] >= '0' && text[n] <= '9' && n < 9) {
    value = value * 10 + (text[n] - '0');
    ++n;
  }
  if (n == 0 || value == 0) return std::nullopt;
  text.remove_prefix(n);
  return static_cast<int32_t>(value);
}

// "<w><separator><h>" at the front of `text`.
std::optional<ScreenSize> take_size(std::string_view text, std::string_view separator) {
  const auto width = take_number(text);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (!width || !text.starts_with(separator)) return std::nullopt;
  text.remove_prefix(separator.size());
  const auto height = take_number(text);
  if (!height) return std::nullopt;
  return ScreenSize{*width, *height};
}

// The first size that `read_line` finds in a line of `output`.
template <class ReadLine>
std::optional<ScreenSize> first_in_lines(std::string_view output, ReadLine read_line) {
  for (;;) {
    const size_t end = output.find('\n');
    // On the last line `end` is npos and substr takes all that is left, so a line without a
    // closing newline is read too.
    if (auto size = read_line(output.substr(0, end))) return size;
    if (end == std::string_view::npos) return std::nullopt;
    output.remove_prefix(end + 1);
  }
}

}  // namespace

std::optional<ScreenSize> parse_xdpyinfo(std::string_view output) {
  return first_in_lines(output, [](std::string_view line) -> std::optional<ScreenSize> {
    constexpr std::string_view kLabel = "dimensions:";
    const size_t text = line.find_first_not_of(" \t");
    if (text == std::string_view::npos || !line.substr(text).starts_with(kLabel)) {
      return std::nullopt;
    }
    return take_size(line.substr(text + kLabel.size()), "x");
  });
}

std::optional<ScreenSize> parse_xrandr(std::string_view output) {
  return first_in_lines(output, [](std::string_view line) -> std::optional<ScreenSize> {
    constexpr std::string_view kLabel = ", current ";
    const size_t at = line.find(kLabel);
    if (!line.starts_with("Screen ") || at == std::string_view::npos) return std::nullopt;
    return take_size(line.substr(at + kLabel.size()), "x");
  });
}

}  // namespace pxk::gui
