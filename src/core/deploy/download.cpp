#include "core/deploy/download.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/os/file_lock.hpp"
#include "common/os/file_open.hpp"
#include "common/os/fsutil.hpp"
#include "common/path_text.hpp"
#include "common/text.hpp"
#include "core/deploy/staged_writer.hpp"
#include "core/deploy/support.hpp"
#include "core/net/clients.hpp"
#include "core/net/http_client.hpp"
#include "core/net/http_status.hpp"
#include "core/net/model_hosts.hpp"
#include "core/paths.hpp"
#include "core/sha256.hpp"

namespace pxk::deploy::download {
namespace fs = std::filesystem;

namespace {

constexpr size_t kHashPiece = 1 << 20;
// The most of an error page that is read (and dropped) to keep its connection open.
constexpr uint64_t kPageLimit = 64 * 1024;

// I/O errors read as the rest of the program's do: "No such file or directory (os error 2)".
Error io_error(const std::error_code& ec) {
  return Error(os::system_message(ec));
}
Error io_error_from_errno(int err) {
  return Error(os::system_message(err ? err : EIO));
}

// Feeds the whole file at `path` into `hasher`. It must be a regular file (os::open_for_reading):
// a FIFO or a device there (say a link to /dev/zero in place of a model) fails at once with
// "不是普通文件" instead of hanging or being read without end.
template <class Hasher>
void hash_into(const fs::path& path, Hasher& hasher) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(os::open_for_reading(path), &std::fclose);
  std::vector<char> buffer(kHashPiece);
  while (true) {
    errno = 0;
    const size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get());
    if (n > 0) hasher.update(buffer.data(), n);
    if (n < buffer.size()) {
      if (std::ferror(in.get())) throw io_error_from_errno(errno);
      break;
    }
  }
}

// The .part being written: opened without following a link (a link or a FIFO there fails the
// attempt instead of being written through), closed on every path.
class PartFile {
 public:
  PartFile() = default;
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() { close(); }

  void open(const fs::path& path, os::WriteOpen how) {
    file_ = os::open_for_writing(path, how);
    path_ = path;
  }
  void write(std::string_view piece) {
    errno = 0;
    if (std::fwrite(piece.data(), 1, piece.size(), file_) != piece.size()) {
      failed_ = true;
      throw error();
    }
  }
  // The failure of the last write or close (errno), naming the file.
  Error error() const { return io_error_from_errno(errno).context("写入 " + path_text(path_)); }
  // Flushes and closes; false (errno set) when a write or the flush failed. True when not open.
  bool close() {
    if (!file_) return !failed_;
    errno = 0;
    const bool flushed = std::fclose(std::exchange(file_, nullptr)) == 0;
    return flushed && !failed_;
  }

 private:
  std::FILE* file_ = nullptr;
  fs::path path_;
  bool failed_ = false;
};

// An answer that is not to be appended to the .part: the .part may already be complete (416), or
// the bytes do not continue it (a 206 from another offset).
struct StopTransfer {
  enum class Why { already_complete, restart_from_zero } why;
};

// One download call: the values carried through its attempts.
class Download {
 public:
  Download(const Context& ctx, std::string_view url, std::string want, fs::path part,
           std::string_view label, const ProgressSink& sink, const net::HttpClient& client)
      : ctx_(ctx),
        url_(url),
        want_(std::move(want)),
        part_(std::move(part)),
        label_(label),
        sink_(sink),
        client_(client) {}

  // Runs attempts until one yields a complete .part; returns its digest.
  std::string run() {
    for (int attempt = 1;; ++attempt) {
      try {
        while (true) {
          // A restart from 0 (a complete .part that was wrong, a Content-Range that did not
          // match) is part of the same attempt: its next request carries no Range.
          if (auto digest = attempt_once()) return *digest;
        }
      } catch (const Error& e) {
        if (ctx_.stop().stop_requested()) throw;
        if (attempt >= kAttempts) throw e.context(label_ + " 下载失败：" + std::string(url_));
        emit(sink_, Event::log(label_ + " 下载中断（第 " + std::to_string(attempt) + " 次）：" +
                               e.joined() + "，2 秒后续传"));
        if (!ctx_.clock().sleep_for(kRetryPause, ctx_.stop())) throw Error::cancelled();
      }
    }
  }

