/*
 * Checks the template engine from the outside: template text and JSON data go in, and the printed
 * text or the exact error message is compared with what Go would give. Most cases go through
 * Render, which builds a fresh template per call, so no state passes from one case to the next.
 * Tests that need several parses or named templates hold a Template themselves. The last two tests
 * call the float, JSON and time formatting directly, without a template.
 */
#include "lib/template/template.h"

#include <gtest/gtest.h>

#include "lib/template/gofmt.h"
#include "lib/template/gotime.h"
#include "lib/template/sprig.h"

namespace tq::tmpl {
namespace {

// Runs the whole path of set-up, parsing and execution on one new template named "t", the name
// seen in the error texts below. TQ_TRY hands back the first failure, so a bad option, a parse
// error and an execution error all reach the test through the same Result.
Result<std::string> Render(std::string_view text, const Value& data,
                           std::vector<std::string> options = {},
                           FieldResolver resolver = nullptr) {
  Template t("t");
  t.Funcs(SprigFuncs());
  // An empty std::function tests false, so by default the template gets no resolver and field
  // names must match the JSON keys.
  if (resolver) t.FieldNames(std::move(resolver));
  for (const auto& o : options) TQ_TRY(t.Option(o));
  TQ_TRY(t.Parse(text));
  return t.Execute(data);
}

// Go field names are mapped to JSON keys at lookup: .ObjectMeta.Name reaches metadata.name.
// .TypeMeta.Kind finds the top-level "kind", so TypeMeta stands for the object itself and not for
// a nested key.
TEST(Template, GoFieldNamesReachObjectFields) {
  Value role = Value::parse(
      R"({"apiVersion":"v1","kind":"Role","metadata":{"name":"admin","namespace":"ws-dev"},
                                "spec":{"description":"Full access"}})");
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"{{ .ObjectMeta.Name }}", "admin"},        {"{{ .ObjectMeta.Namespace }}", "ws-dev"},
      {"{{ .Spec.Description }}", "Full access"}, {"{{ .TypeMeta.Kind }}", "Role"},
      {"{{ .metadata.name }}", "admin"},  // JSON keys still work
      {"{{ .Status.Phase }}", "<no value>"},
  };
  for (const auto& c : cases) {
    auto out = Render(c.text, role, {}, GoFieldNames());
    // Stops here on an error, since the next line dereferences the result.
    ASSERT_TRUE(out) << c.text << ": " << out.error().Text();
    EXPECT_EQ(*out, c.want) << c.text;
  }
  // Without the resolver Go names are plain missing keys.
  EXPECT_EQ(*Render("{{ .ObjectMeta.Name }}", role), "<no value>");
}

// Both spellings are in the data, so the lookup has a real choice: the key written exactly as in
// the template must win before any name is resolved.
TEST(Template, ExactKeyWinsOverResolvedName) {
  Value data = Value::parse(R"({"Workspace":"A","workspace":"b"})");
  EXPECT_EQ(*Render("{{ .Workspace }}", data, {}, GoFieldNames()), "A");
}

TEST(Template, MissingKeyOptions) {
  Value data = Value::parse(R"({"a":1})");
  EXPECT_EQ(*Render("{{ .b }}", data), "<no value>");
  EXPECT_EQ(*Render("{{ .b }}", data, {"missingkey=zero"}), "<no value>");
  auto err = Render("{{ .b }}", data, {"missingkey=error"});
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().Text(),
            "template: t:1:3: executing \"t\" at <.b>: map has no entry for key \"b\"");
  // A later option replaces an earlier one.
  EXPECT_EQ(*Render("{{ .b }}", data, {"missingkey=error", "missingkey=default"}), "<no value>");
  // The text "x" would parse and run, so the error can only come from the option, which Render
  // applies before parsing.
  auto bad = Render("x", data, {"missingkey=sometimes"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "unrecognized option: missingkey=sometimes");
}

