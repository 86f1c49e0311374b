/*
 * Runs the VPC client against an emulated AWS through whole lives of a network: build, repeat,
 * repair and tear down. A proxy records each request and can inject faults or rewritten answers,
 * which is how slow gateways and refusals are played. Most tests converge a network, look at it
 * through a separate EC2 client, and then check either what is left or which actions were sent.
 * Much of the checking concerns ownership: objects with the platform's names but without its mark
 * may be used, yet must survive removal.
 */
#include "pkg/utils/cloud/aws/vpc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "lib/base/strings.h"
#include "testing/aws_moto_fixture.h"

namespace tq::utils::cloud::aws {
namespace {

namespace awslib = ::tq::aws;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The marker text keeps a missing tag apart from one with an empty value, so tests can assert that
// a mark is absent.
std::string TagValue(const std::vector<awslib::Tag>& tags, const std::string& key) {
  for (const auto& t : tags) {
    if (t.Key == key) return t.Value;
  }
  return "<absent>";
}

// Keeps the order of the answer, which the sorting check depends on.
std::vector<std::string> Keys(const std::vector<awslib::Tag>& tags) {
  std::vector<std::string> out;
  for (const auto& t : tags) out.push_back(t.Key);
  return out;
}

// Goes by the action's prefix. Anything that is not a known kind of read counts as a write, so an
// unexpected action makes a "only reads" check fail and does not slip through.
bool IsWrite(const std::string& action) {
  return !action.starts_with("Describe") && !action.starts_with("Get") &&
         !action.starts_with("List");
}

class VpcTest : public MotoTest {
 protected:
  void SetUp() override {
    MotoTest::SetUp();
    // A skip or failure in the base SetUp does not stop this one, and the session may not be
    // usable then.
    if (IsSkipped() || HasFatalFailure()) return;
    // A client beside the one under test, used to plant other people's objects and to see what
    // really exists.
    ec2_ = std::make_shared<awslib::EC2>(session_);
  }

  // Three zones of each kind by default; many tests use 1 and 1 to keep to a single gateway. The
  // "team" tag stands for a user's own tags.
  VPC Wanted(int priv = 3, int pub = 3) {
    VPC v;
    v.CidrBlock = "10.0.0.0/16";
    v.AvailabilityZones = {{}, priv, pub};
    v.Name = "net1";
    v.Tags = {{"team", "blue"}};
    return v;
  }

  // Returns null when the client cannot be made, after recording the failure, so that Converge can
  // stop without a crash.
  std::unique_ptr<VPCClient> Client(VPC v) {
    auto c = NewVPCClient(Session{std::nullopt, session_, ""}, std::move(v));
    EXPECT_TRUE(c.ok()) << c.error().Text();
    return c ? std::move(*c) : nullptr;
  }

  // Runs Ensure with a new client per pass, as the providers do, until it is
  // done; the number of passes it took.
  int Converge(const VPC& v, int max_passes = 3) {
    // Returns -1 for an error as well as for too few passes, so comparing with the expected count
    // catches both.
    for (int pass = 1; pass <= max_passes; ++pass) {
      auto c = Client(v);
      if (!c) return -1;
      auto r = c->Ensure(Background());
      EXPECT_TRUE(r.ok()) << r.error().Text();
      if (!r.ok()) return -1;
      // A zero result asks for no further pass.
      if (r->IsZero()) return pass;
    }
    return -1;
  }

  // Delete passes until done; the number of passes.
  Result<int> Teardown(const VPC& v, int max_passes = 6) {
    for (int pass = 1; pass <= max_passes; ++pass) {
      auto c = Client(v);
      // An error from Delete goes back to the test at once; just a false is tried again.
      TQ_ASSIGN_OR_RETURN(bool done, c->Delete(Background()));
      if (done) return pass;
    }
    return Error("not done");
  }

