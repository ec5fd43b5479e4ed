// Feeds arbitrary bytes to the strict reader as a plan, as stored credentials, as a stored
// conversation and as a free value. Any outcome but a ReadError or a value is a finding (crash,
// hang, sanitizer report), and so is a conversation that does not read back as itself once written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/arena/creds.hpp"
#include "core/plan.hpp"
#include "server/conversation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    pxk::Plan::parse(text);
  } catch (const pxk::json::ReadError&) {
  }
  try {
    pxk::arena::Creds::deserialize(text);
  } catch (const pxk::json::ReadError&) {
  }
  try {
    const pxk::server::Session session = pxk::server::Session::deserialize(text);
    if (pxk::server::Session::deserialize(session.serialize()) != session) std::abort();
  } catch (const pxk::json::ReadError&) {
  }
  try {
    const nlohmann::json v = pxk::json::read_value(text);
    (void)v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const pxk::json::ReadError&) {
  }
  return 0;
}
