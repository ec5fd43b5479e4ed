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

// The port of `url` when it is exactly "http://127.0.0.1:<port>", the port in decimal without a
// leading zero, from 1 to 65535; none for any other text.
std::optional<uint16_t> service_port(std::string_view url);

// Whether `token` is a Bearer token as the service makes them: 48 lower-case hexadecimal digits.
bool is_service_token(std::string_view token);

// The record in `bytes` as every program reads daemon.json (discovery::parse), admitted only when
// it names a local service: a `url` that service_port() admits and a token that
// is_service_token() admits; none otherwise.
std::optional<discovery::Discovery> parse_discovery(std::string_view bytes);

// discovery::read_discovery(home), admitted as by parse_discovery. Never throws.
std::optional<discovery::Discovery> read_discovery(const std::filesystem::path& home);

// "{url}/ui#token={token}": the page with the token in its fragment, where the page takes it.
std::string page_address(const discovery::Discovery& service);

}  // namespace pxk::gui
