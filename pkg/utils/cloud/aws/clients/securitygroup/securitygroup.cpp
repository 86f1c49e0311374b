/*
 * Brings the IPv4 ingress rules of one security group, for one protocol and port range, in line
 * with a list of sources. The group is looked up by name, VPC and filters, its permissions are
 * flattened into single-source rules, and the two sets are compared. Missing rules are authorised
 * before surplus ones are revoked. Deleting a rule uses the same lookup and flattening, and the
 * finders turn their options into EC2 filters.
 */
#include "pkg/utils/cloud/aws/clients/securitygroup/securitygroup.h"

#include <algorithm>

namespace tq::utils::cloud::aws::securitygroup {
namespace awslib = ::tq::aws;

namespace {

// Builds a permission with exactly one range, so a request touches one source at a time.
// Authorising passes a description; revoking passes none, since protocol, ports and range identify
// the rule.
awslib::IpPermission Permission(const Rule& r, const std::optional<std::string>& description) {
  awslib::IpPermission p;
  p.IpProtocol = r.protocol;
  p.FromPort = r.from;
  p.ToPort = r.to;
  p.IpRanges.push_back({r.cidr, description});
  return p;
}

// A template because the create and delete records share these fields but no base class. The id
// stays empty, so the group is found by name, VPC and filters.
template <class O>
FindSecurityGroupOptions Lookup(const O& o) {
  return {"", o.Name, o.NetworkID, o.Tags};
}

}  // namespace

std::vector<Rule> Flatten(const awslib::IpPermission& p) {
  std::vector<Rule> out;
  for (const auto& r : p.IpRanges) {
    // Missing ports read as 0. A permission for tcp 443 with two ranges gives two rules that
    // differ in the CIDR alone.
    out.push_back({p.IpProtocol, p.FromPort.value_or(0), p.ToPort.value_or(0), r.CidrIp});
  }
  return out;
}

Result<void> cc::CreateSecurityGroupRule(const Context& ctx,
                                         const CreateSecurityGroupRuleOptions& o) {
  // An empty list would make every existing rule on these ports surplus, and the second loop would
  // revoke them all.
  if (o.Sources.empty()) return Error("no sources defined");
  auto found = FindSecurityGroup(ctx, Lookup(o));
  if (!found) return Wrapf(found.error(), "failed to find security group");
  // Two layers: the Result says whether the lookup worked, the optional inside it whether a group
  // was found.
  if (!*found) return Error("security group does not exist");
  const awslib::SecurityGroup& group = **found;

  std::vector<Rule> current;
  for (const auto& p : group.IpPermissions) {
    for (auto& r : Flatten(p)) current.push_back(std::move(r));
  }
  std::vector<Rule> wanted;
  for (const auto& s : o.Sources) wanted.push_back({o.Protocol, o.PortFrom, o.PortTo, s});

  for (const auto& w : wanted) {
    // Protocol, both ports and the CIDR text are compared. The description is not part of a Rule,
    // so a change in it alone sends no request.
    if (std::find(current.begin(), current.end(), w) != current.end()) continue;
    // Returns on the first failure, before anything is revoked, so existing access stays as it
    // was.
    TQ_TRY(
        client->AuthorizeSecurityGroupIngress(ctx, group.GroupId, {Permission(w, o.Description)}));
    // Recording the new rule keeps a source listed twice from being authorised twice, which EC2
    // would refuse as a duplicate.
    current.push_back(w);
  }
  // Only IPv4 rules on the same protocol and ports are the caller's to
  // remove; group pairs, IPv6 ranges, prefix lists and other ports belong
  // to someone else.
  for (const auto& c : current) {
    if (c.protocol != o.Protocol || c.from != o.PortFrom || c.to != o.PortTo) continue;
    // Rules added above are in current as well, but they are also wanted and so are kept.
    if (std::find(wanted.begin(), wanted.end(), c) != wanted.end()) continue;
    TQ_TRY(client->RevokeSecurityGroupIngress(ctx, group.GroupId, {Permission(c, std::nullopt)}));
  }
  return Ok();
}

Result<void> cc::DeleteSecurityGroup(const Context&, const DeleteSecurityGroupOptions&) {
  return Error("unsupported method");
}

Result<void> cc::DeleteSecurityGroupRule(const Context& ctx,
                                         const DeleteSecurityGroupRuleOptions& o) {
  TQ_ASSIGN_OR_RETURN(auto group, FindSecurityGroup(ctx, Lookup(o)));
  // No group means no rule to remove, so this counts as success, unlike in
  // CreateSecurityGroupRule.
  if (!group) return Ok();
  // Sources are tried in the given order and the first one present ends the call, so one call
  // revokes at most one range. If none is present, the call succeeds without a revoke.
  for (const auto& source : o.Sources) {
    for (const auto& p : group->IpPermissions) {
      for (const auto& r : Flatten(p)) {
        if (r.protocol == o.Protocol && r.from == o.PortFrom && r.to == o.PortTo &&
            r.cidr == source) {
          // Only this range goes, not the others AWS keeps beside it.
          return client->RevokeSecurityGroupIngress(ctx, group->GroupId,
                                                    {Permission(r, std::nullopt)});
        }
      }
    }
  }
  return Ok();
}

Result<std::vector<awslib::SecurityGroup>> cc::FindSecurityGroups(
    const Context& ctx, const std::optional<FindSecurityGroupOptions>& o) {
  // With no options, or with all fields empty, the selector stays empty and sets no restriction.
  // Otherwise a group has to satisfy every filter added here.
  awslib::Selector sel;
  if (o) {
    for (const auto& [k, v] : o->Tags) sel.Filters.push_back({k, {v}});
    if (!o->ID.empty()) sel.Filters.push_back({"group-id", {o->ID}});
    if (!o->Name.empty()) sel.Filters.push_back({"group-name", {o->Name}});
    if (!o->NetworkID.empty()) sel.Filters.push_back({"vpc-id", {o->NetworkID}});
  }
  return client->DescribeSecurityGroups(ctx, sel);
}

Result<std::optional<awslib::SecurityGroup>> cc::FindSecurityGroup(
    const Context& ctx, const FindSecurityGroupOptions& o) {
  TQ_ASSIGN_OR_RETURN(auto groups, FindSecurityGroups(ctx, o));
  if (groups.empty()) return std::optional<awslib::SecurityGroup>();
  // Both rule methods change the group returned here, so an ambiguous filter is refused instead of
  // settled by order.
  if (groups.size() > 1) return Error("multiple security groups found");
  return std::optional<awslib::SecurityGroup>(groups.front());
}

}  // namespace tq::utils::cloud::aws::securitygroup
