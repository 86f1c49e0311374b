/*
 * Validates chart values against JSON Schema and words the failures as text. A schema is parsed
 * and its references checked, then a validator descends through schema and value together,
 * collecting errors and a score in an outcome. The errors alone decide validity; the score only
 * ranks failing alternatives, so that the closest one is reported. The entry for charts visits a
 * chart and its subcharts, handing each its own part of the values, and joins the failures into
 * one error.
 */
#include "lib/helm/schema.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "lib/base/strings.h"
#include "lib/json/json.h"
#include "lib/net/ip.h"

namespace tq::helm {
namespace {

using json::Value;

// Go's JSON text of a value with numbers as float64 (how the tool's
// validator compares enum and const members and prints them).
std::string Canonical(const Value& v) {
  auto s = json::Marshal(v);
  return s ? *s : v.dump();
}

// big.Float's %v: ten significant digits.
std::string Num(double d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.10g", d);
  return buf;
}

std::string Int(const Value& v) { return std::to_string(static_cast<int64_t>(v.get<double>())); }

// The finite test is needed because the floor of infinity equals infinity. 3.0 is whole, 3.5 is
// not.
bool IsWhole(double d) { return std::isfinite(d) && std::floor(d) == d; }

// Result of checking one value against one schema. Merging adds another outcome's errors and
// score, so points earned deep inside a branch count towards the whole branch.
struct Outcome {
  std::vector<std::string> errors;
  int score = 0;
  bool Valid() const { return errors.empty(); }
  void Merge(const Outcome& o) {
    errors.insert(errors.end(), o.errors.begin(), o.errors.end());
    score += o.score;
  }
};

// Where in the values the check stands. Child returns a copy, so siblings never see each other's
// steps; "a", "0", "b" prints as "a.0.b".
struct Context {
  std::vector<std::string> path;
  std::string Field() const { return path.empty() ? "(root)" : strings::Join(path, "."); }
  Context Child(const std::string& name) const {
    Context c = *this;
    c.path.push_back(name);
    return c;
  }
};

bool FormatHolds(const std::string& format, const std::string& s) {
  static const re2::RE2 kHostname(
      R"(^([a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9\-]{0,61}[a-zA-Z0-9])(\.([a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9\-]{0,61}[a-zA-Z0-9]))*$)");
  static const re2::RE2 kUUID(
      R"(^(?i)[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$)");
  static const re2::RE2 kDateTime(
      R"(^\d{4}-\d{2}-\d{2}[Tt]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$)");
  static const re2::RE2 kDate(R"(^\d{4}-\d{2}-\d{2}$)");
  static const re2::RE2 kTime(R"(^\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$)");
  static const re2::RE2 kURI(R"(^[A-Za-z][A-Za-z0-9+.\-]*:)");
  if (format == "ipv4") return s.find('.') != std::string::npos && net::ParseIP(s).has_value();
  if (format == "ipv6") return s.find(':') != std::string::npos && net::ParseIP(s).has_value();
  if (format == "email") {
    size_t at = s.rfind('@');
    return at != std::string::npos && at > 0 && at + 1 < s.size();
  }
  if (format == "hostname") return s.size() <= 255 && re2::RE2::FullMatch(s, kHostname);
  if (format == "uuid") return re2::RE2::FullMatch(s, kUUID);
  if (format == "date-time") return re2::RE2::FullMatch(s, kDateTime);
  if (format == "date") return re2::RE2::FullMatch(s, kDate);
  if (format == "time") return re2::RE2::FullMatch(s, kTime);
  if (format == "uri") return re2::RE2::PartialMatch(s, kURI);
  if (format == "regex") return re2::RE2(s, re2::RE2::Quiet).ok();
  return true;  // unknown formats pass, as in the tool
}

// Checks values against one schema document. It keeps a reference to the root for resolving $ref,
// so the document must outlive the validator. Sub starts a separate outcome, for callers that must
// judge a branch before its errors count, while Recurse writes into the one it is given.
class Validator {
 public:
  explicit Validator(const Value& root) : root_(root) {}

  Outcome Sub(const Value& schema, const Value& v, const Context& ctx) {
    Outcome o;
    Recurse(schema, v, o, ctx);
    return o;
  }

