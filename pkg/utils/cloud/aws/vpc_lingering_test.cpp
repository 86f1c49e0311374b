/*
 * Runs the removal of what EKS clusters leave behind against an emulated AWS. The fixture first
 * builds a small network with Ensure, and each test then plants load balancers, security groups,
 * interfaces or clusters in it and runs a full Delete or a single cleanup step. Results are
 * checked in two ways: by asking the emulator what is left, and by counting the requests the proxy
 * saw. The proxy can also inject a failure into a chosen request.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pkg/utils/cloud/aws/vpc.h"
#include "testing/aws_moto_fixture.h"

namespace tq::utils::cloud::aws {
namespace {

namespace awslib = ::tq::aws;
using ::testing::HasSubstr;

class LingeringTest : public MotoTest {
 public:
  // Leaves a converged network and a copy of its state for the helpers. OthersStopTheTeardown
  // calls it again after each reset of the emulator.
  void SetUp() override {
    MotoTest::SetUp();
    // ASSERT and SKIP in the base SetUp return from that function alone, so this one has to check
    // before using the session.
    if (IsSkipped() || HasFatalFailure()) return;
    ec2_ = std::make_shared<awslib::EC2>(session_);
    want_.CidrBlock = "10.0.0.0/16";
    // Two private and two public subnets. ALB needs the two public ones and EksCluster the two
    // private ones.
    want_.AvailabilityZones = {{}, 2, 2};
    want_.Name = "net1";
    // A pass may ask to be repeated, so up to three are tried, each with a new client.
    for (int pass = 0; pass < 3; ++pass) {
      auto c = Client();
      auto r = c->Ensure(Background());
      ASSERT_TRUE(r.ok()) << r.error().Text();
      if (r->IsZero()) {
        // Copied out because the client, and its State with it, ends with this loop pass.
        state_ = *c->State;
        break;
      }
    }
    // Also catches a loop that never converged: state_ would still be empty and the size 0.
    ASSERT_EQ(state_.PublicSubnets.size(), 2u);
  }

  std::unique_ptr<VPCClient> Client() {
    return std::move(NewVPCClient(Session{std::nullopt, session_, ""}, want_).value());
  }
  // A client that has found the VPC, as Delete's first step does.
  std::unique_ptr<VPCClient> Found() {
    auto c = Client();
    EXPECT_TRUE(c->Get(Background()).value().found);
    return c;
  }

  // With a group of its own given, the emulator makes none for it.
  void ClassicLB(const std::string& name, const std::string& tag_key, const std::string& value,
                 const std::string& group = "") {
    // The default group gets the same tag as its load balancer, so both are judged alike: "svc-a"
    // of a deleted cluster leaves a group "svc-a-sg" that the teardown can remove too.
    std::string sg = group.empty() ? Group(name + "-sg", {{tag_key, value}}) : group;
    auto r = awslib::CallQuery(*session_, Background(), awslib::kELB, "CreateLoadBalancer",
                               {{"LoadBalancerName", name},
                                {"SecurityGroups.member.1", sg},
                                {"Listeners.member.1.Protocol", "HTTP"},
                                {"Listeners.member.1.LoadBalancerPort", "80"},
                                {"Listeners.member.1.InstancePort", "80"},
                                {"Subnets.member.1", state_.PublicSubnets[0].SubnetId},
                                {"Tags.member.1.Key", tag_key},
                                {"Tags.member.1.Value", value}});
    ASSERT_TRUE(r.ok()) << r.error().Text();
  }

  // Returns the ARN, which is how the code under test names these load balancers in its errors.
  // EXPECT does not leave the function, so a failed call needs the explicit empty return.
  std::string ALB(const std::string& name, const std::string& tag_key, const std::string& value) {
    auto r = awslib::CallQuery(*session_, Background(), awslib::kELBv2, "CreateLoadBalancer",
                               {{"Name", name},
                                {"Subnets.member.1", state_.PublicSubnets[0].SubnetId},
                                {"Subnets.member.2", state_.PublicSubnets[1].SubnetId},
                                {"Tags.member.1.Key", tag_key},
                                {"Tags.member.1.Value", value}});
    EXPECT_TRUE(r.ok()) << r.error().Text();
    if (!r) return "";
    return awslib::Text(awslib::Members(r->result, "LoadBalancers").at(0), "LoadBalancerArn");
  }

  // Returns the new group's ID. The tags alone decide how the teardown judges it.
  std::string Group(const std::string& name, const std::vector<awslib::Tag>& tags) {
    return ec2_
        ->CreateSecurityGroup(Background(), name, "left by a cluster", state_.VpcID,
                              {{"security-group", tags}})
        .value();
  }

  // Makes a live cluster, so that eksClusterExists answers true for this name. The request is sent
  // directly as REST.
  void EksCluster(const std::string& name) {
    nlohmann::json body = {
        {"name", name},
        {"roleArn", "arn:aws:iam::123456789012:role/eks"},
        {"resourcesVpcConfig",
         {{"subnetIds", {state_.PrivateSubnets[0].SubnetId, state_.PrivateSubnets[1].SubnetId}}}}};
    auto r = awslib::CallRest(*session_, Background(), awslib::kEKS, "CreateCluster", "POST",
                              "/clusters", &body);
    ASSERT_TRUE(r.ok()) << r.error().Text();
  }

  // Returns the number of the pass that finished. An error from Delete ends it at once, while
  // running out of passes gives "not done". Each pass has a new client, so nothing carries over in
  // memory.
  Result<int> Teardown(int max_passes = 6) {
    for (int pass = 1; pass <= max_passes; ++pass) {
      TQ_ASSIGN_OR_RETURN(bool done, Client()->Delete(Background()));
      if (done) return pass;
    }
    return Error("not done");
  }

  std::shared_ptr<awslib::EC2> ec2_;
  VPC want_;
  VPCState state_;
};

// Plants one leftover of each kind for the cluster "old", which was never created here and so
// reads as deleted. The teardown must remove them all and then the VPC.
TEST_F(LingeringTest, WhatDeletedClustersLeftIsRemoved) {
  ClassicLB("svc-a", "kubernetes.io/cluster/old", "owned");
  std::string alb = ALB("svc-b", "kubernetes.io/cluster/old", "owned");
  // The two groups cover both ways to name an owner: the cluster in the tag's key, and the cluster
  // in the tag's value.
  std::string by_prefix = Group("old-nodes", {{"kubernetes.io/cluster/old", "owned"}});
  std::string by_eks = Group("old-cp", {{"aws:eks:cluster-name", "old"}});
  // Created without an attachment and with the CNI's tag key, which is what deleteLingeringENI
  // looks for.
  auto eni = awslib::CallQuery(*session_, Background(), awslib::kEC2, "CreateNetworkInterface",
                               {{"SubnetId", state_.PrivateSubnets[0].SubnetId},
                                {"TagSpecification.1.ResourceType", "network-interface"},
                                {"TagSpecification.1.Tag.1.Key", std::string(kCNIInstanceIDTagKey)},
                                {"TagSpecification.1.Tag.1.Value", "i-0123"}});
  ASSERT_TRUE(eni.ok()) << eni.error().Text();

  auto passes = Teardown();
  ASSERT_TRUE(passes.ok()) << passes.error().Text();
  // One classic and one application load balancer: both APIs call the action DeleteLoadBalancer,
  // so they share a count.
  EXPECT_EQ(Proxy().Count("DeleteLoadBalancer"), 2);
  EXPECT_EQ(Proxy().Count("DeleteNetworkInterface"), 1);
  EXPECT_TRUE(awslib::ELB(session_).DescribeLoadBalancers(Background()).value().empty());
  EXPECT_TRUE(awslib::ELBv2(session_).DescribeLoadBalancers(Background()).value().empty());
  EXPECT_TRUE(ec2_->DescribeVpcs(Background(), {{{"tag:Name", {"net1"}}}, {}}).value().empty());
}

// Each case plants one object that must not be deleted, and expects an error naming it before any
// load balancer or subnet is removed.
TEST_F(LingeringTest, OthersStopTheTeardown) {
  // The wanted text is matched as a part of the message. The group cases end at "sg-" because the
  // rest of the ID is not known beforehand.
  struct Case {
    std::string name;
    std::function<void(LingeringTest&)> make;
    std::string want;
  };
  std::vector<Case> cases = {
      {"shared classic load balancer",
       [](LingeringTest& t) { t.ClassicLB("keep-me", "kubernetes.io/cluster/old", "shared"); },
       "found the following load balancers which are not managed by Tessary: keep-me, please "
       "delete them manually to proceed"},
      {"load balancer of a live cluster",
       [](LingeringTest& t) {
         t.EksCluster("live");
         t.ClassicLB("live-lb", "kubernetes.io/cluster/live", "owned");
       },
       "found the following load balancers which are not managed by Tessary: live-lb, please "
       "delete them manually to proceed"},
      {"untagged group",
       [](LingeringTest& t) {
         t.Group("stray", {{"team", "ops"}});
       },
       "found the following security groups which are not managed by Tessary: sg-"},
      {"group of a live cluster",
       [](LingeringTest& t) {
         t.EksCluster("live");
         t.Group("live-cp", {{"aws:eks:cluster-name", "live"}});
       },
       "found the following security groups which are not managed by Tessary: sg-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(*this);
    // Cleared after the case's setup, so that the counts below cover the Delete call alone.
    Proxy().Clear();
    auto r = Client()->Delete(Background());
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().Text(), HasSubstr(c.want));
    EXPECT_EQ(Proxy().Count("DeleteLoadBalancer"), 0);
    // The lingering check comes before the subnet steps in Delete, so its error leaves the network
    // standing.
    EXPECT_EQ(Proxy().Count("DeleteSubnet"), 0);
    // Without a fresh emulator, the object of one case would also stop the next one, perhaps with
    // the wrong message.
    ASSERT_TRUE(moto_->Reset().ok());
    SetUp();
  }
}

// One load balancer could go and the other has no owning cluster. Both must survive, as the error
// comes before the first deletion.
TEST_F(LingeringTest, TwoApplicationLoadBalancersOneUnowned) {
  ALB("gone", "kubernetes.io/cluster/old", "owned");
  std::string stray = ALB("stray", "team", "ops");
  auto r = Client()->Delete(Background());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(),
            "found the following load balancers which are not managed by "
            "Tessary: " +
                stray + ", please delete them manually to proceed");
  EXPECT_EQ(awslib::ELBv2(session_).DescribeLoadBalancers(Background()).value().size(), 2u);
}

// With 21 load balancers the tag request is split into 20 and 1, hence two DescribeTags calls, and
// the results of both batches must be acted on: 21 deletions.
TEST_F(LingeringTest, TagsAreAskedForInBatchesOfTwenty) {
  for (int i = 0; i < 21; ++i) {
    ClassicLB("lb-" + std::to_string(i), "kubernetes.io/cluster/old", "owned");
  }
  Proxy().Clear();
  // The step is called on its own, so the client must already have looked up the VPC; Found does
  // that.
  ASSERT_TRUE(Found()->deleteLingeringEKSELBs(Background()).ok());
  EXPECT_EQ(Proxy().Count("DescribeTags"), 2);
  EXPECT_EQ(Proxy().Count("DeleteLoadBalancer"), 21);
}

// Covers the three outcomes of the lookup: present, gone and failed.
TEST_F(LingeringTest, ClusterLookup) {
  EksCluster("live");
  auto c = Client();
  EXPECT_TRUE(c->eksClusterExists(Background(), "live").value());
  EXPECT_FALSE(c->eksClusterExists(Background(), "gone").value());
  // A bare 404 also means gone; other failures are errors.
  Proxy().AddFault({"GET /clusters/bare", 1, 404, "", ""});
  EXPECT_FALSE(c->eksClusterExists(Background(), "bare").value());
  Proxy().AddFault({"GET /clusters/denied", 1, 403, "AccessDeniedException", "no"});
  auto denied = c->eksClusterExists(Background(), "denied");
  // A refusal must not read as "gone", or the leftovers of a live cluster would be deleted.
  ASSERT_FALSE(denied.ok());
  EXPECT_THAT(denied.error().Text(), HasSubstr("failed to describe EKS cluster \"denied\": "));
  // The status can still be read through the added message.
  EXPECT_TRUE(IsAWSErrRequestFailureStatusCode(denied.error(), 403));
}

// A group still in use gives false, not an error, and the next call finishes the job.
TEST_F(LingeringTest, GroupInUseIsNotDoneYet) {
  Group("old-cp", {{"aws:eks:cluster-name", "old"}});
  Group("old-nodes", {{"kubernetes.io/cluster/old", "owned"}});
  // Delete's step before: the control-plane group goes.
  ASSERT_TRUE(DeleteSecurityGroup(Background(), *ec2_, "net1-eks-cluster", state_.VpcID).value());
  Proxy().AddFault({"DeleteSecurityGroup", 1, 400, "DependencyViolation", "in use"});
  auto first = Found()->deleteLingeringEKSSecurityGroups(Background());
  ASSERT_TRUE(first.ok()) << first.error().Text();
  // The injected DependencyViolation hits the first lingering group. The result is ok, with the
  // value "not yet".
  EXPECT_FALSE(*first);
  EXPECT_EQ(Proxy().Count("DeleteSecurityGroup"), 2);  // the second lingering group waits
  auto second = Found()->deleteLingeringEKSSecurityGroups(Background());
  ASSERT_TRUE(second.ok()) << second.error().Text();
  EXPECT_TRUE(*second);
  // One call for the control-plane group, one refused, then two that succeed: 4 in total.
  EXPECT_EQ(Proxy().Count("DeleteSecurityGroup"), 4);
}

}  // namespace
}  // namespace tq::utils::cloud::aws