  std::shared_ptr<awslib::EC2> ec2_;
};

// The full life with three zones: build, check every object and its links, run once more without a
// write, and remove everything.
TEST_F(VpcTest, EnsureBuildsTheNetworkAndAConvergedPassOnlyReads) {
  VPC want = Wanted();
  ASSERT_EQ(Converge(want), 1);

  auto c = Client(want);
  // Converge throws its clients away, so this Ensure fills the State of one that the test can look
  // at.
  ASSERT_TRUE(c->Ensure(Background()).ok());
  const VPCState& st = *c->State;
  auto vpcs = ec2_->DescribeVpcs(Background(), {}).value();
  // The listing is not filtered, so the VPC is picked out by its range.
  auto mine =
      std::find_if(vpcs.begin(), vpcs.end(), [](auto& v) { return v.CidrBlock == "10.0.0.0/16"; });
  ASSERT_NE(mine, vpcs.end());
  EXPECT_EQ(st.VpcID, mine->VpcId);
  EXPECT_EQ(TagValue(mine->Tags, "Name"), "net1");
  EXPECT_EQ(TagValue(mine->Tags, "corvane.io/managed"), "true");
  EXPECT_EQ(TagValue(mine->Tags, "team"), "blue");
  // EnsureVPC puts the ID among the client's own tags, from where it reaches what is made later,
  // such as the subnets checked below.
  EXPECT_EQ(c->VPC.Tags.at("vpc-id"), st.VpcID);

  // Zones by ID, in sorted order; the plan's ranges.
  EXPECT_THAT(st.PublicAZs, ElementsAre("euw2-az1", "euw2-az2", "euw2-az3"));
  std::vector<std::string> cidrs, names;
  for (const auto& s : st.PublicSubnets) {
    cidrs.push_back(s.CidrBlock);
    names.push_back(TagValue(s.Tags, "Name"));
    EXPECT_EQ(TagValue(s.Tags, "kubernetes.io/role/elb"), "1");
    EXPECT_EQ(TagValue(s.Tags, "Network"), "Public");
    EXPECT_EQ(TagValue(s.Tags, "vpc-id"), st.VpcID);
  }
  for (const auto& s : st.PrivateSubnets) {
    cidrs.push_back(s.CidrBlock);
    names.push_back(TagValue(s.Tags, "Name"));
    EXPECT_EQ(TagValue(s.Tags, "kubernetes.io/role/internal-elb"), "1");
  }
  EXPECT_THAT(cidrs, ElementsAre("10.0.0.0/20", "10.0.16.0/20", "10.0.32.0/20", "10.0.64.0/18",
                                 "10.0.128.0/18", "10.0.192.0/18"));
  EXPECT_THAT(names, ElementsAre("net1-public-euw2-az1", "net1-public-euw2-az2",
                                 "net1-public-euw2-az3", "net1-private-euw2-az1",
                                 "net1-private-euw2-az2", "net1-private-euw2-az3"));

  // One NAT gateway per public zone, each in its zone's public subnet with
  // its own managed address.
  ASSERT_EQ(st.NATGateways.size(), 3u);
  // The index ties gateway, zone and public subnet together, as all three lists are in zone order.
  for (size_t i = 0; i < 3; ++i) {
    const auto& nat = st.NATGateways[i];
    EXPECT_EQ(nat.State, "available");
    EXPECT_EQ(nat.SubnetId, st.PublicSubnets[i].SubnetId);
    EXPECT_EQ(TagValue(nat.Tags, "Name"), "net1-" + st.PublicAZs[i]);
    auto eip = c->GetAnyEIP(Background(), "net1-nat-gateway-" + st.PublicAZs[i]).value();
    ASSERT_TRUE(eip);
    EXPECT_EQ(TagValue(eip->Tags, "corvane.io/managed"), "true");
    ASSERT_FALSE(nat.NatGatewayAddresses.empty());
    // Shows that the gateway really uses the address found by name, and not merely that both
    // exist.
    EXPECT_EQ(nat.NatGatewayAddresses[0].AllocationId, eip->AllocationId);
  }

  // Route tables: the shared public one through the internet gateway, one
  // private per zone through that zone's NAT gateway; every subnet associated.
  auto igw = c->getInternetGateway(Background(), "net1").value();
  ASSERT_TRUE(igw);
  ASSERT_EQ(igw->Attachments.size(), 1u);
  EXPECT_EQ(igw->Attachments[0].VpcId, st.VpcID);
  // A route goes through either an internet or a NAT gateway and the other field is empty, so
  // joining the two gives the one that is set.
  auto route_to = [](const awslib::RouteTable& t) {
    for (const auto& r : t.Routes) {
      if (r.DestinationCidrBlock == "0.0.0.0/0") return r.GatewayId + r.NatGatewayId;
    }
    return std::string("<none>");
  };
  auto associated = [](const awslib::RouteTable& t) {
    std::set<std::string> ids;
    for (const auto& a : t.Associations) ids.insert(a.SubnetId);
    return ids;
  };
  auto pub = c->getRouteTable(Background(), "net1-internet").value();
  ASSERT_TRUE(pub);
  EXPECT_EQ(route_to(*pub), igw->InternetGatewayId);
  EXPECT_EQ(TagValue(pub->Tags, "Network"), "Public");
  std::set<std::string> pub_ids;
  for (const auto& s : st.PublicSubnets) pub_ids.insert(s.SubnetId);
  // Compared as whole sets: every public subnet is on the shared table and no other subnet is.
  EXPECT_EQ(associated(*pub), pub_ids);
  for (size_t i = 0; i < 3; ++i) {
    auto t = c->getRouteTable(Background(), "net1-nat-gateway-" + st.PrivateAZs[i]).value();
    ASSERT_TRUE(t);
    // Each zone's private traffic leaves through the gateway of that same zone.
    EXPECT_EQ(route_to(*t), st.NATGateways[i].NatGatewayId);
    EXPECT_EQ(TagValue(t->Tags, "Network"), "Private");
    EXPECT_EQ(associated(*t), std::set<std::string>{st.PrivateSubnets[i].SubnetId});
    // Created tags go out sorted by key.
    auto keys = Keys(t->Tags);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << strings::Join(keys, ",");
  }

  auto group = getSecurityGroup(Background(), *ec2_, "net1-eks-cluster", st.VpcID).value();
  // Looked up by name within the VPC, then compared with the ID that Ensure recorded in State.
  ASSERT_TRUE(group);
  EXPECT_EQ(group->GroupId, st.ControlPlaneSecurityGroupID);
  EXPECT_EQ(group->Description, "eks required group for allowing communication with master nodes");
  EXPECT_EQ(TagValue(group->Tags, "corvane.io/managed"), "true");

  for (const char* attr : {"enableDnsSupport", "enableDnsHostnames"}) {
    EXPECT_TRUE(ec2_->DescribeVpcAttribute(Background(), st.VpcID, attr).value()) << attr;
  }

  // A converged pass only reads: the DNS attributes are on already.
  Proxy().Clear();
  // A limit of one pass: the network is complete, so the first pass must already report that it is
  // done.
  ASSERT_EQ(Converge(want, 1), 1);
  std::vector<std::string> writes;
  for (const auto& a : Actions()) {
    // Writes are collected by name and not just counted, so a failure shows which action was sent.
    if (IsWrite(a)) writes.push_back(a);
  }
  EXPECT_THAT(writes, IsEmpty());

  // Torn down in full.
  auto passes = Teardown(want);
  ASSERT_TRUE(passes.ok()) << passes.error().Text();
  EXPECT_TRUE(ec2_->DescribeVpcs(Background(), {{{"tag:Name", {"net1"}}}, {}}).value().empty());
  // Elastic IPs belong to the region, not to the VPC, so they would outlive it if the teardown
  // forgot to release them.
  EXPECT_TRUE(ec2_->DescribeAddresses(Background(), {}).value().empty());
  EXPECT_TRUE(ec2_->DescribeSubnets(Background(), {{{"vpc-id", {st.VpcID}}}, {}}).value().empty());
  // With no VPC found, Delete returns true from its first check.
  EXPECT_EQ(Teardown(want).value(), 1);  // gone: done at once
}

// While a gateway is pending, Ensure must hand back the wait and reuse the gateway on the next
// pass.
TEST_F(VpcTest, NatGatewayPendingAsksForAPassAfterTenSeconds) {
  VPC want = Wanted(1, 1);
  // The gateway reads as pending for two passes (two looks each: by name,
  // then by id).
  Proxy().AddScript({"DescribeNatGateways", 4, "", [](const std::string& body) {
                       return strings::ReplaceAll(body, "<state>available</state>",
                                                  "<state>pending</state>");
                     }});
  auto c = Client(want);
  auto r = c->Ensure(Background());
  ASSERT_TRUE(r.ok()) << r.error().Text();
  // The wait that EnsureConnectivity returns comes through the runner unchanged.
  EXPECT_EQ(r->RequeueAfter, std::chrono::seconds(10));
  EXPECT_EQ(Proxy().Count("CreateNatGateway"), 1);
  EXPECT_EQ(Proxy().Count("CreateSecurityGroup"), 0);  // waits for the next pass
  // The pending gateway is found and reused, never made twice.
  r = Client(want)->Ensure(Background());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->RequeueAfter, std::chrono::seconds(10));
  // The four rewritten answers are used up, so the gateway now reads as available and a single
  // pass finishes.
  EXPECT_EQ(Converge(want, 1), 1);
  EXPECT_EQ(Proxy().Count("CreateNatGateway"), 1);
  // The address is reused across the passes too, not allocated again.
  EXPECT_EQ(Proxy().Count("AllocateAddress"), 1);
  // The client token was sent and is a UUID.
  for (const auto& req : Proxy().Requests()) {
    // The pattern checks the first two groups and the "4" that opens the third, which marks a
    // random (version 4) UUID.
    if (testing::AwsAction(req) == "CreateNatGateway") {
      EXPECT_THAT(req.body, ::testing::ContainsRegex("ClientToken=[0-9a-f]{8}-[0-9a-f]{4}-4"));
    }
  }
}

// Separates failures that waiting can cure from those it cannot. A refusal must come out as an
// error and not as a request for another pass.
TEST_F(VpcTest, NatGatewayPermanentErrorsSurfaceAtOnce) {
  VPC want = Wanted(1, 1);
  ASSERT_EQ(Converge(want), 1);
  // A new client has an empty State, so the first two steps are run by hand before its lookups are
  // used.
  auto c = Client(want);
  ASSERT_TRUE(c->EnsureVPC(Background()).ok());
  ASSERT_TRUE(c->EnsureSubnets(Background()).ok());
  // Only what may change later reads as not yet.
  auto nat = c->getNATGateway(Background(), "net1-euw2-az1", {"available"}).value();
  ASSERT_TRUE(nat);
  Proxy().AddFault({"DescribeNatGateways", 1, 400, "UnauthorizedOperation", "no"});
  auto denied = c->GetNATGatewayWithState(Background(), nat->NatGatewayId, "available");
  ASSERT_FALSE(denied.ok());
  // The original code must still be readable from the returned error.
  EXPECT_TRUE(IsAWSErr(denied.error(), "UnauthorizedOperation"));
  Proxy().AddFault({"DescribeNatGateways", 1, 400, "InvalidNatGatewayID.NotFound", "later"});
  auto later = c->GetNATGatewayWithState(Background(), nat->NatGatewayId, "available");
  // A gateway ID that AWS does not know yet gives a good result with no gateway in it, which
  // EnsureConnectivity takes as "not ready".
  ASSERT_TRUE(later.ok());
  EXPECT_FALSE(*later);
  Proxy().AddFault({"DescribeNatGateways", 1, 403, "AccessDenied", "no"});
  // The fault strikes the first gateway request of this pass, and the whole Ensure must fail with
  // it.
  auto r = Client(want)->Ensure(Background());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(IsAWSErr(r.error(), "AccessDenied")) << r.error().Text();
}

// Plays the slow parts of a teardown pass by pass: a gateway that takes time to go, then a VPC
// that is still in use.
TEST_F(VpcTest, DeleteWaitsForTheNatGatewayAndDependencies) {
  VPC want = Wanted(1, 1);
  ASSERT_EQ(Converge(want), 1);
  auto c = Client(want);
  ASSERT_TRUE(c->Ensure(Background()).ok());
  // Kept to pick out the right recorded answer further down.
  std::string nat_id = c->State->NATGateways.at(0).NatGatewayId;

  // Pass 1: the gateway is asked to go; not done.
  Proxy().Clear();
  // False comes from DeletePrivateSubnet, which goes no further in a zone until its gateway is
  // gone.
  EXPECT_FALSE(Client(want)->Delete(Background()).value());
  EXPECT_EQ(Proxy().Count("DeleteNatGateway"), 1);
  // AWS does not release an address that a gateway still holds, so the release has to wait.
  EXPECT_EQ(Proxy().Count("ReleaseAddress"), 0);

  // Pass 2: AWS still shows it deleting: no second delete, no release.
  // The answer AWS gave before the delete, now showing "deleting".
  std::string deleting;
  // The last answer that mentions the gateway wins. It is taken from the recording of pass 1, so
  // this must happen before the next Clear.
  for (const auto& [action, body] : Proxy().Answers()) {
    if (action == "DescribeNatGateways" && body.find(nat_id) != std::string::npos) {
      deleting = strings::ReplaceAll(body, "<state>available</state>", "<state>deleting</state>");
    }
  }
  Proxy().Clear();
  ASSERT_FALSE(deleting.empty());
  // A whole stored answer in place of a rewriting function, used for one request.
  Proxy().AddScript({"DescribeNatGateways", 1, deleting, nullptr});
  EXPECT_FALSE(Client(want)->Delete(Background()).value());
  EXPECT_EQ(Proxy().Count("DeleteNatGateway"), 0);
  EXPECT_EQ(Proxy().Count("ReleaseAddress"), 0);

  // Pass 3: gone; the address is released. The VPC answers
  // DependencyViolation twice, then goes.
  Proxy().Clear();
  Proxy().AddFault({"DeleteVpc", 2, 400, "DependencyViolation", "still in use"});
  auto passes = Teardown(want);
  ASSERT_TRUE(passes.ok()) << passes.error().Text();
  // Two passes end at the refused DeleteVpc and the third succeeds, which also makes three
  // DeleteVpc calls. The address is released once, not once per pass.
  EXPECT_EQ(*passes, 3);
  EXPECT_EQ(Proxy().Count("ReleaseAddress"), 1);
  EXPECT_EQ(Proxy().Count("DeleteVpc"), 3);
}

// A refusal must end the teardown with an error. If it read as "not yet", the caller would repeat
// the pass for ever.
TEST_F(VpcTest, DeleteStopsOnAccessDenied) {
  VPC want = Wanted(1, 1);
  ASSERT_EQ(Converge(want), 1);
  // The control-plane group is the first thing Delete removes, so the fault hits right at the
  // start.
  Proxy().AddFault({"DeleteSecurityGroup", 1, 403, "AccessDenied", "not allowed"});
  auto r = Client(want)->Delete(Background());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(IsAWSErr(r.error(), "AccessDenied"));
  EXPECT_THAT(r.error().Text(), HasSubstr("failed to delete AWS Security Group net1-eks-cluster"));
}

// The VPC has the right name but not the platform's mark, so Ensure builds in it while Delete must
// not remove it. What the network made inside has to go, and what others put there has to stay.
TEST_F(VpcTest, InAFoundVpcRemovalTakesWhatTheNetworkMadeThereAndNothingElse) {
  VPC want = Wanted(2, 2);
  // Made by someone else under the platform's names: an address and the VPC.
  auto stranger =
      ec2_->AllocateAddress(
              Background(), "vpc",
              {{"elastic-ip", {{"Name", "net1-nat-gateway-euw2-az1"}, {"owner", "ops"}}}})
          .value();
  auto vpc = ec2_->CreateVpc(Background(), "10.0.0.0/16", {{"vpc", {{"Name", "net1"}}}}).value();
  // Inside it, their own subnet, and one that another network of the
  // platform made (marked, naming that network).
  auto theirs =
      ec2_->CreateSubnet(
              Background(),
              {"euw2-az3", "10.0.200.0/24", vpc.VpcId, {{"subnet", {{"Name", "ops-subnet"}}}}})
          .value();
  // Its name is the one net1 would use in the third zone. Delete looks through three zones even
  // though this network uses two, so it does find this subnet, and just the owner tag tells it to
  // leave it alone.
  auto other_net =
      ec2_->CreateSubnet(Background(), {"euw2-az3",
                                        "10.0.201.0/24",
                                        vpc.VpcId,
                                        {{"subnet",
                                          {{"Name", "net1-public-euw2-az3"},
                                           {"corvane.io/managed", "true"},
                                           {"corvane.io/owner", "ClusterNetwork/net2"}}}}})
          .value();
  // Ensure builds inside the found VPC, using the stranger's address as it is.
  ASSERT_EQ(Converge(want), 1);
  // A fresh client whose State is used to inspect the finished network.
  auto c = Client(want);
  ASSERT_TRUE(c->Ensure(Background()).ok());
  auto eip = c->GetAnyEIP(Background(), "net1-nat-gateway-euw2-az1").value();
  ASSERT_TRUE(eip);
  EXPECT_EQ(eip->AllocationId, stranger.AllocationId);
  EXPECT_EQ(TagValue(eip->Tags, "corvane.io/managed"), "<absent>");  // not taken over
  // The owner tag names the network, not just the platform, so that two networks can share one
  // VPC.
  for (const auto& s : c->State->PrivateSubnets) {
    EXPECT_EQ(TagValue(s.Tags, "corvane.io/owner"), "ClusterNetwork/net1");
  }

  // Ends with success although the VPC remains: Delete returns true before DeleteVpc when the VPC
  // is not its own.
  auto passes = Teardown(want, 12);
  ASSERT_TRUE(passes.ok()) << passes.error().Text();
  // The VPC and what others put in it stay; all the network made goes.
  EXPECT_EQ(ec2_->DescribeVpcs(Background(), {{}, {vpc.VpcId}}).value().size(), 1u);
  std::set<std::string> subnets;
  auto left_subnets = ec2_->DescribeSubnets(Background(), {{{"vpc-id", {vpc.VpcId}}}, {}}).value();
  for (const auto& s : left_subnets) subnets.insert(s.SubnetId);
  // moto gives a VPC no default subnets: what is left is exactly theirs.
  EXPECT_EQ(subnets, (std::set<std::string>{theirs.SubnetId, other_net.SubnetId}));
  auto tables = ec2_->DescribeRouteTables(Background(), {{{"vpc-id", {vpc.VpcId}}}, {}}).value();
  // The VPC's main route table is still there, so the check is that no remaining table carries the
  // mark, not that the list is empty.
  for (const auto& t : tables) {
    EXPECT_EQ(TagValue(t.Tags, "corvane.io/managed"), "<absent>") << t.RouteTableId;
  }
  EXPECT_THAT(ec2_->DescribeInternetGateways(Background(), {{{"tag:Name", {"net1"}}}, {}}).value(),
              IsEmpty());
  auto nats = ec2_->DescribeNatGateways(Background(), {}).value();
  // Deleted gateways stay in the listing for a while, so their state is checked instead of their
  // absence.
  for (const auto& g : nats) {
    EXPECT_EQ(g.State, "deleted") << g.NatGatewayId;
  }
  auto groups = ec2_->DescribeSecurityGroups(Background(), {{{"vpc-id", {vpc.VpcId}}}, {}}).value();
  // The VPC's default group remains, which is why this looks at the mark as well.
  for (const auto& g : groups) {
    EXPECT_EQ(TagValue(g.Tags, "corvane.io/managed"), "<absent>") << g.GroupName;
  }
  auto addrs = ec2_->DescribeAddresses(Background(), {}).value();
  ASSERT_EQ(addrs.size(), 1u);
  // The address was in use by the network's gateway, yet it is not released, because it never had
  // the platform's mark.
  EXPECT_EQ(addrs[0].AllocationId, stranger.AllocationId);
  // A second removal finds nothing of its own and writes nothing.
  Proxy().Clear();
  EXPECT_TRUE(Client(want)->Delete(Background()).value());
  for (const auto& a : Actions()) EXPECT_FALSE(IsWrite(a)) << a;
}

// Namesakes outside the platform's VPC must neither be mistaken for its own subnets and tables nor
// be removed with them.
TEST_F(VpcTest, TeardownLeavesStrangers) {
  VPC want = Wanted(1, 1);
  // Namesakes the platform did not make: the NAT address (region-wide, so
  // adopted as it is), and a subnet and route table in another VPC.
  auto stranger = ec2_->AllocateAddress(Background(), "vpc",
                                        {{"elastic-ip", {{"Name", "net1-nat-gateway-euw2-az1"}}}})
                      .value();
  auto other = ec2_->CreateVpc(Background(), "10.9.0.0/16", {}).value();
  auto other_subnet =
      ec2_->CreateSubnet(Background(), {"euw2-az1",
                                        "10.9.0.0/24",
                                        other.VpcId,
                                        {{"subnet", {{"Name", "net1-public-euw2-az1"}}}}})
          .value();
  // Carries the name of the private route table for zone "euw2-az1", but in the other VPC.
  auto other_table =
      ec2_->CreateRouteTable(Background(), other.VpcId,
                             {{"route-table", {{"Name", "net1-nat-gateway-euw2-az1"}}}})
          .value();
  ASSERT_EQ(Converge(want), 1);
  auto c = Client(want);
  ASSERT_TRUE(c->Ensure(Background()).ok());
  // Address lookup goes by name across the region, so the stranger's address is the one the
  // gateway gets.
  EXPECT_EQ(c->State->NATGateways.at(0).NatGatewayAddresses.at(0).AllocationId,
            stranger.AllocationId);
  // Subnet lookup is limited to the VPC, so the namesake elsewhere is not picked up and a new
  // subnet is made.
  EXPECT_NE(c->State->PublicSubnets.at(0).SubnetId, other_subnet.SubnetId);

  auto passes = Teardown(want);
  ASSERT_TRUE(passes.ok()) << passes.error().Text();
  // Nothing foreign lies inside this VPC, so it can go completely.
  EXPECT_TRUE(ec2_->DescribeVpcs(Background(), {{{"tag:Name", {"net1"}}}, {}}).value().empty());
  auto addrs = ec2_->DescribeAddresses(Background(), {}).value();
  ASSERT_EQ(addrs.size(), 1u);
  EXPECT_EQ(addrs[0].AllocationId, stranger.AllocationId);
  EXPECT_EQ(ec2_->DescribeSubnets(Background(), {{}, {other_subnet.SubnetId}}).value().size(), 1u);
  EXPECT_EQ(
      ec2_->DescribeRouteTables(Background(), {{}, {other_table.RouteTableId}}).value().size(), 1u);
}

// An unmarked subnet inside the platform's own VPC is never deleted for its name. Each pass skips
// it, then DeleteVpc is refused because of it, and the answer stays false.
TEST_F(VpcTest, AStrangerInsideTheVpcKeepsItFromGoing) {
  VPC want = Wanted(1, 1);
  ASSERT_EQ(Converge(want), 1);
  auto c = Client(want);
  ASSERT_TRUE(c->EnsureVPC(Background()).ok());
  // Named like a platform subnet, but not the platform's.
  auto extra = ec2_->CreateSubnet(Background(), {"euw2-az2",
                                                 "10.0.250.0/24",
                                                 c->State->VpcID,
                                                 {{"subnet", {{"Name", "net1-public-euw2-az2"}}}}})
                   .value();
  // Four passes are enough to show that the state does not change. The error is Teardown's own,
  // not one from AWS.
  auto passes = Teardown(want, 4);
  ASSERT_FALSE(passes.ok());
  EXPECT_EQ(passes.error().Text(), "not done");
  EXPECT_EQ(ec2_->DescribeSubnets(Background(), {{}, {extra.SubnetId}}).value().size(), 1u);
}

// A table with the right name but the wrong default route may be changed just when it bears the
// managed mark.
TEST_F(VpcTest, UnmanagedRouteTableWithAnotherDefaultRouteIsAnError) {
  VPC want = Wanted(1, 1);
  auto c = Client(want);
  // Gives the client its VPC ID, which the gateway and table steps need.
  ASSERT_TRUE(c->EnsureVPC(Background()).ok());
  auto igw = c->EnsureInternetGateway(Background()).value();
  auto other = ec2_->CreateInternetGateway(Background(), {}).value();
  auto table = ec2_->CreateRouteTable(Background(), c->VpcID(),
                                      {{"route-table", {{"Name", "net1-internet"}}}})
                   .value();
  // Sends the default route through a second gateway, so it conflicts with the one
  // EnsureRouteTable is asked for.
  ASSERT_TRUE(ec2_->CreateRoute(Background(), {table.RouteTableId, "0.0.0.0/0",
                                               other.InternetGatewayId, "", "", ""})
                  .ok());
  Proxy().Clear();
  auto r = c->EnsureRouteTable(Background(), kRouteTableInternet, "", igw.InternetGatewayId, {});
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().Text(), HasSubstr("is not managed by Tessary"));
  for (const auto& a : Actions()) EXPECT_FALSE(IsWrite(a)) << a;

