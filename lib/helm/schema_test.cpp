#include "lib/helm/schema.h"

#include <gtest/gtest.h>

#include "lib/helm/values.h"

namespace tq::helm {
namespace {

using json::Value;

// Texts the chart tool gives for the same schema and values (the
// oracle test compares whole charts; these are the corners it does not
// reach: draft 4's boolean bounds, boolean schemas, type lists, number
// formatting, and schemas that do not read).
TEST(Schema, FailuresReadAsTheToolWritesThem) {
  struct Case {
    std::string schema, values, want;
  } cases[] = {
      {R"({"properties":{"a":{"minimum":5,"exclusiveMinimum":true}}})", "a: 5",
       "- a: Must be greater than 5\n"},
      {R"({"properties":{"a":{"exclusiveMaximum":5}}})", "a: 5", "- a: Must be less than 5\n"},
      {R"({"properties":{"b":false}})", "b: 1", "- b: False always fails validation\n"},
      {R"({"properties":{"e":{"type":["string","null"]}}})", "e: 1",
       "- e: Invalid type. Expected: [string,null], given: integer\n"},
      {R"({"properties":{"e":{"type":["string","null"]}}})", "e: null", ""},
      {R"({"properties":{"d":{"maximum":1e10}}})", "d: 20000000000",
       "- d: Must be less than or equal to 1e+10\n"},
      {R"({"properties":{"num":{"type":"integer"}}})", "num: 1.5",
       "- num: Invalid type. Expected: integer, given: number\n"},
      {R"({"properties":{"o":{"properties":{"p":{"minLength":3}}}}})", "o: {p: \"é\"}",
       "- o.p: String length must be greater than or equal to 3\n"},
      {R"({"properties":{"c":{"$ref":"#/definitions/nope"}}})", "c: 1",
       "Object has no key 'definitions'"},
  };
  for (const auto& c : cases) {
    auto values = ReadValues(c.values);
    ASSERT_TRUE(values) << values.error().Text();
    auto got = SchemaFailures(c.schema, *values);
    std::string text = got ? *got : got.error().Text();
    EXPECT_EQ(text, c.want) << c.schema << " over " << c.values;
  }
}

TEST(Schema, ARecursiveSchemaEndsAndAnUnreadableOneIsAnError) {
  auto values = ReadValues("a: {a: {a: {a: 1}}}");
  ASSERT_TRUE(values);
  auto got = SchemaFailures(R"({"type":"object","properties":{"a":{"$ref":"#"}}})", *values);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, "- a.a.a.a: Invalid type. Expected: object, given: integer\n");
  // A reference to itself with no step into the value stops.
  auto loop = SchemaFailures(R"({"$ref":"#"})", *values);
  ASSERT_TRUE(loop);
  EXPECT_EQ(*loop, "- (root): Internal Error $ref nests too deep\n");
  EXPECT_FALSE(SchemaFailures(R"({"a":)", *values));
}

}  // namespace
}  // namespace tq::helm
