// Sprig's functions on lists.
#include <algorithm>

#include "lib/template/sprig_internal.h"

namespace tq::tmpl::sprig {

namespace {

// Registers the template functions that build, cut, filter and search lists. Most go through
// list_fn, which checks the first argument with NeedList and registers one body under both a plain
// and a "must" name, so both report the same errors. Handlers whose list is not the first
// argument, or that treat null in their own way, do their own checks. Results are built in a new
// array and input order is kept, except by reverse. NeedList passes a list through and names null
// as "invalid" in its error.
Result<Value> NeedList(const Value& v, const char* what) {
  if (!v.is_array()) return Errorf("{} {}", what, v.is_null() ? "invalid" : KindName(v));
  return v;
}

}  // namespace

void AddListFuncs(const Registry& add) {
  // Alias looks up an entry that is already registered, so the target must be added before its
  // alias.
  auto alias = [&add](const char* name, const char* of) { add.Alias(name, of); };
  // Lists.
  add("list", "a*", [](Args& a) -> Result<Value> {
    Value out = Value::array();
    // Moves the elements out of the argument list, which must not be read afterwards.
    for (auto& v : a) out.push_back(std::move(v));
    return out;
  });
  alias("tuple", "list");
  // `what` is captured as a bare pointer and used at each call, so it must outlive the
  // registration; the string literals passed below do.
  auto list_fn = [&add](const char* name, const char* must, const char* what, const char* params,
                        std::function<Result<Value>(const Value&, Args&)> body) {
    auto fn = [body, what](Args& a) -> Result<Value> {
      TQ_ASSIGN_OR_RETURN(Value l, NeedList(a[0], what));
      return body(l, a);
    };
    add(name, params, fn);
    add(must, params, fn);
  };
  list_fn("append", "mustAppend", "Cannot push on type", "aa",
          [](const Value& l, Args& a) -> Result<Value> {
            Value out = l;
            out.push_back(a[1]);
            return out;
          });
  add.Alias("push", "append");
  add.Alias("mustPush", "mustAppend");
  list_fn("prepend", "mustPrepend", "Cannot prepend on type", "aa",
          [](const Value& l, Args& a) -> Result<Value> {
            Value out = Value::array();
            out.push_back(a[1]);
            for (const auto& e : l) out.push_back(e);
            return out;
          });
  add("chunk", "ia", [](Args& a) -> Result<Value> {
    // The size comes first and the list second, so list_fn, which checks a[0], does not fit here.
    TQ_ASSIGN_OR_RETURN(Value l, NeedList(a[1], "Cannot chunk type"));
    std::int64_t size = Int(a[0]);
    // Besides matching Go's error, this guarantees that the loop below advances.
    if (size <= 0) return Error("runtime error: integer divide by zero");
    Value out = Value::array();
    for (size_t i = 0; i < l.size(); i += size) {
      Value c = Value::array();
      // The last chunk takes what is left: five elements with size 2 give chunks of 2, 2 and 1.
      for (size_t j = i; j < std::min(l.size(), i + static_cast<size_t>(size)); ++j)
        c.push_back(l[j]);
      out.push_back(std::move(c));
    }
    // An empty list gives one empty chunk, [[]], not an empty result.
    if (l.empty()) out.push_back(Value::array());
    return out;
  });
  add.Alias("mustChunk", "chunk");
  // An empty list gives null here and in last, not an error.
  list_fn("first", "mustFirst", "Cannot find first on type", "a",
          [](const Value& l, Args&) -> Result<Value> { return l.empty() ? Value(nullptr) : l[0]; });
  list_fn(
      "last", "mustLast", "Cannot find last on type", "a",
      [](const Value& l, Args&) -> Result<Value> { return l.empty() ? Value(nullptr) : l.back(); });
  list_fn("rest", "mustRest", "Cannot find rest on type", "a",
          [](const Value& l, Args&) -> Result<Value> {
            if (l.empty()) return Value::array();
            Value out = Value::array();
            for (size_t i = 1; i < l.size(); ++i) out.push_back(l[i]);
            return out;
          });
  list_fn("initial", "mustInitial", "Cannot find initial on type", "a",
          [](const Value& l, Args&) -> Result<Value> {
            Value out = Value::array();
            // Written as i + 1 < size because size - 1 would wrap around on an empty list.
            for (size_t i = 0; i + 1 < l.size(); ++i) out.push_back(l[i]);
            return out;
          });
  list_fn("reverse", "mustReverse", "Cannot find reverse on type", "a",
          [](const Value& l, Args&) -> Result<Value> {
            Value out = Value::array();
            // The index is unsigned, so it runs from size down to 1 and is lowered by one at the
            // access.
            for (size_t i = l.size(); i > 0; --i) out.push_back(l[i - 1]);
            return out;
          });
  list_fn("compact", "mustCompact", "Cannot compact on type", "a",
          [](const Value& l, Args&) -> Result<Value> {
            Value out = Value::array();
            for (const auto& e : l) {
              if (!Empty(e)) out.push_back(e);
            }
            return out;
          });
  list_fn("uniq", "mustUniq", "Cannot find uniq on type", "a",
          [](const Value& l, Args&) -> Result<Value> {
            Value out = Value::array();
            for (const auto& e : l) {
              // Keeps the first of equal elements: [3,1,3,2] becomes [3,1,2]. Each element is
              // searched for in the output so far, so the cost grows with the square of the number
              // of distinct values.
              if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
            }
            return out;
          });
  list_fn("without", "mustWithout", "Cannot find without on type", "aa*",
          [](const Value& l, Args& a) -> Result<Value> {
            Value out = Value::array();
            for (const auto& e : l) {
              // The search starts at a[1] because a[0] is the list itself.
              if (std::find(a.begin() + 1, a.end(), e) == a.end()) out.push_back(e);
            }
            return out;
          });
  auto has = [](Args& a) -> Result<Value> {
    // A null list holds nothing, so the answer is false where list_fn functions would report an
    // error.
    if (a[1].is_null()) return false;
    if (!a[1].is_array()) return Errorf("Cannot find has on type {}", KindName(a[1]));
    for (const auto& e : a[1]) {
      // The types must match too, so values of different types stay distinct even if == calls them
      // equal. uniq and without use == alone.
      if (e == a[0] && e.type() == a[0].type()) return true;
    }
    return false;
  };
  add("has", "aa", has);
  add("mustHas", "aa", has);
  auto sprig_slice = [](Args& a) -> Result<Value> {
    if (!a[0].is_array()) {
      return Errorf("list should be type of slice or array but {}",
                    a[0].is_null() ? "invalid" : KindName(a[0]));
    }
    const Value& l = a[0];
    // An empty list gives null before the indexes are looked at, so no index can be out of bounds
    // for it.
    if (l.empty()) return nullptr;
    std::int64_t start = a.size() > 1 ? ToInt64(a[1]) : 0;
    std::int64_t end = a.size() > 2 ? ToInt64(a[2]) : static_cast<std::int64_t>(l.size());
    // The range is half-open: for [a,b,c,d], 1 and 3 give [b,c]. Equal indexes up to and including
    // the size are valid and give an empty list.
    if (start < 0 || end < start || end > static_cast<std::int64_t>(l.size())) {
      return Errorf("reflect.Value.Slice: slice index out of bounds");
    }
    Value out = Value::array();
    for (std::int64_t i = start; i < end; ++i) out.push_back(l[i]);
    return out;
  };
  // Sprig's "slice" replaces the built-in one, as in Go.
  add("slice", "aa*", sprig_slice);
  add("mustSlice", "aa*", sprig_slice);
  add("concat", "a*", [](Args& a) -> Result<Value> {
    Value out = Value::array();
    for (const auto& l : a) {
      // Null is rejected as well. Only one level is joined, so nested lists stay elements.
      if (!l.is_array())
        return Errorf("Cannot concat type {} as list", l.is_null() ? "invalid" : KindName(l));
      for (const auto& e : l) out.push_back(e);
    }
    return out;
  });
}

}  // namespace tq::tmpl::sprig
