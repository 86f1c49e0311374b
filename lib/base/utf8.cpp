/*
 * Turns UTF-8 bytes into code points and back, with DecodeRune as the one place that decides what
 * is valid. Valid, RuneCount and ToValid walk a string through it; since a 0 return means no
 * progress, each of them has to stop or step a byte by itself. FullRune repeats the lead-byte
 * ranges without decoding, and AppendRune is the writing side.
 */
#include "lib/base/utf8.h"

namespace tq::utf8 {

size_t DecodeRune(std::string_view s, size_t i, uint32_t* rune) {
  *rune = kRuneError;
  if (i >= s.size()) return 0;
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    *rune = c;
    return 1;
  }
  size_t n;
  uint32_t r;
  uint32_t min;
  // C0 and C1 are left out because they could only start overlong ASCII, and F5 upwards would pass
  // U+10FFFF. min is the smallest value that needs n bytes: E0 80 80 gives 0, below 0x800, and is
  // refused at the end.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, r = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, r = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, r = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    unsigned char cc = b(i + k);
    if ((cc & 0xC0) != 0x80) return 0;
    r = (r << 6) | (cc & 0x3F);
  }
  if (r < min || r > kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) return 0;
  *rune = r;
  return n;
}

bool FullRune(std::string_view s, size_t i) {
  if (i >= s.size()) return false;
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t have = s.size() - i;
  size_t need = (c >= 0xC2 && c <= 0xDF)   ? 2
                : (c >= 0xE0 && c <= 0xEF) ? 3
                : (c >= 0xF0 && c <= 0xF4) ? 4
                                           : 1;
  if (have >= need) return true;
  // Short: full anyway when what is there can never become valid.
  unsigned char lo = 0x80, hi = 0xBF;
  // These leads narrow the second byte: E0 and F0 rule out overlong forms, ED surrogates, F4
  // values above U+10FFFF. So ED A0 at the end of s is already full.
  if (c == 0xE0) lo = 0xA0;
  if (c == 0xED) hi = 0x9F;
  if (c == 0xF0) lo = 0x90;
  if (c == 0xF4) hi = 0x8F;
  if (have > 1 && (b(i + 1) < lo || b(i + 1) > hi)) return true;
  if (have > 2 && (b(i + 2) < 0x80 || b(i + 2) > 0xBF)) return true;
  return false;
}

size_t RuneLen(uint32_t r) {
  if (r < 0x80) return 1;
  if (r < 0x800) return 2;
  if (r >= 0xD800 && r <= 0xDFFF) return 0;
  if (r < 0x10000) return 3;
  if (r <= kMaxRune) return 4;
  return 0;
}

void AppendRune(std::string& out, uint32_t r) {
  // Done first, so that the branches below can choose the length by size alone.
  if (RuneLen(r) == 0) r = kRuneError;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool Valid(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    uint32_t r;
    size_t n = DecodeRune(s, i, &r);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

size_t RuneCount(std::string_view s) {
  size_t count = 0;
  size_t i = 0;
  while (i < s.size()) {
    uint32_t r;
    size_t n = DecodeRune(s, i, &r);
    // Stepping one byte resumes at the next possible lead: E2 82 41 counts as 3.
    i += n == 0 ? 1 : n;
    ++count;
  }
  return count;
}

std::string ToValid(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    uint32_t r;
    size_t n = DecodeRune(s, i, &r);
    if (n == 0) {
      // One bad byte becomes three here, so out can outgrow the reserved size.
      AppendRune(out, kRuneError);
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace tq::utf8
