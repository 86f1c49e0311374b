// `tq install` on AWS end to end: tq-fakeclouds with the shipped AWS
// infrastructure, network and EKS providers against moto, the cluster's
// API on a fake API server. What the runs made is read back from moto.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "lib/aws/client.h"
#include "lib/aws/ec2.h"
#include "lib/aws/eks.h"
#include "lib/aws/iam.h"
#include "lib/aws/kms.h"
#include "testing/aws_install_world.h"
#include "testing/status_matchers.h"

namespace tq::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Runs the installer's infrastructure, install and removal commands against an emulated AWS
// account and compares what they print with what separate AWS clients read back. One emulated
// world serves the whole suite and is reset before each test; when it can't start, the tests are
// skipped. The usual order is infrastructure, host names pointed at the new addresses, install,
// then removal. Many checks turn on the managed tag: tests plant resources without it under the
// installer's names and expect them to survive. Clearing the request log before a repeated run
// lets a test show that this run wrote nothing.
inline constexpr char kCluster[] = "tessary";
inline constexpr char kManagedKey[] = "corvane.io/managed";

// A missing tag gives an empty string, so comparing with "" is how the tests check that a resource
// does not carry the mark.
std::string TagValue(const std::vector<aws::Tag>& tags, std::string_view key) {
  for (const auto& t : tags) {
    if (t.Key == key) return t.Value;
  }
  return "";
}

