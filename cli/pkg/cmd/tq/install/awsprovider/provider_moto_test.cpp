// The AWS installer infrastructure against moto: the network, zone tag
// and ingress addresses of an install converge, a second run writes
// nothing, and removal releases only the addresses the platform marked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <sstream>

#include "cli/pkg/cmd/tq/install/awsprovider/provider.h"
#include "cli/pkg/cmd/tq/install/infra/manager.h"
#include "cli/pkg/cmd/tq/install/infra/register_test.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "lib/aws/ec2.h"
#include "lib/aws/iam.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "testing/aws_moto_fixture.h"
#include "testing/scoped_env.h"

namespace tq::cmd::install::awsprovider {
namespace {

namespace compute = ::tq::apis::compute::v2beta1;
namespace awslib = ::tq::aws;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Compared with the CloudAccountID that Prepare returns; Options() leaves that field unset, so a
// match shows Prepare read it from the caller's credentials.
inline constexpr char kAccount[] = "123456789012";  // moto's account
// Doubles as the VPC's Name tag and the stem of the ingress address names: the first zone's
// address is "tq-net-ingress-1".
inline constexpr char kVPCName[] = "tq-net";

// Query actions by name; REST calls (EKS) by method.
bool IsWrite(const std::string& action) {
  // Works by exclusion: an action with no read prefix counts as a write, so an unfamiliar action
  // makes the "writes nothing" checks fail instead of slipping past. "DescribeVpcs" and "GET
  // /clusters" are reads, while "CreateTags" and "POST /clusters" are writes.
  return !action.starts_with("Describe") && !action.starts_with("Get") &&
         !action.starts_with("List") && !action.starts_with("GET ");
}

// Returns the offending names instead of a count, so that a failed IsEmpty() check prints which
// requests were made.
std::vector<std::string> Writes(const std::vector<std::string>& actions) {
  std::vector<std::string> out;
  for (const auto& a : actions) {
    if (IsWrite(a)) out.push_back(a);
  }
  return out;
}

// An absent tag and a tag with an empty value both give "", so the result can prove a value but
// not that the tag is missing.
std::string TagValue(const std::vector<awslib::Tag>& tags, std::string_view key) {
  for (const auto& t : tags) {
    if (t.Key == key) return t.Value;
  }
  return "";
}

// Each test drives the real provider through session_ and looks at the result from two sides: ec2_
// reads back what exists, and the proxy's request log shows what was asked for.
class AWSProviderMotoTest : public ::tq::utils::cloud::aws::MotoTest {
 protected:
  void SetUp() override {
    MotoTest::SetUp();
    // Returning from the base SetUp does not end this one, so a skipped test has to stop here
    // before session_ is used.
    if (IsSkipped()) return;
    infra::RegisterCloudProvidersOnce();
    ec2_ = std::make_unique<awslib::EC2>(session_);
  }

  // The account, region and admin role are left out on purpose, because the tests check what
  // Prepare fills in for them.
  static conf::InfrastructureOptions Options(int zones = 2) {
    conf::InfrastructureOptions o;
    o.Cloud = "aws";
    o.ClusterName = "tq1";
    o.NetworkName = kVPCName;
    o.NetworkRange = "10.0.0.0/16";
    o.NumberOfAvailabilityZones = zones;
    return o;
  }

  static compute::Cluster Cluster() {
    compute::Cluster c;
    c.SetName("tq1");
    c.spec.cloud_resource_name = "tq1";
    c.spec.stage = "prod";
    c.spec.shared.provider = "EKS";
    c.spec.shared.region = "eu-west-2";
    compute::NodePoolSpec pool;
    pool.logical_name = "compute";
    pool.cloud_resource_name = "compute";
    // Starts below the size the install ends with: the convergence test expects Prepare to have
    // raised it from 1 to 3.
    pool.size = 1;
    c.spec.shared.node_pools.emplace_back(pool);
    return c;
  }

  // Keeps the provider beside the cluster that Prepare takes by reference and changes, so a test
  // can inspect the cluster's spec after the install.
  struct Run {
    std::unique_ptr<infra::Provider> provider;
    compute::Cluster cluster = Cluster();
  };

