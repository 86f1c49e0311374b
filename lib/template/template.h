// Go text/template over JSON values: the template language (actions,
// pipelines, variables, if/else, range, with, define/template/block, trim
// markers, comments), Go's built-in functions and fmt printing, and
// Go-compatible parse and execution errors.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "lib/template/value.h"

namespace tq::tmpl {

// A template function. `params` lists the Go parameter kinds, one letter
// each: 'a' any value, 's' string, 'i' integer, 'f' float64, 'b' bool; a
// trailing '*' makes the last one variadic. The engine checks and converts
// arguments as Go's reflection would before `call` runs, so `call` sees
// args of the declared kinds. An error from `call` is reported as
// "error calling NAME: ..." like a Go function's error result.
struct Function {
  std::string params;
  std::function<Result<Value>(std::vector<Value>& args)> call;
  // 1, 2: the short-circuit "and" / "or"; 3: changes the map given as
  // first argument (the result replaces a variable's map, as Go's shared
  // maps would).
  int special = 0;
};
using FuncMap = std::map<std::string, Function, std::less<>>;

// Go's predefined functions (and, or, not, len, index, slice, print,
// printf, println, eq, ne, lt, le, gt, ge, html, js, urlquery).
const FuncMap& Builtins();

// Resolves a field name the map lacks: the key to use instead, "" for the
// map itself, or nullopt for none.
using FieldResolver = std::function<std::optional<std::string>(std::string_view field)>;
// Methods of values, as Go's methods on named types: asked for a field the
// receiver lacks (or one given arguments), it answers a function bound to
// the receiver, or nullopt when the value has no such method.
using MethodResolver =
    std::function<std::optional<Function>(const Value& receiver, std::string_view name)>;
// Go struct field names on objects decoded from JSON: "ObjectMeta" is
// "metadata", "TypeMeta" the object itself, any other capitalised name its
// JSON key with the first letter lower-cased ("Spec" is "spec").
FieldResolver GoFieldNames();

class Template {
 public:
  explicit Template(std::string name);
  ~Template();
  Template(const Template&);
  Template& operator=(const Template&);
  Template(Template&&) noexcept;
  Template& operator=(Template&&) noexcept;

  const std::string& Name() const;
  // Adds functions, replacing any of the same name (before Parse).
  Template& Funcs(const FuncMap& funcs);
  // "missingkey=default" (or "invalid"), "missingkey=zero", "missingkey=error".
  Result<void> Option(std::string_view option);
  Template& FieldNames(FieldResolver resolver);
  Template& Methods(MethodResolver resolver);
  // Parses `text` as the body of this template; {{define}}s add named
  // templates. May be called again to add definitions.
  Result<void> Parse(std::string_view text);
  // Parses `text` as the body of the associated template `name` (Go's
  // t.New(name).Parse(text)).
  Result<void> ParseNamed(const std::string& name, std::string_view text);
  Result<std::string> Execute(const Value& data) const;
  Result<std::string> ExecuteTemplate(std::string_view name, const Value& data) const;
  bool Defined(std::string_view name) const;

  struct Impl;  // engine state, opaque to callers

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tq::tmpl