  // Takes boolean schemas first, then $ref, then the type, then the checks for the kind of value.
  // The order of the calls sets the order of the error lines. A true schema accepts everything,
  // and a schema that is neither boolean nor object is ignored.
  void Recurse(const Value& schema, const Value& v, Outcome& o, const Context& ctx) {
    if (schema.is_boolean()) {
      if (!schema.get<bool>()) Add(o, ctx, "False always fails validation");
      return;
    }
    if (!schema.is_object()) return;
    // A string $ref replaces the schema: the return below skips keywords written beside it.
    if (auto ref = schema.find("$ref"); ref != schema.end() && ref->is_string()) {
      const Value* target = Resolve(ref->get<std::string>());
      if (target == nullptr) {
        Add(o, ctx, "Internal Error unresolvable $ref " + ref->get<std::string>());
        return;
      }
      // Counts the references open at this moment, not those seen in total, since it is lowered
      // again on the way out. A schema that refers to itself without descending into the value,
      // such as {"$ref": "#"}, would otherwise recurse until the stack ran out.
      if (++depth_ > 200) {
        Add(o, ctx, "Internal Error $ref nests too deep");
      } else {
        Recurse(*target, v, o, ctx);
      }
      --depth_;
      return;
    }
    std::vector<std::string> types;
    if (auto t = schema.find("type"); t != schema.end()) {
      if (t->is_string()) types.push_back(t->get<std::string>());
      if (t->is_array())
        for (const auto& x : *t)
          if (x.is_string()) types.push_back(x.get<std::string>());
    }
    auto has = [&](const char* t) {
      return std::find(types.begin(), types.end(), t) != types.end();
    };
    std::string expected = types.size() == 1 ? types[0] : "[" + strings::Join(types, ",") + "]";
    auto wrong = [&](const std::string& given) {
      Add(o, ctx, "Invalid type. Expected: " + expected + ", given: " + given);
    };
    if (v.is_null()) {
      // A wrong type ends the check of this value at once, so no further errors about it are added
      // and no points are earned.
      if (!types.empty() && !has("null")) return wrong("null");
      Combinators(schema, v, o, ctx);
      Common(schema, v, o, ctx);
    } else if (v.is_number()) {
      double d = v.get<double>();
      bool whole = IsWhole(d);
      // A whole number satisfies "integer" however it is written, so 3.0 passes and 3.5 is
      // refused. Any number satisfies "number".
      if (!types.empty() && !has("number") && !(whole && has("integer")))
        return wrong(whole ? "integer" : "number");
      Combinators(schema, v, o, ctx);
      Number(schema, d, o, ctx);
      Common(schema, v, o, ctx);
      o.score++;  // the string checks, which numbers skip
    } else if (v.is_array()) {
      if (!types.empty() && !has("array")) return wrong("array");
      Combinators(schema, v, o, ctx);
      Array(schema, v, o, ctx);
      Common(schema, v, o, ctx);
    } else if (v.is_object()) {
      if (!types.empty() && !has("object")) return wrong("object");
      Combinators(schema, v, o, ctx);
      Object(schema, v, o, ctx);
      Common(schema, v, o, ctx);
      // Named properties are checked last, after the object's own rules. A property that is absent
      // is passed over here; it is "required" in Object that reports it.
      if (auto props = schema.find("properties"); props != schema.end() && props->is_object()) {
        for (auto p = props->begin(); p != props->end(); ++p) {
          if (auto x = v.find(p.key()); x != v.end()) Recurse(*p, *x, o, ctx.Child(p.key()));
        }
      }
    } else if (v.is_boolean()) {
      if (!types.empty() && !has("boolean")) return wrong("boolean");
      Combinators(schema, v, o, ctx);
      o.score++;
      Common(schema, v, o, ctx);
      o.score++;
    } else if (v.is_string()) {
      if (!types.empty() && !has("string")) return wrong("string");
      Combinators(schema, v, o, ctx);
      o.score++;
      Common(schema, v, o, ctx);
      String(schema, v.get<std::string>(), o, ctx);
    }
    o.score++;
  }

 private:
  void Add(Outcome& o, const Context& ctx, const std::string& text) {
    o.errors.push_back(ctx.Field() + ": " + text);
    // An error costs more than one passed check earns, so a branch with fewer errors tends to win
    // in KeepBest.
    o.score -= 2;
  }

