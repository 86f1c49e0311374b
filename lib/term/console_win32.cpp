#include <windows.h>

#include <chrono>
#include <vector>

#include "lib/os/winapi.h"
#include "lib/term/term.h"

namespace tq::term {
namespace {

// A key press that types something; the console also queues key releases,
// mouse, focus and size events, which signal the handle but give no text.
bool TypesSomething(const INPUT_RECORD& r) {
  return r.EventType == KEY_EVENT && r.Event.KeyEvent.bKeyDown &&
         r.Event.KeyEvent.uChar.UnicodeChar != 0;
}

class ConsoleIn : public KeySource {
 public:
  Result<Chunk> Read(int timeout_ms) override {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      DWORD wait = INFINITE;
      if (timeout_ms >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        wait = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
      }
      DWORD r = WaitForSingleObject(in, wait);
      if (r == WAIT_TIMEOUT) return Chunk{};
      if (r != WAIT_OBJECT_0) return Errorf("reading the console: {}", WaitError());
      INPUT_RECORD records[64];
      DWORD n = 0;
      if (!PeekConsoleInputW(in, records, 64, &n)) {
        return Errorf("reading the console: {}", os::WindowsErrorText(GetLastError()));
      }
      bool text = false;
      for (DWORD i = 0; i < n; ++i) text = text || TypesSomething(records[i]);
      if (!text) {
        // Nothing to type: drop those events and wait on.
        ReadConsoleInputW(in, records, n, &n);
        continue;
      }
      // With virtual-terminal input the console gives the keys as the
      // bytes a POSIX terminal would send; read as UTF-16, handed on as
      // UTF-8 for the one decoder.
      wchar_t buf[256];
      DWORD got = 0;
      if (!ReadConsoleW(in, buf, 256, &got, nullptr)) {
        return Errorf("reading the console: {}", os::WindowsErrorText(GetLastError()));
      }
      if (got == 0) return Chunk{"", true};
      return Chunk{os::Narrow(std::wstring_view(buf, got)), false};
    }
  }
  bool IsConsole() const override { return true; }

 private:
  static std::string WaitError() { return os::WindowsErrorText(GetLastError()); }
};

class ConsoleOut : public Output {
 public:
  Result<void> Write(std::string_view bytes) override {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(out, &mode)) {
      // The console's code page need not be UTF-8: it is given UTF-16.
      std::wstring text = os::Widen(bytes);
      std::wstring_view rest = text;
      while (!rest.empty()) {
        DWORD n = 0;
        if (!WriteConsoleW(out, rest.data(), static_cast<DWORD>(rest.size()), &n, nullptr) ||
            n == 0) {
          return Errorf("writing the console: {}", os::WindowsErrorText(GetLastError()));
        }
        rest.remove_prefix(n);
      }
      return {};
    }
    while (!bytes.empty()) {
      DWORD n = 0;
      if (!WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) || n == 0) {
        return Errorf("writing the console: {}", os::WindowsErrorText(GetLastError()));
      }
      bytes.remove_prefix(n);
    }
    return {};
  }
  int Width() const override { return ConsoleWidth(); }
};

}  // namespace

KeySource& ConsoleInput() {
  static ConsoleIn in;
  return in;
}

Output& ConsoleOutput() {
  static ConsoleOut out;
  return out;
}

int ConsoleWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  for (DWORD h : {STD_OUTPUT_HANDLE, STD_INPUT_HANDLE}) {
    if (GetConsoleScreenBufferInfo(GetStdHandle(h), &info)) {
      return info.srWindow.Right - info.srWindow.Left + 1;
    }
  }
  return 0;
}

bool StdinIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool EnableVirtualTerminalOutput() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // The mode stays 0 when it cannot be read, and is written back anyway.
  GetConsoleMode(out, &mode);
  return SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace tq::term
