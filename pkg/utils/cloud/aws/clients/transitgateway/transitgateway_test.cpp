/*
 * Runs the transit gateway client against an AWS emulator behind a proxy that records requests and
 * can inject faults or scripted answers. The fixture builds a gateway, a VPC and two subnets with
 * a plain EC2 client, and the tests then act through the interface. Assertions cover both the
 * returned values and the request bodies, since the state filter and the DNS option are visible
 * just on the wire. Tests clear the proxy's record before the step whose requests they examine.
 */
#include "pkg/utils/cloud/aws/clients/transitgateway/transitgateway.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/base/strings.h"
#include "testing/aws_moto_fixture.h"

namespace tq::utils::cloud::aws::transitgateway {
namespace {

namespace awslib = ::tq::aws;
using ::testing::HasSubstr;

// Each test gets its own gateway, VPC and subnets, created in SetUp, so attachments made by one
// test are not held in the members of another.
class TransitGatewayTest : public MotoTest {
 protected:
  void SetUp() override {
    MotoTest::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so it has to be
    // checked here before the session is used.
    if (IsSkipped() || HasFatalFailure()) return;
    ec2_ = std::make_shared<awslib::EC2>(session_);
    tgw_client_ = New(session_);
    tgw_ = ec2_->CreateTransitGateway(Background(), "hub", {}).value().TransitGatewayId;
    vpc_ = ec2_->CreateVpc(Background(), "10.0.0.0/16", {}).value().VpcId;
    // Two subnets, so that the list encoding can be checked past its first element.
    for (const char* cidr : {"10.0.0.0/24", "10.0.1.0/24"}) {
      subnets_.push_back(
          ec2_->CreateSubnet(Background(), {"euw2-az1", cidr, vpc_, {}}).value().SubnetId);
    }
  }

  // The values of the "state" filter the last describe of attachments sent.
  std::vector<std::string> StatesAsked() {
    std::vector<std::string> out;
    for (const auto& r : Proxy().Requests()) {
      if (testing::AwsAction(r) != "DescribeTransitGatewayVpcAttachments") continue;
      // Starting over at each describe leaves the values of the last one.
      out.clear();
      for (auto part : strings::Split(r.body, "&")) {
        // Relies on FindTransitAttachments pushing the state filter first; behind another filter
        // its values would have a different prefix.
        if (part.starts_with("Filter.1.Value."))
          out.push_back(std::string(strings::Cut(part, "=").after));
      }
    }
    return out;
  }

  std::shared_ptr<awslib::EC2> ec2_;
  std::unique_ptr<Interface> tgw_client_;
  std::string tgw_, vpc_;
  std::vector<std::string> subnets_;
};

TEST_F(TransitGatewayTest, AttachFindDetach) {
  EXPECT_EQ(tgw_client_->GetTransitGateway(Background(), {tgw_}).value()->TransitGatewayId, tgw_);
  auto unknown = tgw_client_->GetTransitGateway(Background(), {"tgw-0000"});
  // Accepts either answer for an unknown id: an error from EC2 or an empty optional.
  EXPECT_TRUE(!unknown.ok() || !*unknown);
  EXPECT_EQ(tgw_client_->FindTransitGateways(Background()).value().size(), 1u);

  Proxy().Clear();
  auto att = tgw_client_->AttachTransitGateway(
      Background(), {false, vpc_, subnets_, {{"network", "net1"}}, tgw_});
  ASSERT_TRUE(att.ok()) << att.error().Text();
  for (const auto& r : Proxy().Requests()) {
    if (testing::AwsAction(r) == "CreateTransitGatewayVpcAttachment") {
      // EnableDNS was passed as false, which must reach EC2 as an explicit value.
      EXPECT_THAT(r.body, HasSubstr("Options.DnsSupport=disable"));
      EXPECT_THAT(r.body, HasSubstr("TagSpecifications.1.ResourceType=transit-gateway-attachment"));
      EXPECT_THAT(r.body, HasSubstr("SubnetIds.2=" + subnets_[1]));
    }
  }
  // A second attachment of the same VPC to the same gateway.
  auto dup = tgw_client_->AttachTransitGateway(Background(), {true, vpc_, subnets_, {}, tgw_});
  ASSERT_FALSE(dup.ok());
  EXPECT_TRUE(IsDuplicateAttachmentErr(dup.error())) << dup.error().Text();
  // Wrapping puts the AWS error one level down, where the predicate does not look.
  EXPECT_FALSE(IsDuplicateAttachmentErr(dup.error().Wrap("attaching")));

  Proxy().Clear();
  // The positions are attachment id, gateway id, network id, NotStates and States.
  auto live = tgw_client_->FindTransitAttachments(Background(),
                                                  {"", tgw_, vpc_, {"deleted", "rejected"}, {}});
  ASSERT_EQ(live.value().size(), 1u);
  EXPECT_EQ(live.value()[0].TransitGatewayAttachmentId, att->TransitGatewayAttachmentId);
  // The 13 known states less the two excluded, in the order of AttachmentStates().
  EXPECT_EQ(StatesAsked(),
            (std::vector<std::string>{"available", "deleting", "failed", "failing", "initiating",
                                      "initiatingRequest", "modifying", "pending",
                                      "pendingAcceptance", "rejecting", "rollingBack"}));
  auto one = tgw_client_->FindTransitAttachment(
      Background(), {att->TransitGatewayAttachmentId, "", "", {"deleted"}, {}});
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->VpcId, vpc_);

