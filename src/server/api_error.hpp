#pragma once
// The one error answer of the local API's own checks: a status and a message for the user, sent as
// {"error":{"message":…}} — with "code":"login_required" beside the message when the status is 401
// and the message speaks of the login ("登录"), so that the page checks the login again. Bodies the
// HTTP layer refuses itself (415, 413, 400, 422) keep their plain-text answers.

#include <cstdint>
#include <exception>
#include <string>

#include "server/http/message.hpp"

namespace pxk::server {

class ApiError : public http::HttpError {
 public:
  ApiError(uint16_t status, std::string message) : status_(status), message_(std::move(message)) {}

  // Status 500 with the error chain text: a pxk::Error's message and its causes joined with ": ",
  // any other exception's own text.
  static ApiError internal(const std::exception& e);

  uint16_t status() const { return status_; }
  const std::string& message() const { return message_; }

  // Compact JSON with sorted keys, "application/json".
  http::Response into_response() const;
  http::Response response() const override { return into_response(); }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  uint16_t status_;
  std::string message_;
};

}  // namespace pxk::server