class InstallAwsE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // There are two ways to end without a world: an error, whose text replaces why_, or a null
    // pointer, for which why_ keeps what Start put there. Both leave world_ null, and SetUp looks
    // only at that.
    auto w = AwsInstallWorld::Start(TQ_BINARY_DIR "/tq-fakeclouds", &why_);
    if (!w) {
      why_ = w.error().Text();
      return;
    }
    // The suite takes ownership as a raw pointer, and TearDownTestSuite deletes it. That ends the
    // world at a fixed point instead of during static destruction.
    world_ = std::move(*w).release();
  }
  static void TearDownTestSuite() {
    delete world_;
    world_ = nullptr;
  }
  void SetUp() override {
    if (world_ == nullptr) GTEST_SKIP() << "AWS emulator unavailable: " << why_;
    // The tests compare exact numbers of VPCs and addresses, so nothing may remain from the
    // previous test. The session is taken after the reset.
    ASSERT_TRUE(world_->Reset().ok());
    session_ = world_->Session();
  }

  AwsInstallWorld& W() { return *world_; }
  aws::EC2 Ec2() { return aws::EC2(session_); }

  // Runs tq and expects success.
  RunResult Ok(std::vector<std::string> args) {
    // A run that could not take place returns an empty result. A nonzero exit status is recorded
    // as a failure, but its output is still returned for the caller's checks.
    auto r = W().Run(std::move(args));
    EXPECT_TRUE(r.ok()) << r.error().Text();
    if (!r.ok()) return {};
    EXPECT_EQ(r->exit_code, 0) << r->out << r->err;
    return *r;
  }

  // The settings every install and removal of these tests names.
  static std::vector<std::string> Settings(const std::string& id) {
    // Install and removal must name the same cluster and identifier, because the role and the key
    // alias are named from both: tessary and inst-aws-1 give tq-sa-tessary-inst-aws-1.
    return {"--non-interactive",
            "--cloud",
            "aws",
            "--cluster-name",
            kCluster,
            "--region",
            AwsInstallWorld::kRegion,
            "--network-range",
            AwsInstallWorld::kNetworkRange,
            "--instance-identifier",
            id};
  }
  static std::vector<std::string> InstallArgs(const std::string& id) {
    std::vector<std::string> a = {"install"};
    for (auto& s : Settings(id)) a.push_back(s);
    // The two host names must match those that ResolveHostsToTheAddresses scripts.
    for (const char* s : {"--domain", "example.org", "--api-host", "api.example.org", "--ui-host",
                          "portal.example.org", "--skip-kube-depends"}) {
      a.push_back(s);
    }
    return a;
  }
  // The identifier goes in twice, once as the confirmation and once among the settings. Without
  // --leave-networking the removal takes the network and the addresses as well.
  static std::vector<std::string> RemoveArgs(const std::string& id, bool leave_networking) {
    std::vector<std::string> a = {"install", "--remove", "--confirm-instance-id-for-remove", id};
    for (auto& s : Settings(id)) a.push_back(s);
    if (leave_networking) a.push_back("--leave-networking");
    return a;
  }
  std::vector<std::string> InfraArgs(const std::string& id = "") {
    auto a = W().InfraArgs(kCluster);
    // An empty identifier leaves the flag out, which is how the first test builds infrastructure
    // tied to no installation.
    if (!id.empty()) {
      a.push_back("--instance-identifier");
      a.push_back(id);
    }
    return a;
  }

  // Looks only at the Name tag, so addresses of other owners are found too; callers tell them
  // apart by allocation id or by the managed tag.
  std::vector<aws::Address> AddressesNamed(const std::string& name) {
    return Ec2().DescribeAddresses(Background(), {{{"tag:Name", {name}}}, {}}).value();
  }
  aws::Address Allocate(const std::string& name, bool managed) {
    std::vector<aws::Tag> tags{{"Name", name}};
    // Without this tag the address counts as someone else's, even under a name the installer uses.
    if (managed) tags.push_back({kManagedKey, "true"});
    return Ec2().AllocateAddress(Background(), "vpc", {{"elastic-ip", tags}}).value();
  }
  // Counts by name, so a VPC the account has by default is left out, while one that a test made
  // under the cluster's name is included.
  int Vpcs() {
    return static_cast<int>(
        Ec2().DescribeVpcs(Background(), {{{"tag:Name", {kCluster}}}, {}}).value().size());
  }
  bool ClusterExists() { return aws::EKS(session_).DescribeCluster(Background(), kCluster).ok(); }
  // The installation's addresses answer for the platform's host names.
  void ResolveHostsToTheAddresses() {
    // Has to run after the infrastructure command, since the addresses don't exist before it. Both
    // hosts get both addresses, and an address of another owner under an ingress name is included.
    json::Value ips = json::Value::array();
    for (const char* n : {"1", "2"}) {
      for (const auto& a : AddressesNamed(std::string(kCluster) + "-ingress-" + n)) {
        ips.push_back(a.PublicIp);
      }
    }
    W().Script()["dns"] = {{"api.example.org", ips}, {"portal.example.org", ips}};
  }
  // An unmarked role and KMS key under the names the installer gives its own.
  void MakeDecoys(const std::string& name) {
    // The role has no tags and the key sits behind an alias of the same name, so only the missing
    // mark tells them from the installer's own.
    aws::IAM iam(session_);
    ASSERT_TRUE(iam.CreateRole(Background(), name, "/",
                               R"({"Version":"2012-10-17","Statement":[]})", std::nullopt, {},
                               std::nullopt)
                    .ok());
    aws::KMS kms(session_);
    auto key = kms.CreateKey(Background(), {"theirs", "ENCRYPT_DECRYPT", "", {}});
    ASSERT_TRUE(key.ok()) << key.error().Text();
    ASSERT_TRUE(kms.CreateAlias(Background(), "alias/" + name, key->KeyId).ok());
  }
  // The roles the runs since the last ClearLog created.
  std::vector<std::string> CreatedRoles() {
    std::vector<std::string> out;
    for (const auto& r : W().Proxy().Requests()) {
      if (AwsAction(r) != "CreateRole") continue;
      auto at = r.body.find("RoleName=");
      // The body is form-encoded: from Action=CreateRole&RoleName=abc&Path=x this takes abc. When
      // RoleName comes last, find returns npos and substr stops at the end of the body.
      if (at == std::string::npos) continue;
      at += 9;
      out.push_back(r.body.substr(at, r.body.find('&', at) - at));
    }
    return out;
  }
  std::string KeyState(const std::string& alias) {
    auto k = aws::KMS(session_).DescribeKey(Background(), "alias/" + alias);
    // A failed lookup reads as "absent". A key scheduled for deletion whose alias is gone reads
    // that way too, so its real state has to be asked for by key id.
    return k ? k->KeyState : "absent";
  }

  static inline AwsInstallWorld* world_ = nullptr;
  static inline std::string why_;
  std::shared_ptr<aws::Session> session_;
};

