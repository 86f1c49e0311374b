/*
 * Compares the requests the EKS provider builds with expected ones, without a cloud session or a
 * server. Fixture ties an editable cluster spec to a provider, while MakeNetwork, Pool and
 * Described supply the other inputs: the network's status, a node pool's spec and the cluster as
 * the cloud would describe it. Tests edit the spec or the description between calls, and the next
 * builder call works from the edited values. The update builders report "nothing to send" as an
 * empty optional, so absence is checked as carefully as content.
 */
#include <gtest/gtest.h>

#include "lib/aws/error.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/providers/eks/eks.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"

namespace tq::server::cloudinfra::clusters::providers::eks {
namespace {

using Strings = std::vector<std::string>;

// Later expectations depend on these values: the two labels come back as the tags tessary-instance
// and tessary-cluster, and the patch release in 1.27.3 shows that a control-plane request carries
// only 1.27.
compute::Cluster MakeCluster() {
  compute::Cluster c;
  c.metadata.name = "prod";
  c.metadata.namespace_ = "ws-team";
  c.metadata.labels = {{"corvane.io/tessaryid", "inst1"}, {"corvane.io/clusterid", "cl1"}};
  c.spec.cloud_resource_name = "prod-eks";
  c.spec.shared.version = "1.27.3";
  // Outer before inner: eks sits inside provider_details and can only be reached once that is
  // engaged.
  c.spec.shared.provider_details.emplace();
  c.spec.shared.provider_details->eks.emplace();
  return c;
}

// Starts from a fresh networking block, so a second call replaces the ranges instead of adding to
// them. Calling it with an empty list is not the same as not calling it: the block is then present
// with no ranges, which the update test tells apart from no networking at all.
void SetMasterNetworks(compute::Cluster& c, const Strings& cidrs) {
  c.spec.shared.networking.emplace();
  auto& list = c.spec.shared.networking->authorized_master_networks.Get();
  for (const auto& cidr : cidrs) list.push_back(compute::AuthorizedNetwork{"n", cidr});
}

// The lists are unsorted and share subnet-a on purpose. The control plane is expected to get both
// lists merged, sorted and without the duplicate (a, b, c), a node group just the private list in
// its given order (c, a).
networking::ClusterNetwork MakeNetwork() {
  networking::ClusterNetwork n;
  n.status.aws.emplace();
  n.status.aws->private_subnet_ids = {"subnet-c", "subnet-a"};
  n.status.aws->public_subnet_ids = {"subnet-b", "subnet-a"};
  n.status.aws->security_group_ids = {"sg-net"};
  return n;
}

// The provider points at the cluster next to it, so edits to f.cluster take effect without another
// setup step. A copy of a Fixture would still point at the cluster of its source; pass it by
// reference, as Described does.
struct Fixture {
  compute::Cluster cluster = MakeCluster();
  eksProvider p;
  Fixture() { p.cluster = &cluster; }
};

// A cloud-side description that agrees with the spec of a fresh Fixture in version, logging and
// endpoint access, so that a test has to introduce the difference it wants to see. Tags and public
// ranges are left for the tests to fill in.
awslib::EksCluster Described(Fixture& f) {
  awslib::EksCluster c;
  c.Name = "prod-eks";
  c.Arn = "arn:aws:eks:eu-west-2:1:cluster/prod-eks";
  c.Version = "1.27";
  // Logging comes from the provider's own builder and reflects the spec at this moment; later
  // changes to the spec's logging do not reach a description already made.
  c.Logging = f.p.CreateEKSLoggingDefinition();
  awslib::EksVpcConfig v;
  v.EndpointPublicAccess = true;
  v.EndpointPrivateAccess = true;
  c.ResourcesVpcConfig = v;
  return c;
}

// Runs in three parts: a table for endpoint access and public ranges, one request checked field by
// field, then the ways a version can be written.
TEST(EksBuilders, ControlPlaneRequest) {
  struct Case {
    std::string name;
    // Unset behaves like false: the cases with nullopt expect a public endpoint.
    std::optional<bool> private_cluster;
    std::optional<Strings> masters;
    std::optional<Strings> want_cidrs;
    bool want_public;
  };
  std::vector<Case> cases = {
      {"open to all is left out", std::nullopt, Strings{"0.0.0.0/0"}, std::nullopt, true},
      {"ranges kept in order, open-to-all skipped", false,
       Strings{"10.1.0.0/16", "0.0.0.0/0", "192.168.0.0/24"},
       Strings{"10.1.0.0/16", "192.168.0.0/24"}, true},
      {"no networking", std::nullopt, std::nullopt, std::nullopt, true},
      {"private: no public endpoint, no ranges", true, Strings{"10.1.0.0/16"}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.cluster.spec.shared.enable_private_cluster = c.private_cluster;
    if (c.masters) SetMasterNetworks(f.cluster, *c.masters);
    auto in = f.p.createClusterDefinition("arn:role", MakeNetwork(), std::nullopt);
    ASSERT_TRUE(in.ok()) << c.name;
    EXPECT_EQ(in->ResourcesVpcConfig.PublicAccessCidrs, c.want_cidrs) << c.name;
    EXPECT_EQ(in->ResourcesVpcConfig.EndpointPublicAccess, c.want_public) << c.name;
    // Private access is expected whether or not the public endpoint is on, so it is no column of
    // the table.
    EXPECT_EQ(in->ResourcesVpcConfig.EndpointPrivateAccess, true) << c.name;
    EXPECT_TRUE(in->EncryptionConfig.empty());
  }

  Fixture f;
  // Groups from the spec are added behind those of the network, hence sg-net before sg-extra
  // below.
  f.cluster.spec.shared.provider_details->eks->security_group_ids = {"sg-extra"};
  auto in = f.p.createClusterDefinition("arn:role", MakeNetwork(), std::string("arn:key"));
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(in->Name, "prod-eks");
  EXPECT_EQ(in->RoleArn, "arn:role");
  EXPECT_EQ(in->Version, "1.27");
  EXPECT_EQ(in->ResourcesVpcConfig.SubnetIds, (Strings{"subnet-a", "subnet-b", "subnet-c"}));
  EXPECT_EQ(in->ResourcesVpcConfig.SecurityGroupIds, (Strings{"sg-net", "sg-extra"}));
  EXPECT_EQ(in->Tags, (std::map<std::string, std::string>{{"tessary-cluster", "cl1"},
                                                          {"tessary-instance", "inst1"}}));
  // Size first, and as an assertion, because the next line indexes the vector.
  ASSERT_EQ(in->EncryptionConfig.size(), 1u);
  EXPECT_EQ(in->EncryptionConfig[0], (awslib::EksEncryptionConfig{{"secrets"}, "arn:key"}));

  // "latest" is no error: it yields an empty version. "one.two" is neither that nor a number and
  // fails.
  f.cluster.spec.shared.version = "latest";
  EXPECT_EQ(f.p.createClusterDefinition("r", MakeNetwork(), std::nullopt)->Version, "");
  f.cluster.spec.shared.version = "one.two";
  auto bad = f.p.createClusterDefinition("r", MakeNetwork(), std::nullopt);
  ASSERT_FALSE(bad.ok());
  // Only the prefix is compared, which leaves the wording of the parser's own message open.
  EXPECT_TRUE(bad.error().Text().starts_with("invalid semver version: one.two, error: "));
}

// The flags are set in the order scheduler, api, authenticator, yet the names must come out in a
// fixed order: api, audit, authenticator, controllerManager, scheduler. The enabled group precedes
// the disabled one, and a group without names is left out.
TEST(EksBuilders, LoggingGroupsInTheCloudsOrder) {
  Fixture f;
  // A reference into the eks block. It dangles once that block is reset further down, so it must
  // not be used after that.
  auto& l = f.cluster.spec.shared.provider_details->eks->cloud_watch_logging;
  l.scheduler = l.api = l.authenticator = true;
  auto got = f.p.CreateEKSLoggingDefinition();
  ASSERT_EQ(got.ClusterLogging.size(), 2u);
  EXPECT_EQ(got.ClusterLogging[0],
            (awslib::EksLogSetup{{"api", "authenticator", "scheduler"}, true}));
  EXPECT_EQ(got.ClusterLogging[1], (awslib::EksLogSetup{{"audit", "controllerManager"}, false}));
  // With all five types on, the disabled group would be empty, which leaves one entry.
  l.audit = l.controller_manager = true;
  EXPECT_EQ(f.p.CreateEKSLoggingDefinition().ClusterLogging.size(), 1u);
  // A missing eks block counts as every type switched off, so the single group is the disabled
  // one.
  f.cluster.spec.shared.provider_details->eks.reset();
  EXPECT_EQ(f.p.CreateEKSLoggingDefinition().ClusterLogging,
            (std::vector<awslib::EksLogSetup>{
                {{"api", "audit", "authenticator", "controllerManager", "scheduler"}, false}}));
}

// The request holds just the fields that differ from the described cluster; with no difference
// there is no request.
TEST(EksBuilders, ClusterConfigurationUpdate) {
  struct Case {
    std::string name;
    std::optional<bool> private_cluster;
    std::optional<Strings> masters;
    Strings cloud_cidrs;
    std::optional<bool> cloud_public, cloud_private;
    bool logging_differs;
    // Expected, nullopt: no request.
    std::optional<awslib::EksVpcConfigRequest> want;
  };
  // An unset argument means the field must be absent from the request, which is not the same as
  // false or an empty list.
  auto vpc = [](std::optional<bool> pub, std::optional<bool> priv, std::optional<Strings> cidrs) {
    awslib::EksVpcConfigRequest r;
    r.EndpointPublicAccess = pub;
    r.EndpointPrivateAccess = priv;
    r.PublicAccessCidrs = cidrs;
    return r;
  };
  std::vector<Case> cases = {
      {"open to all compared, equal",
       std::nullopt,
       Strings{"0.0.0.0/0"},
       {"0.0.0.0/0"},
       true,
       true,
       false,
       std::nullopt},
      {"same ranges in another order",
       std::nullopt,
       Strings{"10.0.0.0/8", "1.1.1.1/32"},
       {"1.1.1.1/32", "10.0.0.0/8"},
       true,
       true,
       false,
       std::nullopt},
      {"ranges differ: wanted list in spec order",
       std::nullopt,
       Strings{"10.0.0.0/8", "0.0.0.0/0"},
       {"0.0.0.0/0"},
       true,
       true,
       false,
       vpc(std::nullopt, std::nullopt, Strings{"10.0.0.0/8", "0.0.0.0/0"})},
      {"an empty wanted list is still sent",
       std::nullopt,
       Strings{},
       {"0.0.0.0/0"},
       true,
       true,
       false,
       vpc(std::nullopt, std::nullopt, Strings{})},
      {"logging alone gives nothing",
       std::nullopt,
       std::nullopt,
       {},
       true,
       true,
       true,
       std::nullopt},
      {"switched to private",
       true,
       Strings{"10.0.0.0/8"},
       {"0.0.0.0/0"},
       true,
       true,
       false,
       vpc(false, std::nullopt, std::nullopt)},
      {"switched back to public",
       false,
       std::nullopt,
       {},
       false,
       true,
       false,
       vpc(true, std::nullopt, std::nullopt)},
      {"unknown access switches are turned on",
       std::nullopt,
       std::nullopt,
       {},
       std::nullopt,
       std::nullopt,
       false,
       vpc(true, true, std::nullopt)},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.cluster.spec.shared.enable_private_cluster = c.private_cluster;
    if (c.masters) SetMasterNetworks(f.cluster, *c.masters);
    awslib::EksCluster d = Described(f);
    d.ResourcesVpcConfig->PublicAccessCidrs = c.cloud_cidrs;
    d.ResourcesVpcConfig->EndpointPublicAccess = c.cloud_public;
    d.ResourcesVpcConfig->EndpointPrivateAccess = c.cloud_private;
    // The fixture enables no log type, so entry 0 is the disabled group; turning it on makes the
    // cloud disagree with the spec.
    if (c.logging_differs) d.Logging->ClusterLogging[0].Enabled = true;
    auto got = f.p.createUpdateClusterDefinition(d);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->Name, "prod-eks");
    // Compares the whole struct, so a field that was sent without need fails the case as well.
    EXPECT_EQ(got->ResourcesVpcConfig, c.want) << c.name;
  }
}

// Tags are sent one by one as needed: the instance tag already matches and stays out, the cluster
// tag goes from "old" to "cl1". A foreign tag is neither repeated nor a reason for a request, as
// the second call shows.
TEST(EksBuilders, TagAndVersionUpdates) {
  Fixture f;
  awslib::EksCluster d = Described(f);
  d.Tags = {{"tessary-instance", "inst1"}, {"tessary-cluster", "old"}, {"foreign", "x"}};
  auto tags = f.p.createUpdateTagsDefinition(d);
  ASSERT_TRUE(tags);
  EXPECT_EQ(tags->ResourceArn, d.Arn);
  EXPECT_EQ(tags->Tags, (std::map<std::string, std::string>{{"tessary-cluster", "cl1"}}));
  d.Tags["tessary-cluster"] = "cl1";
  EXPECT_FALSE(f.p.createUpdateTagsDefinition(d));

  struct Case {
    std::string spec, cloud;
    std::optional<std::string> want;  // "!" : an error
  };
  // Versions are compared after being cut to major.minor: 1.27.9 becomes 1.27 and equals the
  // cloud's, v1.28 and 1.28.1 both become 1.28 and are sent. An empty version and "latest" ask for
  // no change.
  std::vector<Case> cases = {{"", "1.26", std::nullopt},       {"latest", "1.26", std::nullopt},
                             {"1.27.9", "1.27", std::nullopt}, {"v1.28", "1.27", "1.28"},
                             {"1.28.1", "1.27", "1.28"},       {"x", "1.27", "!"}};
  for (const auto& c : cases) {
    f.cluster.spec.shared.version = c.spec;
    d.Version = c.cloud;
    auto got = f.p.createUpdateClusterVersionDefinition(d);
    // An unset want does not equal "!", so the no-request cases go on to the checks below.
    if (c.want == "!") {
      EXPECT_FALSE(got.ok()) << c.spec;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.spec;
    // Two layers: got says whether the version could be read, the optional inside it whether an
    // update is needed.
    EXPECT_EQ(got->has_value(), c.want.has_value()) << c.spec;
    if (*got) {
      EXPECT_EQ((*got)->Version, *c.want);
    }
  }
}

// The logical and the cloud name differ so that an expected "prod-workers" proves which one was
// used. Size 3 is the figure the scaling expectations come back to, and the version is left unset.
compute::NodePoolSpec Pool() {
  compute::NodePoolSpec p;
  p.logical_name = "workers";
  p.cloud_resource_name = "prod-workers";
  p.machine = "m5.large";
  p.image = "AL2_x86_64";
  p.size = 3;
  p.disk_size = 40;
  return p;
}

TEST(EksBuilders, NodeGroupRequestWithoutLaunchTemplate) {
  Fixture f;
  compute::NodePoolSpec pool = Pool();
  // The limits 1 and 9 must have no effect while autoscaling is off: minimum, maximum and desired
  // size all become 3.
  pool.autoscaling = compute::AutoScalingOptions{false, 1, 9};
  // Three effects are translated to the cloud's spelling; the unknown "Other" has to pass through
  // unchanged.
  pool.taints.Get() = {{"a", "1", "NoSchedule"},
                       {"b", "2", "PreferNoSchedule"},
                       {"c", "3", "NoExecute"},
                       {"d", "4", "Other"}};
  pool.labels.Get() = {{"role", "worker"}};
  pool.provider_details = compute::NodePoolProviderDetails{};
  pool.provider_details->eks = compute::EKSNodePoolSpec{"", "my-key", {"sg-ssh"}, ""};
  auto in =
      f.p.CreateNodeGroupDefinition(Background(), pool, MakeNetwork(), Described(f), "arn:node");
  ASSERT_TRUE(in.ok()) << in.error().Text();
  EXPECT_EQ(in->ScalingConfig, (awslib::NodegroupScalingConfig{3, 3, 3}));  // autoscaling off
  EXPECT_EQ(in->Subnets, (Strings{"subnet-c", "subnet-a"}));
  EXPECT_EQ(in->InstanceTypes, Strings{"m5.large"});
  EXPECT_EQ(in->CapacityType, "");
  EXPECT_EQ(in->AmiType, "AL2_x86_64");
  EXPECT_EQ(in->DiskSize, 40);
  EXPECT_EQ(in->Version, "1.27");
  EXPECT_EQ(in->NodeRole, "arn:node");
  ASSERT_TRUE(in->RemoteAccess);
  EXPECT_EQ(*in->RemoteAccess, (awslib::RemoteAccessConfig{"my-key", {"sg-ssh"}}));
  std::vector<std::string> effects;
  for (const auto& t : in->Taints) effects.push_back(t.Effect);
  EXPECT_EQ(effects, (Strings{"NO_SCHEDULE", "PREFER_NO_SCHEDULE", "NO_EXECUTE", "Other"}));
  EXPECT_EQ(in->Labels.at("role"), "worker");

  // The same limits now count: minimum 1, maximum 9, and the desired size starts at the pool's 3.
  pool.autoscaling->enabled = true;
  // Spot adds alternatives behind the pool's own machine type, which stays first.
  pool.spot = compute::SpotInstancesOptions{
      true, std::nullopt, compute::EKSNodePoolSpotInstances{{"m5a.large", "m4.large"}}};
  in = f.p.CreateNodeGroupDefinition(Background(), pool, MakeNetwork(), Described(f), "arn:node");
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(in->ScalingConfig, (awslib::NodegroupScalingConfig{1, 9, 3}));
  EXPECT_EQ(in->CapacityType, "SPOT");
  EXPECT_EQ(in->InstanceTypes, (Strings{"m5.large", "m5a.large", "m4.large"}));
}

TEST(EksBuilders, NodeGroupUpdates) {
  Fixture f;
  awslib::EksCluster d = Described(f);
  struct VersionCase {
    std::string pool, node_group, cluster;
    std::optional<std::string> want;
  };
  // A pool version is compared and sent as written, not cut to major.minor: 1.27.4 differs from
  // 1.27 and goes out in full. A pool that names its version ignores a newer cluster (1.27 against
  // 1.28); one without a version follows the cluster, from 1.26 to 1.27.
  std::vector<VersionCase> versions = {{"1.27.4", "1.27", "1.27", "1.27.4"},
                                       {"1.27", "1.27", "1.28", std::nullopt},
                                       {"", "1.26", "1.27", "1.27"},
                                       {"", "1.27", "1.27", std::nullopt}};
  for (const auto& c : versions) {
    compute::NodePoolSpec pool = Pool();
    pool.version = c.pool;
    awslib::Nodegroup ng;
    ng.Version = c.node_group;
    d.Version = c.cluster;
    auto got = f.p.CreateUpdateNodeGroupVersionDefinition(pool, ng, d);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.pool << "/" << c.node_group;
    if (got) {
      EXPECT_EQ(got->Version, *c.want);
      EXPECT_TRUE(got->Force);
      EXPECT_EQ(got->NodegroupName, "prod-workers");
    }
  }

  struct ScaleCase {
    std::string name;
    std::optional<compute::AutoScalingOptions> autoscaling;
    awslib::NodegroupScalingConfig current;
    std::optional<awslib::NodegroupScalingConfig> want;
  };
  // The configs read minimum, maximum, desired. With autoscaling on, the current desired size is
  // clamped to the limits: in 2 to 5, 7 becomes 5, 1 becomes 2, and 4 stays, so nothing is sent.
  // With it off or unset, all three must equal the pool's size 3; an absent minimum counts as 0
  // and so differs.
  std::vector<ScaleCase> scales = {
      {"held below the maximum",
       compute::AutoScalingOptions{true, 2, 5},
       {2, 5, 7},
       awslib::NodegroupScalingConfig{2, 5, 5}},
      {"held above the minimum",
       compute::AutoScalingOptions{true, 2, 5},
       {2, 5, 1},
       awslib::NodegroupScalingConfig{2, 5, 2}},
      {"the autoscaler's choice survives",
       compute::AutoScalingOptions{true, 2, 5},
       {2, 5, 4},
       std::nullopt},
      {"autoscaling off: all equal size",
       compute::AutoScalingOptions{false, 2, 5},
       {2, 5, 4},
       awslib::NodegroupScalingConfig{3, 3, 3}},
      {"absent values count as zero",
       std::nullopt,
       {std::nullopt, 3, 3},
       awslib::NodegroupScalingConfig{3, 3, 3}},
      {"in line", std::nullopt, {3, 3, 3}, std::nullopt},
  };
  for (const auto& c : scales) {
    compute::NodePoolSpec pool = Pool();
    pool.autoscaling = c.autoscaling;
    awslib::Nodegroup ng;
    ng.ScalingConfig = c.current;
    auto got = f.p.createUpdateNodeGroupDefinition(pool, ng);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->ScalingConfig, c.want) << c.name;
    }
  }
}

TEST(EksBuilders, StatesMessagesAndErrorTests) {
  // Matching is exact and case-sensitive: "active" is unknown although "ACTIVE" succeeds.
  // DELETE_FAILED is not grouped with CREATE_FAILED but ends up as Unknown.
  std::vector<std::pair<std::string, std::string>> states = {{"ACTIVE", "Succeeded"},
                                                             {"Successful", "Succeeded"},
                                                             {"CREATING", "Provisioning"},
                                                             {"InProgress", "Provisioning"},
                                                             {"UPDATING", "Updating"},
                                                             {"DELETING", "Deleting"},
                                                             {"FAILED", "Failed"},
                                                             {"Failed", "Failed"},
                                                             {"CREATE_FAILED", "Failed"},
                                                             {"Cancelled", "Failed"},
                                                             {"DEGRADED", "Unknown"},
                                                             {"DELETE_FAILED", "Unknown"},
                                                             {"", "Unknown"},
                                                             {"active", "Unknown"}};
  for (const auto& [in, want] : states) EXPECT_EQ(DeriveStatus(in), want) << in;

  awslib::Nodegroup ng;
  ng.Status = "CREATE_FAILED";
  EXPECT_EQ(DeriveNodePoolStatusMessage(&ng), "");  // no health record
  // Issue A has no message and must leave no stray separator: the result joins just the other two.
  ng.HealthIssues =
      std::vector<awslib::NodegroupHealthIssue>{{"A", ""}, {"B", "no capacity"}, {"C", "bad AMI"}};
  EXPECT_EQ(DeriveNodePoolStatusMessage(&ng), "no capacity, bad AMI");
  // The health issues are still in place, so the empty text is due to the status alone.
  ng.Status = "ACTIVE";
  EXPECT_EQ(DeriveNodePoolStatusMessage(&ng), "");
  EXPECT_EQ(DeriveNodePoolStatusMessage(nullptr), "");

  Error nf = awslib::MakeError("ResourceNotFoundException", "gone");
  EXPECT_TRUE(IsNotFound(nf));
  EXPECT_FALSE(IsNotFound(nf.Wrap("context")));  // only the error itself
  EXPECT_TRUE(IsResourceInUseException(awslib::MakeError("ResourceInUseException", "busy")));
  // The trailing X shows that this check does not need the exact code.
  EXPECT_TRUE(isErrAccessDenied(awslib::MakeError("AccessDeniedExceptionX", "no")));
  // Both parts are needed: the same code with another message is turned down below.
  EXPECT_TRUE(isErrMalformedPolicyDocumentExceptionPrincipal(
      awslib::MakeError("MalformedPolicyDocumentException", "Policy contains invalid principals")));
  EXPECT_FALSE(isErrMalformedPolicyDocumentExceptionPrincipal(
      awslib::MakeError("MalformedPolicyDocumentException", "bad action")));
  // A plain error with the code as its text does not count; the error must carry it as an AWS
  // code.
  EXPECT_FALSE(IsNotFound(Error("ResourceNotFoundException")));
}

}  // namespace
}  // namespace tq::server::cloudinfra::clusters::providers::eks
