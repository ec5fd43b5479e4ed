#include "gui/health.hpp"

#include <httplib.h>

#include <optional>

#include "common/json/members.hpp"
#include "common/json/record.hpp"
#include "common/process/process.hpp"
#include "gui/discovery.hpp"

namespace pxk::gui {

namespace {

// The health answer is a few dozen bytes; a body larger than this is no service's.
constexpr size_t kMaxBody = 64 * 1024;

bool is_service_answer(const std::string& body) {
  const std::optional<nlohmann::json> answer = json::try_read_value(body);
  return answer && json::text_member(*answer, "service") == "PexaraLocalHelper" &&
         json::text_member(*answer, "status") == "ok";
}

}  // namespace

bool check_health(const std::string& url, std::chrono::milliseconds limit) {
  const std::optional<uint16_t> port = service_port(url);
  if (!port) return false;
  try {
    // cpp-httplib's client reads no proxy setting of any kind: it always connects directly.
    httplib::Client client("127.0.0.1", *port);
    const auto seconds = static_cast<time_t>(limit.count() / 1000);
    const auto micros = static_cast<time_t>((limit.count() % 1000) * 1000);
    client.set_connection_timeout(seconds, micros);
    client.set_read_timeout(seconds, micros);
    client.set_write_timeout(seconds, micros);
    std::string body;
    const httplib::Result result =
        client.Get("/api/v1/health", [&](const char* data, size_t length) {
          body.append(data, length);
          return body.size() <= kMaxBody;
        });
    return result && result->status >= 200 && result->status <= 299 && is_service_answer(body);
  } catch (const std::exception&) {
    return false;
  }
}

bool is_live(const discovery::Discovery& service, std::chrono::milliseconds limit) {
  // The process first: it costs nothing, and a record of a dead one needs no request.
  return process::identity(service.pid).has_value() && check_health(service.url, limit);
}

}  // namespace pxk::gui
