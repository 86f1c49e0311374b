// Sprig's functions on defaults, JSON, types, the environment and paths.
#include <cstdlib>

#include "lib/base/strings.h"
#include "lib/template/gofmt.h"
#include "lib/template/sprig_internal.h"

namespace tq::tmpl::sprig {

namespace {

Value DeepCopyOf(const Value& v) { return v; }

std::string PathClean(const std::string& p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::vector<std::string> out;
  for (const auto& part : Split(p, "/")) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back("..");
      }
      continue;
    }
    out.push_back(part);
  }
  std::string s = rooted ? "/" : "";
  s += strings::Join(out, "/");
  return s.empty() ? "." : s;
}

std::string PathBase(std::string p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t i = p.rfind('/');
  if (i != std::string::npos && p.size() > 1) p = p.substr(i + 1);
  return p.empty() ? "/" : p;
}

std::string PathDir(const std::string& p) {
  size_t i = p.rfind('/');
  std::string dir = i == std::string::npos ? "" : p.substr(0, i + 1);
  return PathClean(dir);
}

std::string PathExt(const std::string& p) {
  for (size_t i = p.size(); i > 0; --i) {
    if (p[i - 1] == '/') break;
    if (p[i - 1] == '.') return p.substr(i - 1);
  }
  return "";
}

std::string ExpandEnv(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '$' || i + 1 >= s.size()) {
      out.push_back(s[i]);
      continue;
    }
    size_t j = i + 1;
    std::string name;
    if (s[j] == '{') {
      size_t close = s.find('}', j);
      if (close == std::string::npos) {
        out += s.substr(i);
        break;
      }
      name = s.substr(j + 1, close - j - 1);
      i = close;
    } else if (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_') {
      while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
      name = s.substr(i + 1, j - i - 1);
      i = j - 1;
    } else {
      out.push_back('$');
      continue;
    }
    const char* v = std::getenv(name.c_str());
    if (v) out += v;
  }
  return out;
}

}  // namespace

void AddDefaultFuncs(const Registry& add) {
  auto alias = [&add](const char* name, const char* of) { add.Alias(name, of); };
  // Defaults.
  add("fail", "s", [](Args& a) -> Result<Value> { return Error(Str(a[0])); });
  add("default", "aa*", [](Args& a) -> Result<Value> {
    if (a.size() < 2 || Empty(a[1])) return a[0];
    return a[1];
  });
  add("empty", "a", [](Args& a) -> Result<Value> { return Empty(a[0]); });
  add("coalesce", "a*", [](Args& a) -> Result<Value> {
    for (const auto& v : a) {
      if (!Empty(v)) return v;
    }
    return nullptr;
  });
  add("all", "a*", [](Args& a) -> Result<Value> {
    for (const auto& v : a) {
      if (Empty(v)) return false;
    }
    return true;
  });
  add("any", "a*", [](Args& a) -> Result<Value> {
    for (const auto& v : a) {
      if (!Empty(v)) return true;
    }
    return false;
  });
  add("ternary", "aab", [](Args& a) -> Result<Value> { return a[2].get<bool>() ? a[0] : a[1]; });
  add("mustFromJson", "s", [](Args& a) -> Result<Value> {
    try {
      return GoDecoded(Value::parse(Str(a[0])));
    } catch (const std::exception& e) {
      return Error(Str(a[0]).empty() ? "unexpected end of JSON input"
                                     : std::string("invalid character in JSON input"));
    }
  });
  add("fromJson", "s", [](Args& a) -> Result<Value> {
    try {
      return GoDecoded(Value::parse(Str(a[0])));
    } catch (const std::exception&) {
      return nullptr;
    }
  });
  add("toJson", "a", [](Args& a) -> Result<Value> { return GoJson(a[0], true); });
  add("mustToJson", "a", [](Args& a) -> Result<Value> { return GoJson(a[0], true); });
  add("toPrettyJson", "a", [](Args& a) -> Result<Value> { return GoJsonIndent(a[0], "  ", true); });
  add("mustToPrettyJson", "a",
      [](Args& a) -> Result<Value> { return GoJsonIndent(a[0], "  ", true); });
  add("toRawJson", "a", [](Args& a) -> Result<Value> { return GoJson(a[0], false); });
  add("mustToRawJson", "a", [](Args& a) -> Result<Value> { return GoJson(a[0], false); });
  add("deepCopy", "a", [](Args& a) -> Result<Value> { return DeepCopyOf(a[0]); });
  add("mustDeepCopy", "a", [](Args& a) -> Result<Value> { return DeepCopyOf(a[0]); });

  // Types.
  add("typeOf", "a", [](Args& a) -> Result<Value> {
    return a[0].is_null() ? std::string("<nil>") : GoTypeName(a[0]);
  });
  add("typeIs", "sa", [](Args& a) -> Result<Value> {
    return Str(a[0]) == (a[1].is_null() ? std::string("<nil>") : GoTypeName(a[1]));
  });
  add("typeIsLike", "sa", [](Args& a) -> Result<Value> {
    std::string t = a[1].is_null() ? std::string("<nil>") : GoTypeName(a[1]);
    return Str(a[0]) == t || Str(a[0]) == "*" + t;
  });
  add("kindOf", "a", [](Args& a) -> Result<Value> { return KindName(a[0]); });
  add("kindIs", "sa", [](Args& a) -> Result<Value> { return Str(a[0]) == KindName(a[1]); });
  add("deepEqual", "aa",
      [](Args& a) -> Result<Value> { return a[0] == a[1] && a[0].type() == a[1].type(); });

  // Environment (removed again by the program's own library where unsafe).
  add("env", "s", [](Args& a) -> Result<Value> {
    const char* v = std::getenv(Str(a[0]).c_str());
    return std::string(v ? v : "");
  });
  add("expandenv", "s", [](Args& a) -> Result<Value> { return ExpandEnv(Str(a[0])); });

  // Paths.
  add("base", "s", [](Args& a) -> Result<Value> { return PathBase(Str(a[0])); });
  add("dir", "s", [](Args& a) -> Result<Value> { return PathDir(Str(a[0])); });
  add("clean", "s", [](Args& a) -> Result<Value> { return PathClean(Str(a[0])); });
  add("ext", "s", [](Args& a) -> Result<Value> { return PathExt(Str(a[0])); });
  add("isAbs", "s",
      [](Args& a) -> Result<Value> { return !Str(a[0]).empty() && Str(a[0])[0] == '/'; });
  alias("osBase", "base");
  alias("osClean", "clean");
  alias("osDir", "dir");
  alias("osExt", "ext");
  alias("osIsAbs", "isAbs");
}

}  // namespace tq::tmpl::sprig
