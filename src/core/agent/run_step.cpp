/*
 * Runs one plan step from refusal checks to a finished result. The command is first rewritten for
 * the chosen download source, then started as a process group whose output goes to two files owned
 * by a scoped object. A polling loop waits for the exit, the time limit or a stop request. The
 * files are read back only after that loop, and their texts become both the logged lines and the
 * bounded output. Exceptions leave through the scoped object, which closes and removes the files.
 */
#include "core/agent/run_step.hpp"

#include <cmath>
#include <system_error>
#include <vector>

#include "common/error.hpp"
#include "common/os/file_open.hpp"
#include "common/os/fsutil.hpp"
#include "common/process/group.hpp"
#include "common/process/process.hpp"
#include "common/text.hpp"
#include "core/paths.hpp"
#include "core/state.hpp"
#include "core/step_shell.hpp"

namespace pxk::agent {
namespace {

namespace fs = std::filesystem;
using deploy::Event;

// The program's own secrets: a step's command never sees them.
const std::vector<std::string> kWithheldVariables = {"PEXARA_ARENA_TOKEN", "PXK_RC_KEY"};

// The two capture files of one run, removed when the run ends whichever way it ends.
class CaptureFiles {
 public:
  CaptureFiles(const Config& config, const std::string& step_id) {
    const fs::path dir = paths::ensure_folder(config, step_logs_dir(config));
    // Process id, time and step id together keep the files of different runs apart.
    std::string stem = std::to_string(process::current_pid());
    stem.append("-").append(std::to_string(state::unix_now())).append("-");
    stem.append(paths::file_safe_id(step_id));
    out_path_ = dir / (stem + ".out");
    err_path_ = dir / (stem + ".err");
    out_ = open(out_path_);
    err_ = open(err_path_);
  }
  ~CaptureFiles() {
    // Closed before removal, since Windows can refuse to delete a file that is still open.
    close();
    std::error_code ignored;
    // The error_code form does not throw on a failed removal, and after take() there is normally
    // nothing left to remove.
    fs::remove(out_path_, ignored);
    fs::remove(err_path_, ignored);
  }
  // A copy would close the same handles and delete the same files a second time.
  CaptureFiles(const CaptureFiles&) = delete;
  CaptureFiles& operator=(const CaptureFiles&) = delete;

  std::intptr_t out() const { return out_; }
  std::intptr_t err() const { return err_; }
  std::vector<fs::path> paths() const { return {out_path_, err_path_}; }

  // Closes both and takes their texts (standard output, standard error).
  std::pair<std::string, std::string> take() {
    close();
    return {take_capture_file(out_path_), take_capture_file(err_path_)};
  }

 private:
  std::intptr_t open(const fs::path& path) {
    try {
      return os::open_no_follow(path, os::WriteOpen::truncate);
    } catch (...) {
      // A constructor that throws gets no destructor call, so a failure on the second file has to
      // close and remove the first one here.
      close();
      std::error_code ignored;
      fs::remove(out_path_, ignored);
      throw;
    }
  }
  void close() {
    for (std::intptr_t* h : {&out_, &err_}) {
      // -1 means not open, which lets close() run again in the destructor after take() has called
      // it.
      if (*h != -1) os::close_native(*h);
      *h = -1;
    }
  }

  fs::path out_path_, err_path_;
  std::intptr_t out_ = -1, err_ = -1;
};

std::string refusal(const char* before, const std::string& id, const char* after) {
  std::string text = before;
  text.append(id).append(after);
  return text;
}

// The last `count` lines of `text`.
std::vector<std::string> last_lines(const std::string& text, size_t count) {
  std::vector<std::string> lines = text::split_lines(text);
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<long>(count));
  return lines;
}

double seconds_since(Clock& clock, Clock::TimePoint start) {
  return std::chrono::duration<double>(clock.now() - start).count();
}

}  // namespace

fs::path step_logs_dir(const Config& config) {
  return paths::home_dir(config) / "step-logs";
}

std::string take_capture_file(const fs::path& path) {
  // An unreadable capture counts as no output.
  const std::string bytes = os::try_read_file(path).value_or("");
  std::error_code ignored;
  fs::remove(path, ignored);
  return text::lossy_utf8(bytes);
}

std::string output_tail(std::string_view text, size_t max_bytes) {
  // The limit covers the kept text alone; the bytes of the leading "…" come on top of it.
  if (text.size() <= max_bytes) return std::string(text);
  size_t start = text.size() - max_bytes;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  std::string out = "…";
  out.append(text.substr(start));
  return out;
}

