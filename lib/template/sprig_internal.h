// What the Sprig function families share: Sprig's reading of arguments
// (strval, cast.ToInt64, empty, ...) and the registry each family adds its
// functions to. Internal to lib/template.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/template/template.h"

namespace tq::tmpl::sprig {

using Args = std::vector<Value>;
using Fn = std::function<Result<Value>(Args&)>;

// Adds functions to a map: add(name, params, fn[, special]), add.Alias.
class Registry {
 public:
  explicit Registry(FuncMap& m) : m_(m) {}
  void operator()(const char* name, const char* params, Fn fn, int special = 0) const {
    m_[name] = Function{params, std::move(fn), special};
  }
  void Alias(const char* name, const char* of) const { m_[name] = m_.at(of); }

 private:
  FuncMap& m_;
};

inline const std::string& Str(const Value& v) { return v.get_ref<const std::string&>(); }
// A whole-number argument (already checked by the parameter kinds).
std::int64_t Int(const Value& v);
// fmt's %v, with strings as they are (Sprig's strval).
std::string StrVal(const Value& v);
// cast.ToInt64: numbers truncated, strings parsed (base prefixes allowed),
// bools 1/0, anything else 0.
std::int64_t ToInt64(const Value& v);
double ToFloat64(const Value& v);
bool Empty(const Value& v);
// The Go kind name of a value ("slice", "map", "string", ...).
std::string KindName(const Value& v);
// Go's strings.SplitN over UTF-8: an empty separator splits into runes.
std::vector<std::string> Split(const std::string& s, const std::string& sep, int n = -1);

// The families, in the order SprigFuncs adds them.
void AddDateFuncs(const Registry& add);    // dates and durations
void AddStringFuncs(const Registry& add);  // texts: case, trimming, wrapping, splitting and joining
void AddNumberFuncs(const Registry& add);  // integers and floats
void AddDefaultFuncs(const Registry& add);   // defaults, JSON, types, the environment and paths
void AddEncodingFuncs(const Registry& add);  // base64, base32, hashes, random bytes and identifiers
void AddListFuncs(const Registry& add);      // lists
void AddDictFuncs(const Registry& add);      // dicts
void AddSemverFuncs(const Registry& add);    // semantic versions
void AddCryptoFuncs(const Registry& add);    // keys and certificates (OpenSSL)
void AddSecretFuncs(const Registry& add);    // bcrypt, htpasswd, AES
void AddRegexFuncs(const Registry& add);     // regular expressions (RE2, Go's syntax)

// A "$2a$" bcrypt hash of cost 10 with a random salt.
Result<std::string> Bcrypt(const std::string& password);

}  // namespace tq::tmpl::sprig
