/*
 * Checks that the streaming JSON to YAML conversion gives byte for byte what the whole-text
 * conversion gives. JSONToYAML serves as the reference: each comparison runs both on the same text
 * and compares success, then the bytes or the error. Inputs are generated lists, hand-picked texts
 * and one-character edits of seed texts. A separate test checks that a long list arrives in many
 * pieces, since equal bytes alone would also pass if everything came in one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/yaml/yaml.h"

namespace tq::yaml {
namespace {

struct Streamed {
  Result<void> result;
  std::string text;
  size_t pieces = 0;
};

// Text and piece count are kept even when the conversion fails, so a caller can see what was
// written before the error.
Streamed Stream(std::string_view json) {
  Streamed s;
  s.result = JSONToYAMLStream(json, [&](std::string_view piece) {
    s.text += piece;
    ++s.pieces;
  });
  return s;
}

// A list answer of `n` items with the shapes the encoder treats apart.
std::string List(int n) {
  // Keys are out of order on purpose: sorted output puts "items" between "apiVersion" and "kind",
  // and "zlast" after the list, so members on both sides of the items are covered. With `n` 0 the
  // array is empty.
  std::string out = R"({"apiVersion":"v1","kind":"List","metadata":{},"items":[)";
  for (int i = 0; i < n; ++i) {
    if (i) out += ',';
    std::string k = std::to_string(i);
    out += R"({"metadata":{"name":"item-)" + k + R"(","labels":{"b":"on","a":"012"}},)" +
           R"("spec":{"note":"line one\nline two )" + k + R"(","ratio":0.5,"n":)" + k +
           R"(,"empty":{},"none":[],"null":null,"list":[[1,2],{"x":"- y"}],)" +
           R"("long":"a long sentence that goes past the eighty column limit so that )" +
           R"(the encoder folds it at a space somewhere"}})";
  }
  return out + R"(],"zlast":[]})";
}

TEST(YamlStream, SameBytesAsTheWholeConversion) {
  const std::string big = List(3000);
  const std::vector<std::string> cases = {
      List(0),
      List(1),
      List(3),
      big,
      R"([{"a":1},"two",[3],null,{}])",
      R"({"items":["yes","", "multi\nline", -1.5e3, true]})",
      R"({"a":{"items":[1,2]},"b":[[]],"c":"x"})",
      R"("just a string")",
      "42",
      "[]",
      "{}",
      "null",
      // Forms the item reader leaves to the whole-text path.
      "\t{\"items\":[1]}",
      R"({"items":["a\/b"]})",
      R"({"items":[1],"items":[2]})",
      "{\"items\"\n:[1]}",
      R"({"items":[")" + std::string(1100, 'k') + R"(":1]})",
      R"({"items":[{")" + std::string(1100, 'k') + R"(":1}]})",
      std::string(450, '[') + std::string(450, ']'),
      "{\"items\":[{\"a\":1}]}\n",
  };
  for (const std::string& json : cases) {
    SCOPED_TRACE(json.substr(0, 80));
    Result<std::string> want = JSONToYAML(json);
    Streamed got = Stream(json);
    ASSERT_EQ(got.result.has_value(), want.has_value());
    if (want) {
      EXPECT_EQ(got.text, *want);
    }
  }
}

// Every one-character change of lists with all kinds of items: what the
// item check passes the item reader reads, and the bytes streamed are the
// whole conversion's.
TEST(YamlStream, AgreesOnEveryOneCharacterChange) {
  const std::vector<std::string> seeds = {
      R"({"kind":"List","items":[{"b":[true,false,null,-1.5e3,0.25,"x"],"a":{"c":{}}},)"
      R"("s\u00e9\n\"q\"","cafÃ©",[],[[1,{"d":"on"}]],"012","a: b",1e400],"z":{}})",
      R"([{"k":"v","n":12345678901234567890,"k":"again"},{"m":"line one\nline two "},"",)"
      R"({"l":"a long text of words that is folded where it passes the eightieth column"}])",
  };
  const std::string inserts = " \n\t-:#'\"\\/{}[],0eu.\x7f\xc3";
  size_t streamed = 0;
  // An ASSERT here leaves only the lambda, so later edits are still checked after a failure.
  auto check = [&](const std::string& json) {
    std::string got;
    Result<bool> r = JSONToYAMLStreamIfJSON(json, [&](std::string_view piece) { got += piece; });
    // Text the check passed reads item by item.
    ASSERT_TRUE(r.has_value()) << json;
    if (!*r) return;  // the whole conversion's own
    Result<std::string> want = JSONToYAML(json);
    ASSERT_TRUE(want.has_value()) << json;
    ++streamed;
    ASSERT_EQ(got, *want) << json;
  };
  for (const std::string& seed : seeds) {
    // `i` runs one past the last character so that inserts also land at the very end; there is
    // nothing to delete there.
    for (size_t i = 0; i <= seed.size(); ++i) {
      if (i < seed.size()) check(seed.substr(0, i) + seed.substr(i + 1));
      for (char c : inserts) check(seed.substr(0, i) + c + seed.substr(i));
    }
  }
  // Many changes still stream.
  EXPECT_GT(streamed, 1000u);
}

TEST(YamlStream, WritesALongListInPieces) {
  const std::string big = List(3000);
  Streamed got = Stream(big);
  ASSERT_TRUE(got.result);
  EXPECT_GT(got.pieces, 10u);
}

TEST(YamlStream, BadInputFailsAsTheWholeConversionDoes) {
  for (std::string_view json :
       {R"({"items":[1,2)", R"({"items":[1,}]})", R"({"items":[1]} x)", "\x01", "[\"\xff\"]"}) {
    SCOPED_TRACE(json);
    Result<std::string> want = JSONToYAML(json);
    Streamed got = Stream(json);
    ASSERT_EQ(got.result.has_value(), want.has_value());
    if (!want) {
      EXPECT_EQ(got.result.error().Text(), want.error().Text());
      // Holds even for `{"items":[1]} x`, where a complete list precedes the error: no item may go
      // out before the whole text is known to be good.
      EXPECT_TRUE(got.text.empty());
    }
  }
}

}  // namespace
}  // namespace tq::yaml