TEST_F(InstallAwsE2E, InfraBuildsNetworkClusterAndAddressesAndASecondRunOnlyReads) {
  // An address of an older installation is renamed, not replaced.
  auto legacy = Allocate(std::string("management-") + kCluster + "-ingress-1", true);
  // The address planted above has the older name and the managed tag, so the run is expected to
  // take it over. The allocation id compared below shows whether it is still the same address.
  auto first = Ok(InfraArgs());
  EXPECT_THAT(first.out,
              HasSubstr("Successfully provisioned the cluster \"tessary\" in the cloud\n"));
  EXPECT_THAT(first.out, HasSubstr("Cluster built and K8S API access available\n"));

  EXPECT_EQ(Vpcs(), 1);
  auto cluster = aws::EKS(session_).DescribeCluster(Background(), kCluster);
  ASSERT_TRUE(cluster.ok()) << cluster.error().Text();
  EXPECT_EQ(cluster->Version, "1.29");
  EXPECT_THAT(aws::EKS(session_).ListNodegroups(Background(), kCluster).value(),
              ElementsAre("compute"));
  for (const char* n : {"1", "2"}) {
    auto eips = AddressesNamed(std::string(kCluster) + "-ingress-" + n);
    ASSERT_EQ(eips.size(), 1u) << n;
    EXPECT_EQ(TagValue(eips[0].Tags, kManagedKey), "true") << n;
    // Only the first address had a predecessor; the second is newly allocated and has no id to
    // compare with.
    if (std::string(n) == "1") {
      EXPECT_EQ(eips[0].AllocationId, legacy.AllocationId);
    }
    EXPECT_EQ(TagValue(eips[0].Tags, "corvane.io/owner"), "ClusterNetwork/tessary") << n;
  }
  // Besides the NAT gateways' one per zone.
  EXPECT_EQ(Ec2().DescribeAddresses(Background(), {}).value().size(), 4u);

  // From here on the log holds only the second run, so Writes() speaks for that run alone.
  W().ClearLog();
  auto started = std::chrono::steady_clock::now();
  auto second = Ok(InfraArgs());
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  started)
                .count();
  // Time and request count are recorded for the test report and not checked, so a slow machine
  // can't fail the test.
  RecordProperty("converged_ms", static_cast<int>(ms));
  RecordProperty("converged_requests", static_cast<int>(W().Actions().size()));
  // Everything already matches, so the second run may read but not create, change or tag anything.
  EXPECT_THAT(W().Writes(), IsEmpty());
  EXPECT_THAT(second.out, HasSubstr("Cluster built and K8S API access available\n"));
}