TEST(Template, IntegersAndFloatsPrintAsGoDoes) {
  // Integers in the data are Go ints; GoDecoded() makes them float64 as
  // encoding/json would.
  Value data = Value::parse(R"({"n":1000000,"f":2.5})");
  EXPECT_EQ(*Render("{{ .n }} {{ .f }}", data), "1000000 2.5");
  // The same number takes another form as a float64: 1000000 has exponent 6, where Go's shortest
  // form changes to exponent notation, while 2.5 looks alike both ways.
  EXPECT_EQ(*Render("{{ .n }} {{ .f }}", GoDecoded(data)), "1e+06 2.5");
}

TEST(Template, DefinitionsAcrossParses) {
  Template t("main");
  ASSERT_TRUE(t.Parse(R"({{define "a"}}A{{end}}[{{template "a"}}])"));
  // A later parse may redefine a template; an empty body keeps the old one.
  ASSERT_TRUE(t.Parse(R"({{define "a"}}B{{end}})"));
  // The main body still comes from the first parse, as the second holds only a definition, but its
  // call of "a" now finds the new body: "[B]" instead of "[A]".
  EXPECT_EQ(*t.Execute(nullptr), "[B]");
  ASSERT_TRUE(t.Defined("a"));
  EXPECT_EQ(*t.ExecuteTemplate("a", nullptr), "B");
  auto none = t.ExecuteTemplate("zz", nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "template: no template \"zz\" associated with template \"main\"");
  // A template that was never parsed has no body of its own. That gives a different message from a
  // name that cannot be found.
  Template empty("e");
  auto e = empty.Execute(nullptr);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().Text(), "template: e: \"e\" is an incomplete or empty template");
}

TEST(Template, FailedParseLeavesTemplateUnchanged) {
  Template t("t");
  ASSERT_TRUE(t.Parse("ok"));
  // The definition of "x" is complete before the unclosed action breaks the parse. Parsing must be
  // all or nothing, so "x" may not appear and the earlier body "ok" must still run.
  ASSERT_FALSE(t.Parse(R"({{define "x"}}y{{end}}{{ .a )"));
  EXPECT_FALSE(t.Defined("x"));
  EXPECT_EQ(*t.Execute(nullptr), "ok");
}

// "r" calls itself with the same data and has no condition to stop it, so only the depth limit can
// end the execution.
TEST(Template, RecursionEndsInAnError) {
  auto out = Render(R"({{define "r"}}{{template "r" .}}{{end}}{{template "r" .}})", nullptr);
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().Text().find("exceeded maximum template depth (1000)"), std::string::npos);
}

// The 5000 parentheses are balanced around a plain 1, so the depth is the only thing the parser
// can object to.
TEST(Template, DeepNestingIsAParseError) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "(";
  text = "{{ " + text + "1";
  for (int i = 0; i < 5000; ++i) text += ")";
  text += " }}";
  auto out = Render(text, nullptr);
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().Text().find("max expression depth exceeded"), std::string::npos);
}

TEST(Template, BadInputNeverCrashes) {
  // A mix of cut-off actions, malformed numbers, invalid UTF-8 bytes, and calls whose arguments
  // are missing, out of range or of the wrong type. Some ask for very long lists: seq counts down
  // from 1 towards a huge end it can never reach.
  const char* texts[] = {"{{",
                         "{{-",
                         "{{ \"\\",
                         "{{'",
                         "{{ 1e }}",
                         "{{ 0x }}",
                         "{{ $x := }}",
                         "{{ range $a, }}",
                         "{{define}}",
                         "{{block \"b\"}}",
                         "{{ with }}{{end}}",
                         "{{ index }}",
                         "{{ (.) x }}",
                         "{{ \xff }}",
                         "{{ .a.\xff }}",
                         "{{ printf \"%*d\" 1 }}",
                         "{{ printf \"%.*f\" .x 1.0 }}",
                         "{{ slice \"abc\" 2 1 }}",
                         "{{ index \"abc\" -1 }}",
                         "{{ repeat -1 \"x\" }}",
                         "{{ seq 1 -1 1000000000 }}",
                         "{{ until 100000000 }}",
                         "{{ div 1 0 }}",
                         "{{ substr 5 2 \"abc\" }}",
                         "{{ chunk 0 (list 1) }}",
                         "{{ toDate \"bad\" \"x\" }}"};
  for (const char* text : texts) {
    auto out = Render(text, Value::parse(R"({"a":{"b":1},"x":"s"})"));
    (void)out;  // an error or a text, never a crash or a hang
  }
  // There is nothing to compare: getting this far through the loop is the result.
  SUCCEED();
}

