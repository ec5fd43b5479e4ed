/*
 * Keeps the list of deployments in state.json and turns it into the JSON forms that callers show.
 * A change goes through state::update, which locks, loads, applies the caller's function and
 * saves, so that two processes using it cannot overwrite each other's changes. State::load and
 * State::save take no lock themselves. The remove helpers edit a list in memory only; nothing
 * reaches the disk until a save.
 */
#include "core/state.hpp"

#include <algorithm>
#include <system_error>

#include "common/error.hpp"
#include "common/os/file_lock.hpp"
#include "common/os/fsutil.hpp"
#include "core/paths.hpp"

namespace pxk {

namespace fs = std::filesystem;
using json::defaulted;
using json::required;

const json::Schema<Deployment>& Deployment::json_schema() {
  // The six optional fields are "defaulted" so that the array form may end after the eighth
  // value; as std::optional members they still read null as absent, and every written form
  // leaves them out when absent.
  static const json::Schema<Deployment> s("Deployment",
                                          {
                                              required("framework", &Deployment::framework),
                                              required("model", &Deployment::model),
                                              required("served_model", &Deployment::served_model),
                                              required("port", &Deployment::port),
                                              required("pid", &Deployment::pid),
                                              required("base_url", &Deployment::base_url),
                                              required("started_at", &Deployment::started_at),
                                              required("log_file", &Deployment::log_file),
                                              defaulted("source", &Deployment::source),
                                              defaulted("label", &Deployment::label),
                                              defaulted("api_key", &Deployment::api_key),
                                              defaulted("process", &Deployment::process),
                                              defaulted("session_id", &Deployment::session_id),
                                              defaulted("record", &Deployment::record),
                                          });
  return s;
}

namespace {

fs::path state_path(const fs::path& home) {
  return home / "state.json";
}

}  // namespace

nlohmann::ordered_json Deployment::to_ordered_json() const {
  return json::to_ordered_json(*this);
}
std::string Deployment::to_compact() const {
  return json::compact(to_ordered_json());
}
nlohmann::json Deployment::to_json() const {
  return json::to_sorted_json(*this);
}

// The sorted JSON type puts "running" in its place among the keys, unlike list_to_pretty, where it
// comes last in each entry.
nlohmann::json DeploymentStatus::to_json() const {
  nlohmann::json j = deployment.to_json();
  j["running"] = running;
  return j;
}

std::string DeploymentStatus::list_to_pretty(const std::vector<DeploymentStatus>& list) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& s : list) {
    nlohmann::ordered_json j = s.deployment.to_ordered_json();
    j["running"] = s.running;
    out.push_back(std::move(j));
  }
  return json::pretty(out);
}

const json::Schema<State>& State::json_schema() {
  static const json::Schema<State> s("State", {defaulted("deployments", &State::deployments)});
  return s;
}

std::string State::to_pretty() const {
  return json::pretty(json::to_ordered_json(*this));
}

// A missing home or file gives an empty state, but a file that is present and cannot be read or
// parsed throws. Inside update that exception comes before the save, so the file on disk stays as
// it was.
State State::load(const Config& config) {
  if (!paths::check_home(config)) return {};
  const fs::path path = state_path(paths::home_dir(config));
  std::error_code ec;
  // Like a metadata query: a missing file (or one that cannot be queried) is an empty state.
  if (const auto st = fs::status(path, ec); ec || !fs::exists(st)) return {};
  const std::string text = os::read_text_file(path);
  try {
    return json::read<State>(text);
  } catch (const json::ReadError& e) {
    // Rethrown as the general error type, keeping only the reader's text.
    throw Error(e.text());
  }
}

void State::save(const Config& config, const State& state) {
  const fs::path home = paths::ensure_home(config);
  // Written user-only, as a deployment record can carry an api_key.
  os::write_atomic(state_path(home), state.to_pretty(), {.user_only = true});
}

// Keeps at most one entry for the added framework: older ones go first, then the new one is
// appended, so it ends up last. Taking the deployment by value keeps its framework text valid
// while the list is being edited.
void State::add_deployment(Deployment deployment) {
  state::remove_framework(deployments, deployment.framework);
  deployments.push_back(std::move(deployment));
}

namespace state {

// The framework text must not point into the list itself, because erase_if moves elements while it
// is still comparing.
void remove_framework(std::vector<Deployment>& list, std::string_view framework) {
  std::erase_if(list, [&](const Deployment& d) { return d.framework == framework; });
}

void remove_base_url(std::vector<Deployment>& list, std::string_view base_url) {
  std::erase_if(list, [&](const Deployment& d) { return d.base_url == base_url; });
}

// A pid or port can be used again by a later process, so neither is enough alone. Two records with
// pid 4120 and port 8080 but different start times are different deployments.
bool same_record(const Deployment& a, const Deployment& b) {
  return a.framework == b.framework && a.pid == b.pid && a.port == b.port &&
         a.started_at == b.started_at;
}

// Pass a copy when the record comes from this same list; a reference to an element could change
// while others are moved over it.
void remove_record(std::vector<Deployment>& list, const Deployment& record) {
  std::erase_if(list, [&](const Deployment& d) { return same_record(d, record); });
}

// If the change function throws, nothing is saved and the lock is given up as the stack unwinds.
// Calling update again from inside it would ask for the lock that is already held.
void update(const Config& config, const std::function<void(State&)>& change) {
  const fs::path home = paths::ensure_home(config);
  // Taken before the load and held until after the save, since a state read earlier could already
  // be out of date. The lock has its own file because state.json is replaced on each save.
  auto lock = os::FileLock::lock(home / "state.json.lock");
  State s = State::load(config);
  change(s);
  State::save(config, s);
}

// Whole seconds, rounded down: 1.9 s after the epoch gives 1. Times before 1970 give 0, as a
// negative count would wrap to a huge unsigned number.
uint64_t unix_seconds(std::chrono::system_clock::time_point t) {
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch());
  // duration_cast truncates toward zero, so -0.5 s gives 0 too.
  return since.count() > 0 ? static_cast<uint64_t>(since.count()) : 0;
}

uint64_t unix_now() {
  return unix_seconds(std::chrono::system_clock::now());
}

}  // namespace state
}  // namespace pxk
