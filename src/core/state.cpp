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
  // value; as std::optional members they still read null as absent.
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

template <class J>
J deployment_value(const Deployment& d) {
  J j = J::object();
  j["framework"] = d.framework;
  j["model"] = d.model;
  j["served_model"] = d.served_model;
  j["port"] = d.port;
  j["pid"] = d.pid;
  j["base_url"] = d.base_url;
  j["started_at"] = d.started_at;
  j["log_file"] = d.log_file;
  const auto put = [&j](const char* key, const std::optional<std::string>& v) {
    if (v) j[key] = *v;
  };
  put("source", d.source);
  put("label", d.label);
  put("api_key", d.api_key);
  put("process", d.process);
  put("session_id", d.session_id);
  // A free-form value: converted as it stands, its objects keep their sorted key order.
  if (d.record) j["record"] = *d.record;
  return j;
}

template <class J>
std::string dump(const J& j, int indent) {
  return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

fs::path state_path(const fs::path& home) {
  return home / "state.json";
}

}  // namespace

nlohmann::ordered_json Deployment::to_ordered_json() const {
  return deployment_value<nlohmann::ordered_json>(*this);
}
std::string Deployment::to_compact() const {
  return dump(to_ordered_json(), -1);
}
nlohmann::json Deployment::to_json() const {
  return deployment_value<nlohmann::json>(*this);
}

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
  return dump(out, 2);
}

const json::Schema<State>& State::json_schema() {
  static const json::Schema<State> s("State", {defaulted("deployments", &State::deployments)});
  return s;
}

std::string State::to_pretty() const {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& d : deployments) list.push_back(d.to_ordered_json());
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["deployments"] = std::move(list);
  return dump(doc, 2);
}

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
    throw Error(e.text());
  }
}

void State::save(const Config& config, const State& state) {
  const fs::path home = paths::ensure_home(config);
  os::write_atomic(state_path(home), state.to_pretty(), {.user_only = true});
}

void State::add_deployment(Deployment deployment) {
  state::remove_framework(deployments, deployment.framework);
  deployments.push_back(std::move(deployment));
}

namespace state {

void remove_framework(std::vector<Deployment>& list, std::string_view framework) {
  std::erase_if(list, [&](const Deployment& d) { return d.framework == framework; });
}

void remove_base_url(std::vector<Deployment>& list, std::string_view base_url) {
  std::erase_if(list, [&](const Deployment& d) { return d.base_url == base_url; });
}

void update(const Config& config, const std::function<void(State&)>& change) {
  const fs::path home = paths::ensure_home(config);
  auto lock = os::FileLock::lock(home / "state.json.lock");
  State s = State::load(config);
  change(s);
  State::save(config, s);
}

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
