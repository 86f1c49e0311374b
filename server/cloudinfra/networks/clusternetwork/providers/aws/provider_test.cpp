/*
 * Exercises the provider against an emulated EC2 behind a proxy that records calls and can inject
 * failures, plus offline checks that need neither. The fixture tests build a network through the
 * Ensure steps, then compare its status, its conditions and the recorded actions. Clearing the
 * proxy just before the call under test matters, because the checks on actions would otherwise
 * count the setup. The plain tests cover Initialise, the described layout and the search for
 * missing routes.
 */
#include "server/cloudinfra/networks/clusternetwork/providers/aws/provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>

#include "server/cloudinfra/networks/clusternetwork/providers/aws/network_fixture_test.h"

namespace tq::server::cloudinfra::networks::clusternetwork::providers::aws {
namespace {

using namespace ::tq::server::cloudinfra::networks::clusternetwork::providers::aws::
    fixture;  // NOLINT(google-build-using-namespace)
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Compares prefixes of the action name: "CreateVpc" counts, "DescribeVpcs" does not. The American
// spelling "Authorize" is the one the EC2 API uses.
bool IsCreateOrAuthorise(const std::string& action) {
  for (std::string_view p : {"Create", "Authorize", "Allocate", "Associate", "Attach", "Accept"}) {
    if (action.starts_with(p)) return true;
  }
  return false;
}

using AwsNetworkTest = AwsNetworkFixture;

// Builds a network, repeats the build with a second provider and deletes it through that one, so
// nothing may depend on the memory of the first instance.
TEST_F(AwsNetworkTest, ConvergesRecordsStatusAndASecondPassCreatesNothing) {
  networking::ClusterNetwork n = Network("net1", "10.0.0.0/16", 3, 3);
  auto p = Provider(n);
  ASSERT_TRUE(p.ok()) << p.error().Text();
  EXPECT_EQ((*p)->Name(), "aws.clusternetwork.networking.corvane.io");
  // A network that is not there yet has to be a plain false, not an error.
  EXPECT_FALSE((*p)->Exists(Background()).value());
  Build(**p);
  // A fatal assertion inside Build ends just that helper, so the test has to stop itself here.
  ASSERT_FALSE(HasFatalFailure());

  // A copy, so that it can be compared with the status of the second pass further down.
  const networking::ClusterNetworkStatusAWS first = *n.status.aws;
  EXPECT_THAT(first.vpc_id, HasSubstr("vpc-"));
  EXPECT_EQ(first.account_id, kAccount);
  EXPECT_EQ(first.public_subnet_ids.size(), 3u);
  EXPECT_EQ(first.private_subnet_ids.size(), 3u);
  EXPECT_EQ(first.public_ipv4_addresses.size(), 3u);
  EXPECT_EQ(first.private_ipv4_addresses.size(), 3u);
  // Zone order: the sorted zone ids, names beside them.
  EXPECT_TRUE(
      std::is_sorted(first.availability_zone_ids.begin(), first.availability_zone_ids.end()));
  EXPECT_EQ(first.availability_zone_names.size(), 3u);
  EXPECT_EQ(first.security_group_ids.size(), 1u);
  // One egress address for each of the 3 public zones.
  EXPECT_EQ(first.ipv4_egress_addresses.size(), 3u);
  for (std::string_view type :
       {"NetworkAvailable", "SubnetsAvailable", "ConnectivityEstablished"}) {
    const core::Condition* c = FindCondition(n, type);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->status, "True") << type;
    EXPECT_EQ(c->reason, "Ready") << type;
  }

  // A new provider for the same network finds everything in place.
  networking::ClusterNetwork again = Network("net1", "10.0.0.0/16", 3, 3);
  auto q = Provider(again);
  ASSERT_TRUE(q.ok());
  // Drops the actions of the first build; otherwise its Create calls would fail the check below.
  Proxy().Clear();
  EXPECT_TRUE((*q)->Exists(Background()).value());
  EXPECT_EQ(again.status.aws->vpc_id, first.vpc_id);
  Build(**q);
  for (const auto& a : Actions()) EXPECT_FALSE(IsCreateOrAuthorise(a)) << a;
  // The whole status must match, so a list that grew from 3 to 6 entries would show here.
  EXPECT_EQ(*again.status.aws, first);  // lists rebuilt, not doubled

