// Encoding: the Go encoder's choices (sorted keys, quoting of strings that
// would read back as something else, literal blocks for multi-line text)
// and its emitter's layout, ported rule for rule so the bytes match.

#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "lib/base/encoding.h"
#include "lib/base/json_text.h"
#include "lib/base/utf8.h"
#include "lib/yaml/internal.h"

namespace tq::yaml::internal {
namespace {

enum class Style { kPlain, kSingle, kDouble, kLiteral };

// Byte at `i`, or 0 past the end (the Go code reads ahead unchecked).
inline unsigned char At(std::string_view s, size_t i) {
  return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
}
inline int Width(unsigned char b) {
  if ((b & 0x80) == 0) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 1;
}
inline bool IsSpace(std::string_view s, size_t i) { return At(s, i) == ' '; }
inline bool IsBreak(std::string_view s, size_t i) {
  unsigned char b = At(s, i);
  return b == '\r' || b == '\n' || (b == 0xC2 && At(s, i + 1) == 0x85) ||
         (b == 0xE2 && At(s, i + 1) == 0x80 && (At(s, i + 2) == 0xA8 || At(s, i + 2) == 0xA9));
}
inline bool IsBlank(std::string_view s, size_t i) { return At(s, i) == ' ' || At(s, i) == '\t'; }
inline bool IsBlankZ(std::string_view s, size_t i) {
  return IsBlank(s, i) || IsBreak(s, i) || At(s, i) == 0;
}
inline bool IsPrintable(std::string_view s, size_t i) {
  unsigned char b = At(s, i), b1 = At(s, i + 1), b2 = At(s, i + 2);
  return b == 0x0A || (b >= 0x20 && b <= 0x7E) || (b == 0xC2 && b1 >= 0xA0) ||
         (b > 0xC2 && b < 0xED) || (b == 0xED && b1 < 0xA0) || b == 0xEE ||
         (b == 0xEF && !(b1 == 0xBB && b2 == 0xBF) && !(b1 == 0xBF && (b2 == 0xBE || b2 == 0xBF)));
}

struct Analysis {
  bool multiline = false;
  bool flow_plain_allowed = false;
  bool block_plain_allowed = false;
  bool single_quoted_allowed = false;
  bool block_allowed = false;
  bool ascii = false;  // printable ASCII only: no breaks, a column a byte
};

bool PrintableASCII(std::string_view s) {
  return json_text::AsciiStop<false>(s.data(), s.data() + s.size()) == s.data() + s.size();
}

// What a block scalar's characters are to EmitASCIIValue: bytes
// outside printable ASCII, the space, and the two indicators that count
// past the first character.
constexpr uint8_t kOther = 1, kSpace = 2, kIndicator = 3;
constexpr auto kPlainClass = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = c < 0x20 || c >= 0x7F ? kOther : 0;
  t[' '] = kSpace;
  t[':'] = t['#'] = kIndicator;
  return t;
}();

// A byte table with the bytes of `chars` set.
constexpr std::array<bool, 256> ByteSet(std::string_view chars) {
  std::array<bool, 256> t{};
  for (unsigned char c : chars) t[c] = true;
  return t;
}

// First characters of the plain scalars that may read as something other
// than a string: numbers, the words of YAML 1.1 and base 60 floats.
constexpr auto kMayResolve = ByteSet("+-.0123456789yYnNtTfFoO~");

// The indicators that start no plain scalar.
constexpr auto kIndicatorFirst = ByteSet("#,[]{}&*!|>'\"%@`");

// memcpy and memcmp for the short texts of keys and scalars, without a
// call: two loads that may overlap cover up to sixteen bytes.
template <class Word>
inline void CopyEnds(char* to, const char* from, size_t n) {
  Word a, b;
  std::memcpy(&a, from, sizeof a);
  std::memcpy(&b, from + n - sizeof b, sizeof b);
  std::memcpy(to, &a, sizeof a);
  std::memcpy(to + n - sizeof b, &b, sizeof b);
}
inline void CopyShort(char* to, const char* from, size_t n) {
  if (n > 16) {
    std::memcpy(to, from, n);
  } else if (n >= 8) {
    CopyEnds<uint64_t>(to, from, n);
  } else if (n >= 4) {
    CopyEnds<uint32_t>(to, from, n);
  } else {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}
inline bool SameShort(const char* x, const char* y, size_t n) {
  if (n > 16) return std::memcmp(x, y, n) == 0;
  if (n >= 8) {
    uint64_t a, b, c, d;
    std::memcpy(&a, x, 8);
    std::memcpy(&b, y, 8);
    std::memcpy(&c, x + n - 8, 8);
    std::memcpy(&d, y + n - 8, 8);
    return ((a ^ b) | (c ^ d)) == 0;
  }
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

// Starts with "---" or "...".
inline bool DocumentMarker(std::string_view v) {
  return v.size() >= 3 && (v[0] == '-' || v[0] == '.') && v[1] == v[0] && v[2] == v[0];
}

// The characters that matter to Analyze past a scalar's first.
constexpr auto kIndicatorAfterFirst = ByteSet(",?[]{}:#");

// The ASCII the scalar writers copy as they are, in runs: plain text
// stops at spaces and breaks, single-quoted also at quotes, which double,
// and double-quoted at what it escapes.
constexpr auto kPlainRun = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x80; ++c) t[c] = c != ' ' && c != '\r' && c != '\n';
  return t;
}();
constexpr auto kSingleRun = [] {
  std::array<bool, 256> t = kPlainRun;
  t['\''] = false;
  return t;
}();
constexpr auto kDoubleRun = [] {
  std::array<bool, 256> t{};
  for (int c = 0x21; c < 0x7F; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

// Printable ASCII characters that, past a scalar's first, only end a run
// of spaces or breaks for Analyze.
constexpr auto kOrdinary = [] {
  std::array<bool, 256> t{};
  for (int c = 0x21; c < 0x7F; ++c) t[c] = !kIndicatorAfterFirst[c];
  return t;
}();

// Analyze for text of printable ASCII only: no breaks, no special
// characters, one byte a character.
void AnalyzeASCII(std::string_view value, Analysis& a) {
  // The indicators as bits of one word, kept in a register.
  constexpr unsigned kFlow = 1, kBlock = 2;
  unsigned found = DocumentMarker(value) ? kFlow | kBlock : 0;
  const size_t n = value.size();
  if (kIndicatorFirst[static_cast<unsigned char>(value[0])]) found |= kFlow | kBlock;
  switch (value[0]) {
    case '?':
    case ':':
      found |= kFlow;
      if (n == 1 || value[1] == ' ') found |= kBlock;
      break;
    case '-':
      if (n == 1 || value[1] == ' ') found |= kFlow | kBlock;
      break;
    default:
      break;
  }
  for (size_t i = 1; i < n; ++i) {
    if (!kIndicatorAfterFirst[static_cast<unsigned char>(value[i])]) continue;
    switch (value[i]) {
      case ',':
      case '?':
      case '[':
      case ']':
      case '{':
      case '}':
        found |= kFlow;
        break;
      case ':':
        found |= kFlow;
        if (i + 1 == n || value[i + 1] == ' ') found |= kBlock;
        break;
      case '#':
        if (value[i - 1] == ' ') found |= kFlow | kBlock;
        break;
      default:
        break;
    }
  }
  const bool leading_space = value[0] == ' ', trailing_space = value[n - 1] == ' ';
  const bool edge_space = leading_space || trailing_space;
  a = Analysis();
  a.ascii = true;
  a.single_quoted_allowed = true;
  a.flow_plain_allowed = !edge_space && (found & kFlow) == 0;
  a.block_plain_allowed = !edge_space && (found & kBlock) == 0;
  a.block_allowed = !trailing_space;
}

// Fills `a` in place: returned, its bytes were stored one by one and then
// read back as one word, which stalls. `ascii`: the value is known to be
// printable ASCII and not empty.
void Analyze(std::string_view value, bool ascii, Analysis& a) {
  if (ascii || (!value.empty() && PrintableASCII(value))) return AnalyzeASCII(value, a);
  a = Analysis();
  if (value.empty()) {
    a.block_plain_allowed = true;
    a.single_quoted_allowed = true;
    return;
  }
  bool block_indicators = false, flow_indicators = false, line_breaks = false,
       special_characters = false, leading_space = false, leading_break = false,
       trailing_space = false, trailing_break = false, break_space = false, space_break = false,
       previous_space = false, previous_break = false;
  if (DocumentMarker(value)) {
    block_indicators = true;
    flow_indicators = true;
  }
  bool preceded_by_whitespace = true;
  for (size_t i = 0, w = 0; i < value.size(); i += w) {
    if (i > 0 && kOrdinary[static_cast<unsigned char>(value[i])]) {
      // Printable, no space, break or indicator: only the flags about the
      // character before the next change.
      w = 1;
      previous_space = previous_break = preceded_by_whitespace = false;
      continue;
    }
    w = Width(At(value, i));
    bool followed_by_whitespace = i + w >= value.size() || IsBlank(value, i + w);
    unsigned char c = At(value, i);
    if (i == 0) {
      if (kIndicatorFirst[c]) {
        flow_indicators = true;
        block_indicators = true;
      }
      switch (c) {
        case '?':
        case ':':
          flow_indicators = true;
          if (followed_by_whitespace) block_indicators = true;
          break;
        case '-':
          if (followed_by_whitespace) {
            flow_indicators = true;
            block_indicators = true;
          }
          break;
        default:
          break;
      }
    } else {
      switch (c) {
        case ',':
        case '?':
        case '[':
        case ']':
        case '{':
        case '}':
          flow_indicators = true;
          break;
        case ':':
          flow_indicators = true;
          if (followed_by_whitespace) block_indicators = true;
          break;
        case '#':
          if (preceded_by_whitespace) {
            flow_indicators = true;
            block_indicators = true;
          }
          break;
        default:
          break;
      }
    }
    if (!IsPrintable(value, i)) special_characters = true;
    if (IsSpace(value, i)) {
      if (i == 0) leading_space = true;
      if (i + w == value.size()) trailing_space = true;
      if (previous_break) break_space = true;
      previous_space = true;
      previous_break = false;
    } else if (IsBreak(value, i)) {
      line_breaks = true;
      if (i == 0) leading_break = true;
      if (i + w == value.size()) trailing_break = true;
      if (previous_space) space_break = true;
      previous_space = false;
      previous_break = true;
    } else {
      previous_space = false;
      previous_break = false;
    }
    preceded_by_whitespace = IsBlankZ(value, i);
  }
  a.multiline = line_breaks;
  a.flow_plain_allowed = a.block_plain_allowed = a.single_quoted_allowed = a.block_allowed = true;
  if (leading_space || leading_break || trailing_space || trailing_break) {
    a.flow_plain_allowed = a.block_plain_allowed = false;
  }
  if (trailing_space) a.block_allowed = false;
  if (break_space) a.flow_plain_allowed = a.block_plain_allowed = a.single_quoted_allowed = false;
  if (space_break || special_characters) {
    a.flow_plain_allowed = a.block_plain_allowed = a.single_quoted_allowed = a.block_allowed =
        false;
  }
  if (line_breaks) a.flow_plain_allowed = a.block_plain_allowed = false;
  if (flow_indicators) a.flow_plain_allowed = false;
  if (block_indicators) a.block_plain_allowed = false;
}

// base60 floats are quoted on output for older readers.
bool IsBase60Float(std::string_view s) {
  if (s.empty()) return false;
  char c = s[0];
  if (!(c == '+' || c == '-' || (c >= '0' && c <= '9')) || s.find(':') == s.npos) return false;
  // ^[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\.[0-9_]*)?$
  size_t i = 0, n = s.size();
  auto digit = [&](size_t k) { return k < n && s[k] >= '0' && s[k] <= '9'; };
  if (s[i] == '-' || s[i] == '+') ++i;
  if (!digit(i)) return false;
  ++i;
  while (i < n && (digit(i) || s[i] == '_')) ++i;
  int groups = 0;
  while (i < n && s[i] == ':') {
    ++i;
    if (digit(i) && digit(i + 1)) {
      if (s[i] > '5') return false;
      i += 2;
    } else if (digit(i)) {
      ++i;
    } else {
      return false;
    }
    ++groups;
  }
  if (groups == 0) return false;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && (digit(i) || s[i] == '_')) ++i;
  }
  return i == n;
}

std::string EncodeBase64(std::string_view s) {
  std::string enc = encoding::Base64Encode(s);
  constexpr size_t kLineLen = 70;
  if (enc.size() / kLineLen + 1 <= 1) return enc;
  std::string out;
  for (size_t i = 0; i < enc.size(); i += kLineLen) {
    out += enc.substr(i, kLineLen);
    out += '\n';
  }
  return out;
}

// The Go encoder's key order: numbers (and booleans) by value, then by
// kind; strings in a natural order where digit runs compare as numbers.
int KindRank(Node::Kind k) {
  switch (k) {
    case Node::Kind::kBool:
      return 1;
    case Node::Kind::kInt:
      return 2;
    case Node::Kind::kUint:
      return 11;
    case Node::Kind::kFloat:
      return 14;
    case Node::Kind::kNull:
      return 20;
    case Node::Kind::kSeq:
      return 23;
    case Node::Kind::kString:
      return 24;
    case Node::Kind::kMap:
      return 21;
  }
  return 0;
}

bool KeyFloat(const Node& n, double* f) {
  switch (n.kind) {
    case Node::Kind::kInt:
      *f = static_cast<double>(n.i);
      return true;
    case Node::Kind::kUint:
      *f = static_cast<double>(n.u);
      return true;
    case Node::Kind::kFloat:
      *f = n.f;
      return true;
    case Node::Kind::kBool:
      *f = n.b ? 1 : 0;
      return true;
    default:
      return false;
  }
}

std::vector<uint32_t> Runes(std::string_view s) {
  std::vector<uint32_t> out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t r;
    size_t n = utf8::DecodeRune(s, i, &r);
    out.push_back(r);
    i += n == 0 ? 1 : n;
  }
  return out;
}

