#pragma once
// The masking of free text before it leaves this PC for Pexara Arena or a chat model: the text is
// cut to a byte bound from its end, and the user's name in home-folder paths, credentials and IPv4
// addresses are replaced by fixed markers. Pure text processing; it cannot fail.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pxk::arena {

// `text` (UTF-8) masked in three stages, in this order:
//  1. its last `max` bytes, from the first character boundary at or after that point (a text of
//     at most `max` bytes is kept whole; the beginning of a longer one is dropped);
//  2. when `user_name` has at least 2 bytes: every "\Users\<name>" becomes "\Users\<user>", then
//     every "/home/<name>" becomes "/home/<user>" (exact, case-sensitive; a longer name that
//     begins with the user's keeps its rest);
//  3. word by word (the text cut after each White_Space character, so its white space survives
//     exactly): a word whose ASCII-lowercased form has at least 13 bytes and begins with "sk-",
//     "hf_", "ghp_", "gho_" or "github_pat_", or contains "api_key=", "apikey=", "token=",
//     "password=" or "secret=", becomes "<redacted>"; otherwise a word of four dot-separated
//     parts of one to three ASCII digits each becomes "<ip>".
// `user_name` is Config::user_name (USERNAME, else USER).
std::string redact(std::string_view text, size_t max, const std::optional<std::string>& user_name);

}  // namespace pxk::arena
