#pragma once
// The configuration of one test, built directly instead of from environment variables: the data
// home in a folder of the test's own, the built-in hosts, no proxy, no CA bundle, no Pexara Arena
// token and no key, and arena.json in its own folder beside the home. Tests change the fields they
// need (a host pointed at a fake, the test CA) before they make a Context of it.

#include <filesystem>
#include <memory>

#include "core/context.hpp"

namespace pxk::testing {

inline Config test_config(const std::filesystem::path& home) {
  Config c;
  c.data_home = {home, data_home::Origin::env};
  c.hosts = Hosts::built_in();
  c.agent_url = c.hosts.arena_agent_url;
  c.creds_path = home.parent_path() / "arena-config" / "arena.json";
  return c;
}

// A context over `config` with `clock` (the real one unless a test passes its fake).
inline Context test_context(Config config, Clock& clock = system_clock()) {
  return Context(std::make_shared<const Config>(std::move(config)), clock);
}

}  // namespace pxk::testing
