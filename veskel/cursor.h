// The text being edited in a question and its caret.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "lib/term/reader.h"

namespace tq::veskel {

// Draws the caret: gets the runes under it (one, or none at the end) and
// returns what to show in their place.
using Pointer = std::function<std::u32string(std::u32string_view under)>;
// The default caret: a full block whatever it is given.
std::u32string DefaultCursor(std::u32string_view under);

class Cursor {
 public:
  Pointer Caret;  // the caret function
  std::u32string input;
  std::int64_t Position = 0;
  bool erase = false;  // a pending default that the first ordinary key replaces

  std::string Get() const;
  std::string Format() const;
  std::string FormatMask(char32_t mask) const;
  void Update(std::u32string_view text);
  void Replace(std::u32string_view text);
  void Backspace();
  void Move(std::int64_t by);
  void Start() { Position = 0; }
  void End() { Position = static_cast<std::int64_t>(input.size()); }
  // The key listener of the text question.
  term::ListenResult Listen(const std::u32string& line, int pos, char32_t key);

 private:
  void Clamp();
  std::string FormatRunes(const std::u32string& runes) const;
};

Cursor NewCursor(std::string_view start, Pointer pointer, bool erase_default);

std::u32string Runes(std::string_view utf8);
std::string Utf8(std::u32string_view runes);

}  // namespace tq::veskel