  // The middle field is the network id, so this detaches by VPC alone.
  ASSERT_TRUE(tgw_client_->DetachTransitGateway(Background(), {"", vpc_, ""}).ok());
  auto gone = tgw_client_->FindTransitAttachment(
      Background(), {att->TransitGatewayAttachmentId, "", "", {"deleted"}, {}});
  // The lookup leaves out "deleted", so a finished detach shows up as no match and yields the
  // sentinel.
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(IsTop(gone.error(), ErrNoTransitGatewayAttachment));
  // Neither list: every state but "deleted".
  Proxy().Clear();
  ASSERT_TRUE(tgw_client_->FindTransitAttachments(Background(), {"", "", vpc_, {}, {}}).ok());
  // 13 states less "deleted".
  EXPECT_EQ(StatesAsked().size(), 12u);
}

TEST_F(TransitGatewayTest, DetachSkipsAttachmentsAlreadyGone) {
  // A second gateway gives the one VPC two attachments, so a detach by VPC has two deletes to
  // make.
  std::string second =
      ec2_->CreateTransitGateway(Background(), "hub2", {}).value().TransitGatewayId;
  ASSERT_TRUE(
      tgw_client_->AttachTransitGateway(Background(), {true, vpc_, subnets_, {}, tgw_}).ok());
  ASSERT_TRUE(
      tgw_client_->AttachTransitGateway(Background(), {true, vpc_, subnets_, {}, second}).ok());
  // Fails one delete as though that attachment had vanished between the listing and the delete.
  Proxy().AddFault({"DeleteTransitGatewayVpcAttachment", 1, 400,
                    "InvalidTransitGatewayAttachmentID.NotFound", "gone"});
  ASSERT_TRUE(tgw_client_->DetachTransitGateway(Background(), {"", vpc_, ""}).ok());
  // A count of two shows that the loop went on after the failed delete.
  EXPECT_EQ(Proxy().Count("DeleteTransitGatewayVpcAttachment"), 2);
  // Another failure is returned (the faulted one is still there).
  Proxy().AddFault({"DeleteTransitGatewayVpcAttachment", 1, 403, "UnauthorizedOperation", "no"});
  // Adding the gateway id narrows the listing to the attachment on the first gateway.
  auto r = tgw_client_->DetachTransitGateway(Background(), {"", vpc_, tgw_});
  EXPECT_TRUE(IsAWSErr(r.error(), "UnauthorizedOperation"));
}

TEST_F(TransitGatewayTest, AcceptGoesToTheOwner) {
  auto att = tgw_client_->AttachTransitGateway(Background(), {true, vpc_, subnets_, {}, tgw_});
  ASSERT_TRUE(att.ok());
  // The emulator cannot accept; the answer is scripted.
  Proxy().Clear();
  // An empty response element is enough, because the client ignores the attachment in the answer.
  Proxy().AddScript({"AcceptTransitGatewayVpcAttachment", 1,
                     "<AcceptTransitGatewayVpcAttachmentResponse/>", nullptr});
  EXPECT_TRUE(
      tgw_client_->AcceptTransitGatewayAttachment(Background(), {att->TransitGatewayAttachmentId})
          .ok());
  for (const auto& r : Proxy().Requests()) {
    EXPECT_THAT(r.body, HasSubstr("TransitGatewayAttachmentId=" + att->TransitGatewayAttachmentId));
  }
  Proxy().AddFault({"AcceptTransitGatewayVpcAttachment", 1, 400, "IncorrectState", "not pending"});
  auto r =
      tgw_client_->AcceptTransitGatewayAttachment(Background(), {att->TransitGatewayAttachmentId});
  // The AWS code has to survive the trip through the client for callers to react to it.
  EXPECT_TRUE(IsAWSErr(r.error(), "IncorrectState"));
}

TEST_F(TransitGatewayTest, ChecksBeforeAnyCall) {
  Proxy().Clear();
  struct Case {
    std::function<Result<void>()> call;
    std::string want;
  };
  auto& c = *tgw_client_;
  auto ctx = Background();
  // Drops the value and keeps the error, so calls with different result types fit the one
  // std::function signature.
  auto v = [](auto r) -> Result<void> {
    if (!r) return std::move(r).error();
    return Ok();
  };
  std::vector<Case> cases = {
      {[&] {
         // Everything is empty here, so the expected text also fixes the order: subnets are
         // checked before the ids.
         return v(c.AttachTransitGateway(ctx, {false, "", {}, {}, ""}));
       },
       "a minimum of one subnets is required"},
      {[&] {
         return v(c.AttachTransitGateway(ctx, {false, vpc_, subnets_, {}, ""}));
       },
       "no transit gateway id defined"},
      {[&] {
         return v(c.AttachTransitGateway(ctx, {false, "", subnets_, {}, tgw_}));
       },
       "no network id defined"},
      {[&] { return v(c.GetTransitGateway(ctx, {""})); }, "no transit gateway id defined"},
      {[&] { return c.AcceptTransitGatewayAttachment(ctx, {""}); }, "no attachment id defined"},
      {[&] {
         return v(c.FindTransitAttachments(ctx, {"", tgw_, "", {"deleted"}, {"available"}}));
       },
       "either states or not states, not both"},
      {[&] {
         // A state list does not replace an id, so this is refused as well.
         return v(c.FindTransitAttachments(ctx, {"", "", "", {}, {"available"}}));
       },
       "must define one or more gateway or network id"},
      {[&] {
         return c.DetachTransitGateway(ctx, {"", "", ""});
       },
       "must have gateway or network id when no attachment id defined"},
  };
  for (const auto& k : cases) {
    auto r = k.call();
    ASSERT_FALSE(r.ok()) << k.want;
    EXPECT_EQ(r.error().Text(), k.want);
  }
  // Every case must have failed locally; one recorded action would mean a check came after a
  // request.
  EXPECT_TRUE(Actions().empty());
}

}  // namespace
}  // namespace tq::utils::cloud::aws::transitgateway
