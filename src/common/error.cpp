/*
 * Builds the chain of messages and its two renderings. The constructors fill chain_ and then call
 * join(), so what() can hand out joined_ without building text, while report() formats the chain
 * afresh.
 */
#include "common/error.hpp"

#include <cstdio>

namespace pxk {

Error::Error(std::string message, ErrorKind kind) : chain_{std::move(message)}, kind_(kind) {
  join();
}

Error::Error(std::string message, const Error& cause)
    : chain_{std::move(message)}, kind_(cause.kind_) {
  chain_.insert(chain_.end(), cause.chain_.begin(), cause.chain_.end());
  join();
}

Error::Error(std::string message, std::string cause, ErrorKind kind)
    : chain_{std::move(message), std::move(cause)}, kind_(kind) {
  join();
}

Error Error::with_cause(std::string inner) const {
  Error e = *this;
  e.chain_.push_back(std::move(inner));
  // The copy still carries the joined text of the shorter chain until this call.
  e.join();
  return e;
}

Error Error::cancelled() {
  return Error("request cancelled", ErrorKind::cancelled);
}

void Error::join() {
  joined_.clear();
  for (size_t i = 0; i < chain_.size(); ++i) {
    if (i) joined_ += ": ";
    joined_ += chain_[i];
  }
}

std::string Error::report() const {
  std::string out = "Error: " + chain_.front();
  const size_t n = chain_.size() - 1;
  if (n > 0) {
    out += "\n\nCaused by:";
    const bool numbered = n >= 2;
    // A numbered head such as "    0: " is 5 + 2 = 7 characters wide, so further lines of a cause
    // start under its first.
    const std::string further_indent(numbered ? 7 : 4, ' ');
    for (size_t i = 0; i < n; ++i) {
      out += '\n';
      if (numbered) {
        char head[32];
        std::snprintf(head, sizeof head, "%5zu: ", i);
        out += head;
      } else {
        out += "    ";
      }
      for (char c : chain_[i + 1]) {
        out += c;
        if (c == '\n') out += further_indent;
      }
    }
  }
  out += '\n';
  return out;
}

}  // namespace pxk
