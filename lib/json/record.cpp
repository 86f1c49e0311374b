#include "lib/json/record.h"

#include <fmt/format.h>

#include "lib/base/strings.h"

namespace tq::json {

std::string Decoder::Path() const {
  std::string out;
  for (auto p : path) {
    if (!out.empty()) out += '.';
    out += p;
  }
  return out;
}

Error Decoder::TypeError(Token got, std::string_view want) const {
  if (got == Token::kInvalid || got == Token::kEnd) {
    Reader copy = r;
    auto s = copy.SkipValue();
    if (!s) return s.error();
  }
  std::string p = Path();
  if (p.empty()) {
    return Error(
        fmt::format("json: cannot unmarshal {} into Go value of type {}", TokenName(got), want));
  }
  return Error(fmt::format("json: cannot unmarshal {} into Go struct field {} of type {}",
                           TokenName(got), p, want));
}

Error Decoder::NumberError(std::string_view num, std::string_view want) const {
  std::string p = Path();
  if (p.empty()) {
    return Error(
        fmt::format("json: cannot unmarshal number {} into Go value of type {}", num, want));
  }
  return Error(fmt::format("json: cannot unmarshal number {} into Go struct field {} of type {}",
                           num, p, want));
}

Error Decoder::UnknownField(std::string_view key) const {
  std::string p = Path();
  if (!p.empty()) p += '.';
  p += key;
  return Error(fmt::format("unknown field \"{}\"", p));
}

namespace internal {

bool KeyEqualFold(std::string_view a, std::string_view b) { return strings::EqualFold(a, b); }

}  // namespace internal

namespace {

// Go compacts raw messages when writing them, escaping HTML characters.
void AppendCompactHTML(std::string& out, std::string_view src) {
  for (size_t i = 0; i < src.size(); ++i) {
    char c = src[i];
    if (c == '"') {
      out += c;
      for (++i; i < src.size(); ++i) {
        char s = src[i];
        if (s == '\\' && i + 1 < src.size()) {
          out += s;
          out += src[++i];
          continue;
        }
        if (s == '<' || s == '>' || s == '&') {
          out += s == '<' ? "\\u003c" : s == '>' ? "\\u003e" : "\\u0026";
          continue;
        }
        if (s == '\xe2' && i + 2 < src.size() && src[i + 1] == '\x80' &&
            (src[i + 2] == '\xa8' || src[i + 2] == '\xa9')) {
          out += src[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
          i += 2;
          continue;
        }
        out += s;
        if (s == '"') break;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    out += c;
  }
}

}  // namespace

void Codec<RawJson>::Write(Encoder& e, const RawJson& v) {
  if (v.bytes.empty()) {
    e.out += "null";
    return;
  }
  if (!Valid(v.bytes)) {
    e.Fail(Error("json: error calling MarshalJSON for type json.RawMessage: invalid JSON"));
    return;
  }
  AppendCompactHTML(e.out, v.bytes);
}

Result<void> Codec<RawJson>::Read(Decoder& d, RawJson& v) {
  TQ_ASSIGN_OR_RETURN(std::string_view raw, d.r.SkipValue());
  v.bytes.assign(raw);
  return Ok();
}

void Codec<Value>::Write(Encoder& e, const Value& v) {
  auto s = Marshal(v);
  if (!s) {
    e.Fail(std::move(s).error());
    return;
  }
  e.out += *s;
}

Result<void> Codec<Value>::Read(Decoder& d, Value& v) {
  TQ_ASSIGN_OR_RETURN(v, ReadValue(d.r));
  return Ok();
}

}  // namespace tq::json
