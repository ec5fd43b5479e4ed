#pragma once
// A stand-in for the service's health route on 127.0.0.1, answering with the status and body it
// is given, or holding its answer back until it is released (or stopped); and a daemon.json that
// names it.

#include <httplib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "common/process/process.hpp"
#include "fakes/fake_server.hpp"
#include "support/system.hpp"

namespace pxk::gui {

inline const std::string kServiceBody =
    R"({"api_version":"1","service":"PexaraLocalHelper","status":"ok","version":"0.3.0"})";
inline const std::string kTestToken = "0123456789abcdef0123456789abcdef0123456789abcdef";

class FakeHealth : public fakes::FakeServer {
 public:
  explicit FakeHealth(int status = 200, std::string body = kServiceBody, bool hold = false)
      : status_(status), body_(std::move(body)), hold_(hold) {
    server().Get("/api/v1/health", [this](const httplib::Request&, httplib::Response& res) {
      {
        std::unique_lock lock(mu_);
        ++requests_;
        released_.wait(lock, [&] { return !hold_ || stopping(); });
      }
      res.status = status_;
      if (!body_.empty()) res.set_content(body_, "application/json");
    });
    start();
  }
  ~FakeHealth() override {
    {
      std::lock_guard lock(mu_);
      hold_ = false;
    }
    released_.notify_all();
    stop();
  }
  int requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  int status_;
  std::string body_;
  mutable std::mutex mu_;
  std::condition_variable released_;
  bool hold_;
  int requests_ = 0;
};

using testing::ended_pid;

// <home>/daemon.json as the service writes it, naming `url` and process `pid`.
inline void write_record(const std::filesystem::path& home, const std::string& url,
                         uint32_t pid = process::current_pid()) {
  std::ofstream(home / "daemon.json")
      << R"({"url":")" << url << R"(","token":")" << kTestToken << R"(","pid":)" << pid
      << R"(,"version":"0.3.0","api_version":"1"})";
}

}  // namespace pxk::gui
