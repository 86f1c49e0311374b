/*
 * Checks the array-joining modifier both through a query path and by direct call, the rewriting of
 * bracketed paths, and the thin query wrappers. The modifier is never registered here, so the path
 * cases also show that a query does this on its own. One case feeds a rewritten path back into a
 * query to show that the two fit together.
 */
#include "pkg/utils/jsonpath/jsonpath.h"

#include <gtest/gtest.h>

namespace tq::utils::jsonpath {
namespace {

TEST(SJoin, Modifier) {
  struct Case {
    // The wanted text is the raw JSON of the result, so joined strings are written with their
    // surrounding quotes.
    std::string_view json, path, want;
  };
  const Case cases[] = {
      {R"({"w":["a","b"]})", "w|@sjoin", R"("a,b")"},
      {R"({"w":["a","b"]})", "w|@sjoin:; ", R"("a; b")"},
      {R"({"w":["a"]})", "w|@sjoin", R"("a")"},
      {R"({"w":[]})", "w|@sjoin", R"("")"},
      {R"({"w":[1,2.5,true,1000000]})", "w|@sjoin", R"("1,2.5,true,1e+06")"},
      {R"({"w":[null,{"k":1},[1,"x"]]})", "w|@sjoin", R"("<nil>,map[k:1],[1 x]")"},
      // An element holding a quote still gives a valid JSON string.
      {R"({"w":["say \"hi\""]})", "w|@sjoin", R"("say \"hi\"")"},
      // Not an array: unchanged.
      {R"({"w":"abc"})", "w|@sjoin", R"("abc")"},
      {R"({"w":{"a":1}})", "w|@sjoin", R"({"a":1})"},
  };
  for (const Case& c : cases) {
    Value v = GetBytes(c.json, c.path);
    EXPECT_EQ(v.raw, c.want) << c.json << " " << c.path;
  }
  // String() gives the decoded text, without the quotes that raw keeps.
  EXPECT_EQ(GetBytes(R"({"w":["a","b"]})", "w|@sjoin").String(), "a,b");
}

TEST(SJoin, DirectCallLeavesBadInputAlone) {
  // The first two inputs fail at different points: "[1," lacks the closing bracket, while "[1,]"
  // gets as far as the parser.
  EXPECT_EQ(SJoin("[1,", ""), "[1,");
  EXPECT_EQ(SJoin("[1,]", ""), "[1,]");
  EXPECT_EQ(SJoin("[", ""), "[");
  EXPECT_EQ(SJoin("", ""), "");
  EXPECT_EQ(SJoin(R"(["a","b"])", "-"), R"("a-b")");
}

TEST(ConvertPath, Cases) {
  struct Case {
    // The cases cover a key with dots, list indexes, a bracket inside a quoted key, and input that
    // must pass through untouched.
    std::string_view in, want;
  };
  const Case cases[] = {
      {R"(metadata.labels["corvane.io/x"])", R"(metadata.labels.corvane\.io/x)"},
      {"spec.nodePools[0].spot.enabled", "spec.nodePools.0.spot.enabled"},
      {"spec.nodePools[2].spot", "spec.nodePools.2.spot"},
      {R"(a["b.c.d"][3]["e"])", R"(a.b\.c\.d.3.e)"},
      {R"(a["x]y"].z)", R"(a.x]y.z)"},
      {"metadata.name", "metadata.name"},
      {"", ""},
      {"a[unclosed", "a[unclosed"},
  };
  for (const Case& c : cases) EXPECT_EQ(ConvertPath(c.in), c.want) << c.in;
  // The converted path reads the same value.
  std::string_view doc = R"({"metadata":{"labels":{"corvane.io/x":"v"}}})";
  // Without the backslash before the dot, the query would look for a field "corvane" holding
  // "io/x" and find nothing.
  EXPECT_EQ(GetBytes(doc, ConvertPath(R"(metadata.labels["corvane.io/x"])")).String(), "v");
}

TEST(Queries, Wrappers) {
  EXPECT_TRUE(IsValid(R"({"a":1})"));
  EXPECT_FALSE(IsValid(R"({"a":)"));
  auto many = GetMany(R"({"a":1,"b":"x"})", {"a", "b", "c"});
  // An assertion rather than an expectation, since the lines below index the vector. The missing
  // path "c" keeps its place in the results as a value that does not exist.
  ASSERT_EQ(many.size(), 3u);
  EXPECT_EQ(many[0].String(), "1");
  EXPECT_EQ(many[1].String(), "x");
  EXPECT_FALSE(many[2].Exists());
  EXPECT_TRUE(Parse(R"([1,2])").IsArray());
}

}  // namespace
}  // namespace tq::utils::jsonpath
