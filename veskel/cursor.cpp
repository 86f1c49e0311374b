/*
 * Holds a question's text as runes and edits it at a caret, so one step of Position is one code
 * point however many bytes it takes in UTF-8. NewCursor decodes the starting text, Listen passes
 * incoming text and keys to the editing methods, and the format methods encode the result again
 * with the caret drawn in.
 */
#include "veskel/cursor.h"

#include "lib/base/utf8.h"

namespace tq::veskel {

std::u32string DefaultCursor(std::u32string_view) { return U"\u2588"; }

std::u32string Runes(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    uint32_t r = 0;
    std::size_t n = utf8::DecodeRune(s, i, &r);
    out.push_back(r);
    // A decode that consumes nothing still advances one byte, or the loop would not end.
    i += n == 0 ? 1 : n;
  }
  return out;
}

std::string Utf8(std::u32string_view runes) {
  std::string out;
  for (char32_t r : runes) utf8::AppendRune(out, r);
  return out;
}

Cursor NewCursor(std::string_view start, Pointer pointer, bool erase_default) {
  Cursor c;
  c.Caret = pointer ? std::move(pointer) : Pointer(DefaultCursor);
  c.input = Runes(start);
  c.erase = erase_default;
  if (!erase_default) c.End();
  return c;
}

void Cursor::Clamp() {
  if (Position < 0) Position = 0;
  if (Position > static_cast<std::int64_t>(input.size())) {
    Position = static_cast<std::int64_t>(input.size());
  }
}

std::string Cursor::Get() const { return Utf8(input); }

std::string Cursor::FormatRunes(const std::u32string& runes) const {
  const Pointer& p = Caret ? Caret : Pointer(DefaultCursor);
  auto i = static_cast<std::size_t>(Position);
  // "abc" at Position 1 shows a, the block, then c; at Position 3 no rune is covered and the caret
  // is appended.
  if (i < runes.size()) {
    std::u32string out = runes.substr(0, i);
    out += p(std::u32string_view(runes).substr(i, 1));
    out += runes.substr(i + 1);
    return Utf8(out);
  }
  return Utf8(runes + p(std::u32string_view()));
}

std::string Cursor::Format() const { return FormatRunes(input); }

std::string Cursor::FormatMask(char32_t mask) const {
  return FormatRunes(std::u32string(input.size(), mask));
}

void Cursor::Update(std::u32string_view text) {
  // Position is public, and insert throws when it lies past the end.
  Clamp();
  input.insert(static_cast<std::size_t>(Position), text);
  Position += static_cast<std::int64_t>(text.size());
}

void Cursor::Replace(std::u32string_view text) {
  input = std::u32string(text);
  End();
}

void Cursor::Backspace() {
  Clamp();
  if (Position == 0) return;
  input.erase(static_cast<std::size_t>(Position - 1), 1);
  --Position;
}

void Cursor::Move(std::int64_t by) {
  Position += by;
  Clamp();
}

term::ListenResult Cursor::Listen(const std::u32string& line, int pos, char32_t key) {
  (void)pos;
  if (!line.empty()) Update(line);
  switch (key) {
    case term::kKeyNone:
      break;
    case term::kKeyEnter:
      // Enter leaves erase set and the text untouched, so a pending default becomes the answer.
      return {input, static_cast<int>(Position), false};
    case term::kKeyBackspace:
      if (erase) {
        erase = false;
        Replace(U"");
      }
      Backspace();
      break;
    case term::kKeyRight:
      erase = false;
      Move(1);
      break;
    case term::kKeyLeft:
      Move(-1);
      break;
    default:
      // Ordinary text has already come in through line. With a default pending, that insertion is
      // wiped along with it and key alone is put back.
      if (erase) {
        erase = false;
        Replace(U"");
        Update(std::u32string(1, key));
      }
      break;
  }
  Clamp();
  return {input, static_cast<int>(Position), true};
}

}  // namespace tq::veskel
