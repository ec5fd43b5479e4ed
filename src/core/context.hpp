#pragma once
// The explicit context of every engine call: the configuration read once from the environment at
// program start, the clock every long wait goes through, and the stop token that cancels the call.
// Nothing below reads the environment behind its caller's back; tests build a Config of their own.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "common/clock.hpp"
#include "common/data_home.hpp"
#include "core/hosts.hpp"
#include "core/net_settings.hpp"

namespace pxk {

struct Config {
  // The data home (common/data_home.hpp: PXK_HOME, the platform's data folder, the temp folder).
  data_home::Location data_home;
  // Model hubs, release host, Pexara Arena origin and built-in endpoint (PXK_*_HOST …).
  Hosts hosts;
  // PXK_CA_BUNDLE and the proxy variables.
  net::Settings net;
  // The Pexara Arena A2A endpoint: PEXARA_ARENA_AGENT_URL when set (unchanged, even when empty),
  // else hosts.arena_agent_url; every trailing "/" removed. May be empty.
  std::string agent_url;
  // PEXARA_ARENA_TOKEN trimmed, when not blank.
  std::optional<std::string> arena_token;
  // Where `arena.json` lives: PEXARA_ARENA_CONFIG_DIR when set (empty: the working folder), else
  // .config/pexara-arena under USERPROFILE, else HOME, else "."; the data home plays no part.
  std::filesystem::path creds_path;
  // PXK_RC_KEY trimmed, when not blank: the key for the online model endpoint.
  std::optional<std::string> rc_key;
  // The user name that redaction hides in paths: USERNAME when set, else USER (as they stand).
  std::optional<std::string> user_name;
  // QRX_PATH when set and not empty (the hardware probe names the SDK by it).
  std::optional<std::string> qrx_path;
  // PATH, in which the hardware probe looks for docker and python ("" when unset).
  std::string tool_search_path;
  // The first port `pxk serve` tries when it is given none (it tries 50 from here).
  uint16_t serve_port_start = 13400;

  // Reads every setting above from the environment of this moment (common/env.hpp: a variable
  // that is not valid Unicode counts as unset). Never fails; creates nothing.
  static Config from_environment();
};

class Context {
 public:
  // `clock` must outlive the context and every copy of it.
  explicit Context(std::shared_ptr<const Config> config, Clock& clock = system_clock(),
                   std::stop_token stop = {})
      : config_(std::move(config)), clock_(&clock), stop_(std::move(stop)) {}

  const Config& config() const { return *config_; }
  Clock& clock() const { return *clock_; }
  const std::stop_token& stop() const { return stop_; }

  // The same configuration and clock under another stop token (a job's own cancellation).
  Context with_stop(std::stop_token stop) const {
    return Context(config_, *clock_, std::move(stop));
  }

 private:
  std::shared_ptr<const Config> config_;
  Clock* clock_;
  std::stop_token stop_;
};

}  // namespace pxk
