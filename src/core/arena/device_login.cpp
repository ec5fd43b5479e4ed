/*
 * Runs the device login from the first request to the stored token. The JSON that
 * start_device_login returns is the input of wait_device_token, which takes the code, the time
 * limit and the pause from it, polls, saves the credentials and then asks for the account status.
 * poll_device_token wraps that wait for background use and records success in the app-session
 * marker.
 */
#include "core/arena/device_login.hpp"

#include <algorithm>

#include "common/error.hpp"
#include "common/json/members.hpp"
#include "core/arena/app_session.hpp"
#include "core/arena/config.hpp"
#include "core/arena/creds.hpp"
#include "core/arena/ids.hpp"
#include "core/net/http_status.hpp"
#include "core/records.hpp"

namespace pxk::arena {
namespace {

// Seconds past this are clamped: a limit of a century is no limit, and larger counts would
// overflow the clock's durations.
constexpr uint64_t kLongestWait = 100ull * 365 * 24 * 3600;

Error refused(uint16_t status) {
  std::string message = "Pexara Arena 设备授权失败：HTTP ";
  message += net::status_text(status);
  return Error(std::move(message));
}

// A non-negative JSON integer member, in seconds; `fallback` otherwise.
std::chrono::seconds seconds_of(const nlohmann::json& start, const char* key,
                                std::chrono::seconds fallback) {
  const auto it = start.find(key);
  if (it == start.end() || !it->is_number_integer()) return fallback;
  // Read as unsigned first, since a value above the int64_t range would be mangled by the signed
  // read below; the clamp then makes it fit a duration.
  if (it->is_number_unsigned()) {
    return std::chrono::seconds(std::min(it->get<uint64_t>(), kLongestWait));
  }
  const int64_t value = it->get<int64_t>();
  if (value < 0) return fallback;
  return std::chrono::seconds(std::min(static_cast<uint64_t>(value), kLongestWait));
}

}  // namespace

nlohmann::json start_device_login(const ArenaClient& client) {
  const nlohmann::json body = {{"install_id", new_id()}, {"label", "Pexara Deploy Helper"}};
  JsonAnswer answer = post_json(client, client.origin() + "/api/device/start", body, token(client));
  if (!net::is_success(answer.status)) throw refused(answer.status);
  return std::move(answer.body);
}

ArenaStatus wait_device_token(const ArenaClient& client, const nlohmann::json& start) {
  const std::chrono::seconds limit = seconds_of(start, "expires_in", kDefaultExpiry);
  const std::optional<std::string> device_code = json::text_member(start, "device_code");
  if (!device_code) throw Error("缺少 device_code");
  std::chrono::seconds interval = seconds_of(start, "interval", kDefaultInterval);
  // A pause of zero would send polls back to back.
  if (interval == std::chrono::seconds::zero()) interval = std::chrono::seconds(1);

  Clock& clock = client.context().clock();
  const Clock::TimePoint began = clock.now();
  const nlohmann::json body = {{"device_code", *device_code}};
  for (;;) {
    // Checked before each poll, so an expires_in of 0 times out without any request. With a limit
    // of 600, a pause of 3 and answers that take no time, polls go out at 0, 3 and so on up to 597
    // seconds, and the check at 600 throws.
    if (clock.now() - began >= limit) throw Error("设备授权超时");
    const JsonAnswer answer =
        post_json(client, client.origin() + "/api/device/token", body, std::nullopt);
    if (answer.status == 428) {
      // 428 means the approval is still pending. A false result from the sleep means the stop
      // token ended it, which is reported as a cancellation and not as a timeout.
      if (!clock.sleep_for(interval, client.context().stop())) throw Error::cancelled();
      continue;
    }
    if (!net::is_success(answer.status)) throw refused(answer.status);
    // Starting from an empty record drops the email and any pending registration of an earlier
    // login. The token is checked before the save, so an answer without one throws while the old
    // file is still in place.
    Creds creds;
    creds.token =
        records::some_or_error(json::text_member(answer.body, "token"), "返回里没有 token");
    creds.install_id = json::text_member(answer.body, "install_id");
    creds.account = true;
    Creds::save(client.config(), std::move(creds), client.agent_url());
    // Called after the save because device_me receives only the client, not the new token.
    return device_me(client);
  }
}

void poll_device_token(const Context& context, const nlohmann::json& start) {
  try {
    // Built inside the try because the constructor throws on a refused address.
    const ArenaClient client(context);
    wait_device_token(client, start);
  } catch (const std::exception&) {
    return;  // the page learns the outcome from the login status, not from this task
  }
  // Reached only when the wait returned normally, so the marker is not set for a refused, expired
  // or cancelled login.
  set_app_session(context.config(), true);
}

}  // namespace pxk::arena
