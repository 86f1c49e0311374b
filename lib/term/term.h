// Raw console input and output for interactive questions: the key codes
// the questions act on, the byte source and writer they use (the console or
// an injected double), and the sequences that hide and show the cursor.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/result.h"

namespace tq::term {

// Key codes as the reader reports them. Printable keys are their rune.
inline constexpr char32_t kKeyNone = 0;       // reported once at the start of a read
inline constexpr char32_t kKeyLeft = 2;       // left arrow, Ctrl-B
inline constexpr char32_t kKeyInterrupt = 3;  // Ctrl-C
inline constexpr char32_t kKeyEnd = 4;        // Ctrl-D
inline constexpr char32_t kKeyRight = 6;      // right arrow, Ctrl-F
inline constexpr char32_t kKeyBackspace = 8;  // Backspace and DEL
inline constexpr char32_t kKeyEnter = 13;     // CR and LF
inline constexpr char32_t kKeyDown = 14;      // down arrow, Ctrl-N
inline constexpr char32_t kKeyUp = 16;        // up arrow, Ctrl-P

inline constexpr std::string_view kHideCursor = "\x1b[?25l";
inline constexpr std::string_view kShowCursor = "\x1b[?25h";

// The reader's end errors, compared by identity.
inline constexpr Sentinel ErrInterrupt{"interrupt"};
inline constexpr Sentinel ErrEndOfInput{"EOF"};

// Where key bytes come from.
class KeySource {
 public:
  virtual ~KeySource() = default;
  struct Chunk {
    std::string bytes;  // empty when the wait timed out
    bool end = false;   // no more bytes will come
  };
  // Waits up to `timeout_ms` (-1: no limit) for bytes.
  virtual Result<Chunk> Read(int timeout_ms) = 0;
  // True when the source is the process's console (raw mode applies).
  virtual bool IsConsole() const { return false; }
};

// Where drawings go; each Write is sent as one piece.
class Output {
 public:
  virtual ~Output() = default;
  virtual Result<void> Write(std::string_view bytes) = 0;
  // Columns of the console, 0 when unknown.
  virtual int Width() const { return 0; }
};

// The process's console: standard input and standard output.
KeySource& ConsoleInput();
Output& ConsoleOutput();
// Columns of the console (standard output, else standard input), 0 when
// neither is a terminal.
int ConsoleWidth();
// True when standard input is a terminal.
bool StdinIsTerminal();
// Windows: adds virtual-terminal processing to standard output's console
// mode (read as 0 when it cannot be), so that colour and cursor sequences
// render; true when the new mode was set. Elsewhere terminals need nothing
// and this does nothing (false).
bool EnableVirtualTerminalOutput();

// The streams a question reads and draws with; empty members mean the
// console.
struct Stdio {
  KeySource* In = nullptr;
  Output* Out = nullptr;
  KeySource& InOrConsole() const { return In != nullptr ? *In : ConsoleInput(); }
  Output& OutOrConsole() const { return Out != nullptr ? *Out : ConsoleOutput(); }
};

}  // namespace tq::term
