#pragma once
// What tests need of the operating system beyond the code under test: the environment as raw
// text, writing to a native handle, a fresh temporary folder, the processes a test started and
// must end, file kinds and modes that only POSIX has, and whether the Windows programs run under
// wine.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pxk::testing {

// The variable's value as the system holds it (on Windows converted to UTF-8), or none.
std::optional<std::string> raw_env(const char* name);
// Windows: the variable's value as UTF-16, or none.
std::optional<std::wstring> raw_env_wide(const wchar_t* name);
// Sets the variable (UTF-8 on Windows) or, with none, removes it.
void set_env(const char* name, const std::optional<std::string>& value);

// Writes all of `bytes` to the open native handle (a descriptor on POSIX, a HANDLE on Windows).
bool write_native(std::intptr_t handle, std::string_view bytes);

// A new empty folder in the system's temporary folder, accessible to the user alone.
std::filesystem::path make_temp_dir();

// True when this Windows program runs under wine, which lacks some system tools (PowerShell).
bool under_wine();

// Asks process `pid` to end (POSIX: SIGTERM, which a service answers with its orderly end).
// Windows has no such request for a program without a window: it is ended as kill_process does.
void end_process(uint32_t pid);

// The id of a process of this test's own that has ended and been waited for.
uint32_t ended_pid();

// Ends process `pid` forcibly (SIGKILL; Windows: TerminateProcess), without waiting; a process
// that is gone is left alone.
void kill_process(uint32_t pid);

// The running processes other than this one whose environment holds the entry `entry`
// ("NAME=value"). POSIX reads the environment each was started with; Windows reads its current
// environment block.
std::vector<uint32_t> processes_with_environment(const std::string& entry);

// POSIX: the permission bits of `path` (following links), which pxk sets on the files and folders
// it keeps to the user alone. Windows has no such bits (who may use pxk's files there follows the
// list of the private folder they are in): none. Throws std::runtime_error when `path` cannot be
// examined.
std::optional<unsigned> posix_mode(const std::filesystem::path& path);

// Why a test that needs PowerShell (the hardware probe, a plan step on Windows) is skipped under
// wine.
inline constexpr const char* kNoPowerShell = "wine has no PowerShell";

// Why a test whose plan steps are sh commands is skipped on Windows: steps run in PowerShell
// there, which wine lacks, so a Windows form of them could not run here either.
inline constexpr const char* kStepsInSh =
    "these steps are sh commands; Windows runs steps in PowerShell, which wine lacks";

// Why a test that needs a symbolic link is skipped where make_symlink makes none.
inline constexpr const char* kNoSymlinks =
    "no symbolic link could be made here (wine makes none; Windows needs the right to)";

// Makes a symbolic link at `link` to `target` (a link to a folder when `folder`), as
// std::filesystem does. POSIX: true, or std::filesystem's error. Windows: false when none was made:
// wine makes none (its CreateSymbolicLinkW may even report success), and Windows makes them only
// with the right to (or in developer mode).
bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link,
                  bool folder = false);

// Who besides the user may be let write to a folder.
enum class Others { group, everyone };

// Lets `others` write to the folder `dir` beside what it allows already: POSIX adds the group's
// or others' write bit; Windows adds an entry to its access list granting full access to the
// Users group or to Everyone. False when it could not be given here: wine keeps no access list of
// its own (it shows one made from the Unix mode), so of these only Everyone's entry reaches it.
bool let_write(const std::filesystem::path& dir, Others others);

// Hands `path` to another user (POSIX: chown to 65534, which takes root). False when that cannot
// be done here: POSIX without root; Windows always (an owner other than oneself takes the
// restore privilege).
bool give_to_another_user(const std::filesystem::path& path);

// Makes a FIFO at `path` (POSIX). Windows has no FIFO in the file system: false, nothing made.
// Throws std::runtime_error when POSIX cannot make it.
bool make_fifo(const std::filesystem::path& path);

}  // namespace pxk::testing
