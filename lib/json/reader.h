// A pull parser over JSON text. Records decode straight from it, so no
// document tree is built, and raw members keep their exact bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace tq::json {

enum class Token { kObject, kArray, kString, kNumber, kTrue, kFalse, kNull, kEnd, kInvalid };

// Name of a token as Go's decoder words it ("string", "number", "object"...).
std::string_view TokenName(Token t);

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // The kind of the next value, after white space.
  Token Peek();
  // Consumes '{'. Then call NextKey until it yields false.
  Result<void> BeginObject();
  // Reads the next member's key and its ':'; false at '}' (consumed).
  Result<bool> NextKey(std::string& key);
  // Consumes '['. Then call NextElement before each element until false.
  Result<void> BeginArray();
  Result<bool> NextElement();

  Result<std::string> ReadString();
  // The number's text as written.
  Result<std::string_view> ReadNumber();
  Result<bool> ReadBool();
  Result<void> ReadNull();
  // Skips one value and returns its exact text.
  Result<std::string_view> SkipValue();
  // After the last value: only white space may follow.
  Result<void> End();

  size_t Offset() const { return pos_; }
  std::string_view Text() const { return text_; }

 private:
  void SkipSpace();
  Error Syntax(std::string_view what) const;
  Error Unexpected(std::string_view looking_for);
  Result<void> Expect(char c, std::string_view looking_for);
  Result<void> ScanString(std::string* out);
  Result<void> ScanNumber();

  std::string_view text_;
  size_t pos_ = 0;
  // Object/array nesting, bounded so hostile input cannot exhaust the stack.
  int depth_ = 0;
  // For NextKey/NextElement: whether the current container had a member.
  std::string first_;  // one char per open container: '1' when first
};

constexpr int kMaxDepth = 10000;

}  // namespace tq::json
