/*
 * Turns the files of one directory into a Module of variables, outputs and diagnostics. LoadModule
 * lists and orders the files and hands each one's content to ParseFile, which picks ReadNative or
 * JsonReader by the file name. Both add to the same Module, so a later definition of a name
 * replaces an earlier one, and override files, read last, win. Problems are appended as
 * diagnostics rather than thrown, and reading goes on with whatever can still be used.
 */
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/hcl/hcl.h"
#include "lib/hcl/syntax.h"
#include "lib/os/fs_path.h"

namespace tq::hcl {
namespace {

using namespace internal;

// Blocks of the module root whose labels are checked, as the reader of
// the reference tool does.
int LabelCount(std::string_view type) {
  if (type == "variable" || type == "output" || type == "provider" || type == "module") return 1;
  if (type == "resource" || type == "data") return 2;
  if (type == "terraform") return 0;
  // Tells CheckLabels to accept the block with however many labels it has.
  return -1;
}
std::string LabelNames(std::string_view type) {
  if (type == "resource" || type == "data") return "(type, name)";
  return "(name)";
}

// Returns false after a diagnostic on the block's type word, and the caller then skips the block.
// A true result for variable and output is what makes labels[0] exist in ReadNative.
bool CheckLabels(const Source& src, const Block& b, Module& m) {
  int want = LabelCount(b.type);
  if (want < 0 || static_cast<int>(b.labels.size()) == want) return true;
  std::string summary = static_cast<int>(b.labels.size()) < want
                            ? fmt::format("Missing name for {}", b.type)
                            : fmt::format("Extraneous label for {}", b.type);
  std::string detail = want == 0 ? fmt::format("No labels are expected for {} blocks.", b.type)
                                 : fmt::format("All {} blocks must have {} label{} {}.", b.type,
                                               want, want == 1 ? "" : "s", LabelNames(b.type));
  m.diagnostics.push_back(src.Diag(summary, detail, b.begin, b.begin + b.type.size()));
  return false;
}

// The constant value of an attribute, or nullopt after a diagnostic.
std::optional<json::Value> Constant(const Source& src, const Attribute& a, Module& m) {
  return Evaluate(*a.expr, src, m.diagnostics);
}

// Leaves out untouched when the attribute is absent, can't be evaluated or isn't convertible, so
// the field keeps its initial value. A failed evaluation has already added its diagnostic; only
// the failed conversion adds one here.
void StringAttr(const Source& src, const Body& body, const char* name, std::string& out,
                Module& m) {
  const Attribute* a = body.Find(name);
  if (!a) return;
  auto v = Constant(src, *a, m);
  if (!v) return;
  auto s = AsString(*v);
  if (!s) {
    m.diagnostics.push_back(src.Diag("Unsuitable value type", "Unsuitable value: string required",
                                     a->expr->begin, a->expr->end));
    return;
  }
  out = *s;
}

void BoolAttr(const Source& src, const Body& body, const char* name, bool& out, Module& m) {
  const Attribute* a = body.Find(name);
  if (!a) return;
  auto v = Constant(src, *a, m);
  if (!v) return;
  auto b = AsBool(*v);
  if (!b) {
    m.diagnostics.push_back(src.Diag("Unsuitable value type", "Unsuitable value: bool required",
                                     a->expr->begin, a->expr->end));
    return;
  }
  out = *b;
}

// A syntax error ends parsing but not this function: blocks completed before it are still in root
// and are read as usual, next to the diagnostic.
void ReadNative(const Source& src, Module& m) {
  Body root = ParseNative(src, m.diagnostics);
  for (const Block& b : root.blocks) {
    if (!CheckLabels(src, b, m)) continue;
    Pos pos = src.At(b.begin);
    if (b.type == "variable") {
      Variable v;
      v.name = b.labels[0];
      v.filename = src.filename();
      v.pos = pos;
      if (const Attribute* t = b.body->Find("type")) {
        // The old syntax quoted the keyword; otherwise the text as written.
        std::vector<Diagnostic> ignored;
        auto val = Evaluate(*t->expr, src, ignored);
        std::optional<std::string> s;
        if (val && val->is_string()) s = val->get<std::string>();
        v.type =
            s ? *s : std::string(src.text().substr(t->expr->begin, t->expr->end - t->expr->begin));
      }
      StringAttr(src, *b.body, "description", v.description, m);
      if (const Attribute* d = b.body->Find("default")) {
        auto val = Constant(src, *d, m);
        // A default that fails to evaluate counts as null, so the variable isn't also reported as
        // required.
        v.default_value = val ? *val : json::Value(nullptr);
      } else {
        v.required = true;
      }
      BoolAttr(src, *b.body, "sensitive", v.sensitive, m);
      // std::move is only a cast, so v.name is still intact when the map copies it as the key; the
      // members move in the assignment after that.
      m.variables[v.name] = std::move(v);
    } else if (b.type == "output") {
      Output o;
      o.name = b.labels[0];
      o.filename = src.filename();
      o.pos = pos;
      StringAttr(src, *b.body, "description", o.description, m);
      BoolAttr(src, *b.body, "sensitive", o.sensitive, m);
      m.outputs[o.name] = std::move(o);
    }
  }
}

// ---- JSON syntax ------------------------------------------------------------

constexpr int kMaxJsonDepth = 200;

// Reads one JSON file into m. The parsed document is used without source offsets, so apart from
// JSON parse errors the diagnostics point at the start of the file, and variables and outputs keep
// the initial Pos.
struct JsonReader {
  const Source& src;
  Module& m;

