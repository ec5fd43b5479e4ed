#pragma once
// The launcher's reading of daemon.json (common/discovery.hpp): the record as the service writes
// it, admitted only when it can name a local service, so that nothing the launcher does with it
// (the health request, the page address, the browser) ever goes anywhere but this machine.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/discovery.hpp"

namespace pxk::gui {

// How deep values in daemon.json may nest, the record's own brace or bracket counted as the
// first level. Only a value under an ignored key can go deeper than that.
inline constexpr int kMaxNesting = 128;

// The port of `url` when it is exactly "http://127.0.0.1:<port>", the port in decimal without a
// leading zero, from 1 to 65535; none for any other text.
std::optional<uint16_t> service_port(std::string_view url);

// Whether `token` is a Bearer token as the service makes them: 48 lower-case hexadecimal digits.
bool is_service_token(std::string_view token);

// The record in `bytes` (discovery::parse: the object or the array form, all five keys), nested
// at most kMaxNesting levels, with a `url` that service_port() admits and a token that
// is_service_token() admits; none otherwise.
std::optional<discovery::Discovery> parse_discovery(std::string_view bytes);

// parse_discovery of <home>/daemon.json; none when the file is missing, unreadable (not a regular
// file, too big) or does not read. Never throws.
std::optional<discovery::Discovery> read_discovery(const std::filesystem::path& home);

// "{url}/ui#token={token}": the page with the token in its fragment, where the page takes it.
std::string page_address(const discovery::Discovery& service);

}  // namespace pxk::gui
