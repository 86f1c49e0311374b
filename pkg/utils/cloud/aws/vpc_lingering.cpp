// What EKS clusters and their services leave in the VPC: load balancers,
// CNI network interfaces and security groups. Only objects of clusters
// that no longer exist are removed; anything else stops the teardown.
#include "lib/aws/eks.h"
#include "lib/base/gofmt.h"
#include "lib/base/strings.h"
#include "pkg/common/log.h"
#include "pkg/utils/cloud/aws/vpc.h"

namespace tq::utils::cloud::aws {
namespace {

// The cluster's name is the rest of the key: "kubernetes.io/cluster/old" names the cluster "old".
constexpr std::string_view kClusterTagPrefix = "kubernetes.io/cluster/";
// With this tag the cluster's name is the value, not part of the key.
constexpr std::string_view kEKSClusterNameTag = "aws:eks:cluster-name";

// The owning cluster named by the tags (the last matching tag wins).
std::string OwningCluster(const std::vector<awslib::Tag>& tags, bool eks_name_tag) {
  std::string cluster;
  for (const auto& t : tags) {
    // The value must be "owned". A "shared" tag names no owner, so an object that has just that
    // tag comes out with an empty cluster and counts as unmanaged.
    if (t.Key.starts_with(kClusterTagPrefix) && t.Value == "owned") {
      cluster = t.Key.substr(kClusterTagPrefix.size());
    } else if (eks_name_tag && t.Key == kEKSClusterNameTag) {
      cluster = t.Value;
    }
  }
  return cluster;
}

// Builds the error that halts the teardown and tells the operator what to remove by hand. The
// names are whatever the caller collected: load balancer names, ARNs or security group IDs.
Error NotManaged(const char* what, const std::vector<std::string>& names) {
  return Errorf(
      "found the following {} which are not managed by Tessary: {}, please delete them manually "
      "to proceed",
      what, strings::Join(names, ", "));
}

// The load balancers of clusters that no longer exist; one that belongs to
// no platform cluster (or to a live one) stops the teardown.
template <class Desc, class IdOf, class Exists>
Result<std::vector<std::string>> LoadBalancersToDelete(const std::vector<Desc>& descs, IdOf id_of,
                                                       Exists cluster_exists) {
  // Everything is sorted into these two lists before the caller deletes anything. One unmanaged
  // entry turns the whole answer into an error, so the removable ones stay as well.
  std::vector<std::string> removable, unmanaged;
  for (const auto& d : descs) {
    // Load balancers are judged by the prefix tag alone; the EKS name tag is not considered for
    // them.
    std::string cluster = OwningCluster(d.Tags, false);
    bool remove = false;
    if (!cluster.empty()) {
      // A failed lookup ends the run with its error, since an unknown cluster must not be taken
      // for a deleted one.
      TQ_ASSIGN_OR_RETURN(bool exists, cluster_exists(cluster));
      remove = !exists;
    }
    (remove ? removable : unmanaged).push_back(id_of(d));
  }
  if (!unmanaged.empty()) return NotManaged("load balancers", unmanaged);
  return removable;
}

}  // namespace

// Keeps three outcomes apart: found, definitely gone, and could not tell. The last must stay an
// error, because callers delete a cluster's leftovers when they get false.
Result<bool> VPCClient::eksClusterExists(const Context& ctx, const std::string& name) {
  auto r = ::tq::aws::EKS(Sess).DescribeCluster(ctx, name);
  if (r) return true;
  // Either sign is enough: the service's error code, or a plain 404 status without that code.
  if (IsAWSErr(r.error(), "ResourceNotFoundException") ||
      IsAWSErrRequestFailureStatusCode(r.error(), 404)) {
    return false;
  }
  return Wrapf(r.error(), "failed to describe EKS cluster {}", Quote(name));
}

// Load balancers go first because they hold network interfaces and use security groups; interfaces
// follow, and the groups come last, since AWS refuses to delete a group that is still in use. The
// first three steps report just success or failure; the last one can also answer "not yet".
Result<bool> VPCClient::deleteLingeringResources(const Context& ctx) {
  TQ_TRY(deleteLingeringEKSELBs(ctx));
  TQ_TRY(deleteLingeringELBV2s(ctx));
  TQ_TRY(deleteLingeringENI(ctx));
  return deleteLingeringEKSSecurityGroups(ctx);
}

// Lists the classic load balancers, keeps those of this VPC, fetches their tags and deletes the
// ones whose owning cluster is gone.
Result<void> VPCClient::deleteLingeringEKSELBs(const Context& ctx) {
  std::string vpc_id = VpcID();
  auto log = common::Log(ctx).WithField("vpcID", vpc_id);
  log.Debug("checking for any lingering ELBs created by EKS clusters");
  ::tq::aws::ELB elb(Sess);
  auto all = elb.DescribeLoadBalancers(ctx);
  if (!all) return Wrapf(all.error(), "failed to list load balancers");
  std::vector<std::string> names;
  for (const auto& lb : *all) {
    // The list request names no VPC, so load balancers of other networks are dropped here.
    if (lb.VPCId == vpc_id) names.push_back(lb.LoadBalancerName);
  }
  // Returns before the tag request, which needs at least one name.
  if (names.empty()) return Ok();
  // The listing is not used for tags, so ownership takes this second request. Twenty-one names
  // lead to two DescribeTags calls.
  auto tags = elb.DescribeTags(ctx, names);
  if (!tags) return Wrapf(tags.error(), "failed to get load balancers");
  TQ_ASSIGN_OR_RETURN(auto removable, LoadBalancersToDelete(
                                          *tags, [](const auto& d) { return d.LoadBalancerName; },
                                          [&](const std::string& cluster) {
                                            return eksClusterExists(ctx, cluster);
                                          }));
  for (const auto& name : removable) {
    log.WithField("loadBalancerName", name).Debug("deleting lingering load balancer");
    // A failure ends the step, but deletions already made stand. A later pass lists again and sees
    // just what is left.
    if (auto r = elb.DeleteLoadBalancer(ctx, name); !r) {
      return Wrapf(r.error(), "failed to delete load balancer {}", Quote(name));
    }
  }
  return Ok();
}

// The same course as deleteLingeringEKSELBs for application and network load balancers, which are
// identified by ARN where the classic ones go by name. An unmanaged entry is therefore reported by
// its ARN.
Result<void> VPCClient::deleteLingeringELBV2s(const Context& ctx) {
  std::string vpc_id = VpcID();
  auto log = common::Log(ctx).WithField("vpcID", vpc_id);
  log.Debug("checking for any lingering ALB/NLBs created by EKS clusters");
  ::tq::aws::ELBv2 elb(Sess);
  auto all = elb.DescribeLoadBalancers(ctx);
  if (!all) return Wrapf(all.error(), "failed to list load balancers");
  std::vector<std::string> arns;
  for (const auto& lb : *all) {
    if (lb.VpcId == vpc_id) arns.push_back(lb.LoadBalancerArn);
  }
  // As with the classic ones, no tag request is sent for an empty list.
  if (arns.empty()) return Ok();
  auto tags = elb.DescribeTags(ctx, arns);
  if (!tags) return Wrapf(tags.error(), "failed to get load balancers");
  TQ_ASSIGN_OR_RETURN(auto removable, LoadBalancersToDelete(
                                          *tags, [](const auto& d) { return d.ResourceArn; },
                                          [&](const std::string& cluster) {
                                            return eksClusterExists(ctx, cluster);
                                          }));
  for (const auto& arn : removable) {
    log.WithField("loadBalancerArn", arn).Debug("deleting lingering load balancer");
    if (auto r = elb.DeleteLoadBalancer(ctx, arn); !r) {
      return Wrapf(r.error(), "failed to delete load balancer {}", Quote(arn));
    }
  }
  return Ok();
}

// Finds interfaces by the presence of the CNI's instance tag, whatever its value, and deletes
// those that are attached to nothing.
Result<void> VPCClient::deleteLingeringENI(const Context& ctx) {
  std::string vpc_id = VpcID();
  auto log = common::Log(ctx).WithField("vpcID", vpc_id);
  log.Debug("checking for any lingering eni");
  TQ_ASSIGN_OR_RETURN(
      auto enis,
      svc->DescribeNetworkInterfaces(
          ctx, {{{"tag-key", {std::string(kCNIInstanceIDTagKey)}}, {"vpc-id", {vpc_id}}}, {}}));
  log.WithField("size", static_cast<int>(enis.size())).Debug("found the following attached eni");
  for (const auto& eni : enis) {
    common::Log(ctx)
        .WithField("eniID", eni.NetworkInterfaceId)
        .WithField("status", eni.Status)
        .WithField("vpcID", eni.VpcId)
        .Debug("found the lingering network interface");
    // Repeats the request's VPC filter, so that an interface of another VPC is not deleted even if
    // the answer holds one.
    if (eni.VpcId != vpc_id) continue;
    // "available" means unattached. Other interfaces are passed over without an error; if they
    // still hold a group or the VPC later, that deletion answers DependencyViolation and the
    // teardown asks for another pass.
    if (eni.Status == "available") {
      TQ_TRY(svc->DeleteNetworkInterface(ctx, eni.NetworkInterfaceId));
    }
  }
  return Ok();
}

// Returns true once no lingering group is left and false when one is still in use. Like the load
// balancer steps, it sorts all groups first and deletes nothing if one of them is unmanaged.
Result<bool> VPCClient::deleteLingeringEKSSecurityGroups(const Context& ctx) {
  std::string vpc_id = VpcID();
  auto groups = svc->DescribeSecurityGroups(ctx, {{{"vpc-id", {vpc_id}}}, {}});
  if (!groups) return Wrapf(groups.error(), "failed to list security groups");
  std::vector<std::string> removable, unmanaged;
  for (const auto& g : *groups) {
    // AWS makes this group with the VPC and does not allow it to be deleted on its own; it goes
    // when the VPC goes.
    if (g.GroupName == "default") continue;
    // Here the EKS name tag counts too, so a group that has just "aws:eks:cluster-name" is still
    // matched to its cluster.
    std::string cluster = OwningCluster(g.Tags, true);
    bool remove = false;
    if (!cluster.empty()) {
      TQ_ASSIGN_OR_RETURN(bool exists, eksClusterExists(ctx, cluster));
      remove = !exists;
    }
    (remove ? removable : unmanaged).push_back(g.GroupId);
  }
  if (!unmanaged.empty()) return NotManaged("security groups", unmanaged);
  for (const auto& id : removable) {
    common::Log(ctx)
        .WithField("securityGroupID", id)
        .WithField("vpcID", vpc_id)
        .Debug("deleting lingering security group");
    auto r = svc->DeleteSecurityGroup(ctx, id);
    if (r) continue;
    // The group is still in use, so the pass ends here. Groups further down the list are not tried
    // until the next pass.
    if (IsAWSErr(r.error(), "DependencyViolation")) return false;
    return Errorf("failed to delete security group {}: {}", Quote(id), r.error().Text());
  }
  return true;
}

}  // namespace tq::utils::cloud::aws