  // A managed table is repaired with one ReplaceRoute.
  ASSERT_TRUE(
      ec2_->CreateTags(Background(), {table.RouteTableId}, {{"corvane.io/managed", "true"}}).ok());
  Proxy().Clear();
  ASSERT_TRUE(
      c->EnsureRouteTable(Background(), kRouteTableInternet, "", igw.InternetGatewayId, {}).ok());
  // One read and one write: the wrong route is replaced in place, with no moment in which the
  // table has no default route.
  EXPECT_THAT(Actions(), ElementsAre("DescribeRouteTables", "ReplaceRoute"));
}

// A layout that cannot fit must be refused while nothing has been created yet.
TEST_F(VpcTest, TooFewZonesFailBeforeAnythingIsMade) {
  VPC want = Wanted(2, 2);
  // Limits the choice to a single zone, one short of the two that each kind needs.
  want.AvailabilityZones.IDs = {"EUW2-AZ2"};
  auto c = NewVPCClient(Session{std::nullopt, session_, ""}, want);
  // NewVPCClient already refuses this, with the same message as the check in EnsureSubnets.
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().Text(),
            "only 1 usable availability zones for 2 private and 2 public subnets, one per zone");
  // The one request sent is a read, so no half-built network is left.
  EXPECT_THAT(Actions(), ElementsAre("DescribeAvailabilityZones"));

  // One zone for one subnet of each kind: the zone asked for in capitals.
  want.AvailabilityZones.PrivateCount = want.AvailabilityZones.PublicCount = 1;
  ASSERT_EQ(Converge(want), 1);
  auto subnets =
      ec2_->DescribeSubnets(Background(), {{{"tag:Name", {"net1-public-euw2-az2"}}}, {}});
  ASSERT_EQ(subnets.value().size(), 1u);
  // The ID given in capitals is matched regardless of case, and the subnet's name and zone use the
  // lower-case form.
  EXPECT_EQ(subnets.value()[0].AvailabilityZoneId, "euw2-az2");
}

