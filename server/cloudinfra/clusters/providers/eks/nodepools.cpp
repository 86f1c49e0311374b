// Node pools as EKS managed node groups named by the pool's cloud name;
// a pool with a custom image runs from a launch template removed with it.
#include "lib/base/strings.h"
#include "lib/kube/client.h"
#include "lib/kube/unstructured.h"
#include "pkg/common/log.h"
#include "pkg/utils/cloud/aws/session.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/providers/eks/eks.h"

namespace tq::server::cloudinfra::clusters::providers::eks {
namespace {

// Create, IsChanged and Update return this before any AWS call, because the cloud name is the key
// by which EKS finds the node group.
constexpr std::string_view kNoCloudName =
    "no nodepool.Spec.CloudResourceName specified for nodepool";

// Shared by Exists, IsChanged and List so that all three report state and size alike; callers add
// Detail or Tags themselves.
Status PoolStatus(std::string_view name, const awslib::Nodegroup& ng) {
  Status s;
  s.Name = std::string(name);
  s.Status = DeriveStatus(ng.Status);
  // This is the size asked for, not the number of nodes that have joined. A group without a
  // scaling config, or one without a desired size, counts as 0.
  s.NodeCount = ng.ScalingConfig ? ng.ScalingConfig->DesiredSize.value_or(0) : 0;
  return s;
}

struct InstanceInfo {
  std::string node_group, zone, instance_id;
};

// Reads what a Node object tells about its EC2 instance. Missing or malformed parts leave their
// fields empty instead of failing, so one odd node cannot break a listing.
InstanceInfo eksInstanceInfoFor(const kube::Unstructured& node) {
  InstanceInfo out;
  auto labels = node.GetLabels();
  if (auto it = labels.find("eks.amazonaws.com/nodegroup"); it != labels.end()) {
    out.node_group = it->second;
  }
  const auto& spec = node.Object().value("spec", json::Value::object());
  std::string id = spec.value("providerID", "");
  if (id.size() > 7) {
    auto parts = strings::Split(id.substr(7), "/");
    if (parts.size() >= 2) {
      out.zone = parts[0];
      out.instance_id = parts[1];
    }
  }
  return out;
}

}  // namespace

// Passes the service's error through untouched, so callers can test it with IsNotFound and decide
// for themselves what a missing group means.
Result<awslib::Nodegroup> nodeImpl::findNodePool(const Context& ctx, std::string_view name) {
  return p.svc->DescribeNodegroup(ctx, p.cluster->spec.cloud_resource_name, std::string(name));
}

// The order follows the inputs: the definition needs the network, the described cluster and the
// role's ARN, so the role has to be ensured first. A failure after that step leaves the role in
// place.
Result<void> nodeImpl::Create(const Context& ctx, compute::NodePool& pool) {
  const auto& spec = pool.spec;
  if (spec.cloud_resource_name.empty()) return Error(std::string(kNoCloudName));
  TQ_ASSIGN_OR_RETURN(networking::ClusterNetwork net, p.findClusterNetwork(ctx));
  TQ_ASSIGN_OR_RETURN(awslib::EksCluster c, p.findCluster(ctx));
  TQ_ASSIGN_OR_RETURN(std::string role, p.ensureNodePoolRole(ctx, spec));
  TQ_ASSIGN_OR_RETURN(awslib::CreateNodegroupInput in,
                      p.CreateNodeGroupDefinition(ctx, spec, net, c, role));
  return awslib::Done(p.svc->CreateNodegroup(ctx, in));
}

// The group is described first because its role ARN can no longer be read once the group is gone.
// The role is not deleted here but put on the cluster's obsolete list, which
// eksProvider::DeleteObsoleteResource handles one entry at a time.
Result<void> nodeImpl::Delete(const Context& ctx, std::string_view name) {
  TQ_ASSIGN_OR_RETURN(awslib::Nodegroup ng, findNodePool(ctx, name));
  auto& obsolete = p.cluster->status.common.obsolete_resources;
  bool known = false;
  // Several pools may run under one role, and a repeated Delete meets the same one again, so an
  // ARN already listed is not added twice.
  for (const auto& r : obsolete) known = known || (r.kind == "IAMRole" && r.name == ng.NodeRole);
  if (!known) {
    obsolete.push_back({"IAMRole", ng.NodeRole});
    common::Log(ctx).Debugf("Obsolete resource registered - kind: {}, name: {}", "IAMRole",
                            ng.NodeRole);
  }
  auto d = p.svc->DeleteNodegroup(ctx, p.cluster->spec.cloud_resource_name, std::string(name));
  if (!d) {
    if (IsNotFound(d.error())) return Error(ErrNodePoolNotFound);
    return std::move(d).error();
  }
  std::string lt = makeLaunchTemplateName(*p.cluster, name);
  auto found = p.computecc->DescribeLaunchTemplates(ctx, {lt});
  if (!found) {
    // A pool without a custom image has no launch template, so AWS answering that the name is
    // unknown means there is nothing left to remove.
    if (utils::cloud::aws::IsAWSErr(found.error(), "InvalidLaunchTemplateName.NotFoundException")) {
      return Ok();
    }
    return std::move(found).error();
  }
  if (!found->empty()) TQ_TRY(p.computecc->DeleteLaunchTemplate(ctx, lt));
  return Ok();
}

// A missing group is an answer, not an error: the flag is false and the status empty. Other
// failures are returned.
Result<StatusAndFlag> nodeImpl::Exists(const Context& ctx, std::string_view name) {
  auto ng = findNodePool(ctx, name);
  if (!ng) {
    if (IsNotFound(ng.error())) return StatusAndFlag{Status{}, false};
    return std::move(ng).error();
  }
  Status s = PoolStatus(name, *ng);
  s.Detail = DeriveNodePoolStatusMessage(&*ng);
  return StatusAndFlag{s, true};
}

// Builds the same version and config definitions that Update would send, but sends neither; a
// definition with a value means the pool differs from its spec.
Result<StatusAndFlag> nodeImpl::IsChanged(const Context& ctx, const compute::NodePool& pool) {
  const auto& spec = pool.spec;
  if (spec.cloud_resource_name.empty()) return Error(std::string(kNoCloudName));
  TQ_ASSIGN_OR_RETURN(awslib::Nodegroup ng, findNodePool(ctx, spec.cloud_resource_name));
  TQ_ASSIGN_OR_RETURN(awslib::EksCluster c, p.findCluster(ctx));
  Status s = PoolStatus(spec.cloud_resource_name, ng);
  s.Tags = ng.Tags;
  s.Detail = DeriveNodePoolStatusMessage(&ng);
  bool changed = p.CreateUpdateNodeGroupVersionDefinition(spec, ng, c).has_value() ||
                 p.createUpdateNodeGroupDefinition(spec, ng).has_value();
  return StatusAndFlag{s, changed};
}

// Sends at most one update per call, in the order version, config, launch template. When both the
// version and the scaling differ, the first call sends just the version, and the config is left
// for a later call.
Result<void> nodeImpl::Update(const Context& ctx, const compute::NodePool& pool) {
  const auto& spec = pool.spec;
  if (spec.cloud_resource_name.empty()) return Error(std::string(kNoCloudName));
  TQ_ASSIGN_OR_RETURN(awslib::Nodegroup ng, findNodePool(ctx, spec.cloud_resource_name));
  TQ_ASSIGN_OR_RETURN(awslib::EksCluster c, p.findCluster(ctx));
  if (auto v = p.CreateUpdateNodeGroupVersionDefinition(spec, ng, c)) {
    return awslib::Done(p.svc->UpdateNodegroupVersion(ctx, *v));
  }
  if (auto s = p.createUpdateNodeGroupDefinition(spec, ng)) {
    return awslib::Done(p.svc->UpdateNodegroupConfig(ctx, *s));
  }
  TQ_ASSIGN_OR_RETURN(auto lt, p.createUpdateLaunchTemplateDefinition(ctx, spec, ng));
  if (lt) return awslib::Done(p.svc->UpdateNodegroupVersion(ctx, *lt));
  return Ok();
}

Result<std::vector<Status>> nodeImpl::List(const Context& ctx) {
  auto names = p.svc->ListNodegroups(ctx, p.cluster->spec.cloud_resource_name);
  if (!names) {
    if (IsNotFound(names.error())) return Error(ErrClusterNotFound);
    return std::move(names).error();
  }
  std::vector<Status> out;
  for (const auto& name : *names) {
    auto ng = findNodePool(ctx, name);
    if (!ng) {
      // A group can vanish between the listing and its description; it is left out so that the
      // rest are still reported.
      if (IsNotFound(ng.error())) continue;
      return std::move(ng).error();
    }
    out.push_back(PoolStatus(ng->NodegroupName, *ng));
  }
  return out;
}

Result<std::vector<kube::Unstructured>> nodeImpl::GetNodes(const Context& ctx,
                                                           std::string_view name) {
  // Checked first so that an unknown pool gives an error, where the label filter below would give
  // an empty list that looks like a pool with no nodes.
  TQ_TRY(findNodePool(ctx, name));
  TQ_ASSIGN_OR_RETURN(std::unique_ptr<kube::Client> client, p.GetClient(ctx));
  TQ_ASSIGN_OR_RETURN(json::Value list, client->List({"", "v1", "Node"}, ""));
  std::vector<kube::Unstructured> out;
  for (const auto& item : list.value("items", json::Value::array())) {
    kube::Unstructured node(item);
    // The match ignores case, so a node labelled "Pool-A" is returned for "pool-a".
    if (strings::EqualFold(eksInstanceInfoFor(node).node_group, name)) out.push_back(node);
  }
  return out;
}

}  // namespace tq::server::cloudinfra::clusters::providers::eks