  // A deletion can take several passes with requeues between them, so it is repeated until it
  // settles.
  auto deleted = Converge([&] { return (*q)->Delete(Background()); }, 10);
  ASSERT_TRUE(deleted.ok()) << deleted.error().Text();
  EXPECT_EQ(FindCondition(again, "NetworkAvailable")->message, "Deleted the network");
  EXPECT_TRUE(ec2_->DescribeVpcs(Background(), {{{"tag:Name", {"net1"}}}, {}}).value().empty());
  // Works on the same provider because Delete drops the VPC it had remembered, which forces a new
  // lookup.
  EXPECT_FALSE((*q)->Exists(Background()).value());
}

// Three cases in which Delete must not remove a VPC: the orphan policy, a missing ownership mark
// and an unknown VPC id.
TEST_F(AwsNetworkTest, DeleteKeepsOrphansAndUnmanagedVpcs) {
  // Only the exact value orphans; anything else is deleted normally.
  for (const auto& [policy, touched] :
       std::vector<std::pair<std::string, bool>>{{"orphan", false}, {"Orphan", true}}) {
    networking::ClusterNetwork n = Network("net-o", "10.0.0.0/16");
    n.SetAnnotations({{"corvane.io/deletionPolicy", policy}});
    auto p = Provider(n);
    ASSERT_TRUE(p.ok());
    // Only the call has to succeed. No VPC was built under this name, so the answer itself is
    // false.
    ASSERT_TRUE((*p)->Exists(Background()).ok());
    Proxy().Clear();
    auto r = (*p)->Delete(Background());
    // The orphan case may not reach the cloud at all, not even to read. For "Orphan" the lookup
    // alone is enough to count as touched, and its result is left unchecked because there is no
    // VPC to delete.
    EXPECT_EQ(!Actions().empty(), touched) << policy;
    if (!touched) {
      ASSERT_TRUE(r.ok()) << r.error().Text();
      EXPECT_EQ(FindCondition(n, "NetworkAvailable")->message, "Network has been orphaned");
    }
  }

  // A VPC of the same name without the ownership mark is used, never removed.
  auto stranger =
      ec2_->CreateVpc(Background(), "10.0.0.0/16", {{"vpc", {{"Name", "net-u"}}}}).value();
  networking::ClusterNetwork n = Network("net-u", "10.0.0.0/16");
  auto p = Provider(n);
  ASSERT_TRUE(p.ok());
  // The lookup goes by name, so the VPC is found although it carries no ownership mark.
  EXPECT_TRUE((*p)->Exists(Background()).value());
  EXPECT_EQ(n.status.aws->vpc_id, stranger.VpcId);
  Proxy().Clear();
  auto r = (*p)->Delete(Background());
  ASSERT_TRUE(r.ok()) << r.error().Text();
  // A VPC that is not owned counts as finished at once, so the caller does not keep coming back
  // for it.
  EXPECT_TRUE(r->IsZero());
  for (const auto& a : Actions()) EXPECT_FALSE(IsWrite(a)) << a;
  EXPECT_EQ(FindCondition(n, "NetworkAvailable")->message, "Deleted the network");
  // Looks the VPC up by id to prove that it outlived the reported deletion.
  EXPECT_EQ(ec2_->DescribeVpcs(Background(), {{}, {stranger.VpcId}}).value().size(), 1u);

  // Without Exists first the VPC id is unknown and the attachment search
  // cannot be narrowed: the call fails instead of guessing.
  networking::ClusterNetwork unknown = Network("net-x", "10.0.0.0/16");
  auto u = Provider(unknown);
  ASSERT_TRUE(u.ok());
  // The provider looks for the VPC itself, finds none and goes on to the attachment search with an
  // empty id, which that search refuses.
  auto failed = (*u)->Delete(Background());
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().Text(), HasSubstr("must define one or more gateway or network id"));
  EXPECT_EQ(FindCondition(unknown, "NetworkAvailable")->message,
            "Failed to check for gateway attachments on network");
}

