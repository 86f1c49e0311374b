// Scanning the inside of JSON string literals a word at a time.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace tq::json_text {

// The first byte of [p, end) that ends a run of plain string text: a quote,
// a backslash or a control character; end when there is none. Eight bytes
// at a time; of the bytes the test flags, the lowest is always a true one.
inline const char* StringStop(const char* p, const char* end) {
  constexpr uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    uint64_t q = w ^ (kOnes * '"'), b = w ^ (kOnes * '\\');
    uint64_t hit = (((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((w - kOnes * 0x20) & ~w)) & kHigh;
    if (hit != 0) return p + std::countr_zero(hit) / 8;
    p += 8;
  }
  while (p != end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
  return p;
}

}  // namespace tq::json_text
