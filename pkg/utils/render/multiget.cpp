#include "pkg/utils/render/multiget.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lib/base/json_text.h"
#include "pkg/utils/jsonpath/jsonpath.h"

namespace tq::utils::render {
namespace {

// Deeper objects are left to the query, whose own limit then applies.
constexpr std::size_t kMaxLevel = 64;

// The rest of a string from `*i`, past its closing quote; whether it has
// escapes.
[[gnu::noinline]] bool SkipStringRest(std::string_view s, std::size_t* i) {
  bool escaped = false;
  const char* const end = s.data() + s.size();
  while (*i < s.size()) {
    const std::size_t at =
        static_cast<std::size_t>(json_text::StringStop(s.data() + *i, end) - s.data());
    if (at >= s.size()) {
      *i = s.size();
      break;
    }
    if (s[at] == '\\') {
      escaped = true;
      *i = at + 2;
      continue;
    }
    *i = at + 1;
    if (s[at] == '"') break;
  }
  return escaped;
}

// Past the string whose opening quote is at `*i`; whether it has escapes.
inline bool SkipString(std::string_view s, std::size_t* i) {
  ++*i;
  if (*i < s.size()) {
    if (const char* q = json_text::PlainStringEnd(s.data() + *i, s.data() + s.size())) {
      *i = static_cast<std::size_t>(q - s.data()) + 1;
      return false;
    }
  }
  return SkipStringRest(s, i);
}

void SkipSpace(std::string_view s, std::size_t* i) {
  while (*i < s.size() && static_cast<unsigned char>(s[*i]) <= ' ') ++*i;
}

// The next member of the object being read at `*i`: its key (unescaped
// into `unescaped` when it has escapes), with `*i` left at its value.
// False at the object's '}' (then passed) or the text's end.
bool NextMember(std::string_view s, std::size_t* i, std::string& unescaped, std::string_view* key) {
  while (true) {
    SkipSpace(s, i);
    if (*i >= s.size()) return false;
    if (s[*i] == '}') {
      ++*i;
      return false;
    }
    if (s[*i] != ',') break;
    ++*i;
  }
  const std::size_t key_start = *i;
  const bool escaped = SkipString(s, i);
  *key = s.substr(key_start + 1, *i - key_start - 2);
  if (escaped) {
    unescaped = jsonpath::Parse(s.substr(key_start, *i - key_start)).str;
    *key = unescaped;
  }
  SkipSpace(s, i);
  ++*i;  // ':'
  SkipSpace(s, i);
  return true;
}

// Past the bracket that closes `depth` open containers (at 0, past the
// container that starts at `*i`), byte by byte through `stop` at least.
void SkipToCloseBytes(std::string_view s, std::size_t* i, int& depth, std::size_t stop) {
  while (*i < s.size() && *i < stop) {
    char d = s[*i];
    if (d == '"') {
      SkipString(s, i);
      continue;
    }
    ++*i;
    if (d == '{' || d == '[') {
      ++depth;
    } else if ((d == '}' || d == ']') && --depth == 0) {
      return;
    }
  }
}

#if defined(__SSE2__)
// The bytes of a 64-byte block that matter to skipping, one bit each.
struct Block64 {
  uint64_t quote = 0, backslash = 0, open = 0, close = 0;
};

// One load per 16 bytes for all four sets: with bit 5 set, '[' reads as
// '{' and ']' as '}', and no other byte reads as either.
inline Block64 Scan64(const char* p) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i fold = _mm_set1_epi8(0x20);
  const __m128i open = _mm_set1_epi8('{');
  const __m128i close = _mm_set1_epi8('}');
  Block64 b;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i folded = _mm_or_si128(v, fold);
    auto bits = [k](__m128i eq) {
      return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(eq))) << (16 * k);
    };
    b.quote |= bits(_mm_cmpeq_epi8(v, quote));
    b.backslash |= bits(_mm_cmpeq_epi8(v, backslash));
    b.open |= bits(_mm_cmpeq_epi8(folded, open));
    b.close |= bits(_mm_cmpeq_epi8(folded, close));
  }
  return b;
}

// Without the POPCNT instruction in the target, std::popcount is a call
// into the compiler's runtime; this stays in line.
inline int Popcount(uint64_t x) {
#if defined(__POPCNT__)
  return std::popcount(x);
#else
  x -= (x >> 1) & 0x5555555555555555;
  x = (x & 0x3333333333333333) + ((x >> 2) & 0x3333333333333333);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0f;
  return static_cast<int>((x * 0x0101010101010101) >> 56);
#endif
}

// Each bit the parity of the bits at and below it: set from an opening
// quote through the byte before its closing one.
inline uint64_t PrefixXor(uint64_t x) {
  for (int shift = 1; shift < 64; shift *= 2) x ^= x << shift;
  return x;
}
#endif

