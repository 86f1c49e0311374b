// The Windows console half of lib/term against the real console functions
// (run under wine). Without a console every call fails cleanly; the
// *Console* tests need one and also run under a terminal (ctest's
// ConsoleUnderTerminal entries), where wine gives the program a console.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>

#include "lib/term/raw.h"
#include "lib/term/term.h"

namespace tq::term {
namespace {

// Swaps one standard handle for the life of the object.
class StdHandle {
 public:
  StdHandle(DWORD which, HANDLE h) : which_(which), old_(GetStdHandle(which)) {
    SetStdHandle(which, h);
  }
  ~StdHandle() { SetStdHandle(which_, old_); }

 private:
  DWORD which_;
  HANDLE old_;
};

struct Pipe {
  HANDLE r = nullptr, w = nullptr;
  Pipe() { CreatePipe(&r, &w, nullptr, 1 << 16); }
  ~Pipe() {
    if (r) CloseHandle(r);
    if (w) CloseHandle(w);
  }
  std::string ReadAvailable() const {
    DWORD avail = 0;
    PeekNamedPipe(r, nullptr, 0, nullptr, &avail, nullptr);
    std::string out(avail, '\0');
    DWORD n = 0;
    if (avail > 0) ReadFile(r, out.data(), avail, &n, nullptr);
    out.resize(n);
    return out;
  }
};

TEST(TermWin32, WithoutAConsoleEverythingFailsCleanly) {
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(nul, INVALID_HANDLE_VALUE);
  Pipe out;
  {
    StdHandle in(STD_INPUT_HANDLE, nul);
    StdHandle o(STD_OUTPUT_HANDLE, out.w);
    EXPECT_FALSE(StdinIsTerminal());
    EXPECT_EQ(ConsoleWidth(), 0);
    auto raw = RawMode::Enable();
    ASSERT_FALSE(raw);
    EXPECT_EQ(raw.error().Text(), "standard input is not a terminal");
    // The mode of a pipe cannot be read or set: nothing happens.
    EXPECT_FALSE(EnableVirtualTerminalOutput());
    // Drawings reach a pipe byte for byte.
    ASSERT_TRUE(ConsoleOutput().Write("caf\xc3\xa9 \x1b[1mbold\x1b[0m\n"));
  }
  CloseHandle(nul);
  EXPECT_EQ(out.ReadAvailable(), "caf\xc3\xa9 \x1b[1mbold\x1b[0m\n");
}

bool HaveConsole() { return GetConsoleWindow() != nullptr || AllocConsole(); }

// The run under a terminal must have a console; elsewhere none is a skip.
bool ConsoleRequired() { return std::getenv("TQ_REQUIRE_CONSOLE") != nullptr; }

HANDLE ConsoleIn() {
  return CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

HANDLE ConsoleOut() {
  return CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

INPUT_RECORD Key(wchar_t c, bool down) {
  INPUT_RECORD r{};
  r.EventType = KEY_EVENT;
  r.Event.KeyEvent.bKeyDown = down;
  r.Event.KeyEvent.wRepeatCount = 1;
  r.Event.KeyEvent.uChar.UnicodeChar = c;
  return r;
}

TEST(TermWin32Console, VirtualTerminalOutputAndRawInputModes) {
  if (!HaveConsole()) {
    if (ConsoleRequired()) FAIL() << "no console";
    GTEST_SKIP() << "needs a console";
  }
  HANDLE in = ConsoleIn(), out = ConsoleOut();
  StdHandle si(STD_INPUT_HANDLE, in);
  StdHandle so(STD_OUTPUT_HANDLE, out);
  DWORD mode = 0;
  ASSERT_TRUE(GetConsoleMode(out, &mode));
  SetConsoleMode(out, mode & ~ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  EXPECT_TRUE(EnableVirtualTerminalOutput());
  DWORD now = 0;
  GetConsoleMode(out, &now);
  EXPECT_NE(now & ENABLE_VIRTUAL_TERMINAL_PROCESSING, 0u);
  EXPECT_TRUE(StdinIsTerminal());
  EXPECT_GT(ConsoleWidth(), 0);

  DWORD before = 0;
  ASSERT_TRUE(GetConsoleMode(in, &before));
  {
    auto raw = RawMode::Enable();
    ASSERT_TRUE(raw) << raw.error().Text();
    EXPECT_FALSE(RawMode::Enable()) << "one raw mode at a time";
    DWORD during = 0;
    GetConsoleMode(in, &during);
    EXPECT_EQ(during & (ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT), 0u);
    EXPECT_NE(during & ENABLE_VIRTUAL_TERMINAL_INPUT, 0u);
  }
  DWORD after = 0;
  GetConsoleMode(in, &after);
  EXPECT_EQ(after, before);
  CloseHandle(in);
  CloseHandle(out);
}

TEST(TermWin32Console, KeysArriveAsUtf8AndOtherEventsAreSkipped) {
  if (!HaveConsole()) {
    if (ConsoleRequired()) FAIL() << "no console";
    GTEST_SKIP() << "needs a console";
  }
  HANDLE in = ConsoleIn();
  StdHandle si(STD_INPUT_HANDLE, in);
  auto raw = RawMode::Enable();
  ASSERT_TRUE(raw) << raw.error().Text();
  FlushConsoleInputBuffer(in);
  // Nothing typed: the wait ends at its limit.
  auto start = std::chrono::steady_clock::now();
  auto none = ConsoleInput().Read(100);
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_EQ(none->bytes, "");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
  // Releases and focus changes type nothing; the keys come as UTF-8.
  INPUT_RECORD records[4] = {Key(L'x', false), Key(L'\u00e9', true), Key(L'\u00e9', false),
                             Key(L'\u20ac', true)};
  INPUT_RECORD focus{};
  focus.EventType = FOCUS_EVENT;
  DWORD n = 0;
  ASSERT_TRUE(WriteConsoleInputW(in, &focus, 1, &n));
  ASSERT_TRUE(WriteConsoleInputW(in, records, 4, &n));
  std::string got;
  for (int i = 0; i < 10 && got.size() < 5; ++i) {
    auto chunk = ConsoleInput().Read(1000);
    ASSERT_TRUE(chunk) << chunk.error().Text();
    got += chunk->bytes;
  }
  EXPECT_EQ(got, "\xc3\xa9\xe2\x82\xac");
  CloseHandle(in);
}

}  // namespace
}  // namespace tq::term
