// The shortcuts past the full YAML decoder (the JSON reader, the direct
// decoding of plain YAML) must build exactly the tree it builds, and leave
// to it every input they cannot vouch for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/yaml/internal.h"
#include "lib/yaml/tree_testing.h"

namespace tq::yaml::internal {
namespace {

// With `alternate` the even levels are maps and `maps` is not looked at: Nested(3, false, true)
// gives {"k":[{"k":1}]}. Each closer goes in at the front, so the innermost container closes
// first.
std::string Nested(int depth, bool maps, bool alternate) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    bool m = alternate ? i % 2 == 0 : maps;
    open += m ? "{\"k\":" : "[";
    close.insert(0, m ? "}" : "]");
  }
  return open + "1" + close;
}

TEST(DecodeJSON, BuildsTheDecoderTree) {
  // Several entries sit just inside a limit of the reader. The key of 990 letters spans 992 bytes
  // with its quotes, under kMaxKeySpan, and 498 levels is kMaxJSONDepth itself.
  std::vector<std::string> docs = {
      "{}",
      "[]",
      "null",
      "true",
      "false",
      "0",
      "-0",
      "-0.0",
      "1.0",
      "1e3",
      "1E+3",
      "1e-7",
      "12345678.0",
      "123456789012345678",
      "-123456789012345678",
      "1234567890123456789",
      "9223372036854775808",
      "18446744073709551616",
      "1e400",
      "-1e400",
      "2.5e-5",
      R"("top")",
      R"(["1","yes","","null","0x1F","2001-12-14"])",
      R"({"b":1,"a":{"c":[1,2.5,{"d":null}],"e":{}},"f":[[],[[]]]})",
      R"({"s":"\u00e9\u0000\u2028\"\\\b\f\n\r\t","t":"caf)"
      "\xc3\xa9"
      R"("})",
      R"({"<<":{"a":1},"b":2})",
      R"({"a":1,"b":2,"a":3})",
      "{\n\t\"a\": [\n\t\t1,\n\t\t{\"b\":\t2}\n\t]\n}\n",
      "{\r\n \"a\" : 1\r\n}\r\n",
      "{\"a\":\n1}",
      "{\"" + std::string(990, 'k') + "\": 1}",
      Nested(498, false, false),
      Nested(498, true, false),
      Nested(498, false, true),
  };
  // The 60 members have 30 distinct keys, so the index is built at the 17th key and the repeats
  // from i = 30 on are found through it: k0 keeps its first place and ends as 30. The last comma
  // needs the "z" member after it.
  std::string many = "{";
  for (int i = 0; i < 60; ++i)
    many += "\"k" + std::to_string(i % 30) + "\":" + std::to_string(i) + ",";
  docs.push_back(many + "\"z\":0}");
  // Large maps, with keys given twice, inside large maps and beside each
  // other: each keeps an index of its own keys.
  auto large = [](const std::string& value) {
    // Nested values come at i = 0, 7, 14, 21, 28 and 35. The outer map gets its index at i = 16,
    // so the first three open before it has one and the later ones while it is in use.
    std::string out = "{";
    for (int i = 0; i < 40; ++i) {
      out +=
          "\"k" + std::to_string(i % 25) + "\":" + (i % 7 == 0 ? value : std::to_string(i)) + ",";
    }
    return out + "\"z\":[" + value + "]}";
  };
  docs.push_back(large(large(large("1"))));
  for (const std::string& d : docs) {
    SCOPED_TRACE(d.substr(0, 80));
    std::optional<Doc> fast = DecodeJSON(d, false);
    // An ASSERT, because `fast` is dereferenced below.
    ASSERT_TRUE(fast.has_value());
    Result<Doc> full = Decode(d, false);
    ASSERT_TRUE(full) << full.error().Text();
    EXPECT_TRUE(SameTree(fast->root, full->root));
  }
}