  // Prepare and the network and address steps of an install, in the
  // install flow's order.
  Result<infra::IngressAddresses> Install(Run& run, conf::InfrastructureOptions& opts) {
    run.provider = NewAWSProvider(reporter_);
    // Overwrites the caller's options with the worked-out ones, which is how the tests come to see
    // the account, region and role ARN.
    TQ_ASSIGN_OR_RETURN(
        opts, run.provider->Prepare(Background(), opts, run.cluster, "", NonInteractive()));
    auto manager = infra::NewManager(run.provider.get(), reporter_);
    TQ_TRY(manager->CreateInitialNetwork(Background()));
    TQ_ASSIGN_OR_RETURN(auto addresses, run.provider->EnsureIngressAddresses(Background()));
    TQ_ASSIGN_OR_RETURN(bool exists, manager->ClusterExists(Background()));
    // The EKS cluster itself is left out of these steps, so finding one would mean the run did not
    // start from the state the test set up.
    if (exists) return Error("no cluster was made");
    TQ_TRY(manager->CreateFullNetwork(Background()));
    return addresses;
  }

  static conf::InstallType NonInteractive() {
    conf::InstallType t;
    t.NonInteractive = true;
    return t;
  }

  // Looks addresses up by Name tag alone, so it finds marked and unmarked ones alike.
  std::vector<awslib::Address> AddressesNamed(const std::string& name) {
    return ec2_->DescribeAddresses(Background(), {{{"tag:Name", {name}}}, {}}).value();
  }

  // With managed set to false the address gets the Name tag but not the platform's mark, which
  // makes it look like someone else's address under a matching name.
  awslib::Address Allocate(const std::string& name, bool managed) {
    std::vector<awslib::Tag> tags{{"Name", name}};
    if (managed) tags.push_back({"corvane.io/managed", "true"});
    return ec2_->AllocateAddress(Background(), "vpc", {{"elastic-ip", tags}}).value();
  }

