/*
 * Converts the small API value types to and from JSON. Writers append to the encoder's output;
 * readers look at the next token first to choose the form or reject it, and pass errors up.
 */
#include "lib/kube/types.h"

#include <charconv>

#include "lib/base/gofmt.h"

namespace tq::kube {

std::string Duration::String() const { return FormatDuration(duration); }

void Duration::WriteJson(json::Encoder& e) const { json::AppendString(e.out, String()); }

Result<void> Duration::ReadJson(json::Decoder& d) {
  if (d.r.Peek() != json::Token::kString) return d.TypeError(d.r.Peek(), "string");
  TQ_ASSIGN_OR_RETURN(std::string s, d.r.ReadString());
  TQ_ASSIGN_OR_RETURN(duration, ParseDuration(s));
  return Ok();
}

std::string IntOrString::String() const {
  return type == Type::kString ? str_val : std::to_string(int_val);
}

int32_t IntOrString::IntValue() const {
  if (type == Type::kInt) return int_val;
  int32_t v = 0;
  auto [p, ec] = std::from_chars(str_val.data(), str_val.data() + str_val.size(), v);
  // from_chars stops at the first character it can't use, so "80x" would give 80; requiring the
  // whole text to be consumed makes it 0. Overflow sets `ec`.
  if (ec != std::errc() || p != str_val.data() + str_val.size()) return 0;
  return v;
}

void IntOrString::WriteJson(json::Encoder& e) const {
  if (type == Type::kString) {
    json::AppendString(e.out, str_val);
  } else {
    e.out += std::to_string(int_val);
  }
}

Result<void> IntOrString::ReadJson(json::Decoder& d) {
  if (d.r.Peek() == json::Token::kString) {
    type = Type::kString;
    // The unused member is reset because the defaulted equality compares all the fields; a
    // leftover number would make equal strings differ.
    int_val = 0;
    TQ_ASSIGN_OR_RETURN(str_val, d.r.ReadString());
    return Ok();
  }
  type = Type::kInt;
  str_val.clear();
  return json::DecodeFrom(d, int_val);
}

void RawExtension::WriteJson(json::Encoder& e) const { json::EncodeInto(e, json::RawJson{raw}); }

Result<void> RawExtension::ReadJson(json::Decoder& d) {
  if (d.r.Peek() == json::Token::kNull) {
    raw.clear();
    return d.r.ReadNull();
  }
  json::RawJson r;
  TQ_TRY(json::DecodeFrom(d, r));
  raw = std::move(r.bytes);
  return Ok();
}

}  // namespace tq::kube
