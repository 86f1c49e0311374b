/*
 * Renders a chart and its sub-charts into a map from template path to text. Collect walks the
 * chart tree and builds one top-level object per chart; Render then parses the templates into a
 * single set and executes those that are not partials. The functions include and tpl reach that
 * set through a RenderState shared within one render, whose current pointer must be set before the
 * first execution. ParseError and ExecError reword failures, and the TOML and Files helpers answer
 * calls made from inside templates.
 */
#include "lib/helm/engine.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "lib/base/encoding.h"
#include "lib/base/strings.h"
#include "lib/helm/internal.h"
#include "lib/helm/values.h"
#include "lib/template/gofmt.h"
#include "lib/template/sprig.h"
#include "lib/template/template.h"
#include "lib/yaml/yaml.h"

namespace tq::helm {

using namespace ::tq::strings;  // NOLINT
namespace {

using json::Value;
using tmpl::Function;

// The tool allows 1000 nested includes of one name; each nesting here takes
// several native frames, so the depth of all includes together is bounded
// lower to keep a recursive template from exhausting the stack.
constexpr int kRecursionMax = 1000;
constexpr int kMaxIncludeDepth = 120;
// The required function puts its message between these two markers, and ExecError cuts it out of
// the longer text that the template engine wraps around it.
constexpr std::string_view kWarnStart = "HELM_ERR_START";
constexpr std::string_view kWarnEnd = "HELM_ERR_END";

// The part after the last slash: "web/templates/_h.tpl" gives "_h.tpl", and a path without a slash
// comes back whole.
std::string Base(std::string_view p) {
  size_t slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

// Gives an empty string for other types, where a plain get<std::string>() would throw.
std::string AsString(const Value& v) {
  return v.is_string() ? v.get<std::string>() : std::string();
}

// Shared by the functions of one render: the template set that include
// and tpl see, and how often each name is being included.
struct RenderState {
  // Not owned. It points at Render's own set, or at tpl's local copy while that copy runs, so tpl
  // must put it back before the copy is destroyed.
  const tmpl::Template* current = nullptr;
  std::map<std::string, int, std::less<>> included;
  int depth = 0;
  bool strict = false;
};

std::string TomlString(const std::string& s) {
  std::string out = "\"";
  // The unsigned type matters: as a signed char, a UTF-8 byte such as 0xC3 would be negative, pass
  // the test for control characters below and be escaped.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{:04X}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// "app-1" can stand bare, but "a.b" is quoted, since TOML would read the dot as a nested key. An
// empty key is quoted too.
std::string TomlKey(const std::string& k) {
  bool bare = !k.empty();
  for (char c : k) bare = bare && (IsAsciiAlnum(c) || c == '_' || c == '-');
  return bare ? k : TomlString(k);
}

std::string TomlValue(const Value& v) {
  if (v.is_string()) return TomlString(v.get<std::string>());
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number_float()) {
    std::string s = tmpl::FormatFloat(v.get<double>(), 'g', -1);
    // Keeps a whole number a float for TOML readers: 2.0 is formatted as "2" and becomes "2.0",
    // while "1e+06" already has an exponent and stays as it is.
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
  }
  if (v.is_number()) return v.dump();
  if (v.is_array()) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ", ";
      out += TomlValue(v[i]);
    }
    return out + "]";
  }
  return "";
}

// An empty array doesn't count, so TomlTable writes it inline as [].
bool IsTableArray(const Value& v) {
  if (!v.is_array() || v.empty()) return false;
  for (const auto& x : v)
    if (!x.is_object()) return false;
  return true;
}

// Writes plain values first and tables second, because in TOML a key after a [table] header
// belongs to that table. Nulls are left out. The prefix carries the dotted path: key "b" inside
// table "a" gets the header [a.b], and an array of objects gets one [[a.b]] block per element.
void TomlTable(std::string& out, const Value& m, const std::string& prefix, int depth) {
  std::string indent(2 * depth, ' ');
  for (auto it = m.begin(); it != m.end(); ++it) {
    if (it->is_object() || it->is_null() || IsTableArray(*it)) continue;
    out += indent + TomlKey(it.key()) + " = " + TomlValue(*it) + "\n";
  }
  for (auto it = m.begin(); it != m.end(); ++it) {
    std::string key = prefix.empty() ? TomlKey(it.key()) : prefix + "." + TomlKey(it.key());
    std::string sub(2 * depth, ' ');
    if (it->is_object()) {
      out += "\n" + sub + "[" + key + "]\n";
      TomlTable(out, *it, key, depth + 1);
    } else if (IsTableArray(*it)) {
      for (const auto& x : *it) {
        out += "\n" + sub + "[[" + key + "]]\n";
        TomlTable(out, x, key, depth + 1);
      }
    }
  }
}

Result<Value> YamlMap(const std::string& s) {
  auto v = yaml::ToValue(s);
  if (!v) return v.error();
  // An empty document parses to null and counts as an empty map, not as an error.
  if (v->is_null()) return Value::object();
  if (!v->is_object())
    return Errorf(
        "error unmarshaling JSON: json: cannot unmarshal {} into Go value of type "
        "map[string]interface {{}}",
        v->is_array() ? "array" : (v->is_string() ? "string" : "number"));
  return internal::GoNumbers(std::move(*v));
}

// Files methods: Get, GetBytes, Glob, Lines, AsConfig, AsSecrets.
std::optional<Function> FilesMethod(const Value& files, std::string_view name) {
  // The returned functions keep this pointer instead of a copy, so the files map must outlive
  // them.
  const Value* f = &files;
  if (name == "Get" || name == "GetBytes") {
    return Function{"s", [f](std::vector<Value>& a) -> Result<Value> {
                      auto it = f->find(AsString(a[0]));
                      // A file that doesn't exist reads as empty text, so the template goes on.
                      return it != f->end() ? *it : Value("");
                    }};
  }
  if (name == "Glob") {
    return Function{"s", [f](std::vector<Value>& a) -> Result<Value> {
                      Value out = Value::object();
                      std::string pat = AsString(a[0]);
                      for (auto it = f->begin(); it != f->end(); ++it) {
                        // The result is again a map of texts, so LooksLikeFiles accepts it and a
                        // template can call AsConfig or AsSecrets on what Glob returned.
                        if (internal::MatchGlob(pat, it.key())) out[it.key()] = *it;
                      }
                      return out;
                    }};
  }
  if (name == "Lines") {
    return Function{"s", [f](std::vector<Value>& a) -> Result<Value> {
                      Value out = Value::array();
                      auto it = f->find(AsString(a[0]));
                      if (it == f->end()) return out;
                      std::string s = AsString(*it);
                      // Drops one final line break, so "a\nb\n" gives two lines and not a third,
                      // empty one.
                      if (!s.empty() && s.back() == '\n') s.pop_back();
                      for (auto& line : Split(s, "\n")) out.push_back(line);
                      return out;
                    }};
  }
  if (name == "AsConfig" || name == "AsSecrets") {
    bool secrets = name == "AsSecrets";
    return Function{"", [f, secrets](std::vector<Value>&) -> Result<Value> {
                      if (f->empty()) return Value("");
                      Value m = Value::object();
                      for (auto it = f->begin(); it != f->end(); ++it) {
                        std::string data = AsString(*it);
                        // Keys are bare file names, so of "a/x.txt" and "b/x.txt" one entry
                        // remains, the one visited last. Secrets get their data in Base64, as the
                        // data field of a Kubernetes Secret requires.
                        m[Base(it.key())] = secrets ? encoding::Base64Encode(data) : data;
                      }
                      return ToYaml(m);
                    }};
  }
  return std::nullopt;
}

// Goes by shape alone. An empty map passes as well, so Get on a chart without files gives empty
// text.
bool LooksLikeFiles(const Value& v) {
  // A Files map: every value is text (file contents).
  if (!v.is_object()) return false;
  for (const auto& x : v)
    if (!x.is_string()) return false;
  return true;
}

// Resolves method calls on template values: Has on an array tests whether a string is in it, and
// the Files methods work on maps of texts. For other receivers or names the result is nullopt. As
// in FilesMethod, the function returned points into the receiver.
tmpl::MethodResolver Methods() {
  return [](const Value& r, std::string_view name) -> std::optional<Function> {
    if (r.is_array() && name == "Has") {
      const Value* set = &r;
      return Function{"s", [set](std::vector<Value>& a) -> Result<Value> {
                        std::string want = AsString(a[0]);
                        for (const auto& x : *set)
                          if (x.is_string() && x.get<std::string>() == want) return Value(true);
                        return Value(false);
                      }};
    }
    if (LooksLikeFiles(r)) return FilesMethod(r, name);
    return std::nullopt;
  };
}

tmpl::FuncMap BaseFuncs() {
  tmpl::FuncMap f = tmpl::SprigFuncs();
  // Without these two, templates can't read the environment of the process through the Sprig
  // functions.
  f.erase("env");
  f.erase("expandenv");
  auto add = [&](const char* name, std::string params,
                 std::function<Result<Value>(std::vector<Value>&)> fn) {
    f[name] = Function{std::move(params), std::move(fn)};
  };
  // Returns empty text without a lookup, so the output doesn't depend on the network.
  add("getHostByName", "s", [](std::vector<Value>&) -> Result<Value> { return Value(""); });
  add("toYaml", "a", [](std::vector<Value>& a) -> Result<Value> { return ToYaml(a[0]); });
  add("mustToYaml", "a", [](std::vector<Value>& a) -> Result<Value> { return ToYaml(a[0]); });
  add("toToml", "a", [](std::vector<Value>& a) -> Result<Value> { return ToToml(a[0]); });
  add("toJson", "a",
      [](std::vector<Value>& a) -> Result<Value> { return tmpl::GoJson(a[0], true); });
  add("mustToJson", "a",
      [](std::vector<Value>& a) -> Result<Value> { return tmpl::GoJson(a[0], true); });
  add("fromYaml", "s", [](std::vector<Value>& a) -> Result<Value> {
    auto m = YamlMap(AsString(a[0]));
    // A parse failure becomes a value with an "Error" key instead of stopping the render; the
    // template has to check for it. The array variants put the message in as their single element.
    if (!m) return Value{{"Error", m.error().Text()}};
    return *m;
  });
  add("fromYamlArray", "s", [](std::vector<Value>& a) -> Result<Value> {
    auto v = yaml::ToValue(AsString(a[0]));
    if (!v) return Value::array({v.error().Text()});
    if (v->is_null()) return Value::array();
    if (!v->is_array())
      return Value::array(
          {"error unmarshaling JSON: json: cannot unmarshal object into Go "
           "value of type []interface {}"});
    return internal::GoNumbers(std::move(*v));
  });
  add("fromJson", "s", [](std::vector<Value>& a) -> Result<Value> {
    // With exceptions turned off, bad input gives a discarded value, which is tested for below.
    Value v = Value::parse(AsString(a[0]), nullptr, false);
    if (v.is_discarded() || !v.is_object()) {
      return Value{{"Error", v.is_discarded() ? "unexpected end of JSON input"
                                              : "json: cannot unmarshal into Go value of type "
                                                "map[string]interface {}"}};
    }
    return internal::GoNumbers(std::move(v));
  });
  add("fromJsonArray", "s", [](std::vector<Value>& a) -> Result<Value> {
    Value v = Value::parse(AsString(a[0]), nullptr, false);
    if (v.is_discarded() || !v.is_array()) {
      return Value::array({v.is_discarded() ? "unexpected end of JSON input"
                                            : "json: cannot unmarshal object into Go value of "
                                              "type []interface {}"});
    }
    return internal::GoNumbers(std::move(v));
  });
  return f;
}

std::string WarnText(std::string_view msg) {
  size_t a = msg.find(kWarnStart);
  if (a == std::string_view::npos) return "";
  // Searches from the end, so together with the first start marker it spans the outermost pair.
  size_t b = msg.rfind(kWarnEnd);
  if (b == std::string_view::npos || b < a) return "";
  return std::string(msg.substr(a + kWarnStart.size(), b - a - kWarnStart.size()));
}

// "template: NAME:L:C: executing ..." as the chart tool reports it.
Error ExecError(const std::string& filename, const Error& err) {
  std::string text = err.Text();
  // The limit of three keeps further ": " inside the message: the parts are "template", "NAME:L:C"
  // and the rest. Text with fewer parts gets the file name put before it instead.
  auto tokens = SplitN(text, ": ", 3);
  if (tokens.size() != 3) return Error(filename + "\n  " + text);
  std::string warn = WarnText(tokens[2]);
  // The second test covers a start marker with no end after it; the error is then still reported
  // in this form, with an empty message.
  if (!warn.empty() || tokens[2].find(kWarnStart) != std::string::npos)
    return Errorf("execution error at ({}): {}", tokens[1], warn);
  return err;
}

Error ParseError(const std::string& filename, const Error& err) {
  std::string text = err.Text();
  auto tokens = Split(text, ": ");
  if (tokens.size() == 1) return Errorf("parse error in ({}): {}", filename, text);
  // Takes the position and the last part: "template: a.yaml:3: unexpected EOF" becomes "parse
  // error at (a.yaml:3): unexpected EOF".
  return Errorf("parse error at ({}): {}", tokens[1], tokens.back());
}

struct Renderable {
  std::string name;
  std::string text;
  // Not owned: it points into the store filled by Collect and is shared by the templates of one
  // chart.
  Value* vals;
  std::string base_path;
};

// Builds the top-level object of chart `c` from its parent's, queues the chart's templates in
// `out`, and recurses into the sub-charts. The objects live in `store`, which must outlive both
// `out` and the pointer returned.
const Value* Collect(const Chart& c, const Value& parent_vals, std::vector<Renderable>& out,
                     std::vector<std::unique_ptr<Value>>& store) {
  auto next = std::make_unique<Value>(Value::object());
  Value& n = *next;
  n["Chart"] = ChartObject(c);
  Value files = Value::object();
  for (const auto& f : c.files) files[f.name] = f.data;
  n["Files"] = std::move(files);
  n["Release"] = parent_vals.contains("Release") ? parent_vals["Release"] : Value(nullptr);
  n["Capabilities"] =
      parent_vals.contains("Capabilities") ? parent_vals["Capabilities"] : Value(nullptr);
  n["Values"] = Value::object();
  if (c.IsRoot()) {
    if (auto it = parent_vals.find("Values"); it != parent_vals.end()) n["Values"] = *it;
  } else if (auto it = parent_vals.find("Values"); it != parent_vals.end() && it->is_object()) {
    // A sub-chart sees just the part of its parent's values under its own name: with {"db":
    // {"size": 1}} in the parent, the chart db gets {"size": 1}. If that entry is missing or not a
    // table, its values are empty.
    if (auto s = it->find(c.name); s != it->end() && s->is_object()) n["Values"] = *s;
  }
  bool library = c.type == "library";
  std::string full = c.FullPath();
  for (const auto& t : c.templates) {
    // A library chart contributes its partials, the files starting with "_", and its other
    // templates are not even parsed.
    if (library && Base(t.name).rfind('_', 0) != 0) continue;
    out.push_back(Renderable{full + "/" + t.name, t.data, next.get(), full + "/templates"});
  }
  Value* mine = next.get();
  // Storing the pointer doesn't move the object itself, so `mine` and the pointers queued above
  // stay valid while the vector grows during the recursion.
  store.push_back(std::move(next));
  // .Subcharts: each sub-chart's own top-level object, by name.
  Value subs = Value::object();
  // The child's object is copied here, before Render adds "Template" to it, and already contains
  // the child's own Subcharts.
  for (const auto& s : c.subcharts) subs[s->name] = *Collect(*s, *mine, out, store);
  (*mine)["Subcharts"] = std::move(subs);
  return mine;
}

}  // namespace

