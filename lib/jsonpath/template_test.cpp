/*
 * Checks parsing and evaluation of templates against fixed answers, with one constant object as
 * input. Text cases go through a helper that parses, allows missing keys and executes. Other cases
 * call FindResults directly, because joined text hides how values are grouped into result sets and
 * which sets are literal or empty. The strict default for missing keys, the texts that Parse must
 * refuse and the text form of single values are checked separately.
 */
#include "lib/jsonpath/template.h"

#include <gtest/gtest.h>

#include "lib/json/value.h"

namespace tq::jsonpath {
namespace {

// Expected texts below depend on the order and count of these entries. The first item has no
// "inner" and the second has one, which the recursive and nested range cases use.
const json::Value kObj = json::Value::parse(R"({
  "metadata": {"name": "c1", "labels": {"corvane.io/name": "x"}},
  "status": {"clusterID": 1234, "ratio": 0.5, "ready": true, "gone": null,
    "conditions": [{"type": "Ready", "status": "True", "n": 1},
                   {"type": "Synced", "status": "False", "n": 2},
                   {"type": "Other", "status": "True", "n": 3}]},
  "items": [{"name": "a"}, {"name": "b", "inner": {"name": "deep"}}]
})");

// A parse error is returned just as an execution error is, so callers see either one as a failed
// result.
Result<std::string> RunTemplate(std::string_view text) {
  TQ_ASSIGN_OR_RETURN(Template t, Template::Parse("main", text));
  t.AllowMissingKeys(true);
  return t.Execute(kObj);
}

TEST(JsonPathTemplate, ExpressionsAndText) {
  // Several values of one expression are joined by single spaces. The slice 0:3:2 visits indexes 0
  // and 2, whose n are 1 and 3, hence "1 3"; n > 1 keeps the second and third conditions.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{.status.clusterID}", "1234"},
      {"{.status.ratio}", "0.5"},
      {"{.status.ready}", "true"},
      {"{.metadata.name}", "c1"},
      {"{.metadata.labels['corvane.io/name']}", "x"},
      {"{.metadata.labels[\"corvane.io/name\"]}", "x"},
      {"{.status.conditions[*].type}", "Ready Synced Other"},
      {"{.status.conditions[0].type}", "Ready"},
      {"{.status.conditions[-1].type}", "Other"},
      {"{.status.conditions[1:].n}", "2 3"},
      {"{.status.conditions[0:3:2].n}", "1 3"},
      {"{.status.conditions[?(@.type==\"Synced\")].status}", "False"},
      {"{.status.conditions[?(@.status=='True')].type}", "Ready Other"},
      {"{.status.conditions[?(@.n > 1)].type}", "Synced Other"},
      {"{.status.conditions[?(@.n<=1)].type}", "Ready"},
      {"{.status.conditions[?(@.missing)].type}", ""},
      {"{.status.conditions[?(@.n)].n}", "1 2 3"},
      {"{..name}", "a b deep c1"},  // keys in sorted order
      {"{.items[*].name}", "a b"},
      {"{.items.*.name}", "a b"},
      {"name={.metadata.name}!", "name=c1!"},
      {"{\"lit\"}", "lit"},
      {"{.metadata.nope}", ""},
      {"{.status.conditions[9].type}", ""},
      {"{@.metadata.name}", "c1"},
      {"{$.metadata.name}", "c1"},
  };
  for (auto [text, want] : cases) {
    auto got = RunTemplate(text);
    ASSERT_TRUE(got.ok()) << text << ": " << got.error().Text();
    EXPECT_EQ(*got, want) << text;
  }
}

TEST(JsonPathTemplate, ResultSetsShowSeveralExpressions) {
  auto t = Template::Parse("main", "{.metadata.name}{.status.clusterID}");
  ASSERT_TRUE(t.ok());
  auto sets = t->FindResults(kObj);
  ASSERT_TRUE(sets.ok());
  // Adjacent expressions each give a set of their own, even with no text between them.
  EXPECT_EQ(sets->size(), 2u);  // a caller sees "references multiple values"
  auto one = Template::Parse("main", "{.status.conditions[*].type}");
  auto s1 = one->FindResults(kObj);
  ASSERT_EQ(s1->size(), 1u);
  // A wildcard puts its three matches in one set, so the number of sets says nothing about the
  // number of values.
  EXPECT_EQ((*s1)[0].values.size(), 3u);
  EXPECT_FALSE((*s1)[0].literal);
  auto lit = Template::Parse("main", "x{.a}");
  auto s2 = lit->AllowMissingKeys(true).FindResults(kObj);
  // Plain text takes a set flagged literal, and an expression that matched nothing still keeps its
  // place with an empty set.
  ASSERT_EQ(s2->size(), 2u);
  EXPECT_TRUE((*s2)[0].literal);
  EXPECT_TRUE((*s2)[1].values.empty());
  // A null value is a value (the caller decides what it means).
  auto null = Template::Parse("main", "{.status.gone}")->FindResults(kObj);
  ASSERT_EQ((*null)[0].values.size(), 1u);
  EXPECT_TRUE((*null)[0].values[0].is_null());
}

