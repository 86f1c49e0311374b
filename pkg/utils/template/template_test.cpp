/*
 * Checks rendering from template text to exact output or error text, for both the strict Compile
 * and the lenient NewTemplate. Most templates run with null data, since their values come from
 * literals and function calls inside the text. The function library is tested through templates,
 * which also covers its registration and the wrapping of errors.
 */
#include "pkg/utils/template/template.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tq::utils::template_ {
namespace {

TEST(Compile, MissingKeysFailUnlessRelaxed) {
  Value data = Value::parse(R"({"a":"x"})");
  auto strict = Compile("{{ .b }}", data);
  ASSERT_FALSE(strict);
  // The column counts from 0: in "{{ .b }}" the dot is at offset 3.
  EXPECT_EQ(strict.error().Text(),
            "template: content:1:3: executing \"content\" at <.b>: map has no entry for key \"b\"");
  auto relaxed = Compile("{{ .b }}", data, {"missingkey=default"});
  ASSERT_TRUE(relaxed) << relaxed.error().Text();
  EXPECT_EQ(*relaxed, "<no value>");
}

TEST(Compile, EnvironmentFunctionsAreRemoved) {
  auto r = Compile(R"({{ env "HOME" }})", nullptr);
  ASSERT_FALSE(r);
  // There is no column and no "executing" part because the name is rejected during parsing, before
  // the data is looked at.
  EXPECT_EQ(r.error().Text(), "template: content:1: function \"env\" not defined");
  EXPECT_FALSE(Compile(R"({{ expandenv "$HOME" }})", nullptr));
  EXPECT_FALSE(Compile(R"({{ getHostByName "localhost" }})", nullptr));
  // The older entry point keeps the complete library.
  EXPECT_TRUE(NewTemplate(R"({{ env "HOME" }})"));
}

TEST(Compile, JsonAndYamlFunctions) {
  // The lenient decoders must yield a map of length 0 and let the text after them appear. JSON
  // numbers arrive as floating point, hence 1e+06 for 1000000, and toYaml writes "a" before "b"
  // although the dict names "b" first.
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {R"({{ $m := fromJson "not json" }}{{ len $m }}|go on)", "0|go on"},
      {R"({{ $m := fromJson "[1]" }}{{ len $m }})", "0"},
      {R"({{ (fromJson "{\"n\":1000000}").n }})", "1e+06"},
      {R"({{ toYaml (dict "b" 1 "a" (list "x")) }})", "a:\n- x\nb: 1"},
      {R"({{ (fromYaml "a: 1\nb: [x]").b }})", "[x]"},
      {R"({{ $m := fromYaml ": : :" }}{{ len $m }})", "0"},
      {R"({{ (mustFromYaml "k: v").k }})", "v"},
  };
  for (const auto& c : cases) {
    auto r = Compile(c.text, nullptr);
    ASSERT_TRUE(r) << c.text << ": " << r.error().Text();
    EXPECT_EQ(*r, c.want) << c.text;
  }
  auto bad = Compile(R"({{ mustFromJson "not json" }})", nullptr);
  ASSERT_FALSE(bad);
  // The rest of the message is the JSON parser's own wording, so just the part naming the function
  // is compared.
  EXPECT_NE(bad.error().Text().find("error calling mustFromJson: "), std::string::npos);
  EXPECT_FALSE(Compile(R"({{ mustFromYaml "a: [" }})", nullptr));
}

TEST(Styles, CodesAndReset) {
  const std::string reset = "\x1b[0m";
  EXPECT_EQ(ResetSequence(), reset);
  EXPECT_EQ(Styler({31})(Value("ok")), "\x1b[31mok" + reset);
  EXPECT_EQ(Styler({31})(Value("ok" + reset)), "\x1b[31mok" + reset);
  EXPECT_EQ(Styler({1, 4})(Value(3)), "\x1b[1;4m3" + reset);
  EXPECT_EQ(StyleFuncs().size(), 20u);
  auto r = Compile(R"({{ "x" | cyan | faint }} {{ bgWhite "y" }})", nullptr);
  ASSERT_TRUE(r) << r.error().Text();
  // The pipe applies cyan first, so the code of faint ends up outside it, and the two share one
  // reset.
  EXPECT_EQ(*r, "\x1b[2m\x1b[36mx" + reset + " \x1b[47my" + reset);
}

TEST(Compile, EnvironmentFileTemplate) {
  // Each "{{-" trims the line end before it, so the optional line brings its own leading one and
  // vanishes without leaving a blank line.
  const std::string text =
      "\nexport TESSARY_SERVER={{ .Hostname }}\n{{- if .Workspace }}\nexport TESSARY_WORKSPACE={{ "
      ".Workspace }}\n"
      "{{- end }}\nexport TESSARY_TOKEN={{ .Token }}\n";
  auto with = Compile(text, Value::parse(R"({"Hostname":"h","Workspace":"dev","Token":"t"})"));
  ASSERT_TRUE(with) << with.error().Text();
  EXPECT_EQ(*with,
            "\nexport TESSARY_SERVER=h\nexport TESSARY_WORKSPACE=dev\nexport TESSARY_TOKEN=t\n");
  // Workspace is empty but present: an empty text counts as false in `if`, while an absent key
  // would be an error under the strict default.
  auto without = Compile(text, Value::parse(R"({"Hostname":"h","Workspace":"","Token":"t"})"));
  ASSERT_TRUE(without);
  EXPECT_EQ(*without, "\nexport TESSARY_SERVER=h\nexport TESSARY_TOKEN=t\n");
}

TEST(CompileAndWrite, WritesOrReturnsTheError) {
  std::ostringstream out;
  ASSERT_TRUE(CompileAndWrite(out, "{{ .a | quote }}", Value::parse(R"({"a":"v"})")));
  EXPECT_EQ(out.str(), "\"v\"");
  std::ostringstream none;
  EXPECT_FALSE(CompileAndWrite(none, "{{ .missing }}", Value::object()));
  EXPECT_EQ(none.str(), "");
}

TEST(NewTemplate, LeadingLineEndsAndMissingKeys) {
  auto t = NewTemplate("\n\n{{ .a }}|{{ .b }}");
  ASSERT_TRUE(t) << t.error().Text();
  // Even with "missingkey=zero" an absent key prints as "<no value>".
  EXPECT_EQ(*t->Execute(Value::parse(R"({"a":"x"})")), "x|<no value>");
  auto blank = NewTemplate("\n \tx");
  ASSERT_TRUE(blank);
  EXPECT_EQ(*blank->Execute(nullptr), " \tx");
  auto bad = NewTemplate("{{ .a ");
  ASSERT_FALSE(bad);
  // Parsing happens in NewTemplate, so a syntax error shows up there and not at Execute.
  EXPECT_EQ(bad.error().Text(), "template: main:1: unclosed action");
}

}  // namespace
}  // namespace tq::utils::template_