bool IsLetter(uint32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  return internal::IsNonAsciiLetter(r);
}
bool IsDigitRune(uint32_t r) { return r >= '0' && r <= '9'; }

// Characters of an ASCII key, read like its runes.
struct ASCIIRunes {
  std::string_view s;
  size_t size() const { return s.size(); }
  uint32_t operator[](size_t i) const { return static_cast<unsigned char>(s[i]); }
};

template <typename Runes>
bool StringLess(const Runes& ar, const Runes& br) {
  for (size_t i = 0; i < ar.size() && i < br.size(); ++i) {
    if (ar[i] == br[i]) continue;
    bool al = IsLetter(ar[i]), bl = IsLetter(br[i]);
    if (al && bl) return ar[i] < br[i];
    if (al || bl) return bl;
    int64_t an = 0, bn = 0;
    if (ar[i] == '0' || br[i] == '0') {
      for (size_t j = i; j-- > 0 && IsDigitRune(ar[j]);) {
        if (ar[j] != '0') {
          an = 1;
          bn = 1;
          break;
        }
      }
    }
    // Long digit runs wrap around as Go's int64 does.
    auto accumulate = [](int64_t n, uint32_t digit) {
      return static_cast<int64_t>(static_cast<uint64_t>(n) * 10 + (digit - '0'));
    };
    size_t ai = i, bi = i;
    for (; ai < ar.size() && IsDigitRune(ar[ai]); ++ai) an = accumulate(an, ar[ai]);
    for (; bi < br.size() && IsDigitRune(br[bi]); ++bi) bn = accumulate(bn, br[bi]);
    if (an != bn) return an < bn;
    if (ai != bi) return ai < bi;
    return ar[i] < br[i];
  }
  return ar.size() < br.size();
}