  void Error(std::string summary, std::string detail) {
    m.diagnostics.push_back(src.Diag(std::move(summary), std::move(detail), 0, 0));
  }

  // Read without an evaluation context, JSON strings are literal text (no
  // template sequences), as the reference reader takes them.
  std::optional<json::Value> Value(const json::Value& v, int depth = 0) {
    // The attribute's own value has depth 0, so a value inside 200 lists passes and one inside 201
    // is refused. One refused item discards the whole value.
    if (depth > kMaxJsonDepth) {
      Error("Nesting too deep", "The configuration nests values too deeply.");
      return std::nullopt;
    }
    if (v.is_array()) {
      json::Value out = json::Value::array();
      for (const auto& item : v) {
        auto x = Value(item, depth + 1);
        if (!x) return std::nullopt;
        out.push_back(std::move(*x));
      }
      return out;
    }
    if (v.is_object()) {
      json::Value out = json::Value::object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        auto x = Value(it.value(), depth + 1);
        if (!x) return std::nullopt;
        out[it.key()] = std::move(*x);
      }
      return out;
    }
    return v;
  }

  // Each block body: a name → object map, or a list of such maps.
  template <class F>
  void ForEachBlock(const json::Value& section, const char* type, F f) {
    // Handles one map of names. A list under a name stands for several blocks of that name, whose
    // objects are passed to f in turn. An entry that is neither object nor list is reported, and
    // the entries after it are still read.
    auto one = [&](const json::Value& obj) {
      if (!obj.is_object()) {
        Error(fmt::format("Incorrect JSON value type"),
              fmt::format("A JSON object is required here, with {} names as keys.", type));
        return;
      }
      for (auto it = obj.begin(); it != obj.end(); ++it) {
        // A "//" key is a comment in this syntax, so it names no block.
        if (it.key() == "//") continue;
        const json::Value& body = it.value();
        if (body.is_array()) {
          for (const auto& b : body) {
            if (b.is_object()) f(it.key(), b);
          }
        } else if (body.is_object()) {
          f(it.key(), body);
        } else {
          Error("Incorrect JSON value type",
                "A JSON object is required here, with the block's content.");
        }
      }
    };
    if (section.is_array()) {
      for (const auto& obj : section) one(obj);
    } else {
      one(section);
    }
  }

  // Gives nullopt for an absent key and for a failure; only the failure leaves a diagnostic.
  std::optional<std::string> Text(const json::Value& body, const char* key) {
    if (!body.contains(key)) return std::nullopt;
    auto v = Value(body[key]);
    if (!v) return std::nullopt;
    auto s = AsString(*v);
    if (!s) Error("Unsuitable value type", "Unsuitable value: string required");
    return s;
  }
  bool Flag(const json::Value& body, const char* key) {
    if (!body.contains(key)) return false;
    auto v = Value(body[key]);
    if (!v) return false;
    auto b = AsBool(*v);
    if (!b) Error("Unsuitable value type", "Unsuitable value: bool required");
    return b.value_or(false);
  }

