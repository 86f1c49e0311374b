/*
 * Compiles a template into a flat list of parts and runs that list over a JSON document.
 * Template::Parse cuts the text at braces and gives each expression to a Parser, which returns a
 * Path of steps. At run time Runner goes through the parts in order and has Evaluator::Apply turn
 * the current value into a list of matches, one step at a time. Matches are pointers into the
 * caller's document until Runner copies them into result sets, so the document must stay unchanged
 * during a run. Execute then joins the result sets as text.
 */
#include "lib/jsonpath/template.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <variant>

#include "lib/json/value.h"

namespace tq::jsonpath {

namespace {

enum class StepKind { kField, kWildcard, kRecursive, kSlice, kFilter, kUnion };

// Declared ahead because the types are recursive: a union step holds whole paths, and a filter
// step holds operands that may be paths themselves.
struct Step;
using Path = std::vector<Step>;

struct Operand {
  bool is_path = false;
  Path path;            // when is_path (relative to the element)
  json::Value literal;  // otherwise
};

struct Step {
  StepKind kind = StepKind::kField;
  std::string field;
  // Slices and indexes.
  std::optional<long long> start, end;
  // Stays above zero: Bracket refuses anything else, and the loop in Evaluator::Slice relies on it
  // to finish.
  long long step = 1;
  // Tells "[2]" from "[2:]", which both have start 2 and no end. A single index out of range is an
  // error, while slice bounds are clamped.
  bool single = false;  // "[n]": one index
  // Filters.
  std::shared_ptr<Operand> lhs, rhs;
  std::string op;  // empty: existence test
  // Unions: each alternative over all current values, results in turn.
  std::vector<Path> alternatives;
};

enum class PartKind { kText, kPath, kRange, kEnd };

struct Part {
  PartKind kind = PartKind::kPath;
  std::string text;
  Path path;  // kPath, and kRange's values to range over
};

// Whatever is not listed may be part of a bare key, so "a-b" and "a/b" are single keys. A key
// holding a listed character, such as a dot, has to be written as ['a.b'].
bool IsFieldChar(char c) {
  return !(c == '.' || c == '[' || c == ']' || c == '(' || c == ')' || c == ' ' || c == '\t' ||
           c == '\n' || c == ',' || c == '=' || c == '!' || c == '<' || c == '>' || c == '"' ||
           c == '\'' || c == '{' || c == '}');
}

// A recursive descent parser with one cursor, `i_`, which each successful read leaves just after
// the text it consumed. It keeps only views of the name and expression, so both must outlive it;
// the paths it returns own their strings.
class Parser {
 public:
  Parser(std::string_view name, std::string_view expr) : name_(name), s_(expr) {}

  // The position is where the cursor stood on failure. For a piece of a union it counts within
  // that piece: in "[0,x]" the error is at position 1 of "[x]".
  Error Fail(std::string_view what) const {
    return Errorf("jsonpath {}: {} at position {} of {:?}", name_, what, i_, std::string(s_));
  }

  void SkipWs() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n')) ++i_;
  }

  // Expects the cursor on the opening quote, which is not checked, and leaves it after the closing
  // one. A backslash gives newline for n and tab for t; before other characters it is dropped,
  // which is how the quote itself can be included.
  Result<std::string> Quoted() {
    char q = s_[i_++];
    std::string out;
    while (i_ < s_.size() && s_[i_] != q) {
      if (s_[i_] == '\\' && i_ + 1 < s_.size()) {
        ++i_;
        char c = s_[i_];
        out.push_back(c == 'n' ? '\n' : c == 't' ? '\t' : c);
      } else {
        out.push_back(s_[i_]);
      }
      ++i_;
    }
    if (i_ >= s_.size()) return Fail("unterminated quoted string");
    ++i_;
    return out;
  }

