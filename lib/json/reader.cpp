/*
 * Walks a JSON text in place with one cursor, pos_, and checks the grammar as the caller asks for
 * each value. The caller peeks at the next token and calls the matching read, or opens a container
 * and alternates NextKey or NextElement with reads of the members until false comes back. depth_
 * and first_ grow when a container opens and shrink when it closes. A failed call does not restore
 * the cursor, so reading should stop there. Numbers and skipped values come back as views into the
 * text, which must outlive them.
 */
#include "lib/json/reader.h"

#include <fmt/format.h>

#include "lib/base/encoding.h"
#include "lib/base/utf8.h"

namespace tq::json {
namespace {

// Renders one byte for an error message, so control bytes show as escapes: 0x01 becomes '\x01'. A
// byte from 0x80 up is shown as the replacement escape, because on its own it would make the
// message invalid UTF-8.
std::string QuoteChar(char c) {
  switch (c) {
    case '\'':
      return "'\\''";
    case '"':
      return "'\"'";
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\t':
      return "'\\t'";
    default:
      break;
  }
  // Where char is signed, a byte such as 0xC3 is negative and would pass the "< 0x20" test without
  // this cast.
  auto u = static_cast<unsigned char>(c);
  if (u < 0x20 || u == 0x7F) return fmt::format("'\\x{:02x}'", u);
  if (u >= 0x80) return "'\\ufffd'";
  return fmt::format("'{}'", c);
}

// Narrower than std::isspace: JSON does not count vertical tab or form feed as white space.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string_view TokenName(Token t) {
  switch (t) {
    case Token::kObject:
      return "object";
    case Token::kArray:
      return "array";
    case Token::kString:
      return "string";
    case Token::kNumber:
      return "number";
    case Token::kTrue:
    case Token::kFalse:
      return "bool";
    case Token::kNull:
      return "null";
    // kEnd and kInvalid land here, since neither names a JSON type.
    default:
      return "value";
  }
}

void Reader::SkipSpace() {
  while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
}

Error Reader::Syntax(std::string_view what) const { return Error(std::string(what)); }

// The message shows the byte at pos_, so callers must leave the cursor on the offending byte. At
// the end of the text there is no byte to show, and looking_for is dropped.
Error Reader::Unexpected(std::string_view looking_for) {
  if (pos_ >= text_.size()) return Error("unexpected end of JSON input");
  return Error(fmt::format("invalid character {} {}", QuoteChar(text_[pos_]), looking_for));
}

// Judges by the first byte alone and consumes nothing but white space. "tru" therefore peeks as
// kTrue and fails later, in ReadBool.
Token Reader::Peek() {
  SkipSpace();
  if (pos_ >= text_.size()) return Token::kEnd;
  switch (text_[pos_]) {
    case '{':
      return Token::kObject;
    case '[':
      return Token::kArray;
    case '"':
      return Token::kString;
    case 't':
      return Token::kTrue;
    case 'f':
      return Token::kFalse;
    case 'n':
      return Token::kNull;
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
      return Token::kNumber;
    default:
      return Token::kInvalid;
  }
}

Result<void> Reader::Expect(char c, std::string_view looking_for) {
  SkipSpace();
  if (pos_ < text_.size() && text_[pos_] == c) {
    ++pos_;
    return Ok();
  }
  return Unexpected(looking_for);
}

Result<void> Reader::BeginObject() {
  TQ_TRY(Expect('{', "looking for beginning of value"));
  // The limit itself is allowed: with kMaxDepth at 10000, the 10001st open container fails.
  if (++depth_ > kMaxDepth) return Syntax("exceeded max depth");
  first_.push_back('1');
  return Ok();
}

// Needs an open object, because first_.back() is read without a check. After each true the caller
// must consume the member's value before calling again, so that the cursor meets ',' or '}'. For
// {"a":1} the first call yields "a" and stops after the colon; the second sees '}' and drops the
// object's flag.
Result<bool> Reader::NextKey(std::string& key) {
  SkipSpace();
  if (pos_ >= text_.size()) return Syntax("unexpected end of JSON input");
  bool first = first_.back() == '1';
  if (text_[pos_] == '}') {
    ++pos_;
    first_.pop_back();
    --depth_;
    return false;
  }
  // '}' was tested before the comma and is not tested again after it, so {"a":1,} fails for want
  // of a quote.
  if (!first) {
    if (text_[pos_] != ',') return Unexpected("after object key:value pair");
    ++pos_;
    SkipSpace();
  }
  first_.back() = '0';
  if (pos_ >= text_.size()) return Syntax("unexpected end of JSON input");
  if (text_[pos_] != '"') return Unexpected("looking for beginning of object key string");
  // ScanString appends, so a key string reused between calls must be emptied first.
  key.clear();
  TQ_TRY(ScanString(&key));
  TQ_TRY(Expect(':', "after object key"));
  return true;
}

Result<void> Reader::BeginArray() {
  TQ_TRY(Expect('[', "looking for beginning of value"));
  if (++depth_ > kMaxDepth) return Syntax("exceeded max depth");
  first_.push_back('1');
  return Ok();
}

// Follows the same protocol as NextKey but stops in front of the element. The trailing comma in
// [1,] is thus accepted here, and the read of the missing element reports the ']'.
Result<bool> Reader::NextElement() {
  SkipSpace();
  if (pos_ >= text_.size()) return Syntax("unexpected end of JSON input");
  bool first = first_.back() == '1';
  if (text_[pos_] == ']') {
    ++pos_;
    first_.pop_back();
    --depth_;
    return false;
  }
  if (!first) {
    if (text_[pos_] != ',') return Unexpected("after array element");
    ++pos_;
  }
  first_.back() = '0';
  return true;
}

// Appends the decoded string to out; with a null out it checks the same grammar and just moves the
// cursor. Plain bytes are copied in stretches: run marks the first byte not yet copied, and flush
// must come before anything else is appended, or the output would be out of order. On failure out
// may hold part of the string.
Result<void> Reader::ScanString(std::string* out) {
  // pos_ is at the opening quote.
  ++pos_;
  size_t run = pos_;
  auto flush = [&] {
    if (out) out->append(text_.substr(run, pos_ - run));
  };
  while (true) {
    if (pos_ >= text_.size()) return Syntax("unexpected end of JSON input");
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      flush();
      ++pos_;
      return Ok();
    }
    if (c < 0x20) return Unexpected("in string literal");
    if (c == '\\') {
      flush();
      ++pos_;
      if (pos_ >= text_.size()) return Syntax("unexpected end of JSON input");
      char e = text_[pos_++];
      switch (e) {
        case '"':
          if (out) *out += '"';
          break;
        case '\\':
          if (out) *out += '\\';
          break;
        case '/':
          if (out) *out += '/';
          break;
        case 'b':
          if (out) *out += '\b';
          break;
        case 'f':
          if (out) *out += '\f';
          break;
        case 'n':
          if (out) *out += '\n';
          break;
        case 'r':
          if (out) *out += '\r';
          break;
        case 't':
          if (out) *out += '\t';
          break;
        case 'u': {
          // Moves past one digit at a time, so a bad digit is still at the cursor when Unexpected
          // quotes it. The digits 00e9 give 0xE9.
          auto hex4 = [&](uint32_t* v) -> Result<void> {
            if (pos_ + 4 > text_.size()) return Syntax("unexpected end of JSON input");
            uint32_t r = 0;
            for (int k = 0; k < 4; ++k) {
              int h = encoding::HexValue(text_[pos_]);
              if (h < 0) return Unexpected("in \\u hexadecimal character escape");
              r = r * 16 + static_cast<uint32_t>(h);
              ++pos_;
            }
            *v = r;
            return Ok();
          };
          uint32_t r = 0;
          TQ_TRY(hex4(&r));
          if (r >= 0xD800 && r < 0xDC00) {
            // A high surrogate pairs with a following \uDC00-\uDFFF.
            if (pos_ + 6 <= text_.size() && text_[pos_] == '\\' && text_[pos_ + 1] == 'u') {
              size_t save = pos_;
              pos_ += 2;
              uint32_t lo = 0;
              TQ_TRY(hex4(&lo));
              if (lo >= 0xDC00 && lo < 0xE000) {
                r = 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00);
              } else {
                r = 0xFFFD;
                pos_ = save;
              }
            } else {
              r = 0xFFFD;
            }
          } else if (r >= 0xDC00 && r < 0xE000) {
            // A low surrogate with no high one before it is not a character.
            r = 0xFFFD;
          }
          if (out) utf8::AppendRune(*out, r);
          break;
        }
        default:
          // The cursor has already passed the escape letter; step back so the message quotes it.
          --pos_;
          return Unexpected("in string escape code");
      }
      run = pos_;
      continue;
    }
    if (c < 0x80) {
      ++pos_;
      continue;
    }
    uint32_t r;
    size_t n = utf8::DecodeRune(text_, pos_, &r);
    if (n == 0) {
      // Invalid UTF-8 decodes as U+FFFD, as Go does.
      flush();
      if (out) utf8::AppendRune(*out, 0xFFFD);
      // Moves one byte, so decoding resumes at the very next byte and each bad byte yields its own
      // U+FFFD.
      ++pos_;
      run = pos_;
      continue;
    }
    // A valid sequence stays in the pending run and is copied unchanged by a later flush.
    pos_ += n;
  }
}

