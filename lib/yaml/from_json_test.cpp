// The JSON reader must build exactly the tree the YAML decoder builds, and
// leave to it every input it cannot vouch for.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lib/yaml/internal.h"

namespace tq::yaml::internal {
namespace {

::testing::AssertionResult SameTree(const Node& a, const Node& b) {
  if (a.kind != b.kind) return ::testing::AssertionFailure() << "kinds differ";
  bool same = true;
  switch (a.kind) {
    case Node::Kind::kBool:
      same = a.b == b.b;
      break;
    case Node::Kind::kInt:
      same = a.i == b.i;
      break;
    case Node::Kind::kUint:
      same = a.u == b.u;
      break;
    case Node::Kind::kFloat:
      same = (a.f != a.f && b.f != b.f) || (a.f == b.f && std::signbit(a.f) == std::signbit(b.f));
      break;
    case Node::Kind::kString:
      same = a.s == b.s;
      break;
    case Node::Kind::kSeq:
    case Node::Kind::kMap:
      if (a.items.size() != b.items.size()) return ::testing::AssertionFailure() << "sizes differ";
      for (size_t i = 0; i < a.items.size(); ++i) {
        if (auto r = SameTree(a.items[i], b.items[i]); !r) return r;
      }
      break;
    case Node::Kind::kNull:
      break;
  }
  if (!same) return ::testing::AssertionFailure() << "scalars differ";
  return ::testing::AssertionSuccess();
}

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
  std::string many = "{";
  for (int i = 0; i < 60; ++i)
    many += "\"k" + std::to_string(i % 30) + "\":" + std::to_string(i) + ",";
  docs.push_back(many + "\"z\":0}");
  for (const std::string& d : docs) {
    SCOPED_TRACE(d.substr(0, 80));
    std::optional<Node> fast = DecodeJSON(d, false);
    ASSERT_TRUE(fast.has_value());
    Result<Node> full = Decode(d, false);
    ASSERT_TRUE(full) << full.error().Text();
    EXPECT_TRUE(SameTree(*fast, *full));
  }
}

TEST(DecodeJSON, LeavesOtherInputToTheDecoder) {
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
  EXPECT_TRUE(DecodeJSON(R"({"a":1,"b":{"a":2}})", true).has_value());
}

}  // namespace
}  // namespace tq::yaml::internal
