#include <windows.h>

#include <algorithm>
#include <thread>

#include "lib/base/strings.h"
#include "lib/os/env.h"
#include "lib/os/process.h"
#include "lib/os/winapi.h"

namespace tq::os {
namespace {

// Claims console interrupts while a child runs; a handler is not inherited,
// so the child still gets them.
BOOL WINAPI SwallowCtrl(DWORD) { return TRUE; }

bool IsFile(const std::string& path) {
  DWORD attrs = GetFileAttributesW(Widen(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  for (;;) {
    size_t end = s.find(sep);
    if (end != 0 && !s.empty()) out.emplace_back(s.substr(0, end));
    if (end == std::string_view::npos) break;
    s.remove_prefix(end + 1);
  }
  return out;
}

// The file `path` names, trying the executable extensions when it has
// none of them.
std::optional<std::string> FindExecutable(const std::string& path,
                                          const std::vector<std::string>& exts) {
  for (const auto& e : exts) {
    if (strings::HasSuffixFold(path, e) && IsFile(path)) return path;
  }
  for (const auto& e : exts) {
    if (IsFile(path + e)) return path + e;
  }
  return std::nullopt;
}

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  void Close() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

// An inheritable pipe whose end `ours` stays with us only.
Result<void> MakePipe(Handle& read, Handle& write, bool ours_is_read) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  if (!CreatePipe(&read.h, &write.h, &sa, 0)) {
    return Errorf("pipe: {}", WindowsErrorText(GetLastError()));
  }
  SetHandleInformation(ours_is_read ? read.h : write.h, HANDLE_FLAG_INHERIT, 0);
  return Ok();
}

// An inheritable copy of one of our standard handles for the child (the
// originals need not be inheritable); null when we have none.
void InheritableCopy(DWORD which, Handle& copy) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy.h, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    copy.h = nullptr;
  }
}

void Drain(HANDLE h, std::string* into) {
  char buf[8192];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) into->append(buf, n);
}

}  // namespace

// As Go's exec.LookPath on Windows, without the current directory: a name
// with a separator is tried as it is, else in each PATH directory, with the
// extensions of PATHEXT.
Result<std::string> LookPath(const std::string& name) {
  if (name.empty()) return Errorf("exec: no command");
  std::vector<std::string> exts;
  for (auto& e : Split(Getenv("PATHEXT"), ';')) {
    if (e.front() != '.') e = "." + e;
    exts.push_back(e);
  }
  if (exts.empty()) exts = {".com", ".exe", ".bat", ".cmd"};
  if (name.find_first_of("\\/:") != std::string::npos) {
    if (auto found = FindExecutable(name, exts)) return *found;
    return Errorf("exec: \"{}\": file does not exist", name);
  }
  for (const auto& dir : Split(Getenv("PATH"), ';')) {
    std::string d = dir;
    // Quoted entries ("C:\Program Files\x") are allowed in PATH.
    if (d.size() >= 2 && d.front() == '"' && d.back() == '"') d = d.substr(1, d.size() - 2);
    if (d.empty()) continue;
    std::string candidate = d + (d.back() == '\\' || d.back() == '/' ? "" : "\\") + name;
    if (auto found = FindExecutable(candidate, exts)) return *found;
  }
  return Errorf("exec: \"{}\": executable file not found in %PATH%", name);
}

