#pragma once
// A fake release and model host: serves files with Range support and, as its script says,
// misbehaves in the ways real hosts and links do. Records every request it receives. Scripted by
// the fakes' one convention (tests/fakes/README.md): routes are request paths, its own reply keys
// and setting are listed there; Behaviour is the C++ shorthand for its replies.
//
//   ReleaseHost host;                      // or ReleaseHost host(&ca) for HTTPS
//   host.add_file("/a.zip", bytes);
//   host.then("/a.zip", Behaviour::drop_after(1000))  // the next request breaks after 1000 bytes,
//       .then("/a.zip", Behaviour::normal());        // the one after is served normally
//   ... host.requests()[1].header("Range") == "bytes=1000-"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fakes/fake_server.hpp"
#include "fakes/recorded_request.hpp"
#include "fakes/standalone/script.hpp"

namespace pxk::fakes {

struct Behaviour {
  enum class Kind {
    normal,             // 200, or 206 for a satisfiable Range, with Content-Length
    drop_after,         // sends `bytes` bytes of the body, then closes the connection
    ignore_range,       // 200 with the whole file whatever Range says
    status,             // answers `status` (404, 416, 500 …) with a short body
    chunked,            // the whole file, chunked, without a length (Range ignored)
    wrong_bytes,        // as normal, but every byte of the body is altered
    stall,              // sends `bytes` bytes, then nothing until the server stops
    bad_content_range,  // 206 with the whole file and "Content-Range: bytes 0-…" whatever Range
                        // says
  };
  Kind kind = Kind::normal;
  uint64_t bytes = 0;
  int status = 0;

  static Behaviour normal() { return {}; }
  static Behaviour drop_after(uint64_t n) { return {Kind::drop_after, n, 0}; }
  static Behaviour ignore_range() { return {Kind::ignore_range, 0, 0}; }
  static Behaviour answer(int status) { return {Kind::status, 0, status}; }
  static Behaviour chunked() { return {Kind::chunked, 0, 0}; }
  static Behaviour wrong_bytes() { return {Kind::wrong_bytes, 0, 0}; }
  static Behaviour stall(uint64_t after) { return {Kind::stall, after, 0}; }
  static Behaviour bad_content_range() { return {Kind::bad_content_range, 0, 0}; }

  // The reply of the host's script that stands for it.
  nlohmann::json reply() const;
};

class ReleaseHost : public FakeServer {
 public:
  explicit ReleaseHost(const TestCa* ca = nullptr);
  ~ReleaseHost() override;

  // Serves `content` (or the file at `source`, read at request time) at `path`.
  void add_file(const std::string& path, std::string content);
  void add_file_from_disk(const std::string& path, const std::filesystem::path& source);

  // Merges changes into the script / replaces it (the convention's POST and PUT of the script).
  // A script the host does not accept throws std::invalid_argument naming what is wrong.
  void script(const nlohmann::json& changes);
  void replace_script(const nlohmann::json& script);
  // Opens gate `gate`: replies held at it go out now, and later ones pass at once.
  void release(const std::string& gate);

  // Shorthands: queues `b` for the next request to `path`, or makes it the standing reply there.
  ReleaseHost& then(const std::string& path, Behaviour b);
  void set_reply(const std::string& path, Behaviour b);
  // Sends bodies in pieces of `piece` bytes with a pause after each, so that a client sees them
  // as separate reads (0 restores full speed): the setting `pace`.
  void set_pace(size_t piece, std::chrono::microseconds pause);

  std::vector<RecordedRequest> requests() const;
  size_t request_count() const;

 private:
  struct Source;
  void handle(const httplib::Request& req, httplib::Response& res);

  standalone::Script script_;
  standalone::Gates gates_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<const Source>> files_;
  std::vector<RecordedRequest> seen_;
};

}  // namespace pxk::fakes