// Both VPCs have the name and the managed mark, so there is no ground to prefer one. Building,
// deleting and tagging must all refuse to choose.
TEST_F(VpcTest, DuplicatesAreErrors) {
  VPC want = Wanted(1, 1);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(ec2_->CreateVpc(Background(), "10.1.0.0/16",
                                {{"vpc", {{"Name", "net1"}, {"corvane.io/managed", "true"}}}})
                    .ok());
  }
  auto c = Client(want);
  EXPECT_EQ(c->EnsureVPC(Background()).error().Text(), "multiple matching VPCs");
  EXPECT_EQ(c->Delete(Background()).error().Text(), "multiple matching VPCs");
  EXPECT_EQ(c->AddOrReplaceTags(Background(), {}).error().Text(), "multiple matching VPCs");
}

// A same-named VPC of someone else's beside ours: ours is the one found,
// and removal leaves the other alone. Two of someone else's are refused.
TEST_F(VpcTest, AnUnmarkedNamesakeIsNotTakenForOurs) {
  // The mark decides between two objects of one name. This is checked first for the VPC and then
  // for an Elastic IP, in lookup and in removal.
  VPC want = Wanted(1, 1);
  ASSERT_EQ(Converge(want), 1);
  // Allocated before the namesake appears, so its ID is known to be the platform's.
  auto ours = Client(want)->EnsureEIP(Background(), "ingress", "1").value();
  auto theirs = ec2_->CreateVpc(Background(), "10.1.0.0/16", {{"vpc", {{"Name", "net1"}}}}).value();
  // Same name as the platform's address, "net1-ingress-1", but without the mark.
  auto their_address =
      ec2_->AllocateAddress(Background(), "vpc", {{"elastic-ip", {{"Name", "net1-ingress-1"}}}})
          .value();
  auto found = Client(want)->Get(Background()).value();
  ASSERT_TRUE(found.found);
  EXPECT_NE(found.vpc->VpcId, theirs.VpcId);
  // With two addresses of that name, EnsureEIP returns the marked one and does not report a
  // duplicate.
  EXPECT_EQ(Client(want)->EnsureEIP(Background(), "ingress", "1").value().AllocationId,
            ours.AllocationId);
  ASSERT_TRUE(Client(want)->DeleteEIP(Background(), "ingress", "1").ok());
  auto addresses = ec2_->DescribeAddresses(Background(), {{{"tag:Name", {"net1-ingress-1"}}}, {}});
  // The marked address was released; the other one is the survivor.
  ASSERT_EQ(addresses.value().size(), 1u);
  EXPECT_EQ(addresses.value()[0].AllocationId, their_address.AllocationId);
  auto c = Client(want);
  // Here a single client runs all the passes, so Delete must also work when its State is left over
  // from the pass before.
  for (int i = 0; i < 5; ++i) {
    if (c->Delete(Background()).value()) break;
  }
  auto left = ec2_->DescribeVpcs(Background(), {{{"tag:Name", {"net1"}}}, {}}).value();
  // Checked by the result, not the pass count: the platform's VPC is gone and the other one is
  // untouched.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].VpcId, theirs.VpcId);

  ASSERT_TRUE(ec2_->CreateVpc(Background(), "10.2.0.0/16", {{"vpc", {{"Name", "net1"}}}}).ok());
  // Two VPCs with the name and neither marked: nothing tells them apart, so the lookup fails.
  EXPECT_EQ(Client(want)->Get(Background()).error().Text(), "multiple matching VPCs");
}

