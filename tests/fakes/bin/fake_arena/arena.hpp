#pragma once
// The state and endpoints of the fake Pexara Arena (main.cpp routes the requests here): device
// login and account calls on the origin, e-mail registration and the A2A JSON-RPC endpoint on the
// agent address, and the verification page. Every handler first lets the script answer for its
// endpoint (a reply of the scripting convention), then does what the service does.

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "fakes/standalone/service.hpp"

namespace pxk::fakes::arena {

using standalone::Call;
using standalone::FakeService;

class Arena {
 public:
  explicit Arena(FakeService& service) : service_(service) {}

  void device_start(Call& call);
  void device_token(Call& call);
  void device_me(Call& call);
  void device_revoke(Call& call);
  void register_email(Call& call);
  void register_verify(Call& call);
  void a2a(Call& call);
  void page(Call& call);
  void page_approve(Call& call);

  // Approves the waiting device logins of `user_code` (every one when it is empty); how many.
  int approve(const std::string& user_code);

 private:
  struct Device {
    std::string install_id;
    std::string user_code;
    int polls = 0;
    bool approved = false;
  };
  struct Task {
    nlohmann::json settled;  // the task as it ends
    int polls_left = 0;      // GetTask answers still "working"
  };

  // Records the endpoint, then waits out and writes the scripted reply of `endpoint`; true when
  // that reply answered the call. `reply` receives the reply for its headers.
  bool scripted(Call& call, const std::string& endpoint, nlohmann::json& reply,
                nlohmann::json decoded = nlohmann::json::object());
  std::string token() const;
  bool authorized(const Call& call) const;

  void send_message(Call& call, const nlohmann::json& id, const nlohmann::json& params);
  void get_task(Call& call, const nlohmann::json& id, const nlohmann::json& params);

  FakeService& service_;
  mutable std::mutex mu_;
  bool revoked_ = false;
  int count_ = 0;                             // numbers device codes, contexts and tasks
  std::map<std::string, Device> devices_;     // by device code
  std::map<std::string, std::string> codes_;  // registration: e-mail address → install id
  std::map<std::string, Task> tasks_;         // by task id
};

// The reply kinds a turn may name: "plan", "need_info", "fix", "answer", "options", "result",
// "error".
bool is_reply_kind(const std::string& kind);
// A reply document of `kind` (its "schema" "pexararun.<kind>/v1") with the members the program
// reads, filled with sample values.
nlohmann::json reply_document(const std::string& kind);

// An object read from a request body, or an empty one.
nlohmann::json body_object(const Call& call);
// The origin the request was sent to ("http://" and its Host header).
std::string origin_of(const Call& call);

}  // namespace pxk::fakes::arena
