#include "fakes/release_host.hpp"

#include <chrono>
#include <fstream>
#include <thread>

namespace pxk::fakes {

namespace {
constexpr size_t kPiece = 1 << 20;
}

// A file's bytes, either in memory or read from disk on demand.
struct ReleaseHost::Source {
  std::string content;
  std::filesystem::path disk;
  uint64_t size = 0;

  // Reads up to `n` bytes at `offset` into `out`.
  void read(uint64_t offset, size_t n, std::string& out) const {
    if (disk.empty()) {
      out.assign(content, static_cast<size_t>(offset), n);
      return;
    }
    std::ifstream in(disk, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    out.resize(n);
    in.read(out.data(), static_cast<std::streamsize>(n));
    out.resize(static_cast<size_t>(in.gcount()));
  }
};

ReleaseHost::ReleaseHost(const TestCa* ca) : FakeServer(ca) {
  server().Get(".*",
               [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
  start();
}

ReleaseHost::~ReleaseHost() {
  stop();
}

void ReleaseHost::add_file(const std::string& path, std::string content) {
  auto s = std::make_shared<Source>();
  s->size = content.size();
  s->content = std::move(content);
  std::lock_guard lock(mu_);
  files_[path] = std::move(s);
}

void ReleaseHost::add_file_from_disk(const std::string& path, const std::filesystem::path& source) {
  auto s = std::make_shared<Source>();
  s->disk = source;
  std::lock_guard lock(mu_);
  files_[path] = std::move(s);
}

ReleaseHost& ReleaseHost::then(Behaviour b) {
  std::lock_guard lock(mu_);
  script_.push_back(b);
  return *this;
}

void ReleaseHost::set_pace(size_t piece, std::chrono::microseconds pause) {
  std::lock_guard lock(mu_);
  pace_piece_ = piece;
  pace_pause_ = pause;
}

void ReleaseHost::set_default(Behaviour b) {
  std::lock_guard lock(mu_);
  default_ = b;
}

std::vector<RecordedRequest> ReleaseHost::requests() const {
  std::lock_guard lock(mu_);
  return seen_;
}

size_t ReleaseHost::request_count() const {
  std::lock_guard lock(mu_);
  return seen_.size();
}

Behaviour ReleaseHost::next_behaviour() {
  if (script_.empty()) return default_;
  Behaviour b = script_.front();
  script_.pop_front();
  return b;
}

void ReleaseHost::handle(const httplib::Request& req, httplib::Response& res) {
  using Kind = Behaviour::Kind;
  std::shared_ptr<const Source> file;
  Behaviour b;
  size_t pace_piece = 0;
  std::chrono::microseconds pace_pause{0};
  {
    std::lock_guard lock(mu_);
    seen_.push_back(RecordedRequest::of(req, seen_.size() + 1));
    b = next_behaviour();
    pace_piece = pace_piece_;
    pace_pause = pace_pause_;
    auto it = files_.find(req.path);
    if (it != files_.end()) file = it->second;
  }
  if (file && !file->disk.empty()) {
    // A file on disk is served as it is now: a test may have rewritten it since it was added.
    auto now = std::make_shared<Source>(*file);
    std::error_code ec;
    now->size = std::filesystem::file_size(now->disk, ec);
    if (ec) file.reset();
    else file = std::move(now);
  }
  if (b.kind == Kind::status) {
    res.status = b.status;
    if (b.status == 416 && file) {
      res.set_header("Content-Range", "bytes */" + std::to_string(file->size));
    }
    res.set_content("fake release host: status " + std::to_string(b.status), "text/plain");
    return;
  }
  if (!file) {
    res.status = 404;
    res.set_content("not found", "text/plain");
    return;
  }
  auto& ranges = const_cast<httplib::Request&>(req).ranges;
  if (b.kind == Kind::ignore_range || b.kind == Kind::chunked ||
      b.kind == Kind::bad_content_range) {
    ranges.clear();  // without this, cpp-httplib would still send only the asked part
  }
  if (b.kind == Kind::bad_content_range) {
    res.status = 206;
    res.set_header("Content-Range",
                   "bytes 0-" + std::to_string(file->size - 1) + "/" + std::to_string(file->size));
  }

  // Counts the body bytes of this response, for drop_after and stall.
  auto sent = std::make_shared<uint64_t>(0);
  auto provide = [this, file, b, sent, pace_piece, pace_pause](size_t offset, size_t length,
                                                               httplib::DataSink& sink) -> bool {
    size_t n = std::min(length, pace_piece ? pace_piece : kPiece);
    if (pace_piece) std::this_thread::sleep_for(pace_pause);
    if (b.kind == Kind::drop_after || b.kind == Kind::stall) {
      const uint64_t left = b.bytes > *sent ? b.bytes - *sent : 0;
      if (left == 0) {
        if (b.kind == Kind::drop_after) return false;  // cpp-httplib closes the connection
        // Stall: keep the connection open and silent until the server stops (bounded).
        for (int i = 0; i < 6000 && !stopping(); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
      }
      n = static_cast<size_t>(std::min<uint64_t>(n, left));
    }
    std::string piece;
    file->read(offset, n, piece);
    if (b.kind == Kind::wrong_bytes) {
      for (char& c : piece) c = static_cast<char>(c ^ 0x5a);
    }
    *sent += piece.size();
    return sink.write(piece.data(), piece.size());
  };

  if (b.kind == Kind::chunked) {
    auto offset = std::make_shared<uint64_t>(0);
    res.set_chunked_content_provider("application/octet-stream",
                                     [file, offset](size_t, httplib::DataSink& sink) {
                                       if (*offset >= file->size) {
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
  res.set_content_provider(static_cast<size_t>(file->size), "application/octet-stream", provide);
}

}  // namespace pxk::fakes