// Group names are unique only within a VPC, so both VPCs can have a group "g" and the lookup has
// to be told which one is meant.
TEST_F(VpcTest, SecurityGroupLookupStaysInTheVpc) {
  auto a = ec2_->CreateVpc(Background(), "10.1.0.0/16", {}).value();
  auto b = ec2_->CreateVpc(Background(), "10.2.0.0/16", {}).value();
  for (const auto& v : {a, b}) {
    ASSERT_TRUE(ec2_->CreateSecurityGroup(Background(), "g", "d", v.VpcId,
                                          {{"security-group", {{"Name", "g"}}}})
                    .ok());
  }
  auto in_b = getSecurityGroup(Background(), *ec2_, "g", b.VpcId).value();
  ASSERT_TRUE(in_b);
  EXPECT_EQ(in_b->VpcId, b.VpcId);
  // Without a VPC to narrow the search both groups match, and that is an error, not a pick of the
  // first.
  auto anywhere = getSecurityGroup(Background(), *ec2_, "g", "");
  ASSERT_FALSE(anywhere.ok());
  EXPECT_THAT(anywhere.error().Text(), HasSubstr("multiple returned"));
  // Unmanaged: delete is done and the group stays.
  EXPECT_TRUE(DeleteSecurityGroup(Background(), *ec2_, "g", b.VpcId).value());
  EXPECT_TRUE(getSecurityGroup(Background(), *ec2_, "g", b.VpcId).value());
}