// Delete holds back, without a write, while the network is peered (a
// request from the other side still awaiting acceptance included) or
// attached to a transit gateway, and removes it once those are gone.
TEST_F(AwsNetworkTest, DeleteWaitsForPeeringsAndGatewayAttachments) {
  networking::ClusterNetwork n = Network("net-h", "10.0.0.0/16");
  auto p = Built(n);
  ASSERT_TRUE(p);
  const std::string vpc = n.status.aws->vpc_id;
  // The far end of the peering; it must still be there when the network's own VPC is gone.
  const std::string other = ec2_->CreateVpc(Background(), "10.50.0.0/16", {}).value().VpcId;
  // Lists the account's VPCs and searches them by id, so a deleted VPC gives false and not a
  // lookup error.
  auto has_vpc = [&](const std::string& id) {
    auto all = ec2_->DescribeVpcs(Background(), {}).value();
    return std::any_of(all.begin(), all.end(), [&](const auto& v) { return v.VpcId == id; });
  };
  // Runs one Delete and checks that it is a polite refusal: a successful result with a 30 second
  // delay, the given reason in the condition, no write and the VPC still in place.
  auto held_back = [&](const std::string& why) {
    Proxy().Clear();
    auto r = p->Delete(Background());
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(r->RequeueAfter, std::chrono::seconds(30)) << why;
    const core::Condition* c = FindCondition(n, "NetworkAvailable");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->reason, "ActionRequired");
    EXPECT_EQ(c->message, why);
    for (const auto& a : Actions()) EXPECT_FALSE(IsWrite(a)) << a;
    EXPECT_TRUE(has_vpc(vpc));
  };

  // The other VPC is the requester and this network's VPC the accepter, so the search has to find
  // peerings from both ends.
  auto pcx = ec2_->CreateVpcPeeringConnection(Background(), {other, vpc, "", "", {}}).value();
  auto listed = ec2_->DescribeVpcPeeringConnections(Background(), {}).value();
  ASSERT_EQ(listed.size(), 1u);
  // Confirms that the request is still unaccepted; otherwise the next check would not cover a
  // pending one.
  ASSERT_EQ(listed[0].Status->Code, "pending-acceptance");
  held_back("Network has peering associated, which needs to be deleted first");
  // The peering has to go first, because Delete stops at a peering before it looks for
  // attachments.
  ASSERT_TRUE(ec2_->DeleteVpcPeeringConnection(Background(), pcx.VpcPeeringConnectionId).ok());

  std::string tgw = ec2_->CreateTransitGateway(Background(), "hub", {}).value().TransitGatewayId;
  auto attachment =
      ec2_->CreateTransitGatewayVpcAttachment(
              Background(), {tgw, vpc, {n.status.aws->private_subnet_ids.at(0)}, "", {}})
          .value();
  held_back("Network has transit gateway attachments, which need deleting first");
  // One the gateway's owner has still to accept, which the emulator never
  // shows, holds it back too.
  Proxy().AddScript({"DescribeTransitGatewayVpcAttachments", 1, "", [](const std::string& body) {
                       std::string out = body;
                       for (size_t at = out.find("<state>available</state>");
                            at != std::string::npos; at = out.find("<state>available</state>")) {
                         // The searched text is 24 characters long: 7 for the opening tag, 9 for
                         // the word and 8 for the closing tag. The replacement does not contain
                         // it, so the loop ends.
                         out.replace(at, 24, "<state>pendingAcceptance</state>");
                       }
                       return out;
                     }});
  held_back("Network has transit gateway attachments, which need deleting first");
  ASSERT_TRUE(
      ec2_->DeleteTransitGatewayVpcAttachment(Background(), attachment.TransitGatewayAttachmentId)
          .ok());

  // With both obstacles removed, the same provider carries the deletion through.
  auto deleted = Converge([&] { return p->Delete(Background()); }, 10);
  ASSERT_TRUE(deleted.ok()) << deleted.error().Text();
  EXPECT_TRUE(deleted->IsZero());
  EXPECT_EQ(FindCondition(n, "NetworkAvailable")->message, "Deleted the network");
  EXPECT_FALSE(has_vpc(vpc));
  EXPECT_TRUE(has_vpc(other));

  // A network whose VPC was never looked up is not held back by the
  // peerings of other VPCs of the account.
  std::string third = ec2_->CreateVpc(Background(), "10.51.0.0/16", {}).value().VpcId;
  // A peering between two unrelated VPCs. A search with an empty network id would return it and
  // wrongly hold the deletion back.
  ASSERT_TRUE(ec2_->CreateVpcPeeringConnection(Background(), {other, third, "", "", {}}).ok());
  networking::ClusterNetwork unknown = Network("net-y", "10.0.0.0/16");
  auto u = Provider(unknown);
  ASSERT_TRUE(u.ok());
  auto r = (*u)->Delete(Background());
  // The id stays unknown after the lookup, so the peering search is skipped and the call ends at
  // the attachment search instead.
  EXPECT_NE(FindCondition(unknown, "NetworkAvailable")->message,
            "Network has peering associated, which needs to be deleted first");
  // Rules out the answer used for waiting, whichever error comes back.
  EXPECT_FALSE(r.ok() && r->RequeueAfter == std::chrono::seconds(30));
}

