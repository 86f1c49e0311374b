/*
 * Renders text templates and supplies the functions they may call. Compile builds a fresh function
 * map, parses the text and executes it in one step, and CompileAndWrite sends that result to a
 * stream. NewTemplate stops after parsing and takes the general library unaltered. The style
 * functions and the reset text are built once, on first use, and shared by later calls.
 */
#include "pkg/utils/template/template.h"

#include "lib/template/gofmt.h"
#include "lib/template/sprig.h"
#include "lib/yaml/yaml.h"

namespace tq::utils::template_ {

const std::string& ResetSequence() {
  // Allocated once and not destroyed, so the reference stays valid even while other statics are
  // torn down at exit.
  static const std::string* reset = new std::string("\x1b[0m");
  return *reset;
}

// The prefix is built once and copied into the returned function, which therefore does not depend
// on `attrs` afterwards. Codes 1 and 4 give ESC "[1;4m".
std::function<std::string(const Value&)> Styler(std::vector<StyleAttribute> attrs) {
  std::string prefix = "\x1b[";
  for (size_t i = 0; i < attrs.size(); ++i) {
    if (i > 0) prefix += ";";
    prefix += std::to_string(attrs[i]);
  }
  prefix += "m";
  return [prefix](const Value& v) {
    std::string text = prefix + tmpl::FormatValue(v);
    // Lets styles nest without piling up resets: a text already styled by one function gains a
    // second prefix but keeps its single reset.
    if (v.is_string() && v.get_ref<const std::string&>().ends_with(ResetSequence())) return text;
    return text + ResetSequence();
  };
}

const tmpl::FuncMap& StyleFuncs() {
  static const tmpl::FuncMap* funcs = [] {
    static const std::pair<const char*, int> kStyles[] = {
        {"black", 30},   {"red", 31},      {"green", 32},  {"yellow", 33},    {"blue", 34},
        {"magenta", 35}, {"cyan", 36},     {"white", 37},  {"bgBlack", 40},   {"bgRed", 41},
        {"bgGreen", 42}, {"bgYellow", 43}, {"bgBlue", 44}, {"bgMagenta", 45}, {"bgCyan", 46},
        {"bgWhite", 47}, {"bold", 1},      {"faint", 2},   {"italic", 3},     {"underline", 4},
    };
    auto* m = new tmpl::FuncMap();
    for (const auto& [name, code] : kStyles) {
      auto style = Styler({code});
      (*m)[name] = tmpl::Function{
          "a", [style](std::vector<Value>& a) -> Result<Value> { return style(a[0]); }};
    }
    return m;
  }();
  return *funcs;
}

namespace {

// A map decoded from text: what Go's decoder fills into a
// map[string]interface{}; anything but a mapping leaves it empty.
Value AsMap(Result<Value> decoded) {
  // A decoding error and a non-mapping look the same to the template: `len` of the result is 0 and
  // rendering goes on. The must... functions report the error instead.
  if (!decoded || !decoded->is_object()) return Value::object();
  return tmpl::GoDecoded(*decoded);
}

Result<Value> ParseJson(const std::string& text) {
  // The parser reports bad text by throwing; turning that into a Result keeps exceptions out of
  // template execution.
  try {
    return Value::parse(text);
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

// YAML text as the platform's YAML library writes it, without the final
// line end.
std::string ToYaml(const Value& v) {
  std::string out = yaml::Marshal(v);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

// Order matters: entries set later replace library functions of the same name, and the style
// functions, added last, win over both.
tmpl::FuncMap FuncMap() {
  tmpl::FuncMap m = tmpl::SprigFuncs();
  // Neither the environment nor the network is reachable from a template.
  m.erase("env");
  m.erase("expandenv");
  m.erase("getHostByName");
  using Args = std::vector<Value>;
  m["fromJson"] = tmpl::Function{
      "s", [](Args& a) -> Result<Value> { return AsMap(ParseJson(a[0].get<std::string>())); }};
  m["mustFromJson"] = tmpl::Function{
      "s", [](Args& a) -> Result<Value> {
        TQ_ASSIGN_OR_RETURN(Value v, ParseJson(a[0].get<std::string>()));
        if (!v.is_object())
          return Errorf("json: cannot unmarshal {} into Go value of type map[string]interface {{}}",
                        v.is_array()     ? "array"
                        : v.is_string()  ? "string"
                        : v.is_number()  ? "number"
                        : v.is_boolean() ? "bool"
                                         : "value");
        return tmpl::GoDecoded(v);
      }};
  m["toYaml"] = tmpl::Function{"a", [](Args& a) -> Result<Value> { return ToYaml(a[0]); }};
  m["mustToYaml"] = tmpl::Function{"a", [](Args& a) -> Result<Value> { return ToYaml(a[0]); }};
  m["fromYaml"] = tmpl::Function{
      "s", [](Args& a) -> Result<Value> { return AsMap(yaml::ToValue(a[0].get<std::string>())); }};
  m["mustFromYaml"] =
      tmpl::Function{"s", [](Args& a) -> Result<Value> {
                       TQ_ASSIGN_OR_RETURN(Value v, yaml::ToValue(a[0].get<std::string>()));
                       // A null document gives an empty map, not the error for other non-mappings.
                       if (v.is_null()) return Value::object();
                       if (!v.is_object())
                         return Error(
                             "error unmarshaling JSON: json: cannot unmarshal into Go value of "
                             "type map[string]interface {}");
                       return tmpl::GoDecoded(v);
                     }};
  for (const auto& [name, fn] : StyleFuncs()) m[name] = fn;
  return m;
}

Result<std::string> Compile(std::string_view text, const Value& data,
                            const std::vector<std::string>& options) {
  tmpl::Template t("content");
  TQ_TRY(t.Option("missingkey=error"));
  // Applied after the strict default, so a caller's own "missingkey=default" overrides it.
  for (const auto& o : options) TQ_TRY(t.Option(o));
  // Has to come before Parse, which rejects names of functions it does not know.
  t.Funcs(FuncMap());
  TQ_TRY(t.Parse(text));
  return t.Execute(data);
}

Result<void> CompileAndWrite(std::ostream& out, std::string_view text, const Value& data) {
  // The text is rendered completely first, so a failing template leaves `out` untouched.
  TQ_ASSIGN_OR_RETURN(std::string s, Compile(text, data));
  out << s;
  if (!out) return Error("write error");
  return Ok();
}

Result<tmpl::Template> NewTemplate(std::string_view text) {
  size_t start = text.find_first_not_of("\r\n");
  // A text of nothing but line ends gives npos, which substr would refuse with an exception; it
  // becomes an empty template. Spaces and tabs are kept: "\n \tx" becomes " \tx".
  text = start == std::string_view::npos ? std::string_view() : text.substr(start);
  tmpl::Template t("main");
  TQ_TRY(t.Option("missingkey=zero"));
  t.Funcs(tmpl::SprigFuncs());
  TQ_TRY(t.Parse(text));
  return t;
}

}  // namespace tq::utils::template_
