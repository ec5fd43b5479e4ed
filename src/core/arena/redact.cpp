/*
 * Masks a text in stages that each work on the result of the one before: cut, folder names, then
 * single words. Because the cut comes first, the later stages handle bounded input, but the
 * markers can make the result longer than `max`.
 */
#include "core/arena/redact.hpp"

#include "common/text.hpp"

namespace pxk::arena {

namespace {

constexpr size_t kTokenMinBytes = 13;

bool is_secret(std::string_view word) {
  const std::string lower = text::ascii_lower(word);
  if (lower.size() >= kTokenMinBytes) {
    for (std::string_view prefix : {"sk-", "hf_", "ghp_", "gho_", "github_pat_"}) {
      if (lower.starts_with(prefix)) return true;
    }
  }
  // These markers match anywhere in the word and need no minimum length. The whole word is masked,
  // so "url?token=x" leaves nothing of the part before the marker.
  for (std::string_view marker : {"api_key=", "apikey=", "token=", "password=", "secret="}) {
    if (lower.find(marker) != std::string::npos) return true;
  }
  return false;
}

bool is_ipv4(std::string_view word) {
  int parts = 0;
  size_t digits = 0;
  for (char c : word) {
    if (c == '.') {
      if (digits == 0 || ++parts > 3) return false;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      if (++digits > 3) return false;
    } else {
      return false;
    }
  }
  return parts == 3 && digits > 0;
}

}  // namespace

std::string redact(std::string_view text, size_t max, const std::optional<std::string>& user_name) {
  std::string kept(text::tail_bytes(text, max));

  // Replacement works on prefixes, so a one-byte name would hit the start of unrelated folder
  // names.
  if (user_name && user_name->size() >= 2) {
    std::string from = "\\Users\\";
    from += *user_name;
    text::replace_all(kept, from, "\\Users\\<user>");
    from = "/home/";
    from += *user_name;
    text::replace_all(kept, from, "/home/<user>");
  }

  std::string out;
  out.reserve(kept.size());
  const std::string_view rest = kept;
  size_t start = 0;
  while (start < rest.size()) {
    size_t end = start, space = 0;
    while (end < rest.size() && (space = text::white_space_length(rest, end)) == 0) ++end;
    const std::string_view word = rest.substr(start, end - start);
    if (is_secret(word)) {
      out += "<redacted>";
    } else if (is_ipv4(word)) {
      out += "<ip>";
    } else {
      out += word;
    }
    // At the end of the text `space` is 0 and nothing is added. Adjacent white space gives empty
    // words, which pass through unchanged.
    out += rest.substr(end, space);
    start = end + space;
  }
  return out;
}

}  // namespace pxk::arena
