/*
 * Runs the peering client against a Moto-backed AWS endpoint, with two sessions that play the
 * requester and the accepter. The fixture creates one VPC on each side, and the tests then take a
 * connection from request through acceptance to deletion. A proxy between client and endpoint
 * records the requests and can inject faults, which lets the tests check what was sent and what
 * was held back.
 */
#include "pkg/utils/cloud/aws/clients/peering/peering.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/aws_moto_fixture.h"

namespace tq::utils::cloud::aws::peering {
namespace {

namespace awslib = ::tq::aws;
using ::testing::HasSubstr;
using ::testing::Not;

// Used twice: in the ARN of the role assumed for the peer session, and as the owner of the
// accepting VPC in create requests.
constexpr char kPeerAccount[] = "111111111111";

class PeeringTest : public MotoTest {
 protected:
  void SetUp() override {
    MotoTest::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so without this
    // check the code below would run with no usable session.
    if (IsSkipped() || HasFatalFailure()) return;
    // The peer: another account, another region.
    peer_session_ = AssumeRoleFromSession(
        session_, "eu-west-1", std::string("arn:aws:iam::") + kPeerAccount + ":role/peer");
    // Same class on both sides; the session alone decides whose account and region a call acts in.
    mine_ = New(session_);
    theirs_ = New(peer_session_);
    vpc_ = awslib::EC2(session_).CreateVpc(Background(), "10.0.0.0/16", {}).value().VpcId;
    auto peer_vpc = awslib::EC2(peer_session_).CreateVpc(Background(), "10.1.0.0/16", {});
    // Checked before the value is read, because this is the first call that depends on the assumed
    // role.
    ASSERT_TRUE(peer_vpc.ok()) << peer_vpc.error().Text();
    peer_vpc_ = peer_vpc->VpcId;
  }

  AwsSession peer_session_;
  std::unique_ptr<Interface> mine_, theirs_;
  std::string vpc_, peer_vpc_;
};

TEST_F(PeeringTest, AcrossAccountsAndRegions) {
  // By position: no NetworkID, the peer's VPC as destination, no PeeringID, our VPC as source, and
  // no states. The connection can thus be looked up before its id is known.
  FindPeeringConnectionOptions find{"", peer_vpc_, "", vpc_, {}};
  // Nothing has been requested yet, which is an empty optional and not an error.
  EXPECT_FALSE(mine_->GetPeeringConnection(Background(), find).value());

  auto made = mine_->CreatePeeringConnection(
      Background(), {vpc_, kPeerAccount, peer_vpc_, "eu-west-1", {{"network", "net1"}}});
  ASSERT_TRUE(made.ok()) << made.error().Text();
  std::string id = made->VpcPeeringConnectionId;
  auto found = mine_->GetPeeringConnection(Background(), find).value();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->VpcPeeringConnectionId, id);
  ASSERT_TRUE(found->Status);
  // A new request moves from the first state to the second by itself, so either may be seen here.
  EXPECT_THAT(found->Status->Code, ::testing::AnyOf("initiating-request", "pending-acceptance"));
  EXPECT_EQ(found->Tags.at(0).Key, "network");

  // Accepted on the peer's side, through a client for its session.
  auto accepted = theirs_->AcceptPeeringConnection(Background(), {id});
  ASSERT_TRUE(accepted.ok()) << accepted.error().Text();
  // Looked up again because the earlier copy still holds the state from before the acceptance.
  found = mine_->GetPeeringConnection(Background(), find).value();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Status->Code, "active");
  // The peer sees it with its VPC as the accepter; by either side's id.
  FindPeeringConnectionOptions either{peer_vpc_, "", "", "", {"active", "pending-acceptance"}};
  EXPECT_EQ(theirs_->FindPeeringConnections(Background(), either).value().size(), 1u);
  // Same VPC but a state the connection is not in, so it is States that empties the result.
  either.States = {"expired"};
  EXPECT_TRUE(theirs_->FindPeeringConnections(Background(), either).value().empty());

  ASSERT_TRUE(mine_->DeletePeeringConnection(Background(), {id}).ok());
  // Deleted connections are never returned, even when asked for.
  FindPeeringConnectionOptions deleted{vpc_, "", "", "", {"deleted"}};
  EXPECT_TRUE(mine_->FindPeeringConnections(Background(), deleted).value().empty());
  // The filter that found the connection above now finds nothing, since deleted entries are
  // dropped.
  EXPECT_FALSE(mine_->GetPeeringConnection(Background(), find).value());
}

TEST_F(PeeringTest, EmptyOptionalParametersAreLeftOut) {
  std::string other =
      awslib::EC2(session_).CreateVpc(Background(), "10.2.0.0/16", {}).value().VpcId;
  // Clears the calls made by the setup, so the loop below looks at this test's requests.
  Proxy().Clear();
  auto made = mine_->CreatePeeringConnection(Background(), {vpc_, "", other, "", {}});
  ASSERT_TRUE(made.ok()) << made.error().Text();
  for (const auto& r : Proxy().Requests()) {
    if (testing::AwsAction(r) != "CreateVpcPeeringConnection") continue;
    // The parameter name would appear in the body even with an empty value, so its absence shows
    // that the parameter was left out altogether.
    EXPECT_THAT(r.body, Not(HasSubstr("PeerRegion")));
    EXPECT_THAT(r.body, Not(HasSubstr("PeerOwnerId")));
    EXPECT_THAT(r.body, Not(HasSubstr("TagSpecification")));
  }
  // Same account and region: accepted by the requester's own client.
  ASSERT_TRUE(mine_->AcceptPeeringConnection(Background(), {made->VpcPeeringConnectionId}).ok());
}

TEST_F(PeeringTest, LookupErrors) {
  Proxy().Clear();
  auto unknown = theirs_->AcceptPeeringConnection(Background(), {"pcx-0000"});
  ASSERT_FALSE(unknown.ok());
  EXPECT_TRUE(IsTop(unknown.error(), ErrPeeringConnectionNotFound));
  // Shows that the error came from the lookup and that no accept request was sent.
  EXPECT_EQ(Proxy().Count("AcceptVpcPeeringConnection"), 0);

  // Two requests between the same pair of VPCs, neither accepted nor deleted, so a filter on vpc_
  // matches both.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(mine_
                    ->CreatePeeringConnection(Background(),
                                              {vpc_, kPeerAccount, peer_vpc_, "eu-west-1", {}})
                    .ok());
  }
  auto two = mine_->GetPeeringConnection(Background(), {vpc_, "", "", "", {}});
  ASSERT_FALSE(two.ok());
  EXPECT_TRUE(IsTop(two.error(), ErrMultipleConnectionsFound));
  EXPECT_EQ(two.error().Text(), "multiple connections found by filter");
  // The same two connections are no problem for the plural method, and empty options match both.
  EXPECT_EQ(mine_->FindPeeringConnections(Background(), {}).value().size(), 2u);

  Proxy().AddFault({"DescribeVpcPeeringConnections", 1, 403, "UnauthorizedOperation", "no"});
  auto denied = mine_->FindPeeringConnections(Background(), {});
  // The AWS error code can still be recognised after passing through the peering client.
  EXPECT_TRUE(IsAWSErr(denied.error(), "UnauthorizedOperation"));
}

}  // namespace
}  // namespace tq::utils::cloud::aws::peering
