/*
 * Checks the module reader through its public functions alone. LoadModule runs on two directories
 * of test data, and ParseFile, by way of Parse, on text built in the test, where the file name
 * picks native or JSON syntax. The larger tests walk tables of cases, and SCOPED_TRACE names the
 * case that failed. Fatal assertions come before a table's result is used, since a failed reading
 * may leave the entry or the diagnostic absent.
 */
#include "lib/hcl/hcl.h"

#include <gtest/gtest.h>

#include <string>

namespace tq::hcl {
namespace {

// TQ_SOURCE_DIR has to expand to a string literal, because it is joined to the path by literal
// concatenation.
const std::string kTestdata = TQ_SOURCE_DIR "/lib/hcl/testdata";

// Reads text into a fresh module, so no case sees another's variables. The suffix of name matters:
// "x.tf.json" selects the JSON reader, the default the native one.
Module Parse(std::string_view text, std::string_view name = "main.tf") {
  Module m;
  ParseFile(name, text, m);
  return m;
}

TEST(HclModule, VariablesOfEveryKind) {
  Module m = LoadModule(kTestdata + "/module");
  ASSERT_FALSE(m.HasErrors()) << m.DiagnosticsText();

  struct Want {
    std::string name;
    std::string type;
    std::string description;
    // Three states are told apart: nullopt for no default at all, a JSON null for a written null,
    // and otherwise the value.
    std::optional<json::Value> def;
    bool required;
    bool sensitive;
  };
  const std::vector<Want> wants = {
      {"name", "string", "The name of the bucket", std::nullopt, true, false},
      {"count_of", "number", "How many\n  to make\n", std::nullopt, true, false},
      {"untyped", "", "", std::nullopt, true, false},
      {"tags", "map(string)", "", json::Value{{"Env", "dev"}, {"Team", "core"}}, false, false},
      {"settings", "object({\n    a = number\n    b = optional(string)\n  })", "",
       json::Value{{"a", 1}, {"b", nullptr}}, false, false},
      {"nullable_default", "string", "", json::Value(nullptr), false, false},
      {"password", "string", "Secret value", json::Value("hunter2"), false, true},
      {"numbers", "list(number)", "", json::Value::parse("[1, 2.5, -3, 1000]"), false, false},
      {"computed", "", "", json::Value(7), false, false},
      {"templ", "", "", json::Value("a-yes-2"), false, false},
      {"heredoc", "", "", json::Value("line one\n  line two\n"), false, false},
      {"enabled", "bool", "", json::Value(true), false, false},
      {"region", "string", "Region of ${\"the\"} bucket", json::Value("eu-west-1"), false, false},
      {"zones", "list(string)", "", json::Value::parse(R"(["a","b"])"), false, false},
      {"replicas", "number", "", std::nullopt, true, false},
  };
  // The equal count catches surplus variables; the loop below catches missing ones.
  EXPECT_EQ(m.variables.size(), wants.size());
  for (const auto& w : wants) {
    SCOPED_TRACE(w.name);
    auto it = m.variables.find(w.name);
    ASSERT_NE(it, m.variables.end());
    const Variable& v = it->second;
    EXPECT_EQ(v.type, w.type);
    EXPECT_EQ(v.description, w.description);
    EXPECT_EQ(v.default_value, w.def);
    EXPECT_EQ(v.required, w.required);
    EXPECT_EQ(v.sensitive, w.sensitive);
  }
  ASSERT_EQ(m.outputs.size(), 3u);
  EXPECT_EQ(m.outputs.at("id").description, "The identifier");
  EXPECT_TRUE(m.outputs.at("secret").sensitive);
  EXPECT_EQ(m.outputs.at("region").description, "Where it lives");
}

TEST(HclModule, ParsesTheWholeSyntax) {
  Module m = LoadModule(kTestdata + "/syntax");
  ASSERT_FALSE(m.HasErrors()) << m.DiagnosticsText();
  auto def = [&](const std::string& name) { return m.variables.at(name).default_value.value(); };
  EXPECT_EQ(m.variables.at("legacy").type, "string");
  EXPECT_EQ(def("escapes"), "tab\there \"quoted\" \u00e9 ${literal} %{literal}");
  EXPECT_EQ(def("trimmed"), "kept");
  EXPECT_EQ(def("nested"),
            json::Value::parse(
                R"({"list":[{"a":[1,2]},{"b":{"c":"d"}}],"quoted key":true,"number":0.5})"));
  EXPECT_EQ(def("index"), 20);
  EXPECT_EQ(def("cond"), "odd");
  EXPECT_EQ(def("for_default"), json::Value::parse(R"({"a":0,"b":1})"));
  EXPECT_TRUE(m.outputs.empty());
}

TEST(HclModule, TemplatesAndLiterals) {
  struct Case {
    std::string expr;
    json::Value want;
  };
  // Some results traced: the for directive yields "x " and then "0p " and "1q ", since its body is
  // index, item and a blank; -(2 - 5) * 2 is 3 * 2, as the minus binds tighter than the product;
  // the trailing ... gathers the values of the repeated key a into a list; the last heredoc loses
  // two tabs, its smallest indent, from both lines.
  const std::vector<Case> cases = {
      {R"("${true}")", true},  // a lone interpolation keeps its type
      {R"("n=${1.5}")", "n=1.5"},
      {R"("${~ "a" ~}   b")", "ab"},
      {R"("x %{ for i, v in ["p","q"] }${i}${v} %{ endfor }")", "x 0p 1q "},
      {"-(2 - 5) * 2", 6},
      {"10 / 4", 2.5},
      {R"("1" + 1)", 2},
      {"[for x in [1, 2, 3] : x if x != 2]", json::Value::parse("[1,3]")},
      {R"({ for x in ["a", "b", "a"] : x => x... })",
       json::Value::parse(R"({"a":["a","a"],"b":["b"]})")},
      {"{ a = 1, b = 2 }.b", 2},
      {R"({ "k": "v" })", json::Value{{"k", "v"}}},
      {"\"\\U0001F600\"", "\U0001F600"},
      {"<<-EOT\n\t\tone\n\t\t  two\n\t\tEOT", "one\n  two\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    // The newline after the expression is needed by the heredoc case, whose closing marker must be
    // alone on its line.
    Module m = Parse("variable \"v\" {\n  default = " + c.expr + "\n}\n");
    ASSERT_FALSE(m.HasErrors()) << m.DiagnosticsText();
    EXPECT_EQ(m.variables.at("v").default_value.value(), c.want);
  }
}

TEST(HclModule, ErrorsAreDiagnostics) {
  struct Case {
    std::string name;
    std::string file;
    std::string text;
    std::string summary;
  };
  // The unterminated string reports the multi-line error because the parser meets the newline
  // before the end of the text. The 500 brackets exceed the depth limit long before the input runs
  // out, and 3e333 is well-formed JSON whose value no double can hold.
  const std::vector<Case> cases = {
      {"variable in default", "main.tf", "variable \"a\" {\n  default = var.b\n}\n",
       "Variables not allowed"},
      {"function in default", "main.tf", "variable \"a\" {\n  default = upper(\"x\")\n}\n",
       "Function calls not allowed"},
      {"unterminated string", "main.tf", "variable \"a\" {\n  default = \"abc\n}\n",
       "Invalid multi-line string"},
      {"unclosed block", "main.tf", "variable \"a\" {\n  default = 1\n",
       "Unclosed configuration block"},
      {"missing label", "main.tf", "variable {\n}\n", "Missing name for variable"},
      {"extra label", "main.tf", "output \"a\" \"b\" {\n}\n", "Extraneous label for output"},
      {"duplicate argument", "main.tf", "variable \"a\" {\n  type = string\n  type = number\n}\n",
       "Duplicate argument"},
      {"bad escape", "main.tf", "variable \"a\" {\n  default = \"\\q\"\n}\n",
       "Invalid escape sequence"},
      {"unterminated heredoc", "main.tf", "variable \"a\" {\n  default = <<EOT\nabc\n}\n",
       "Unterminated template string"},
      {"two attributes on a line", "main.tf", "a = 1 b = 2\n", "Missing newline after argument"},
      {"sensitive not a bool", "main.tf", "variable \"a\" {\n  sensitive = \"maybe\"\n}\n",
       "Unsuitable value type"},
      {"null interpolation", "main.tf", "variable \"a\" {\n  default = \"${null}x\"\n}\n",
       "Invalid template interpolation value"},
      {"deep nesting", "main.tf", "a = " + std::string(500, '[') + "\n", "Nesting too deep"},
      {"bad json", "x.tf.json", "{\"variable\": ", "Invalid JSON"},
      {"json number overflow", "x.tf.json", R"({"variable": {"a": {"default": 3e333}}})",
       "Invalid JSON"},
      {"json root", "x.tf.json", "[1]", "Incorrect JSON value type"},
      {"json description", "x.tf.json", R"({"variable": {"a": {"description": [1]}}})",
       "Unsuitable value type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Module m = Parse(c.text, c.file);
    ASSERT_TRUE(m.HasErrors());
    EXPECT_EQ(m.diagnostics[0].summary, c.summary) << m.DiagnosticsText();
  }
}

// The native syntax would take ${var.b} as an interpolation; the JSON reader returns a string as
// it stands and never evaluates it.
TEST(HclModule, JsonStringsAreLiteral) {
  Module m = Parse(R"({"variable": {"a": {"default": "${var.b}"}}})", "x.tf.json");
  ASSERT_FALSE(m.HasErrors()) << m.DiagnosticsText();
  EXPECT_EQ(m.variables.at("a").default_value.value(), "${var.b}");
}

TEST(HclModule, DiagnosticText) {
  // Two failing defaults give two diagnostics, as evaluation errors don't stop the reader the way
  // syntax errors do. In the second line of the text, twelve characters precede var.b, so it
  // starts at column 13, and the end column 18 is the one just past it.
  Module m =
      Parse("variable \"a\" {\n  default = var.b\n}\nvariable \"c\" {\n  default = f()\n}\n");
  ASSERT_EQ(m.diagnostics.size(), 2u);
  EXPECT_EQ(m.DiagnosticsText(),
            "main.tf:2,13-18: Variables not allowed; Variables may not be used here., and 1 other "
            "diagnostic(s)");
  // No file is involved, so the name is empty and the position keeps its initial 1,1.
  EXPECT_EQ(LoadModule("/nonexistent/dir").DiagnosticsText(),
            ":1,1-1: Failed to read module directory; Module directory /nonexistent/dir does not "
            "exist or cannot be read.");
}

}  // namespace
}  // namespace tq::hcl