// Tagging adds and overwrites the given keys and leaves the rest of the VPC's tags as they were.
TEST_F(VpcTest, AddOrReplaceTagsKeepsOtherKeys) {
  VPC want = Wanted(1, 1);
  auto c = Client(want);
  // There is nothing to tag before EnsureVPC has run, and that is reported as an error and not
  // silently passed over.
  EXPECT_EQ(c->AddOrReplaceTags(Background(), {{"a", "1"}}).error().Text(),
            "vpc net1 does not exist");
  ASSERT_TRUE(c->EnsureVPC(Background()).ok());
  ASSERT_TRUE(c->AddOrReplaceTags(Background(), {{"team", "red"}, {"extra", "x"}}).ok());
  auto vpc = ec2_->DescribeVpcs(Background(), {{}, {c->VpcID()}}).value().at(0);
  // "team" was "blue" from the wanted tags and is now replaced; "extra" is new; the managed mark
  // was not among the given tags and stays.
  EXPECT_EQ(VPCClient::GetTag(vpc, "team"), "red");
  EXPECT_EQ(VPCClient::GetTag(vpc, "extra"), "x");
  EXPECT_EQ(VPCClient::GetTag(vpc, "corvane.io/managed"), "true");
  // A missing key gives an empty string, so GetTag does not tell it apart from an empty value.
  EXPECT_EQ(VPCClient::GetTag(vpc, "nope"), "");
}

