#pragma once
// What every standalone fake program shares: the command line, the listener on 127.0.0.1 with its
// port file, the request log, the script with its gates, and the control API under /__fake/
// (tests/fakes/README.md). A fake supplies its rules and one handler for every other request.
//
//   int main(int argc, char** argv) {
//     FakeService service("fake_x", rules);
//     return service.run(argc, argv, [&](Call& call) { ... });
//   }
//
// A fake that pxk starts in place of a real program keeps that program's command line and takes
// the convention's options from the environment instead (the README's "Fakes that pxk starts"):
//
//   if (int bad = service.start_from_environment(argc, argv)) return bad;
//   ... the real program's own start-up ...
//   if (!service.bind("127.0.0.1", port)) { ...its own message...; return 1; }
//   return service.serve(handler);

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fakes/recorded_request.hpp"
#include "fakes/standalone/script.hpp"

namespace pxk::fakes::standalone {

// One request to the fake (not to its control API), already in the log as number `seq`.
struct Call {
  const httplib::Request& req;
  httplib::Response& res;
  uint64_t seq;
};

class FakeService {
 public:
  using Handler = std::function<void(Call&)>;
  // A control call of the fake's own (fake_arena's approve): its answer, or throws
  // std::invalid_argument for a request it refuses (answered 400).
  using ControlHandler = std::function<nlohmann::json(const nlohmann::json& body)>;

  FakeService(std::string name, ScriptRules rules);

  Script& script() { return script_; }
  // POST /__fake/<name> runs `handler` with the request body read as JSON (null when empty).
  void add_control(const std::string& name, ControlHandler handler);

  // Parses the command line (--port-file FILE [--script FILE] [--port N] [--parent PID]), loads
  // the script, listens on 127.0.0.1, writes the port file and serves until POST /__fake/stop or
  // until the parent process is gone. Returns the exit code: 0 after a stop, 2 for a bad command
  // line or script, 1 when it cannot listen or write the port file.
  int run(int argc, char** argv, Handler handler);

  // For a fake that pxk starts: with PXK_FAKE_DIR set, appends the start record (pid, program,
  // args, cwd and `extra`'s keys) to <dir>/<name>.starts.jsonl, loads <dir>/<name>.json as the
  // script when it exists, and names <dir>/<name>-<pid>.port as the port file; PXK_FAKE_PARENT
  // works as --parent. Returns 0, or 2 for a script it refuses (the reason on standard error).
  int start_from_environment(int argc, char** argv,
                             const nlohmann::json& extra = nlohmann::json::object());
  // Binds `host`:`port` as a real server does (a port another program listens on is refused, one
  // with connections in TIME_WAIT is not), or with port 0 one that the system picks; false when
  // it cannot.
  bool bind(const std::string& host, int port);
  // After bind: the port it listens on.
  int port() const { return port_; }
  // After bind: writes the port file (if any), then serves until a stop or until the parent is
  // gone. Returns the exit code: 0 after a stop, 1 when the port file cannot be written.
  int serve(Handler handler);

  // Sets what the fake made of the call on its log record.
  void note(const Call& call, nlohmann::json decoded);
  // Waits out the reply's "delay_ms" and its "hold" gate (both end early at a stop).
  void pause(const nlohmann::json& reply);
  // True when the reply gives the answer itself (a status, "body" or "text"); otherwise it only
  // delays or holds the fake's own answer and adds headers to it.
  static bool answers(const nlohmann::json& reply);
  // Writes the reply: its status (200 when it has none), its headers, and "text" as it stands
  // (content type "text/plain" unless given) or "body" as compact JSON ("application/json").
  static void write(const nlohmann::json& reply, httplib::Response& res);
  // Adds the reply's headers to an answer the fake made itself.
  static void add_headers(const nlohmann::json& reply, httplib::Response& res);
  // Writes `body` as compact JSON with `status`.
  static void write_json(httplib::Response& res, int status, const nlohmann::json& body);

  bool stopping() const { return stopping_.load(); }

 private:
  void dispatch(const httplib::Request& req, httplib::Response& res, const Handler& handler);
  void control(const std::string& name, const httplib::Request& req, httplib::Response& res);
  void stop();

  std::string name_;
  std::string port_file_;
  long parent_ = 0;
  int port_ = 0;
  Script script_;
  Gates gates_;
  std::map<std::string, ControlHandler> controls_;
  httplib::Server server_;
  std::atomic<bool> stopping_{false};
  std::mutex log_mu_;
  std::vector<RecordedRequest> log_;
};

}  // namespace pxk::fakes::standalone