// For five calls the provider depends on, a server error must come back as an error and show in
// the right condition, not pass for an empty result or a finished step.
TEST_F(AwsNetworkTest, ServerFaultsAreErrorsNeverDone) {
  // Names the action to fail, the condition and message expected from it, and the step that makes
  // the call.
  struct Case {
    std::string action;
    std::string condition;
    std::string message;
    std::function<Result<ReconcileResult>(clusternetwork::Provider&)> step;
  };
  const std::vector<Case> cases = {
      {"DescribeVpcs", "NetworkAvailable", "Failed to create the network",
       [](auto& p) { return p.EnsureNetwork(Background()); }},
      {"DescribeSubnets", "SubnetsAvailable", "Failed to create the subnets",
       [](auto& p) { return p.EnsureSubnets(Background()); }},
      {"DescribeInternetGateways", "ConnectivityEstablished",
       "Failed to establish network connectivity",
       [](auto& p) { return p.EnsureConnectivity(Background()); }},
      {"DescribeVpcPeeringConnections", "NetworkAvailable",
       "Failed to check for peering connections on network",
       [](auto& p) { return p.Delete(Background()); }},
      {"DescribeTransitGatewayVpcAttachments", "NetworkAvailable",
       "Failed to check for gateway attachments on network",
       [](auto& p) { return p.Delete(Background()); }},
  };
  // Built once without faults, so that the later steps have a real VPC and subnets to work on.
  networking::ClusterNetwork base = Network("net-f", "10.0.0.0/16", 2, 2);
  auto built = Provider(base);
  ASSERT_TRUE(built.ok());
  Build(**built);
  ASSERT_FALSE(HasFatalFailure());
  for (const Case& c : cases) {
    // A new record and provider for the same cloud network, so no condition carries over from the
    // previous case.
    networking::ClusterNetwork n = Network("net-f", "10.0.0.0/16", 2, 2);
    auto p = Provider(n);
    ASSERT_TRUE(p.ok());
    // Finding the VPC beforehand lets the step get as far as the call that is meant to fail. For
    // DescribeVpcs the lookup is itself the subject, so it is left out.
    if (c.action != "DescribeVpcs") {
      ASSERT_TRUE((*p)->Exists(Background()).value());
    }
    // EnsureConnectivity refuses to run without known subnets and would fail before it reached the
    // internet gateways.
    if (c.action == "DescribeInternetGateways") {
      ASSERT_TRUE((*p)->EnsureSubnets(Background()).ok());
    }
    Proxy().AddFault({c.action, 50, 500, "InternalError", "the service failed"});
    auto r = c.step(**p);
    // Comes before the assertions, so a failed one cannot leave the fault in place.
    Proxy().Clear();
    ASSERT_FALSE(r.ok()) << c.action;
    EXPECT_THAT(r.error().Text(), HasSubstr("InternalError")) << c.action;
    const core::Condition* cond = FindCondition(n, c.condition);
    ASSERT_NE(cond, nullptr);
    EXPECT_EQ(cond->message, c.message) << c.action;
    // The cases cover both building and deleting, and the reason may differ between them.
    EXPECT_THAT(cond->reason, ::testing::AnyOf("Error", "ErrorDeleting")) << c.action;
    // The message is the fixed text of the step; the service's own error has to survive in the
    // detail.
    EXPECT_THAT(cond->detail, HasSubstr("InternalError")) << c.action;
  }
}