// Go's order of two keys that are not both strings: -1 less, 1 not
// less; 0 when both are strings.
int NonStringOrder(const Node& a, const Node& b) {
  double af, bf;
  bool aok = KeyFloat(a, &af), bok = KeyFloat(b, &bf);
  Node::Kind ak = a.kind, bk = b.kind;
  auto order = [](bool less) { return less ? -1 : 1; };
  if (aok && bok) {
    if (af != bf) return order(af < bf);
    if (ak != bk) return order(KindRank(ak) < KindRank(bk));
    switch (ak) {
      case Node::Kind::kInt:
        return order(a.i < b.i);
      case Node::Kind::kUint:
        return order(a.u < b.u);
      case Node::Kind::kFloat:
        return order(a.f < b.f);
      default:
        return order(!a.b && b.b);
    }
  }
  if (ak != Node::Kind::kString || bk != Node::Kind::kString) {
    return order(KindRank(ak) < KindRank(bk));
  }
  return 0;
}

// The keys of a map none of whose keys has a character beyond ASCII.
struct ASCIIKeyLess {
  bool operator()(const Node* a, const Node* b) const {
    if (a->kind != Node::Kind::kString || b->kind != Node::Kind::kString) {
      if (int o = NonStringOrder(*a, *b); o != 0) return o < 0;
    }
    return StringLess(ASCIIRunes{a->s()}, ASCIIRunes{b->s()});
  }
};

struct SortKey {
  const Node* node;
  std::vector<uint32_t> runes;
};
struct RuneKeyLess {
  bool operator()(const SortKey& a, const SortKey& b) const {
    if (int o = NonStringOrder(*a.node, *b.node); o != 0) return o < 0;
    return StringLess(a.runes, b.runes);
  }
};

// A merge sort: safe whatever the comparison does, and the same result as
// Go's for keys the comparison orders totally. `tmp` is scratch room.
template <typename T, typename Less>
void SortKeys(std::span<T> v, std::vector<T>& tmp, Less less) {
  if (v.size() < 2) return;
  tmp.resize(v.size());
  T* src = v.data();
  T* dst = tmp.data();
  for (size_t width = 1; width < v.size(); width *= 2) {
    for (size_t lo = 0; lo < v.size(); lo += 2 * width) {
      size_t mid = std::min(lo + width, v.size()), hi = std::min(lo + 2 * width, v.size());
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi)
        dst[k++] = less(src[j], src[i]) ? std::move(src[j++]) : std::move(src[i++]);
      while (i < mid) dst[k++] = std::move(src[i++]);
      while (j < hi) dst[k++] = std::move(src[j++]);
    }
    std::swap(src, dst);
  }
  if (src != v.data()) std::move(src, src + v.size(), v.data());
}