// Both steps read first and write on a difference, which keeps repeated passes free of changes.
TEST_F(VpcTest, TagsAndDNSAttributesWrittenOnlyWhenTheyDiffer) {
  auto c = Client(Wanted(1, 1));
  ASSERT_TRUE(c->EnsureVPC(Background()).ok());
  ASSERT_TRUE(c->AddOrReplaceTags(Background(), {{"team", "red"}}).ok());
  Proxy().Clear();
  // The same value a second time: it already matches, so no CreateTags call is expected.
  ASSERT_TRUE(c->AddOrReplaceTags(Background(), {{"team", "red"}}).ok());
  ASSERT_TRUE(c->EnsureVPC(Background()).ok());
  EXPECT_EQ(Proxy().Count("CreateTags"), 0);
  EXPECT_EQ(Proxy().Count("ModifyVpcAttribute"), 0);

  // A role that may not read the attributes sets them as before.
  Proxy().AddFault({.action = "DescribeVpcAttribute",
                    .times = 2,
                    .status = 403,
                    .code = "UnauthorizedOperation",
                    .message = "denied"});
  ASSERT_TRUE(c->EnsureVPC(Background()).ok());
  // Both attributes are on, but neither can be read, so each is written once, giving two calls.
  EXPECT_EQ(Proxy().Count("ModifyVpcAttribute"), 2);
}

