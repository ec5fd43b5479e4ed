/*
 * Answers GET requests from a table of registered files and distorts the answer as the script for
 * that path says. handle() takes each request through a fixed order: record it, take its scripted
 * reply, wait out any delay or gate, then send either a scripted answer or the file. File bodies
 * are produced by callbacks that cpp-httplib runs after handle() has returned, so these own what
 * they need through copies and shared pointers. mu_ guards the file table and the request log,
 * while the script and the gates do their own locking. The C++ shorthands build script JSON and
 * pass through the same checks as a script sent by hand.
 */
#include "fakes/release_host.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace pxk::fakes {

namespace {
// Upper limit of one read and one write when no pace is set, so a large file is not loaded whole
// for each request.
constexpr size_t kPiece = 1 << 20;
}

// A file's bytes, either in memory or read from disk on demand.
struct ReleaseHost::Source {
  std::string content;
  // Empty means that the bytes are in `content`; read() chooses by this.
  std::filesystem::path disk;
  // Stays 0 in the table for a file on disk; handle() fills it in on its own copy for each
  // request.
  uint64_t size = 0;

  // Reads up to `n` bytes at `offset` into `out`.
  void read(uint64_t offset, size_t n, std::string& out) const {
    if (disk.empty()) {
      out.assign(content, static_cast<size_t>(offset), n);
      return;
    }
    // Opened anew for each piece, so concurrent requests share no stream position.
    std::ifstream in(disk, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    out.resize(n);
    in.read(out.data(), static_cast<std::streamsize>(n));
    // Shrinks the piece to what was really read; near the end of the file that is less than `n`.
    out.resize(static_cast<size_t>(in.gcount()));
  }
};

namespace {

// handle() tests only whether these keys are present, so check() must refuse `false`, which would
// otherwise switch the flag on.
const char* const kFlags[] = {"ignore_range", "chunked", "wrong_bytes", "bad_content_range"};

void check(const std::string& key, const nlohmann::json& v) {
  const auto bad = [&](const std::string& what) { throw std::invalid_argument(key + ": " + what); };
  if (key == "pace") {
    const auto count = [&](const char* k) {
      return v.contains(k) && v[k].is_number_integer() && v[k].get<int64_t>() >= 0;
    };
    // Both counts are required and the size test refuses further keys, because handle() later
    // reads the two fields without looking again.
    if (!v.is_object() || !count("piece") || !count("pause_us") || v.size() != 2) {
      bad("{\"piece\": bytes, \"pause_us\": microseconds}");
    }
  }
  if (key != "reply") return;
  for (const char* count : {"drop_after", "stall_after"}) {
    // A negative count is refused here because handle() reads it as unsigned, where -1 would
    // become a huge limit.
    if (v.contains(count) && (!v[count].is_number_integer() || v[count].get<int64_t>() < 0)) {
      bad(std::string(count) + ": bytes");
    }
  }
  for (const char* flag : kFlags) {
    if (v.contains(flag) && v[flag] != true) bad(std::string(flag) + ": true");
  }
}

standalone::ScriptRules rules() {
  return {.settings = {"pace"},
          .queues = {},
          .routes = {},
          .reply_keys = {"drop_after", "stall_after", "ignore_range", "chunked", "wrong_bytes",
                         "bad_content_range"},
          .check = check};
}

}  // namespace

nlohmann::json Behaviour::reply() const {
  switch (kind) {
    case Kind::normal:
      // An empty object, not null, since a queued reply must be an object. It still uses up one
      // place in the queue.
      return nlohmann::json::object();
    case Kind::drop_after:
      return {{"drop_after", bytes}};
    case Kind::ignore_range:
      return {{"ignore_range", true}};
    case Kind::status:
      return {{"status", status}};
    case Kind::chunked:
      return {{"chunked", true}};
    case Kind::wrong_bytes:
      return {{"wrong_bytes", true}};
    case Kind::stall:
      return {{"stall_after", bytes}};
    case Kind::bad_content_range:
      return {{"bad_content_range", true}};
  }
  return nlohmann::json::object();
}

ReleaseHost::ReleaseHost(const TestCa* ca) : FakeServer(ca), script_(rules()) {
  server().Get(".*",
               [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
  start();
}

ReleaseHost::~ReleaseHost() {
  // A handler held at a gate does not look at stopping(), so the gates have to open first or it
  // would never return. Both steps run here, while the members that handle() uses still exist.
  gates_.open_all();
  stop();
}

void ReleaseHost::add_file(const std::string& path, std::string content) {
  auto s = std::make_shared<Source>();
  // Taken before the move below, which leaves `content` unspecified.
  s->size = content.size();
  s->content = std::move(content);
  std::lock_guard lock(mu_);
  // Replaces the pointer, not the Source, so a response already under way keeps the bytes it
  // started with.
  files_[path] = std::move(s);
}

void ReleaseHost::add_file_from_disk(const std::string& path, const std::filesystem::path& source) {
  auto s = std::make_shared<Source>();
  s->disk = source;
  std::lock_guard lock(mu_);
  files_[path] = std::move(s);
}

void ReleaseHost::script(const nlohmann::json& changes) {
  script_.merge(changes);
}

void ReleaseHost::replace_script(const nlohmann::json& script) {
  // Throws on a malformed script, in which case the gates keep their state too.
  script_.replace(script);
  gates_.close_all();
}

void ReleaseHost::release(const std::string& gate) {
  gates_.release(gate);
}

ReleaseHost& ReleaseHost::then(const std::string& path, Behaviour b) {
  script({{"routes", {{path, {{"replies", {b.reply()}}}}}}});
  return *this;
}

void ReleaseHost::set_reply(const std::string& path, Behaviour b) {
  // Replies still queued for the path go out before this one.
  script({{"routes", {{path, {{"always", b.reply()}}}}}});
}

void ReleaseHost::set_pace(size_t piece, std::chrono::microseconds pause) {
  // A piece of 0 sends null, which erases the setting instead of storing a pace of zero.
  script({{"pace", piece ? nlohmann::json{{"piece", piece}, {"pause_us", pause.count()}}
                         : nlohmann::json()}});
}

std::vector<RecordedRequest> ReleaseHost::requests() const {
  std::lock_guard lock(mu_);
  return seen_;
}

size_t ReleaseHost::request_count() const {
  std::lock_guard lock(mu_);
  return seen_.size();
}

void ReleaseHost::handle(const httplib::Request& req, httplib::Response& res) {
  std::shared_ptr<const Source> file;
  {
    std::lock_guard lock(mu_);
    // Recorded before any waiting, so a test can see a request whose reply is still held. Numbers
    // start at 1.
    seen_.push_back(RecordedRequest::of(req, seen_.size() + 1));
    auto it = files_.find(req.path);
    if (it != files_.end()) file = it->second;
  }
  const nlohmann::json scripted = script_.next_reply(req.path);
  // A path without a script yields null; an empty object lets the lookups below work without a
  // special case.
  const nlohmann::json reply = scripted.is_object() ? scripted : nlohmann::json::object();
  const nlohmann::json pace = script_.setting("pace");
  const size_t pace_piece = pace.is_object() ? pace["piece"].get<size_t>() : 0;
  const std::chrono::microseconds pace_pause{pace.is_object() ? pace["pause_us"].get<long>() : 0};
  // Runs without mu_, so other requests are served while this one waits.
  standalone::wait_out(reply, gates_, [this] { return stopping(); });
  if (file && !file->disk.empty()) {
    // A file on disk is served as it is now: a test may have rewritten it since it was added.
    auto now = std::make_shared<Source>(*file);
    std::error_code ec;
    // Measured after the wait, so a file rewritten while the reply was held is served at its new
    // size. If the size cannot be read, the request is treated as one for an unknown path.
    now->size = std::filesystem::file_size(now->disk, ec);
    if (ec)
      file.reset();
    else
      file = std::move(now);
  }
  const nlohmann::json headers = reply.value("headers", nlohmann::json::object());
  for (const auto& [name, value] : headers.items()) res.set_header(name, value.get<std::string>());
  // Any of these keys makes a complete answer that needs no file and takes precedence over the
  // file distortions below.
  if (reply.contains("status") || reply.contains("text") || reply.contains("body")) {
    res.status = reply.value("status", 200);
    if (res.status == 416 && file) {
      res.set_header("Content-Range", "bytes */" + std::to_string(file->size));
    }
    if (reply.contains("text")) {
      res.set_content(reply["text"].get<std::string>(),
                      reply.value("content_type", std::string("text/plain")));
    } else if (reply.contains("body")) {
      res.set_content(reply["body"].dump(),
                      reply.value("content_type", std::string("application/json")));
    } else {
      res.set_content("fake release host: status " + std::to_string(res.status), "text/plain");
    }
    return;
  }
  if (!file) {
    res.status = 404;
    res.set_content("not found", "text/plain");
    return;
  }
  const bool ignore_range = reply.contains("ignore_range");
  const bool chunked = reply.contains("chunked");
  const bool wrong_bytes = reply.contains("wrong_bytes");
  const bool bad_content_range = reply.contains("bad_content_range");
  // A body cut after this many bytes: dropped (the connection closes) or stalled (it stays open
  // and silent until the server stops).
  const bool drop = reply.contains("drop_after");
  const bool stall = reply.contains("stall_after");
  // If both keys are given, drop_after wins.
  const uint64_t cut_after = drop    ? reply["drop_after"].get<uint64_t>()
                             : stall ? reply["stall_after"].get<uint64_t>()
                                     : 0;
  auto& ranges = const_cast<httplib::Request&>(req).ranges;
  if (ignore_range || chunked || bad_content_range) {
    ranges.clear();  // without this, cpp-httplib would still send only the asked part
  }
  if (bad_content_range) {
    res.status = 206;
    // A file of 1000 bytes gives "bytes 0-999/1000", even if the client asked for bytes=500-.
    res.set_header("Content-Range",
                   "bytes 0-" + std::to_string(file->size - 1) + "/" + std::to_string(file->size));
  }

  // Counts the body bytes of this response, for the cut.
  auto sent = std::make_shared<uint64_t>(0);
  // Called repeatedly with the file offset and the length still due. The cut counts bytes sent,
  // not the offset: with drop_after 1000 and a request for bytes=5000-, the client gets bytes 5000
  // to 5999.
  auto provide = [this, file, drop, stall, cut_after, wrong_bytes, sent, pace_piece, pace_pause](
                     size_t offset, size_t length, httplib::DataSink& sink) -> bool {
    size_t n = std::min(length, pace_piece ? pace_piece : kPiece);
    if (pace_piece) std::this_thread::sleep_for(pace_pause);
    if (drop || stall) {
      const uint64_t left = cut_after > *sent ? cut_after - *sent : 0;
      if (left == 0) {
        if (drop) return false;  // cpp-httplib closes the connection
        // Sleeps in short steps to notice a shutdown, and gives up after 6000 of them, about a
        // minute.
        for (int i = 0; i < 6000 && !stopping(); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
      }
      // Shortens the last piece to end exactly at the cut. With a cut at 1500000 and full pieces,
      // the calls send 1048576 and then 451424 bytes, and the next one finds nothing left.
      n = static_cast<size_t>(std::min<uint64_t>(n, left));
    }
    std::string piece;
    file->read(offset, n, piece);
    if (wrong_bytes) {
      // XOR with a non-zero value changes every byte but not the length, so Content-Length still
      // matches.
      for (char& c : piece) c = static_cast<char>(c ^ 0x5a);
    }
    *sent += piece.size();
    return sink.write(piece.data(), piece.size());
  };

  if (chunked) {
    // Chunked replies have their own provider and position, so the cut, wrong_bytes and pace
    // settings do not act on them. The position is shared because the lambda cannot change a
    // captured copy.
    auto offset = std::make_shared<uint64_t>(0);
    res.set_chunked_content_provider("application/octet-stream",
                                     [file, offset](size_t, httplib::DataSink& sink) {
                                       if (*offset >= file->size) {
                                         // Ends the chunked body; without it the client would go
                                         // on waiting for more.
                                         sink.done();
                                         return true;
                                       }
                                       std::string piece;
                                       file->read(*offset, kPiece, piece);
                                       *offset += piece.size();
                                       return sink.write(piece.data(), piece.size());
                                     });
    return;
  }
  // Given the full size, the library works out the requested range itself and calls provide() with
  // matching offsets.
  res.set_content_provider(static_cast<size_t>(file->size), "application/octet-stream", provide);
}

}  // namespace pxk::fakes