TEST(JsonPathTemplate, MissingKeysFailUnlessAllowed) {
  auto t = Template::Parse("main", "{.metadata.nope}");
  ASSERT_TRUE(t.ok());
  // AllowMissingKeys was not called, so this shows the default: a missing key is an error that
  // names the key.
  auto r = t->FindResults(kObj);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "nope is not found");
  // The list has three entries, so index 5 is past its end and fails in the same way as a missing
  // key.
  auto idx = Template::Parse("main", "{.status.conditions[5]}")->FindResults(kObj);
  EXPECT_FALSE(idx.ok());
}

TEST(JsonPathTemplate, ParseErrors) {
  // Each text must fail in Parse, before there is an object to evaluate: unclosed braces, brackets
  // and quotes, a single = in a filter, bare words as indexes, a slice step of zero.
  for (std::string_view bad : {"{.a", "{.a[}", "{.a[?(@.x=1)]}", "{.a[x]}", "{.a b}", "{..}",
                               "{\"open}", "{.a[::0]}", "{.a[1,x]}", "{range .a[}"}) {
    EXPECT_FALSE(Template::Parse("main", bad).ok()) << bad;
  }
}

TEST(JsonPathTemplate, RangesAndUnions) {
  // An inner range over a missing key runs no rounds, but the text around it is still printed,
  // hence "[a]". A union follows the order it is written in: [-1:,0] gives n 3 before 1, and
  // ['type','n'] gives all types before the first n.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{range .status.conditions[*]}{.type}={.status};{end}",
       "Ready=True;Synced=False;Other=True;"},
      {"{range .items[*]}[{.name}{range .inner}<{.name}>{end}]{end}!", "[a][b<deep>]!"},
      {"{range .nope[*]}x{end}after", "after"},
      {"{.status.conditions[0,2].type}", "Ready Other"},
      {"{.status.conditions[*]['type','n']}", "Ready Synced Other 1 2 3"},
      {"{.status.conditions[-1:,0].n}", "3 1"},
  };
  for (auto [text, want] : cases) {
    auto got = RunTemplate(text);
    ASSERT_TRUE(got.ok()) << text << ": " << got.error().Text();
    EXPECT_EQ(*got, want) << text;
  }
  // One result set per part per value of the range.
  auto t = Template::Parse("main", "{range .items[*]}{.name}{end}");
  ASSERT_TRUE(t.ok());
  auto sets = t->AllowMissingKeys(true).FindResults(kObj);
  ASSERT_TRUE(sets.ok());
  // Two items times one part in the body make two sets; the range and end markers add none.
  EXPECT_EQ(sets->size(), 2u);
  auto stray = Template::Parse("main", "{.a}{end}");
  // An end without a range passes Parse and is refused only on evaluation.
  ASSERT_TRUE(stray.ok());
  auto r = stray->AllowMissingKeys(true).FindResults(kObj);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "not in range, nothing to end");
}

TEST(JsonPathTemplate, ValueTextForms) {
  // A whole number held as a double prints without a decimal point, null prints as nothing, and
  // containers print as compact JSON.
  EXPECT_EQ(ValueText(json::Value(1234.0)), "1234");
  EXPECT_EQ(ValueText(json::Value(1.25)), "1.25");
  EXPECT_EQ(ValueText(json::Value(-3)), "-3");
  EXPECT_EQ(ValueText(json::Value(false)), "false");
  EXPECT_EQ(ValueText(json::Value(nullptr)), "");
  EXPECT_EQ(ValueText(json::Value::parse(R"({"a":[1]})")), R"({"a":[1]})");
}

}  // namespace
}  // namespace tq::jsonpath
