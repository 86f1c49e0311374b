/*
 * Drives the provider's peering and gateway attachment calls against the emulated AWS API and
 * checks both the reported conditions and the route tables that result. A source network is built
 * first, then a peering is reconciled repeatedly until it settles, and the tables of each side are
 * read back through that side's own session. The recording proxy is cleared before the passes of
 * interest, so its list shows just their requests and can prove that a settled or rejected call
 * writes nothing. The cases cover a second account with and without approval, malformed requests,
 * and two networks that share one transit gateway.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>

#include "pkg/utils/misc/misc.h"
#include "server/cloudinfra/networks/clusternetwork/providers/aws/network_fixture_test.h"

namespace tq::server::cloudinfra::networks::clusternetwork::providers::aws {
namespace {

using namespace ::tq::server::cloudinfra::networks::clusternetwork::providers::aws::
    fixture;  // NOLINT(google-build-using-namespace)
using ::testing::ElementsAre;
using ::testing::HasSubstr;

networking::Peering NewPeering(std::string name) {
  networking::Peering p;
  p.SetName(std::move(name));
  p.SetNamespace("ws-team");
  // The steps report through this condition, and the tests read it back by the same name.
  observe::Status(p).RegisterConditions(Registrations({"PeeringEstablished"}));
  return p;
}

// Returns a reference into the peering, so it shows the status at the time of the call and should
// be fetched again after another pass. If the condition is missing, a shared empty one is returned
// and the comparison fails with readable output instead of a crash.
const core::Condition& PeeringCondition(networking::Peering& p) {
  for (const auto& c : p.status.common.conditions) {
    if (c.type == "PeeringEstablished") return c;
  }
  static const core::Condition none;
  return none;
}

// Adds a second identity, obtained by assuming a role in the peer account, so that the far side
// can be inspected and changed independently of the provider.
class AwsPeeringTest : public AwsNetworkFixture {
 protected:
  void SetUp() override {
    AwsNetworkFixture::SetUp();
    // Stops here too if the base fixture did, since the role is assumed from the session it sets
    // up.
    if (IsSkipped() || HasFatalFailure()) return;
    std::string role = std::string("arn:aws:iam::") + kPeerAccount + ":role/peer";
    peer_session_ = awsutil::AssumeRoleFromSession(session_, "eu-west-2", role);
    // Carries no static credentials: the assumed-role session and the role's ARN are what the
    // provider gets for the other side.
    theirs_ = awsutil::Session{std::nullopt, peer_session_, role};
  }

  awsutil::Session theirs_;
  awsutil::AwsSession peer_session_;
};

TEST_F(AwsPeeringTest, AcrossAccountsWithAndWithoutAutoApproval) {
  networking::ClusterNetwork src = Network("src", "10.0.0.0/16");
  auto provider = Built(src);
  ASSERT_TRUE(provider);
  ASSERT_FALSE(ManagedTables(src).empty());

  // The other side: a VPC of the peer account with one shared table each run.
  awslib::EC2 peer_ec2(peer_session_);
  // Both runs use the same source network. Each has its own CIDR and role tag, so anything left
  // over from the first run cannot satisfy the checks of the second, and the selector matches
  // exactly one table.
  for (bool auto_approval : {true, false}) {
    SCOPED_TRACE(auto_approval ? "auto-approval on" : "auto-approval off");
    std::string cidr = auto_approval ? "10.1.0.0/16" : "10.2.0.0/16";
    std::string role = auto_approval ? "shared-on" : "shared-off";
    auto peer_vpc = peer_ec2.CreateVpc(Background(), cidr, {});
    ASSERT_TRUE(peer_vpc.ok()) << peer_vpc.error().Text();
    auto peer_table = peer_ec2.CreateRouteTable(Background(), peer_vpc->VpcId,
                                                {{"route-table", {{"role", role}}}});
    ASSERT_TRUE(peer_table.ok()) << peer_table.error().Text();

    networking::Peering peer = NewPeering(role);
    peer.spec.connection.type = "peering";
    auto& direct = peer.spec.connection.peering.emplace();
    direct.enable_auto_approval = auto_approval;
    direct.network = networking::ExternalNetworkPeer{kPeerAccount,
                                                     "eu-west-2",
                                                     peer_vpc->VpcId,
                                                     {networking::IPv4CIDR(cidr)},
                                                     {{"tag:role", role}}};
    // A null destination makes the provider take the peer's account, VPC and routes from the
    // peering itself. The session is added only with approval on, which also shows that it is not
    // required otherwise.
    clusternetwork::NetworkPeeringRequest req{&peer, nullptr, std::any()};
    if (auto_approval) req.Session = theirs_;

    // The first pass creates the connection and asks to be called again, and the second finds it
    // and goes on. With approval on this settles, while with it off each later pass stops at the
    // acceptance step until the 8 passes are used up.
    auto r = Converge([&] { return provider->EnsureNetworkPeering(Background(), req); });
    ASSERT_TRUE(r.ok()) << r.error().Text();
    const std::string pcx = peer.status.peering_id;
    ASSERT_THAT(pcx, HasSubstr("pcx-"));
    // The source side routes the peer's CIDRs before acceptance.
    for (const auto& t : ManagedTables(src)) EXPECT_THAT(RoutesVia(t, pcx), ElementsAre(cidr));
    if (!auto_approval) {
      // Shows that the run ended in the wait for approval and not in one of the shorter waits for
      // the connection.
      EXPECT_EQ(r->RequeueAfter, std::chrono::seconds(300));
      EXPECT_EQ(PeeringCondition(peer).message,
                "Auto approval of peering disabled, connections must be manually approved");
      // Plays the administrator of the other account, who accepts by hand. The next pass then sees
      // an active connection and finishes without a session.
      ASSERT_TRUE(
          awsutil::peering::New(peer_session_)->AcceptPeeringConnection(Background(), {pcx}).ok());
      r = Converge([&] { return provider->EnsureNetworkPeering(Background(), req); });
      ASSERT_TRUE(r.ok()) << r.error().Text();
    }
    ASSERT_TRUE(r->IsZero());
    const core::Condition& cond = PeeringCondition(peer);
    EXPECT_EQ(cond.status, "True");
    EXPECT_EQ(cond.reason, "Complete");
    EXPECT_EQ(cond.message, auto_approval
                                ? "Peering established"
                                : "Peering established, but might require routing changes");
    // The way back: the source's first block, only when auto-approving.
    auto theirs = Tables(peer_session_, {{"tag:role", role}});
    ASSERT_EQ(theirs.size(), 1u);
    EXPECT_EQ(RoutesVia(theirs[0], pcx), auto_approval ? Strings{"10.0.0.0/16"} : Strings{});

    // Converged: a further pass changes nothing.
    Proxy().Clear();
    ASSERT_TRUE(provider->EnsureNetworkPeering(Background(), req).value().IsZero());
    for (const auto& a : Proxy().Actions()) {
      EXPECT_FALSE(a.starts_with("Create") || a.starts_with("Accept") || a.starts_with("Delete"))
          << a;
    }

    // The first pass removes the routes and the connection and asks for a recheck, and a later one
    // finds no connection and reports done. The same session is passed, because the far side's
    // routes can be removed only through it.
    clusternetwork::DeleteNetworkPeeringRequest del{&peer, nullptr, req.Session};
    auto d = Converge([&] { return provider->EnsureNetworkPeeringDeleted(Background(), del); });
    ASSERT_TRUE(d.ok()) << d.error().Text();
    EXPECT_TRUE(d->IsZero());
    for (const auto& t : ManagedTables(src)) EXPECT_TRUE(RoutesVia(t, pcx).empty());
    // With approval off this table had no such route to begin with, so the check has weight in the
    // approved run.
    EXPECT_TRUE(RoutesVia(Tables(peer_session_, {{"tag:role", role}})[0], pcx).empty());
    // The lookup itself must succeed and hold nothing: value() covers the first part and
    // EXPECT_FALSE the second.
    EXPECT_FALSE(awsutil::peering::New(session_)
                     ->GetPeeringConnection(Background(), {.NetworkID = "",
                                                           .DestinationNetworkID = "",
                                                           .PeeringID = pcx,
                                                           .SourceNetworkID = "",
                                                           .States = {}})
                     .value());
  }
}

TEST_F(AwsPeeringTest, RequestsOfTheWrongKindOrWithoutDetails) {
  networking::ClusterNetwork src = Network("src2", "10.0.0.0/16");
  auto provider = Built(src);
  ASSERT_TRUE(provider);
  networking::Peering gateway = NewPeering("gw");
  gateway.spec.connection.type = "gateway";
  gateway.spec.connection.gateway.emplace();
  Proxy().Clear();
  // The kind is checked before any step is made, so the proxy must have recorded no request at
  // all, not even a read.
  auto wrong = provider->EnsureNetworkPeering(Background(), {&gateway, nullptr, std::any()});
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().Text(), "invalid peering request");
  EXPECT_TRUE(utils::misc::IsCritical(wrong.error()));
  EXPECT_TRUE(Proxy().Actions().empty());

  // A gateway without routes is marked and then left alone.
  gateway.spec.connection.gateway->identifier = "tgw-1";
  // An unusable gateway spec is not returned as an error. The call succeeds with nothing to
  // requeue, and the problem is visible only in the condition and the overall status checked
  // below.
  auto ignored = provider->EnsureGatewayAttachment(Background(), {&gateway, std::any()});
  ASSERT_TRUE(ignored.ok()) << ignored.error().Text();
  EXPECT_TRUE(ignored->IsZero());
  EXPECT_EQ(PeeringCondition(gateway).reason, "ActionRequired");
  EXPECT_EQ(PeeringCondition(gateway).message, "missing routes (spec.connection.gateway.routes)");
  EXPECT_EQ(gateway.status.common.status, "Error");
  EXPECT_EQ(gateway.status.common.message, "Missing information for transit gateway");

  networking::Peering direct = NewPeering("p");
  direct.spec.connection.type = "peering";
  direct.spec.connection.peering.emplace().enable_auto_approval = true;
  // The peering also lacks its network details, yet the session error is the one expected, because
  // the session step runs before the details are looked at. A string in the std::any has a value
  // but the wrong type.
  auto critical =
      provider->EnsureNetworkPeering(Background(), {&direct, nullptr, std::string("x")});
  ASSERT_FALSE(critical.ok());
  EXPECT_EQ(critical.error().Text(), "expected an aws session for destination network");
  auto gw_wrong = provider->EnsureGatewayAttachment(Background(), {&direct, std::any()});
  ASSERT_FALSE(gw_wrong.ok());
  EXPECT_EQ(gw_wrong.error().Text(), "invalid gateway attachment request");

  // A peering that never got a connection id is removed without a write.
  networking::Peering never = NewPeering("never");
  never.spec.connection.type = "peering";
  // Approval is left off here, so the empty selectors at the end are accepted and deletion gets
  // through its details step. The VPC does not need to exist, as an empty peering id makes the
  // remaining steps return early.
  never.spec.connection.peering.emplace().network = networking::ExternalNetworkPeer{
      kPeerAccount, "eu-west-2", "vpc-0123", {networking::IPv4CIDR("10.5.0.0/16")}, {}};
  Proxy().Clear();
  auto removed = provider->EnsureNetworkPeeringDeleted(Background(), {&never, nullptr, std::any()});
  ASSERT_TRUE(removed.ok()) << removed.error().Text();
  EXPECT_TRUE(removed->IsZero());
  // Reads are allowed in this case, so the recorded actions are filtered and the list is not
  // required to be empty.
  for (const auto& a : Proxy().Actions()) EXPECT_FALSE(IsWrite(a)) << a;
}

// Both networks send routes to the same gateway and share the hub's table, so a deletion that
// matched on the gateway alone would also take the other network's route from there.
TEST_F(AwsPeeringTest, TwoNetworksOnOneGatewayKeepEachOthersRoutes) {
  networking::ClusterNetwork a = Network("net-a", "10.0.0.0/16");
  networking::ClusterNetwork b = Network("net-b", "10.10.0.0/16");
  auto pa = Built(a);
  auto pb = Built(b);
  ASSERT_TRUE(pa && pb);
  awslib::EC2 ec2(session_);
  std::string tgw = ec2.CreateTransitGateway(Background(), "hub", {}).value().TransitGatewayId;
  std::string hub_vpc = ec2.CreateVpc(Background(), "10.99.0.0/16", {}).value().VpcId;
  ASSERT_TRUE(
      ec2.CreateRouteTable(Background(), hub_vpc, {{"route-table", {{"role", "hub"}}}}).ok());

  // The two peerings differ in name, CIDR and provider details only. Approval is on and the
  // selector names the hub table, so both attachments write to that one table.
  auto attach = [&](std::string name, std::string cidr, bool aws_details) {
    networking::Peering p = NewPeering(std::move(name));
    p.spec.connection.type = "gateway";
    auto& gw = p.spec.connection.gateway.emplace();
    gw.identifier = tgw;
    gw.enable_auto_approval = true;
    gw.routes = {networking::IPv4CIDR(cidr)};
    gw.route_table_selectors = {{"tag:role", "hub"}};
    // Creates AWS details with nothing set in them, which is a different case from having no
    // details at all, as the DNS check below shows.
    if (aws_details) gw.provider_details.emplace().aws.emplace();
    return p;
  };
  networking::Peering ga = attach("ga", "10.60.0.0/16", false);
  networking::Peering gb = attach("gb", "10.61.0.0/16", true);
  Proxy().Clear();
  // Attaches the networks one after the other, ga before gb. The DNS check further down depends on
  // this order.
  for (auto [provider, peer] : {std::pair{pa.get(), &ga}, std::pair{pb.get(), &gb}}) {
    auto r = Converge([&] {
      return provider->EnsureGatewayAttachment(Background(), {peer, mine_});
    });
    ASSERT_TRUE(r.ok()) << r.error().Text();
    ASSERT_TRUE(r->IsZero()) << PeeringCondition(*peer).message;
    EXPECT_EQ(PeeringCondition(*peer).message, "Peering Established");
    EXPECT_THAT(peer->status.peering_id, HasSubstr("tgw-attach-"));
  }
  // DNS support: on without provider details, off with AWS details that do
  // not ask for it.
  Strings dns;
  // Reads the option from the raw request bodies, since the value sent is what matters. The list
  // keeps request order and has one entry per attachment call, so a repeated create would also
  // fail the match.
  for (const auto& r : Proxy().Requests()) {
    if (::tq::testing::AwsAction(r) != "CreateTransitGatewayVpcAttachment") continue;
    dns.push_back(r.body.find("Options.DnsSupport=enable") != std::string::npos ? "on" : "off");
  }
  EXPECT_THAT(dns, ElementsAre("on", "off"));
  for (const auto& t : ManagedTables(a))
    EXPECT_THAT(RoutesVia(t, tgw), ElementsAre("10.60.0.0/16"));
  // Queries again on each call, so the checks before and after the deletion see the current table
  // and not a saved copy.
  auto hub = [&] { return Tables(session_, {{"tag:role", "hub"}}).at(0); };
  // The second attachment has added its route next to the first one's and replaced nothing.
  EXPECT_THAT(RoutesVia(hub(), tgw), ElementsAre("10.60.0.0/16", "10.61.0.0/16"));

  // Removing the first attachment takes only its own routes.
  auto d = Converge([&] { return pa->EnsureGatewayAttachmentDeleted(Background(), {&ga, mine_}); });
  ASSERT_TRUE(d.ok()) << d.error().Text();
  EXPECT_TRUE(d->IsZero());
  for (const auto& t : ManagedTables(a)) EXPECT_TRUE(RoutesVia(t, tgw).empty());
  for (const auto& t : ManagedTables(b))
    EXPECT_THAT(RoutesVia(t, tgw), ElementsAre("10.61.0.0/16"));
  EXPECT_THAT(RoutesVia(hub(), tgw), ElementsAre("10.61.0.0/16"));
  // Deleted attachments can still be listed for a while, so that state is left out. The single one
  // remaining has to belong to the second network.
  auto left = awsutil::transitgateway::New(session_)->FindTransitAttachments(
      Background(), {.AttachmentID = "",
                     .GatewayID = tgw,
                     .NetworkID = "",
                     .NotStates = {"deleted"},
                     .States = {}});
  ASSERT_TRUE(left.ok()) << left.error().Text();
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->front().VpcId, b.status.aws->vpc_id);
}

}  // namespace
}  // namespace tq::server::cloudinfra::networks::clusternetwork::providers::aws