  // Has three outcomes: a number, an empty optional when there is none (the start in "[:2]"), or
  // an error for a lone sign or a value too large for long long.
  Result<std::optional<long long>> Int() {
    SkipWs();
    std::size_t b = i_;
    if (i_ < s_.size() && (s_[i_] == '-' || s_[i_] == '+')) ++i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    if (b == i_) return std::optional<long long>();
    long long v = 0;
    std::string_view t = s_.substr(b, i_ - b);
    // from_chars does not accept a leading plus.
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || p != t.data() + t.size()) return Fail("bad number");
    SkipWs();
    return std::optional<long long>(v);
  }

  // A path: steps until the end or a character that ends it (inside
  // filters: an operator or ')').
  Result<Path> ParsePath(bool in_filter) {
    Path path;
    // The root sign adds no step, so a path starts at whatever value Apply is given; inside a
    // filter that is the element under test.
    if (i_ < s_.size() && (s_[i_] == '$' || s_[i_] == '@')) ++i_;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '.') {
        ++i_;
        if (i_ < s_.size() && s_[i_] == '.') {
          ++i_;
          // Only the descent is recorded here. The key after it is read by the code below as a
          // step of its own, so "..a" becomes a recursive step followed by field "a".
          Step r;
          r.kind = StepKind::kRecursive;
          path.push_back(r);
        }
        // After "..", another dot or the end of the text leaves nothing to look for and is
        // refused. A single trailing dot adds no step, so "{.}" gives an empty path.
        if (i_ >= s_.size() || s_[i_] == '.') {
          if (!path.empty() && path.back().kind == StepKind::kRecursive) {
            return Fail("recursive descent needs a key");
          }
          continue;  // "." alone is the current value
        }
        if (s_[i_] == '*') {
          ++i_;
          Step w;
          w.kind = StepKind::kWildcard;
          path.push_back(w);
          continue;
        }
        // Drops the dot and lets the next round read the bracket, so ".[0]" equals "[0]".
        if (s_[i_] == '[') continue;
        std::size_t b = i_;
        while (i_ < s_.size() && IsFieldChar(s_[i_])) ++i_;
        if (b == i_) {
          // In a filter the dot may be followed by a blank, an operator or ")", which belongs to
          // the caller; the steps read so far are the operand.
          if (in_filter) break;
          return Fail("unexpected character");
        }
        Step f;
        f.field = std::string(s_.substr(b, i_ - b));
        path.push_back(f);
        continue;
      }
      if (c == '[') {
        ++i_;
        SkipWs();
        TQ_ASSIGN_OR_RETURN(Step st, Bracket());
        path.push_back(std::move(st));
        continue;
      }
      // A filter operand stops here with the cursor on the ending character. Elsewhere a path has
      // to fill the whole expression, so a successful ParsePath(false) needs no AtEnd check.
      if (in_filter) break;
      return Fail("unexpected character");
    }
    return path;
  }

  // After "[": the bracket's content and its closing "]".
  Result<Step> Bracket() {
    if (i_ >= s_.size()) return Fail("unterminated [");
    Step st;
    char c = s_[i_];
    // A union: the text up to the first "]" split at each ",", every piece
    // read as a bracket of its own (as kubectl splits it, quotes or not).
    if (c != '?') {
      // Filters are kept out because their text may contain commas. Without a "]", `inside` runs
      // to the end, no union is made, and the code further down reports the error.
      std::size_t close = s_.find(']', i_);
      std::string_view inside = s_.substr(i_, close == std::string_view::npos ? close : close - i_);
      if (close != std::string_view::npos && inside.find(',') != std::string_view::npos) {
        st.kind = StepKind::kUnion;
        std::size_t from = 0;
        // The bound is inclusive so that a trailing comma still yields an empty piece: "[1,]" goes
        // on to parse "[]", which fails as a bad index instead of being ignored.
        while (from <= inside.size()) {
          std::size_t comma = inside.find(',', from);
          std::string_view piece = inside.substr(
              from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
          while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
          while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
          std::string text = "[" + std::string(piece) + "]";
          // `sub` only views `text`, so both live for the same round; the resulting path is
          // independent of them. For "[0,2]" the rounds parse "[0]" and "[2]".
          Parser sub(name_, text);
          TQ_ASSIGN_OR_RETURN(Path alt, sub.ParsePath(false));
          st.alternatives.push_back(std::move(alt));
          if (comma == std::string_view::npos) break;
          from = comma + 1;
        }
        i_ = close + 1;
        return st;
      }
    }
    if (c == '*') {
      ++i_;
      st.kind = StepKind::kWildcard;
    } else if (c == '\'' || c == '"') {
      // The kind stays kField, so ['a'] and .a give the same step.
      TQ_ASSIGN_OR_RETURN(st.field, Quoted());
    } else if (c == '?') {
      ++i_;
      SkipWs();
      if (i_ >= s_.size() || s_[i_] != '(') return Fail("filter needs (");
      ++i_;
      SkipWs();
      st.kind = StepKind::kFilter;
      TQ_ASSIGN_OR_RETURN(auto lhs, ParseOperand());
      st.lhs = std::make_shared<Operand>(std::move(lhs));
      SkipWs();
      // Longer operators come first; otherwise "<=" would match as "<" and leave "=" in front of
      // the right operand.
      for (std::string_view op : {"==", "!=", "<=", ">=", "<", ">"}) {
        if (s_.substr(i_, op.size()) == op) {
          st.op = std::string(op);
          i_ += op.size();
          break;
        }
      }
      if (st.op.empty() && i_ < s_.size() && s_[i_] == '=') {
        return Fail("use == to compare");
      }
      // Without an operator `rhs` stays null, and Matches must look at `op` before using it.
      if (!st.op.empty()) {
        SkipWs();
        TQ_ASSIGN_OR_RETURN(auto rhs, ParseOperand());
        st.rhs = std::make_shared<Operand>(std::move(rhs));
        SkipWs();
      }
      if (i_ >= s_.size() || s_[i_] != ')') return Fail("unterminated filter");
      ++i_;
      SkipWs();
    } else {
      // "[1:3]" sets start and end, "[::2]" sets only the step, and "[4]" sets start and `single`.
      // Omitted bounds stay empty because their defaults depend on the array's length.
      st.kind = StepKind::kSlice;
      TQ_ASSIGN_OR_RETURN(st.start, Int());
      if (i_ < s_.size() && s_[i_] == ':') {
        ++i_;
        TQ_ASSIGN_OR_RETURN(st.end, Int());
        if (i_ < s_.size() && s_[i_] == ':') {
          ++i_;
          TQ_ASSIGN_OR_RETURN(auto stp, Int());
          if (stp) {
            // Zero would keep the slice loop on one index, and a negative step would run it below
            // index 0.
            if (*stp <= 0) return Fail("slice step must be positive");
            st.step = *stp;
          }
        }
      } else {
        if (!st.start) return Fail("bad array index");
        st.single = true;
      }
    }
    SkipWs();
    if (i_ >= s_.size() || s_[i_] != ']') return Fail("expected ]");
    ++i_;
    return st;
  }

  // The first character decides the type: a path, a quoted string, or a bare word that must be
  // true, false or a number. Quoting matters: '1' is a string and does not equal the number 1.
  Result<Operand> ParseOperand() {
    Operand o;
    if (i_ >= s_.size()) return Fail("missing operand");
    char c = s_[i_];
    if (c == '@' || c == '$' || c == '.') {
      o.is_path = true;
      TQ_ASSIGN_OR_RETURN(o.path, ParsePath(true));
      return o;
    }
    if (c == '\'' || c == '"') {
      TQ_ASSIGN_OR_RETURN(std::string t, Quoted());
      o.literal = t;
      return o;
    }
    std::size_t b = i_;
    while (i_ < s_.size() && s_[i_] != ')' && s_[i_] != ' ') ++i_;
    // A bare word ends only at a blank or ")", so a number on the left needs a blank before the
    // operator, as in "1 < @.a".
    std::string_view word = s_.substr(b, i_ - b);
    if (word == "true" || word == "false") {
      o.literal = word == "true";
      return o;
    }
    double d = 0;
    auto [p, ec] = std::from_chars(word.data(), word.data() + word.size(), d);
    // The number must use up the whole word, so "12ab" is refused rather than read as 12.
    if (word.empty() || ec != std::errc() || p != word.data() + word.size()) {
      return Fail("bad filter operand");
    }
    o.literal = d;
    return o;
  }

  bool AtEnd() const { return i_ >= s_.size(); }

 private:
  std::string_view name_;
  std::string_view s_;
  std::size_t i_ = 0;
};

