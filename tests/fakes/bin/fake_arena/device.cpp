// The REST calls of the fake Pexara Arena: device login, the account check, revocation and the
// e-mail registration.
#include "arena.hpp"

#include "common/text.hpp"

namespace pxk::fakes::arena {

using nlohmann::json;

namespace {

std::string text_member(const json& body, const char* key) {
  return body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : "";
}

json error_body(const std::string& error) {
  return {{"error", error}};
}

}  // namespace

void Arena::device_start(Call& call) {
  json reply;
  if (scripted(call, "device_start", reply)) return;
  const json body = body_object(call);
  const std::string origin = origin_of(call);
  std::lock_guard lock(mu_);
  const std::string device_code = "device-code-" + std::to_string(++count_);
  json answer = {{"device_code", device_code},
                 {"user_code", "ABCD-EFGH"},
                 {"verification_uri", origin + "/device"},
                 {"verification_uri_complete", origin + "/device?user_code=ABCD-EFGH"},
                 {"expires_in", 600},
                 {"interval", 1}};
  const json patch = service_.script().setting("device_start");
  // The script can change single members of the answer: {"interval": 5} alters the interval and
  // leaves the rest, and a null removes a member.
  if (patch.is_object()) answer.merge_patch(patch);
  // The login is stored under the code the client will really send back. If the patch replaced
  // "device_code" with another text, storing it under the generated one would make device_token()
  // answer "invalid_device_code".
  Device& d = devices_[answer.contains("device_code") && answer["device_code"].is_string()
                           ? answer["device_code"].get<std::string>()
                           : device_code];
  d.install_id = text_member(body, "install_id");
  // Read from the patched answer for the same reason: the verification page and approve() must
  // match the user code that was handed out.
  d.user_code = text_member(answer, "user_code");
  FakeService::write_json(call.res, 200, answer);
  FakeService::add_headers(reply, call.res);
}

void Arena::device_token(Call& call) {
  json reply;
  if (scripted(call, "device_token", reply)) return;
  const std::string code = text_member(body_object(call), "device_code");
  const json pending_polls = service_.script().setting("pending_polls");
  const std::string tok = token();
  std::lock_guard lock(mu_);
  auto it = devices_.find(code);
  if (it == devices_.end()) {
    FakeService::write_json(call.res, 400, error_body("invalid_device_code"));
  } else {
    Device& d = it->second;
    ++d.polls;
    // With pending_polls 2 the first two polls are answered pending and the third approves the
    // login by itself; with 0 the first poll does. Without the setting, a login waits until
    // approve() is called.
    if (!d.approved && pending_polls.is_number_integer() && d.polls > pending_polls.get<int>()) {
      d.approved = true;
    }
    if (d.approved) {
      // One token serves all logins, so handing it out must lift an earlier revocation, or
      // authorized() would refuse the token just given. The approved entry stays in the map, and a
      // repeated poll with the same code gets the token again.
      revoked_ = false;
      FakeService::write_json(call.res, 200, {{"token", tok}, {"install_id", d.install_id}});
    } else {
      FakeService::write_json(call.res, 428, error_body("authorization_pending"));
    }
  }
  FakeService::add_headers(reply, call.res);
}

void Arena::device_me(Call& call) {
  json reply;
  if (scripted(call, "device_me", reply)) return;
  if (!authorized(call)) {
    FakeService::write_json(call.res, 401, error_body("unauthorized"));
  } else {
    json me = {{"user", {{"display_name", "测试用户"}, {"login", "fake-user"}}}};
    const json patch = service_.script().setting("me");
    // As in device_start(), the script's object is merged over the sample, so {"user": {"login":
    // "x"}} keeps the display name.
    if (patch.is_object()) me.merge_patch(patch);
    FakeService::write_json(call.res, 200, me);
  }
  FakeService::add_headers(reply, call.res);
}

void Arena::device_revoke(Call& call) {
  json reply;
  if (scripted(call, "device_revoke", reply)) return;
  if (!authorized(call)) {
    FakeService::write_json(call.res, 401, error_body("unauthorized"));
  } else {
    // The lock is taken only after authorized() has returned, since that method locks the same
    // non-recursive mutex.
    std::lock_guard lock(mu_);
    // The flag is shared, so from here on the token is refused for account and A2A calls alike,
    // until device_token() or register_verify() hands it out again.
    revoked_ = true;
    FakeService::write_json(call.res, 200, {{"revoked", true}});
  }
  FakeService::add_headers(reply, call.res);
}

void Arena::register_email(Call& call) {
  json reply;
  if (scripted(call, "register", reply)) return;
  const json body = body_object(call);
  const std::string email = text_member(body, "email");
  // text_member() gives "" for a missing address and for one that is not a text, so both are
  // refused here along with an empty one.
  if (email.empty()) {
    FakeService::write_json(call.res, 422, error_body("email is required"));
  } else {
    std::lock_guard lock(mu_);
    // The address is lowered here and again in register_verify(), so "Me@X" and "me@x" are one
    // registration. Registering again replaces the install id.
    codes_[text::to_lower(email)] = text_member(body, "install_id");
    FakeService::write_json(call.res, 200, {{"status", "code_sent"}, {"expires_in", 600}});
  }
  FakeService::add_headers(reply, call.res);
}

void Arena::register_verify(Call& call) {
  json reply;
  if (scripted(call, "register_verify", reply)) return;
  const json body = body_object(call);
  const json code_setting = service_.script().setting("email_code");
  const std::string code = code_setting.is_string() ? code_setting.get<std::string>() : "123456";
  const std::string tok = token();
  std::lock_guard lock(mu_);
  auto it = codes_.find(text::to_lower(text_member(body, "email")));
  // An unknown address and a wrong code get the same answer. A wrong code leaves the registration
  // in place, so the client can try again.
  if (it == codes_.end() || text_member(body, "code") != code) {
    FakeService::write_json(call.res, 400, error_body("invalid code"));
  } else {
    revoked_ = false;
    FakeService::write_json(call.res, 200, {{"token", tok}, {"install_id", it->second}});
    // The registration serves for one success. It is erased only after the answer has been written
    // from it, because erasing invalidates the iterator.
    codes_.erase(it);
  }
  FakeService::add_headers(reply, call.res);
}

}  // namespace pxk::fakes::arena