// Follows an Elastic IP through its uses: allocate, find again, release, rename, and the refusal
// of duplicates. Names are made of the VPC's name, a kind and an identifier, as in
// "net1-ingress-1".
TEST_F(VpcTest, ElasticIPs) {
  auto c = Client(Wanted(1, 1));
  ASSERT_TRUE(c->EnsureVPC(Background()).ok());
  // New: allocated with the managed tag, then tagged once more.
  Proxy().Clear();
  auto made = c->EnsureEIP(Background(), "ingress", "1");
  ASSERT_TRUE(made.ok()) << made.error().Text();
  EXPECT_THAT(Actions(), ElementsAre("DescribeAddresses", "AllocateAddress", "CreateTags"));
  auto found = c->GetAnyEIP(Background(), "net1-ingress-1").value();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->PublicIp, made->PublicIp);
  EXPECT_EQ(TagValue(found->Tags, "corvane.io/managed"), "true");
  // EnsureVPC has run before, so the VPC's ID is among the tags given to the address.
  EXPECT_EQ(TagValue(found->Tags, "vpc-id"), c->VpcID());
  // Found, managed or not: no further call.
  auto theirs =
      ec2_->AllocateAddress(
              Background(), "vpc",
              {{"elastic-ip", {{"Name", "net1-ingress-2"}, {"corvane.io/managed", "yes"}}}})
          .value();
  // Address 1 is the platform's and 2 is not. EnsureEIP returns either after a single lookup.
  for (const std::string n : {"1", "2"}) {
    Proxy().Clear();
    ASSERT_TRUE(c->EnsureEIP(Background(), "ingress", n).ok());
    EXPECT_THAT(Actions(), ElementsAre("DescribeAddresses")) << n;
  }
  // Only the managed one is released.
  ASSERT_TRUE(c->DeleteEIP(Background(), "ingress", "2").ok());
  ASSERT_TRUE(c->DeleteEIP(Background(), "ingress", "1").ok());
  // There is no address 3; releasing it is still a success, so deletion can be repeated.
  ASSERT_TRUE(c->DeleteEIP(Background(), "ingress", "3").ok());
  auto left = ec2_->DescribeAddresses(Background(), {}).value();
  ASSERT_EQ(left.size(), 1u);
  // Address 2 has the managed tag with the value "yes". Just "true" counts as the mark, so it was
  // not released.
  EXPECT_EQ(left[0].AllocationId, theirs.AllocationId);
  // Renamed under a new name, other tags kept.
  ASSERT_TRUE(c->RetagEIPForVPC(Background(), left[0], "ingress", "9").ok());
  auto renamed = c->GetAnyEIP(Background(), "net1-ingress-9").value();
  ASSERT_TRUE(renamed);
  EXPECT_EQ(TagValue(renamed->Tags, "corvane.io/managed"), "yes");
  // Two of one name.
  ASSERT_TRUE(
      ec2_->AllocateAddress(Background(), "vpc", {{"elastic-ip", {{"Name", "net1-ingress-9"}}}})
          .ok());
  EXPECT_EQ(c->EnsureEIP(Background(), "ingress", "9").error().Text(),
            "cannot retrieve a single AWS Elastic IP for net1-ingress-9 as multiple returned");
  // DeleteEIP adds its own context in front of the lookup's message, and the full text is
  // compared.
  EXPECT_EQ(c->DeleteEIP(Background(), "ingress", "9").error().Text(),
            "failed to get existing AWS Elastic IP net1-ingress-9: cannot retrieve a single AWS "
            "Elastic IP for net1-ingress-9 as multiple returned");
  // The internet table is shared by all zones and gets no suffix; the NAT tables are per zone and
  // end in the zone's ID.
  EXPECT_EQ(c->getRouteTableName(kRouteTableInternet, ""), "net1-internet");
  EXPECT_EQ(c->getRouteTableName(kRouteTableNatGateway, "euw2-az1"), "net1-nat-gateway-euw2-az1");
}

// A gateway with the network's name that is attached to no VPC is attached just if it bears the
// platform's mark.
TEST_F(VpcTest, ALooseSameNamedInternetGateway) {
  auto c = Client(Wanted(1, 1));
  ASSERT_TRUE(c->EnsureVPC(Background()).ok());
  auto loose =
      ec2_->CreateInternetGateway(Background(), {{"internet-gateway", {{"Name", "net1"}}}}).value();
  // Someone else's: not attached for them.
  Proxy().Clear();
  auto theirs = c->EnsureInternetGateway(Background());
  ASSERT_FALSE(theirs.ok());
  EXPECT_THAT(theirs.error().Text(), HasSubstr("is not managed by Tessary"));
  // The lookup is the sole request: the refusal comes before any attempt to attach.
  EXPECT_THAT(Actions(), ElementsAre("DescribeInternetGateways"));
  // The platform's own: attached, then found attached.
  ASSERT_TRUE(
      ec2_->CreateTags(Background(), {loose.InternetGatewayId}, {{"corvane.io/managed", "true"}})
          .ok());
  Proxy().Clear();
  auto igw = c->EnsureInternetGateway(Background());
  ASSERT_TRUE(igw.ok()) << igw.error().Text();
  // The existing gateway is taken into use, and no second one is created beside it.
  EXPECT_EQ(igw->InternetGatewayId, loose.InternetGatewayId);
  EXPECT_THAT(Actions(), ElementsAre("DescribeInternetGateways", "AttachInternetGateway"));
  Proxy().Clear();
  ASSERT_TRUE(c->EnsureInternetGateway(Background()).ok());
  // Now that it is attached, a repeated call needs the lookup and nothing more.
  EXPECT_THAT(Actions(), ElementsAre("DescribeInternetGateways"));
  ASSERT_TRUE(c->DeleteInternetGateway(Background()).ok());
  // The lookup gives a good result with no gateway in it, so the delete took it away although it
  // was attached.
  EXPECT_FALSE(c->getInternetGateway(Background(), "net1").value());
}

}  // namespace
}  // namespace tq::utils::cloud::aws