  ::tq::testing::ScopedFakeAwsKeys aws_keys_;
  ::tq::testing::ScopedEnv config_{"AWS_CONFIG_FILE", "/nonexistent"};
  ::tq::testing::ScopedEnv shared_{"AWS_SHARED_CREDENTIALS_FILE", "/nonexistent"};
  // Must be declared before reporter_, which is given its address. Tests read the progress text
  // from here.
  std::ostringstream out_;
  utils::CliProgressReporter reporter_{&out_};
  std::unique_ptr<awslib::EC2> ec2_;
};

TEST_F(AWSProviderMotoTest, InstallConvergesAndSecondRunWritesNothing) {
  auto opts = Options();
  Run first;
  auto addresses = Install(first, opts);
  ASSERT_TRUE(addresses.ok()) << addresses.error().Text() << "\n" << out_.str();
  // Two zones give two addresses, one for each zone.
  EXPECT_EQ(addresses->size(), 2u);
  EXPECT_EQ(opts.CloudAccountID, kAccount);
  EXPECT_EQ(opts.CloudRegion, "eu-west-2");
  // moto's caller is an IAM user: the default admin role is named after
  // the cluster.
  EXPECT_EQ(opts.AWSClusterAdminRoleARN, "arn:aws:iam::123456789012:role/tq-tq1");
  ASSERT_TRUE(first.cluster.spec.shared.provider_details->eks);
  // The instance ID passed to Prepare is empty, so the default role is the only admin;
  // InstanceAddsClusterManagerAdmin covers a non-empty one.
  EXPECT_EQ(first.cluster.spec.shared.provider_details->eks->admin_arns,
            std::vector<std::string>{opts.AWSClusterAdminRoleARN});
  EXPECT_EQ(first.cluster.spec.shared.node_pools[0]->size, 3);

  auto vpcs = ec2_->DescribeVpcs(Background(), {{{"tag:Name", {kVPCName}}}, {}}).value();
  ASSERT_EQ(vpcs.size(), 1u);
  EXPECT_EQ(TagValue(vpcs[0].Tags, kAvailabilityZonesTag), "2");
  for (const char* n : {"1", "2"}) {
    auto eips = AddressesNamed(std::string(kVPCName) + "-ingress-" + n);
    ASSERT_EQ(eips.size(), 1u) << n;
    EXPECT_EQ(TagValue(eips[0].Tags, "corvane.io/managed"), "true");
    // The result maps public IP to allocation ID, so this ties each returned pair to the address
    // that really carries the name.
    EXPECT_EQ(addresses->at(eips[0].PublicIp), eips[0].AllocationId);
  }

  // Drops the first run's requests, so that what Actions() lists below belongs to the second run
  // alone.
  Proxy().Clear();
  auto again_opts = Options();
  // A new provider and a new cluster: whatever the second run reuses it must have found in AWS,
  // not in memory left by the first.
  Run second;
  auto started = std::chrono::steady_clock::now();
  auto again = Install(second, again_opts);
  ASSERT_TRUE(again.ok()) << again.error().Text();
  // The time and the request count are recorded for the test report only; no limit is asserted on
  // either.
  RecordProperty("converged_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - started)
                                      .count()));
  RecordProperty("converged_requests", static_cast<int>(Actions().size()));
  EXPECT_EQ(*again, *addresses);
  EXPECT_THAT(Writes(Actions()), IsEmpty());
}

TEST_F(AWSProviderMotoTest, LegacyAddressIsRenamedNotReallocated) {
  for (const std::string legacy : {"management-tq1-ingress-1", "tq1-tq1-ingress-2"}) {
    SCOPED_TRACE(legacy);
    // Both rounds share one moto server, so without the reset the second round would find the
    // network and the addresses of the first.
    ASSERT_TRUE(moto_->Reset().ok());
    // The address carries the mark, since the test is about the platform's own address under an
    // older name.
    auto old = Allocate(legacy, true);
    auto opts = Options();
    Run run;
    auto addresses = Install(run, opts);
    ASSERT_TRUE(addresses.ok()) << addresses.error().Text();
    // The last character is the zone number: "management-tq1-ingress-1" gives "1", so the address
    // is expected back as "tq-net-ingress-1".
    std::string n = legacy.substr(legacy.size() - 1);
    auto renamed = AddressesNamed(std::string(kVPCName) + "-ingress-" + n);
    ASSERT_EQ(renamed.size(), 1u);
    // The same allocation ID shows that the address was retagged; a newly allocated one would have
    // a different ID and usually a different IP.
    EXPECT_EQ(renamed[0].AllocationId, old.AllocationId);
    EXPECT_EQ(TagValue(renamed[0].Tags, "corvane.io/managed"), "true");
    // Renaming replaces the Name tag's value, so the old name must find nothing.
    EXPECT_THAT(AddressesNamed(legacy), IsEmpty());
    // No new address beside the renamed one and the other zone's.
    for (const char* other : {"1", "2"}) {
      EXPECT_EQ(AddressesNamed(std::string(kVPCName) + "-ingress-" + other).size(), 1u) << other;
    }
  }
}

TEST_F(AWSProviderMotoTest, RemovalReleasesOnlyMarkedAddresses) {
  // An address of the platform's name that the platform did not make.
  auto decoy = Allocate(std::string(kVPCName) + "-ingress-2", false);
  // Two zones make the install want "-ingress-1", which it allocates and marks, and "-ingress-2",
  // where the decoy already stands.
  auto opts = Options();
  Run run;
  ASSERT_TRUE(Install(run, opts).ok());
  auto ours = AddressesNamed(std::string(kVPCName) + "-ingress-1");
  ASSERT_EQ(ours.size(), 1u);

  ASSERT_TRUE(run.provider->EnsureIngressAddressesDeleted(Background()).ok()) << out_.str();
  EXPECT_THAT(AddressesNamed(std::string(kVPCName) + "-ingress-1"), IsEmpty());
  auto left = AddressesNamed(std::string(kVPCName) + "-ingress-2");
  // Exactly one address proves two things: the install made no second one beside the decoy, and
  // removal left the decoy alone.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].AllocationId, decoy.AllocationId);

  // Gone already: a second removal is no error and releases nothing.
  Proxy().Clear();
  ASSERT_TRUE(run.provider->EnsureIngressAddressesDeleted(Background()).ok());
  EXPECT_EQ(Proxy().Count("ReleaseAddress"), 0);
}

TEST_F(AWSProviderMotoTest, ReleaseFailuresAreJoined) {
  // Three zones with two failing releases: enough for two errors to be joined, with one release
  // still able to succeed.
  auto opts = Options(3);
  Run run;
  ASSERT_TRUE(Install(run, opts).ok());
  Proxy().AddFault({.action = "ReleaseAddress",
                    .times = 2,
                    .status = 400,
                    .code = "AuthFailure",
                    .message = "denied"});
  auto r = run.provider->EnsureIngressAddressesDeleted(Background());
  ASSERT_FALSE(r.ok());
  // One request for each address: the two refusals did not stop the loop, and neither was
  // repeated.
  EXPECT_EQ(Proxy().Count("ReleaseAddress"), 3);
  // The separator appears only when more than one error is joined, so finding it shows that the
  // second failure was not dropped.
  EXPECT_THAT(r.error().Text(), HasSubstr(", "));
  EXPECT_THAT(out_.str(), ::testing::Not(HasSubstr("AWS Elastic IPs Removed")));
}

TEST_F(AWSProviderMotoTest, SavedValuesMustMatchTheVPC) {
  auto opts = Options();
  Run run;
  ASSERT_TRUE(Install(run, opts).ok());
  auto vpc = ec2_->DescribeVpcs(Background(), {{{"tag:Name", {kVPCName}}}, {}}).value().at(0);

  struct Case {
    std::string name;
    std::string tag;
    int zones;
    std::string range;
    std::string error;  // empty: accepted
  };
  // The second case is accepted although the network was built with two zones: "two" parses to 0,
  // meaning no usable tag, so there is nothing to compare the requested 3 with.
  const std::vector<Case> cases = {
      {"zone count differs", "2", 3, "10.0.0.0/16",
       "specified value for numberOfAvailabilityZones (3) does NOT match the VPC (2)"},
      {"tag not a number", "two", 3, "10.0.0.0/16", ""},
      {"range differs", "2", 2, "10.1.0.0/16",
       "specified value for networkRange (10.1.0.0/16) does NOT match the VPC (10.0.0.0/16)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Writes over the tag left by the previous case. It comes before Proxy().Clear(), so this
    // request is not counted among Prepare's writes.
    ASSERT_TRUE(
        ec2_->CreateTags(Background(), {vpc.VpcId}, {{std::string(kAvailabilityZonesTag), c.tag}})
            .ok());
    auto o = Options(c.zones);
    o.NetworkRange = c.range;
    // Empties the collected text, so that the message looked for below can only come from this
    // case.
    out_.str("");
    Proxy().Clear();
    Run again;
    again.provider = NewAWSProvider(reporter_);
    auto r = again.provider->Prepare(Background(), o, again.cluster, "", NonInteractive());
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << r.error().Text();
      EXPECT_THAT(out_.str(),
                  HasSubstr("Using previously saved numberOfAvailabilityZones value (3)"));
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Text(), c.error);
    }
    // Holds for the accepted case as well as the refused ones: Prepare compares and reports, but
    // changes nothing in AWS.
    EXPECT_THAT(Writes(Actions()), IsEmpty());
  }
}

