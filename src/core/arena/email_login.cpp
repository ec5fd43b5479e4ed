/*
 * Carries an e-mail login across two separate calls, with the credentials file as the only link
 * between them. register_email leaves the address and installation id there as pending, and
 * verify_email reads them back, sends them with the code and replaces the record with the finished
 * login. Both write only after a 2xx answer, so a failed step can be repeated from the same state.
 */
#include "core/arena/email_login.hpp"

#include "common/error.hpp"
#include "common/json/members.hpp"
#include "common/text.hpp"
#include "core/arena/creds.hpp"
#include "core/arena/ids.hpp"
#include "core/net/http_status.hpp"
#include "core/records.hpp"

namespace pxk::arena {
namespace {

// "{what}：{the answer's text error, or the status code}".
Error refused(std::string what, const JsonAnswer& answer) {
  what += json::text_member(answer.body, "error").value_or(std::to_string(answer.status));
  return Error(std::move(what));
}

}  // namespace

nlohmann::json register_email(const ArenaClient& client, std::string_view address) {
  Creds creds = Creds::load_for(client.config(), client.agent_url());
  const std::string trimmed(text::trim(address));
  const std::string normalized = text::to_lower(trimmed);
  std::string install_id;
  // Asking again for the same address reuses its installation id, so a repeated request does not
  // look like a new installation. With no pending address the comparison is false and a fresh id
  // is made.
  if (creds.pending_email == normalized && (creds.pending_install_id || creds.install_id)) {
    install_id = creds.pending_install_id ? *creds.pending_install_id : *creds.install_id;
  } else {
    install_id = new_id();
  }
  const JsonAnswer answer =
      post_json(client, client.agent_url() + "/register",
                {{"email", trimmed}, {"install_id", install_id}}, std::nullopt);
  if (!net::is_success(answer.status)) throw refused("Pexara Arena 注册失败：", answer);

  // The record loaded above is extended, not replaced, so a token already stored keeps working
  // until the verification succeeds.
  creds.pending_install_id = install_id;
  creds.pending_email = normalized;
  Creds::save(client.config(), std::move(creds), client.agent_url());
  nlohmann::json expires_in = nullptr;
  // The body may be null or some other non-object, and operator[] on a const JSON object must not
  // be used with a missing key, so both checks come first.
  if (answer.body.is_object() && answer.body.contains("expires_in")) {
    expires_in = answer.body["expires_in"];
  }
  return {{"email", normalized}, {"expires_in", expires_in}, {"status", "code_sent"}};
}

nlohmann::json verify_email(const ArenaClient& client, std::string_view code) {
  // Loading for the client's address means that a registration begun at another address counts as
  // none.
  const Creds creds = Creds::load_for(client.config(), client.agent_url());
  const std::string email =
      records::some_or_error(creds.pending_email, "没有进行中的注册，请先 pxk login --email");
  // The same preference as in register_email, so the id sent with the code is the one the code was
  // requested with.
  const std::string install_id = records::some_or_error(
      creds.pending_install_id ? creds.pending_install_id : creds.install_id, "缺少安装 ID");
  const JsonAnswer answer = post_json(
      client, client.agent_url() + "/register/verify",
      {{"code", std::string(text::trim(code))}, {"email", email}, {"install_id", install_id}},
      std::nullopt);
  if (!net::is_success(answer.status)) throw refused("Pexara Arena 验证失败：", answer);

  // A new record leaves the pending fields out, so verifying a second time needs a new
  // registration.
  Creds verified;
  verified.token =
      records::some_or_error(json::text_member(answer.body, "token"), "返回里没有 token");
  verified.install_id = install_id;
  verified.email = email;
  Creds::save(client.config(), std::move(verified), client.agent_url());
  return {{"email", email}, {"status", "registered"}};
}

}  // namespace pxk::arena