TEST(DecodeJSON, LeavesOtherInputToTheDecoder) {
  // Some of these are valid JSON. The reader itself takes "\/" and a leading tab, and PlainInput
  // then refuses them; the key of 1100 letters is over kMaxKeySpan, and 499 levels is one too
  // many.
  const std::vector<std::string> docs = {
      "",
      "  ",
      "a: 1",
      "[1, a]",
      "{\"a\":1}x",
      "{\"a\":1",
      "[1,]",
      "[01]",
      "\t{\"a\":1}",
      "{\"a\":1}\n\t",
      "{\"a\"\n:1}",
      R"({"u":"a\/b"})",
      R"({"s":"\ud800"})",
      R"(["\ud83d\ude00"])",
      R"(["\uDC00"])",
      "{\"" + std::string(1100, 'k') + "\": 1}",
      "[\"x\x7f\"]",
      "[\"x\xc2\x85\"]",
      "[\"x\xe2\x80\xa9\"]",
      "[\"x\xef\xbb\xbf\"]",
      "\xef\xbb\xbf[1]",
      "[\"\xff\"]",
      "[\"\xc2\x80\"]",
      "{\"a\":1}\n---\n{\"b\":2}",
      Nested(499, false, false),
      Nested(499, true, false),
  };
  for (const std::string& d : docs) {
    EXPECT_FALSE(DecodeJSON(d, false).has_value()) << d.substr(0, 80);
  }
  // Strict decoding words duplicate-key errors itself.
  EXPECT_FALSE(DecodeJSON(R"({"a":1,"a":2})", true).has_value());
  // Keys are compared only within their own container, so the inner "a" is no duplicate.
  EXPECT_TRUE(DecodeJSON(R"({"a":1,"b":{"a":2}})", true).has_value());
}

// The value is the running number, so it shows which repeat won: ManyKeys(3, 2, ": ") writes k0:
// 0, k1: 1, k0: 2.
std::string ManyKeys(int n, int distinct, std::string_view sep) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += "k" + std::to_string(i % distinct) + std::string(sep) + std::to_string(i) + "\n";
  }
  return out;
}

TEST(DecodeYAML, ShortcutGivesTheFullDecoderAnswer) {
  std::string deep, too_deep;
  for (int i = 0; i < 1999; ++i) deep += "[";
  // Copied before `deep` gets its scalar and closers, so this is 2001 openings that are never
  // closed.
  too_deep = deep + "[[";
  deep += "x";
  for (int i = 0; i < 1999; ++i) deep += "]";
  // 1 and 1.0 differ in type and stay apart, 0.0 replaces -0.0, and each NaN stays a key of its
  // own. The 20 keys added next take the map past kLinearKeys, so the last three lines put the
  // same questions to the index.
  std::string odd_keys = "1: a\n1.0: b\n-0.0: c\n0.0: d\n.nan: e\n.nan: f\ntrue: g\ny: h\n";
  for (int i = 0; i < 20; ++i) odd_keys += std::to_string(i) + ".5: x\n";
  odd_keys += ".NaN: z\n0.0: w\n1: again\n";
  const std::vector<std::string> docs = {
      // Decoded straight from the events (but for strict duplicates).
      "",
      "# nothing\n",
      "a: 1\n",
      "- a\n- 'b'\n- \"c\"\n- 1.5\n- ~\n- yes\n- 0x1F\n- 2001-12-14\n",
      "a:\n  b:\n    c: [1, 2, {d: e}]\n  f: {}\n  g: []\n",
      "a: |\n  line1\n  line2\n",
      "a: plain\n  continued\n",
      "'<<': not a merge\n\"<<\": again\n",
      "a: 1\na: 2\nb: 3\na: 4\n",
      "1: one\n\"1\": string one\n",
      odd_keys,
      ManyKeys(40, 25, ": "),
      ManyKeys(17, 17, ": "),
      ManyKeys(16, 15, ": "),
      "? complex\n: value\n",
      "a: 1\n---\nb: 2\n",
      "a: 1\n--- [unclosed\n",
      "%YAML 1.1\n---\na: 1\n",
      "{\"json\": [1, 2.0, \"x\", null, true]}\n",
      deep,
      // Left to the full decoder, which must then report the same fault
      // of several.
      "base: &b {x: 1}\nd:\n  <<: *b\n  y: 2\n",
      "a: &x [1]\nb: *x\n",
      "a: !!str 1\nb: !!binary aGVsbG8=\n",
      "a: !!map {b: 1}\n",
      "<<: {a: 1}\nb: 2\n",
      "~: x\n",
      "18446744073709551615: big\n",
      "[a, b]: v\n",
      "{a: 1}: v\n",
      "a: 1\nb: c: d\n",
      "a: 1\na: 2\nb: [unclosed\n",
      "a: *nope\n",
      "a: &r [*r]\n",
      "~: x\nb: [unclosed\n",
      too_deep,
  };
  for (const std::string& d : docs) {
    // A document with a repeated key can finish in the shortcut when not strict but must fall back
    // when strict, so each one runs both ways.
    for (bool strict : {false, true}) {
      SCOPED_TRACE(d.substr(0, 80) + (strict ? " (strict)" : ""));
      EXPECT_EQ(Disagreement(Decode(d, strict), DecodeFull(d, strict)), "");
    }
  }
}

}  // namespace
}  // namespace tq::yaml::internal
