/*
 * Runs the ownership decision over a table of tags, names and callers, then checks the reason
 * texts, the tags for new objects and the refusal of ARNs from another account. The inputs are
 * built in place, so no AWS emulator is needed.
 */
#include "pkg/utils/cloud/aws/ownership.h"

#include <gtest/gtest.h>

namespace tq::utils::cloud::aws {
namespace {

TEST(AwsOwnership, TheMarkTheOwnerAndTheLegacyName) {
  const Owner me{"CloudAccessConfig/ws-a/dev@inst1",
                 [](std::string_view n) { return n == "tq-ClusterManager-a-inst1"; }};
  // Has neither an id nor a legacy_name, so only the managed mark can make an object its own.
  const Owner unnamed{};
  const std::string own = "tq-ClusterManager-a-inst1";
  using T = std::map<std::string, std::string>;
  const T mark{{"corvane.io/managed", "true"}};
  auto with_owner = [&](std::string o) {
    T t = mark;
    t["corvane.io/owner"] = std::move(o);
    return t;
  };
  struct Case {
    const char* what;
    T tags;
    std::string name;
    const Owner* owner;
    Claim want;
  };
  // The rows with a foreign owner tag use the caller's legacy name on purpose, to show that the
  // tag outranks the name.
  const Case cases[] = {
      {"no tags", {}, own, &me, Claim::kUnmarked},
      {"mark not true", {{"corvane.io/managed", "yes"}}, own, &me, Claim::kUnmarked},
      {"owner tag without the mark", {{"corvane.io/owner", me.id}}, own, &me, Claim::kUnmarked},
      {"ours", with_owner(me.id), "any-name", &me, Claim::kOurs},
      {"another config's", with_owner("CloudAccessConfig/ws-b/dev@inst1"), own, &me,
       Claim::kOtherOwner},
      {"another installation's", with_owner("CloudAccessConfig/ws-a/dev@inst2"), own, &me,
       Claim::kOtherOwner},
      {"earlier version, our name", mark, own, &me, Claim::kOursLegacy},
      {"earlier version, another name", mark, "tessary-eks-cluster", &me, Claim::kOtherOwner},
      {"earlier version, a near name", mark, own + "x", &me, Claim::kOtherOwner},
      {"a caller naming no owner keeps the mark rule", mark, "x", &unnamed, Claim::kOurs},
      {"a caller naming no owner spares the owned", with_owner(me.id), own, &unnamed,
       Claim::kOtherOwner},
  };
  for (const auto& c : cases) EXPECT_EQ(Decide(c.tags, c.name, *c.owner), c.want) << c.what;

  EXPECT_EQ(WhyLeft({}, Claim::kUnmarked), "not made by Tessary");
  EXPECT_EQ(WhyLeft(with_owner("Installer/x@y"), Claim::kOtherOwner), "made by Installer/x@y");
  EXPECT_EQ(WhyLeft(mark, Claim::kOtherOwner), "made by another owner");
  // The tags written for a new object must be the very map that Decide accepts as kOurs above. An
  // unnamed caller writes the mark alone, not an empty owner tag.
  EXPECT_EQ(OwnedTags(me), with_owner(me.id));
  EXPECT_EQ(OwnedTags(unnamed), mark);
}

TEST(AwsOwnership, AnArnOfAnotherAccountIsRefused) {
  EXPECT_TRUE(CheckARNAccount("arn:aws:iam::123456789012:role/r", "123456789012").ok());
  auto other = CheckARNAccount("arn:aws:iam::999999999999:role/r", "123456789012");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().Text(),
            "\"arn:aws:iam::999999999999:role/r\" is in account 999999999999, not in the "
            "logged-in account 123456789012: refusing to touch it");
  EXPECT_FALSE(CheckARNAccount("not-an-arn", "123456789012").ok());
  // The account section of an AWS managed policy is "aws", not twelve digits, so the ARN is
  // refused as unreadable before the accounts are compared.
  EXPECT_FALSE(CheckARNAccount("arn:aws:iam::aws:policy/ReadOnlyAccess", "123456789012").ok());
}

}  // namespace
}  // namespace tq::utils::cloud::aws
