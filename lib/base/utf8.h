// UTF-8 as Go's unicode/utf8 reads and writes it. The one copy every
// library uses: the JSON and YAML codecs, templates, the tab writer and the
// terminal's key decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tq::utf8 {

inline constexpr uint32_t kRuneError = 0xFFFD;
inline constexpr uint32_t kMaxRune = 0x10FFFF;

// Decodes one sequence at s[i]; returns its length, or 0 when the bytes there
// are not valid UTF-8 (overlong forms, surrogates, cut-off sequences), with
// *rune set to U+FFFD. i at or past the end also returns 0.
size_t DecodeRune(std::string_view s, size_t i, uint32_t* rune);

// Like DecodeRune, but tells a sequence that is only cut short by the end of
// `s` (it may complete with more bytes) from one that can never be valid.
bool FullRune(std::string_view s, size_t i);

// Appends the encoding of r; invalid runes (surrogates, above U+10FFFF)
// append U+FFFD, as Go's utf8.AppendRune does.
void AppendRune(std::string& out, uint32_t r);
size_t RuneLen(uint32_t r);  // bytes of r's encoding, 0 when invalid

bool Valid(std::string_view s);
// Number of runes; each invalid byte counts as one, as in Go.
size_t RuneCount(std::string_view s);
// Replaces every invalid byte with U+FFFD.
std::string ToValid(std::string_view s);

}  // namespace tq::utf8
