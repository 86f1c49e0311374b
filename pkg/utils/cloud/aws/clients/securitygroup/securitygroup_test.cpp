/*
 * Runs the security group client against a Moto-backed AWS endpoint. Each test starts with a new
 * VPC and two groups without ingress rules of their own, puts rules in place with a plain EC2
 * client and calls the method under test. Results are checked in two ways: by reading the ingress
 * back as strings, and by the list of AWS actions the proxy recorded. The second shows that no
 * needless requests are sent and in what order the others go out.
 */
#include "pkg/utils/cloud/aws/clients/securitygroup/securitygroup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/aws_moto_fixture.h"

namespace tq::utils::cloud::aws::securitygroup {
namespace {

namespace awslib = ::tq::aws;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

class SecurityGroupTest : public MotoTest {
 protected:
  void SetUp() override {
    MotoTest::SetUp();
    // Leaves early after a skip or failure in the base setup, which does not stop this function by
    // itself.
    if (IsSkipped() || HasFatalFailure()) return;
    ec2_ = std::make_shared<awslib::EC2>(session_);
    // Shares the client with the setup code, so both work in the same account and region.
    sg_ = std::make_unique<cc>(ec2_);
    vpc_ = ec2_->CreateVpc(Background(), "10.0.0.0/16", {}).value().VpcId;
    group_ = ec2_->CreateSecurityGroup(Background(), "cluster", "d", vpc_, {}).value();
    // A second group in the same VPC: the source of a group-pair rule, and the reason why a search
    // by VPC alone is ambiguous.
    peer_ = ec2_->CreateSecurityGroup(Background(), "peer", "d", vpc_, {}).value();
  }

  void Authorize(awslib::IpPermission p) {
    // A fatal assertion in a helper ends the helper, not the calling test.
    ASSERT_TRUE(ec2_->AuthorizeSecurityGroupIngress(Background(), group_, {p}).ok());
  }

  // The group's ingress as single rules, IPv6 and group pairs spelled out.
  std::vector<std::string> Ingress() {
    // Looked up by id, so the name changes made in the tests do not affect it.
    auto g = sg_->FindSecurityGroup(Background(), {group_, "", "", {}}).value().value();
    std::vector<std::string> out;
    for (const auto& p : g.IpPermissions) {
      // A missing port prints as -1, which keeps it apart from a real port 0.
      std::string ports =
          fmt::format("{} {}-{}", p.IpProtocol, p.FromPort.value_or(-1), p.ToPort.value_or(-1));
      for (const auto& r : p.IpRanges) out.push_back(ports + " " + r.CidrIp);
      for (const auto& r : p.Ipv6Ranges) out.push_back(ports + " " + r.CidrIpv6);
      for (const auto& r : p.UserIdGroupPairs) out.push_back(ports + " " + r.GroupId);
    }
    return out;
  }

  // Fixes everything but the sources: tcp, port 443 at both ends, and the description "platform".
  // The values go by position, so they depend on the field order of the record.
  CreateSecurityGroupRuleOptions Want(std::vector<std::string> sources) {
    return {"cluster", vpc_, {}, std::move(sources), "tcp", 443, 443, "platform"};
  }

