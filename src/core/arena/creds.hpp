#pragma once
// The stored Pexara Arena login (`arena.json`) as a record. Every key may be left out.

#include <optional>
#include <string>
#include <string_view>

#include "common/json/record.hpp"
#include "core/context.hpp"

namespace pxk::arena {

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

  // Loading and saving live with the rest of the login (config.cpp).
  // The stored credentials when `arena.json` reads as a record whose agent_url equals
  // `agent_url` byte for byte; otherwise (missing, unreadable, malformed, another address) the
  // empty record. Never fails.
  static Creds load_for(const Config& config, std::string_view agent_url);
  // Stores `creds` with its agent_url set to `agent_url` in Config::creds_path: creates the
  // folder, then replaces
  // `arena.json` atomically and user-only. A failure leaves the old file as it was and no
  // temporary file behind; throws the file-system error.
  static void save(const Config& config, Creds creds, std::string_view agent_url);
  // The compact one-line form: keys in declared order, agent_url always, absent keys left out.
  std::string to_compact() const;
};

}  // namespace pxk::arena