struct Evaluator {
  bool allow_missing;

  using Values = std::vector<const json::Value*>;

  // The value and every value below it, in pre-order.
  static Result<void> Descend(const json::Value& v, Values* out, int depth) {
    // Bounds the recursion, and so the stack used, by an error. The count continues from the depth
    // Apply was at.
    if (depth > 1000) return Error("jsonpath: nesting too deep");
    // The starting value is included, so "..a" also finds "a" directly on it: {"a":{"a":1}} gives
    // {"a":1} and then 1.
    out->push_back(&v);
    if (v.is_object() || v.is_array()) {
      for (const json::Value& e : v) TQ_TRY(Descend(e, out, depth + 1));
    }
    return Ok();
  }

  // Each step over all the values the previous one gave, as kubectl walks
  // a path; a key that none of them has is "not found".
  Result<void> Apply(const Path& path, Values cur, Values* out, int depth) const {
    // Depth grows through nested unions and filter operands, not with the number of steps in a
    // path.
    if (depth > 1000) return Error("jsonpath: nesting too deep");
    for (const Step& st : path) {
      Values next;
      switch (st.kind) {
        case StepKind::kField:
          for (const json::Value* v : cur) {
            if (!v->is_object()) continue;
            if (auto it = v->find(st.field); it != v->end()) next.push_back(&*it);
          }
          // An error only if there were values to look in and none had the key. Over [{"a":1},{}],
          // "[*].a" gives just 1, and after a step that matched nothing the later fields stay
          // silent.
          if (next.empty() && !cur.empty() && !allow_missing)
            return Errorf("{} is not found", st.field);
          break;
        case StepKind::kWildcard:
          for (const json::Value* v : cur) {
            if (v->is_object() || v->is_array())
              for (const json::Value& e : *v) next.push_back(&e);
          }
          break;
        case StepKind::kRecursive:
          for (const json::Value* v : cur) TQ_TRY(Descend(*v, &next, depth + 1));
          break;
        case StepKind::kSlice:
          for (const json::Value* v : cur) TQ_TRY(Slice(st, *v, &next));
          break;
        case StepKind::kFilter:
          for (const json::Value* v : cur) {
            // Only array elements are filtered; an object or scalar gives nothing, without an
            // error.
            if (!v->is_array()) continue;
            for (const json::Value& e : *v) {
              TQ_ASSIGN_OR_RETURN(bool keep, Matches(st, e, depth));
              if (keep) next.push_back(&e);
            }
          }
          break;
        case StepKind::kUnion:
          // Every alternative starts from the same `cur` and appends to `next`. Over
          // [[1,2],[3,4]], "[*][0,1]" therefore gives 1, 3, 2, 4 and not 1, 2, 3, 4.
          for (const Path& alt : st.alternatives) TQ_TRY(Apply(alt, cur, &next, depth + 1));
          break;
      }
      cur = std::move(next);
    }
    // Appends rather than replaces, since a union collects several calls in one list. With an
    // empty path this is the input itself.
    out->insert(out->end(), cur.begin(), cur.end());
    return Ok();
  }

