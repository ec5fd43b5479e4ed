#pragma once
// The stored Pexara Arena login (`arena.json`) as a record. Every key may be left out.

#include <optional>
#include <string>
#include <string_view>

#include "core/json_record.hpp"

namespace pxk {

struct Creds {
  std::string agent_url;  // the service address these credentials belong to
  std::optional<std::string> token;
  std::optional<std::string> install_id;
  std::optional<std::string> email;
  std::optional<std::string> pending_install_id;
  std::optional<std::string> pending_email;
  std::optional<bool> account;

  static const json::Schema<Creds>& json_schema();
  // Reads the text of `arena.json`; throws json::ReadError.
  static Creds deserialize(std::string_view text);
};

}  // namespace pxk