// Checks the grammar without converting, and stops at the first byte that cannot continue the
// number. In "12x" it accepts 12 and leaves the x for the caller's next call to reject.
Result<void> Reader::ScanNumber() {
  auto digit = [&] { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
  if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
  if (!digit()) return Unexpected("in numeric literal");
  // A leading zero ends the integer part, so 012 scans as 0 with "12" left over.
  if (text_[pos_] == '0') {
    ++pos_;
  } else {
    while (digit()) ++pos_;
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    if (!digit()) return Unexpected("after decimal point in numeric literal");
    while (digit()) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digit()) return Unexpected("in exponent of numeric literal");
    while (digit()) ++pos_;
  }
  return Ok();
}

Result<std::string> Reader::ReadString() {
  SkipSpace();
  if (pos_ >= text_.size() || text_[pos_] != '"')
    return Unexpected("looking for beginning of value");
  std::string s;
  TQ_TRY(ScanString(&s));
  return s;
}

Result<std::string_view> Reader::ReadNumber() {
  SkipSpace();
  size_t start = pos_;
  TQ_TRY(ScanNumber());
  return text_.substr(start, pos_ - start);
}

// substr shortens at the end of the text, so a cut-off literal such as "tru" compares unequal
// instead of reading out of range.
Result<bool> Reader::ReadBool() {
  SkipSpace();
  if (text_.substr(pos_, 4) == "true") {
    pos_ += 4;
    return true;
  }
  if (text_.substr(pos_, 5) == "false") {
    pos_ += 5;
    return false;
  }
  return Unexpected("looking for beginning of value");
}

