#pragma once
// The one error type of pxk: an outermost message and an ordered chain of causes, and a kind for
// the few failures that code must tell apart. The kind belongs to the whole chain: context() keeps
// it, so a caller decides on it however many layers of context lie in between (never on texts).

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace pxk {

enum class ErrorKind {
  other,           // every failure that no caller needs to tell apart
  cancelled,       // the caller's stop request ended the operation
  http_connect,    // an HTTP request found no peer: name resolution or the connection failed
  http_timeout,    // an HTTP request ran out of one of its time limits
  http_tls,        // the TLS handshake or the peer's certificate failed
  http_redirects,  // an HTTP request was redirected more often than allowed
  http_transport,  // any other failure below HTTP (a broken transfer, the library itself)
  json_syntax,     // a text that is not well-formed JSON (json::ReadError)
  json_content,    // well-formed JSON of the wrong shape (json::ReadError)
};

class Error : public std::exception {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::other);
  // `message` over the whole chain of `cause` (its message becomes the first cause); the kind is
  // the cause's.
  Error(std::string message, const Error& cause);
  // `message` over a single cause text (a system message, a library's error text).
  Error(std::string message, std::string cause, ErrorKind kind = ErrorKind::other);

  // The error of an operation that its caller's stop request ended: "request cancelled", of kind
  // cancelled. The one place this text is made.
  static Error cancelled();

  ErrorKind kind() const { return kind_; }
  bool is_cancelled() const { return kind_ == ErrorKind::cancelled; }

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
  // This chain with `inner` added as its last cause (a detail of the whole failure, such as the
  // last lines of a log); the kind is kept.
  Error with_cause(std::string inner) const;

  const char* what() const noexcept override { return joined_.c_str(); }

 private:
  void join();
  std::vector<std::string> chain_;
  std::string joined_;
  ErrorKind kind_ = ErrorKind::other;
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
