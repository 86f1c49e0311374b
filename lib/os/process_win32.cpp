#include <windows.h>

#include <thread>

#include "lib/os/env.h"
#include "lib/os/process.h"

namespace tq::os {
namespace {

// Claims console interrupts while a child runs; a handler is not inherited,
// so the child still gets them.
BOOL WINAPI SwallowCtrl(DWORD) { return TRUE; }

// Quotes one argument by the rules of CommandLineToArgvW.
std::string QuoteArg(const std::string& a) {
  if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos) return a;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : a) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"')
      out.append(backslashes * 2 + 1, '\\');
    else
      out.append(backslashes, '\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

void Drain(HANDLE h, std::string* into) {
  char buf[8192];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) into->append(buf, n);
  CloseHandle(h);
}

}  // namespace

Result<std::string> LookPath(const std::string& name) {
  if (name.find_first_of("/\\") != std::string::npos) return name;
  char buf[MAX_PATH];
  if (SearchPathA(nullptr, name.c_str(), ".exe", MAX_PATH, buf, nullptr) == 0) {
    return Errorf("exec: \"{}\": executable file not found in %PATH%", name);
  }
  return std::string(buf);
}

Result<ProcessResult> Run(const Command& cmd) {
  if (cmd.argv.empty()) return Errorf("exec: no command");
  TQ_ASSIGN_OR_RETURN(std::string program, LookPath(cmd.argv[0]));
  std::string line;
  for (const auto& a : cmd.argv) line += (line.empty() ? "" : " ") + QuoteArg(a);

  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE in_r = nullptr, in_w = nullptr, out_r = nullptr, out_w = nullptr, err_r = nullptr,
         err_w = nullptr;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  if (cmd.stdin_data && CreatePipe(&in_r, &in_w, &sa, 0)) {
    SetHandleInformation(in_w, HANDLE_FLAG_INHERIT, 0);
    si.hStdInput = in_r;
  }
  if (cmd.capture_stdout && CreatePipe(&out_r, &out_w, &sa, 0)) {
    SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
    si.hStdOutput = out_w;
  }
  if (cmd.capture_stderr && CreatePipe(&err_r, &err_w, &sa, 0)) {
    SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);
    si.hStdError = err_w;
  }
  for (const auto& e : cmd.extra_env) {
    size_t eq = e.find('=');
    if (eq != std::string::npos) (void)Setenv(e.substr(0, eq), e.substr(eq + 1));
  }
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                           cmd.dir.empty() ? nullptr : cmd.dir.c_str(), &si, &pi);
  DWORD create_error = GetLastError();
  for (HANDLE h : {in_r, out_w, err_w})
    if (h) CloseHandle(h);
  if (!ok) {
    for (HANDLE h : {in_w, out_r, err_r})
      if (h) CloseHandle(h);
    return Errorf("exec {}: error {}", program, create_error);
  }
  ProcessResult result;
  std::jthread out_thread, err_thread;
  if (out_r) out_thread = std::jthread([&] { Drain(out_r, &result.out); });
  if (err_r) err_thread = std::jthread([&] { Drain(err_r, &result.err); });
  if (in_w) {
    DWORD n = 0;
    WriteFile(in_w, cmd.stdin_data->data(), static_cast<DWORD>(cmd.stdin_data->size()), &n,
              nullptr);
    CloseHandle(in_w);
  }
  if (cmd.ignore_interrupts) SetConsoleCtrlHandler(SwallowCtrl, TRUE);
  WaitForSingleObject(pi.hProcess, INFINITE);
  if (cmd.ignore_interrupts) SetConsoleCtrlHandler(SwallowCtrl, FALSE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  if (out_thread.joinable()) out_thread.join();
  if (err_thread.joinable()) err_thread.join();
  result.exit_code = static_cast<int>(code);
  return result;
}

std::string StatusText(const ProcessResult& result) {
  return fmt::format("exit status {}", result.exit_code);
}

}  // namespace tq::os