  std::shared_ptr<awslib::EC2> ec2_;
  std::unique_ptr<cc> sg_;
  std::string vpc_, group_, peer_;
};

TEST_F(SecurityGroupTest, SyncTouchesOnlyItsOwnRules) {
  // One range that will be wanted, with a different description, and one that will be surplus.
  awslib::IpPermission https{"tcp", 443, 443, {{"10.0.0.0/16", "old"}, {"0.0.0.0/0", {}}},
                             {},    {},  {}};
  Authorize(https);
  // This rule and the next two have to survive: an IPv6 range and a group pair on the same ports,
  // and an IPv4 range on port 22.
  Authorize({"tcp", 443, 443, {}, {{"::/0", {}}}, {}, {}});
  Authorize({"tcp", 443, 443, {}, {}, {}, {{peer_, "", "", "", {}}}});
  Authorize({"tcp", 22, 22, {{"192.168.0.0/16", {}}}, {}, {}, {}});
  Proxy().Clear();
  ASSERT_TRUE(
      sg_->CreateSecurityGroupRule(Background(), Want({"10.0.0.0/16", "172.16.0.0/12"})).ok());
  EXPECT_THAT(Actions(), ElementsAre("DescribeSecurityGroups", "AuthorizeSecurityGroupIngress",
                                     "RevokeSecurityGroupIngress"));
  EXPECT_THAT(Ingress(), UnorderedElementsAre("tcp 443-443 10.0.0.0/16",
                                              "tcp 443-443 172.16.0.0/12", "tcp 443-443 ::/0",
                                              "tcp 443-443 " + peer_, "tcp 22-22 192.168.0.0/16"));
  // The revoke named the one surplus range only.
  for (const auto& r : Proxy().Requests()) {
    if (testing::AwsAction(r) == "RevokeSecurityGroupIngress") {
      // The body is form-encoded, so the slash in the CIDR shows up as %2F.
      EXPECT_THAT(r.body, ::testing::HasSubstr("CidrIp=0.0.0.0%2F0"));
      EXPECT_THAT(r.body, ::testing::Not(::testing::HasSubstr("10.0.0.0")));
    }
  }
  // Converged: a describe only (descriptions do not count).
  Proxy().Clear();
  ASSERT_TRUE(
      sg_->CreateSecurityGroupRule(Background(), Want({"10.0.0.0/16", "172.16.0.0/12"})).ok());
  // Neither an authorise nor a revoke follows when the group already matches, so the call can be
  // repeated at will.
  EXPECT_THAT(Actions(), ElementsAre("DescribeSecurityGroups"));
}

TEST_F(SecurityGroupTest, RuleErrors) {
  Proxy().Clear();
  EXPECT_EQ(sg_->CreateSecurityGroupRule(Background(), Want({})).error().Text(),
            "no sources defined");
  // The empty source list is refused before even the lookup.
  EXPECT_TRUE(Actions().empty());
  auto missing = Want({"10.0.0.0/16"});
  missing.Name = "nope";
  // A group that is not found gets this plain message, without the prefix that failed lookups
  // carry.
  EXPECT_EQ(sg_->CreateSecurityGroupRule(Background(), missing).error().Text(),
            "security group does not exist");
  Proxy().AddFault({"DescribeSecurityGroups", 1, 403, "UnauthorizedOperation", "no"});
  auto denied = sg_->CreateSecurityGroupRule(Background(), Want({"10.0.0.0/16"}));
  // The wrapped error gains a prefix, while the AWS code inside it can still be recognised, as the
  // next check shows.
  EXPECT_THAT(denied.error().Text(), ::testing::StartsWith("failed to find security group: "));
  EXPECT_TRUE(IsAWSErr(denied.error(), "UnauthorizedOperation"));
  // A failed authorise revokes nothing.
  Authorize({"tcp", 443, 443, {{"0.0.0.0/0", {}}}, {}, {}, {}});
  Proxy().AddFault({"AuthorizeSecurityGroupIngress", 1, 400, "InvalidPermission.Malformed", "x"});
  EXPECT_FALSE(sg_->CreateSecurityGroupRule(Background(), Want({"10.0.0.0/16"})).ok());
  EXPECT_THAT(Ingress(), ElementsAre("tcp 443-443 0.0.0.0/0"));
  EXPECT_EQ(sg_->DeleteSecurityGroup(Background(), {}).error().Text(), "unsupported method");
}

TEST_F(SecurityGroupTest, DeleteRuleRevokesOneRange) {
  // Two ranges under the same protocol and ports, which AWS describes as one permission, so the
  // delete has to pick out a single range.
  Authorize({"tcp", 0, 443, {{"0.0.0.0/0", {}}, {"10.1.0.0/16", {}}}, {}, {}, {}});
  DeleteSecurityGroupRuleOptions o{"cluster", vpc_, {},  {"10.1.0.0/16", "0.0.0.0/0"},
                                   "tcp",     0,    443, ""};
  ASSERT_TRUE(sg_->DeleteSecurityGroupRule(Background(), o).ok());
  EXPECT_THAT(Ingress(), ElementsAre("tcp 0-443 0.0.0.0/0"));  // only the first source's
  o.Name = "nope";
  // A missing group is success here, whereas creating a rule reports it as an error.
  EXPECT_TRUE(sg_->DeleteSecurityGroupRule(Background(), o).ok());
  o.Name = "cluster";
  // Port 443 lies within 0-443, yet both ends have to be equal, so 443-443 does not match the
  // rule.
  o.PortFrom = 443;  // other ports: nothing matches
  ASSERT_TRUE(sg_->DeleteSecurityGroupRule(Background(), o).ok());
  EXPECT_THAT(Ingress(), ElementsAre("tcp 0-443 0.0.0.0/0"));
}

TEST_F(SecurityGroupTest, Find) {
  auto all = sg_->FindSecurityGroups(Background(), std::nullopt).value();
  // A lower bound, because without a filter other VPCs in the account add their own groups.
  EXPECT_GE(all.size(), 3u);  // with the VPC's default group
  auto by_vpc = sg_->FindSecurityGroups(Background(), FindSecurityGroupOptions{"", "", vpc_, {}});
  // Exact this time: "cluster", "peer" and the default group that comes with the VPC.
  EXPECT_EQ(by_vpc.value().size(), 3u);
  // The same filter is an error for the singular method, since three groups match.
  EXPECT_EQ(sg_->FindSecurityGroup(Background(), {"", "", vpc_, {}}).error().Text(),
            "multiple security groups found");
  // An unknown name gives an empty optional and no error.
  EXPECT_FALSE(sg_->FindSecurityGroup(Background(), {"", "nope", "", {}}).value());
  auto by_id = sg_->FindSecurityGroup(Background(), {group_, "", "", {}}).value();
  ASSERT_TRUE(by_id);
  EXPECT_EQ(by_id->GroupName, "cluster");
  EXPECT_EQ(by_id->VpcId, vpc_);
  // The tag goes on one group alone, so a filter by tag, without id, name or VPC, is enough to
  // single it out.
  ASSERT_TRUE(ec2_->CreateTags(Background(), {peer_}, {{"role", "peer"}}).ok());
  auto by_tag = sg_->FindSecurityGroup(Background(), {"", "", "", {{"tag:role", "peer"}}}).value();
  ASSERT_TRUE(by_tag);
  EXPECT_EQ(by_tag->GroupId, peer_);
}

}  // namespace
}  // namespace tq::utils::cloud::aws::securitygroup
