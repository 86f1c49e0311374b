#include <windows.h>

#include "lib/term/term.h"

namespace tq::term {
namespace {

class ConsoleIn : public KeySource {
 public:
  Result<Chunk> Read(int timeout_ms) override {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD wait = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
    if (WaitForSingleObject(in, wait) != WAIT_OBJECT_0) return Chunk{};
    // With virtual-terminal input the console delivers key presses as the
    // bytes a POSIX terminal would send.
    char buf[256];
    DWORD n = 0;
    if (!ReadFile(in, buf, sizeof buf, &n, nullptr)) return Error("reading the console failed");
    if (n == 0) return Chunk{"", true};
    return Chunk{std::string(buf, n), false};
  }
  bool IsConsole() const override { return true; }
};

class ConsoleOut : public Output {
 public:
  Result<void> Write(std::string_view bytes) override {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    while (!bytes.empty()) {
      DWORD n = 0;
      if (!WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr)) {
        return Error("writing the console failed");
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

}  // namespace tq::term
