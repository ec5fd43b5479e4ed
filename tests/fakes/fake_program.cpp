#include "fakes/fake_program.hpp"

#include <httplib.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "common/process/process.hpp"
#include "support/files.hpp"

namespace pxk::fakes {

namespace fs = std::filesystem;
using nlohmann::json;

FakeProgram::FakeProgram(const std::string& name, const json& script) {
  const fs::path program = program_file(name);
  const fs::path port_file = dir_.path() / "port";
  const fs::path script_file = dir_.path() / "script.json";
  const fs::path log = dir_.path() / "output.log";
  std::ofstream(script_file, std::ios::binary) << script.dump();
  pid_ =
      process::spawn_detached(program,
                              {"--port-file", port_file.string(), "--script", script_file.string(),
                               "--parent", std::to_string(process::current_pid())},
                              dir_.path(), {kNotStartedByPxk}, log);
  identity_ = process::identity(pid_);
  // Bounded only so that a broken fake cannot hang a test; it starts in milliseconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The fake renames the whole file into place, yet under wine, under load, it has been found
  // there and read back empty: only a whole line counts.
  std::string text;
  while (!(text = testing::slurp(port_file)).ends_with('\n')) {
    if (!identity_ || process::identity(pid_) != identity_ ||
        std::chrono::steady_clock::now() > deadline) {
      stop();
      throw std::runtime_error(name + " did not start: " + testing::slurp(log));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  port_ = std::stoi(text);
}

FakeProgram::~FakeProgram() {
  stop();
}

std::string FakeControl::origin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

json FakeControl::control(const std::string& method, const std::string& name,
                          const json& body) const {
  httplib::Client client("127.0.0.1", port_);
  client.set_connection_timeout(std::chrono::seconds(5));
  client.set_read_timeout(std::chrono::seconds(30));
  const std::string path = "/__fake/" + name;
  const std::string text = body.dump();
  httplib::Result r = method == "GET"   ? client.Get(path)
                      : method == "PUT" ? client.Put(path, text, "application/json")
                                        : client.Post(path, text, "application/json");
  if (!r) throw std::runtime_error(method + " " + path + ": " + httplib::to_string(r.error()));
  if (r->status != 200) {
    throw std::runtime_error(method + " " + path + ": " + std::to_string(r->status) + " " +
                             r->body);
  }
  return json::parse(r->body);
}

void FakeControl::script(const json& changes) const {
  control("POST", "script", changes);
}

void FakeControl::replace_script(const json& script) const {
  control("PUT", "script", script);
}

std::vector<RecordedRequest> FakeControl::requests() const {
  std::vector<RecordedRequest> out;
  for (const auto& r : control("GET", "requests", nullptr)) {
    out.push_back(RecordedRequest::from_json(r));
  }
  return out;
}

void FakeControl::release(const std::string& gate) const {
  control("POST", "release", {{"gate", gate}});
}

void FakeProgram::stop() {
  if (pid_ == 0) return;
  // Once the program has ended (a stop call of its own), its id may belong to another process.
  if (identity_ && process::identity(pid_) == identity_) {
    try {
      process::kill_tree(pid_);
    } catch (const std::exception&) {
      // It has just ended.
    }
  }
  pid_ = 0;
}

}  // namespace pxk::fakes