// Each case takes inputs that Prepare otherwise accepts and changes one thing, so the error can
// only come from that change.
TEST_F(AWSProviderMotoTest, PrepareRefusals) {
  struct Case {
    std::string name;
    std::function<void(conf::InfrastructureOptions&, compute::Cluster&, conf::InstallType&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"existing cluster", [](auto&, auto&, auto& t) { t.UseExistingCluster = true; },
       "using an existing cluster on AWS is not yet supported"},
      {"no node pools", [](auto&, auto& c, auto&) { c.spec.shared.node_pools.clear(); },
       "invalid number of nodepools set in cluster spec for installer"},
      {"other account", [](auto& o, auto&, auto&) { o.CloudAccountID = "999999999999"; },
       "unexpected AWS Account ID or region"},
      {"other region", [](auto& o, auto&, auto&) { o.CloudRegion = "us-east-1"; },
       "unexpected AWS Account ID or region"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = Options();
    auto cluster = Cluster();
    auto t = NonInteractive();
    c.change(o, cluster, t);
    Proxy().Clear();
    auto p = NewAWSProvider(reporter_);
    auto r = p->Prepare(Background(), o, cluster, "", t);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.error);
    EXPECT_THAT(Writes(Actions()), IsEmpty());
  }
}

TEST_F(AWSProviderMotoTest, NoRegionAnywhere) {
  ::tq::testing::ScopedEnv no_region{"AWS_REGION", nullptr};
  ::tq::testing::ScopedEnv no_default{"AWS_DEFAULT_REGION", nullptr};
  // The fixture points both AWS files at /nonexistent, so with the two region variables also gone
  // there is no configured region left to use.
  auto o = Options();
  auto cluster = Cluster();
  auto p = NewAWSProvider(reporter_);
  auto r = p->Prepare(Background(), o, cluster, "", NonInteractive());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "missing AWS account ID or region");
  EXPECT_THAT(out_.str(), HasSubstr("Invalid AWS profile please set correct environment"));
}

