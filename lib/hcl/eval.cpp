// Constant evaluation: what a module's `default`, `description` and
// `sensitive` may hold when no variables or functions are available.
#include <fmt/format.h>

#include <cmath>

#include "lib/hcl/syntax.h"

namespace tq::hcl::internal {
namespace {

using Scope = std::map<std::string, json::Value>;

// Carries nothing, because Fail has already recorded the diagnostic when it throws this. It only
// unwinds the recursion back to Run.
struct EvalError {};

// Walks an expression tree recursively and builds its JSON value. The scope starts empty and gains
// names only inside "for" constructs, so any other variable is an error. The first error ends the
// walk, so one Run adds at most one diagnostic.
class Evaluator {
 public:
  Evaluator(const Source& src, std::vector<Diagnostic>& diags) : src_(src), diags_(diags) {}

  // An empty result means that a diagnostic was added. An expression that evaluates to null gives
  // a present optional holding JSON null, so callers must tell the two apart.
  std::optional<json::Value> Run(const Expr& e) {
    try {
      Scope scope;
      return Eval(e, scope);
    } catch (const EvalError&) {
      return std::nullopt;
    }
  }

 private:
  // The range of the expression passed in is what the diagnostic points at, so callers pass the
  // narrowest operand to blame. As it never returns, callers need no return value after it.
  [[noreturn]] void Fail(const Expr& e, std::string summary, std::string detail) {
    diags_.push_back(src_.Diag(std::move(summary), std::move(detail), e.begin, e.end));
    throw EvalError{};
  }

  // Takes numbers and strings that hold a number; bools, null and collections fail.
  double Number(const Expr& e, const json::Value& v, const char* what) {
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) {
      const std::string& s = v.get_ref<const std::string&>();
      char* end = nullptr;
      double d = std::strtod(s.c_str(), &end);
      // The whole string must be used up: "12" gives 12, while "12px" stops at the "p" and fails.
      // The empty string needs its own test, since there the end pointer equals the start and
      // would pass.
      if (!s.empty() && end == s.c_str() + s.size()) return d;
    }
    Fail(e, fmt::format("Invalid operand"),
         fmt::format("Unsuitable value for {}: a number is required.", what));
  }
  bool Bool(const Expr& e, const json::Value& v, const char* what) {
    if (auto b = AsBool(v)) return *b;
    Fail(e, "Invalid operand", fmt::format("Unsuitable value for {}: a bool is required.", what));
  }

  // Arithmetic is done in doubles, and whole results go back to integers: 6 / 2 is stored as 3,
  // and 7 / 2 stays 3.5. The bound lies just below 2^53, up to which a double holds every whole
  // number exactly, so the cast loses nothing.
  static json::Value NumberValue(double d) {
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15)
      return static_cast<int64_t>(d);
    return d;
  }

  // A traversal of a variable is reported as a whole ("var.b", not "var").
  void CheckTraversalRoot(const Expr& e, const Scope& scope) {
    // Follows the first operand down to the innermost expression. For var.b[0] the outermost index
    // node is checked first, so the diagnostic covers all of it. Loop variables in scope pass, as
    // do roots that are not variables.
    const Expr* root = &e;
    while ((root->kind == Expr::Kind::kGetAttr || root->kind == Expr::Kind::kIndex ||
            root->kind == Expr::Kind::kSplat) &&
           !root->items.empty())
      root = root->items[0].get();
    if (root->kind == Expr::Kind::kVariable && !scope.count(root->name))
      Fail(e, "Variables not allowed", "Variables may not be used here.");
  }