  Result<void> Slice(const Step& st, const json::Value& v, Values* out) const {
    if (!v.is_array()) {
      if (allow_missing) return Ok();
      return Error("jsonpath: an index needs an array");
    }
    long long len = static_cast<long long>(v.size());
    if (st.single) {
      long long i = *st.start;
      // Negative indexes count from the end once: with length 3, -1 becomes 2, while -4 becomes -1
      // and is out of bounds.
      if (i < 0) i += len;
      if (i < 0 || i >= len) {
        if (allow_missing) return Ok();
        return Errorf("array index out of bounds: index {}, length {}", *st.start, len);
      }
      out->push_back(&v[static_cast<std::size_t>(i)]);
      return Ok();
    }
    // Slice bounds never fail. With length 3, "[-9:2]" becomes -6, is clamped to 0 and selects
    // indexes 0 and 1; a start at or past the end selects nothing.
    auto clamp = [&](std::optional<long long> x, long long dflt) {
      long long i = x ? *x : dflt;
      if (i < 0) i += len;
      return std::clamp(i, 0LL, len);
    };
    long long b = clamp(st.start, 0), e = clamp(st.end, len);
    for (long long i = b; i < e; i += st.step) out->push_back(&v[static_cast<std::size_t>(i)]);
    return Ok();
  }