// One scalar as the encoder hands it to the emitter.
// Filled in place: `value` may point into `text`, `digits` or the node.
struct Scalar {
  Scalar() = default;
  Scalar(const Scalar&) = delete;
  Scalar& operator=(const Scalar&) = delete;

  std::string_view value;
  std::string text;
  char digits[24];
  Style style = Style::kPlain;
  bool binary = false;  // tagged !!binary
  bool ascii = false;   // value is printable ASCII, not empty
};

void ToScalar(const Node& n, Scalar& sc) {
  auto own = [&sc](std::string v) {
    sc.text = std::move(v);
    sc.value = sc.text;
  };
  auto integer = [&sc](auto v) {
    auto [end, ec] = std::to_chars(sc.digits, sc.digits + sizeof sc.digits, v);
    sc.value = std::string_view(sc.digits, end - sc.digits);
  };
  switch (n.kind) {
    case Node::Kind::kNull:
      sc.value = "null";
      break;
    case Node::Kind::kBool:
      sc.value = n.b ? "true" : "false";
      break;
    case Node::Kind::kInt:
      integer(n.i);
      break;
    case Node::Kind::kUint:
      integer(n.u);
      break;
    case Node::Kind::kFloat:
      if (n.f != n.f) {
        sc.value = ".nan";
      } else if (n.f == std::numeric_limits<double>::infinity()) {
        sc.value = ".inf";
      } else if (n.f == -std::numeric_limits<double>::infinity()) {
        sc.value = "-.inf";
      } else {
        own(FormatFloatG(n.f));
      }
      break;
    case Node::Kind::kString: {
      std::string_view v = n.s();
      sc.ascii = !v.empty() && PrintableASCII(v);
      bool can_plain = true;
      if (!sc.ascii && !utf8::Valid(v)) {
        sc.binary = true;
        own(EncodeBase64(v));
        sc.ascii = !sc.value.empty() && PrintableASCII(sc.value);
      } else {
        sc.value = v;
        can_plain = ResolvePlain(v) == Tag::kStr && !IsBase60Float(v);
      }
      if (!sc.ascii && sc.value.find('\n') != std::string::npos) {
        sc.style = Style::kLiteral;
      } else if (can_plain) {
        sc.style = Style::kPlain;
      } else {
        sc.style = Style::kDouble;
      }
      return;
    }
    default:
      return;
  }
  sc.ascii = true;  // the forms of numbers, booleans and null
}

class Emitter {
 public:
  explicit Emitter(bool sort_keys) : sort_keys_(sort_keys) {}
  std::string Run(const Node& root, size_t size_hint) {
    out_.reserve(size_hint);
    at_ = end_ = out_.data();
    EmitNode(root, true, false, false, false);
    WriteIndent();  // document end
    out_.resize(Length());
    return std::move(out_);
  }

  // Run with the lazy sequences read item by item and the text handed on
  // in pieces once a piece has grown past kPiece.
  bool Stream(const Node& root, const std::vector<LazySeq>& lazy, const TextSink& write) {
    for (const LazySeq& l : lazy) lazy_by_node_.emplace(l.node, &l);
    write_ = &write;
    out_.reserve(2 * kPiece);
    at_ = end_ = out_.data();
    EmitNode(root, true, false, false, false);
    WriteIndent();
    if (Length() != 0) write(std::string_view(out_.data(), Length()));
    return !failed_;
  }

 private:
  static constexpr size_t kPiece = 64 << 10;

  // The text goes into out_ through at_; out_ is kept longer than what was
  // written, so a byte costs a store and a check.
  size_t Length() const { return static_cast<size_t>(at_ - out_.data()); }
  void Room(size_t n) {
    if (static_cast<size_t>(end_ - at_) < n) Grow(n);
  }
  void Grow(size_t n) {
    const size_t len = Length();
    const size_t want = len + std::max(n, kPiece);
    if (want > out_.capacity()) out_.reserve(std::max(want, 2 * out_.capacity()));
    out_.resize(want);
    at_ = out_.data() + len;
    end_ = out_.data() + out_.size();
  }
  // Bytes of one column each.
  void Append(std::string_view s) {
    Room(s.size());
    CopyShort(at_, s.data(), s.size());
    at_ += s.size();
    column_ += static_cast<int>(s.size());
  }
  void Put(char c) {
    Room(1);
    *at_++ = c;
    ++column_;
  }
  void PutBreak() {
    Room(1);
    *at_++ = '\n';
    column_ = 0;
  }
  // Copies one character of `s` at `*i`.
  void Write(std::string_view s, size_t* i) {
    if (static_cast<unsigned char>(s[*i]) < 0x80) {
      Put(s[*i]);
      ++*i;
      return;
    }
    std::string_view c = s.substr(*i, Width(At(s, *i)));
    Room(c.size());
    std::memcpy(at_, c.data(), c.size());
    at_ += c.size();
    ++column_;
    *i += c.size();
  }
  void WriteAll(std::string_view s) {
    for (size_t i = 0; i < s.size();) Write(s, &i);
  }
  void WriteBreak(std::string_view s, size_t* i) {
    if (s[*i] == '\n') {
      PutBreak();
      ++*i;
    } else {
      Write(s, i);
      column_ = 0;
    }
  }
  void WriteIndent() {
    int indent = indent_ < 0 ? 0 : indent_;
    if (!indention_ || column_ > indent || (column_ == indent && !whitespace_)) PutBreak();
    if (column_ < indent) {
      // Sixteen spaces at a time, past the end too: out_ has the room.
      static constexpr char kSpaces[] = "                ";
      const size_t n = static_cast<size_t>(indent - column_);
      Room(n + 16);
      for (size_t k = 0; k < n; k += 16) std::memcpy(at_ + k, kSpaces, 16);
      at_ += n;
      column_ = indent;
    }
    whitespace_ = true;
    indention_ = true;
  }
  void WriteIndicator(std::string_view ind, bool need_whitespace, bool is_whitespace,
                      bool is_indention) {
    if (need_whitespace && !whitespace_) Put(' ');
    Append(ind);  // indicators are ASCII
    whitespace_ = is_whitespace;
    indention_ = indention_ && is_indention;
  }
  void IncreaseIndent(bool flow, bool indentless) {
    indents_.push_back(indent_);
    if (indent_ < 0) {
      indent_ = flow ? kBestIndent : 0;
    } else if (!indentless) {
      indent_ += kBestIndent;
    }
  }
  void PopIndent() {
    indent_ = indents_.back();
    indents_.pop_back();
  }