 private:
  // The .part is not the start of the file: the next request asks for it all and overwrites it.
  // It does so even when the .part could not be removed, so a .part that stays is never asked
  // about again (and answered 416 again) within the same attempt.
  void restart_from_zero() {
    std::error_code ec;
    fs::remove(part_, ec);
    hasher_.reset();
    from_zero_ = true;
  }

  // One request. Returns the digest of the complete .part, or nothing when the .part was
  // discarded and the transfer must start again from 0. Throws the attempt's error.
  std::optional<std::string> attempt_once() {
    std::error_code ec;
    const uint64_t size = fs::file_size(part_, ec);
    const uint64_t offset = ec || from_zero_ ? 0 : size;
    if (offset > 0 && hasher_.size() != offset) {
      // The .part was left by an earlier call (or changed): hash what it holds once.
      hasher_.reset();
      with_context("读取 " + path_text(part_), [&] { hash_into(part_, hasher_); });
    }

    PartFile out;
    std::optional<StagedWriter> writer;  // declared after the file: it ends before the file closes
    uint64_t done = 0, total = 0, dropped = 0;
    Clock::TimePoint last_progress{};
    // An answer that is not the file (an error status, or 416 to a .part that may be complete)
    // comes with a short page: it is read and dropped, so that the connection stays open for the
    // next attempt, and the answer is acted on afterwards. A page beyond kPageLimit is cut off.
    std::exception_ptr refusal;

    net::Request request;
    request.url = std::string(url_);
    if (offset > 0) request.range_from = offset;
    request.stop = ctx_.stop();
    request.on_head = [&](const net::ResponseHead& head) {
      if (head.status == 416 && offset > 0) {
        refusal = std::make_exception_ptr(StopTransfer{StopTransfer::Why::already_complete});
        return;
      }
      if (head.status < 200 || head.status > 299) {
        refusal = std::make_exception_ptr(Error("HTTP " + net::status_text(head.status)));
        return;
      }
      uint64_t start = 0;
      if (head.status == 206) {
        // Only bytes that continue the .part exactly may be appended.
        const auto range = head.header("Content-Range").value_or("");
        const std::string expected = "bytes " + std::to_string(offset) + "-";
        if (range.rfind(expected, 0) != 0) {
          if (offset > 0) throw StopTransfer{StopTransfer::Why::restart_from_zero};
          throw Error("Content-Range 不符：" + range);
        }
        start = offset;
      }
      if (start > 0) {
        out.open(part_, os::WriteOpen::append);
      } else {
        out.open(part_, os::WriteOpen::truncate);
        hasher_.reset();
        from_zero_ = false;
      }
      writer.emplace([&out](std::string_view bytes) { out.write(bytes); }, hasher_);
      const auto length = head.content_length();
      total = length ? *length + start : 0;
      done = start;
      last_progress = ctx_.clock().now();
    };
    request.on_body = [&](std::string_view piece) {
      if (refusal) {
        dropped += piece.size();
        if (dropped > kPageLimit) std::rethrow_exception(refusal);
        return;
      }
      writer->add(piece);
      done += piece.size();
      const auto now = ctx_.clock().now();
      // "More than 300 ms" in whole milliseconds: 301 or more.
      if (std::chrono::duration_cast<std::chrono::milliseconds>(now - last_progress) >
          kProgressEvery) {
        emit(sink_, Event::make_progress({label_, done, total}));
        last_progress = now;
      }
    };

    std::exception_ptr failure;
    try {
      client_.send(request);
    } catch (...) {
      failure = std::current_exception();
    }
    // A refusal is the answer, whatever became of its page, unless that was cut by cancellation.
    if (refusal && !(failure && ctx_.stop().stop_requested())) failure = refusal;
    if (failure) return after_failure(failure, writer, out);

    if (const std::exception_ptr write_failure = writer->settle()) {
      hasher_.reset();
      std::rethrow_exception(write_failure);
    }
    if (!out.close()) {
      hasher_.reset();
      throw out.error();
    }
    emit(sink_, Event::make_progress({label_, done, total}));
    if (total != 0 && done != total) {
      throw Error("长度不符：" + std::to_string(done) + "/" + std::to_string(total));
    }
    return hasher_.finish_hex();
  }

