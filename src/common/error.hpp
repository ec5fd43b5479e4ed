#pragma once
// The one error type of pxk: an outermost message and an ordered chain of causes.

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace pxk {

class Error : public std::exception {
 public:
  explicit Error(std::string message);
  // `message` over the whole chain of `cause` (its message becomes the first cause).
  Error(std::string message, const Error& cause);
  // `message` over a single cause text (a system message, a library's error text).
  Error(std::string message, std::string cause);

  const std::string& message() const { return chain_.front(); }
  // The causes, outermost first (the message itself is not included).
  std::vector<std::string> causes() const { return {chain_.begin() + 1, chain_.end()}; }
  // Message and causes joined with ": " — the form of API answers, log lines and message boxes.
  const std::string& joined() const { return joined_; }
  // The console report: "Error: …" and, with causes, a blank line, "Caused by:" and the indented
  // causes (numbered from 0 when there are two or more). Ends with a line break.
  std::string report() const;

  // A new error with `outer` as message and this whole chain as its causes.
  Error context(std::string outer) const { return Error(std::move(outer), *this); }

  const char* what() const noexcept override { return joined_.c_str(); }

 private:
  void join();
  std::vector<std::string> chain_;
  std::string joined_;
};

// Runs `body`; an exception leaving it is rethrown as a pxk::Error with `outer` as its message
// over the original (a pxk::Error keeps its chain, another exception contributes its what()).
template <class F>
decltype(auto) with_context(const std::string& outer, F&& body) {
  try {
    return std::forward<F>(body)();
  } catch (const Error& e) {
    throw e.context(outer);
  } catch (const std::exception& e) {
    throw Error(outer, std::string(e.what()));
  }
}

}  // namespace pxk
