// Valid: whether a text is one complete JSON value.
#include <cctype>
#include <cstring>
#include <string>

#include "lib/base/json_text.h"
#include "lib/jsonpath/gjson.h"
#include "lib/jsonpath/internal.h"

namespace tq::jsonpath {

namespace {

using internal::IsWs;

// Most answers have no space between tokens: the test before the loop
// keeps that case to one comparison.
inline const char* SkipWs(const char* p, const char* end) {
  while (p != end && IsWs(*p)) ++p;
  return p;
}

// The whole check, for strings with escapes or control characters: past
// the closing quote, or null.
[[gnu::noinline]] const char* StringSlow(const char* p, const char* end) {
  for (;;) {
    p = json_text::StringStop(p, end);
    if (p == end) return nullptr;
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') return p + 1;
    if (c < ' ') return nullptr;
    // A backslash.
    if (++p == end) return nullptr;
    switch (*p) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        ++p;
        break;
      case 'u':
        for (int k = 0; k < 4; ++k) {
          if (++p == end || !std::isxdigit(static_cast<unsigned char>(*p))) return nullptr;
        }
        ++p;
        break;
      default:
        return nullptr;
    }
  }
}

// Past the string whose text starts at `p` (after its opening quote), or
// null when it is not a valid string.
inline const char* String(const char* p, const char* end) {
  if (const char* q = json_text::PlainStringEnd(p, end)) return q + 1;
  return StringSlow(p, end);
}

inline bool Digit(const char* p, const char* end) { return p != end && *p >= '0' && *p <= '9'; }

inline const char* Digits(const char* p, const char* end) {
  while (Digit(p, end)) ++p;
  return p;
}

// Past the number at `p`, or null.
const char* Number(const char* p, const char* end) {
  if (*p == '-') ++p;
  if (!Digit(p, end)) return nullptr;
  p = *p == '0' ? p + 1 : Digits(p, end);
  if (p != end && *p == '.') {
    if (!Digit(++p, end)) return nullptr;
    p = Digits(p, end);
  }
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p != end && (*p == '+' || *p == '-')) ++p;
    if (!Digit(p, end)) return nullptr;
    p = Digits(p, end);
  }
  return p;
}

inline bool Word(const char* p, const char* end, const char* word, std::size_t n) {
  return static_cast<std::size_t>(end - p) >= n && std::memcmp(p, word, n) == 0;
}

}  // namespace

// One pass over the text, as a state machine: listings of megabytes are
// checked before anything is printed, so this runs over every byte of them.
// Iterative, so that deep nesting cannot exhaust the stack.
// kPartial: the text may go on past `end`. Every decision that the end
// settles (a refused byte may be the start of what is missing; a number or
// an empty container may continue) then stops with kMore instead, the state
// left at the last token boundary, where a later run picks it up.
template <bool kPartial>
ValidState::Outcome ValidState::Run(std::string_view d, ValidState& st) {
  const char* const base = d.data();
  const char* p = base + st.pos_;
  const char* const end = base + d.size();
  std::string& open = st.open_;
  // Where a refusal leads: in a partial run back to the last boundary.
#define TQ_REFUSE                                              \
  do {                                                         \
    if constexpr (kPartial) return ValidState::Outcome::kMore; \
    return ValidState::Outcome::kInvalid;                      \
  } while (0)
#define TQ_BOUNDARY(label)                     \
  do {                                         \
    if constexpr (kPartial) {                  \
      st.pos_ = static_cast<size_t>(p - base); \
      st.at_ = label;                          \
    }                                          \
  } while (0)
  switch (st.at_) {
    case kKey:
      goto key;
    case kAfter:
      goto after;
    case kValue:
      break;
  }
value:
  TQ_BOUNDARY(kValue);
  p = SkipWs(p, end);
  if (p == end) TQ_REFUSE;
  switch (*p) {
    case '{':
      p = SkipWs(p + 1, end);
      if (kPartial && p == end) TQ_REFUSE;
      if (p != end && *p == '}') {
        ++p;
        goto after;
      }
      open.push_back('{');
      goto key;
    case '[':
      p = SkipWs(p + 1, end);
      if (kPartial && p == end) TQ_REFUSE;
      if (p != end && *p == ']') {
        ++p;
        goto after;
      }
      open.push_back('[');
      goto value;
    case '"':
      p = String(p + 1, end);
      if (p == nullptr) TQ_REFUSE;
      goto after;
    case 't':
      if (!Word(p, end, "true", 4)) TQ_REFUSE;
      p += 4;
      goto after;
    case 'n':
      if (!Word(p, end, "null", 4)) TQ_REFUSE;
      p += 4;
      goto after;
    case 'f':
      if (!Word(p, end, "false", 5)) TQ_REFUSE;
      p += 5;
      goto after;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      p = Number(p, end);
      if (p == nullptr || (kPartial && p == end)) TQ_REFUSE;
      goto after;
    default:
      TQ_REFUSE;
  }
key:  // after '{' or an object's ','
  TQ_BOUNDARY(kKey);
  p = SkipWs(p, end);
  if (p == end || *p != '"') TQ_REFUSE;
  p = String(p + 1, end);
  if (p == nullptr) TQ_REFUSE;
  p = SkipWs(p, end);
  if (p == end || *p != ':') TQ_REFUSE;
  ++p;
  goto value;
after:  // a value ended
  TQ_BOUNDARY(kAfter);
  p = SkipWs(p, end);
  if (open.empty()) {
    if (p == end) return kPartial ? ValidState::Outcome::kMore : ValidState::Outcome::kValid;
    return ValidState::Outcome::kInvalid;
  }
  if (p == end) TQ_REFUSE;
  if (*p == ',') {
    ++p;
    if (open.back() == '{') goto key;
    goto value;
  }
  if (*p != (open.back() == '{' ? '}' : ']')) TQ_REFUSE;
  ++p;
  open.pop_back();
  goto after;
#undef TQ_BOUNDARY
#undef TQ_REFUSE
}

bool Valid(std::string_view d) {
  ValidState st;
  st.open_.reserve(32);
  return ValidState::Run<false>(d, st) == ValidState::Outcome::kValid;
}

void ValidState::Feed(std::string_view so_far) {
  if (outcome_ != Outcome::kMore || so_far.size() <= pos_) return;
  // A stretch that stopped short is run again only once at least as much
  // has arrived as it held, so a long token that keeps coming is read a
  // bounded number of times over.
  if (so_far.size() - tried_ < tried_ - pos_) return;
  tried_ = so_far.size();
  outcome_ = Run<true>(so_far, *this);
}

bool ValidState::Finish(std::string_view all) {
  if (outcome_ == Outcome::kInvalid) return false;
  if (all.size() < tried_) {
    // Not the text it was fed: checked whole.
    return Valid(all);
  }
  outcome_ = Run<false>(all, *this);
  return outcome_ == Outcome::kValid;
}

}  // namespace tq::jsonpath