  // Takes "#" as the root and "#/definitions/x" as the pointer "/definitions/x". at() throws for a
  // missing key or a malformed pointer, and both become null. The result points into root_, not at
  // a copy.
  const Value* Resolve(const std::string& ref) {
    if (ref.empty() || ref[0] != '#') return nullptr;  // only this document's pointers
    std::string pointer = ref.substr(1);
    if (pointer.empty()) return &root_;
    try {
      return &root_.at(nlohmann::json::json_pointer(pointer));
    } catch (const std::exception&) {
      return nullptr;
    }
  }

  // The best failing branch: the one that got furthest.
  static void KeepBest(std::optional<Outcome>& best, Outcome r) {
    // Only a strictly higher score replaces the held branch, so the first of equals wins.
    if (!best || r.score > best->score) best = std::move(r);
  }

  // Each branch is tried in an outcome of its own. For anyOf and oneOf, the errors of the best
  // failing branch are added after the general message; those of the other branches are dropped.
  void Combinators(const Value& s, const Value& v, Outcome& o, const Context& ctx) {
    if (auto any = s.find("anyOf"); any != s.end() && any->is_array() && !any->empty()) {
      bool ok = false;
      std::optional<Outcome> best;
      for (const auto& sub : *any) {
        if (ok) break;
        Outcome r = Sub(sub, v, ctx);
        ok = r.Valid();
        if (!ok) KeepBest(best, std::move(r));
      }
      if (!ok) {
        Add(o, ctx, "Must validate at least one schema (anyOf)");
        if (best) o.Merge(*best);
      }
    }
    if (auto one = s.find("oneOf"); one != s.end() && one->is_array() && !one->empty()) {
      int passed = 0;
      std::optional<Outcome> best;
      for (const auto& sub : *one) {
        Outcome r = Sub(sub, v, ctx);
        // No early exit here, since a second match has to be noticed. Once one branch has passed,
        // failing ones are no longer of interest: the only failure left is too many matches, which
        // has no branch errors to show.
        if (r.Valid()) {
          ++passed;
        } else if (passed == 0) {
          KeepBest(best, std::move(r));
        }
      }
      if (passed != 1) {
        Add(o, ctx, "Must validate one and only one schema (oneOf)");
        if (passed == 0 && best) o.Merge(*best);
      }
    }
    if (auto all = s.find("allOf"); all != s.end() && all->is_array() && !all->empty()) {
      size_t passed = 0;
      for (const auto& sub : *all) {
        Outcome r = Sub(sub, v, ctx);
        if (r.Valid()) ++passed;
        // Merged whether it passed or not: the branches must hold together, so each one's errors
        // are relevant.
        o.Merge(r);
      }
      if (passed != all->size()) Add(o, ctx, "Must validate all the schemas (allOf)");
    }
    if (auto no = s.find("not"); no != s.end() && (no->is_object() || no->is_boolean())) {
      // Only validity is used; the errors inside the negated schema are expected and are
      // discarded.
      if (Sub(*no, v, ctx).Valid()) Add(o, ctx, "Must not validate the schema (not)");
    }
    if (auto deps = s.find("dependencies"); deps != s.end() && deps->is_object() && v.is_object()) {
      // Runs over the keys present in the value, so a dependency of an absent key has no effect.
      // An array lists keys that must be there too; anything else is a schema for the whole
      // object, not for that key's value.
      for (auto it = v.begin(); it != v.end(); ++it) {
        auto d = deps->find(it.key());
        if (d == deps->end()) continue;
        if (d->is_array()) {
          for (const auto& need : *d)
            if (need.is_string() && !v.contains(need.get<std::string>()))
              Add(o, ctx, "Has a dependency on " + need.get<std::string>());
        } else {
          Recurse(*d, v, o, ctx);
        }
      }
    }
    if (auto cond = s.find("if"); cond != s.end()) {
      // The outcome of "if" merely chooses the branch, and its errors are not reported. A missing
      // "then" or "else" means nothing more to check.
      bool holds = Sub(*cond, v, ctx).Valid();
      const char* branch = holds ? "then" : "else";
      if (auto b = s.find(branch); b != s.end()) {
        Outcome r = Sub(*b, v, ctx);
        if (!r.Valid()) {
          Add(o, ctx,
              holds ? "Must validate \"then\" as \"if\" was valid"
                    : "Must validate \"else\" as \"if\" was not valid");
          o.Merge(r);
        }
      }
    }
    o.score++;
  }