  void Read() {
    json::Value doc;
    try {
      doc = json::Value::parse(src.text());
    } catch (const json::Value::parse_error& e) {
      // The parser counts bytes from 1, so byte 5 gives the offsets 4 to 5; the test for 0 keeps
      // the unsigned subtraction from wrapping. This handler must precede the one for the base
      // class, which would otherwise catch parse errors too.
      Diagnostic d = src.Diag("Invalid JSON", e.what(), e.byte > 0 ? e.byte - 1 : 0, e.byte);
      m.diagnostics.push_back(std::move(d));
      return;
    } catch (const json::Value::exception& e) {
      // A number past a double's range, which the parser throws for without
      // a place.
      m.diagnostics.push_back(src.Diag("Invalid JSON", e.what(), 0, 0));
      return;
    }
    if (!doc.is_object()) {
      Error("Incorrect JSON value type", "The root of a JSON configuration must be an object.");
      return;
    }
    if (doc.contains("variable")) {
      ForEachBlock(doc["variable"], "variable", [&](const std::string& name, const json::Value& b) {
        Variable v;
        v.name = name;
        v.filename = src.filename();
        if (b.contains("type")) {
          const json::Value& t = b["type"];
          v.type = t.is_string() ? t.get<std::string>() : t.dump();
        }
        v.description = Text(b, "description").value_or("");
        if (b.contains("default")) {
          v.default_value = Value(b["default"]).value_or(json::Value(nullptr));
        } else {
          v.required = true;
        }
        v.sensitive = Flag(b, "sensitive");
        m.variables[v.name] = std::move(v);
      });
    }
    if (doc.contains("output")) {
      ForEachBlock(doc["output"], "output", [&](const std::string& name, const json::Value& b) {
        Output o;
        o.name = name;
        o.filename = src.filename();
        o.description = Text(b, "description").value_or("");
        o.sensitive = Flag(b, "sensitive");
        m.outputs[o.name] = std::move(o);
      });
    }
  }
};

// The length test comes first, as the subtraction would wrap for a suffix longer than s.
bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

// A range on one line prints as main.tf:2,13-18, one over several lines as main.tf:2,13-4,1, where
// the last pair is the end's line and column.
std::string Diagnostic::Text() const {
  std::string range =
      start.line == end.line
          ? fmt::format("{}:{},{}-{}", filename, start.line, start.column, end.column)
          : fmt::format("{}:{},{}-{},{}", filename, start.line, start.column, end.line, end.column);
  return fmt::format("{}: {}; {}", range, summary, detail);
}

bool Module::HasErrors() const {
  return std::any_of(diagnostics.begin(), diagnostics.end(), [](const Diagnostic& d) {
    return d.severity == Diagnostic::Severity::kError;
  });
}

std::string Module::DiagnosticsText() const {
  if (diagnostics.empty()) return "no diagnostics";
  if (diagnostics.size() == 1) return diagnostics[0].Text();
  return fmt::format("{}, and {} other diagnostic(s)", diagnostics[0].Text(),
                     diagnostics.size() - 1);
}

void ParseFile(std::string_view filename, std::string_view content, Module& module) {
  Source src{std::string(filename), content};
  if (EndsWith(filename, ".json")) {
    JsonReader{src, module}.Read();
  } else {
    ReadNative(src, module);
  }
}

Module LoadModule(const std::string& dir) {
  namespace fs = std::filesystem;
  Module m;
  m.path = dir;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    Diagnostic d;
    d.summary = "Failed to read module directory";
    d.detail = fmt::format("Module directory {} does not exist or cannot be read.", dir);
    m.diagnostics.push_back(std::move(d));
    return m;
  }
  std::vector<std::string> primary, overrides;
  // Iteration reports errors through ec instead of throwing; the loop ends on one, and the check
  // after it separates that from a normal end.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) continue;
    std::string name = it->path().filename().string();
    std::string_view ext;
    if (EndsWith(name, ".tf.json")) {
      ext = ".tf.json";
    } else if (EndsWith(name, ".tf")) {
      ext = ".tf";
    } else {
      continue;
    }
    if (name.starts_with(".") || EndsWith(name, "~") ||
        (name.starts_with("#") && EndsWith(name, "#")))
      continue;
    // The extension is cut to judge the bare name: main_override.tf.json gives main_override,
    // which is an override, and so is override.tf.
    std::string base = name.substr(0, name.size() - ext.size());
    bool is_override = base == "override" || EndsWith(base, "_override");
    (is_override ? overrides : primary)
        .push_back(os::PathString(os::FsPath(dir) / os::FsPath(name)));
  }
  // A listing cut short is given up whole, so no partial module comes back.
  if (ec) {
    Diagnostic d;
    d.summary = "Failed to read module directory";
    d.detail = fmt::format("Module directory {} does not exist or cannot be read.", dir);
    m.diagnostics.push_back(std::move(d));
    return m;
  }
  // Directory iteration has no fixed order, so sorting is what makes the result repeatable.
  // Overrides are appended after the sort so that they are read last.
  std::sort(primary.begin(), primary.end());
  std::sort(overrides.begin(), overrides.end());
  primary.insert(primary.end(), overrides.begin(), overrides.end());
  for (const auto& path : primary) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    if (!in && !in.eof()) {
      Diagnostic d;
      d.summary = "Failed to read file";
      d.detail = fmt::format("The file {} could not be read.", path);
      d.filename = path;
      m.diagnostics.push_back(std::move(d));
      continue;
    }
    // The temporary string lives until ParseFile returns, and what the module keeps is held in its
    // own strings and values.
    ParseFile(path, ss.str(), m);
  }
  return m;
}

}  // namespace tq::hcl