Result<void> Reader::ReadNull() {
  SkipSpace();
  if (text_.substr(pos_, 4) == "null") {
    pos_ += 4;
    return Ok();
  }
  return Unexpected("looking for beginning of value");
}

// Keeps its own stack of open containers and leaves depth_ and first_ alone, since on success
// whatever it opened is closed again. Strings are checked but not decoded, so the returned view
// holds the original escapes and inner white space.
Result<std::string_view> Reader::SkipValue() {
  SkipSpace();
  size_t start = pos_;
  // Iterative, so nesting depth costs no stack.
  int depth = 0;
  std::string stack;  // 'o' object, 'a' array; top tells what follows
  auto scalar = [&]() -> Result<void> {
    switch (Peek()) {
      case Token::kString:
        return ScanString(nullptr);
      case Token::kNumber:
        return ScanNumber();
      case Token::kTrue:
      case Token::kFalse:
        return ReadBool().ok() ? Ok() : Result<void>(Unexpected("in literal true (expecting 'r')"));
      case Token::kNull:
        return ReadNull();
      case Token::kEnd:
        return Syntax("unexpected end of JSON input");
      default:
        return Unexpected("looking for beginning of value");
    }
  };
  // State machine: after opening a container we expect a member or close.
  while (true) {
    Token t = Peek();
    if (t == Token::kObject || t == Token::kArray) {
      // Both depths count: with 9999 containers open in the reader, the skipped value may open one
      // more.
      if (++depth > kMaxDepth || depth_ + depth > kMaxDepth) return Syntax("exceeded max depth");
      stack.push_back(t == Token::kObject ? 'o' : 'a');
      ++pos_;
      SkipSpace();
      // An empty container is recognised just here, right after the opening bracket. A close after
      // a comma is met as a value or key instead, which rejects [1,].
      if (pos_ < text_.size() && text_[pos_] == (t == Token::kObject ? '}' : ']')) {
        ++pos_;
        stack.pop_back();
        --depth;
      } else if (t == Token::kObject) {
        if (pos_ >= text_.size()) return Syntax("unexpected end of JSON input");
        if (text_[pos_] != '"') return Unexpected("looking for beginning of object key string");
        // Key and colon are consumed here and again after each comma, so the outer loop starts at
        // a value in objects and arrays alike.
        TQ_TRY(ScanString(nullptr));
        TQ_TRY(Expect(':', "after object key"));
        continue;
      } else {
        continue;
      }
    } else {
      TQ_TRY(scalar());
    }
    // After a complete value: close containers or move to the next member.
    while (true) {
      // Tested before SkipSpace, so trailing white space stays out of the result. In {"a":[1]} the
      // 1 completes, ']' pops 'a', '}' pops 'o', and the empty stack ends the walk.
      if (stack.empty()) return text_.substr(start, pos_ - start);
      SkipSpace();
      if (pos_ >= text_.size()) return Syntax("unexpected end of JSON input");
      char c = text_[pos_];
      char top = stack.back();
      if ((top == 'o' && c == '}') || (top == 'a' && c == ']')) {
        ++pos_;
        stack.pop_back();
        --depth;
        continue;
      }
      if (c != ',')
        return Unexpected(top == 'o' ? "after object key:value pair" : "after array element");
      ++pos_;
      if (top == 'o') {
        SkipSpace();
        if (pos_ >= text_.size()) return Syntax("unexpected end of JSON input");
        if (text_[pos_] != '"') return Unexpected("looking for beginning of object key string");
        TQ_TRY(ScanString(nullptr));
        TQ_TRY(Expect(':', "after object key"));
      }
      break;
    }
  }
}

// The reads stop after one value, so this call is what rejects a text such as "1 2".
Result<void> Reader::End() {
  SkipSpace();
  if (pos_ < text_.size()) return Unexpected("after top-level value");
  return Ok();
}

}  // namespace tq::json
