/*
 * Checks the escaping rules for paths and queries against a shared table, then the rejection of
 * malformed escapes and the encoding and parsing of whole query strings. The table is run in both
 * directions, so a change to an escaper must be matched in its decoder.
 */
#include "lib/http/url.h"

#include <gtest/gtest.h>

namespace tq::http {
namespace {

TEST(UrlTest, EscapesLikeGo) {
  struct Case {
    std::string in, path, query;
  };
  const Case cases[] = {
      {"plain-name_1.x~", "plain-name_1.x~", "plain-name_1.x~"},
      {"a b", "a%20b", "a+b"},
      {"a/b", "a%2Fb", "a%2Fb"},
      {"../etc", "..%2Fetc", "..%2Fetc"},
      {"x?y#z", "x%3Fy%23z", "x%3Fy%23z"},
      {"$&+:=@", "$&+:=@", "%24%26%2B%3A%3D%40"},
      {",;", "%2C%3B", "%2C%3B"},
      {"30m0s", "30m0s", "30m0s"},
      {"\xc3\xa9", "%C3%A9", "%C3%A9"},
      {"", "", ""},
  };
  // The sixth row tells the two escapers apart: "$&+:=@" passes through a path unchanged but is
  // fully escaped in a query.
  for (const auto& c : cases) {
    EXPECT_EQ(PathEscape(c.in), c.path) << c.in;
    EXPECT_EQ(QueryEscape(c.in), c.query) << c.in;
    EXPECT_EQ(QueryUnescape(c.query).value(), c.in);
    EXPECT_EQ(PathUnescape(c.path).value(), c.in);
  }
}

TEST(UrlTest, UnescapeRejectsBadEscapes) {
  // Three inputs end before two digits follow the "%", and "%zz" has the length but no hex digits.
  for (const char* bad : {"%", "%4", "%zz", "a%2"}) {
    auto r = QueryUnescape(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_NE(r.error().Text().find("invalid URL escape"), std::string::npos);
  }
  EXPECT_EQ(PathUnescape("a+b").value(), "a+b");
}

TEST(UrlTest, EncodeQuerySortsKeysAndKeepsValueOrder) {
  QueryValues v;
  v["b"] = {"2", "1"};
  v["a"] = {"x y"};
  v["ttl"] = {"30m0s"};
  EXPECT_EQ(EncodeQuery(v), "a=x+y&b=2&b=1&ttl=30m0s");
  EXPECT_EQ(EncodeQuery({}), "");
  // Byte order: upper case before lower case, as Go sorts.
  EXPECT_EQ(EncodeQuery({{"b", {"1"}}, {"B", {"2"}}}), "B=2&b=1");
}

TEST(UrlTest, ParseQueryRoundTrips) {
  // The two "owner" entries are apart in the text yet land in one list. A bare "y" parses like
  // "y=", so encoding again adds the "=" and sorts the keys.
  auto v = ParseQuery("owner=a%2Fb&dryRun=All&x=&y&owner=c+d");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ((*v)["owner"], (std::vector<std::string>{"a/b", "c d"}));
  EXPECT_EQ((*v)["dryRun"], std::vector<std::string>{"All"});
  EXPECT_EQ((*v)["x"], std::vector<std::string>{""});
  EXPECT_EQ((*v)["y"], std::vector<std::string>{""});
  EXPECT_EQ(EncodeQuery(*v), "dryRun=All&owner=a%2Fb&owner=c+d&x=&y=");
}

}  // namespace
}  // namespace tq::http
