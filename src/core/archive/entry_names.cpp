/*
 * Splits zip entry names into components and judges them purely as text, without asking the file
 * system. path_components does the splitting, and enclosed_name walks its result to refuse names
 * that are rooted or climb out. resolve_components takes a list that is already split, so a caller
 * can drop leading components first and have the climb checked again on what is left.
 */
#include "core/archive/entry_names.hpp"

#include "common/text.hpp"

namespace pxk::archive {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool is_prefix_or_root(std::string_view c) {
  if (c.size() == 1 && is_separator(c[0])) return true;                  // the root
  if (c.size() >= 2 && is_separator(c[0]) && is_separator(c[1])) return true;  // UNC or \\?\ prefix
  return c.size() == 2 && is_drive_letter(c[0]) && c[1] == ':';        // a drive
}

std::vector<std::string> path_components(std::string_view name) {
  std::vector<std::string> out;
  size_t i = 0;
  // A prefix: "C:", or "\\server\share" / "\\?\…" (two separators, then up to two more names).
  if (name.size() >= 2 && is_drive_letter(name[0]) && name[1] == ':') {
    out.emplace_back(name.substr(0, 2));
    i = 2;
  } else if (name.size() >= 2 && is_separator(name[0]) && is_separator(name[1])) {
    size_t end = 2;
    // For "\\srv\share\x" the first pass steps over the separator after "srv" and the second stops
    // before the one after "share". The prefix is then "\\srv\share", and the separator left over
    // becomes the root component.
    for (int part = 0; part < 2 && end < name.size(); ++part) {
      while (end < name.size() && !is_separator(name[end])) ++end;
      if (part == 0 && end < name.size()) ++end;
    }
    out.emplace_back(name.substr(0, end));
    i = end;
  }
  if (i < name.size() && is_separator(name[i])) {
    out.emplace_back(name.substr(i, 1));
    ++i;
  }
  // True only when no prefix or root came before, so "./a" gives ".", "a" while "/./a" gives "/",
  // "a".
  bool first = out.empty();
  while (i < name.size()) {
    size_t j = i;
    while (j < name.size() && !is_separator(name[j])) ++j;
    std::string_view c = name.substr(i, j - i);
    if (!c.empty() && (c != "." || first)) out.emplace_back(c);
    if (!c.empty()) first = false;
    i = j + 1;
  }
  return out;
}

std::optional<std::string> enclosed_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  long depth = 0;
  for (const auto& c : path_components(name)) {
    if (is_prefix_or_root(c)) return std::nullopt;
    // The depth may never dip below the start, even if later names would bring it back: "a/../b"
    // runs 1, 0, 1 and passes, "a/../../b" fails at its second "..".
    if (c == "..") {
      if (depth == 0) return std::nullopt;
      --depth;
    } else if (c != ".") {
      ++depth;
    }
  }
  return std::string(name);
}

bool is_windows_unsafe_component(std::string_view c) {
  if (c.find(':') != std::string_view::npos) return true;
  // Windows ignores trailing dots and spaces, and the device names hold with any extension.
  std::string_view base = c.substr(0, c.find('.'));
  while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.remove_suffix(1);
  // "nul.txt" and "con .log" come out as "NUL" and "CON" here.
  const std::string b = text::ascii_upper(base);
  if (b == "CON" || b == "PRN" || b == "AUX" || b == "NUL") return true;
  if (b.size() == 4 && (b.starts_with("COM") || b.starts_with("LPT")) && b[3] >= '1' && b[3] <= '9')
    return true;
  return false;
}

std::optional<std::vector<std::string>> resolve_components(const std::vector<std::string>& components) {
  std::vector<std::string> out;
  for (const auto& c : components) {
    if (c == ".") continue;
    if (c == "..") {
      // "pkg/../x" passes enclosed_name, but with "pkg" dropped its ".." meets an empty list and
      // fails here.
      if (out.empty()) return std::nullopt;
      out.pop_back();
      continue;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace pxk::archive
