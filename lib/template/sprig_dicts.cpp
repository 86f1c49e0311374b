// Sprig's functions on dicts.
#include "lib/template/sprig_internal.h"

namespace tq::tmpl::sprig {

namespace {

// Registers the template functions that build, query and combine dicts. Each handler takes the
// argument list, checks with need_map that its dict arguments are objects, and returns a Value or
// an error. Functions that change a dict edit and return a separate `out` started from the first
// argument, and the merge family folds its further dicts into that with MergeInto. MergeInto adds
// missing keys, recurses where both sides are objects, and otherwise lets `overwrite` choose: a
// non-empty source replaces the destination, or only an empty destination is filled.
void MergeInto(Value& dst, const Value& src, bool overwrite) {
  for (auto it = src.begin(); it != src.end(); ++it) {
    auto d = dst.find(it.key());
    if (d == dst.end()) {
      dst[it.key()] = it.value();
    } else if (d->is_object() && it.value().is_object()) {
      MergeInto(*d, it.value(), overwrite);
    } else if (overwrite) {
      // mergo's overwrite leaves a destination alone when the source is empty.
      if (!Empty(it.value())) *d = it.value();
    } else if (Empty(*d)) {
      *d = it.value();
    }
  }
}

}  // namespace

void AddDictFuncs(const Registry& add) {
  // Dicts.
  auto need_map = [](const Value& v) -> Result<void> {
    if (!v.is_object()) {
      // Errorf reads this as a format string, so the doubled braces print as a literal {}.
      return Errorf("wrong type for value; expected map[string]interface {{}}; got {}",
                    v.is_null() ? std::string("interface {}") : GoTypeName(v));
    }
    return Ok();
  };
  add("dict", "a*", [](Args& a) -> Result<Value> {
    Value out = Value::object();
    // Arguments are key, value pairs. A key left over at the end gets "", so `dict "a" 1 "b"`
    // gives a=1 and b="". A repeated key keeps its last value.
    for (size_t i = 0; i < a.size(); i += 2) {
      std::string key = StrVal(a[i]);
      out[key] = i + 1 < a.size() ? a[i + 1] : Value("");
    }
    return out;
  });
  add("get", "as", [need_map](Args& a) -> Result<Value> {
    TQ_TRY(need_map(a[0]));
    auto it = a[0].find(Str(a[1]));
    // A missing key gives "" and no error; only hasKey tells it apart from a stored "".
    return it == a[0].end() ? Value("") : *it;
  });
  add(
      "set", "asa",
      [need_map](Args& a) -> Result<Value> {
        TQ_TRY(need_map(a[0]));
        Value out = a[0];
        out[Str(a[1])] = a[2];
        return out;
      },
      3);
  add(
      "unset", "as",
      [need_map](Args& a) -> Result<Value> {
        TQ_TRY(need_map(a[0]));
        Value out = a[0];
        out.erase(Str(a[1]));
        return out;
      },
      3);
  add("hasKey", "as", [need_map](Args& a) -> Result<Value> {
    TQ_TRY(need_map(a[0]));
    return a[0].contains(Str(a[1]));
  });
  add("pluck", "sa*", [need_map](Args& a) -> Result<Value> {
    Value out = Value::array();
    for (size_t i = 1; i < a.size(); ++i) {
      TQ_TRY(need_map(a[i]));
      auto it = a[i].find(Str(a[0]));
      // Dicts without the key add nothing, so the result may be shorter than the list of dicts and
      // positions need not line up.
      if (it != a[i].end()) out.push_back(*it);
    }
    return out;
  });
  add("keys", "a*", [need_map](Args& a) -> Result<Value> {
    Value out = Value::array();
    for (const auto& d : a) {
      TQ_TRY(need_map(d));
      // Keys of several dicts are simply appended, so a key present in two of them appears twice.
      for (auto it = d.begin(); it != d.end(); ++it) out.push_back(it.key());
    }
    return out;
  });
  add("values", "a", [need_map](Args& a) -> Result<Value> {
    TQ_TRY(need_map(a[0]));
    Value out = Value::array();
    for (const auto& v : a[0]) out.push_back(v);
    return out;
  });
  add("pick", "as*", [need_map](Args& a) -> Result<Value> {
    TQ_TRY(need_map(a[0]));
    Value out = Value::object();
    for (size_t i = 1; i < a.size(); ++i) {
      auto it = a[0].find(Str(a[i]));
      if (it != a[0].end()) out[Str(a[i])] = *it;
    }
    return out;
  });
  add("omit", "as*", [need_map](Args& a) -> Result<Value> {
    TQ_TRY(need_map(a[0]));
    Value out = a[0];
    for (size_t i = 1; i < a.size(); ++i) out.erase(Str(a[i]));
    return out;
  });
  // Dicts are folded in from left to right. Without overwrite the leftmost non-empty value of a
  // key stays; with it the rightmost non-empty one wins.
  auto merge = [need_map](bool overwrite) {
    return [need_map, overwrite](Args& a) -> Result<Value> {
      TQ_TRY(need_map(a[0]));
      Value out = a[0];
      for (size_t i = 1; i < a.size(); ++i) {
        TQ_TRY(need_map(a[i]));
        MergeInto(out, a[i], overwrite);
      }
      return out;
    };
  };
  add("merge", "aa*", merge(false), 3);
  add("mustMerge", "aa*", merge(false), 3);
  add("mergeOverwrite", "aa*", merge(true), 3);
  add("mustMergeOverwrite", "aa*", merge(true), 3);
  add("dig", "a*", [need_map](Args& a) -> Result<Value> {
    if (a.size() < 3) return Error("dig needs at least three arguments");
    TQ_TRY(need_map(a.back()));
    // The arguments are the path keys, then the default, then the dict. For `dig "a" "b" 0 $d` the
    // size is 4, so the loop visits indexes 0 and 1.
    const Value* cur = &a.back();
    const Value& def = a[a.size() - 2];
    for (size_t i = 0; i + 2 < a.size(); ++i) {
      if (!a[i].is_string())
        return Errorf("interface conversion: interface {{}} is {}, not string", GoTypeName(a[i]));
      // An absent key gives the default, but a present value that is not a dict is an error if
      // more keys follow it.
      if (!cur->is_object())
        return Error("interface conversion: interface {} is not map[string]interface {}");
      auto it = cur->find(Str(a[i]));
      if (it == cur->end()) return def;
      cur = &*it;
    }
    return *cur;
  });
}

}  // namespace tq::tmpl::sprig