TEST_F(InstallAwsE2E, AnInstallMakesTheRoleAndKeyAndRemovalTakesOnlyWhatItMarked) {
  const std::string id = "inst-aws-1";
  const std::string identity = std::string("tq-sa-") + kCluster + "-" + id;
  // Someone else's address under the installer's second name is used as it is.
  auto theirs = Allocate(std::string(kCluster) + "-ingress-2", false);
  // The infrastructure must come first: the install needs the cluster, and the host names can only
  // be pointed at addresses that exist.
  Ok(InfraArgs(id));
  ResolveHostsToTheAddresses();
  auto install = Ok(InstallArgs(id));
  EXPECT_THAT(install.out, HasSubstr("Role created / updated: "));

  auto role = aws::IAM(session_).GetRole(Background(), identity);
  ASSERT_TRUE(role.ok()) << role.error().Text();
  EXPECT_EQ(TagValue(role->Tags, kManagedKey), "true");
  EXPECT_EQ(KeyState(identity), "Enabled");
  // The key id is kept now because the removal deletes the alias, after which the key can be found
  // only by its id.
  auto key = aws::KMS(session_).DescribeKey(Background(), "alias/" + identity);
  ASSERT_TRUE(key.ok());
  // The cluster's, the node pool's and the platform's.
  auto roles = CreatedRoles();
  // The names are read before the log is cleared below; the removal is later checked against this
  // same list.
  EXPECT_EQ(roles.size(), 3u);
  // The provider's ARN names the issuer's host and path, never its port.
  std::string issuer = W().Issuer().substr(std::string("https://").size());
  // With the scheme already cut off, h:5000/id/X becomes h/id/X: the erase runs from the colon up
  // to the first slash. It needs an issuer with both a port and a path.
  const auto colon = issuer.find(':');
  issuer.erase(colon, issuer.find('/') - colon);
  const std::string oidc =
      std::string("arn:aws:iam::") + AwsInstallWorld::kAccount + ":oidc-provider/" + issuer;
  EXPECT_TRUE(aws::IAM(session_).GetOpenIDConnectProvider(Background(), oidc).ok());

  W().ClearLog();
  auto started = std::chrono::steady_clock::now();
  auto again = Ok(InstallArgs(id));
  RecordProperty("converged_install_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - started)
                                      .count()));
  // A repeated install must converge just like a repeated infrastructure run.
  EXPECT_THAT(W().Writes(), IsEmpty());
  RecordProperty("converged_install_requests", static_cast<int>(W().Actions().size()));

  auto removed = Ok(RemoveArgs(id, false));
  EXPECT_THAT(removed.out, HasSubstr("Tessary has been uninstalled\n"));
  for (const auto& name : roles) {
    EXPECT_FALSE(aws::IAM(session_).GetRole(Background(), name).ok()) << name;
  }
  EXPECT_FALSE(aws::IAM(session_).GetOpenIDConnectProvider(Background(), oidc).ok());
  // The key waits out its deletion window; its alias goes at once.
  EXPECT_EQ(KeyState(identity), "absent");
  EXPECT_EQ(aws::KMS(session_).DescribeKey(Background(), key->KeyId).value().KeyState,
            "PendingDeletion");
  EXPECT_FALSE(ClusterExists());
  EXPECT_EQ(Vpcs(), 0);
  EXPECT_THAT(AddressesNamed(std::string(kCluster) + "-ingress-1"), IsEmpty());
  // Asks without a filter, so the NAT gateways' addresses must be gone as well. Only the address
  // that was allocated without the mark may remain.
  auto left = Ec2().DescribeAddresses(Background(), {}).value();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].AllocationId, theirs.AllocationId);
}

TEST_F(InstallAwsE2E, DecoysSurviveAndLeaveNetworkingKeepsTheNetwork) {
  const std::string id = "inst-aws-2";
  const std::string identity = std::string("tq-sa-") + kCluster + "-" + id;
  Ok(InfraArgs(id));
  // No install runs in this test, so the role and key under the identity's names are the decoys
  // alone, and the removal meets nothing of its own there.
  MakeDecoys(identity);

  // The first removal takes the cluster but keeps the VPC and both ingress addresses.
  auto kept = Ok(RemoveArgs(id, true));
  EXPECT_THAT(kept.out,
              HasSubstr("Tessary has been uninstalled (network and IPs remain as requested)\n"));
  EXPECT_FALSE(ClusterExists());
  EXPECT_EQ(Vpcs(), 1);
  for (const char* n : {"1", "2"}) {
    EXPECT_EQ(AddressesNamed(std::string(kCluster) + "-ingress-" + n).size(), 1u) << n;
  }

  // The second removal starts with the cluster already gone and must still succeed and take the
  // network that the first one left.
  auto all = Ok(RemoveArgs(id, false));
  EXPECT_EQ(Vpcs(), 0);
  EXPECT_THAT(Ec2().DescribeAddresses(Background(), {}).value(), IsEmpty());
  auto role = aws::IAM(session_).GetRole(Background(), identity);
  ASSERT_TRUE(role.ok()) << "the unmarked role was deleted";
  // Still without the mark: the removals neither deleted the role nor tagged it as the
  // installer's.
  EXPECT_EQ(TagValue(role->Tags, kManagedKey), "");
  EXPECT_EQ(KeyState(identity), "Enabled");
}

