// A reader of Terraform modules: parses every `.tf` (native syntax) and
// `.tf.json` file of a directory in full and reports the input variables
// and outputs. Only constant expressions are evaluated (defaults,
// descriptions, flags); everything else is parsed and skipped.
//
//   hcl::Module m = hcl::LoadModule(dir);
//   if (m.HasErrors()) return Errorf("failed to load: {}", m.DiagnosticsText());
//   for (const auto& [name, v] : m.variables) ...
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/value.h"

namespace tq::hcl {

struct Pos {
  int line = 1;
  int column = 1;
};

struct Diagnostic {
  enum class Severity { kError, kWarning };
  Severity severity = Severity::kError;
  std::string summary;
  std::string detail;
  std::string filename;
  Pos start;
  Pos end;
  // "file:line,col-col: Summary; Detail".
  std::string Text() const;
};

struct Variable {
  std::string name;
  // The type expression as written ("list(string)"); a quoted keyword of
  // the old syntax gives its text. Empty when no type is given.
  std::string type;
  std::string description;
  // The `default` attribute's constant value; a written `null` is a JSON
  // null. Absent when there is no `default` attribute.
  std::optional<json::Value> default_value;
  bool required = false;  // no `default` attribute
  bool sensitive = false;
  std::string filename;
  Pos pos;
};

struct Output {
  std::string name;
  std::string description;
  bool sensitive = false;
  std::string filename;
  Pos pos;
};

struct Module {
  std::string path;
  std::map<std::string, Variable> variables;
  std::map<std::string, Output> outputs;
  std::vector<Diagnostic> diagnostics;

  bool HasErrors() const;
  // The first diagnostic's text, with ", and N other diagnostic(s)" when
  // there are more; "no diagnostics" when there are none.
  std::string DiagnosticsText() const;
};

// Reads the module in `dir`: its `.tf` and `.tf.json` files in name order,
// override files last; names starting with "." or ending in "~" are
// skipped. A missing directory is an error diagnostic.
Module LoadModule(const std::string& dir);

// Adds the variables and outputs of one file's content to `module`;
// a name ending in ".json" is read as JSON syntax.
void ParseFile(std::string_view filename, std::string_view content, Module& module);

}  // namespace tq::hcl
