/*
 * Tests the subnet arithmetic, the validation built on it and the small tag helpers, all without
 * AWS. Layout cases run through DescribeSubnets, which chains the public and private planning, and
 * many then go through Validate too, so that the two cannot drift apart. The zone lookup is
 * replaced by a function with a fixed answer, or left empty.
 */
#include "pkg/utils/cloud/aws/subnet_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/utils/cloud/aws/vpc.h"

namespace tq::utils::cloud::aws {
namespace {

// Turns networks into text, so that a failed comparison prints readable CIDRs.
std::vector<std::string> Texts(const std::vector<net::IPNet>& nets) {
  std::vector<std::string> out;
  for (const auto& n : nets) out.push_back(n.String());
  return out;
}

// Repeats the tables by hand, so a change to a size has to be made here as well. The steps are not
// uniform: /22 and /23 share the public size 26, and /24 jumps to 28.
TEST(SubnetPlanTest, MaskSizesFollowTheTable) {
  struct Row {
    int vpc, pub, priv;
  };
  for (Row r : std::vector<Row>{{16, 20, 18},
                                {17, 21, 19},
                                {18, 22, 20},
                                {19, 23, 21},
                                {20, 24, 22},
                                {21, 25, 23},
                                {22, 26, 24},
                                {23, 26, 26},
                                {24, 28, 26}}) {
    auto vpc = net::ParseCIDR(fmt::format("10.0.0.0/{}", r.vpc)).value().second;
    EXPECT_EQ(GetNetMaskSize(kSubnetPublic, vpc).value(), r.pub) << r.vpc;
    EXPECT_EQ(GetNetMaskSize(kSubnetPrivate, vpc).value(), r.priv) << r.vpc;
  }
  // Takes the values just outside the range on both sides, 15 and 25, and two further out.
  for (int bad : {8, 15, 25, 28}) {
    auto vpc = net::ParseCIDR(fmt::format("10.0.0.0/{}", bad)).value().second;
    auto got = GetNetMaskSize(kSubnetPublic, vpc);
    ASSERT_FALSE(got.ok());
    // Validate tells this error from others by the sentinel, so the identity matters as well as
    // the text.
    EXPECT_TRUE(Is(got.error(), ErrUnsupportedCIDRRange));
    EXPECT_EQ(got.error().Text(), "unsupported CIDR range - must be /16 - /24");
  }
}

TEST(SubnetPlanTest, DescribeSubnetsCarvesThePlan) {
  struct Case {
    std::string cidr;
    int pub, priv;
    std::string vpc;
    std::vector<std::string> want_pub, want_priv;
    std::string error;  // a part of the message
  };
  std::vector<Case> cases = {
      {"10.0.0.0/16",
       3,
       3,
       "10.0.0.0/16",
       {"10.0.0.0/20", "10.0.16.0/20", "10.0.32.0/20"},
       {"10.0.64.0/18", "10.0.128.0/18", "10.0.192.0/18"},
       ""},
      {"10.0.0.0/16", 1, 1, "10.0.0.0/16", {"10.0.0.0/20"}, {"10.0.64.0/18"}, ""},
      {"10.0.0.0/22",
       3,
       3,
       "10.0.0.0/22",
       {"10.0.0.0/26", "10.0.0.64/26", "10.0.0.128/26"},
       {"10.0.1.0/24", "10.0.2.0/24", "10.0.3.0/24"},
       ""},
      {"10.0.0.0/23",
       3,
       3,
       "10.0.0.0/23",
       {"10.0.0.0/26", "10.0.0.64/26", "10.0.0.128/26"},
       {"10.0.0.192/26", "10.0.1.0/26", "10.0.1.64/26"},
       ""},
      {"10.0.0.0/23", 1, 1, "10.0.0.0/23", {"10.0.0.0/26"}, {"10.0.0.64/26"}, ""},
      {"10.0.0.0/24",
       3,
       3,
       "10.0.0.0/24",
       {"10.0.0.0/28", "10.0.0.16/28", "10.0.0.32/28"},
       {"10.0.0.64/26", "10.0.0.128/26", "10.0.0.192/26"},
       ""},
      {"10.1.5.0/16", 1, 1, "10.1.0.0/16", {"10.1.0.0/20"}, {"10.1.64.0/18"}, ""},
      // Fewer private than public subnets still start after the last public.
      {"10.0.0.0/16",
       3,
       1,
       "10.0.0.0/16",
       {"10.0.0.0/20", "10.0.16.0/20", "10.0.32.0/20"},
       {"10.0.64.0/18"},
       ""},
      // Host bits move the plan: the third private /18 would pass the VPC.
      {"10.0.40.0/16",
       3,
       3,
       "",
       {},
       {},
       "private subnet 10.1.0.0/18 lies outside the VPC network 10.0.0.0/16"},
      {"10.0.40.0/16",
       3,
       2,
       "10.0.0.0/16",
       {"10.0.32.0/20", "10.0.48.0/20", "10.0.64.0/20"},
       {"10.0.128.0/18", "10.0.192.0/18"},
       ""},
      {"10.0.0.200/24", 3, 3, "", {}, {}, "lies outside the VPC network 10.0.0.0/24"},
      {"10.0.0.0/15", 1, 1, "", {}, {}, "unsupported CIDR range - must be /16 - /24"},
      {"10.0.0.0/25", 1, 1, "", {}, {}, "unsupported CIDR range - must be /16 - /24"},
      {"10.0.0.0", 1, 1, "", {}, {}, "invalid CIDR address: 10.0.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}/{}", c.cidr, c.pub, c.priv));
    VPC vpc;
    vpc.CidrBlock = c.cidr;
    // The order is zone IDs, private count, public count, the reverse of the case's own columns.
    vpc.AvailabilityZones = {{}, c.priv, c.pub};
    auto got = DescribeSubnets(vpc);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_THAT(got.error().Text(), ::testing::HasSubstr(c.error));
      // The address without a prefix is left out, because Validate reports an unparsable CIDR with
      // a message of its own.
      if (c.error.starts_with("unsupported") || c.error.find("outside") != std::string::npos) {
        EXPECT_THAT(Validate(nullptr, vpc).error().Text(), ::testing::HasSubstr(c.error));
      }
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(got->VPC.String(), c.vpc);
    EXPECT_EQ(Texts(got->PublicSubnets), c.want_pub);
    EXPECT_EQ(Texts(got->PrivateSubnets), c.want_priv);
    // Without a zone counter, Validate takes the private count as the number of zones.
    EXPECT_TRUE(Validate(nullptr, vpc).ok());
  }
}

TEST(SubnetPlanTest, PrivateRangesFollowTheSubnetsThatExist) {
  auto vpc = net::ParseCIDR("10.0.0.0/16").value().second;
  std::vector<::tq::aws::Subnet> existing(1);
  existing[0].CidrBlock = "10.0.80.0/20";  // not where the plan puts it
  EXPECT_EQ(Texts(getPrivateSubnetRanges(existing, vpc, 2).value()),
            (std::vector<std::string>{"10.0.128.0/18", "10.0.192.0/18"}));
  existing[0].CidrBlock = "bad";
  EXPECT_THAT(getPrivateSubnetRanges(existing, vpc, 1).error().Text(),
              ::testing::StartsWith("bad cidr on aws public subnet bad - "));
}

// The rows fix which message wins when several apply: with 4 and 4, the private count is reported
// first. Zero zones skips the "only … usable" message and gets the range error, while two zones
// against 1 private and 3 public fails because the larger count decides. The CIDR is judged last.
TEST(VpcValidateTest, ChecksInOrder) {
  struct Case {
    int priv, pub;
    std::string cidr;
    std::optional<int> zones;  // the zone counter's answer
    std::string want;          // empty: valid
  };
  std::vector<Case> cases = {
      {0, 2, "10.0.0.0/16", {}, "number of private AZs (0) is less than the minimum allowed (1)"},
      {1, 0, "10.0.0.0/16", {}, "number of public AZs (0) is less than the minimum allowed (1)"},
      {4,
       4,
       "10.0.0.0/16",
       {},
       "number of private AZs (4) is greater than the maximum allowed (3)"},
      {3, 4, "10.0.0.0/16", {}, "number of public AZs (4) is greater than the maximum allowed (3)"},
      {1, 1, "10.0.0.0/16", 0,
       "invalid number of availability zones (0) - expected between 1 and 3"},
      {3, 3, "10.0.0.0/16", 2,
       "only 2 usable availability zones for 3 private and 3 public subnets, one per zone"},
      {1, 3, "10.0.0.0/16", 2,
       "only 2 usable availability zones for 1 private and 3 public subnets, one per zone"},
      {2, 2, "nonsense", 3, "invalid netmask provided nonsense"},
      {2, 2, "10.0.0.0/26", 3, "unsupported CIDR range - must be /16 - /24"},
      {2, 2, "10.0.0.0/16", 3, ""},
      {2, 2, "10.0.0.0/16", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    VPC vpc;
    vpc.CidrBlock = c.cidr;
    vpc.AvailabilityZones = {{}, c.priv, c.pub};
    ZoneCounter counter;
    // An absent answer leaves the counter empty, which is the case without a zone lookup.
    if (c.zones) counter = [n = *c.zones]() -> Result<int> { return n; };
    auto got = Validate(counter, vpc);
    if (c.want.empty()) {
      EXPECT_TRUE(got.ok()) << got.error().Text();
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Text(), c.want);
    }
  }
}

TEST(VpcTagsTest, MapsAndZones) {
  // Tags come out in byte order, where capitals sort before small letters, so "Name" precedes "a".
  EXPECT_EQ(StringMapToEC2Tags({{"b", "2"}, {"Name", "n"}, {"a", "1"}}).front().Key, "Name");
  std::vector<std::string> keys;
  for (const auto& t : StringMapToEC2Tags({{"b", "2"}, {"Name", "n"}, {"a", "1"}})) {
    keys.push_back(t.Key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"Name", "a", "b"}));
  Tags mine{{"k", "mine"}, {"x", "1"}};
  // On a shared key the first map wins: "k" stays "mine", and "y" is added.
  EXPECT_EQ(MergeInto(mine, {{"k", "theirs"}, {"y", "2"}}),
            (Tags{{"k", "mine"}, {"x", "1"}, {"y", "2"}}));
  EXPECT_EQ(WithName(mine, "n").at("Name"), "n");
  // WithName works on a copy, so the tags passed in have no name afterwards.
  EXPECT_EQ(mine.count("Name"), 0u);
  // Zone IDs match without regard to case, and an empty list allows any zone.
  AvailabilityZones az{{"EUW2-AZ1"}, 1, 1};
  EXPECT_TRUE(az.Use("euw2-az1"));
  EXPECT_FALSE(az.Use("euw2-az2"));
  EXPECT_TRUE(AvailabilityZones{}.Use("anything"));
}

}  // namespace
}  // namespace tq::utils::cloud::aws
