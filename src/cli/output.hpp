#pragma once
// The console's one way out. Every text pxk prints, its own and what came from outside (a plan,
// state.json, a server, Pexara Arena, the error chain of a failed run), goes through an Output,
// which shows it console-safe: control characters are escaped in one of the forms of
// text::escape_controls (every one but line feed, unless the caller names another form). The
// program writes to the process's streams (StandardOutput); tests give the commands an Output that
// keeps what they wrote.

#include <string>
#include <string_view>

#include "common/text.hpp"

namespace pxk::cli {

class Output {
 public:
  enum class Stream { out, err };

  virtual ~Output() = default;

  // `text` on standard output / standard error, control characters escaped in `form` (`prose`
  // for an answer, a reply or a log line, whose tabs and line ends are shown as they are).
  void out(std::string_view text, text::Shown form = text::Shown::strict);
  void err(std::string_view text, text::Shown form = text::Shown::strict);
  // As err(), but each carriage return is written as it is, so that a progress line can start
  // over the one before it on the console.
  void err_overwriting(std::string_view text);

  // A JSON document (as the JSON writer made it) and one line feed on standard output. The writer
  // already escapes the C0 controls; DEL and the C1 controls become "\u007f" and "\u0080" …
  // "\u009f", which read back as the same value.
  void json(std::string_view document);

 private:
  // Puts the bytes on `stream` as they are; a failure to write is ignored (there is nowhere left
  // to tell).
  virtual void write(Stream stream, std::string_view bytes) = 0;
};

// The process's standard output and standard error, each write flushed at once so that the two
// streams keep their order on one console.
class StandardOutput final : public Output {
 private:
  void write(Stream stream, std::string_view bytes) override;
};

// `text` as the console shows it, left-aligned in `width` characters: padded with spaces, never
// cut. The width counts the characters of the escaped form, so a column stays aligned whatever
// the text holds.
std::string column(std::string_view text, size_t width);

}  // namespace pxk::cli
