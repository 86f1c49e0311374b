/*
 * Table-driven checks of the setters and Delete, with results compared as exact text, so a changed
 * space or member order fails a row just as a wrong value does. Successful SetRaw results also go
 * through Valid, and one string is read back with Get to show that setter and query treat an
 * escaped path alike. The last test covers inputs that must give an error result.
 */
#include "lib/jsonpath/set.h"

#include <gtest/gtest.h>

#include "lib/jsonpath/gjson.h"

namespace tq::jsonpath {
namespace {

TEST(JsonPathSet, SetsAndCreates) {
  struct Case {
    std::string_view json, path, raw, want;
  };
  // Rows pin down how the document decides what a component means: "l.1" on an empty object
  // creates an array padded to [null,1], while "0" on an existing object is an ordinary key. An
  // empty document counts as an empty object.
  const Case cases[] = {
      {R"({"a":1})", "a", "2", R"({"a":2})"},
      {R"({"a":1})", "b", "true", R"({"a":1,"b":true})"},
      {"{}", "a.b.c", R"("x")", R"({"a":{"b":{"c":"x"}}})"},
      {"", "a.b", "1", R"({"a":{"b":1}})"},
      {R"({"a":null})", "a.b", "1", R"({"a":{"b":1}})"},
      {R"({"l":[1,2]})", "l.-1", "3", R"({"l":[1,2,3]})"},
      {R"({"l":[1,2]})", "l.0", "9", R"({"l":[9,2]})"},
      {R"({"l":[1]})", "l.3", "4", R"({"l":[1,null,null,4]})"},
      {R"({"l":[]})", "l.-1", "1", R"({"l":[1]})"},
      {"{}", "l.1", "1", R"({"l":[null,1]})"},
      {R"({"m":{"corvane.io/x":"a"}})", "m.corvane\\.io/x", R"("b")",
       R"({"m":{"corvane.io/x":"b"}})"},
      {R"({"p":{"default":{"w":"a"}}})", "p.default.w", R"("b")", R"({"p":{"default":{"w":"b"}}})"},
      {R"({"a":1})", "o", R"({"k": [1, 2]})", R"({"a":1,"o":{"k": [1, 2]}})"},
      {"{\n  \"a\": 1,\n  \"b\": 2\n}", "b", "3", "{\n  \"a\": 1,\n  \"b\": 3\n}"},
      {R"({"0":"x"})", "0", R"("y")", R"({"0":"y"})"},  // a number is a key in objects
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.json) + " " + std::string(c.path));
    auto got = SetRaw(c.json, c.path, c.raw);
    // ASSERT rather than EXPECT, because `*got` below needs a value; a failure here ends the test
    // and leaves the later rows unrun.
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
    EXPECT_TRUE(Valid(*got));
  }
}

TEST(JsonPathSet, TypedSettersEncodeValues) {
  EXPECT_EQ(*SetString("{}", "s", "a\"b<"), R"({"s":"a\"b\u003c"})");
  EXPECT_EQ(*SetBool("{}", "b", false), R"({"b":false})");
  EXPECT_EQ(*SetInt("{}", "n", -42), R"({"n":-42})");
  EXPECT_EQ(*SetFloat("{}", "f", 1.5), R"({"f":1.5})");
  // Large whole numbers are expected as plain digits, not with an exponent.
  EXPECT_EQ(*SetFloat("{}", "f", 1e21), R"({"f":1000000000000000000000})");
  EXPECT_FALSE(SetFloat("{}", "f", std::nan("")).ok());
  // The value round-trips through a query.
  auto s = SetString(R"({"a":{}})", "a.x\\.y", "line\nnext");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(Get(*s, "a.x\\.y").String(), "line\nnext");
}

TEST(JsonPathDelete, RemovesMembersAndElements) {
  struct Case {
    std::string_view json, path, want;
  };
  // The comma has to go with the value whether it stood in the middle, at the end or alone. For
  // Delete "-1" names the last element, so [1,2,3] becomes [1,2].
  const Case cases[] = {
      {R"({"a":1,"b":2,"c":3})", "b", R"({"a":1,"c":3})"},
      {R"({"a":1,"b":2})", "b", R"({"a":1})"},
      {R"({"a":1})", "a", R"({})"},
      {R"({"a":{"b":1,"c":2}})", "a.c", R"({"a":{"b":1}})"},
      {R"({"l":[1,2,3]})", "l.1", R"({"l":[1,3]})"},
      {R"({"l":[1,2,3]})", "l.-1", R"({"l":[1,2]})"},
      {R"({"a":1})", "x.y", R"({"a":1})"},  // nothing there
      {R"({"l":[1]})", "l.5", R"({"l":[1]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.json) + " " + std::string(c.path));
    auto got = Delete(c.json, c.path);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

// In order: empty path, empty component, wildcard, dangling escape, truncated document, invalid
// raw value, a non-numeric index on an array, and an index too large to pad up to.
TEST(JsonPathSet, RefusesBadPathsAndDocuments) {
  EXPECT_FALSE(SetRaw("{}", "", "1").ok());
  EXPECT_FALSE(SetRaw("{}", "a..b", "1").ok());
  EXPECT_FALSE(SetRaw("{}", "a.*", "1").ok());
  EXPECT_FALSE(SetRaw("{}", "a\\", "1").ok());
  EXPECT_FALSE(SetRaw("{\"a\":", "a", "1").ok());
  EXPECT_FALSE(SetRaw("{}", "a", "{bad").ok());
  EXPECT_FALSE(SetRaw(R"({"l":[]})", "l.x", "1").ok());
  EXPECT_FALSE(SetRaw("{}", "l.99999999", "1").ok());
  // A scalar on the way is not silently replaced by an object.
  auto r = SetRaw(R"({"a":"text"})", "a.b", "1");
  ASSERT_FALSE(r.ok());
  // The message is checked too, so that an error raised for some other reason does not pass.
  EXPECT_NE(r.error().Text().find("not an object or array"), std::string::npos);
}

}  // namespace
}  // namespace tq::jsonpath
