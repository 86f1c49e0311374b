// The EKS and EC2 requests that bring a control plane and its node groups
// in line with the cluster's specification. Every update builder answers
// nothing once the cloud matches.
#include <algorithm>
#include <set>

#include "lib/aws/error.h"
#include "lib/base/encoding.h"
#include "lib/base/semver.h"
#include "lib/template/sprig.h"
#include "lib/template/template.h"
#include "pkg/common/keys.h"
#include "pkg/common/log.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/providers/eks/eks.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"

namespace tq::server::cloudinfra::clusters::providers::eks {
namespace {

// An entry equal to this adds no restriction, so createClusterDefinition leaves it out of the list
// it sends.
constexpr std::string_view kAnyAddress = "0.0.0.0/0";
// The cloud's own order of the control-plane log types, so that a cluster
// that matches compares equal.
constexpr std::array<std::string_view, 5> kLogTypes = {"api", "audit", "authenticator",
                                                       "controllerManager", "scheduler"};

// Returns null when the cluster has no provider details or none for EKS. The pointer refers into
// the cluster passed in and is valid only as long as that object is alive and its details are not
// replaced.
const compute::EKSSpec* EksSpec(const compute::Cluster& c) {
  const auto& pd = c.spec.shared.provider_details;
  return pd && pd->eks ? &*pd->eks : nullptr;
}

const compute::EKSNodePoolSpec* EksPool(const compute::NodePoolSpec& p) {
  return p.provider_details && p.provider_details->eks ? &*p.provider_details->eks : nullptr;
}

// Answers a shared empty status when the network has no AWS block, so callers can read the subnet
// and group lists without a check and simply find them empty. The reference may point into the
// argument, so do not pass a temporary and keep the result.
const networking::ClusterNetworkStatusAWS& AwsStatus(const networking::ClusterNetwork& n) {
  static const networking::ClusterNetworkStatusAWS empty;
  return n.status.aws ? *n.status.aws : empty;
}

std::string Label(const compute::Cluster& c, std::string_view key) {
  const auto& labels = c.GetLabels();
  auto it = labels.find(std::string(key));
  return it == labels.end() ? "" : it->second;
}

// The four identity tags, always all present (empty when the label is not).
std::vector<awslib::Tag> LaunchTemplateTags(const compute::Cluster& c) {
  return {{"tessary-instance", Label(c, common::kLabelTessaryID)},
          {"tessary-workspace", Label(c, common::kLabelWorkspaceID)},
          {"tessary-cluster", Label(c, common::kLabelClusterID)},
          {"tessary-managed", Label(c, common::kLabelManaged)}};
}

// Translates the Kubernetes spelling of a taint effect into the one the EKS API uses. A value
// outside the three known ones passes through unchanged, so text already in the EKS form is kept.
std::string TaintEffect(const std::string& effect) {
  if (effect == "NoSchedule") return "NO_SCHEDULE";
  if (effect == "PreferNoSchedule") return "PREFER_NO_SCHEDULE";
  if (effect == "NoExecute") return "NO_EXECUTE";
  return effect;
}

bool Private(const compute::Cluster& c) {
  return c.spec.shared.enable_private_cluster.value_or(false);
}

// Fills all three sizes in both branches, which createUpdateNodeGroupDefinition relies on when it
// dereferences them. Without autoscaling the three are equal, so a pool of size 3 gives 3, 3, 3
// and the node count is pinned.
awslib::NodegroupScalingConfig WantedScaling(const compute::NodePoolSpec& pool,
                                             std::optional<int64_t> current_desired) {
  if (pool.autoscaling && pool.autoscaling->enabled) {
    int64_t lo = pool.autoscaling->min_size, hi = pool.autoscaling->max_size;
    // Keeps the running count while it lies within the bounds, so an update does not undo what the
    // autoscaler chose. With bounds 1 and 3, a current count of 2 stays 2, while a pool created
    // with size 5 starts at 3.
    int64_t desired = current_desired.value_or(pool.size);
    desired = std::max(lo, std::min(hi, desired));
    return {lo, hi, desired};
  }
  return {pool.size, pool.size, pool.size};
}

}  // namespace

// Cuts a version down to the major and minor parts that EKS works with: "1.30.4" becomes "1.30".
// "latest" gives an empty string, meaning no particular version, and text that does not parse is
// an error.
Result<std::string> resolveClusterVersion(std::string_view version) {
  if (version == "latest") return std::string();
  auto v = semver::Parse(version);
  if (!v) return Errorf("invalid semver version: {}, error: {}", version, v.error().Text());
  return fmt::format("{}.{}", v->major, v->minor);
}

// A pool needs its own launch template exactly when it names an AMI. A true result also guarantees
// that EksPool is not null, which the template builders depend on when they dereference it.
bool needsLaunchTemplate(const compute::NodePoolSpec& pool) {
  const auto* e = EksPool(pool);
  return e && !e->ami.empty();
}

// Accepts the upper-case states of clusters and node groups as well as the mixed-case states of
// EKS update operations, such as "InProgress". The match is exact and case-sensitive, and a state
// not listed here becomes unknown instead of an error.
compute::ProvisioningState DeriveStatus(std::string_view state) {
  if (state == "ACTIVE" || state == "Successful")
    return std::string(compute::kProvisioningSucceeded);
  if (state == "CREATING" || state == "InProgress")
    return std::string(compute::kProvisioningProvisioning);
  if (state == "UPDATING") return std::string(compute::kProvisioningUpdating);
  if (state == "DELETING") return std::string(compute::kProvisioningDeleting);
  if (state == "FAILED" || state == "Failed" || state == "CREATE_FAILED" || state == "Cancelled")
    return std::string(compute::kProvisioningFailed);
  return std::string(compute::kProvisioningUnknown);
}

// Gives text only for a node group whose state maps to failed and which reports health issues. Two
// issues with messages "a" and "b" give "a, b". A null group, another state or no issues gives an
// empty string.
std::string DeriveNodePoolStatusMessage(const awslib::Nodegroup* ng) {
  if (!ng || DeriveStatus(ng->Status) != compute::kProvisioningFailed || !ng->HealthIssues) {
    return "";
  }
  std::string out;
  for (const auto& issue : *ng->HealthIssues) {
    if (!out.empty()) out += ", ";
    out += issue.Message;
  }
  return out;
}

// Matches the code carried in the error's AWS payload. An error without that payload, for instance
// one raised by the builders in this namespace, never matches, whatever its text says.
bool IsError(const Error& err, std::string_view code) {
  const auto* e = err.Payload<awslib::AwsError>();
  return e && e->code == code;
}
bool IsNotFound(const Error& err) { return IsError(err, "ResourceNotFoundException"); }
bool IsResourceInUseException(const Error& err) { return IsError(err, "ResourceInUseException"); }
bool isErrAccessDenied(const Error& err) {
  const auto* e = err.Payload<awslib::AwsError>();
  // Compares only the beginning, so a code with more text after "AccessDeniedException" is
  // recognised too.
  return e && e->code.starts_with("AccessDeniedException");
}
bool isErrMalformedPolicyDocumentExceptionPrincipal(const Error& err) {
  const auto* e = err.Payload<awslib::AwsError>();
  // The code alone covers every kind of malformed policy, so the message is searched as well to
  // pick out the case where a principal was not accepted.
  return e && e->code == "MalformedPolicyDocumentException" &&
         e->message.find("invalid principals") != std::string::npos;
}

// Creating and updating a template both get the name from here, and the name is how an existing
// template is found again. Changing the format would make existing templates invisible to both
// paths.
std::string makeLaunchTemplateName(const compute::Cluster& cluster, std::string_view pool_name) {
  return fmt::format("{}-{}-{}", cluster.spec.cloud_resource_name, pool_name,
                     common::InstanceIdentifier());
}

// Builds at most two groups, the enabled types first and the disabled ones second, and leaves out
// an empty group. With only api and audit on, the result is {api, audit} enabled, then
// {authenticator, controllerManager, scheduler} disabled. Without an EKS block all five types are
// listed as disabled, so logging is turned off explicitly.
awslib::EksLogging eksProvider::CreateEKSLoggingDefinition() const {
  const auto* spec = EksSpec(*cluster);
  std::vector<std::string> all(kLogTypes.begin(), kLogTypes.end());
  if (!spec) return {{{all, false}}};
  const auto& l = spec->cloud_watch_logging;
  // The flags are matched to kLogTypes by position, so the two lists must keep the same order and
  // length.
  const bool on[] = {l.api, l.audit, l.authenticator, l.controller_manager, l.scheduler};
  awslib::EksLogSetup enabled{{}, true}, disabled{{}, false};
  for (size_t i = 0; i < kLogTypes.size(); ++i) {
    (on[i] ? enabled : disabled).Types.emplace_back(kLogTypes[i]);
  }
  awslib::EksLogging out;
  if (!enabled.Types.empty()) out.ClusterLogging.push_back(enabled);
  if (!disabled.Types.empty()) out.ClusterLogging.push_back(disabled);
  return out;
}

Result<awslib::CreateClusterInput> eksProvider::createClusterDefinition(
    const std::string& role_arn, const networking::ClusterNetwork& net,
    const std::optional<std::string>& key) const {
  const auto& aws = AwsStatus(net);
  // The set drops repeats, so a subnet listed as both private and public is sent once, and it puts
  // the ids in sorted order.
  std::set<std::string> subnets(aws.private_subnet_ids.begin(), aws.private_subnet_ids.end());
  subnets.insert(aws.public_subnet_ids.begin(), aws.public_subnet_ids.end());
  // A version that does not parse ends the build here, before any request is filled in.
  TQ_ASSIGN_OR_RETURN(std::string version, resolveClusterVersion(cluster->spec.shared.version));
  std::vector<std::string> groups = aws.security_group_ids;
  if (const auto* spec = EksSpec(*cluster)) {
    groups.insert(groups.end(), spec->security_group_ids.begin(), spec->security_group_ids.end());
  }
  awslib::CreateClusterInput in;
  in.Name = cluster->spec.cloud_resource_name;
  in.RoleArn = role_arn;
  in.Version = version;
  in.Logging = CreateEKSLoggingDefinition();
  in.ResourcesVpcConfig.SubnetIds = std::vector<std::string>(subnets.begin(), subnets.end());
  in.ResourcesVpcConfig.SecurityGroupIds = groups;
  in.ResourcesVpcConfig.EndpointPrivateAccess = true;
  // The private endpoint is always on, so turning the public one off for a private cluster still
  // leaves a way to reach the API server.
  in.ResourcesVpcConfig.EndpointPublicAccess = !Private(*cluster);
  if (!Private(*cluster) && cluster->spec.shared.networking) {
    std::vector<std::string> cidrs;
    for (const auto& c : cluster->spec.shared.networking->AuthorizedMasterNetworksList()) {
      // Open to all is what no list means; sent, it would be refused with
      // private access for some accounts.
      if (c != kAnyAddress) cidrs.push_back(c);
    }
    // If the list held nothing but the open range, it is empty by now and the field stays unset,
    // which leaves public access unrestricted.
    if (!cidrs.empty()) in.ResourcesVpcConfig.PublicAccessCidrs = cidrs;
  }
  in.Tags = GetCloudProviderTags(*cluster);
  // Envelope encryption covers Kubernetes secrets only, and is requested only when the caller
  // passes a key.
  if (key) in.EncryptionConfig = {{{"secrets"}, *key}};
  return in;
}

// Unlike the builders that only assemble a request, this one calls EC2 and creates the template,
// then returns its name. The pool must satisfy needsLaunchTemplate, because its EKS block is
// dereferenced without a check.
Result<std::string> eksProvider::createLaunchTemplateDefinition(
    const Context& ctx, const compute::NodePoolSpec& pool, const networking::ClusterNetwork&,
    const awslib::EksCluster& described) const {
  std::string name = makeLaunchTemplateName(*cluster, pool.cloud_resource_name);
  auto found = computecc->DescribeLaunchTemplates(ctx, {name});
  if (!found) {
    // EC2 reports an unknown template name as an error, not as an empty list. That one code
    // therefore means the template has still to be created, while any other error is passed on.
    if (!utils::cloud::aws::IsAWSErr(found.error(),
                                     "InvalidLaunchTemplateName.NotFoundException")) {
      return std::move(found).error();
    }
  } else if (!found->empty()) {
    return name;  // reused as it is
  }
  const auto& eks = *EksPool(pool);
  awslib::RequestLaunchTemplateData d;
  d.ImageId = eks.ami;
  d.InstanceType = pool.machine;
  d.BlockDeviceMappings = {
      {"/dev/xvda", awslib::LaunchTemplateEbs{true, true, pool.disk_size, "gp2"}}};
  std::string sg =
      described.ResourcesVpcConfig ? described.ResourcesVpcConfig->ClusterSecurityGroupId : "";
  d.NetworkInterfaces = {{0,
                          false,
                          false,
                          true,
                          fmt::format("Network interface for cluster: {}, nodepool: {}",
                                      cluster->spec.cloud_resource_name, pool.logical_name),
                          {sg}}};
  std::vector<awslib::Tag> instance_tags = {
      {fmt::format("kubernetes.io/cluster/{}", cluster->GetName()), "owned"}};
  for (auto& t : LaunchTemplateTags(*cluster)) instance_tags.push_back(t);
  d.TagSpecifications = {{"instance", instance_tags}};
  if (!eks.ec2_ssh_key.empty()) d.KeyName = eks.ec2_ssh_key;
  if (!eks.user_data.empty()) {
    // The script may refer to the certificate and the endpoint, which are known only once the
    // control plane is up. Failing here, before the create call, matters because a template found
    // by name is reused as it is, so one rendered with blanks would stay in use.
    if (cluster->status.ca_certificate.empty())
      return Error("cluster certificate not available yet");
    if (cluster->status.kube_api_endpoint.empty())
      return Error("cluster endpoint not available yet");
    tmpl::Template t("content");
    t.Funcs(tmpl::SprigFuncs());
    TQ_TRY(t.Option("missingkey=default"));
    TQ_TRY(t.Parse(eks.user_data));
    json::Value data = {{"CLUSTER_CERTIFICATE", cluster->status.ca_certificate},
                        {"CLUSTER_ENDPOINT", cluster->status.kube_api_endpoint},
                        {"CLUSTER_NAME", cluster->spec.cloud_resource_name}};
    TQ_ASSIGN_OR_RETURN(std::string rendered, t.Execute(data));
    // EC2 expects the user data of a launch template as base64 text.
    d.UserData = encoding::Base64Encode(rendered);
  }
  awslib::CreateLaunchTemplateInput in;
  in.LaunchTemplateName = name;
  in.LaunchTemplateData = std::move(d);
  in.VersionDescription = fmt::format("Used by the workspace: {}, nodepool: {}",
                                      cluster->GetNamespace(), pool.logical_name);
  in.TagSpecifications = {{"launch-template", LaunchTemplateTags(*cluster)}};
  TQ_TRY(computecc->CreateLaunchTemplate(ctx, in));
  return name;
}

// Describes a new node group in one of two forms. For a pool with its own AMI the image, disk and
// SSH key come from the launch template, which is created on the way if absent. For other pools
// they are set directly on the request.
Result<awslib::CreateNodegroupInput> eksProvider::CreateNodeGroupDefinition(
    const Context& ctx, const compute::NodePoolSpec& pool, const networking::ClusterNetwork& net,
    const awslib::EksCluster& described, const std::string& node_role) const {
  awslib::CreateNodegroupInput in;
  in.ScalingConfig = WantedScaling(pool, pool.size);
  // Resolved before the template branch, so a version that does not parse fails the call before
  // anything is created in EC2.
  TQ_ASSIGN_OR_RETURN(std::string version, resolveClusterVersion(cluster->spec.shared.version));
  in.ClusterName = cluster->spec.cloud_resource_name;
  in.NodegroupName = pool.cloud_resource_name;
  in.NodeRole = node_role;
  in.Subnets = AwsStatus(net).private_subnet_ids;
  if (pool.labels.value) in.Labels = *pool.labels.value;
  in.Tags = GetCloudProviderTags(*cluster);
  bool spot = pool.spot && pool.spot->enabled;
  if (spot) {
    in.CapacityType = "SPOT";
    if (pool.spot->eks && !pool.spot->eks->additional_instance_types.empty()) {
      // The pool's own machine type goes first, followed by the alternatives that spot capacity
      // may be drawn from.
      in.InstanceTypes = {pool.machine};
      for (const auto& t : pool.spot->eks->additional_instance_types) in.InstanceTypes.push_back(t);
    }
  }
  if (pool.taints.value) {
    for (const auto& t : *pool.taints.value)
      in.Taints.push_back({t.key, t.value, TaintEffect(t.effect)});
  }
  if (needsLaunchTemplate(pool)) {
    TQ_ASSIGN_OR_RETURN(std::string name,
                        createLaunchTemplateDefinition(ctx, pool, net, described));
    // A new group starts from the newest template version. Later AMI changes go through
    // createUpdateLaunchTemplateDefinition, which names a version by number.
    in.LaunchTemplate = awslib::LaunchTemplateSpecification{name, "$Latest", ""};
    return in;
  }
  in.AmiType = pool.image;
  in.DiskSize = pool.disk_size;
  in.Version = version;
  // The spot branch may already have listed the machine type, and this check keeps it from
  // appearing twice. In the other cases the list is still empty and gets this single entry.
  if (std::find(in.InstanceTypes.begin(), in.InstanceTypes.end(), pool.machine) ==
      in.InstanceTypes.end()) {
    in.InstanceTypes.push_back(pool.machine);
  }
  if (const auto* e = EksPool(pool); e && !e->ec2_ssh_key.empty()) {
    in.RemoteAccess = awslib::RemoteAccessConfig{e->ec2_ssh_key, e->ssh_source_security_groups};
  }
  return in;
}

Result<std::optional<awslib::UpdateClusterVersionInput>>
eksProvider::createUpdateClusterVersionDefinition(const awslib::EksCluster& described) const {
  const std::string& wanted = cluster->spec.shared.version;
  // Neither an empty version nor "latest" asks for an upgrade, so such a cluster stays on the
  // version it is running.
  if (wanted.empty() || wanted == "latest")
    return std::optional<awslib::UpdateClusterVersionInput>();
  TQ_ASSIGN_OR_RETURN(std::string version, resolveClusterVersion(wanted));
  // The comparison uses the shortened form. A wanted "1.30.4" matches a running "1.30" and gives
  // no request, while "1.31.2" gives a request for "1.31".
  if (version == described.Version) return std::optional<awslib::UpdateClusterVersionInput>();
  return std::optional(
      awslib::UpdateClusterVersionInput{cluster->spec.cloud_resource_name, version, ""});
}

// Sends only the tags that are absent or have a different value. Tags on the cloud cluster that
// the specification does not mention are neither compared nor removed.
std::optional<awslib::TagResourceInput> eksProvider::createUpdateTagsDefinition(
    const awslib::EksCluster& described) const {
  std::map<std::string, std::string> changes;
  for (const auto& [k, v] : GetCloudProviderTags(*cluster)) {
    auto it = described.Tags.find(k);
    if (it == described.Tags.end() || it->second != v) changes[k] = v;
  }
  if (changes.empty()) return std::nullopt;
  return awslib::TagResourceInput{described.Arn, changes};
}

std::optional<awslib::UpdateClusterConfigInput> eksProvider::createUpdateClusterDefinition(
    const awslib::EksCluster& described) const {
  awslib::UpdateClusterConfigInput in;
  in.Name = cluster->spec.cloud_resource_name;
  awslib::EksVpcConfigRequest vpc;
  // A description without a VPC block is read as having no address list and both endpoints off.
  const awslib::EksVpcConfig current =
      described.ResourcesVpcConfig.value_or(awslib::EksVpcConfig{});
  if (cluster->spec.shared.networking && !Private(*cluster)) {
    std::vector<std::string> have = current.PublicAccessCidrs;
    std::vector<std::string> want = cluster->spec.shared.networking->AuthorizedMasterNetworksList();
    // Both sides are sorted before comparing, so a different order alone does not count as a
    // change. The request itself carries the list in the order of the specification.
    std::vector<std::string> sorted_want = want;
    std::sort(have.begin(), have.end());
    std::sort(sorted_want.begin(), sorted_want.end());
    if (have != sorted_want) vpc.PublicAccessCidrs = want;
  }
  awslib::EksLogging wanted_logging = CreateEKSLoggingDefinition();
  if (!described.Logging || !(*described.Logging == wanted_logging)) in.Logging = wanted_logging;
  // Each endpoint flag is set only when it has to flip, and an unset flag means no change. A
  // public cluster whose public endpoint is already on gets no value here. Private access is
  // switched on whenever it is off, as at creation.
  bool public_on = current.EndpointPublicAccess.value_or(false);
  if (!Private(*cluster) && !public_on) vpc.EndpointPublicAccess = true;
  if (Private(*cluster) && public_on) vpc.EndpointPublicAccess = false;
  if (!current.EndpointPrivateAccess.value_or(false)) vpc.EndpointPrivateAccess = true;
  if (vpc == awslib::EksVpcConfigRequest{}) return std::nullopt;
  in.ResourcesVpcConfig = vpc;
  return in;
}

std::optional<awslib::UpdateNodegroupVersionInput>
eksProvider::CreateUpdateNodeGroupVersionDefinition(const compute::NodePoolSpec& pool,
                                                    const awslib::Nodegroup& ng,
                                                    const awslib::EksCluster& described) const {
  std::string version;
  if (!pool.version.empty()) {
    if (pool.version == ng.Version) return std::nullopt;
    version = pool.version;
  } else {
    // A pool without a version of its own follows the control plane. With the cluster at "1.31"
    // and the group at "1.30" the request asks for "1.31", so the control plane has to be upgraded
    // and described again first.
    if (ng.Version == described.Version) return std::nullopt;
    version = described.Version;
  }
  awslib::UpdateNodegroupVersionInput in;
  in.ClusterName = cluster->spec.cloud_resource_name;
  in.NodegroupName = pool.cloud_resource_name;
  // Force lets the rollout go on when a pod disruption budget keeps pods from being drained, so
  // pods may be evicted despite their budget.
  in.Force = true;
  in.Version = version;
  return in;
}

// Rolls a pool with its own AMI to a changed image. It compares the AMI of the template's newest
// version with the specification and, when they differ, creates a new template version in EC2
// before returning the request that moves the group to it. Pools without an AMI and templates
// without versions give nothing.
Result<std::optional<awslib::UpdateNodegroupVersionInput>>
eksProvider::createUpdateLaunchTemplateDefinition(const Context& ctx,
                                                  const compute::NodePoolSpec& pool,
                                                  const awslib::Nodegroup&) const {
  using Out = std::optional<awslib::UpdateNodegroupVersionInput>;
  if (!needsLaunchTemplate(pool)) return Out();
  std::string name = makeLaunchTemplateName(*cluster, pool.cloud_resource_name);
  TQ_ASSIGN_OR_RETURN(auto versions,
                      computecc->DescribeLaunchTemplateVersions(ctx, name, {"$Latest"}));
  if (versions.empty()) return Out();
  const std::string& ami = EksPool(pool)->ami;
  if (versions.front().ImageId == ami) return Out();
  awslib::RequestLaunchTemplateData d;
  d.ImageId = ami;
  TQ_ASSIGN_OR_RETURN(awslib::LaunchTemplateVersion made,
                      computecc->CreateLaunchTemplateVersion(ctx, name, d));
  awslib::UpdateNodegroupVersionInput in;
  in.ClusterName = cluster->spec.cloud_resource_name;
  in.NodegroupName = pool.cloud_resource_name;
  in.Force = true;
  // Refers to the version just made by its number, written as text, so a version added to the
  // template later does not change what this request rolls out.
  in.LaunchTemplate =
      awslib::LaunchTemplateSpecification{name, std::to_string(made.VersionNumber), ""};
  return Out(in);
}

// Compares the three sizes with those the cloud reports, reading absent ones as 0. With
// autoscaling bounds 1 to 3 and a running count of 2 nothing is sent, but raising the minimum to 3
// asks for 3, 3, 3. A pool without autoscaling is brought back to its fixed size if the count has
// drifted.
std::optional<awslib::UpdateNodegroupConfigInput> eksProvider::createUpdateNodeGroupDefinition(
    const compute::NodePoolSpec& pool, const awslib::Nodegroup& ng) const {
  awslib::NodegroupScalingConfig current =
      ng.ScalingConfig.value_or(awslib::NodegroupScalingConfig{});
  awslib::NodegroupScalingConfig want = WantedScaling(pool, current.DesiredSize.value_or(0));
  if (current.MinSize.value_or(0) == *want.MinSize &&
      current.MaxSize.value_or(0) == *want.MaxSize &&
      current.DesiredSize.value_or(0) == *want.DesiredSize) {
    return std::nullopt;
  }
  return awslib::UpdateNodegroupConfigInput{cluster->spec.cloud_resource_name,
                                            pool.cloud_resource_name, want, ""};
}

}  // namespace tq::server::cloudinfra::clusters::providers::eks