Result<ProcessResult> Run(const Command& cmd) {
  if (cmd.argv.empty()) return Errorf("exec: no command");
  TQ_ASSIGN_OR_RETURN(std::string program, LookPath(cmd.argv[0]));
  TQ_ASSIGN_OR_RETURN(WindowsCommand command, WindowsCommandFor(program, cmd.argv));

  Handle in_r, in_w, out_r, out_w, err_r, err_w, in_copy, out_copy, err_copy;
  if (cmd.stdin_data) {
    TQ_TRY(MakePipe(in_r, in_w, false));
  } else {
    InheritableCopy(STD_INPUT_HANDLE, in_copy);
  }
  if (cmd.capture_stdout) {
    TQ_TRY(MakePipe(out_r, out_w, true));
  } else {
    InheritableCopy(STD_OUTPUT_HANDLE, out_copy);
  }
  if (cmd.capture_stderr) {
    TQ_TRY(MakePipe(err_r, err_w, true));
  } else {
    InheritableCopy(STD_ERROR_HANDLE, err_copy);
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = cmd.stdin_data ? in_r.h : in_copy.h;
  si.StartupInfo.hStdOutput = cmd.capture_stdout ? out_w.h : out_copy.h;
  si.StartupInfo.hStdError = cmd.capture_stderr ? err_w.h : err_copy.h;
  // Only these three are inherited: an inheritable pipe another thread
  // makes meanwhile must not reach this child (its reader would wait for
  // this child's end too).
  std::vector<HANDLE> inherit;
  for (HANDLE h : {si.StartupInfo.hStdInput, si.StartupInfo.hStdOutput, si.StartupInfo.hStdError}) {
    if (h != nullptr && std::find(inherit.begin(), inherit.end(), h) == inherit.end()) {
      inherit.push_back(h);
    }
  }
  SIZE_T attr_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<unsigned char> attr_buf(attr_size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  bool listed =
      !inherit.empty() && attr_size != 0 &&
      InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size) &&
      UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                inherit.size() * sizeof(HANDLE), nullptr, nullptr);
  if (listed) si.lpAttributeList = attrs;

  // Ignored from before the start, so no interrupt slips in between;
  // restored when this function returns, after the child has ended.
  struct CtrlGuard {
    bool on;
    ~CtrlGuard() {
      if (on) SetConsoleCtrlHandler(SwallowCtrl, FALSE);
    }
  } ctrl{cmd.ignore_interrupts};
  if (ctrl.on) SetConsoleCtrlHandler(SwallowCtrl, TRUE);

  std::wstring env = WindowsEnvironmentBlock(cmd.extra_env);
  std::wstring wdir = Widen(cmd.dir);
  PROCESS_INFORMATION pi{};
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
  BOOL ok = CreateProcessW(command.application.c_str(), command.command_line.data(), nullptr,
                           nullptr, !inherit.empty(), flags, env.data(),
                           cmd.dir.empty() ? nullptr : wdir.c_str(), &si.StartupInfo, &pi);
  DWORD create_error = GetLastError();
  if (listed) DeleteProcThreadAttributeList(attrs);
  // The child has its own copies now.
  for (Handle* h : {&in_r, &out_w, &err_w, &in_copy, &out_copy, &err_copy}) h->Close();
  if (!ok) {
    if (!cmd.dir.empty() && (create_error == ERROR_DIRECTORY ||
                             GetFileAttributesW(wdir.c_str()) == INVALID_FILE_ATTRIBUTES)) {
      return Errorf("chdir {}: {}", cmd.dir, WindowsErrorText(create_error));
    }
    return Errorf("fork/exec {}: {}", program, WindowsErrorText(create_error));
  }
  CloseHandle(pi.hThread);

  ProcessResult result;
  {
    // Feed and drain together so that a chatty child never blocks on a
    // full pipe; the threads end when the child closes its ends.
    std::jthread out_thread, err_thread, in_thread;
    if (out_r.h) out_thread = std::jthread([&] { Drain(out_r.h, &result.out); });
    if (err_r.h) err_thread = std::jthread([&] { Drain(err_r.h, &result.err); });
    if (in_w.h) {
      in_thread = std::jthread([&] {
        std::string_view rest = *cmd.stdin_data;
        while (!rest.empty()) {
          DWORD n = 0;
          DWORD chunk = static_cast<DWORD>(std::min<size_t>(rest.size(), 1 << 20));
          // A child that exits without reading breaks the pipe: fine.
          if (!WriteFile(in_w.h, rest.data(), chunk, &n, nullptr) || n == 0) break;
          rest.remove_prefix(n);
        }
        in_w.Close();
      });
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
  }
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  result.exit_code = static_cast<int>(code);
  return result;
}

std::string StatusText(const ProcessResult& result) {
  return fmt::format("exit status {}", result.exit_code);
}

}  // namespace tq::os
