/*
 * Checks the conversions between YAML text, json::Value and JSON text in both directions, with
 * whole outputs and most error messages compared word for word, so a changed key order, escape or
 * line number fails a test. Table cases cover ordinary and broken documents. Generated documents
 * that are very deep or expand through aliases must come back as an error result.
 */
#include "lib/yaml/yaml.h"

#include <gtest/gtest.h>

#include <string>

namespace tq::yaml {
namespace {

// Keys come out as strings in sorted order, so 1.5 moves ahead of true. Plain yes becomes a
// boolean while quoted 'yes' stays text, and 0x1F gives 16 + 15 = 31. The merge key brings in p: 1
// and q: 2, then the local q: 3 wins. Only the first document of a stream is converted, and of two
// equal keys the later one stays.
TEST(Yaml, ConvertsDocuments) {
  struct Case {
    std::string yaml, json;
  };
  const Case cases[] = {
      {"", "null"},
      {"a: yes\nb: 'yes'\nc: 0x1F\nd: 1.0\ne: 1e3\nf: 2001-12-14\n",
       R"({"a":true,"b":"yes","c":31,"d":1,"e":1000,"f":"2001-12-14"})"},
      {"1: a\ntrue: b\n1.5: c\n", R"({"1":"a","1.5":"c","true":"b"})"},
      {"x: '<a&b>'\n", R"({"x":"\u003ca\u0026b\u003e"})"},
      {"base: &b {p: 1, q: 2}\nd:\n  <<: *b\n  q: 3\n",
       R"({"base":{"p":1,"q":2},"d":{"p":1,"q":3}})"},
      // "y" is a YAML 1.1 boolean, also as a key.
      {"y: 1\n", R"({"true":1})"},
      {"a: 1\n---\nb: 2\n", R"({"a":1})"},
      {"a: 1\na: 2\n", R"({"a":2})"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = YAMLToJSON(c.yaml);
    // Must be an ASSERT: the next check dereferences got, which holds no value after a failure.
    ASSERT_TRUE(got) << c.yaml << ": " << got.error().Text();
    EXPECT_EQ(*got, c.json) << c.yaml;
  }
}

TEST(Yaml, ReportsBrokenInput) {
  struct Case {
    std::string yaml, error;
  };
  const Case cases[] = {
      {"a: 1\nb: c: d\n", "yaml: line 2: mapping values are not allowed in this context"},
      {"a: \"open\n", "yaml: line 2: found unexpected end of stream"},
      {"- a\nb: c\n", "yaml: line 1: did not find expected '-' indicator"},
      {"a: *nope\n", "yaml: unknown anchor 'nope' referenced"},
      {"a: &r [*r]\n", "yaml: anchor 'r' value contains itself"},
      {"a: .inf\n", "json: unsupported value: +Inf"},
      {"~: x\n", "Unsupported map key of type: %!s(<nil>), key: <nil>, value: \"x\""},
      {"a: \x01\n", "yaml: control characters are not allowed"},
      {"a: \xff\n", "yaml: invalid leading UTF-8 octet"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = YAMLToJSON(c.yaml);
    ASSERT_FALSE(got) << c.yaml << " gave " << *got;
    EXPECT_EQ(got.error().Text(), c.error) << c.yaml;
  }
}

TEST(Yaml, StrictRejectsDuplicateKeys) {
  EXPECT_TRUE(YAMLToJSONStrict("a: 1\nb: 2\n"));
  Result<std::string> got = YAMLToJSONStrict("a: 1\nb:\n  x: 1\n  x: 2\na: 3\n");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(),
            "yaml: unmarshal errors:\n  line 4: key \"x\" already set in map\n"
            "  line 5: key \"a\" already set in map");
}

TEST(Yaml, DeepNestingIsAnErrorNotACrash) {
  for (const std::string& open : {std::string("["), std::string("{a: "), std::string("- ")}) {
    std::string doc;
    // No line break is added, so each "- " starts further right than the one before and opens a
    // sequence inside it. Unlike the two brackets, this form needs no closing, so depth alone has
    // to cause its error.
    for (int i = 0; i < 100000; ++i) doc += open == "- " ? std::string(i % 50, ' ') + open : open;
    Result<json::Value> got = ToValue(doc);
    EXPECT_FALSE(got) << open;
  }
  // Aliases nest too: each anchor refers to the one before it.
  std::string chain = "a0: &a0 [x]\n";
  // Each line nests one bracket only, but a1 is [[x]] once expanded, and a2999 is 3000 sequences
  // deep.
  for (int i = 1; i < 3000; ++i) {
    chain += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [*a" + std::to_string(i - 1) +
             "]\n";
  }
  EXPECT_FALSE(ToValue(chain));
}

TEST(Yaml, CheckTextJudgesEveryByteWhereverItIs) {
  // Each byte at each place of a text longer than two words, so both the
  // word-at-a-time and the byte-at-a-time checks meet it. A byte beyond
  // ASCII among ASCII is never valid UTF-8.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // Tab, line feed, carriage return and 0x20 to 0x7E pass; 0x7F is refused as a control
    // character.
    const bool fine = c == '\t' || c == '\n' || c == '\r' || (b >= 0x20 && b <= 0x7E);
    // With 8-byte words, 19 is two words and three single bytes: places 0 to 15 fall in words, 16
    // to 18 in the rest.
    for (size_t at = 0; at < 19; ++at) {
      std::string text(19, 'a');
      text[at] = c;
      Result<void> got = CheckText(text);
      EXPECT_EQ(got.has_value(), fine) << b << " at " << at;
      if (!got && b < 0x80) {
        EXPECT_EQ(got.error().Text(), "yaml: control characters are not allowed");
      }
    }
  }
}

TEST(Yaml, AliasBombIsRefused) {
  std::string doc = "a: &a [x,x,x,x,x,x,x,x,x,x]\n";
  // Each anchor lists the previous one ten times: a holds 10 items, b 100, and k would hold 10^11,
  // all from eleven short lines.
  for (char c = 'b'; c <= 'k'; ++c) {
    std::string prev(1, static_cast<char>(c - 1));
    doc += std::string(1, c) + ": &" + c + " [*" + prev + ",*" + prev + ",*" + prev + ",*" + prev +
           ",*" + prev + ",*" + prev + ",*" + prev + ",*" + prev + ",*" + prev + ",*" + prev +
           "]\n";
  }
  Result<json::Value> got = ToValue(doc);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "yaml: document contains excessive aliasing");
}

TEST(Yaml, MarshalWritesGoLayout) {
  json::Value v = json::Value::parse(R"({
    "kind": "Pod", "metadata": {"name": "web", "labels": {}},
    "spec": {"containers": [{"name": "a", "args": ["1", "yes", "", "x\ny\n"], "m": 1.0, "n": 2}],
             "ports": [], "z": null}})");
  // Strings that would read back as another type are quoted, among them "1", "yes", the empty
  // string and the key "n", a YAML 1.1 boolean. Text with line breaks becomes a | block, and list
  // dashes stand at the column of their parent key.
  EXPECT_EQ(Marshal(v),
            "kind: Pod\n"
            "metadata:\n"
            "  labels: {}\n"
            "  name: web\n"
            "spec:\n"
            "  containers:\n"
            "  - args:\n"
            "    - \"1\"\n"
            "    - \"yes\"\n"
            "    - \"\"\n"
            "    - |\n"
            "      x\n"
            "      y\n"
            "    m: 1\n"
            "    \"n\": 2\n"
            "    name: a\n"
            "  ports: []\n"
            "  z: null\n");
  // A byte that is not valid UTF-8 is replaced by U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(Marshal(json::Value("bad \xff")), "bad \xef\xbf\xbd\n");
}

TEST(Yaml, JSONToYAMLRoundTrips) {
  const std::string json = R"({"a":[1,2.5,"x"],"b":{"c":"multi\nline"},"d":"  lead"})";
  Result<std::string> y = JSONToYAML(json);
  ASSERT_TRUE(y) << y.error().Text();
  Result<std::string> back = YAMLToJSON(*y);
  ASSERT_TRUE(back) << back.error().Text();
  // Plain text comparison works because the input is already compact with sorted keys.
  EXPECT_EQ(*back, json);
}

}  // namespace
}  // namespace tq::yaml