  void Common(const Value& s, const Value& v, Outcome& o, const Context& ctx) {
    std::string text = Canonical(v);
    if (auto c = s.find("const"); c != s.end() && Canonical(*c) != text) {
      Add(o, ctx, ctx.Field() + " does not match: " + Canonical(*c));
    }
    if (auto e = s.find("enum"); e != s.end() && e->is_array() && !e->empty()) {
      std::vector<std::string> allowed;
      bool found = false;
      for (const auto& x : *e) {
        allowed.push_back(Canonical(x));
        found = found || allowed.back() == text;
      }
      if (!found) {
        Add(o, ctx, ctx.Field() + " must be one of the following: " + strings::Join(allowed, ", "));
      }
    }
    o.score++;
  }

  // Null for a missing or non-numeric keyword, which the callers treat as no limit.
  static const Value* NumberAt(const Value& s, const char* key) {
    auto it = s.find(key);
    return it != s.end() && it->is_number() ? &*it : nullptr;
  }

  void Number(const Value& s, double d, Outcome& o, const Context& ctx) {
    if (const Value* m = NumberAt(s, "multipleOf"); m != nullptr && m->get<double>() != 0) {
      double q = d / m->get<double>();
      // Tolerates rounding: 0.3 / 0.1 gives 2.9999999999999996, which is within 1e-9 * 3 of 3 and
      // passes, whereas 0.35 / 0.1 is about 0.5 away from a whole number and fails. The margin
      // grows with the quotient.
      if (std::fabs(q - std::round(q)) > 1e-9 * std::max(1.0, std::fabs(q)))
        Add(o, ctx, "Must be a multiple of " + Num(m->get<double>()));
    }
    // Draft 4 marks the bound exclusive with a boolean, later drafts give
    // the exclusive bound as the number.
    auto bound = [&](const char* plain, const char* exclusive, bool upper) {
      std::optional<double> limit;
      bool excl = false;
      if (const Value* b = NumberAt(s, plain)) limit = b->get<double>();
      if (auto e = s.find(exclusive); e != s.end()) {
        // With maximum 10 and exclusiveMaximum true, 10 itself is refused with "Must be less than
        // 10"; with false or no such key it passes.
        if (e->is_boolean()) {
          excl = e->get<bool>();
        } else if (e->is_number()) {
          limit = e->get<double>();
          excl = true;
        }
      }
      if (!limit) return;
      if (upper && (excl ? d >= *limit : d > *limit)) {
        Add(o, ctx,
            std::string(excl ? "Must be less than " : "Must be less than or equal to ") +
                Num(*limit));
      }
      if (!upper && (excl ? d <= *limit : d < *limit)) {
        Add(o, ctx,
            std::string(excl ? "Must be greater than " : "Must be greater than or equal to ") +
                Num(*limit));
      }
    };
    bound("maximum", "exclusiveMaximum", true);
    bound("minimum", "exclusiveMinimum", false);
    o.score++;
  }

  void String(const Value& s, const std::string& str, Outcome& o, const Context& ctx) {
    size_t runes = 0;
    // Counts code points, not bytes: continuation bytes have the form 10xxxxxx and are left out,
    // so "é" (C3 A9) has length 1.
    for (unsigned char ch : str) runes += (ch & 0xC0) != 0x80;
    if (const Value* m = NumberAt(s, "minLength"); m != nullptr && runes < m->get<double>())
      Add(o, ctx, "String length must be greater than or equal to " + Int(*m));
    if (const Value* m = NumberAt(s, "maxLength"); m != nullptr && runes > m->get<double>())
      Add(o, ctx, "String length must be less than or equal to " + Int(*m));
    if (auto p = s.find("pattern"); p != s.end() && p->is_string()) {
      re2::RE2 re(p->get<std::string>(), re2::RE2::Quiet);
      // The pattern may match anywhere in the string unless it is anchored itself. One that RE2
      // cannot compile is ignored.
      if (re.ok() && !re2::RE2::PartialMatch(str, re))
        Add(o, ctx, "Does not match pattern '" + p->get<std::string>() + "'");
    }
    if (auto f = s.find("format"); f != s.end() && f->is_string()) {
      if (!FormatHolds(f->get<std::string>(), str))
        Add(o, ctx, "Does not match format '" + f->get<std::string>() + "'");
    }
    o.score++;
  }

