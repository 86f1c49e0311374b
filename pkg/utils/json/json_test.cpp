/*
 * Pins down the exact texts produced by compacting, by turning a record into a map and by setting
 * a property. Expected values are whole documents, so a change in key order, number format or
 * escaping shows up as well as a wrong value. Failing input is checked beside each group.
 */
#include "pkg/utils/json/json.h"

#include <gtest/gtest.h>

namespace tq::utils::jsonutil {
namespace {

TEST(CompactTest, CanonicalObjects) {
  // The rows cover sorting at every depth, 1e2 written as 100, <, > and & escaped as Go does, and
  // an integer too long for float64, which keeps 17 digits and is filled up with zeros.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"{\n  \"b\": 1,\n  \"a\": [ 1.0, {\"z\":1e2, \"y\":true} ]\n}\n",
       R"({"a":[1,{"y":true,"z":100}],"b":1})"},
      {R"(  {"Statement":[{"Effect":"Allow","Action":"s3:*"}],"Version":"2012-10-17"})",
       R"({"Statement":[{"Action":"s3:*","Effect":"Allow"}],"Version":"2012-10-17"})"},
      {R"({"h":"<a&b>","n":null,"big":12345678901234567890})",
       R"({"big":12345678901234567000,"h":"\u003ca\u0026b\u003e","n":null})"},
      {"{}", "{}"},
  };
  for (const auto& c : cases) {
    auto got = Compact(c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want);
    // Canonical text must be its own canonical form, or comparing stored and fresh texts would
    // report false differences.
    EXPECT_EQ(Compact(*got).value(), *got) << "idempotent";
  }
  // Documents that differ only in key order and white space compare equal.
  EXPECT_EQ(Compact(R"({"a":{"y":1,"x":[2,3]},"b":"s"})").value(),
            Compact("{ \"b\" : \"s\",\n\t\"a\" : { \"x\" : [2, 3], \"y\" : 1 } }").value());
}

TEST(CompactTest, ArraysAndScalarsOnlyLoseWhiteSpace) {
  // Within an array nothing is rewritten: 1.0 keeps its fraction, "b" stays before "a" and "<" is
  // not escaped, unlike in the object cases above.
  EXPECT_EQ(Compact(" [ 3, 1.0, {\"b\": 1, \"a\": 2}, \"<\" ] ").value(),
            R"([3,1.0,{"b":1,"a":2},"<"])");
  EXPECT_EQ(Compact(" 1e2 ").value(), "1e2");
  EXPECT_FALSE(Compact("[1,"));
  EXPECT_FALSE(Compact("{\"a\":"));
  // Text after a complete object is an error and is not cut off.
  EXPECT_FALSE(Compact("{} x"));
}

TEST(CompactTest, MustCompactEndsTheProgramOnFailure) {
  EXPECT_EQ(MustCompact(R"({"b":1,"a":2})"), R"({"a":2,"b":1})");
  // The death test runs the statement in a child process, so the exit does not end the test run;
  // the message is matched against its stderr.
  EXPECT_EXIT(MustCompact("{bad"), ::testing::ExitedWithCode(2), "json compact failed: ");
}

struct Inner {
  std::string name;
  static constexpr auto kJsonFields = ::tq::json::Fields{::tq::json::Req("name", &Inner::name)};
};
// Req and Opt decide what an unset field leaves behind, which the empty record below shows.
struct Rec {
  std::string role;
  int64_t count = 0;
  std::vector<Inner> items;
  static constexpr auto kJsonFields =
      ::tq::json::Fields{::tq::json::Req("role", &Rec::role), ::tq::json::Opt("count", &Rec::count),
                         ::tq::json::Req("items", &Rec::items)};
};

TEST(ToMapTest, RecordBecomesGenericMap) {
  Rec r{"admin", 3, {{"x"}}};
  auto m = ToMap(r);
  ASSERT_TRUE(m) << m.error().Text();
  EXPECT_EQ((*m)["role"], "admin");
  // The int64 comes back as a float because ToMap goes through JSON text and TextToMap.
  EXPECT_TRUE((*m)["count"].is_number_float());
  EXPECT_EQ((*m)["count"].get<double>(), 3.0);
  EXPECT_EQ((*m)["items"][0]["name"], "x");
  Rec empty;
  // count is optional and zero, so it is omitted; role and items are required and appear as an
  // empty string and null.
  EXPECT_EQ(ToMap(empty)->dump(), R"({"items":null,"role":""})");
  EXPECT_FALSE(TextToMap("[1]"));
  EXPECT_TRUE(TextToMap("null")->is_null());
}