  // The root and sequence contexts of the Go emitter only matter for
  // features this encoder never uses.
  void EmitNode(const Node& n, bool /*root*/, bool /*sequence*/, bool mapping, bool simple_key) {
    mapping_context_ = mapping;
    simple_key_context_ = simple_key;
    switch (n.kind) {
      case Node::Kind::kSeq:
        if (const LazySeq* l = Lazy(n); l != nullptr && flow_level_ == 0) {
          EmitLazySequence(*l);
        } else if (flow_level_ > 0 || n.count == 0) {
          EmitEmptyFlow("[", "]");
        } else {
          EmitBlockSequence(n);
        }
        break;
      case Node::Kind::kMap:
        if (flow_level_ > 0 || n.count == 0) {
          EmitEmptyFlow("{", "}");
        } else {
          EmitBlockMapping(n);
        }
        break;
      default: {
        if (!simple_key && EmitASCIIValue(n)) break;
        Scalar sc;
        ToScalar(n, sc);
        Analysis a;
        Analyze(sc.value, sc.ascii, a);
        EmitScalar(sc, a);
        break;
      }
    }
  }

  // EmitScalar's answer for a value (no key) of printable ASCII, the
  // common case, from one look at its text; false, with nothing written,
  // for any other. Numbers, booleans and null are always plain and have
  // no spaces.
  bool EmitASCIIValue(const Node& n) {
    if (n.kind != Node::Kind::kString) {
      Scalar sc;
      ToScalar(n, sc);
      WriteUnfolded(sc.value);
      return true;
    }
    const std::string_view v = n.s();
    const size_t size = v.size();
    if (size == 0) return false;
    // AnalyzeASCII's block indicators and edge spaces, with the place of
    // the last space for folding.
    const unsigned char first = static_cast<unsigned char>(v[0]);
    if (kPlainClass[first] == kOther) return false;
    bool plain_allowed = !kIndicatorFirst[first] && first != ' ' && !DocumentMarker(v);
    if ((first == '-' || first == '?' || first == ':') && (size == 1 || v[1] == ' ')) {
      plain_allowed = false;
    }
    size_t last_space = std::string_view::npos;
    for (size_t i = 1; i < size; ++i) {
      const uint8_t c = kPlainClass[static_cast<unsigned char>(v[i])];
      if (c == 0) continue;
      if (c == kSpace) {
        last_space = i;
      } else if (c == kOther) {
        return false;
      } else if (v[i] == ':' ? i + 1 == size || v[i + 1] == ' ' : v[i - 1] == ' ') {
        plain_allowed = false;  // ": " or " #"
      }
    }
    if (last_space == size - 1) plain_allowed = false;
    const bool can_plain =
        !kMayResolve[first] || (ResolvePlain(v) == Tag::kStr && !IsBase60Float(v));
    if (can_plain && plain_allowed) {
      const int64_t column = column_ + (whitespace_ ? 0 : 1);
      if (last_space == std::string_view::npos ||
          column + static_cast<int64_t>(size) <= kBestWidth ||
          column + static_cast<int64_t>(last_space) <= kBestWidth) {
        WriteUnfolded(v);
        return true;
      }
    }
    IncreaseIndent(true, false);
    if (!can_plain) {
      WriteDouble(v, true, true);
    } else if (plain_allowed) {
      WritePlain(v, true, true);
    } else {
      WriteSingle(v, true, true);
    }
    PopIndent();
    return true;
  }

  // Printable ASCII without ": " or " #", written plain on the line.
  void WriteUnfolded(std::string_view v) {
    if (!whitespace_) Put(' ');
    Append(v);
    whitespace_ = false;
    indention_ = false;
  }

  void EmitEmptyFlow(std::string_view open, std::string_view close) {
    WriteIndicator(open, true, true, false);
    IncreaseIndent(true, false);
    ++flow_level_;
    --flow_level_;
    PopIndent();
    WriteIndicator(close, false, false, false);
  }

  void EmitBlockSequence(const Node& n) {
    IncreaseIndent(false, mapping_context_ && !indention_);
    for (const Node& item : n.items()) {
      WriteIndent();
      WriteIndicator("-", true, false, true);
      EmitNode(item, false, true, false, false);
    }
    PopIndent();
  }

  const LazySeq* Lazy(const Node& n) const {
    if (lazy_by_node_.empty() || n.count != 0) return nullptr;
    auto it = lazy_by_node_.find(&n);
    return it == lazy_by_node_.end() ? nullptr : it->second;
  }

  // EmitBlockSequence for items still in their JSON text: one item's tree
  // at a time, and the text written so far handed on between items.
  void EmitLazySequence(const LazySeq& l) {
    IncreaseIndent(false, mapping_context_ && !indention_);
    for (std::string_view text : l.items) {
      // The whole text passed PlainInput, and so does each part of it.
      item_arena_.Reset();
      Node item;
      if (failed_ || !DecodeJSONInto(text, false, item_arena_, item_scratch_, &item)) {
        failed_ = true;
        break;
      }
      WriteIndent();
      WriteIndicator("-", true, false, true);
      EmitNode(item, false, true, false, false);
      if (Length() >= kPiece) {
        (*write_)(std::string_view(out_.data(), Length()));
        at_ = out_.data();
      }
    }
    PopIndent();
  }