  void Array(const Value& s, const Value& v, Outcome& o, const Context& ctx) {
    size_t n = v.size();
    if (auto items = s.find("items"); items != s.end()) {
      // An array of schemas applies by position: with two schemas and three elements, index 2
      // falls to additionalItems. A shorter value leaves the spare schemas unused.
      if (items->is_array()) {
        size_t k = items->size();
        for (size_t i = 0; i < k && i < n; ++i)
          o.Merge(Sub((*items)[i], v[i], ctx.Child(std::to_string(i))));
        if (k < n) {
          if (auto add = s.find("additionalItems"); add != s.end()) {
            if (add->is_boolean() && !add->get<bool>()) {
              Add(o, ctx, "No additional items allowed on array");
            } else if (add->is_object()) {
              for (size_t i = k; i < n; ++i) o.Merge(Sub(*add, v[i], ctx.Child(std::to_string(i))));
            }
          }
        }
      } else {
        for (size_t i = 0; i < n; ++i) o.Merge(Sub(*items, v[i], ctx.Child(std::to_string(i))));
      }
    }
    if (const Value* m = NumberAt(s, "minItems"); m != nullptr && n < m->get<double>())
      Add(o, ctx, "Array must have at least " + Int(*m) + " items");
    if (const Value* m = NumberAt(s, "maxItems"); m != nullptr && n > m->get<double>())
      Add(o, ctx, "Array must have at most " + Int(*m) + " items");
    if (auto u = s.find("uniqueItems"); u != s.end() && u->is_boolean() && u->get<bool>()) {
      std::map<std::string, size_t> seen;
      for (size_t j = 0; j < n; ++j) {
        std::string text = Canonical(v[j]);
        if (auto it = seen.find(text); it != seen.end())
          Add(o, ctx, fmt::format("array items[{},{}] must be unique", it->second, j));
        // Keeps the latest index, so three equal items give the pairs [0,1] and [1,2].
        seen[text] = j;
      }
    }
    if (auto c = s.find("contains"); c != s.end()) {
      bool ok = false;
      std::optional<Outcome> best;
      for (size_t i = 0; i < n && !ok; ++i) {
        Outcome r = Sub(*c, v[i], ctx.Child(std::to_string(i)));
        ok = r.Valid();
        if (!ok) KeepBest(best, std::move(r));
      }
      if (!ok) {
        Add(o, ctx, "At least one of the items must match");
        if (best) o.Merge(*best);
      }
    }
    o.score++;
  }

  void Object(const Value& s, const Value& v, Outcome& o, const Context& ctx) {
    if (const Value* m = NumberAt(s, "minProperties"); m != nullptr && v.size() < m->get<double>())
      Add(o, ctx, "Must have at least " + Int(*m) + " properties");
    if (const Value* m = NumberAt(s, "maxProperties"); m != nullptr && v.size() > m->get<double>())
      Add(o, ctx, "Must have at most " + Int(*m) + " properties");
    if (auto req = s.find("required"); req != s.end() && req->is_array()) {
      for (const auto& r : *req) {
        if (!r.is_string()) continue;
        if (v.contains(r.get<std::string>())) {
          o.score++;
        } else {
          Add(o, ctx, r.get<std::string>() + " is required");
        }
      }
    }
    auto props = s.find("properties");
    auto patterns = s.find("patternProperties");
    auto additional = s.find("additionalProperties");
    for (auto it = v.begin(); it != v.end(); ++it) {
      // Only notes that the key is covered; its value is checked against "properties" in Recurse.
      bool named = props != s.end() && props->is_object() && props->contains(it.key());
      bool matched = false;
      if (patterns != s.end() && patterns->is_object()) {
        for (auto p = patterns->begin(); p != patterns->end(); ++p) {
          re2::RE2 re(p.key(), re2::RE2::Quiet);
          if (!re.ok() || !re2::RE2::PartialMatch(it.key(), re)) continue;
          matched = true;
          o.Merge(Sub(*p, *it, ctx.Child(it.key())));
        }
        if (matched) o.score++;
      }
      // additionalProperties governs just the keys that neither a name nor a pattern covers.
      if (named || matched || additional == s.end()) continue;
      if (additional->is_boolean() && !additional->get<bool>()) {
        Add(o, ctx, "Additional property " + it.key() + " is not allowed");
      } else if (additional->is_object()) {
        o.Merge(Sub(*additional, *it, ctx.Child(it.key())));
      }
    }
    if (auto names = s.find("propertyNames"); names != s.end()) {
      for (auto it = v.begin(); it != v.end(); ++it) {
        // The key is checked as a string value of its own, under the object's path rather than the
        // key's.
        Outcome r = Sub(*names, Value(it.key()), ctx);
        if (!r.Valid()) {
          Add(o, ctx, "Property name of \"" + it.key() + "\" does not match");
          o.Merge(r);
        }
      }
    }
    o.score++;
  }