StepResult run_step(const Context& context, const PlanStep& step, std::chrono::seconds limit,
                    const deploy::ProgressSink& sink, std::optional<net::DownloadSource> source,
                    const StepSeams& seams) {
  if (text::is_blank(step.run)) {
    std::string message = refusal("步骤 ", step.id, " 没有可执行命令，需要手动完成：");
    throw Error(message.append(step.title));
  }
  // The rights check runs only for a step that needs them; an empty seam falls back to the real
  // check.
  if (step.needs_admin && !(seams.is_admin ? seams.is_admin() : is_admin())) {
    throw Error(refusal("步骤 ", step.id,
                        " 需要管理员权限：请以管理员身份重新运行本程序，或手动执行该命令"));
  }
  Clock& clock = context.clock();
  // Reported seconds count from here and so include the rewrite and its file checks, while the
  // time limit counts from the start of the process.
  const Clock::TimePoint started = clock.now();

  const Hosts& hosts = context.config().hosts;
  const net::FileProbe exists =
      seams.modelscope_exists ? seams.modelscope_exists : [&context](const std::string& url) {
        return net::modelscope_file_exists(context, url);
      };
  const net::SourceRewrite rewrite = net::rewrite_for_source(hosts, step.run, source, exists);
  if (rewrite.note) {
    deploy::emit(sink, Event::log(*rewrite.note));
    // The user chose the source, not the new command: show what will run before it starts.
    if (rewrite.command != step.run) {
      std::string line = "将执行：";
      deploy::emit(sink, Event::log(line.append(rewrite.command)));
    }
  }

  // Declared before the child, so on an exception the child object is destroyed first and the
  // files after it.
  CaptureFiles files(context.config(), step.id);
  process::GroupStart start;
  start.argv = step_shell::argv(rewrite.command);
  start.set = rewrite.environment;
  start.unset = kWithheldVariables;
  start.out = files.out();
  start.err = files.err();
  // Should this program end while the step runs, the step ends with it and leaves no capture.
  start.remove_when_orphaned = files.paths();
  std::string header = "执行 ";
  header.append(step.id).append("：").append(step.title);
  deploy::emit(sink, Event::step(std::move(header)));

  process::GroupChild child(start);
  const Clock::TimePoint process_started = clock.now();
  std::optional<int32_t> exit_code;
  bool timed_out = false;
  // The poll comes before the limit test, so a step found ended counts as ended even if the limit
  // has just passed.
  while (!(exit_code = child.poll())) {
    if (clock.now() - process_started >= limit) {
      child.end_group();
      timed_out = true;
      break;
    }
    // A false return is taken as a stop request: the group is ended before the exception leaves.
    if (!clock.sleep_for(kWaitSlice, context.stop())) {
      child.end_group();
      throw Error::cancelled();
    }
  }
  auto [out_text, err_text] = files.take();
  std::string output_part = std::move(out_text);
  // The note goes in front of the output, so it also counts towards the tail limit and may be cut
  // from long output.
  if (rewrite.note) {
    std::string noted = "[";
    output_part = noted.append(*rewrite.note).append("]\n").append(output_part);
  }

  StepResult result;
  result.step_id = step.id;
  if (timed_out) {
    std::string text = "超过 ";
    text.append(std::to_string(limit.count())).append(" 秒未结束，已终止\n");
    text.append(output_part).append("\n").append(err_text);
    result.output = output_tail(text, kOutputTailBytes);
    result.seconds = seconds_since(clock, started);
    // Returns before the log events below, with `ok` and `exit_code` left as they were
    // initialised.
    return result;
  }
  std::string text = std::move(output_part);
  if (!text::is_blank(err_text)) text.append("\n[stderr]\n").append(err_text);
  // Taken from the full text, before output_tail cuts it.
  for (std::string& line : last_lines(text, kReportedLines)) {
    deploy::emit(sink, Event::log(std::move(line)));
  }
  // The exit code is set here: without a timeout, the loop ends normally only when poll() gave
  // one.
  result.ok = *exit_code == 0;
  result.exit_code = exit_code;
  result.output = output_tail(text, kOutputTailBytes);
  // Rounds to tenths: 12.34 becomes 123.4, then 123, then 12.3.
  result.seconds = std::round(seconds_since(clock, started) * 10) / 10;
  return result;
}

}  // namespace pxk::agent
