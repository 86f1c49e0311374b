#include <windows.h>

#include <algorithm>

#include "lib/base/strings.h"
#include "lib/os/winapi.h"

namespace tq::os {
std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::string WindowsErrorText(unsigned long code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&buf),
      0, nullptr);
  if (n == 0) {
    // No English text installed: the user's language then.
    n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  }
  std::string text;
  if (n != 0 && buf != nullptr) text = Narrow(std::wstring_view(buf, n));
  if (buf != nullptr) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

std::string QuoteWindowsArg(std::string_view a) {
  if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(a);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : a) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

Result<WindowsCommand> WindowsCommandFor(const std::string& program,
                                         const std::vector<std::string>& argv) {
  if (argv.empty()) return Errorf("exec: no command");
  std::string line;
  if (strings::HasSuffixFold(program, ".bat") || strings::HasSuffixFold(program, ".cmd")) {
    constexpr std::string_view kCmdSyntax = "\"%\r\n";
    if (program.find_first_of(kCmdSyntax) != std::string::npos) {
      return Errorf("exec: {:?}: a batch file of that name cannot be run safely", program);
    }
    // "/c" drops the first and the last quote of what follows it.
    line = "cmd.exe /d /e:ON /v:OFF /c \"\"" + program + "\"";
    for (size_t i = 1; i < argv.size(); ++i) {
      if (argv[i].find_first_of(kCmdSyntax) != std::string::npos) {
        return Errorf("exec: {}: argument {:?} cannot be passed to a batch file safely", program,
                      argv[i]);
      }
      line += " \"" + argv[i] + "\"";
    }
    line += "\"";
    // The system's own cmd, never one found in the current directory or
    // PATH.
    wchar_t system[MAX_PATH];
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return Errorf("exec: cannot find the system directory");
    return WindowsCommand{std::wstring(system, n) + L"\\cmd.exe", Widen(line)};
  }
  // The program's name is read back by rules of its own: quoted whole, so
  // it cannot hold a quote.
  if (argv[0].find('"') != std::string::npos) {
    return Errorf("exec: {:?}: a program name cannot hold a quote", argv[0]);
  }
  line = "\"" + argv[0] + "\"";
  // cmd takes what follows "/C" (or "/K") as a command line of its own
  // and reads it itself: it is handed on as it is, inside one more pair of
  // quotes, as cmd removes the first and the last quote of such a line
  // when it holds more than two.
  size_t slash = program.find_last_of("\\/");
  std::string_view base =
      std::string_view(program).substr(slash == std::string::npos ? 0 : slash + 1);
  if (argv.size() >= 2 && strings::EqualFold(base, "cmd.exe") &&
      (strings::EqualFold(argv[1], "/c") || strings::EqualFold(argv[1], "/k"))) {
    std::string rest;
    for (size_t i = 2; i < argv.size(); ++i) rest += (i > 2 ? " " : "") + argv[i];
    line += " " + argv[1] + " \"" + rest + "\"";
    return WindowsCommand{Widen(program), Widen(line)};
  }
  for (size_t i = 1; i < argv.size(); ++i) line += " " + QuoteWindowsArg(argv[i]);
  return WindowsCommand{Widen(program), Widen(line)};
}

std::wstring WindowsEnvironmentBlock(const std::vector<std::string>& extra) {
  std::vector<std::string> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p != 0; p += wcslen(p) + 1) entries.push_back(Narrow(p));
    FreeEnvironmentStringsW(block);
  }
  // "=C:=C:\dir" entries (the current directory of each drive) start with
  // "=" and are names of their own.
  auto name_of = [](std::string_view e) { return e.substr(0, e.find('=', 1)); };
  for (const auto& x : extra) {
    std::string_view name = name_of(x);
    std::erase_if(entries,
                  [&](const std::string& e) { return strings::EqualFold(name_of(e), name); });
    entries.push_back(x);
  }
  auto upper = [&](std::string_view e) {
    std::string u(name_of(e));
    for (char& c : u) c = strings::AsciiUpper(c);
    return u;
  };
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const std::string& a, const std::string& b) { return upper(a) < upper(b); });
  std::wstring out;
  for (const auto& e : entries) {
    out += Widen(e);
    out.push_back(L'\0');
  }
  if (out.empty()) out.push_back(L'\0');
  out.push_back(L'\0');
  return out;
}

}  // namespace tq::os