TEST_F(AWSProviderMotoTest, InstanceAddsClusterManagerAdmin) {
  auto o = Options();
  o.AWSClusterAdminRoleARN = "arn:aws:iam::123456789012:role/ops";
  auto cluster = Cluster();
  auto p = NewAWSProvider(reporter_);
  // The instance ID "abc" adds the role "tq-ClusterManager-abc" after the operator's own ARN; the
  // comparison below also fixes that order.
  ASSERT_TRUE(p->Prepare(Background(), o, cluster, "abc", NonInteractive()).ok());
  EXPECT_EQ(cluster.spec.shared.provider_details->eks->admin_arns,
            (std::vector<std::string>{"arn:aws:iam::123456789012:role/ops",
                                      "arn:aws:iam::123456789012:role/tq-ClusterManager-abc"}));
}

TEST_F(AWSProviderMotoTest, IdentityNeedsEKSStatus) {
  auto o = Options();
  auto cluster = Cluster();
  auto p = NewAWSProvider(reporter_);
  // Prepare alone makes no cluster, so the cluster's status has no EKS part, which is the state
  // EnsureIdentity must refuse.
  ASSERT_TRUE(p->Prepare(Background(), o, cluster, "", NonInteractive()).ok());
  auto r = p->EnsureIdentity(Background(), "abc");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(),
            "unable to create an Identity for Tessary in AWS - no EKS provider status");
}

TEST_F(AWSProviderMotoTest, RemoveCloudAccessDeletesOnlyMarkedRoles) {
  // Talks to IAM directly, so the roles are created and checked without going through the provider
  // under test.
  awslib::IAM iam(session_);
  const std::string trust = R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":)"
                            R"({"Service":"eks.amazonaws.com"},"Action":"sts:AssumeRole"}]})";
  ASSERT_TRUE(iam.CreateRole(Background(), "tq-ClusterManager-abc", "/", trust, std::nullopt,
                             {{"corvane.io/managed", "true"}}, std::nullopt)
                  .ok());
  // The service-account role's name, made by someone else.
  ASSERT_TRUE(
      iam.CreateRole(Background(), "tq-sa-tq1-abc", "/", trust, std::nullopt, {}, std::nullopt)
          .ok());
  auto o = Options();
  auto cluster = Cluster();
  auto p = NewAWSProvider(reporter_);
  ASSERT_TRUE(p->Prepare(Background(), o, cluster, "abc", NonInteractive()).ok());
  auto r = p->RemoveCloudAccess(Background(), {{"manager", "ClusterManager"}}, "abc");
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_FALSE(iam.GetRole(Background(), "tq-ClusterManager-abc").ok());
  // The name matches what removal looks for, but the role has no mark, and that alone keeps it.
  EXPECT_TRUE(iam.GetRole(Background(), "tq-sa-tq1-abc").ok());
  EXPECT_THAT(out_.str(), HasSubstr("Removing role: tq-ClusterManager-abc"));
  // This line is printed for the role that stays as well, so it announces an attempt and is no
  // proof of a deletion.
  EXPECT_THAT(out_.str(), HasSubstr("Removing role: tq-sa-tq1-abc"));

  // Everything gone already: a second removal is still no error.
  ASSERT_TRUE(p->RemoveCloudAccess(Background(), {{"manager", "ClusterManager"}}, "abc").ok());
}

TEST(AWSProviderTest, ZoneTagAndARNAnswers) {
  // The whole text has to be a number: "2x" gives 0 and not 2.
  for (const auto& [text, want] : std::vector<std::pair<std::string, int>>{
           {"3", 3}, {"2", 2}, {"", 0}, {"two", 0}, {"2x", 0}}) {
    EXPECT_EQ(GetNumberOfAZsFromTags(text), want) << text;
  }
  EXPECT_TRUE(ARNValidator(std::string("arn:aws:iam::123456789012:role/ops")).ok());
  EXPECT_EQ(ARNValidator(std::string("arn:aws:iam::123456789012:user/me")).error().Text(),
            "invalid arn - expecting a valid role arn");
  // The answer arrives as std::any, so an int has to be refused with an error and not end in a
  // failed cast.
  EXPECT_EQ(ARNValidator(42).error().Text(), "unexpected type passed to ARNValidator");
}

// The statement runs in a child process, so its registrations do not reach the other tests.
// GoogleTest runs suites whose names end in DeathTest ahead of the rest.
TEST(AWSProviderDeathTest, SecondRegistrationStops) {
  EXPECT_DEATH(
      {
        Register();
        Register();
      },
      "already registered");
}

}  // namespace
}  // namespace tq::cmd::install::awsprovider
