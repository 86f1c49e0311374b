// The syntax tree of the native syntax and its constant evaluator (inside
// lib/hcl only).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/hcl/hcl.h"

namespace tq::hcl::internal {

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct TemplatePart {
  enum class Kind { kLiteral, kInterp, kIf, kFor };
  Kind kind = Kind::kLiteral;
  std::string text;  // literal
  ExprPtr expr;      // interpolation, condition, collection
  std::vector<TemplatePart> then_parts;
  std::vector<TemplatePart> else_parts;
  std::string key_var;
  std::string value_var;
  bool trim_before = false;  // "~" after the opening marker
  bool trim_after = false;   // "~" before the closing brace
};

struct Expr {
  enum class Kind {
    kLiteral,
    kTemplate,
    kTuple,
    kObject,
    kVariable,
    kCall,
    kGetAttr,
    kIndex,
    kSplat,
    kFor,
    kConditional,
    kBinary,
    kUnary,
    kParen
  };
  Kind kind = Kind::kLiteral;
  size_t begin = 0;
  size_t end = 0;
  json::Value literal;              // kLiteral
  std::string name;                 // variable, call, attribute, operator, for key var
  std::string name2;                // for value var
  std::vector<ExprPtr> items;       // operands, tuple items, object key/value pairs
  std::vector<TemplatePart> parts;  // kTemplate
  bool grouping = false;            // for-object "..."
  bool object_for = false;          // {for ...}
};

struct Attribute {
  std::string name;
  ExprPtr expr;
  size_t begin = 0;
};

struct Body;
struct Block {
  std::string type;
  std::vector<std::string> labels;
  std::unique_ptr<Body> body;
  size_t begin = 0;
};

struct Body {
  std::vector<Attribute> attributes;
  std::vector<Block> blocks;
  const Attribute* Find(std::string_view name) const;
};

// Where a file's text is, for positions in diagnostics.
class Source {
 public:
  Source(std::string filename, std::string_view text)
      : filename_(std::move(filename)), text_(text) {}
  Pos At(size_t offset) const;
  Diagnostic Diag(std::string summary, std::string detail, size_t begin, size_t end) const;
  const std::string& filename() const { return filename_; }
  std::string_view text() const { return text_; }

 private:
  std::string filename_;
  std::string_view text_;
};

// Parses a whole native-syntax file. On a syntax error the body holds what
// was read before it and the error is appended to `diags`.
Body ParseNative(const Source& src, std::vector<Diagnostic>& diags);

// Evaluates a constant expression; variables and function calls are errors.
std::optional<json::Value> Evaluate(const Expr& e, const Source& src,
                                    std::vector<Diagnostic>& diags);

// Text conversions of constants in the manner of the type system
// (numbers and bools to text, "true"/"false" to bools).
std::optional<std::string> AsString(const json::Value& v);
std::optional<bool> AsBool(const json::Value& v);

}  // namespace tq::hcl::internal