  json::Value Eval(const Expr& e, Scope& scope) {
    using K = Expr::Kind;
    // Must run before the operands are evaluated, or the bare variable would fail first with a
    // shorter range.
    if (e.kind == K::kGetAttr || e.kind == K::kIndex || e.kind == K::kSplat)
      CheckTraversalRoot(e, scope);
    switch (e.kind) {
      case K::kLiteral:
        return e.literal;
      case K::kParen:
        return Eval(*e.items[0], scope);
      case K::kTemplate:
        return EvalTemplate(e, scope);
      case K::kTuple: {
        json::Value out = json::Value::array();
        for (const auto& item : e.items) out.push_back(Eval(*item, scope));
        return out;
      }
      case K::kObject: {
        json::Value out = json::Value::object();
        // Keys and values alternate in items: the key at i, its value at i + 1.
        for (size_t i = 0; i + 1 < e.items.size(); i += 2) {
          const Expr& k = *e.items[i];
          std::string key;
          // A bare word is not looked up even if a loop variable has that name. Written in
          // parentheses it is a kParen node, so (k) takes the variable's value.
          if (k.kind == K::kVariable) {
            key = k.name;  // a bare word is the key itself
          } else {
            // Numbers and bools become text, so the key 1 is stored as "1"; null and collections
            // are refused.
            auto s = AsString(Eval(k, scope));
            if (!s)
              Fail(k, "Incorrect key type", "Can't use this value as a key: a string is required.");
            key = *s;
          }
          // A repeated key overwrites the earlier value, unlike in EvalFor, where it is an error.
          out[key] = Eval(*e.items[i + 1], scope);
        }
        return out;
      }
      case K::kVariable: {
        auto it = scope.find(e.name);
        if (it != scope.end()) return it->second;
        Fail(e, "Variables not allowed", "Variables may not be used here.");
      }
      case K::kCall:
        Fail(e, "Function calls not allowed", "Functions may not be called here.");
      case K::kGetAttr: {
        json::Value base = Eval(*e.items[0], scope);
        // The test has to come before the lookup, because operator[] on a mutable JSON object
        // would insert a null for a missing name.
        if (!base.is_object() || !base.contains(e.name))
          Fail(e, "Unsupported attribute",
               fmt::format("This value does not have an attribute named \"{}\".", e.name));
        return base[e.name];
      }
      case K::kIndex: {
        json::Value base = Eval(*e.items[0], scope);
        json::Value key = Eval(*e.items[1], scope);
        if (base.is_array()) {
          double d = Number(*e.items[1], key, "index");
          // For a list of two, only 0 and 1 pass; -1, 0.5 and 2 fail. NaN fails too, as it is
          // unequal to its own truncation. The cast below relies on this.
          if (d < 0 || d != std::trunc(d) || d >= static_cast<double>(base.size()))
            Fail(e, "Invalid index",
                 "The given key does not identify an element in this collection value.");
          return base[static_cast<size_t>(d)];
        }
        if (base.is_object()) {
          // The key is compared as text, so an index of 1 finds the attribute "1".
          auto s = AsString(key);
          if (!s || !base.contains(*s))
            Fail(e, "Invalid index",
                 "The given key does not identify an element in this collection value.");
          return base[*s];
        }
        Fail(e, "Invalid index", "This value does not have any indices.");
      }
      // A splat over an unknown variable has already failed in CheckTraversalRoot; this is for the
      // other roots.
      case K::kSplat:
        Fail(e, "Unsupported expression", "Splat expressions are not constant.");
      case K::kFor:
        return EvalFor(e, scope);
      case K::kConditional: {
        bool c = Bool(*e.items[0], Eval(*e.items[0], scope), "the condition");
        // Only the chosen branch is evaluated, so true ? 1 : var.x gives 1 with no diagnostic.
        return Eval(*e.items[c ? 1 : 2], scope);
      }
      case K::kUnary: {
        json::Value v = Eval(*e.items[0], scope);
        if (e.name == "!") return !Bool(e, v, "the \"!\" operator");
        return NumberValue(-Number(e, v, "the \"-\" operator"));
      }
      case K::kBinary:
        return EvalBinary(e, scope);
    }
    // The cases above all return or fail, so only a kind without a case gets here.
    Fail(e, "Unsupported expression", "This expression is not constant.");
  }

  json::Value EvalBinary(const Expr& e, Scope& scope) {
    const std::string& op = e.name;
    json::Value a = Eval(*e.items[0], scope);
    if (op == "&&" || op == "||") {
      bool l = Bool(e, a, "the logical operator");
      // The right side is evaluated whatever the left one is, so false && var.x still reports the
      // variable.
      bool r = Bool(e, Eval(*e.items[1], scope), "the logical operator");
      return op == "&&" ? (l && r) : (l || r);
    }
    json::Value b = Eval(*e.items[1], scope);
    // Equality compares the JSON values without conversion: "1" == 1 is false, though "1" + 1 is
    // 2.
    if (op == "==") return a == b;
    if (op == "!=") return a != b;
    // Both operands are evaluated by now, so an error inside the right one is reported before a
    // wrong type on the left.
    double x = Number(*e.items[0], a, "the arithmetic operator");
    double y = Number(*e.items[1], b, "the arithmetic operator");
    if (op == "<") return x < y;
    if (op == ">") return x > y;
    if (op == "<=") return x <= y;
    if (op == ">=") return x >= y;
    if (op == "+") return NumberValue(x + y);
    if (op == "-") return NumberValue(x - y);
    if (op == "*") return NumberValue(x * y);
    if (y == 0 && (op == "/" || op == "%"))
      Fail(e, "Error in function call", "Can't divide by zero.");
    if (op == "/") return NumberValue(x / y);
    // What is left here is the remainder, which takes the sign of the left operand: -7 % 3 is -1.
    return NumberValue(std::fmod(x, y));
  }

