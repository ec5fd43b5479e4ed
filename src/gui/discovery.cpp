/*
 * Lets a discovery record through only when its url and token both have the expected form; both
 * readers pass through the same check, and page_address joins the two fields without checking them
 * again.
 */
#include "gui/discovery.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace pxk::gui {

namespace {

constexpr std::string_view kServicePrefix = "http://127.0.0.1:";

}  // namespace

std::optional<uint16_t> service_port(std::string_view url) {
  if (!url.starts_with(kServicePrefix)) return std::nullopt;
  const std::string_view digits = url.substr(kServicePrefix.size());
  // The service writes its port without leading zeros.
  if (digits.starts_with('0')) return std::nullopt;
  const std::optional<uint64_t> port = text::parse_decimal(digits, 1, 65535);
  if (!port) return std::nullopt;
  // The cast loses nothing, since the parse is bounded by 65535.
  return static_cast<uint16_t>(*port);
}

bool is_service_token(std::string_view token) {
  return token.size() == 48 && std::all_of(token.begin(), token.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

namespace {

// The empty case is tested first, because the other two tests dereference the record.
std::optional<discovery::Discovery> admitted(std::optional<discovery::Discovery> d) {
  if (!d || !service_port(d->url) || !is_service_token(d->token)) return std::nullopt;
  return d;
}

}  // namespace

std::optional<discovery::Discovery> parse_discovery(std::string_view bytes) {
  return admitted(discovery::parse(bytes));
}

std::optional<discovery::Discovery> read_discovery(const std::filesystem::path& home) {
  return admitted(discovery::read_discovery(home));
}

std::string page_address(const discovery::Discovery& service) {
  std::string address = service.url;
  address += "/ui#token=";
  address += service.token;
  return address;
}

}  // namespace pxk::gui
