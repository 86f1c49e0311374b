#include <windows.h>

#include <thread>

#include "lib/getter/internal.h"
#include "lib/os/process.h"
#include "lib/os/winapi.h"

namespace tq::getter::internal {
namespace {

struct Owned {
  HANDLE h = nullptr;
  Owned() = default;
  explicit Owned(HANDLE handle) : h(handle) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { Close(); }
  void Close() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

}  // namespace

// The child runs in a job of its own, so that ending it also ends the
// helpers git starts; its output and errors share one pipe, its input is
// the null device.
Result<RunResult> RunCancellable(const std::vector<std::string>& argv, const std::string& dir,
                                 const std::vector<std::string>& extra_env, const Context& ctx) {
  if (argv.empty()) return Errorf("no program given");
  TQ_ASSIGN_OR_RETURN(std::string program, os::LookPath(argv[0]));
  TQ_ASSIGN_OR_RETURN(os::WindowsCommand command, os::WindowsCommandFor(program, argv));

  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Owned out_r, out_w, null_in;
  if (!CreatePipe(&out_r.h, &out_w.h, &sa, 0)) {
    return Errorf("pipe: {}", os::WindowsErrorText(GetLastError()));
  }
  SetHandleInformation(out_r.h, HANDLE_FLAG_INHERIT, 0);
  null_in.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                          OPEN_EXISTING, 0, nullptr);
  Owned job(CreateJobObjectW(nullptr, nullptr));
  if (job.h == nullptr) return Errorf("job: {}", os::WindowsErrorText(GetLastError()));
  // Closing the job (also when we end) ends whatever is still in it.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = null_in.h;
  si.hStdOutput = out_w.h;
  si.hStdError = out_w.h;
  std::wstring env = os::WindowsEnvironmentBlock(extra_env);
  std::wstring wdir = os::Widen(dir);
  PROCESS_INFORMATION pi{};
  // Suspended until it is in the job, so that nothing it starts escapes.
  BOOL ok = CreateProcessW(command.application.c_str(), command.command_line.data(), nullptr,
                           nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, env.data(),
                           dir.empty() ? nullptr : wdir.c_str(), &si, &pi);
  DWORD create_error = GetLastError();
  out_w.Close();
  null_in.Close();
  if (!ok) return Errorf("exec: {:?}: {}", argv[0], os::WindowsErrorText(create_error));
  Owned process(pi.hProcess), thread(pi.hThread);
  AssignProcessToJobObject(job.h, process.h);
  ResumeThread(thread.h);

  RunResult result;
  std::jthread reader([&] {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(out_r.h, buf, sizeof buf, &n, nullptr) && n > 0) {
      if (result.err.size() < (1 << 20)) result.err.append(buf, n);
    }
  });
  bool killed = false;
  while (WaitForSingleObject(process.h, 50) == WAIT_TIMEOUT) {
    if (ctx.IsDone()) {
      TerminateJobObject(job.h, 1);
      killed = true;
      break;
    }
  }
  WaitForSingleObject(process.h, INFINITE);
  // A helper still holding the pipe must not keep the reader waiting.
  TerminateJobObject(job.h, 1);
  reader.join();
  if (killed) {
    Result<void> err = ctx.Err();
    return err.ok() ? Error(ErrCanceled) : err.error();
  }
  DWORD code = 0;
  GetExitCodeProcess(process.h, &code);
  result.exit_code = static_cast<int>(code);
  return result;
}

}  // namespace tq::getter::internal