  // Sorts map keys as Go sorts them.
  void SortKeysOf(std::span<const Node*> keys) {
    bool ascii = true;
    for (const Node* key : keys) {
      if (key->kind == Node::Kind::kString && ascii) {
        for (char c : key->s()) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
      }
    }
    if (ascii) {
      SortKeys(keys, sort_tmp_, ASCIIKeyLess());
      return;
    }
    std::vector<SortKey> runes;
    for (const Node* key : keys) {
      runes.push_back(SortKey{
          key, key->kind == Node::Kind::kString ? Runes(key->s()) : std::vector<uint32_t>()});
    }
    std::vector<SortKey> tmp;
    SortKeys(std::span(runes), tmp, RuneKeyLess());
    for (size_t k = 0; k < runes.size(); ++k) keys[k] = runes[k].node;
  }

  // A run of string keys met before: the order sorting gave it and the
  // bytes each simple key is written as, through its ':'. The maps of a
  // list's items mostly have the keys of the items before them, so each
  // run is sorted and its keys analysed once. What a key writes depends
  // on its text alone: it starts just after an indent and is never folded.
  struct KeyRun {
    std::string keys;                // the keys end to end, in the map's order
    std::vector<uint32_t> key_ends;  // where each ends in `keys`
    std::vector<uint32_t> order;     // sorted: the place of each key in the map
    std::string written;             // sorted: the keys as written
    std::vector<uint32_t> written_ends;
    std::vector<int32_t> columns;  // sorted: columns each took; -1, written in full
    bool recorded = false;         // `written` is filled
    int users = 0;                 // maps being written with it
  };

