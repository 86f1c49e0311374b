// The management access rule of a private cluster: port 443 opened on the
// network's control-plane security group, and the legacy form of the rule
// (from port 0) removed.
#include "pkg/utils/cloud/aws/session.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/providers/eks/eks.h"

namespace tq::server::cloudinfra::clusters::providers::eks {
namespace {

namespace sg = ::tq::utils::cloud::aws::securitygroup;

// Looks up, adds and removes one ingress rule, starting each time from the cluster's own list of
// additional security groups. findManagedSecurityGroup picks the group by two exact tags, and
// findManagedSecurityGroupRule then compares its permissions with the wanted source, ports and
// description. The group is read afresh for each operation, so a rule added or removed shows in
// the next lookup. A cluster without a matching group is an error for the rule operations, not an
// absent rule.
bool HasTag(const awslib::SecurityGroup& g, std::string_view key, std::string_view value) {
  for (const auto& t : g.Tags) {
    if (t.Key == key && t.Value == value) return true;
  }
  return false;
}

}  // namespace

Result<std::optional<awslib::SecurityGroup>> eksProvider::findManagedSecurityGroup(
    const Context& ctx) {
  TQ_ASSIGN_OR_RETURN(awslib::EksCluster c, findCluster(ctx));
  std::vector<std::string> ids;
  if (c.ResourcesVpcConfig) ids = c.ResourcesVpcConfig->SecurityGroupIds;
  if (ids.empty()) return Error("no additional securitygroups found on the eks cluster");
  // A cloud resource name of "prod" gives "prod-eks-cluster", which must equal the group's Name
  // tag in full.
  std::string name = cluster->spec.cloud_resource_name + "-eks-cluster";
  for (const auto& id : ids) {
    sg::FindSecurityGroupOptions o;
    o.ID = id;
    TQ_ASSIGN_OR_RETURN(std::optional<awslib::SecurityGroup> g,
                        firewallcc->FindSecurityGroup(ctx, o));
    // An ID that leads to no group is passed over, while a failed lookup has already ended the
    // search with its error.
    if (!g) continue;
    if (HasTag(*g, "corvane.io/managed", "true") && HasTag(*g, "Name", name)) return g;
  }
  return std::optional<awslib::SecurityGroup>();
}

bool eksProvider::findManagedSecurityGroupRule(const awslib::SecurityGroup& group,
                                               std::string_view source, int64_t from_port) {
  for (const auto& p : group.IpPermissions) {
    // An absent port counts as 0, so a permission without a start port can match the legacy form
    // but not the current one.
    if (p.ToPort.value_or(0) != 443 || p.FromPort.value_or(0) != from_port) continue;
    // The permission must hold exactly one IPv4 range: one that lists a second range does not
    // match, even when the wanted source is among them.
    if (p.IpProtocol != "tcp" || p.IpRanges.size() != 1) continue;
    const auto& r = p.IpRanges.front();
    if (r.CidrIp == source && r.Description.value_or("") == kFirewallRuleDescription) return true;
  }
  return false;
}

Result<bool> eksProvider::findFirewallRule(const Context& ctx) {
  TQ_ASSIGN_OR_RETURN(auto group, findManagedSecurityGroup(ctx));
  if (!group) return Error("no managed cluster securitygroup found");
  return findManagedSecurityGroupRule(*group, "0.0.0.0/0", 443);
}

Result<void> eksProvider::addFirewallRule(const Context& ctx, const std::string& source) {
  TQ_ASSIGN_OR_RETURN(auto group, findManagedSecurityGroup(ctx));
  if (!group) return Error("no managed cluster securitygroup found");
  sg::CreateSecurityGroupRuleOptions o;
  o.Name = group->GroupName;
  o.Sources = {source};
  o.Protocol = "tcp";
  o.PortFrom = 443;
  o.PortTo = 443;
  o.Description = std::string(kFirewallRuleDescription);
  return firewallcc->CreateSecurityGroupRule(ctx, o);
}

Result<void> eksProvider::removeLegacyFirewallRuleIfPresent(const Context& ctx) {
  TQ_ASSIGN_OR_RETURN(auto group, findManagedSecurityGroup(ctx));
  if (!group) return Error("no managed cluster securitygroup found for legacy rule removal");
  // Returning here keeps the delete call from being made for a rule that does not exist. The match
  // uses the same source, ports and description as the request below; keep the two in step.
  if (!findManagedSecurityGroupRule(*group, "0.0.0.0/0", 0)) return Ok();
  sg::DeleteSecurityGroupRuleOptions o;
  o.Name = group->GroupName;
  o.NetworkID = group->VpcId;
  // The client's tags are EC2 filters: the group's own tags as "tag:<key>".
  for (const auto& t : group->Tags) o.Tags["tag:" + t.Key] = t.Value;
  o.Sources = {"0.0.0.0/0"};
  o.Protocol = "tcp";
  o.PortFrom = 0;
  o.PortTo = 443;
  o.Description = std::string(kFirewallRuleDescription);
  return firewallcc->DeleteSecurityGroupRule(ctx, o);
}

}  // namespace tq::server::cloudinfra::clusters::providers::eks