TEST(SetJSONPropertyTest, ValueKinds) {
  const std::string doc = R"({"spec":{"replicas":1,"name":"a","list":[1,2]}})";
  // Each row edits the same doc. Index 3 on a list of two fills the gap with null, giving
  // [1,2,null,9]. "spec.new.0" creates a list, while ":0" creates an object with the key "0". An
  // unterminated quote is stored as plain text, and deleting a missing key changes nothing.
  struct Case {
    std::string path, value, want;
  } cases[] = {
      {"spec.replicas", "3", R"({"spec":{"list":[1,2],"name":"a","replicas":3}})"},
      {"spec.replicas", "\"3\"", R"({"spec":{"list":[1,2],"name":"a","replicas":"3"}})"},
      {"spec.replicas", "`3`", R"({"spec":{"list":[1,2],"name":"a","replicas":"3"}})"},
      {"spec.replicas", "2.50", R"({"spec":{"list":[1,2],"name":"a","replicas":2.5}})"},
      {"spec.replicas", "1e3", R"({"spec":{"list":[1,2],"name":"a","replicas":1000}})"},
      {"spec.name", "word", R"({"spec":{"list":[1,2],"name":"word","replicas":1}})"},
      {"spec.name", R"("a\tb\u00e9")",
       "{\"spec\":{\"list\":[1,2],\"name\":\"a\\tb\xC3\xA9\",\"replicas\":1}}"},
      {"spec.name", R"("unterminated)",
       R"({"spec":{"list":[1,2],"name":"\"unterminated","replicas":1}})"},
      {"spec.name", "true", R"({"spec":{"list":[1,2],"name":true,"replicas":1}})"},
      {"spec.name", "null", R"({"spec":{"list":[1,2],"replicas":1}})"},
      {"spec.missing", "null", R"({"spec":{"list":[1,2],"name":"a","replicas":1}})"},
      {"spec.list", "[3, {\"a\":1}]", R"({"spec":{"list":[3,{"a":1}],"name":"a","replicas":1}})"},
      {"spec.list.1", "9", R"({"spec":{"list":[1,9],"name":"a","replicas":1}})"},
      {"spec.list.-1", "9", R"({"spec":{"list":[1,2,9],"name":"a","replicas":1}})"},
      {"spec.list.3", "9", R"({"spec":{"list":[1,2,null,9],"name":"a","replicas":1}})"},
      {"spec.list.0", "null", R"({"spec":{"list":[2],"name":"a","replicas":1}})"},
      {"spec.new.deep", "{}",
       R"({"spec":{"list":[1,2],"name":"a","new":{"deep":{}},"replicas":1}})"},
      {"spec.new.0", "x", R"({"spec":{"list":[1,2],"name":"a","new":["x"],"replicas":1}})"},
      {"spec.new.:0", "x", R"({"spec":{"list":[1,2],"name":"a","new":{"0":"x"},"replicas":1}})"},
      {R"(metadata.labels.app\.kubernetes\.io/name)", "x",
       R"({"metadata":{"labels":{"app.kubernetes.io/name":"x"}},"spec":{"list":[1,2],"name":"a","replicas":1}})"},
  };
  for (const auto& c : cases) {
    auto got = SetJSONProperty(doc, c.path, c.value);
    // ASSERT ends the loop at the first row that fails, since *got is read next.
    ASSERT_TRUE(got) << c.path << "=" << c.value << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.path << "=" << c.value;
  }
}

TEST(SetJSONPropertyTest, Errors) {
  EXPECT_FALSE(SetJSONProperty("{}", "", "1"));
  EXPECT_FALSE(SetJSONProperty("{bad", "a", "1"));
  // A value opening with "{" must be valid JSON; it does not fall back to being a string.
  EXPECT_FALSE(SetJSONProperty("{}", "a", "{bad"));
  // "#" is a query sign, refused because it could match several places.
  EXPECT_FALSE(SetJSONProperty("{}", "items.#.name", "x"));
}

}  // namespace
}  // namespace tq::utils::jsonutil
