// EKS service client (REST-JSON): clusters and managed node groups. Absent
// text fields read as empty; switches and sizes the answer leaves out stay
// absent, so callers can tell "off" from "unknown".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/aws/client.h"

namespace tq::aws {

// One switch over a group of log types. The comparison takes Types in order, so {api, audit} and
// {audit, api} count as different setups.
struct EksLogSetup {
  std::vector<std::string> Types;
  std::optional<bool> Enabled;
  bool operator==(const EksLogSetup&) const = default;
};

// Several groups can stand side by side, for example one with Enabled true listing "api" and
// another with Enabled false listing "audit". A type's state has to be looked up across the
// groups, not in the first one alone.
struct EksLogging {
  std::vector<EksLogSetup> ClusterLogging;
  bool operator==(const EksLogging&) const = default;
};

// The VPC part of a create or configuration-update request; an absent
// field is not sent.
struct EksVpcConfigRequest {
  // An empty list held here differs from an absent one: == treats the two as unequal, so leave the
  // field unset when the subnets are not to be touched.
  std::optional<std::vector<std::string>> SubnetIds;
  std::optional<std::vector<std::string>> SecurityGroupIds;
  std::optional<bool> EndpointPublicAccess;
  std::optional<bool> EndpointPrivateAccess;
  std::optional<std::vector<std::string>> PublicAccessCidrs;
  bool operator==(const EksVpcConfigRequest&) const = default;
};

// The answer side of the VPC settings. Its lists are plain, so a list the answer left out looks
// the same as an empty one, while the two endpoint switches keep that difference. It has no ==, so
// checking it against an EksVpcConfigRequest goes field by field.
struct EksVpcConfig {
  std::vector<std::string> SubnetIds;
  std::vector<std::string> SecurityGroupIds;
  std::string ClusterSecurityGroupId;
  std::string VpcId;
  std::optional<bool> EndpointPublicAccess;
  std::optional<bool> EndpointPrivateAccess;
  std::vector<std::string> PublicAccessCidrs;
};

// Equality covers the order of Resources as well as the key.
struct EksEncryptionConfig {
  std::vector<std::string> Resources;
  std::string KeyArn;  // provider.keyArn
  bool operator==(const EksEncryptionConfig&) const = default;
};

// One shape serves describe, create and delete. Status is the service's text as it stood when the
// answer was made, so waiting for a change means asking again.
struct EksCluster {
  std::string Name;
  std::string Arn;
  std::string Status;
  std::string Version;
  std::string Endpoint;
  std::string RoleArn;
  std::optional<std::string> CertificateAuthorityData;  // base64, as EKS sends it
  // identity.oidc.issuer; absent when EKS reports no OIDC block.
  std::optional<std::string> OidcIssuer;
  // Test this before reading through it: dereferencing an empty optional is undefined behaviour.
  std::optional<EksVpcConfig> ResourcesVpcConfig;
  std::optional<EksLogging> Logging;
  std::vector<EksEncryptionConfig> EncryptionConfig;
  std::map<std::string, std::string> Tags;
};

// The token takes part in ==, so two requests that differ in nothing but ClientRequestToken
// compare unequal.
struct CreateClusterInput {
  std::string Name;
  std::string RoleArn;
  std::string Version;  // empty: the service's default
  // Not optional here, unlike in UpdateClusterConfigInput: a create names its VPC part, though
  // single fields in it may still be absent.
  EksVpcConfigRequest ResourcesVpcConfig;
  std::optional<EksLogging> Logging;
  std::map<std::string, std::string> Tags;
  std::vector<EksEncryptionConfig> EncryptionConfig;
  std::string ClientRequestToken;  // empty: one made for the call
  bool operator==(const CreateClusterInput&) const = default;
};

struct UpdateClusterVersionInput {
  std::string Name;
  std::string Version;
  std::string ClientRequestToken;
  bool operator==(const UpdateClusterVersionInput&) const = default;
};

// Logging and VPC settings are separate optionals, so a caller can change one without restating
// the other.
struct UpdateClusterConfigInput {
  std::string Name;
  std::optional<EksVpcConfigRequest> ResourcesVpcConfig;
  std::optional<EksLogging> Logging;
  std::string ClientRequestToken;
  bool operator==(const UpdateClusterConfigInput&) const = default;
};

struct TagResourceInput {
  std::string ResourceArn;
  std::map<std::string, std::string> Tags;
  bool operator==(const TagResourceInput&) const = default;
};

// EKS carries out an update after it has answered. Holding one of these means the change was
// accepted, not that it is finished.
struct EksUpdate {
  std::string Id;
  std::string Status;
  std::string Type;
};

// Zero is a real size for a group scaled down to nothing, so absence needs its own state:
// {MinSize: 0} and {} compare unequal.
struct NodegroupScalingConfig {
  std::optional<int64_t> MinSize;
  std::optional<int64_t> MaxSize;
  std::optional<int64_t> DesiredSize;
  bool operator==(const NodegroupScalingConfig&) const = default;
};

// Effect is unchecked text. EKS spells it like NO_SCHEDULE, where Kubernetes itself writes
// NoSchedule, so convert before comparing with taints read from a node.
struct EksTaint {
  std::string Key;
  std::string Value;
  std::string Effect;
  bool operator==(const EksTaint&) const = default;
};

// EKS identifies a template by Name or by Id, and a request should fill just one of them. Version
// is text because it need not be a number.
struct LaunchTemplateSpecification {
  std::string Name;
  std::string Version;
  std::string Id;
  bool operator==(const LaunchTemplateSpecification&) const = default;
};

struct RemoteAccessConfig {
  std::string Ec2SshKey;
  std::vector<std::string> SourceSecurityGroups;
  bool operator==(const RemoteAccessConfig&) const = default;
};

struct NodegroupHealthIssue {
  std::string Code;
  std::string Message;
};

struct Nodegroup {
  std::string NodegroupName;
  std::string NodegroupArn;
  std::string ClusterName;
  std::string Version;
  std::string Status;
  std::string NodeRole;
  std::optional<NodegroupScalingConfig> ScalingConfig;
  // A present but empty list means a health record with no issues in it.
  std::optional<std::vector<NodegroupHealthIssue>> HealthIssues;  // absent: no health record
  std::optional<LaunchTemplateSpecification> LaunchTemplate;
  std::map<std::string, std::string> Tags;
};

struct CreateNodegroupInput {
  std::string ClusterName;
  std::string NodegroupName;
  // The sizes are optional one by one, but the block itself is part of the input, even when all
  // three are unset.
  NodegroupScalingConfig ScalingConfig;
  std::optional<int64_t> DiskSize;
  std::vector<std::string> Subnets;
  std::vector<std::string> InstanceTypes;
  std::string AmiType;
  std::optional<RemoteAccessConfig> RemoteAccess;
  std::string NodeRole;
  std::map<std::string, std::string> Labels;
  std::vector<EksTaint> Taints;
  std::map<std::string, std::string> Tags;
  std::optional<LaunchTemplateSpecification> LaunchTemplate;
  std::string CapacityType;
  std::string Version;
  std::string ClientRequestToken;
  bool operator==(const CreateNodegroupInput&) const = default;
};

struct UpdateNodegroupVersionInput {
  std::string ClusterName;
  std::string NodegroupName;
  std::string Version;
  std::optional<LaunchTemplateSpecification> LaunchTemplate;
  // A plain bool, since a caller either asks for it or not. When true, EKS goes on with the update
  // even if a pod disruption budget keeps pods from being drained.
  bool Force = false;
  std::string ClientRequestToken;
  bool operator==(const UpdateNodegroupVersionInput&) const = default;
};

// Of the node group's settings this input carries the scaling sizes alone; a new version or launch
// template goes through UpdateNodegroupVersionInput.
struct UpdateNodegroupConfigInput {
  std::string ClusterName;
  std::string NodegroupName;
  std::optional<NodegroupScalingConfig> ScalingConfig;
  std::string ClientRequestToken;
  bool operator==(const UpdateNodegroupConfigInput&) const = default;
};

// The client's one field is the session, and its calls are const. A failure comes back in the
// Result, so check that before using the value.
class EKS {
 public:
  // Takes a share in the session, which therefore lives at least as long as this client. The
  // pointer is not checked for null here.
  explicit EKS(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  Result<EksCluster> DescribeCluster(const Context& ctx, const std::string& name) const;
  Result<EksCluster> CreateCluster(const Context& ctx, const CreateClusterInput& in) const;
  Result<EksUpdate> UpdateClusterVersion(const Context& ctx,
                                         const UpdateClusterVersionInput& in) const;
  Result<EksUpdate> UpdateClusterConfig(const Context& ctx,
                                        const UpdateClusterConfigInput& in) const;
  // Addresses the resource by ARN, not by name as the describe calls do; EksCluster::Arn and
  // Nodegroup::NodegroupArn supply it.
  Result<void> TagResource(const Context& ctx, const TagResourceInput& in) const;
  // EKS deletes in the background, so success means the deletion has begun. The cluster can still
  // be described for a while afterwards.
  Result<EksCluster> DeleteCluster(const Context& ctx, const std::string& name) const;

  Result<Nodegroup> CreateNodegroup(const Context& ctx, const CreateNodegroupInput& in) const;
  Result<Nodegroup> DescribeNodegroup(const Context& ctx, const std::string& cluster,
                                      const std::string& nodegroup) const;
  // Every page.
  Result<std::vector<std::string>> ListNodegroups(const Context& ctx,
                                                  const std::string& cluster) const;
  Result<EksUpdate> UpdateNodegroupVersion(const Context& ctx,
                                           const UpdateNodegroupVersionInput& in) const;
  Result<EksUpdate> UpdateNodegroupConfig(const Context& ctx,
                                          const UpdateNodegroupConfigInput& in) const;
  Result<Nodegroup> DeleteNodegroup(const Context& ctx, const std::string& cluster,
                                    const std::string& nodegroup) const;

 private:
  std::shared_ptr<Session> session_;
};

// Readers of EKS answers, shared with tests and fakes.
EksCluster ReadEksCluster(const nlohmann::json& c);
Nodegroup ReadNodegroup(const nlohmann::json& n);

}  // namespace tq::aws
