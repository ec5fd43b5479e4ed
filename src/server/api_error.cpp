/*
 * Builds the error answers of the routes: internal() uses a dynamic cast to tell the project's own
 * Error, whose causes can be joined, from other exceptions, and into_response() wraps the message
 * as JSON.
 */
#include "server/api_error.hpp"

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace pxk::server {

ApiError ApiError::internal(const std::exception& e) {
  if (const auto* error = dynamic_cast<const Error*>(&e)) return ApiError(500, error->joined());
  return ApiError(500, e.what());
}

http::Response ApiError::into_response() const {
  nlohmann::json inner = {{"message", message_}};
  if (status_ == 401 && message_.find("登录") != std::string::npos)
    inner["code"] = "login_required";
  return http::Response::json(status_, nlohmann::json{{"error", inner}});
}

}  // namespace pxk::server
