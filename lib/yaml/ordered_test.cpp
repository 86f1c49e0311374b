/*
 * Builds small trees and compares the exact text MarshalOrdered writes for them, then checks the
 * trees it must refuse and the scalars that may stand unquoted. JSONToYAML serves as the yardstick
 * for quoting, though it sorts its keys.
 */
#include <gtest/gtest.h>

#include "lib/json/json.h"
#include "lib/yaml/yaml.h"

namespace tq::yaml {
namespace {

TEST(MarshalOrdered, KeepsOrderAndQuotesAsMarshal) {
  OrderedNode root = OrderedNode::Map();
  root.Add("zeta", OrderedNode::String("on"));
  OrderedNode& inner = root.Add("alpha", OrderedNode::Map());
  inner.Add("b", OrderedNode::Bool(true));
  inner.Add("a", OrderedNode::String("two\nlines\n"));
  OrderedNode& list = root.Add("list", OrderedNode::Seq());
  // Unquoted, 012 would resolve as octal and read back as the integer 10.
  list.items.push_back(OrderedNode::String("012"));
  root.Add("empty", OrderedNode::Map());
  auto got = MarshalOrdered(root);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(*got,
            "zeta: \"on\"\n"
            "alpha:\n"
            "  b: true\n"
            "  a: |\n"
            "    two\n"
            "    lines\n"
            "list:\n"
            "- \"012\"\n"
            "empty: {}\n");
  // The same scalars as the sorting encoder writes them.
  auto sorted = JSONToYAML(R"({"zeta":"on","list":["012"]})");
  ASSERT_TRUE(sorted.ok());
  EXPECT_EQ(*sorted, "list:\n- \"012\"\nzeta: \"on\"\n");
}

TEST(MarshalOrdered, RefusesWhatWouldNotReadBack) {
  OrderedNode bad_value = OrderedNode::Map();
  bad_value.Add("k", OrderedNode::String("a\xff"));
  auto r = MarshalOrdered(bad_value);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrInvalidUTF8));

  OrderedNode bad_key = OrderedNode::Map();
  // A lead byte with no continuation byte; keys pass the same UTF-8 check as values.
  bad_key.Add("\xc3", OrderedNode::String("v"));
  EXPECT_FALSE(MarshalOrdered(bad_key).ok());

  EXPECT_FALSE(MarshalOrdered(OrderedNode::String("x")).ok()) << "root must be a mapping";
}

TEST(PlainReadsAsString, YamlOneOneResolution) {
  // Near misses: 0x1G has a character no number uses, 1.2.3 has a second point, and month 13 rules
  // out a date.
  for (const char* s : {"plain", "v1.2.3", "0x1G", "2024-13-02x", "1.2.3"}) {
    EXPECT_TRUE(PlainReadsAsString(s)) << s;
  }
  for (const char* s :
       {"", "true", "on", "Yes", "~", "null", "12", "-1.5", ".inf", "0x1F", "2024-01-02"}) {
    EXPECT_FALSE(PlainReadsAsString(s)) << s;
  }
}

}  // namespace
}  // namespace tq::yaml
