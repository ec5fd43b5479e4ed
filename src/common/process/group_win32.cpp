// Windows side of GroupChild: the child is created suspended and without a window, put in a job
// object of its own and only then resumed, so that everything it starts belongs to the job too;
// the group is ended with TerminateJobObject. While the child runs, the job carries
// JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE: its one handle is this process's (not inheritable), so the
// end of this process in any way closes it and the system ends every process of the job. Once the
// child has ended the limit is lifted again, so that what it started outlives the handle.

#include "common/process/child_win32.hpp"
#include "common/process/group.hpp"
#include "common/process/process_text.hpp"

namespace pxk::process {
namespace {

using namespace child;

// An inheritable duplicate of a handle of this process.
Handle inheritable_copy(std::intptr_t native) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(native), GetCurrentProcess(),
                       &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    throw last_error();
  }
  return Handle(copy);
}

// Sets the job's limit flags to `flags` alone (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE or none).
bool set_job_limits(HANDLE job, DWORD flags) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags = flags;
  return SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info) != 0;
}

bool job_is_empty(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
  if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info,
                                 nullptr)) {
    return true;
  }
  return info.ActiveProcesses == 0;
}

}  // namespace

struct GroupChild::State {
  Handle job;
  Handle process;
  std::optional<int32_t> exit_code;
  bool kill_on_close = true;  // the job still ends with its handle

  // The child has ended by itself: what it started is no longer tied to this process.
  void child_ended(int32_t code) {
    exit_code = code;
    if (kill_on_close && set_job_limits(job.get(), 0)) kill_on_close = false;
  }
};

GroupChild::GroupChild(const GroupStart& request) : state_(std::make_unique<State>()) {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) throw last_error();
  // Set before the child exists, so that no moment of its life is without it.
  if (!set_job_limits(job.get(), JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE)) throw last_error();
  Handle in = open_null(GENERIC_READ);
  Handle out = inheritable_copy(request.out);
  Handle err = inheritable_copy(request.err);
  std::vector<wchar_t> environment = environment_block(request.set, request.unset);
  Start s;
  s.application = resolve_program(request.argv.at(0));
  s.command_line = windows_command_line(wide::to_utf8_lossy(s.application),
                                        {request.argv.begin() + 1, request.argv.end()});
  s.in = in.get();
  s.out = out.get();
  s.err = err.get();
  s.flags = kNoWindow | CREATE_SUSPENDED;
  s.environment = &environment;
  const PROCESS_INFORMATION pi = child::start(s);
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  if (!AssignProcessToJobObject(job.get(), process.get())) {
    const Error e = last_error();
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), static_cast<DWORD>(kGroupEndWait.count() * 1000));
    throw e;
  }
  ResumeThread(thread.get());
  state_->job = std::move(job);
  state_->process = std::move(process);
}

GroupChild::~GroupChild() {
  if (state_ && state_->process && !state_->exit_code) end_group();
  // A job whose limit could not be lifted would end what the ended child left running when its
  // handle closed: keep the handle open instead, for the life of this process.
  if (state_ && state_->job && state_->kill_on_close) {
    static_cast<void>(state_->job.release());
  }
}

std::optional<int32_t> GroupChild::poll() {
  if (state_->exit_code) return state_->exit_code;
  const DWORD r = WaitForSingleObject(state_->process.get(), 0);
  if (r == WAIT_FAILED) throw last_error();
  if (r == WAIT_OBJECT_0) {
    DWORD code = 0;
    if (!GetExitCodeProcess(state_->process.get(), &code)) throw last_error();
    state_->child_ended(static_cast<int32_t>(code));
  }
  return state_->exit_code;
}

void GroupChild::end_group() noexcept {
  if (!state_->job) return;
  TerminateJobObject(state_->job.get(), 1);
  // Nothing of the job is meant to outlive it now: closing the handle may end what is left.
  state_->kill_on_close = false;
  const auto until = std::chrono::steady_clock::now() + kGroupEndWait;
  const auto left_ms = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    return static_cast<DWORD>(std::clamp<int64_t>(left.count(), 0, 0x7fffffff));
  };
  if (WaitForSingleObject(state_->process.get(), left_ms()) == WAIT_OBJECT_0) {
    DWORD code = 0;
    state_->exit_code =
        GetExitCodeProcess(state_->process.get(), &code) ? static_cast<int32_t>(code) : -1;
  } else {
    state_->exit_code = -1;
  }
  while (!job_is_empty(state_->job.get()) && left_ms() > 0) Sleep(10);
}

}  // namespace pxk::process
