/*
 * Checks address parsing, printing and arithmetic against fixed expected values. Tables of texts
 * cover what ParseCIDR accepts and refuses, and single checks cover range ends, carries and
 * counts. Results are mostly compared as printed text, so a failure may lie in the parser, the
 * calculation or String().
 */
#include "lib/net/ip.h"

#include <gtest/gtest.h>

namespace tq::net {
namespace {

TEST(ParseCIDRTest, AcceptsAndPrintsLikeGo) {
  struct Case {
    std::string in, ip, net;
  } cases[] = {
      {"10.0.0.0/16", "10.0.0.0", "10.0.0.0/16"},
      {"10.0.0.1/16", "10.0.0.1", "10.0.0.0/16"},
      {"10.0.0.0/08", "10.0.0.0", "10.0.0.0/8"},  // zeros allowed in the length
      {"0.0.0.0/0", "0.0.0.0", "0.0.0.0/0"},
      {"255.255.255.255/32", "255.255.255.255", "255.255.255.255/32"},
      {"fd00::/8", "fd00::", "fd00::/8"},
      {"2001:db8:0:0:1:0:0:1/128", "2001:db8::1:0:0:1", "2001:db8::1:0:0:1/128"},
      {"2001:db8:0:1:1:1:1:1/64", "2001:db8:0:1:1:1:1:1", "2001:db8:0:1::/64"},
      {"::/0", "::", "::/0"},
      {"::1.2.3.4/128", "::102:304", "::102:304/128"},
      {"::ffff:1.2.3.4/104", "1.2.3.4", "1.0.0.0/8"},
      {"FD00::ABCD/120", "fd00::abcd", "fd00::ab00/120"},
  };
  for (const auto& c : cases) {
    auto r = ParseCIDR(c.in);
    // Stops here on a refusal, because the lines below read the result.
    ASSERT_TRUE(r) << c.in << ": " << r.error().Text();
    EXPECT_EQ(r->first.String(), c.ip) << c.in;
    EXPECT_EQ(r->second.String(), c.net) << c.in;
  }
}

// Each text breaks one rule, such as a length above the family's width, a second "::", or a "::"
// beside eight full groups. The error must repeat the input unchanged.
TEST(ParseCIDRTest, RefusesLikeGo) {
  for (const char* in : {"",
                         "10.0.0.0",
                         "10.0.0.0/33",
                         "10.0.0.256/8",
                         "010.0.0.0/8",
                         "10.0.0.0/+8",
                         "10.0.0.0/-1",
                         "10.0.0.0/",
                         "/24",
                         "10.0.0/8",
                         "10.0.0.0.0/8",
                         "10.0.0.0/8/1",
                         "fd00::/129",
                         "1::2::3/64",
                         "1:2:3:4:5:6:7:8::/64",
                         "::ffff:01.2.3.4/128",
                         "fe80::1%eth0/64",
                         "10.0.0.0 /8",
                         "1:2:3:4:5:6:7:8:9/64",
                         "12345::/16",
                         "10.0.0.0/99999999999"}) {
    auto r = ParseCIDR(in);
    ASSERT_FALSE(r) << in;
    EXPECT_EQ(r.error().Text(), std::string("invalid CIDR address: ") + in);
  }
}

TEST(ArithmeticTest, NetworksLastAndNext) {
  auto n = ParseCIDR("10.0.1.7/22");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->second.String(), "10.0.0.0/22");
  EXPECT_EQ(LastAddress(n->second).String(), "10.0.3.255");
  EXPECT_EQ(NextAddress(LastAddress(n->second), 32)->String(), "10.0.4.0");
  EXPECT_EQ(NetworkOf(IP::V4(10, 0, 4, 9), 24, 32).String(), "10.0.4.0/24");
  EXPECT_EQ(NextAddress(IP::V4(255, 255, 255, 255), 32), std::nullopt);
  EXPECT_EQ(NextAddress(IP::V4(0, 0, 255, 255), 32)->String(), "0.1.0.0");
  EXPECT_TRUE(n->second.Contains(IP::V4(10, 0, 3, 200)));
  EXPECT_FALSE(n->second.Contains(IP::V4(10, 0, 4, 0)));
  EXPECT_FALSE(n->second.Contains(*ParseIP("::a00:1")));
  EXPECT_EQ(NextAddress(*ParseIP("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"), 128), std::nullopt);
  // With 128 bits the same low bytes carry into the next group.
  EXPECT_EQ(NextAddress(*ParseIP("::ffff"), 128)->String(), "::1:0");
}

// Covers both sides of the 64-bit limit: 63 host bits still give a count, while 64 or more give 0.
TEST(ArithmeticTest, AddressCount) {
  struct Case {
    const char* cidr;
    uint64_t count;
  } cases[] = {{"10.0.0.0/16", 65536}, {"10.0.0.0/32", 1}, {"0.0.0.0/0", 4294967296ULL},
               {"fd00::/8", 0},        {"fd00::/64", 0},   {"fd00::/65", 1ULL << 63}};
  for (const auto& c : cases) {
    EXPECT_EQ(ParseCIDR(c.cidr)->second.AddressCount(), c.count) << c.cidr;
  }
}

TEST(ParseIPTest, Forms) {
  EXPECT_EQ(ParseIP("192.168.0.1")->String(), "192.168.0.1");
  EXPECT_TRUE(ParseIP("192.168.0.1")->Is4());
  EXPECT_EQ(ParseIP("192.168.0.1")->V4Value(), 0xC0A80001u);
  EXPECT_EQ(ParseIP("::ffff:192.168.0.1")->String(), "192.168.0.1");
  // The run of three zero groups wins over the earlier run of two.
  EXPECT_EQ(ParseIP("1:0:0:1:0:0:0:1")->String(), "1:0:0:1::1");
  // Single zero groups are written out, never shortened to "::".
  EXPECT_EQ(ParseIP("1:0:1:0:1:0:1:0")->String(), "1:0:1:0:1:0:1:0");
  EXPECT_EQ(ParseIP("192.168.00.1"), std::nullopt);
  EXPECT_EQ(ParseIP(""), std::nullopt);
  EXPECT_EQ(ParseIP("host"), std::nullopt);
}

}  // namespace
}  // namespace tq::net
