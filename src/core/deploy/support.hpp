#pragma once
// What both deploy paths (llama.cpp and Quillox) do alike with the files and processes they own:
// plan texts that become path components, the unpacking of a release package into its install
// folder, recognising a server program of ours, and ending a server this deploy started when a
// later step fails.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/process/process.hpp"
#include "core/deploy/events.hpp"

namespace pxk::deploy {

// Plan texts become path components below the data home (version and variant folders, package and
// model file names); one that is not a single plain name could make a plan file write outside it.
// Throws "方案里的{what}不是单个文件名：{text}" for an empty text, "." or "..", a text holding "/",
// "\", ":" or NUL, or, where the file system has devices (Windows), a reserved device name (CON,
// NUL, COM1 …).
void require_file_name(std::string_view what, std::string_view text);

// The folder a package is unpacked into before it is moved into place: the install folder's full
// name with ".tmp" appended, beside it (so that "2026.47.1" and "2026.47.2" never share one).
std::filesystem::path unpack_folder(const std::filesystem::path& install_dir);

// Unpacks `package_file` into `unpack_dir` beside the install folder (removing a leftover of an
// earlier attempt first), requires `program_name` directly in it (else throws "压缩包里没有 {program_name}"),
// makes that program executable (release zips carry no permissions), creates the install folder's
// parents and moves the unpacked folder into place. An install folder that exists without the
// program (what a crash between unpacking and moving leaves) is removed first: it would otherwise
// block every later attempt. A failure leaves the unpack folder and the package file behind and
// the install folder as it was; errors are the unpacking's or the file system's, without context.
void install_unpacked(const std::filesystem::path& package_file,
                      const std::filesystem::path& unpack_dir,
                      const std::filesystem::path& install_dir, std::string_view program_name);

// True when `executable` (as process::identity reports it) is a file named `program_name` below
// `root`, both compared after resolving links: the only processes a deploy path may end.
bool is_program_under(const std::string& executable, const std::filesystem::path& root,
                      std::string_view program_name);

// A server this deploy started. Unless it was kept (the deploy succeeded), end() ends it again,
// but only while the process is still the one started (its identity unchanged), and says so in a
// log event: "已结束本次启动的 {name}（进程 {pid}）", or "结束本次启动的 {name}（进程 {pid}）失败：{error}".
// The sink must outlive the object.
class StartedServer {
 public:
  StartedServer(uint32_t pid, std::string name, const ProgressSink& sink);

  uint32_t pid() const { return pid_; }
  // Still the process started here.
  bool running() const;
  void end();

 private:
  uint32_t pid_;
  std::optional<process::Identity> identity_;
  std::string name_;
  const ProgressSink& sink_;
};

}  // namespace pxk::deploy