  const Value& root_;
  int depth_ = 0;
};

// Every "#..." $ref of the schema resolves, as the tool checks when it
// reads a schema.
Result<void> CheckRefs(const Value& root, const Value& s) {
  if (s.is_array()) {
    for (const auto& x : s) TQ_TRY(CheckRefs(root, x));
    return Ok();
  }
  if (!s.is_object()) return Ok();
  for (auto it = s.begin(); it != s.end(); ++it) {
    if (it.key() == "$ref" && it->is_string()) {
      std::string ref = it->get<std::string>();
      if (ref.empty() || ref[0] != '#') return Errorf("unsupported $ref {}", ref);
      const Value* cur = &root;
      for (const auto& raw : strings::Split(ref.substr(1), "/")) {
        // The pointer starts with "/", so the first piece is empty; skipping it also makes "#"
        // mean the root.
        if (raw.empty()) continue;
        // "~1" must be replaced before "~0": "~01" stands for "~1", and the other order would turn
        // it into "/".
        std::string token = strings::ReplaceAll(strings::ReplaceAll(raw, "~1", "/"), "~0", "~");
        // Object keys are tried first, then array indices. At most nine digits are accepted, so
        // std::stoul cannot overflow.
        if (cur->is_object() && cur->contains(token)) {
          cur = &(*cur)[token];
        } else if (cur->is_array() && !token.empty() && token.size() < 10 &&
                   token.find_first_not_of("0123456789") == std::string::npos &&
                   std::stoul(token) < cur->size()) {
          cur = &(*cur)[std::stoul(token)];
        } else {
          return Errorf("Object has no key '{}'", token);
        }
      }
    } else {
      TQ_TRY(CheckRefs(root, *it));
    }
  }
  return Ok();
}

// Appends a block for each chart with failures, parents before their subcharts. A subchart is
// given the values under its name, or an empty object if there are none, so its required keys are
// still reported missing.
void Collect(const Chart& c, const Value& values, std::string& out) {
  if (!c.schema.empty()) {
    // A schema that does not read is named without the "- " of failures.
    auto failures = SchemaFailures(c.schema, values);
    std::string text = failures ? *failures : failures.error().Text();
    if (!text.empty()) out += c.name + ":\n" + text;
  }
  for (const auto& s : c.subcharts) {
    auto it = values.is_object() ? values.find(s->name) : values.end();
    Collect(*s, it != values.end() ? *it : Value::object(), out);
  }
}

}  // namespace

// Returns one "- " line for each error, or an empty string when the values are valid; an error
// result means the schema itself could not be used.
Result<std::string> SchemaFailures(std::string_view schema_json, const json::Value& values) {
  auto schema = json::Parse(schema_json);
  if (!schema) return schema.error();
  TQ_TRY(CheckRefs(*schema, *schema));
  Validator v(*schema);
  // Null values count as an empty object, so a schema of type object does not refuse them.
  Outcome o = v.Sub(*schema, values.is_null() ? Value::object() : values, Context{});
  std::string out;
  for (const auto& e : o.errors) out += "- " + e + "\n";
  return out;
}

Result<void> ValidateAgainstSchema(const Chart& chart, const json::Value& values) {
  std::string out;
  Collect(chart, values, out);
  if (out.empty()) return Ok();
  return Error(
      "values don't meet the specifications of the schema(s) in the following chart(s):\n" + out);
}

}  // namespace tq::helm
