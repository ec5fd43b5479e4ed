/*
 * Steers the fakes through one folder: the constructor puts the folder and this process's id into
 * the environment, scripts go in as JSON files, and start records and port files are read back
 * out. No list of started processes is kept; carriers() searches the running ones on each call,
 * for the destructor as for settled(). StartedClock polls settled() before it passes a sleep on to
 * its inner clock.
 */
#include "fakes/started_fakes.hpp"

#include <fstream>
#include <stdexcept>

#include "common/path_text.hpp"
#include "common/process/process.hpp"
#include "support/files.hpp"
#include "support/system.hpp"

namespace pxk::fakes {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

fs::path created(fs::path dir) {
  fs::create_directories(dir);
  return dir;
}

}  // namespace

// dir_ is declared before both environment members, so the folder exists before the variable names
// it.
StartedFakes::StartedFakes(fs::path dir)
    : dir_(created(std::move(dir))),
      dir_env_("PXK_FAKE_DIR", path_text(dir_)),
      parent_env_("PXK_FAKE_PARENT", std::to_string(process::current_pid())) {}

StartedFakes::~StartedFakes() {
  for (uint32_t pid : carriers()) testing::kill_process(pid);
}

void StartedFakes::script(const std::string& name, const json& script) const {
  const fs::path file = dir_ / (name + ".json");
  const fs::path tmp = dir_ / (name + ".json.tmp");
  // The temporary stream closes at the end of this statement, so the rename publishes a complete
  // file and a starting fake never reads half a script.
  std::ofstream(tmp, std::ios::binary | std::ios::trunc) << script.dump();
  fs::rename(tmp, file);
}

std::vector<json> StartedFakes::starts(const std::string& name) const {
  std::vector<json> out;
  std::ifstream in(dir_ / (name + ".starts.jsonl"));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(json::parse(line));
  }
  return out;
}

std::optional<uint16_t> StartedFakes::port_of(const std::string& name, uint32_t pid) const {
  // The file is renamed into place whole, so it holds the port once it exists.
  std::ifstream in(dir_ / (name + "-" + std::to_string(pid) + ".port"));
  unsigned port = 0;
  if (!(in >> port) || port == 0 || port > 65535) return std::nullopt;
  return static_cast<uint16_t>(port);
}

std::vector<uint32_t> StartedFakes::carriers() const {
  // A started program has the folder from its first instruction on.
  return testing::processes_with_environment("PXK_FAKE_DIR=" + path_text(dir_));
}

bool StartedFakes::settled() const {
  std::vector<std::string> port_files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir_, ec)) {
    if (entry.path().extension() == ".port") port_files.push_back(entry.path().stem().string());
  }
  for (uint32_t pid : carriers()) {
    // "fake_x-412.port" has the stem "fake_x-412", which ends with "-412"; the dash keeps process
    // 12 from matching it.
    const std::string suffix = "-" + std::to_string(pid);
    bool listens = false;
    for (const std::string& stem : port_files) listens |= stem.ends_with(suffix);
    if (!listens && process::identity(pid)) return false;
  }
  return true;
}

bool StartedClock::sleep_for(Duration d, std::stop_token stop) {
  if (!testing::eventually([this] { return fakes_.settled(); })) {
    throw std::runtime_error("a started fake neither listened nor ended");
  }
  if (on_sleep) on_sleep(d);
  return inner_.sleep_for(d, stop);
}

}  // namespace pxk::fakes
