#include "lib/jsonpath/template.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <variant>

#include "lib/json/value.h"

namespace tq::jsonpath {

namespace {

enum class StepKind { kField, kWildcard, kRecursive, kSlice, kFilter };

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
  long long step = 1;
  bool single = false;  // "[n]": one index
  // Filters.
  std::shared_ptr<Operand> lhs, rhs;
  std::string op;  // empty: existence test
};

struct Part {
  bool literal = false;
  std::string text;
  Path path;
};

bool IsFieldChar(char c) {
  return !(c == '.' || c == '[' || c == ']' || c == '(' || c == ')' || c == ' ' || c == '\t' ||
           c == '\n' || c == ',' || c == '=' || c == '!' || c == '<' || c == '>' || c == '"' ||
           c == '\'' || c == '{' || c == '}');
}

class Parser {
 public:
  Parser(std::string_view name, std::string_view expr) : name_(name), s_(expr) {}

  Error Fail(std::string_view what) const {
    return Errorf("jsonpath {}: {} at position {} of {:?}", name_, what, i_, std::string(s_));
  }

  void SkipWs() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n')) ++i_;
  }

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

  Result<std::optional<long long>> Int() {
    SkipWs();
    std::size_t b = i_;
    if (i_ < s_.size() && (s_[i_] == '-' || s_[i_] == '+')) ++i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    if (b == i_) return std::optional<long long>();
    long long v = 0;
    std::string_view t = s_.substr(b, i_ - b);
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
    if (i_ < s_.size() && (s_[i_] == '$' || s_[i_] == '@')) ++i_;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '.') {
        ++i_;
        if (i_ < s_.size() && s_[i_] == '.') {
          ++i_;
          Step r;
          r.kind = StepKind::kRecursive;
          path.push_back(r);
        }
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
        if (s_[i_] == '[') continue;
        std::size_t b = i_;
        while (i_ < s_.size() && IsFieldChar(s_[i_])) ++i_;
        if (b == i_) {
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
    if (c == '*') {
      ++i_;
      st.kind = StepKind::kWildcard;
    } else if (c == '\'' || c == '"') {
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
      st.kind = StepKind::kSlice;
      TQ_ASSIGN_OR_RETURN(st.start, Int());
      if (i_ < s_.size() && s_[i_] == ':') {
        ++i_;
        TQ_ASSIGN_OR_RETURN(st.end, Int());
        if (i_ < s_.size() && s_[i_] == ':') {
          ++i_;
          TQ_ASSIGN_OR_RETURN(auto stp, Int());
          if (stp) {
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
    if (i_ >= s_.size() || s_[i_] != ']') {
      if (i_ < s_.size() && s_[i_] == ',') return Fail("unions are not supported");
      return Fail("expected ]");
    }
    ++i_;
    return st;
  }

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
    std::string_view word = s_.substr(b, i_ - b);
    if (word == "true" || word == "false") {
      o.literal = word == "true";
      return o;
    }
    double d = 0;
    auto [p, ec] = std::from_chars(word.data(), word.data() + word.size(), d);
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

  Result<void> Apply(const Path& path, std::size_t k, const json::Value& v,
                     std::vector<const json::Value*>* out, int depth) const {
    if (depth > 1000) return Error("jsonpath: nesting too deep");
    if (k == path.size()) {
      out->push_back(&v);
      return Ok();
    }
    const Step& st = path[k];
    switch (st.kind) {
      case StepKind::kField: {
        if (v.is_object()) {
          auto it = v.find(st.field);
          if (it != v.end()) return Apply(path, k + 1, *it, out, depth + 1);
        }
        if (allow_missing) return Ok();
        return Errorf("{} is not found", st.field);
      }
      case StepKind::kWildcard: {
        if (v.is_object() || v.is_array()) {
          for (const json::Value& e : v) TQ_TRY(Apply(path, k + 1, e, out, depth + 1));
        }
        return Ok();
      }
      case StepKind::kRecursive: {
        // This value and every value below it, depth first.
        TQ_TRY(Apply(path, k + 1, v, out, depth + 1));
        if (v.is_object() || v.is_array()) {
          for (const json::Value& e : v) TQ_TRY(Apply(path, k, e, out, depth + 1));
        }
        return Ok();
      }
      case StepKind::kSlice: {
        if (!v.is_array()) {
          if (allow_missing) return Ok();
          return Error("jsonpath: an index needs an array");
        }
        long long len = static_cast<long long>(v.size());
        if (st.single) {
          long long i = *st.start;
          if (i < 0) i += len;
          if (i < 0 || i >= len) {
            if (allow_missing) return Ok();
            return Errorf("array index out of bounds: index {}, length {}", *st.start, len);
          }
          return Apply(path, k + 1, v[static_cast<std::size_t>(i)], out, depth + 1);
        }
        auto clamp = [&](std::optional<long long> x, long long dflt) {
          long long i = x ? *x : dflt;
          if (i < 0) i += len;
          return std::clamp(i, 0LL, len);
        };
        long long b = clamp(st.start, 0), e = clamp(st.end, len);
        for (long long i = b; i < e; i += st.step) {
          TQ_TRY(Apply(path, k + 1, v[static_cast<std::size_t>(i)], out, depth + 1));
        }
        return Ok();
      }
      case StepKind::kFilter: {
        if (!v.is_array()) return Ok();
        for (const json::Value& e : v) {
          TQ_ASSIGN_OR_RETURN(bool keep, Matches(st, e, depth));
          if (keep) TQ_TRY(Apply(path, k + 1, e, out, depth + 1));
        }
        return Ok();
      }
    }
    return Ok();
  }

  Result<std::optional<json::Value>> Operand(const struct Operand& o, const json::Value& e,
                                             int depth) const {
    if (!o.is_path) return std::optional<json::Value>(o.literal);
    std::vector<const json::Value*> found;
    Evaluator lenient{true};
    TQ_TRY(lenient.Apply(o.path, 0, e, &found, depth + 1));
    if (found.empty()) return std::optional<json::Value>();
    if (found.size() > 1) return Error("jsonpath: can only compare one element at a time");
    return std::optional<json::Value>(*found[0]);
  }

  Result<bool> Matches(const Step& st, const json::Value& e, int depth) const {
    TQ_ASSIGN_OR_RETURN(auto l, Operand(*st.lhs, e, depth));
    if (st.op.empty()) return l.has_value();
    TQ_ASSIGN_OR_RETURN(auto r, Operand(*st.rhs, e, depth));
    if (!l || !r) return false;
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

struct Template::Impl {
  std::vector<Part> parts;
  bool allow_missing = false;
};

Template::Template(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Template::Template(const Template& o) : impl_(std::make_unique<Impl>(*o.impl_)) {}
Template::Template(Template&&) noexcept = default;
Template& Template::operator=(const Template& o) {
  impl_ = std::make_unique<Impl>(*o.impl_);
  return *this;
}
Template& Template::operator=(Template&&) noexcept = default;
Template::~Template() = default;

Result<Template> Template::Parse(std::string_view name, std::string_view text) {
  auto impl = std::make_unique<Impl>();
  std::size_t i = 0;
  std::string lit;
  auto flush_lit = [&] {
    if (lit.empty()) return;
    Part p;
    p.literal = true;
    p.text = std::move(lit);
    impl->parts.push_back(std::move(p));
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
    char quote = 0;
    for (; j < text.size(); ++j) {
      char d = text[j];
      if (quote) {
        if (d == '\\') {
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
      if (!p.AtEnd()) return p.Fail("text after quoted string");
      Part part;
      part.literal = true;
      part.text = std::move(t);
      impl->parts.push_back(std::move(part));
    } else if (expr.starts_with("range") || expr == "end") {
      return Errorf("jsonpath {}: range and end are not supported", std::string(name));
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

Result<std::vector<ResultSet>> Template::FindResults(const nlohmann::json& data) const {
  std::vector<ResultSet> out;
  Evaluator ev{impl_->allow_missing};
  for (const Part& p : impl_->parts) {
    ResultSet rs;
    if (p.literal) {
      rs.literal = true;
      rs.values.emplace_back(p.text);
    } else {
      std::vector<const json::Value*> found;
      TQ_TRY(ev.Apply(p.path, 0, data, &found, 0));
      for (const json::Value* v : found) rs.values.push_back(*v);
    }
    out.push_back(std::move(rs));
  }
  return out;
}

Result<std::string> Template::Execute(const nlohmann::json& data) const {
  TQ_ASSIGN_OR_RETURN(std::vector<ResultSet> sets, FindResults(data));
  std::string out;
  for (const ResultSet& rs : sets) {
    for (std::size_t k = 0; k < rs.values.size(); ++k) {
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
  if (v.is_number_integer()) return v.dump();
  if (v.is_number_float()) {
    double d = v.get<double>();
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