// Drops the final line break, so a template can place the result inline or indent it without a
// stray empty line.
std::string ToYaml(const Value& v) {
  std::string s = yaml::Marshal(v);
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

std::string ToToml(const Value& v) {
  if (!v.is_object()) return v.is_null() ? "" : "toml: top-level values must be Go maps or structs";
  std::string out;
  TomlTable(out, v, "", 0);
  // Without plain values at the top, the output would start with the blank line that TomlTable
  // puts before a table header.
  if (!out.empty() && out[0] == '\n') out.erase(0, 1);
  return out;
}

Result<std::map<std::string, std::string>> Render(const Chart& chart, const Value& top,
                                                  const RenderOptions& options) {
  std::vector<Renderable> tpls;
  std::vector<std::unique_ptr<Value>> store;
  Collect(chart, top, tpls, store);
  // Deeper paths first, so that a parent's definitions, parsed later, win.
  std::sort(tpls.begin(), tpls.end(), [](const Renderable& a, const Renderable& b) {
    // The depth is the number of path parts: "web/charts/db/templates/s.yaml" has 5 and is parsed
    // before "web/templates/cm.yaml" with 3. Equal depths go in descending name order, so the
    // order doesn't depend on how the files were loaded.
    size_t da = std::count(a.name.begin(), a.name.end(), '/') + 1;
    size_t db = std::count(b.name.begin(), b.name.end(), '/') + 1;
    if (da != db) return da > db;
    return a.name > b.name;
  });

  auto state = std::make_shared<RenderState>();
  state->strict = options.strict;
  tmpl::FuncMap funcs = BaseFuncs();
  // The functions hold the state weakly and use lock() without a check; this works because `state`
  // lives until Render returns, and they run within it.
  std::weak_ptr<RenderState> weak = state;
  funcs["include"] = Function{"sa", [weak](std::vector<Value>& a) -> Result<Value> {
                                auto st = weak.lock();
                                std::string name = AsString(a[0]);
                                int& n = st->included[name];
                                // The depth counts open includes of whatever name: 120 may be
                                // nested, and the next one gets this error.
                                if (n > kRecursionMax || st->depth >= kMaxIncludeDepth) {
                                  return Errorf(
                                      "rendering template has a nested reference name: {}: "
                                      "unable to execute template",
                                      name);
                                }
                                ++n;
                                ++st->depth;
                                auto r = st->current->ExecuteTemplate(name, a[1]);
                                // Both counters go down before the result is looked at, so a
                                // failed include leaves them balanced too.
                                --st->depth;
                                --st->included[name];
                                if (!r) return r.error();
                                return Value(std::move(*r));
                              }};
  funcs["tpl"] =
      Function{"sa", [weak](std::vector<Value>& a) -> Result<Value> {
                 auto st = weak.lock();
                 std::string text = AsString(a[0]);
                 if (!a[1].is_object()) {
                   return Errorf("wrong type for value; expected chartutil.Values; got {}",
                                 tmpl::GoTypeName(a[1]));
                 }
                 // The text is parsed into a copy, not into the set that is being executed.
                 tmpl::Template clone = *st->current;
                 auto parsed = clone.ParseNamed(clone.Name(), text);
                 if (!parsed) {
                   return Errorf("cannot parse template {}: {}", internal::Quote(text),
                                 parsed.error().Text());
                 }
                 const tmpl::Template* saved = st->current;
                 // Lets an include inside the text find templates that the text itself defines.
                 // The old pointer is restored before the result is checked, so an error can't
                 // leave it pointing at the local copy.
                 st->current = &clone;
                 auto r = clone.ExecuteTemplate(clone.Name(), a[1]);
                 st->current = saved;
                 if (!r) {
                   return Errorf("error during tpl function execution for {}: {}",
                                 internal::Quote(text), r.error().Text());
                 }
                 return Value(ReplaceAll(*r, "<no value>", ""));
               }};
  funcs["required"] =
      Function{"sa", [](std::vector<Value>& a) -> Result<Value> {
                 const Value& v = a[1];
                 // Null and empty text count as missing; false, 0 and an empty list pass.
                 if (v.is_null() || (v.is_string() && v.get<std::string>().empty()))
                   return Error(std::string(kWarnStart) + AsString(a[0]) + std::string(kWarnEnd));
                 return v;
               }};
  LookupFunc lookup = options.lookup;
  funcs["lookup"] =
      Function{"ssss", [lookup](std::vector<Value>& a) -> Result<Value> {
                 // Without a lookup function in the options, a template gets an empty object, just
                 // as if nothing had been found.
                 if (!lookup) return Value::object();
                 return lookup(AsString(a[0]), AsString(a[1]), AsString(a[2]), AsString(a[3]));
               }};

  tmpl::Template t("gotpl");
  t.Funcs(funcs);
  t.Methods(Methods());
  // In strict mode a missing map key stops the render. Otherwise it prints as "<no value>", which
  // is removed from the output below.
  TQ_TRY(t.Option(options.strict ? "missingkey=error" : "missingkey=zero"));
  for (const auto& r : tpls) {
    auto parsed = t.ParseNamed(r.name, r.text);
    if (!parsed) return ParseError(r.name, parsed.error());
  }
  // Set after parsing, since include and tpl dereference it as soon as a template runs.
  state->current = &t;
  std::map<std::string, std::string> rendered;
  for (const auto& r : tpls) {
    // Partials were parsed above so that include can find them, but they produce no output of
    // their own. For the others, "Template" is overwritten before each run because templates of
    // one chart share the object.
    if (Base(r.name).rfind('_', 0) == 0) continue;
    (*r.vals)["Template"] = Value{{"Name", r.name}, {"BasePath", r.base_path}};
    auto out = t.ExecuteTemplate(r.name, *r.vals);
    if (!out) return ExecError(r.name, out.error());
    rendered[r.name] = ReplaceAll(*out, "<no value>", "");
  }
  return rendered;
}

}  // namespace tq::helm
