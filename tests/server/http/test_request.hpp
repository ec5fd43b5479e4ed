#pragma once
// Requests made in memory for tests of the router and the body readers: no connection, a body held
// as text (optionally cut off as a broken connection would), and a record of how much of it was
// read.

#include <memory>
#include <string>

#include "server/http/message.hpp"

namespace pxk::server::http::testing {

class TextBody : public BodySource {
 public:
  // `broken`: the connection fails after the text has been delivered.
  explicit TextBody(std::string text, bool broken = false, size_t* delivered = nullptr)
      : text_(std::move(text)), broken_(broken), delivered_(delivered) {}
  bool read(const std::function<bool(std::string_view)>& chunk) override {
    if (used_) return false;
    used_ = true;
    // In pieces of 64 KiB, as a connection delivers them.
    for (size_t at = 0; at < text_.size(); at += 65536) {
      const std::string_view piece = std::string_view(text_).substr(at, 65536);
      if (delivered_) *delivered_ += piece.size();
      if (!chunk(piece)) return false;
    }
    return !broken_;
  }
  std::optional<uint64_t> declared_length() const override {
    if (broken_) return std::nullopt;
    return text_.size();
  }
  std::string failure() const override { return broken_ ? "connection reset by peer" : ""; }

 private:
  std::string text_;
  bool broken_;
  size_t* delivered_;
  bool used_ = false;
};

inline std::unique_ptr<Request> make_request(std::string method, std::string target,
                                             Headers headers = {}, std::string body = {},
                                             size_t* delivered = nullptr) {
  return std::make_unique<Request>(std::move(method), std::move(target), std::move(headers),
                                   Endpoint{"127.0.0.1", 13400}, Endpoint{"127.0.0.1", 50000},
                                   std::make_unique<TextBody>(std::move(body), false, delivered),
                                   nullptr);
}

}  // namespace pxk::server::http::testing