  // An empty optional means the path matched nothing in this element. The parameter type is
  // spelled `struct Operand` because the method's own name hides the type inside this class.
  Result<std::optional<json::Value>> Operand(const struct Operand& o, const json::Value& e,
                                             int depth) const {
    if (!o.is_path) return std::optional<json::Value>(o.literal);
    std::vector<const json::Value*> found;
    // Missing keys are allowed here whatever the template's setting, so an element without the key
    // simply fails the filter instead of ending the evaluation.
    Evaluator lenient{true};
    TQ_TRY(lenient.Apply(o.path, {&e}, &found, depth + 1));
    if (found.empty()) return std::optional<json::Value>();
    if (found.size() > 1) return Error("jsonpath: can only compare one element at a time");
    return std::optional<json::Value>(*found[0]);
  }

  Result<bool> Matches(const Step& st, const json::Value& e, int depth) const {
    TQ_ASSIGN_OR_RETURN(auto l, Operand(*st.lhs, e, depth));
    // Presence is what counts, not the value: a key holding null or false passes.
    if (st.op.empty()) return l.has_value();
    TQ_ASSIGN_OR_RETURN(auto r, Operand(*st.rhs, e, depth));
    // An absent side makes every comparison false, "!=" included, so [?(@.a != 'x')] drops
    // elements that have no "a".
    if (!l || !r) return false;
    // Compared as doubles because number literals are parsed as doubles; an integer 1 equals 1.0,
    // and integers beyond 2^53 can lose their difference.
    if (l->is_number() && r->is_number()) {
      double a = l->get<double>(), b = r->get<double>();
      if (st.op == "==") return a == b;
      if (st.op == "!=") return a != b;
      if (st.op == "<") return a < b;
      if (st.op == "<=") return a <= b;
      if (st.op == ">") return a > b;
      return a >= b;
    }
    if (st.op == "==") return *l == *r;
    if (st.op == "!=") return *l != *r;
    // Strings are ordered by bytes, so "10" sorts before "9". Ordering other pairs, such as a
    // string and a number or two booleans, is false.
    if (l->is_string() && r->is_string()) {
      const std::string &a = l->get_ref<const std::string&>(),
                        &b = r->get_ref<const std::string&>();
      if (st.op == "<") return a < b;
      if (st.op == "<=") return a <= b;
      if (st.op == ">") return a > b;
      return a >= b;
    }
    return false;
  }
};

}  // namespace