// What another owner made under the installer's legacy names (an address,
// a key behind the older alias) is neither renamed nor re-aliased, and the
// removal says what it left instead of claiming the uninstall.
TEST_F(InstallAwsE2E, AnotherOwnersLegacyAddressAndKeyAreNotTakenAndTheRemovalSaysSo) {
  const std::string id = "inst-aws-3";
  const std::string identity = std::string("tq-sa-") + kCluster + "-" + id;
  auto foreign_ip = Allocate(std::string("management-") + kCluster + "-ingress-1", false);
  aws::KMS kms(session_);
  auto foreign_key = kms.CreateKey(Background(), {"theirs", "ENCRYPT_DECRYPT", "", {}});
  ASSERT_TRUE(foreign_key.ok()) << foreign_key.error().Text();
  // The older alias ends at the cluster name, here alias/tq-sa-tessary, without the installation's
  // identifier that the current one carries.
  const std::string legacy_alias = std::string("alias/tq-sa-") + kCluster;
  ASSERT_TRUE(kms.CreateAlias(Background(), legacy_alias, foreign_key->KeyId).ok());

  Ok(InfraArgs(id));
  // Lists everything and matches by allocation id, because the name is what is being checked: a
  // lookup by name would miss a renamed address.
  auto named = Ec2().DescribeAddresses(Background(), {{}, {}}).value();
  for (const auto& a : named) {
    if (a.AllocationId == foreign_ip.AllocationId) {
      EXPECT_EQ(TagValue(a.Tags, "Name"), std::string("management-") + kCluster + "-ingress-1");
      EXPECT_EQ(TagValue(a.Tags, kManagedKey), "");
    }
  }
  // As the foreign address may not be taken over, the installer must have allocated one of its own
  // under the current name.
  auto own_ip = AddressesNamed(std::string(kCluster) + "-ingress-1");
  ASSERT_EQ(own_ip.size(), 1u);
  EXPECT_NE(own_ip[0].AllocationId, foreign_ip.AllocationId);
  EXPECT_EQ(TagValue(own_ip[0].Tags, "corvane.io/owner"), "ClusterNetwork/tessary");

  ResolveHostsToTheAddresses();
  auto install = Ok(InstallArgs(id));
  EXPECT_THAT(install.out, HasSubstr("left in place: KMS key behind " + legacy_alias +
                                     ", not made by Tessary, not by this installation\n"));
  // The install has to create a new key. Pointing the new alias at the foreign key would tie the
  // installation to a key it doesn't own.
  auto own_key = kms.DescribeKey(Background(), "alias/" + identity);
  ASSERT_TRUE(own_key.ok());
  EXPECT_NE(own_key->KeyId, foreign_key->KeyId) << "the foreign key got the new alias";
  auto role = aws::IAM(session_).GetRole(Background(), identity).value();
  // The owner tag names cluster and installation, here Installer/tessary@inst-aws-3, so it is
  // narrower than the managed mark.
  EXPECT_EQ(TagValue(role.Tags, "corvane.io/owner"), "Installer/tessary@" + id);

  auto removed = Ok(RemoveArgs(id, false));
  EXPECT_THAT(removed.out, HasSubstr("Tessary has been uninstalled\n"));
  // Checks alias and key separately: the alias must still lead to the same key, and the key must
  // not be waiting for deletion.
  EXPECT_EQ(kms.DescribeKey(Background(), legacy_alias).value().KeyId, foreign_key->KeyId);
  EXPECT_EQ(kms.DescribeKey(Background(), foreign_key->KeyId).value().KeyState, "Enabled");
  auto left = Ec2().DescribeAddresses(Background(), {}).value();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].AllocationId, foreign_ip.AllocationId);
  EXPECT_EQ(TagValue(left[0].Tags, "Name"), std::string("management-") + kCluster + "-ingress-1");
}

