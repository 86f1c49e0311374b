/*
 * Tables of literal inputs pin the CIDR text helpers, followed by checks of the list queries and
 * of the JSON form of a block. Validity and mask size are expected side by side because they are
 * worked out independently and often disagree. The list tests use a block with an empty range to
 * show that queries go by type and do not drop such entries.
 */
#include "server/cloudinfra/networks/apis/networking/v2beta1/cidr.h"

#include <gtest/gtest.h>

namespace tq::apis::networking::v2beta1 {
namespace {

TEST(IPv4CIDR, ValidityMaskSizeAndCount) {
  struct Case {
    std::string text;
    bool valid;
    int64_t mask;
  } cases[] = {
      {"10.0.0.0/16", true, 16},
      {"10.0.0.1/16", true, 16},  // host bits may be set
      {"fd00::/8", true, 8},
      {"", false, 0},
      {"10.0.0.0", false, 0},
      {"10.0.0.0/33", false, 33},
      {"10.0.0.256/8", false, 8},
      {"10.0.0.0/+8", false, 8},  // a sign is refused by the parser, taken by MaskSize
      {"010.0.0.0/8", false, 8},  // leading zero
      {"10.0.0.0/abc", false, 0},
      {"junk/24", false, 24},
      {"a/b/c", false, 0},
      {"10.0.0.0/16/1", false, 0},
      {"10.0.0.0/0", true, 0},
      {"10.0.0.0/99", false, 99},
      {"10.0.0.0/-1", false, -1},
      {"10.0.0.0/", false, 0},
      {"10.0.0.0/99999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    IPv4CIDR cidr(c.text);
    EXPECT_EQ(cidr.IsValid(), c.valid);
    EXPECT_EQ(cidr.MaskSize(), c.mask);
    EXPECT_EQ(cidr.String(), c.text);
  }
}

TEST(IPv4CIDR, ParseKeepsAddressAndClearsHostBits) {
  auto r = IPv4CIDR("10.0.0.1/16").Parse();
  // Stops the test here on failure, since the lines below dereference the result.
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->first.String(), "10.0.0.1");
  EXPECT_EQ(r->second.String(), "10.0.0.0/16");
}

TEST(IPv4CIDR, AddressCount) {
  struct Case {
    std::string text;
    // A /16 leaves 32 - 16 = 16 bits, hence 65536. For IPv6, /64 leaves 64 bits and 2^64 no longer
    // fits, so 0 is expected; /65 leaves 63 bits and gives 2^63.
    uint64_t count;
  } cases[] = {{"10.0.0.0/16", 65536}, {"10.0.0.0/32", 1}, {"0.0.0.0/0", 4294967296ULL},
               {"fd00::/8", 0},        {"fd00::/64", 0},   {"fd00::/65", 1ULL << 63}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = IPv4CIDR(c.text).AddressCount();
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(*r, c.count);
  }
  auto bad = IPv4CIDR("bad").AddressCount();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "failed to parse CIDR block \"bad\": invalid CIDR address: bad");
  // The parser's error stays reachable as the cause.
  ASSERT_NE(bad.error().Cause(), nullptr);
  EXPECT_EQ(bad.error().Cause()->Text(), "invalid CIDR address: bad");
}

TEST(IPv4CIDRs, StringsCopiesInOrder) {
  IPv4CIDRs list{"10.0.0.0/16", "", "10.1.0.0/16"};
  EXPECT_EQ(list.Strings(), (std::vector<std::string>{"10.0.0.0/16", "", "10.1.0.0/16"}));
  EXPECT_TRUE(IPv4CIDRs{}.Strings().empty());
}

TEST(IPv4CIDRBlocks, QueriesAnswerInOrder) {
  IPv4CIDRBlocks blocks{{"node", "10.0.0.0/16", 0}, {"pod", "", 14}, {"node", "10.1.0.0/16", 0}};
  using V = std::vector<std::string>;
  EXPECT_EQ(blocks.GetNetworks().Strings(), (V{"10.0.0.0/16", "", "10.1.0.0/16"}));
  EXPECT_EQ(blocks.GetNetworksOfType("node").Strings(), (V{"10.0.0.0/16", "10.1.0.0/16"}));
  // Empty because the pod block itself has an empty range, not because the type is absent.
  EXPECT_EQ(blocks.GetFirstNetworkOfType("pod"), "");
  EXPECT_EQ(blocks.GetFirstNetworkOfType("node"), "10.0.0.0/16");
  // Argument order wins over list order: the pod entry comes first although a node block leads the
  // list.
  EXPECT_EQ(blocks.GetNetworksOfTypes({"pod", "node"}).Strings(),
            (V{"", "10.0.0.0/16", "10.1.0.0/16"}));
  EXPECT_EQ(blocks.GetNetworksOfTypes({"pod", "pod"}).Strings(), (V{"", ""}));
  EXPECT_TRUE(blocks.GetNetworksOfTypes({}).empty());
  // The pod block counts as present although its range is empty.
  EXPECT_TRUE(blocks.HasRequiredNetworks({"node", "pod"}));
  EXPECT_FALSE(blocks.HasRequiredNetworks({"service"}));
  // With nothing required, the answer is true even for an empty list, as the last check below
  // shows.
  EXPECT_TRUE(blocks.HasRequiredNetworks({}));
  EXPECT_FALSE(blocks.HasNetworkOfType("Node"));

  IPv4CIDRBlocks none;
  EXPECT_TRUE(none.GetNetworks().empty());
  EXPECT_TRUE(none.GetNetworksOfType("node").empty());
  EXPECT_EQ(none.GetFirstNetworkOfType("node"), "");
  EXPECT_FALSE(none.HasRequiredNetworks({"node"}));
  EXPECT_TRUE(none.HasRequiredNetworks({}));
}

TEST(IPv4CIDRBlocks, BlockAlwaysWritesCidrAndSize) {
  IPv4CIDRBlocks blocks{{"pod", "", 0}};
  EXPECT_EQ(*json::Encode(blocks), R"([{"type":"pod","cidr":"","size":0}])");
}

}  // namespace
}  // namespace tq::apis::networking::v2beta1
