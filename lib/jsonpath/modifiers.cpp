// The built-in "@" modifiers.
#include <algorithm>
#include <map>
#include <vector>

#include "lib/base/strings.h"
#include "lib/jsonpath/internal.h"

namespace tq::jsonpath::internal {

namespace {

// Removes the brackets around an array or object.
std::string_view Unwrap(std::string_view json) {
  while (!json.empty() && static_cast<unsigned char>(json.front()) <= ' ') json.remove_prefix(1);
  while (!json.empty() && static_cast<unsigned char>(json.back()) <= ' ') json.remove_suffix(1);
  // Only the first and last byte go, without checking that they pair up; a scalar comes back just
  // trimmed. The result is a view into the argument.
  if (json.size() >= 2 && (json[0] == '[' || json[0] == '{')) {
    json = json.substr(1, json.size() - 2);
  }
  return json;
}

// Keeps the whitespace and drops everything else, so that an indent or prefix option can't put
// other text between the tokens of the output.
std::string CleanWs(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') out.push_back(c);
  }
  return out;
}

// Nesting deeper than this is returned unchanged by the recursive
// formatters rather than risking the stack.
constexpr int kMaxNest = 500;

// Counts open brackets outside strings, both kinds on one counter; the 501st level open at once
// makes it true.
bool TooDeep(std::string_view json) {
  int depth = 0;
  for (std::size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (c == '"') {
      for (++i; i < json.size() && json[i] != '"'; ++i) {
        // Steps over the escaped byte, so that \" doesn't end the string.
        if (json[i] == '\\') ++i;
      }
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxNest) return true;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return false;
}

// ---- @pretty: one member per line; arrays that fit the width on one line.

struct PrettyOptions {
  // Columns an array may fill on one line; zero or less turns the one-line attempt off.
  int width = 80;
  // Written at the start of the output and after each line break, ahead of the indentation.
  std::string prefix;
  std::string indent = "  ";
  bool sort_keys = false;
};

// The key offsets point into the source text, quotes included. The value offsets point into the
// output buffer and span the whole written member: indentation, key and value.
struct Pair {
  std::size_t kstart, kend, vstart, vend;
};

// A recursive writer. The scanning methods take an index into json, append to buf what they read
// there, and return the index just after it.
struct Pretty {
  std::string_view json;
  const PrettyOptions& o;
  std::string buf;

  void Tabs(int tabs) {
    buf += o.prefix;
    for (int i = 0; i < tabs; ++i) buf += o.indent;
  }

  std::size_t String(std::size_t i) {
    std::size_t s = i;
    ++i;
    for (; i < json.size(); ++i) {
      if (json[i] == '"') {
        // A quote after an odd number of backslashes is escaped. One backslash keeps the string
        // open, while two are an escaped backslash and let the quote close it.
        int sc = 0;
        for (std::size_t j = i - 1; j > s && json[j] == '\\'; --j) ++sc;
        if (sc % 2 == 1) continue;
        ++i;
        break;
      }
    }
    buf.append(json.substr(s, i - s));
    return i;
  }

  std::size_t Number(std::size_t i) {
    std::size_t s = i;
    ++i;
    for (; i < json.size(); ++i) {
      char c = json[i];
      if (static_cast<unsigned char>(c) <= ' ' || c == ',' || c == ':' || c == ']' || c == '}') {
        break;
      }
    }
    buf.append(json.substr(s, i - s));
    return i;
  }

  // Writes the next value at or after i, passing over bytes that can't start one. `nl` is the
  // buffer offset of the latest line break, from which the used width is measured. `max` is -1 in
  // normal writing and the available room during a one-line attempt, where a false `ok` calls the
  // attempt off.
  std::size_t Any(std::size_t i, bool pretty, int width, std::string_view indent, bool sort_keys,
                  int tabs, std::size_t* nl, long max, bool* ok) {
    *ok = true;
    for (; i < json.size(); ++i) {
      char c = json[i];
      if (static_cast<unsigned char>(c) <= ' ') continue;
      if (c == '"') return String(i);
      if ((c >= '0' && c <= '9') || c == '-') return Number(i);
      if (c == '{' || c == '[') {
        return Object(i, c, c == '{' ? '}' : ']', pretty, width, indent, sort_keys, tabs, nl, max,
                      ok);
      }
      if (c == 't') {
        buf += "true";
        // The length is fixed and the remaining letters aren't looked at, so on cut-off text the
        // index can pass the end. Object only compares it with json.size() after that.
        return i + 4;
      }
      if (c == 'f') {
        buf += "false";
        return i + 5;
      }
      if (c == 'n') {
        buf += "null";
        return i + 4;
      }
    }
    return i;
  }

  // Sorts members that are already written. They lie at the end of buf, separated by ",\n", so
  // they can be cut off and appended again in key order.
  void SortPairs(std::vector<Pair>& pairs) {
    if (pairs.empty()) return;
    std::size_t vstart = pairs.front().vstart;
    std::size_t vend = pairs.back().vend;
    // Compares the key text between the quotes as it is spelled in the source, with escapes left
    // undecoded.
    auto key = [&](const Pair& p) { return json.substr(p.kstart + 1, p.kend - p.kstart - 2); };
    std::vector<Pair> sorted = pairs;
    std::stable_sort(sorted.begin(), sorted.end(), [&](const Pair& a, const Pair& b) {
      if (key(a) != key(b)) return key(a) < key(b);
      // Equal keys stay in document order.
      return a.vstart < b.vstart;
    });
    bool changed = false;
    for (std::size_t k = 0; k < pairs.size(); ++k) {
      if (sorted[k].vstart != pairs[k].vstart) changed = true;
    }
    if (!changed) return;
    std::string nbuf;
    for (std::size_t k = 0; k < sorted.size(); ++k) {
      // Copies out of buf, so this must finish before the resize below drops the old members.
      nbuf.append(buf, sorted[k].vstart, sorted[k].vend - sorted[k].vstart);
      if (k + 1 < sorted.size()) nbuf += ",\n";
    }
    buf.resize(vstart);
    (void)vend;
    buf += nbuf;
  }

  std::size_t Object(std::size_t i, char open, char close, bool pretty, int width,
                     std::string_view indent, bool sort_keys, int tabs, std::size_t* nl, long max,
                     bool* ok) {
    // An object inside a one-line attempt is refused, which means that an array holding one is
    // spread over several lines.
    if (width > 0) {
      if (pretty && open == '[' && max == -1) {
        // Try the array on one line first.
        long room = static_cast<long>(width) - static_cast<long>(buf.size() - *nl);
        // With width 80 and 12 bytes in buf since *nl, the room is 68. With three or fewer left,
        // the attempt isn't worth making and the array goes straight to one element per line.
        if (room > 3) {
          std::size_t s1 = buf.size(), s2 = i;
          // The attempt gets a line-break offset of its own, so that *nl is still right if the
          // attempt is thrown away.
          std::size_t nl2 = 0;
          bool ok2 = true;
          // Passing pretty as false keeps nested arrays from starting attempts of their own inside
          // this one. The length is compared with the room only after the whole array is written.
          std::size_t end = Object(i, '[', ']', false, width, "", sort_keys, 0, &nl2, room, &ok2);
          if (ok2 && static_cast<long>(buf.size() - s1) <= room) {
            *ok = true;
            return end;
          }
          // Takes back what the attempt wrote and rereads the array from its opening bracket.
          buf.resize(s1);
          i = s2;
        }
      } else if (max != -1 && open == '{') {
        *ok = false;
        return i;
      }
    }
    buf.push_back(open);
    ++i;
    std::vector<Pair> pairs;
    int n = 0;
    for (; i < json.size(); ++i) {
      char c = json[i];
      if (static_cast<unsigned char>(c) <= ' ') continue;
      if (c == close) {
        if (pretty) {
          // Has to come before the closing line break is added, because SortPairs expects the last
          // member to end the buffer.
          if (open == '{' && sort_keys) SortPairs(pairs);
          if (n > 0) {
            *nl = buf.size();
            if (buf.back() == ' ') {
              buf.back() = '\n';
            } else {
              buf.push_back('\n');
            }
          }
          // True when members were written. An empty container still ends in its opening bracket
          // and closes at once as {} or [].
          if (buf.back() != open) {
            buf += o.prefix;
            for (int t = 0; t < tabs; ++t) buf += indent;
          }
        }
        buf.push_back(close);
        *ok = open != '{';
        return i + 1;
      }
      if (open == '[' || c == '"') {
        if (n > 0) {
          buf.push_back(',');
          if (width != -1 && open == '[') buf.push_back(' ');
        }
        Pair p{};
        if (pretty) {
          *nl = buf.size();
          // The blank written after an array comma becomes the line break, so lines don't end in a
          // space.
          if (buf.back() == ' ') {
            buf.back() = '\n';
          } else {
            buf.push_back('\n');
          }
          if (open == '{' && sort_keys) {
            p.kstart = i;
            // Taken after the line break and before the indentation, so a moved member carries its
            // indentation along but not its separator.
            p.vstart = buf.size();
          }
          buf += o.prefix;
          for (int t = 0; t < tabs + 1; ++t) buf += indent;
        }
        if (open == '{') {
          i = String(i);
          if (sort_keys) p.kend = i;
          buf.push_back(':');
          if (pretty) buf.push_back(' ');
        }
        bool vok = true;
        i = Any(i, pretty, width, indent, sort_keys, tabs + 1, nl, max, &vok);
        // Passes a refusal outward through the enclosing arrays, up to the call that started the
        // attempt.
        if (max != -1 && !vok) {
          *ok = false;
          return i;
        }
        if (pretty && open == '{' && sort_keys) {
          p.vend = buf.size();
          if (p.kstart > p.kend || p.vstart > p.vend) {
            sort_keys = false;
          } else {
            pairs.push_back(p);
          }
        }
        // Any returned the index after the value; stepping back lets the loop's ++i land on that
        // byte, which may be the closing bracket.
        if (i > 0) --i;
        ++n;
      }
    }
    *ok = open != '{';
    return i;
  }
};

// A max of -1 starts in normal mode. The output ends in a newline unless nothing was written.
std::string PrettyWith(std::string_view json, const PrettyOptions& o) {
  Pretty p{json, o, {}};
  p.buf = o.prefix;
  std::size_t nl = 0;
  bool ok = true;
  p.Any(0, true, o.width, o.indent, o.sort_keys, 0, &nl, -1, &ok);
  if (!p.buf.empty()) p.buf.push_back('\n');
  return p.buf;
}

// The argument is a JSON object such as {"sortKeys":true,"width":40}; unknown names are ignored
// and missing ones keep their defaults.
std::string ModPretty(std::string_view json, std::string_view arg) {
  if (TooDeep(json)) return std::string(json);
  PrettyOptions o;
  if (!arg.empty()) {
    Parse(arg).ForEach([&](const Value& k, const Value& v) {
      std::string key = k.String();
      if (key == "sortKeys") {
        o.sort_keys = v.Bool();
      } else if (key == "indent") {
        o.indent = CleanWs(v.String());
      } else if (key == "prefix") {
        o.prefix = CleanWs(v.String());
      } else if (key == "width") {
        // Clamped before the cast, so that a huge number can't change its sign when narrowed to
        // int.
        o.width = static_cast<int>(std::clamp<int64_t>(v.Int(), -1, 1 << 20));
      }
      return true;
    });
  }
  return PrettyWith(json, o);
}

// Drops blanks and control bytes outside strings and copies strings unchanged; the syntax is not
// checked.
std::string ModUgly(std::string_view src, std::string_view) {
  std::string dst;
  dst.reserve(src.size());
  for (std::size_t i = 0; i < src.size(); ++i) {
    if (static_cast<unsigned char>(src[i]) <= ' ') continue;
    dst.push_back(src[i]);
    if (src[i] == '"') {
      for (++i; i < src.size(); ++i) {
        dst.push_back(src[i]);
        if (src[i] == '"') {
          std::size_t j = i - 1;
          while (src[j] == '\\') --j;
          // j is at the last byte before the run of backslashes, so i - j is their number plus
          // one. An odd difference means an even number of backslashes, and the quote ends the
          // string.
          if ((i - j) % 2 != 0) break;
        }
      }
    }
  }
  return dst;
}

std::string ModThis(std::string_view json, std::string_view) { return std::string(json); }

// Turns round the order of elements or members using their raw text: [1,[2,3],4] gives
// [4,[2,3],1]. Nested values keep their order and scalars come back unchanged.
std::string ModReverse(std::string_view json, std::string_view) {
  Value res = Parse(json);
  if (res.IsArray()) {
    std::vector<Value> values = res.Array();
    std::string out = "[";
    for (std::size_t k = values.size(); k-- > 0;) {
      if (out.size() > 1) out.push_back(',');
      out += values[k].raw;
    }
    out.push_back(']');
    return out;
  }
  if (res.IsObject()) {
    std::vector<std::pair<std::string, std::string>> kv;
    res.ForEach([&](const Value& k, const Value& v) {
      kv.emplace_back(k.raw, v.raw);
      return true;
    });
    std::string out = "{";
    for (std::size_t k = kv.size(); k-- > 0;) {
      if (out.size() > 1) out.push_back(',');
      out += kv[k].first;
      out.push_back(':');
      out += kv[k].second;
    }
    out.push_back('}');
    return out;
  }
  return std::string(json);
}

// Reads one boolean option from a JSON argument. A missing name gives false, and for a repeated
// name the last one counts.
bool ArgFlag(std::string_view arg, std::string_view name) {
  bool flag = false;
  if (!arg.empty()) {
    Parse(arg).ForEach([&](const Value& k, const Value& v) {
      if (k.String() == name) flag = v.Bool();
      return true;
    });
  }
  return flag;
}

// Opens inner arrays one level: [1,[2,[3]]] gives [1,2,[3]], and with `deep` [1,2,3]. Anything but
// an array is returned unchanged.
std::string Flatten(std::string_view json, bool deep, int depth) {
  Value res = Parse(json);
  if (!res.IsArray()) return std::string(json);
  std::string out = "[";
  int idx = 0;
  res.ForEach([&](const Value&, const Value& v) {
    std::string raw;
    if (v.IsArray()) {
      // From kMaxNest levels on, an inner array loses only its outer brackets, which bounds the
      // recursion.
      raw = deep && depth < kMaxNest ? std::string(Unwrap(Flatten(v.raw, deep, depth + 1)))
                                     : std::string(Unwrap(v.raw));
    } else {
      raw = v.raw;
    }
    std::string_view t = strings::TrimSpace(raw);
    // An empty inner array contributes nothing, not even a comma: [1,[],2] gives [1,2].
    if (!t.empty()) {
      if (idx > 0) out.push_back(',');
      out += t;
      ++idx;
    }
    return true;
  });
  out.push_back(']');
  return out;
}

std::string ModFlatten(std::string_view json, std::string_view arg) {
  return Flatten(json, ArgFlag(arg, "deep"), 0);
}

// Keys are copied raw, with their quotes and escapes. Array elements have no key, so [7,8] gives
// [null,null].
std::string ModKeys(std::string_view json, std::string_view) {
  Value v = Parse(json);
  if (!v.Exists()) return "[]";
  bool obj = v.IsObject();
  std::string out = "[";
  int n = 0;
  v.ForEach([&](const Value& k, const Value&) {
    if (n++ > 0) out.push_back(',');
    out += obj ? k.raw : std::string("null");
    return true;
  });
  out.push_back(']');
  return out;
}

// Lists an object's values in document order; an array already is such a list and is returned as
// it stands.
std::string ModValues(std::string_view json, std::string_view) {
  Value v = Parse(json);
  if (!v.Exists()) return "[]";
  if (v.IsArray()) return std::string(json);
  std::string out = "[";
  int n = 0;
  v.ForEach([&](const Value&, const Value& val) {
    if (n++ > 0) out.push_back(',');
    out += val.raw;
    return true;
  });
  out.push_back(']');
  return out;
}

// Merges the objects of an array and skips other elements. [{"a":1,"b":2},{"a":3}] gives
// {"a":3,"b":2}, and with "preserve" {"a":1,"b":2,"a":3}.
std::string ModJoin(std::string_view json, std::string_view arg) {
  Value res = Parse(json);
  if (!res.IsArray()) return std::string(json);
  bool preserve = ArgFlag(arg, "preserve");
  std::string out = "{";
  if (preserve) {
    int idx = 0;
    res.ForEach([&](const Value&, const Value& v) {
      if (!v.IsObject()) return true;
      if (idx++ > 0) out.push_back(',');
      out += Unwrap(v.raw);
      return true;
    });
  } else {
    std::vector<Value> keys;
    std::map<std::string, std::string> vals;
    res.ForEach([&](const Value&, const Value& obj) {
      if (!obj.IsObject()) return true;
      obj.ForEach([&](const Value& k, const Value& v) {
        std::string ks = k.String();
        if (vals.find(ks) == vals.end()) keys.push_back(k);
        vals[ks] = v.raw;
        return true;
      });
      return true;
    });
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (k > 0) out.push_back(',');
      out += keys[k].raw;
      out.push_back(':');
      out += vals[keys[k].String()];
    }
  }
  out.push_back('}');
  return out;
}

std::string ModValid(std::string_view json, std::string_view) {
  return Valid(json) ? std::string(json) : std::string();
}

// Undoes ModToStr: the JSON string "[1]" becomes the text [1]. Invalid input gives an empty
// result.
std::string ModFromStr(std::string_view json, std::string_view) {
  if (!Valid(json)) return "";
  return Parse(json).String();
}

std::string ModToStr(std::string_view json, std::string_view) { return QuoteJsonString(json); }

// Turns an object of arrays into an array of objects: {"a":[1,2],"b":[3]} gives
// [{"a":1,"b":3},{"a":2}]. Members that aren't arrays are left out, and a shorter array simply
// adds nothing to the later rows.
std::string ModGroup(std::string_view json, std::string_view) {
  Value res = Parse(json);
  if (!res.IsObject()) return "";
  std::vector<std::string> all;
  res.ForEach([&](const Value& key, const Value& value) {
    if (!value.IsArray()) return true;
    std::size_t idx = 0;
    value.ForEach([&](const Value&, const Value& v) {
      // idx grows by one per element, so it is at most all.size() here and one new row is enough.
      if (idx == all.size()) all.emplace_back();
      all[idx] += "," + key.raw + ":" + v.raw;
      ++idx;
      return true;
    });
    return true;
  });
  std::string out = "[";
  for (std::size_t k = 0; k < all.size(); ++k) {
    if (k > 0) out.push_back(',');
    out.push_back('{');
    // Starts at offset 1 to leave out the comma that begins the row's first entry.
    out.append(all[k], 1);
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

}  // namespace

// The names are stored without the "@"; an entry already present under one of them is replaced.
void AddBuiltinModifiers(std::unordered_map<std::string, Modifier>* t) {
  (*t)["pretty"] = ModPretty;
  (*t)["ugly"] = ModUgly;
  (*t)["reverse"] = ModReverse;
  (*t)["this"] = ModThis;
  (*t)["flatten"] = ModFlatten;
  (*t)["join"] = ModJoin;
  (*t)["valid"] = ModValid;
  (*t)["keys"] = ModKeys;
  (*t)["values"] = ModValues;
  (*t)["tostr"] = ModToStr;
  (*t)["fromstr"] = ModFromStr;
  (*t)["group"] = ModGroup;
}

}  // namespace tq::jsonpath::internal