// A same-named VPC the platform did not make: the installation builds in it,
// and its removal takes everything the network made there, leaves the VPC,
// and names it (and the decoys under the identity's names) on the way.
TEST_F(InstallAwsE2E, InAFoundVpcRemovalTakesThePlatformsChildrenAndNamesTheVpc) {
  const std::string id = "inst-aws-4";
  // The VPC gets the cluster's name but no managed mark, so the installer can find it by name and
  // still tell that it isn't its own.
  auto vpc = Ec2().CreateVpc(Background(), AwsInstallWorld::kNetworkRange,
                             {{"vpc", {{"Name", kCluster}}}});
  ASSERT_TRUE(vpc.ok()) << vpc.error().Text();
  Ok(InfraArgs(id));
  // Also gives the empty list after the removal its meaning: there were subnets to take away.
  auto subnets = Ec2().DescribeSubnets(Background(), {{{"vpc-id", {vpc->VpcId}}}, {}}).value();
  EXPECT_FALSE(subnets.empty()) << "the network was built inside the found VPC";
  MakeDecoys(std::string("tq-sa-") + kCluster + "-" + id);

  auto removed = Ok(RemoveArgs(id, false));
  EXPECT_THAT(removed.out,
              HasSubstr("left in place: VPC tessary (" + vpc->VpcId + "), not made by Tessary\n"));
  EXPECT_THAT(removed.out,
              HasSubstr("left in place: role tq-sa-tessary-" + id + ", not made by Tessary\n"));
  EXPECT_THAT(removed.out, HasSubstr("left in place: KMS key behind alias/tq-sa-tessary-" + id +
                                     ", not made by Tessary\n"));
  // All of the installation's own is gone: the success line comes last.
  EXPECT_THAT(removed.out, ::testing::EndsWith("Tessary has been uninstalled\n"));
  // The decoy role must not be reported as removed, and the line below rules out calling anything
  // already removed.
  EXPECT_THAT(removed.out, Not(HasSubstr("AWS IAM role removed: tq-sa-")));
  EXPECT_THAT(removed.out, Not(HasSubstr("has already been removed")));
  EXPECT_EQ(Vpcs(), 1);
  EXPECT_THAT(Ec2().DescribeSubnets(Background(), {{{"vpc-id", {vpc->VpcId}}}, {}}).value(),
              IsEmpty());
  // A VPC has a main route table that goes only with the VPC itself, so the list can't be empty.
  // The check is that no table with the platform's mark remains.
  auto tables = Ec2().DescribeRouteTables(Background(), {{{"vpc-id", {vpc->VpcId}}}, {}}).value();
  for (const auto& t : tables) {
    EXPECT_EQ(TagValue(t.Tags, kManagedKey), "") << t.RouteTableId;
  }
  EXPECT_THAT(Ec2().DescribeInternetGateways(Background(), {}).value(), IsEmpty());
  // The same holds for the VPC's default security group, which can't be deleted on its own.
  auto groups =
      Ec2().DescribeSecurityGroups(Background(), {{{"vpc-id", {vpc->VpcId}}}, {}}).value();
  for (const auto& g : groups) {
    EXPECT_EQ(TagValue(g.Tags, kManagedKey), "") << g.GroupName;
  }
  // EC2 goes on listing a deleted NAT gateway for a while, so the state is checked and not the
  // length of the list.
  auto nats = Ec2().DescribeNatGateways(Background(), {}).value();
  for (const auto& n : nats) {
    EXPECT_EQ(n.State, "deleted") << n.NatGatewayId;
  }
  EXPECT_THAT(Ec2().DescribeAddresses(Background(), {}).value(), IsEmpty());
}

}  // namespace
}  // namespace tq::testing
