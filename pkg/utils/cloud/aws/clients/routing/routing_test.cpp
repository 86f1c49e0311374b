/*
 * Tests the routing client on a real table in a Moto-backed AWS endpoint. The fixture uses a plain
 * EC2 client to build two VPCs, a peering between them, an internet gateway and a tagged route
 * table. The tests then change routes through the routing client and read the table back as short
 * strings. The proxy's record shows which calls were made, and its faults stand for refusals by
 * AWS.
 */
#include "pkg/utils/cloud/aws/clients/routing/routing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/aws_moto_fixture.h"

namespace tq::utils::cloud::aws::routing {
namespace {

namespace awslib = ::tq::aws;
using ::testing::UnorderedElementsAre;

class RoutingTest : public MotoTest {
 protected:
  void SetUp() override {
    MotoTest::SetUp();
    // Stops here when the base setup skipped or failed, since session_ cannot be relied on then.
    if (IsSkipped() || HasFatalFailure()) return;
    // Builds the surroundings and adds the internet gateway route, which the routing client has no
    // method for.
    ec2_ = std::make_shared<awslib::EC2>(session_);
    routes_ = New(session_);
    vpc_ = ec2_->CreateVpc(Background(), "10.0.0.0/16", {}).value().VpcId;
    peer_vpc_ = ec2_->CreateVpc(Background(), "10.1.0.0/16", {}).value().VpcId;
    // Both VPCs belong to this session, so peer owner and region stay empty.
    peering_ = ec2_->CreateVpcPeeringConnection(Background(), {vpc_, peer_vpc_, "", "", {}})
                   .value()
                   .VpcPeeringConnectionId;
    igw_ = ec2_->CreateInternetGateway(Background(), {}).value().InternetGatewayId;
    // A route to an internet gateway needs the gateway attached to the table's VPC.
    ASSERT_TRUE(ec2_->AttachInternetGateway(Background(), igw_, vpc_).ok());
    // The tag lets the first test find this table by a tag filter as well as by id.
    table_ = ec2_->CreateRouteTable(Background(), vpc_,
                                    {{"route-table", {{"corvane.io/managed", "true"}}}})
                 .value()
                 .RouteTableId;
  }

  std::vector<std::string> Routes() {
    auto t = routes_->FindRoutingTables(Background(), {{{"route-table-id", table_}}}).value();
    std::vector<std::string> out;
    for (const auto& r : t.at(0).Routes) {
      out.push_back(r.DestinationCidrBlock + " " + r.GatewayId + r.VpcPeeringConnectionId +
                    r.TransitGatewayId);
    }
    return out;
  }

  std::shared_ptr<awslib::EC2> ec2_;
  std::unique_ptr<Interface> routes_;
  std::string vpc_, peer_vpc_, peering_, igw_, table_;
};

TEST_F(RoutingTest, PeeringRoutesComeAndGo) {
  ASSERT_TRUE(
      routes_->CreatePeeringRoute(Background(), {"10.1.0.0/24", "", peering_, table_}).ok());
  ASSERT_TRUE(
      routes_->CreatePeeringRoute(Background(), {"10.1.1.0/24", "", peering_, table_}).ok());
  // A route with another kind of target, there to show that removal by peering id leaves it alone.
  ASSERT_TRUE(ec2_->CreateRoute(Background(), {table_, "0.0.0.0/0", igw_, "", "", ""}).ok());
  // The local route was not created by the test; it comes with the table and covers the VPC's own
  // range.
  EXPECT_THAT(Routes(), UnorderedElementsAre("10.0.0.0/16 local", "10.1.0.0/24 " + peering_,
                                             "10.1.1.0/24 " + peering_, "0.0.0.0/0 " + igw_));
  // Both ids: only routes naming both, so none here.
  ASSERT_TRUE(routes_->DeletePeeringRoutes(Background(), {"tgw-1", peering_, table_}).ok());
  // Still the local route, two peering routes and the internet route: the peering id matches two
  // of them, but none names tgw-1.
  EXPECT_EQ(Routes().size(), 4u);
  // An empty gateway id puts no limit on the gateway, so the peering id alone decides and both
  // peering routes go.
  ASSERT_TRUE(routes_->DeletePeeringRoutes(Background(), {"", peering_, table_}).ok());
  EXPECT_THAT(Routes(), UnorderedElementsAre("10.0.0.0/16 local", "0.0.0.0/0 " + igw_));
  // Removal by destination works for an internet gateway route too, as no target is compared.
  ASSERT_TRUE(routes_->DeleteRoute(Background(), {"0.0.0.0/0", table_}).ok());
  EXPECT_THAT(Routes(), UnorderedElementsAre("10.0.0.0/16 local"));
  // Both filters have to hold. The VPC's main table shares the vpc-id but lacks the tag, which
  // leaves one result.
  auto managed = routes_->FindRoutingTables(
      Background(), {{{"tag:corvane.io/managed", "true"}, {"vpc-id", vpc_}}});
  ASSERT_EQ(managed.value().size(), 1u);
  EXPECT_EQ(managed.value()[0].RouteTableId, table_);
}

TEST_F(RoutingTest, TargetsAreCheckedBeforeAnyCall) {
  // Forgets the setup's calls, so that an empty action list below can prove that nothing was sent.
  Proxy().Clear();
  EXPECT_EQ(routes_->CreatePeeringRoute(Background(), {"10.1.0.0/24", "tgw-1", peering_, table_})
                .error()
                .Text(),
            "gateway ID and peering ID are mutually exclusive");
  EXPECT_EQ(
      routes_->CreatePeeringRoute(Background(), {"10.1.0.0/24", "", "", table_}).error().Text(),
      "neither gateway or peering id is defined");
  EXPECT_EQ(routes_->DeletePeeringRoutes(Background(), {"", "", table_}).error().Text(),
            "neither gateway or peering id is defined");
  // All three refusals above happened without a request to AWS.
  EXPECT_TRUE(Actions().empty());
  Proxy().AddFault({"CreateRoute", 1, 400, "InvalidRouteTableID.NotFound", "no"});
  auto r = routes_->CreatePeeringRoute(Background(), {"10.1.0.0/24", "", peering_, "rtb-x"});
  // The AWS error code reaches the caller unchanged by the routing client.
  EXPECT_TRUE(IsAWSErr(r.error(), "InvalidRouteTableID.NotFound"));
}

}  // namespace
}  // namespace tq::utils::cloud::aws::routing
