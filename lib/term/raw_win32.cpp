/*
 * Puts the Windows console into raw mode while a RawMode lives: Enable records the input and
 * output modes, changes them and registers a control handler, and the destructor undoes this. The
 * modes are kept twice, in the object for the destructor and in globals for the handler, which is
 * given no pointer to the object. g_active refuses a second RawMode and lets the handler restore
 * only once.
 */
#include <windows.h>

#include <atomic>

#include "lib/term/raw.h"
#include "lib/term/term.h"

namespace tq::term {
namespace {

DWORD g_saved_in = 0;
DWORD g_saved_out = 0;
std::atomic<bool> g_active{false};

void RestoreConsole() {
  if (!g_active.exchange(false)) return;
  SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), g_saved_in);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  // Sent before the old output mode returns, because the sequence takes effect only while
  // virtual-terminal processing is on.
  WriteFile(out, kShowCursor.data(), static_cast<DWORD>(kShowCursor.size()), &written, nullptr);
  SetConsoleMode(out, g_saved_out);
}

BOOL WINAPI OnConsoleEvent(DWORD type) {
  // Closing the window or logging off ends the process: put the console back first.
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT ||
      type == CTRL_BREAK_EVENT) {
    RestoreConsole();
  }
  // FALSE passes the event on to the next handler, in the end the default one, which ends the
  // process.
  return FALSE;
}

}  // namespace

struct RawMode::Impl {
  DWORD saved_in = 0;
  DWORD saved_out = 0;
};

RawMode::RawMode(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<RawMode>> RawMode::Enable() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  auto impl = std::make_unique<Impl>();
  // GetConsoleMode fails for a pipe or a file, so it doubles as the terminal check.
  if (!GetConsoleMode(in, &impl->saved_in)) return Error("standard input is not a terminal");
  if (g_active.load()) return Error("the console is already in raw mode");
  GetConsoleMode(out, &impl->saved_out);
  // Virtual-terminal input makes the console send the same escape
  // sequences for arrow keys as a POSIX terminal, so one decoder serves.
  DWORD raw_in = impl->saved_in;
  // Without ENABLE_PROCESSED_INPUT, Ctrl-C arrives as a character and not as a console event.
  raw_in &= ~(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
  raw_in |= ENABLE_VIRTUAL_TERMINAL_INPUT;
  if (!SetConsoleMode(in, raw_in)) return Error("setting the console mode failed");
  SetConsoleMode(out,
                 impl->saved_out | ENABLE_VIRTUAL_TERMINAL_PROCESSING | ENABLE_PROCESSED_OUTPUT);
  g_saved_in = impl->saved_in;
  g_saved_out = impl->saved_out;
  // Set after the saved modes, since the handler runs on a thread of its own and reads them once
  // it sees the flag.
  g_active.store(true);
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  return std::unique_ptr<RawMode>(new RawMode(std::move(impl)));
}

RawMode::~RawMode() {
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  g_active.store(false);
  SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), impl_->saved_in);
  SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), impl_->saved_out);
}

}  // namespace tq::term