  // Builds a list or an object from a collection. The items are collection, value, condition for a
  // list, and collection, key, value, condition for an object. The condition's slot must exist
  // even when there is none; it then holds a null pointer.
  json::Value EvalFor(const Expr& e, Scope& scope) {
    json::Value coll = Eval(*e.items[0], scope);
    if (!coll.is_array() && !coll.is_object())
      Fail(*e.items[0], "Iteration over non-iterable value",
           "A value of type list, set, tuple, map, or object is required.");
    json::Value out = e.object_for ? json::Value::object() : json::Value::array();
    const Expr* cond = e.object_for ? e.items[3].get() : e.items[2].get();
    auto each = [&](json::Value key, json::Value val) {
      // Each element gets a copy of the scope, so loop names hide outer ones and are gone
      // afterwards.
      Scope inner = scope;
      // With two names the first is the key or index and the second the value; a single name gets
      // the value.
      if (!e.name2.empty()) {
        inner[e.name] = std::move(key);
        inner[e.name2] = std::move(val);
      } else {
        inner[e.name] = std::move(val);
      }
      // Runs before the key and value expressions, so these are not evaluated for elements
      // filtered out.
      if (cond && !Bool(*cond, Eval(*cond, inner), "the 'for' condition")) return;
      if (!e.object_for) {
        out.push_back(Eval(*e.items[1], inner));
        return;
      }
      auto k = AsString(Eval(*e.items[1], inner));
      if (!k) Fail(*e.items[1], "Invalid object key", "Key expression result must be a string.");
      json::Value v = Eval(*e.items[2], inner);
      if (e.grouping) {
        // A new key starts as null, which push_back turns into an array. Keys a, b, a with values
        // 1, 2, 3 give a = [1, 3] and b = [2].
        out[*k].push_back(std::move(v));
      } else {
        if (out.contains(*k))
          Fail(e, "Duplicate object key",
               fmt::format("Two different items produced the key \"{}\".", *k));
        out[*k] = std::move(v);
      }
    };
    if (coll.is_array()) {
      for (size_t i = 0; i < coll.size(); ++i) each(static_cast<int64_t>(i), coll[i]);
    } else {
      for (auto it = coll.begin(); it != coll.end(); ++it) each(it.key(), it.value());
    }
    return out;
  }

  json::Value EvalTemplate(const Expr& e, Scope& scope) {
    // A template made only of one interpolation yields the value itself.
    if (e.parts.size() == 1 && e.parts[0].kind == TemplatePart::Kind::kInterp)
      return Eval(*e.parts[0].expr, scope);
    std::string out;
    AppendParts(e.parts, scope, out);
    return out;
  }

  // Appends to one shared string and calls itself for the bodies of directives, so text comes out
  // in source order at any depth.
  void AppendParts(const std::vector<TemplatePart>& parts, Scope& scope, std::string& out) {
    for (const auto& part : parts) {
      switch (part.kind) {
        case TemplatePart::Kind::kLiteral:
          out += part.text;
          break;
        case TemplatePart::Kind::kInterp: {
          json::Value v = Eval(*part.expr, scope);
          // Tested apart from AsString, which also gives nothing for null, so that the message can
          // name the null.
          if (v.is_null())
            Fail(
                *part.expr, "Invalid template interpolation value",
                "The expression result is null. Cannot include a null value in a string template.");
          auto s = AsString(v);
          if (!s)
            Fail(*part.expr, "Invalid template interpolation value",
                 "Cannot include the given value in a string template: string required.");
          out += *s;
          break;
        }
        case TemplatePart::Kind::kIf: {
          bool c = Bool(*part.expr, Eval(*part.expr, scope), "the template condition");
          // The arm not taken is not evaluated; an empty list of parts adds nothing.
          AppendParts(c ? part.then_parts : part.else_parts, scope, out);
          break;
        }
        case TemplatePart::Kind::kFor: {
          json::Value coll = Eval(*part.expr, scope);
          if (!coll.is_array() && !coll.is_object())
            Fail(*part.expr, "Invalid template for directive", "A collection is required.");
          auto each = [&](json::Value k, json::Value v) {
            Scope inner = scope;
            // The key name is optional; without it the index or key is dropped.
            if (!part.key_var.empty()) inner[part.key_var] = std::move(k);
            inner[part.value_var] = std::move(v);
            AppendParts(part.then_parts, inner, out);
          };
          if (coll.is_array()) {
            for (size_t i = 0; i < coll.size(); ++i) each(static_cast<int64_t>(i), coll[i]);
          } else {
            for (auto it = coll.begin(); it != coll.end(); ++it) each(it.key(), it.value());
          }
          break;
        }
      }
    }
  }

  const Source& src_;
  std::vector<Diagnostic>& diags_;
};

}  // namespace

// Text form used for object keys, indexes and templates. Null, lists and objects have none and
// give an empty optional.
std::optional<std::string> AsString(const json::Value& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number_integer()) return fmt::format("{}", v.get<int64_t>());
  if (v.is_number_unsigned()) return fmt::format("{}", v.get<uint64_t>());
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Whole values print without fraction or exponent, so 3.0 becomes "3" and 2.5 stays "2.5".
    // From 1e21 on, the general format is used instead.
    if (d == std::trunc(d) && std::fabs(d) < 1e21) return fmt::format("{:.0f}", d);
    return fmt::format("{}", d);
  }
  return std::nullopt;
}

// Only a bool or the exact strings "true" and "false" count; "True", 1 and null give an empty
// optional.
std::optional<bool> AsBool(const json::Value& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_string()) {
    if (v == "true") return true;
    if (v == "false") return false;
  }
  return std::nullopt;
}

// Each call starts with an empty scope and adds to diags without clearing it, so one list can
// gather the errors of many expressions.
std::optional<json::Value> Evaluate(const Expr& e, const Source& src,
                                    std::vector<Diagnostic>& diags) {
  return Evaluator(src, diags).Run(e);
}

}  // namespace tq::hcl::internal