// Ranges are not nested here: "range" and "end" are markers in the flat list and are paired only
// when run, so a stray "end" passes Parse and fails in Runner.
struct Template::Impl {
  std::vector<Part> parts;
  bool allow_missing = false;
};

Template::Template(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Copies the Impl, so AllowMissingKeys on one template does not affect the other. The source must
// still own its Impl, which a moved-from template does not. Filter operands stay shared between
// copies, and evaluation only reads them.
Template::Template(const Template& o) : impl_(std::make_unique<Impl>(*o.impl_)) {}
Template::Template(Template&&) noexcept = default;
Template& Template::operator=(const Template& o) {
  // The new Impl is complete before the old one is released, so self-assignment works.
  impl_ = std::make_unique<Impl>(*o.impl_);
  return *this;
}
Template& Template::operator=(Template&&) noexcept = default;
// Defined here, like the moves, because unique_ptr needs the complete Impl to delete it.
Template::~Template() = default;

Result<Template> Template::Parse(std::string_view name, std::string_view text) {
  auto impl = std::make_unique<Impl>();
  std::size_t i = 0;
  std::string lit;
  auto flush_lit = [&] {
    if (lit.empty()) return;
    Part p;
    p.kind = PartKind::kText;
    p.text = std::move(lit);
    impl->parts.push_back(std::move(p));
    // A moved-from string has an unspecified value, so it is cleared before more text is
    // collected.
    lit.clear();
  };
  while (i < text.size()) {
    char c = text[i];
    if (c != '{') {
      lit.push_back(c);
      ++i;
      continue;
    }
    // Find the closing brace, skipping quoted text.
    std::size_t j = i + 1;
    // Holds the open quote character, or 0 outside quotes, so the brace in {"a}b"} does not end
    // the action.
    char quote = 0;
    for (; j < text.size(); ++j) {
      char d = text[j];
      if (quote) {
        if (d == '\\') {
          // Skips the escaped character so that an escaped quote does not close the text. This may
          // carry `j` beyond the end, which the >= test below covers.
          ++j;
        } else if (d == quote) {
          quote = 0;
        }
      } else if (d == '"' || d == '\'') {
        quote = d;
      } else if (d == '}') {
        break;
      }
    }
    if (j >= text.size()) {
      return Errorf("jsonpath {}: unclosed action in {:?}", std::string(name), std::string(text));
    }
    std::string_view expr = text.substr(i + 1, j - i - 1);
    while (!expr.empty() && expr.front() == ' ') expr.remove_prefix(1);
    while (!expr.empty() && expr.back() == ' ') expr.remove_suffix(1);
    flush_lit();
    if (expr.size() >= 2 && (expr.front() == '"' || expr.front() == '\'') &&
        expr.back() == expr.front()) {
      Parser p(name, expr);
      TQ_ASSIGN_OR_RETURN(std::string t, p.Quoted());
      // The check above sees only the outer characters: {"a" "b"} gets this far, but Quoted stops
      // after the first string.
      if (!p.AtEnd()) return p.Fail("text after quoted string");
      Part part;
      part.kind = PartKind::kText;
      part.text = std::move(t);
      impl->parts.push_back(std::move(part));
    } else if (expr == "end") {
      Part part;
      part.kind = PartKind::kEnd;
      impl->parts.push_back(std::move(part));
    } else if (expr == "range" || expr.starts_with("range ")) {
      // A bare "range" has an empty path and runs once over the current value. "{range .items}"
      // also runs once, over the array as a whole; "[*]" is needed to visit its elements.
      std::string_view rest = expr.substr(5);
      while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
      Parser p(name, rest);
      Part part;
      part.kind = PartKind::kRange;
      TQ_ASSIGN_OR_RETURN(part.path, p.ParsePath(false));
      impl->parts.push_back(std::move(part));
    } else {
      Parser p(name, expr);
      TQ_ASSIGN_OR_RETURN(Path path, p.ParsePath(false));
      Part part;
      part.path = std::move(path);
      impl->parts.push_back(std::move(part));
    }
    i = j + 1;
  }
  flush_lit();
  return Template(std::move(impl));
}

Template& Template::AllowMissingKeys(bool allow) {
  impl_->allow_missing = allow;
  return *this;
}

namespace {

// The parts from `i` over `data` up to the "end" that closes this range
// (or the last part), as kubectl runs them: a range runs the parts after
// it once per value it matched, then carries on after the last "end" it
// saw.
struct Runner {
  const std::vector<Part>& parts;
  Evaluator ev;
  // Index of the "end" reached most recently at any nesting level; this is how a nested Run tells
  // its caller where the body stopped.
  std::size_t last_end = 0;

  Result<void> Run(std::size_t i, const json::Value& data, int in_range,
                   std::vector<ResultSet>* out) {
    if (in_range > 100) return Error("jsonpath: ranges nest too deep");
    for (; i < parts.size(); ++i) {
      const Part& p = parts[i];
      if (p.kind == PartKind::kEnd) {
        if (in_range == 0) return Error("not in range, nothing to end");
        last_end = i;
        return Ok();
      }
      std::vector<const json::Value*> found;
      if (p.kind != PartKind::kText) TQ_TRY(ev.Apply(p.path, {&data}, &found, 0));
      if (p.kind == PartKind::kRange) {
        // With no matches the body is still walked once, over null and with its output thrown
        // away, because only running it finds the matching "end".
        if (found.empty()) {
          std::vector<ResultSet> discard;
          TQ_TRY(Run(i + 1, json::Value(), in_range + 1, &discard));
        }
        for (const json::Value* v : found) TQ_TRY(Run(i + 1, *v, in_range + 1, out));
        // The loop's ++i then steps past the "end". For range, text, end, text, the range at 0
        // sets i to 2 and the run resumes at 3.
        if (last_end > i) i = last_end;
        continue;
      }
      // Text and path parts add one set each time they run, even if the path matched nothing;
      // range and end add none of their own.
      ResultSet rs;
      if (p.kind == PartKind::kText) {
        rs.literal = true;
        rs.values.emplace_back(p.text);
      }
      for (const json::Value* v : found) rs.values.push_back(*v);
      out->push_back(std::move(rs));
    }
    return Ok();
  }
};

}  // namespace

Result<std::vector<ResultSet>> Template::FindResults(const nlohmann::json& data) const {
  std::vector<ResultSet> out;
  // A new Runner for each call starts with `last_end` at 0 and leaves the template unchanged.
  Runner r{impl_->parts, Evaluator{impl_->allow_missing}};
  TQ_TRY(r.Run(0, data, 0, &out));
  return out;
}

Result<std::string> Template::Execute(const nlohmann::json& data) const {
  TQ_ASSIGN_OR_RETURN(std::vector<ResultSet> sets, FindResults(data));
  std::string out;
  for (const ResultSet& rs : sets) {
    for (std::size_t k = 0; k < rs.values.size(); ++k) {
      // Blanks go only between values of one set. With a = [1,2] and b = 3, "{.a[*]}{.b}" gives "1
      // 23".
      if (k > 0) out.push_back(' ');
      out += ValueText(rs.values[k]);
    }
  }
  return out;
}

std::string ValueText(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_null()) return "";
  // Integers are handled before doubles so that large ones keep every digit.
  if (v.is_number_integer()) return v.dump();
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Whole doubles below 1e21 are written out in full: 3.0 gives "3" and 1e20 gives 21 digits,
    // which fit the buffer. Others use the shortest text that reads back to the same double, so
    // 1e21 gives "1e+21".
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e21) {
      char buf[64];
      auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 0);
      if (ec == std::errc()) return std::string(buf, p);
    }
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d);
    if (ec == std::errc()) return std::string(buf, p);
    return v.dump();
  }
  return v.dump();
}

}  // namespace tq::jsonpath
