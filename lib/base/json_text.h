// Scanning JSON string literals and ASCII text many bytes at a time.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tq::json_text {

// The first byte of [p, end) that ends a run of plain string text: a quote,
// a backslash or a control character; end when there is none. Eight bytes
// at a time (of the bytes the word test flags, the lowest is always a true
// one); StringStop is this, or sixteen bytes at a time with SSE2.
inline const char* StringStopWords(const char* p, const char* end) {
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

[[gnu::always_inline]] inline const char* StringStop(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'),
                below_space = _mm_set1_epi8(0x1f);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A byte at most 0x1f, unsigned, is its own minimum with 0x1f.
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                     _mm_cmpeq_epi8(_mm_min_epu8(v, below_space), v));
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return p + std::countr_zero(static_cast<unsigned>(mask));
    p += 16;
  }
  while (p != end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
  return p;
#else
  return StringStopWords(p, end);
#endif
}

// The closing quote of a string whose text from `p` has neither escapes nor
// control characters (most strings); null otherwise, for the full check.
inline const char* PlainStringEnd(const char* p, const char* end) {
  const char* stop = StringStop(p, end);
  return stop != end && *stop == '"' ? stop : nullptr;
}

// The first byte of [p, end) outside printable ASCII (a space to '~'), or
// with `kBackslash` also the first backslash; end when there is none. Eight
// bytes at a time; AsciiStop is this, or sixteen at a time with SSE2.
template <bool kBackslash>
inline const char* AsciiStopWords(const char* p, const char* end) {
  constexpr uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  auto has_zero = [](uint64_t x) { return ((x - kOnes) & ~x & kHigh) != 0; };
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    bool bad = (w & kHigh) != 0 || has_zero(w ^ (kOnes * 0x7f)) ||
               (((w - kOnes * 0x20) & ~w & kHigh) != 0);
    if constexpr (kBackslash) bad = bad || has_zero(w ^ (kOnes * '\\'));
    if (bad) break;  // the bytes below say which
    p += 8;
  }
  for (; p != end; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c >= 0x7f || (kBackslash && c == '\\')) break;
  }
  return p;
}

template <bool kBackslash>
inline const char* AsciiStop(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi8(0x20), del = _mm_set1_epi8(0x7f),
                backslash = _mm_set1_epi8('\\');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed: bytes from 0x80 are negative, so below a space too.
    __m128i bad = _mm_or_si128(_mm_cmplt_epi8(v, below), _mm_cmpeq_epi8(v, del));
    if constexpr (kBackslash) bad = _mm_or_si128(bad, _mm_cmpeq_epi8(v, backslash));
    const int mask = _mm_movemask_epi8(bad);
    if (mask != 0) return p + std::countr_zero(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  return AsciiStopWords<kBackslash>(p, end);
}

}  // namespace tq::json_text