  static uint64_t MixKey(uint64_t h, std::string_view s) {
    constexpr uint64_t kMul = 0x9E3779B97F4A7C15;
    h = (h ^ s.size()) * kMul;
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
      uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      h = (h ^ w) * kMul;
      h ^= h >> 29;
    }
    if (i < s.size()) {
      uint64_t w = 0;
      std::memcpy(&w, s.data() + i, s.size() - i);
      h = (h ^ w) * kMul;
      h ^= h >> 29;
    }
    return h;
  }

  bool SameKeys(const KeyRun& run, const Node& map) const {
    const size_t count = map.count / 2;
    if (run.key_ends.size() != count) return false;
    size_t from = 0;
    for (size_t k = 0; k < count; ++k) {
      std::string_view key = map.nodes[2 * k].s();
      if (run.key_ends[k] - from != key.size() ||
          !SameShort(run.keys.data() + from, key.data(), key.size())) {
        return false;
      }
      from = run.key_ends[k];
    }
    return true;
  }

  // The run of `map`'s keys, made and sorted when new; null when a key is
  // not a string, the keys are too long to keep, or another run has their
  // hash.
  KeyRun* RunOf(const Node& map) {
    constexpr size_t kMaxKeyBytes = 4096, kMaxRuns = 1024;
    const size_t count = map.count / 2;
    uint64_t h = count;
    size_t bytes = 0;
    for (size_t k = 0; k < count; ++k) {
      const Node& key = map.nodes[2 * k];
      if (key.kind != Node::Kind::kString) return nullptr;
      bytes += key.count;
      if (bytes > kMaxKeyBytes) return nullptr;
      h = MixKey(h, key.s());
    }
    if (auto it = runs_.find(h); it != runs_.end()) {
      return SameKeys(it->second, map) ? &it->second : nullptr;
    }
    // Runs being written stay: the maps around this one hold theirs.
    if (runs_.size() >= kMaxRuns) {
      std::erase_if(runs_, [](const auto& e) { return e.second.users == 0; });
    }
    KeyRun& run = runs_[h];
    run.keys.reserve(bytes);
    for (size_t k = 0; k < count; ++k) {
      run.keys.append(map.nodes[2 * k].s());
      run.key_ends.push_back(static_cast<uint32_t>(run.keys.size()));
    }
    const size_t base = keys_.size();
    for (size_t k = 0; k < count; ++k) keys_.push_back(&map.nodes[2 * k]);
    std::span<const Node*> keys = std::span(keys_).subspan(base);
    SortKeysOf(keys);
    for (const Node* key : keys) run.order.push_back(static_cast<uint32_t>((key - map.nodes) / 2));
    keys_.resize(base);
    return &run;
  }

  bool CheckSimpleKey(const Node& key, const Scalar& sc, const Analysis& a) {
    if (key.IsContainer()) return key.count == 0;
    if (a.multiline) return false;
    return (sc.binary ? 8 : 0) + sc.value.size() <= 128;
  }

  // A key after its indent, through its ':'; whether it was a simple
  // scalar key, which writes the same bytes wherever it stands.
  bool EmitKey(const Node& key) {
    Scalar sc;
    ToScalar(key, sc);
    Analysis a;
    Analyze(sc.value, sc.ascii, a);
    const bool scalar_key = !key.IsContainer();
    if (CheckSimpleKey(key, sc, a)) {
      if (scalar_key) {
        mapping_context_ = true;
        simple_key_context_ = true;
        EmitScalar(sc, a);
      } else {
        EmitNode(key, false, false, true, true);
      }
      WriteIndicator(":", false, false, false);
      return scalar_key;
    }
    WriteIndicator("?", true, false, true);
    if (scalar_key) {
      mapping_context_ = true;
      simple_key_context_ = false;
      EmitScalar(sc, a);
    } else {
      EmitNode(key, false, false, true, false);
    }
    WriteIndent();
    WriteIndicator(":", true, false, true);
    return false;
  }

  void EmitBlockMapping(const Node& n) {
    IncreaseIndent(false, false);
    if (KeyRun* run = sort_keys_ ? RunOf(n) : nullptr; run != nullptr) {
      EmitMappingWithRun(n, *run);
    } else {
      // The keys in order, on a list nested maps share (above this one's).
      const size_t base = keys_.size();
      for (size_t k = 0; k + 1 < n.count; k += 2) keys_.push_back(&n.nodes[k]);
      std::span<const Node*> keys = std::span(keys_).subspan(base);
      if (sort_keys_) SortKeysOf(keys);
      const size_t count = keys.size();
      for (size_t k = base; k < base + count; ++k) {
        const Node& key = *keys_[k];
        WriteIndent();
        EmitKey(key);
        EmitNode(*(&key + 1), false, false, true, false);
      }
      keys_.resize(base);
    }
    PopIndent();
  }

  void EmitMappingWithRun(const Node& n, KeyRun& run) {
    // A map inside one with the same keys writes its keys in full until
    // the outer one has recorded them.
    const bool record = !run.recorded && run.users == 0;
    ++run.users;
    const size_t count = run.order.size();
    for (size_t k = 0; k < count; ++k) {
      const Node& key = n.nodes[2 * size_t{run.order[k]}];
      WriteIndent();
      if (record) {
        const size_t from = Length();
        const int column = column_;
        const bool simple = EmitKey(key);
        run.written.append(out_.data() + from, Length() - from);
        run.written_ends.push_back(static_cast<uint32_t>(run.written.size()));
        run.columns.push_back(simple ? column_ - column : -1);
      } else if (!run.recorded || run.columns[k] < 0) {
        EmitKey(key);
      } else {
        const size_t from = k == 0 ? 0 : run.written_ends[k - 1];
        const size_t size = run.written_ends[k] - from;
        Room(size);
        CopyShort(at_, run.written.data() + from, size);
        at_ += size;
        column_ += run.columns[k];
        whitespace_ = false;
        indention_ = false;
        mapping_context_ = true;
        simple_key_context_ = true;
      }
      EmitNode(*(&key + 1), false, false, true, false);
    }
    if (record) run.recorded = true;
    --run.users;
  }

  void EmitScalar(const Scalar& sc, const Analysis& a) {
    Style style = sc.style;
    if (simple_key_context_ && a.multiline) style = Style::kDouble;
    if (style == Style::kPlain) {
      if ((flow_level_ > 0 && !a.flow_plain_allowed) ||
          (flow_level_ == 0 && !a.block_plain_allowed)) {
        style = Style::kSingle;
      }
      if (sc.value.empty() && (flow_level_ > 0 || simple_key_context_)) style = Style::kSingle;
    }
    if (style == Style::kSingle && !a.single_quoted_allowed) style = Style::kDouble;
    if (style == Style::kLiteral && (!a.block_allowed || flow_level_ > 0 || simple_key_context_)) {
      style = Style::kDouble;
    }
    if (sc.binary) {
      if (!whitespace_) Put(' ');
      WriteAll("!!");
      whitespace_ = false;
      indention_ = false;
      WriteAll("binary");
      whitespace_ = false;
      indention_ = false;
    }
    IncreaseIndent(true, false);
    switch (style) {
      case Style::kPlain:
        WritePlain(sc.value, !simple_key_context_, a.ascii);
        break;
      case Style::kSingle:
        WriteSingle(sc.value, !simple_key_context_, a.ascii);
        break;
      case Style::kDouble:
        WriteDouble(sc.value, !simple_key_context_, a.ascii);
        break;
      case Style::kLiteral:
        WriteLiteral(sc.value);
        break;
    }
    PopIndent();
  }

  // Whether printable ASCII `v` written from the current column has no
  // space past the column where long lines are folded.
  bool FitsUnfolded(std::string_view v) const {
    if (column_ + static_cast<int64_t>(v.size()) <= kBestWidth) return true;  // any space fits
    size_t last = v.rfind(' ');
    return last == std::string_view::npos || column_ + static_cast<int64_t>(last) <= kBestWidth;
  }

  void WritePlain(std::string_view v, bool allow_breaks, bool ascii) {
    if (!whitespace_) Put(' ');
    if (ascii && (!allow_breaks || FitsUnfolded(v))) {
      Append(v);
      whitespace_ = false;
      indention_ = false;
      return;
    }
    bool spaces = false, breaks = false;
    for (size_t i = 0; i < v.size();) {
      if (IsSpace(v, i)) {
        if (allow_breaks && !spaces && column_ > kBestWidth && !IsSpace(v, i + 1)) {
          WriteIndent();
          i += Width(At(v, i));
        } else {
          Write(v, &i);
        }
        spaces = true;
      } else if (IsBreak(v, i)) {
        if (!breaks && v[i] == '\n') PutBreak();
        WriteBreak(v, &i);
        indention_ = true;
        breaks = true;
      } else {
        if (breaks) WriteIndent();
        WriteRun(v, &i, kPlainRun);
        indention_ = false;
        spaces = false;
        breaks = false;
      }
    }
    whitespace_ = false;
    indention_ = false;
  }

  // Writes the character at `*i` and the ASCII after it up to a byte
  // `run` stops at: what writing them one by one would, at once.
  void WriteRun(std::string_view v, size_t* i, const std::array<bool, 256>& run) {
    size_t end = *i;
    while (end < v.size() && run[static_cast<unsigned char>(v[end])]) ++end;
    if (end == *i) {
      Write(v, i);
      return;
    }
    Append(v.substr(*i, end - *i));
    *i = end;
  }

  void WriteSingle(std::string_view v, bool allow_breaks, bool ascii) {
    WriteIndicator("'", true, false, false);
    if (ascii && v.find('\'') == std::string_view::npos && (!allow_breaks || FitsUnfolded(v))) {
      Append(v);
      WriteIndicator("'", false, false, false);
      whitespace_ = false;
      indention_ = false;
      return;
    }
    bool spaces = false, breaks = false;
    for (size_t i = 0; i < v.size();) {
      if (IsSpace(v, i)) {
        if (allow_breaks && !spaces && column_ > kBestWidth && i > 0 && i < v.size() - 1 &&
            !IsSpace(v, i + 1)) {
          WriteIndent();
          i += Width(At(v, i));
        } else {
          Write(v, &i);
        }
        spaces = true;
      } else if (IsBreak(v, i)) {
        if (!breaks && v[i] == '\n') PutBreak();
        WriteBreak(v, &i);
        indention_ = true;
        breaks = true;
      } else {
        if (breaks) WriteIndent();
        if (v[i] == '\'') {
          Put('\'');
          Write(v, &i);
        } else {
          WriteRun(v, &i, kSingleRun);
        }
        indention_ = false;
        spaces = false;
        breaks = false;
      }
    }
    WriteIndicator("'", false, false, false);
    whitespace_ = false;
    indention_ = false;
  }

  void WriteDouble(std::string_view v, bool allow_breaks, bool ascii) {
    WriteIndicator("\"", true, false, false);
    if (ascii && v.find_first_of("\"\\") == std::string_view::npos &&
        (!allow_breaks || FitsUnfolded(v))) {
      Append(v);
      WriteIndicator("\"", false, false, false);
      whitespace_ = false;
      indention_ = false;
      return;
    }
    bool spaces = false;
    bool bom = At(v, 0) == 0xEF && At(v, 1) == 0xBB && At(v, 2) == 0xBF;
    for (size_t i = 0; i < v.size();) {
      if (!IsPrintable(v, i) || bom || IsBreak(v, i) || v[i] == '"' || v[i] == '\\') {
        unsigned char octet = At(v, i);
        int w = Width(octet);
        uint32_t r = w == 1   ? octet & 0x7F
                     : w == 2 ? octet & 0x1F
                     : w == 3 ? octet & 0x0F
                              : octet & 0x07;
        for (int k = 1; k < w; ++k) r = (r << 6) + (At(v, i + k) & 0x3F);
        i += w;
        Put('\\');
        switch (r) {
          case 0x00:
            Put('0');
            break;
          case 0x07:
            Put('a');
            break;
          case 0x08:
            Put('b');
            break;
          case 0x09:
            Put('t');
            break;
          case 0x0A:
            Put('n');
            break;
          case 0x0B:
            Put('v');
            break;
          case 0x0C:
            Put('f');
            break;
          case 0x0D:
            Put('r');
            break;
          case 0x1B:
            Put('e');
            break;
          case 0x22:
            Put('"');
            break;
          case 0x5C:
            Put('\\');
            break;
          case 0x85:
            Put('N');
            break;
          case 0xA0:
            Put('_');
            break;
          case 0x2028:
            Put('L');
            break;
          case 0x2029:
            Put('P');
            break;
          default: {
            int digits;
            if (r <= 0xFF) {
              Put('x');
              digits = 2;
            } else if (r <= 0xFFFF) {
              Put('u');
              digits = 4;
            } else {
              Put('U');
              digits = 8;
            }
            for (int k = (digits - 1) * 4; k >= 0; k -= 4) {
              int d = (r >> k) & 0x0F;
              Put(static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10));
            }
          }
        }
        spaces = false;
      } else if (IsSpace(v, i)) {
        if (allow_breaks && !spaces && column_ > kBestWidth && i > 0 && i < v.size() - 1) {
          WriteIndent();
          if (IsSpace(v, i + 1)) Put('\\');
          i += Width(At(v, i));
        } else {
          Write(v, &i);
        }
        spaces = true;
      } else {
        // Not reached after a byte order mark: then all is escaped.
        WriteRun(v, &i, kDoubleRun);
        spaces = false;
      }
    }
    WriteIndicator("\"", false, false, false);
    whitespace_ = false;
    indention_ = false;
  }

  void WriteBlockHints(std::string_view v) {
    if (IsSpace(v, 0) || IsBreak(v, 0)) {
      char hint[2] = {static_cast<char>('0' + kBestIndent), 0};
      WriteIndicator(hint, false, false, false);
    }
    char chomp = 0;
    if (v.empty()) {
      chomp = '-';
    } else {
      size_t i = v.size() - 1;
      while (i > 0 && (At(v, i) & 0xC0) == 0x80) --i;
      if (!IsBreak(v, i)) {
        chomp = '-';
      } else if (i == 0) {
        chomp = '+';
      } else {
        --i;
        while (i > 0 && (At(v, i) & 0xC0) == 0x80) --i;
        if (IsBreak(v, i)) chomp = '+';
      }
    }
    if (chomp != 0) {
      char c[2] = {chomp, 0};
      WriteIndicator(c, false, false, false);
    }
  }

  void WriteLiteral(std::string_view v) {
    WriteIndicator("|", true, false, false);
    WriteBlockHints(v);
    PutBreak();
    indention_ = true;
    whitespace_ = true;
    bool breaks = true;
    for (size_t i = 0; i < v.size();) {
      if (IsBreak(v, i)) {
        WriteBreak(v, &i);
        indention_ = true;
        breaks = true;
      } else {
        if (breaks) WriteIndent();
        // ASCII up to the next line end at once; breaks beyond ASCII and
        // wider characters one by one.
        size_t run = i;
        while (run < v.size() && static_cast<unsigned char>(v[run]) < 0x80 && v[run] != '\n' &&
               v[run] != '\r') {
          ++run;
        }
        if (run > i) {
          Append(v.substr(i, run - i));
          i = run;
        } else {
          Write(v, &i);
        }
        indention_ = false;
        breaks = false;
      }
    }
  }

  static constexpr int kBestIndent = 2;
  static constexpr int kBestWidth = 80;  // long lines are folded at spaces
  std::string out_;
  char* at_ = nullptr;
  char* end_ = nullptr;
  int column_ = 0;
  bool whitespace_ = true;
  bool indention_ = true;
  int indent_ = -1;
  std::vector<int> indents_;
  int flow_level_ = 0;
  bool mapping_context_ = false;
  bool simple_key_context_ = false;
  bool sort_keys_ = true;
  std::unordered_map<const Node*, const LazySeq*> lazy_by_node_;
  const TextSink* write_ = nullptr;
  std::vector<const Node*> keys_;
  std::vector<const Node*> sort_tmp_;
  std::unordered_map<uint64_t, KeyRun> runs_;  // by a hash of their keys
  Arena item_arena_;
  JSONScratch item_scratch_;
  bool failed_ = false;
};

}  // namespace

std::string Encode(const Node& n, size_t size_hint, bool sort_keys) {
  return Emitter(sort_keys).Run(n, size_hint);
}

bool EncodeStream(const Node& root, const std::vector<LazySeq>& lazy, const TextSink& write) {
  return Emitter(true).Stream(root, lazy, write);
}

}  // namespace tq::yaml::internal