// Needs no emulator: these cases either fail before a client is made or run with NoCloud set.
TEST(AwsNetworkOffline, InitialiseChecksAndDescribedLayout) {
  // The lookup of "aws" below depends on this registration.
  clusternetwork::RegisterNetworkProvidersForTest();
  struct Case {
    std::string name;
    int priv, pub;
    std::vector<clusternetwork::ProviderOption> opts;
    std::string want_error;
  };
  // An option is a function that edits the ProviderOpts, so a lambda can set NoCloud directly.
  auto no_cloud = [](clusternetwork::ProviderOpts& o) { o.NoCloud = true; };
  // The two session cases use a valid 3 by 3 layout, so they get past validation and fail on the
  // session alone. An empty want_error marks the case that must succeed.
  const std::vector<Case> cases = {
      {"no session", 3, 3, {}, "no cloud session specified for AWS provider"},
      {"not an AWS session",
       3,
       3,
       {clusternetwork::WithCloudSession(std::string("x"))},
       "only AWS sessions are supported for this provider"},
      {"four public zones",
       3,
       4,
       {no_cloud},
       "number of public AZs (4) is greater than the maximum allowed (3)"},
      {"invalid network", 1, 3, {no_cloud}, "must be greater than 1"},
      {"offline", 3, 3, {no_cloud}, ""},
  };
  for (const Case& c : cases) {
    networking::ClusterNetwork n = Network("net-d", "10.0.0.0/16", c.priv, c.pub);
    auto p = clusternetwork::GetNetworkFabricProvider("aws", n, c.opts);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(p.ok()) << c.name;
      EXPECT_THAT(p.error().Text(), HasSubstr("failed to initialise clusternetwork provider: "));
      EXPECT_THAT(p.error().Text(), HasSubstr(c.want_error)) << c.name;
      continue;
    }
    ASSERT_TRUE(p.ok()) << p.error().Text();
    // Initialise creates the AWS status even offline.
    EXPECT_TRUE(n.status.aws.has_value());
    auto d = (*p)->DescribeNetworkDetails();
    ASSERT_TRUE(d.ok()) << d.error().Text();
    ASSERT_TRUE(d->aws_vpc.has_value());
    EXPECT_EQ(d->aws_vpc->cidr, "10.0.0.0/16");
    std::vector<std::string> got;
    for (const auto& s : d->aws_vpc->subnets) {
      // Packs type, zone and NAT flag into one string, such as "EKSPrivate az-1 nat", so that one
      // comparison covers content and order.
      got.push_back(s.subnet.type + " " + s.availability_zone + (s.nat_gateway ? " nat" : ""));
    }
    EXPECT_THAT(got,
                ElementsAre("EKSPrivate az-1 nat", "EKSPrivate az-2 nat", "EKSPrivate az-3 nat",
                            "EKSPublic az-1", "EKSPublic az-2", "EKSPublic az-3"));
    // Offline, every cloud step refuses instead of reaching out.
    EXPECT_FALSE((*p)->EnsureNetwork(Background()).ok());
  }
  // A provider that was not initialised reports an error instead of following its null network.
  EXPECT_EQ(NewProvider()->DescribeNetworkDetails().error().Text(),
            "no network set, please initialise first");
  // A block the carving table has no row for: the layout cannot be told
  // (the check refuses it too, but the network stays bound).
  networking::ClusterNetwork wide = Network("net-w", "10.0.0.0/12", 3, 3);
  auto p = NewProvider();
  clusternetwork::ProviderOpts offline;
  offline.NoCloud = true;
  // The network passes the first validation and is bound; the check of the plan then refuses the
  // /12 block, so the call fails with the network and plan already stored.
  EXPECT_FALSE(p->Initialise(wide, offline).ok());
  auto d = p->DescribeNetworkDetails();
  ASSERT_FALSE(d.ok());
  // The cause appears once after the prefix, although the provider builds the text from the inner
  // error.
  EXPECT_EQ(d.error().Text(),
            "error describing subnets - unsupported CIDR range - must be /16 - /24");
}

// Covers both searches: a route counts only if its CIDR and its target both match the wanted ones.
TEST(AwsNetworkRoutes, MissingRoutesMatchTargetAndCidrExactly) {
  // Sets one destination and up to three kinds of target; an empty string stands for a target that
  // is not used.
  auto route = [](std::string cidr, std::string peering, std::string gateway, std::string tgw) {
    awslib::Route r;
    r.DestinationCidrBlock = std::move(cidr);
    r.VpcPeeringConnectionId = std::move(peering);
    r.GatewayId = std::move(gateway);
    r.TransitGatewayId = std::move(tgw);
    return r;
  };
  // Three routes with three kinds of target, so a match on the CIDR alone would give wrong answers
  // below.
  std::vector<awslib::Route> routes = {route("10.1.0.0/16", "pcx-1", "", ""),
                                       route("10.2.0.0/16", "", "igw-1", ""),
                                       route("10.3.0.0/16", "", "", "tgw-1")};
  EXPECT_THAT(
      findMissingPeeringRoutes(routes, {"10.1.0.0/16", "10.2.0.0/16", "10.2.0.0/16"}, "pcx-1"),
      ElementsAre("10.2.0.0/16", "10.2.0.0/16"));
  EXPECT_TRUE(findMissingPeeringRoutes(routes, {}, "pcx-1").empty());
  EXPECT_THAT(findMissingTransitRoutes(routes, {"10.3.0.0/16", "10.1.0.0/16"}, "tgw-1"),
              ElementsAre("10.1.0.0/16"));
}

}  // namespace
}  // namespace tq::server::cloudinfra::networks::clusternetwork::providers::aws
