/*
 * Checks three things: how a run of equal-sized subnets is laid out from a base address, where the
 * next subnet after an existing network starts, and which strings pass as CIDR notation. Networks
 * are compared in text form, so a failure prints readable addresses. Error cases compare the whole
 * message, so a change in wording fails them too.
 */
#include "pkg/utils/cidr/cidr.h"

#include <gtest/gtest.h>

namespace tq::utils::cidr {
namespace {

std::vector<std::string> Texts(const std::vector<net::IPNet>& nets) {
  std::vector<std::string> out;
  for (const auto& n : nets) out.push_back(n.String());
  return out;
}

// ParseCIDR yields a pair whose second half is the network, the type GetSubnetFromLast takes.
net::IPNet Net(std::string_view s) { return net::ParseCIDR(s).value().second; }

TEST(CidrTest, GetSubnets) {
  EXPECT_EQ(Texts(GetSubnets(net::IP::V4(10, 0, 0, 0), 24, 3).value()),
            (std::vector<std::string>{"10.0.0.0/24", "10.0.1.0/24", "10.0.2.0/24"}));
  EXPECT_EQ(GetSubnet(net::IP::V4(10, 0, 0, 5), 24)->String(), "10.0.0.0/24");
  EXPECT_EQ(Texts(GetSubnets("10.0.0.128", 25, 2).value()),
            (std::vector<std::string>{"10.0.0.128/25", "10.0.1.0/25"}));
  EXPECT_EQ(Texts(GetSubnets("fd00::", 64, 2).value()),
            (std::vector<std::string>{"fd00::/64", "fd00:0:0:1::/64"}));
  // The last network may end the address space.
  EXPECT_EQ(Texts(GetSubnets("255.255.255.0", 24, 1).value()),
            (std::vector<std::string>{"255.255.255.0/24"}));
}

TEST(CidrTest, GetSubnetsErrors) {
  struct Case {
    std::string base;
    int prefix, count;
    std::string error;
  } cases[] = {
      {"255.255.254.0", 24, 3, "cannot create network of x.x.x.x/24 from 0.0.0.0"},
      {"", 24, 1,
       "error working out first network from base  and new bitmask of 24 - invalid CIDR address: "
       "/24"},
      {"10.0.0.0", 33, 1,
       "error working out first network from base 10.0.0.0 and new bitmask of 33 - invalid CIDR "
       "address: 10.0.0.0/33"},
      {"10.0.0.0", -1, 1,
       "error working out first network from base 10.0.0.0 and new bitmask of -1 - invalid CIDR "
       "address: 10.0.0.0/-1"},
  };
  for (const auto& c : cases) {
    auto r = GetSubnets(c.base, c.prefix, c.count);
    ASSERT_FALSE(r) << c.base;
    EXPECT_EQ(r.error().Text(), c.error);
  }
}

TEST(CidrTest, GetSubnetFromLast) {
  struct Case {
    std::string net;
    int prefix;
    std::string want;
  } cases[] = {
      {"10.0.0.0/22", 24, "10.0.4.0/24"},
      {"10.0.0.0/24", 22, "10.0.4.0/22"},
      {"10.0.1.0/24", 23, "10.0.2.0/23"},
      {"10.0.1.0/24", 24, "10.0.2.0/24"},
  };
  for (const auto& c : cases) {
    auto r = GetSubnetFromLast(Net(c.net), c.prefix);
    ASSERT_TRUE(r) << c.net;
    EXPECT_EQ(r->String(), c.want);
  }
  auto r = GetSubnetFromLast(Net("255.255.255.0/24"), 24);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "cannot create network of x.x.x.x/24 from 255.255.255.0/24");
  EXPECT_FALSE(GetSubnetFromLast(Net("10.0.0.0/24"), 40));
}

TEST(CidrTest, IsCIDR) {
  for (const char* ok : {"10.0.0.0/16", "10.0.0.1/16", "fd00::/8"}) EXPECT_TRUE(IsCIDR(ok)) << ok;
  for (const char* bad : {"10.0.0.0", "10.0.0.0/33", "", "010.0.0.0/8"}) {
    EXPECT_FALSE(IsCIDR(bad)) << bad;
  }
}

}  // namespace
}  // namespace tq::utils::cidr