  // The end of an attempt whose request failed or was refused: as attempt_once.
  std::optional<std::string> after_failure(const std::exception_ptr& failure,
                                           std::optional<StagedWriter>& writer, PartFile& out) {
    try {
      std::rethrow_exception(failure);
    } catch (const StopTransfer& stop) {
      if (stop.why == StopTransfer::Why::already_complete) {
        // The server says the .part already reaches the end: accept it when it is the file.
        std::string digest = hasher_.finish_hex();
        if (digest == want_) return digest;
      }
      restart_from_zero();
      return std::nullopt;
    } catch (...) {
      // Whatever was received reaches the file and stays; the hasher follows the file only if the
      // bytes all got there. A write that failed ended the transfer, so its error is the
      // attempt's, unless the attempt was cancelled.
      const std::exception_ptr write_failure = writer ? writer->settle() : nullptr;
      if (!out.close() || write_failure) hasher_.reset();
      if (write_failure && !ctx_.stop().stop_requested()) std::rethrow_exception(write_failure);
      throw;
    }
  }

  const Context& ctx_;
  std::string_view url_;
  std::string want_;
  fs::path part_;
  std::string label_;
  const ProgressSink& sink_;
  const net::HttpClient& client_;
  // The digest of the .part's bytes so far (hasher_.size() of them), computed beside the
  // transfer (on the staged writer's hasher thread) so that hashing costs no time of its own.
  Sha256 hasher_;
  bool from_zero_ = false;  // set by restart_from_zero until a transfer from 0 has begun
};

}  // namespace

fs::path partial_path(const fs::path& destination) {
  std::string name;
  if (destination.has_filename()) {
    try {
      // On Windows a name that is not valid UTF-16 fails to convert; elsewhere the bytes are
      // taken as they are and checked below.
      const auto u8 = destination.filename().u8string();
      name.assign(u8.begin(), u8.end());
    } catch (...) {
      name.clear();
    }
  }
  if (name.empty() || !text::is_valid_utf8(name)) name = "bin";
  return destination.parent_path() / fs::path(std::u8string(name.begin(), name.end()) + u8".part");
}

std::string sha256_file(const fs::path& path) {
  Sha256 hasher;
  hash_into(path, hasher);
  return hasher.finish_hex();
}

fs::path download_file(const Context& ctx, std::string_view url, std::string_view expected_sha256,
                       const fs::path& destination, std::string_view label,
                       const ProgressSink& sink, const Limits& limits) {
  const std::string want = net::normalize_sha256(expected_sha256);
  const std::string name(label);

  std::error_code ec;
  if (destination.has_parent_path()) paths::ensure_folder(ctx.config(), destination.parent_path());
  const fs::path part = partial_path(destination);
  fs::path lock_path = part;
  lock_path += ".lock";
  const os::FileLock lock = deploy::wait_for_lock(ctx, lock_path);

  const auto status = fs::status(destination, ec);
  if (!ec && fs::exists(status)) {
    const std::string have =
        with_context("读取 " + path_text(destination), [&] { return sha256_file(destination); });
    if (have == want) {
      emit(sink, Event::log(name + " 已存在且校验通过，跳过下载"));
      return destination;
    }
    fs::remove(destination, ec);
    if (ec) throw io_error(ec).context("写入 " + path_text(destination));
  }

  // A link (or a FIFO) standing at the .part is refused before anything reads or writes through
  // it, not retried as if the transfer had broken.
  std::fclose(os::open_for_writing(part, os::WriteOpen::keep));

  const net::HttpClient client = net::download_client(
      ctx.config().net,
      net::LowSpeedLimit{limits.low_speed_bytes_per_second, limits.low_speed_time});

  Download download(ctx, url, want, part, name, sink, client);
  const std::string digest = download.run();
  if (digest != want) {
    fs::remove(part, ec);
    throw Error(name + " 校验失败：期望 " + want + "，实际 " + digest);
  }
  fs::rename(part, destination, ec);
  if (ec) throw io_error(ec).context("写入 " + path_text(destination));
  emit(sink, Event::log(name + " 下载完成，sha256 校验通过"));
  return destination;
}

}  // namespace pxk::deploy::download