void SkipToClose(std::string_view s, std::size_t* i, int depth) {
#if defined(__SSE2__)
  // 64 bytes at a time: the quotes say which brackets are inside strings,
  // and a block closing fewer containers than are open is passed whole. A
  // block with a backslash is read byte by byte.
  bool in_string = false;
  while (s.size() - *i >= 64) {
    const Block64 block = Scan64(s.data() + *i);
    if (block.backslash != 0) {
      if (in_string) {
        SkipStringRest(s, i);
        in_string = false;
      } else {
        SkipToCloseBytes(s, i, depth, *i + 64);
        if (depth == 0) return;
      }
      continue;
    }
    uint64_t strings = PrefixXor(block.quote);
    if (in_string) strings = ~strings;
    const uint64_t open = block.open & ~strings;
    const uint64_t close = block.close & ~strings;
    const int closes = Popcount(close);
    if (closes < depth) {
      depth += Popcount(open) - closes;
      in_string = (strings >> 63) != 0;
      *i += 64;
      continue;
    }
    for (uint64_t brackets = open | close; brackets != 0; brackets &= brackets - 1) {
      const int at = std::countr_zero(brackets);
      if ((open >> at) & 1) {
        ++depth;
      } else if (--depth == 0) {
        *i += static_cast<std::size_t>(at) + 1;
        return;
      }
    }
    in_string = (strings >> 63) != 0;
    *i += 64;
  }
  if (in_string) SkipStringRest(s, i);
#endif
  SkipToCloseBytes(s, i, depth, s.size());
}

}  // namespace

std::optional<std::vector<std::string>> KeyPath(std::string_view path) {
  if (path.empty()) return std::nullopt;
  std::vector<std::string> keys(1);
  for (std::size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (std::string_view("*?|#@!{}[]()\"',=<>%~:").find(c) != std::string_view::npos) {
      return std::nullopt;
    }
    if (c == '\\') {
      if (++i == path.size()) return std::nullopt;
      keys.back() += path[i];
    } else if (c == '.') {
      if (keys.back().empty()) return std::nullopt;
      keys.emplace_back();
    } else {
      keys.back() += c;
    }
  }
  if (keys.back().empty()) return std::nullopt;
  return keys;
}

void SkipJSON(std::string_view s, std::size_t* i) {
  char c = s[*i];
  if (c == '"') {
    SkipString(s, i);
    return;
  }
  if (c != '{' && c != '[') {
    while (*i < s.size()) {
      char d = s[*i];
      if (static_cast<unsigned char>(d) <= ' ' || d == ',' || d == '}' || d == ']') return;
      ++*i;
    }
    return;
  }
  SkipToClose(s, i, 0);
}

std::optional<std::size_t> MemberStart(std::string_view object, std::string_view key) {
  std::size_t i = 1;
  std::string unescaped;
  std::string_view name;
  while (NextMember(object, &i, unescaped, &name)) {
    if (name == key) return i;
    SkipJSON(object, &i);
  }
  return std::nullopt;
}

MultiGet::MultiGet(const std::vector<std::vector<std::string>>& paths)
    : paths_(paths), scratch_(kMaxLevel) {}

const std::vector<MultiGet::Result>& MultiGet::Run(std::string_view object, std::size_t* end) {
  results_.assign(paths_.size(), Result{});
  text_ = object;
  pending_.resize(paths_.size());
  for (std::size_t k = 0; k < pending_.size(); ++k) pending_[k] = k;
  std::size_t i = 1;
  const bool closed = Object(&i, pending_, 0);
  if (end != nullptr) {
    if (!closed) SkipToClose(object, &i, 1);
    *end = i;
  }
  return results_;
}

// The members of the object whose '{' is just before `*i`, through its
// '}'. `pending` are the paths still looking, at their key `level`; those
// resolved here are taken out.
bool MultiGet::Object(std::size_t* i, std::vector<std::size_t>& pending, std::size_t level) {
  std::vector<std::size_t>& hits = scratch_[level].hits;
  std::vector<std::size_t>& deeper = scratch_[level].deeper;
  std::string unescaped;
  std::string_view key;
  while (NextMember(text_, i, unescaped, &key)) {
    hits.clear();
    deeper.clear();
    for (std::size_t p : pending) {
      if (paths_[p][level] == key) (paths_[p].size() == level + 1 ? hits : deeper).push_back(p);
    }
    if (hits.empty() && deeper.empty()) {
      SkipJSON(text_, i);
      continue;
    }
    const std::size_t value_start = *i;
    const char c = text_[*i];
    if (!deeper.empty() && c == '{' && level + 1 < kMaxLevel) {
      ++*i;
      Object(i, deeper, level + 1);
    } else {
      // Through an array (or too deep) the query decides; through a
      // scalar the path looks on at later members.
      if (c == '[' || c == '{') {
        for (std::size_t p : deeper) results_[p].state = State::kAsk;
      }
      SkipJSON(text_, i);
    }
    for (std::size_t p : hits) {
      results_[p] = {State::kFound, text_.substr(value_start, *i - value_start)};
    }
    // Found or left to the query: done. Still missing: a later member
    // with the same key may have it.
    std::erase_if(pending, [&](std::size_t p) { return results_[p].state != State::kMissing; });
    if (pending.empty() && level == 0) return false;
  }
  return true;
}

}  // namespace tq::utils::render
