#pragma once
// The plan-step runner: one confirmed step of a Pexara Arena plan run on this PC. It refuses
// steps that must be done by hand or need rights this process lacks, rewrites the command's model
// downloads for the source the user chose, runs the command in the platform's step shell
// (step_shell.hpp) in a process group of its own, with standard input from the null device and
// its output in two capture files, ends the whole group at the time limit, on a stop request or
// when this program ends while the step runs (Ctrl-C, a kill: process::GroupChild), and composes
// a bounded result. Once the step has ended, what it started in the background lives on. The
// console's `arena run` and the service's step-run route both run steps through it.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/agent/admin.hpp"
#include "core/context.hpp"
#include "core/deploy/events.hpp"
#include "core/net/download_source.hpp"
#include "core/plan_step.hpp"

namespace pxk::agent {

// The most bytes of output a result keeps (after a leading "…" when cut), and the number of its
// last lines reported as log events.
inline constexpr size_t kOutputTailBytes = 16384;
inline constexpr size_t kReportedLines = 20;
// How often the runner looks whether the step's process has ended.
inline constexpr std::chrono::milliseconds kWaitSlice{10};

// The seams of a run: the rights check and the ModelScope file check (empty: the real ones).
struct StepSeams {
  AdminCheck is_admin;
  net::FileProbe modelscope_exists;
};

// Runs `step` for at most `limit` and returns its outcome: `ok` for exit code 0; the output (the
// note of a rewrite in brackets first, then standard output, then "\n[stderr]\n" and standard
// error when that is not blank) cut by output_tail; `seconds` rounded to one decimal. At the limit
// the whole group is ended: `ok` false, no exit code, the output starting "超过 {N}
// 秒未结束，已终止", `seconds` not rounded. The sink gets the note and the rewritten command (log),
// "执行 {id}：{title}" (step) and, for a run that ended by itself, its last kReportedLines lines
// (log). The process gets the caller's environment without PEXARA_ARENA_TOKEN and PXK_RC_KEY, plus
// the rewrite's variables. The capture files, <home>/step-logs/<pid>-<unix
// seconds>-<paths::file_safe_id>.out and .err, are removed on every path. Throws, starting nothing:
// "步骤 {id} 没有可执行命令，需要手动完成：{title}" for a blank command; "步骤 {id}
// 需要管理员权限：请以管理员身份重新运行本程序，或手动执行该命令" for a step that needs rights this
// process lacks. Throws the system error when the folder or a capture file cannot be made, the
// shell cannot start or its state cannot be read; "request cancelled" when the context's stop token
// fires while the step runs (the whole group is ended first). Waits on the context's clock, which
// must be a real one.
StepResult run_step(const Context& context, const PlanStep& step, std::chrono::seconds limit,
                    const deploy::ProgressSink& sink, std::optional<net::DownloadSource> source,
                    const StepSeams& seams = {});

// The file's bytes as UTF-8 (invalid sequences replaced), the file deleted; a file that cannot
// be read gives "", one that cannot be deleted stays.
std::string take_capture_file(const std::filesystem::path& path);

// `text` when it has at most `max_bytes` bytes; otherwise "…" and its end from the first
// character boundary at or after (size - max_bytes).
std::string output_tail(std::string_view text, size_t max_bytes);

// The folder of the capture files: <home>/step-logs.
std::filesystem::path step_logs_dir(const Config& config);

}  // namespace pxk::agent