// set changes the map in place, so the entries made inside the loop are seen through $d after it.
// Assigning to $_ keeps the value of set out of the output. The list gives index 0 for "a" and 1
// for "b", hence map[a:0 b:1].
TEST(Template, SetChangesTheVariablesMap) {
  auto out = Render(
      R"({{ $d := dict }}{{ range $i, $v := list "a" "b" }}{{ $_ := set $d $v $i }}{{ end }}{{ $d }})",
      nullptr);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(*out, "map[a:0 b:1]");
}

// Precision -1 asks for the fewest digits that read back as the same number. In the 'g' rows
// exponents from -4 to 5 stay plain, so 0.0001 does and 0.00001 does not. 2.5 with no decimals
// gives "2" because the exact half rounds to the even digit.
TEST(GoFormat, FloatForms) {
  struct Case {
    double f;
    char fmt;
    int prec;
    const char* want;
  } cases[] = {
      {1e6, 'g', -1, "1e+06"},
      {123456, 'g', -1, "123456"},
      {0.0001, 'g', -1, "0.0001"},
      {0.00001, 'g', -1, "1e-05"},
      {-2.5, 'g', -1, "-2.5"},
      {0, 'g', -1, "0"},
      {1e21, 'f', -1, "1000000000000000000000"},
      {0.1, 'f', -1, "0.1"},
      {1.5e-7, 'e', -1, "1.5e-07"},
      {2.5, 'f', 0, "2"},
      {3.14159, 'f', 2, "3.14"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatFloat(c.f, c.fmt, c.prec), c.want) << c.f << c.fmt << c.prec;
  EXPECT_EQ(GoJson(Value(1e21), true), "1e+21");
  // JSON numbers drop the leading zero of the exponent: 1e-7 here, where the 'e' form above has
  // e-07.
  EXPECT_EQ(GoJson(Value(1e-7), true), "1e-7");
  EXPECT_EQ(GoJson(Value("<a&b>"), true), "\"\\u003ca\\u0026b\\u003e\"");
}

TEST(GoTime, LayoutsAndDurations) {
  Time t = InUTC(1583000000, 123000000);  // 2020-02-29 18:13:20.123 UTC
  EXPECT_EQ(FormatTime(t, "2006-01-02T15:04:05.000Z07:00"), "2020-02-29T18:13:20.123Z");
  // In a Go layout _2 pads the day with a space to two places, which 29 already fills, and .999
  // drops trailing zeros where .000 keeps them.
  EXPECT_EQ(FormatTime(t, "Mon Jan _2 3:04PM 2006 MST .999"), "Sat Feb 29 6:13PM 2020 UTC .123");
  auto parsed = ParseTime("2006-01-02 15:04 -0700", "2020-02-29 13:45 +0130", 0, "UTC");
  ASSERT_TRUE(parsed) << parsed.error().Text();
  EXPECT_EQ(parsed->unix_seconds, 1582983900 - 5400);  // 13:45 +01:30 is 12:15 UTC
  // 2020 is a leap year but February still ends on the 29th; the day must be refused, not carried
  // over into March.
  EXPECT_FALSE(ParseTime("2006-01-02", "2020-02-30", 0, "UTC"));
  EXPECT_EQ(DurationString(0), "0s");
  EXPECT_EQ(DurationString(90LL * 1000000000), "1m30s");
  EXPECT_EQ(DurationString(1500000), "1.5ms");
  // 3723.5 seconds are 1 hour, 2 minutes and 3.5 seconds, with one sign in front of the whole.
  EXPECT_EQ(DurationString(-3723LL * 1000000000 - 500000000), "-1h2m3.5s");
}

}  // namespace
}  // namespace tq::tmpl
