// The EKS cluster provider: one platform cluster as an EKS control plane
// with managed node groups, its IAM roles and OIDC identity provider, the
// administrators of its "aws-auth" map, the management access rule of a
// private cluster and the KMS key of its secrets. Every operation reads
// the cluster afresh from EKS; the provider keeps nothing but its clients.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/aws/ec2.h"
#include "lib/aws/eks.h"
#include "lib/aws/kms.h"
#include "pkg/utils/cloud/aws/clients/securitygroup/securitygroup.h"
#include "pkg/utils/cloud/aws/session.h"
#include "server/cloudinfra/clusters/providers/provider.h"

namespace tq::apiserver::types {
// Declares an EKS provider that works on one cluster through a pointer and a set of AWS clients,
// put in place by Initialise before the other operations use them. Finders look up what exists in
// AWS, const builders turn the cluster's spec into requests, and the ensure and delete methods
// bring roles, keys and connectors in line. Node pools go through nodeImpl, which refers back to
// the provider that contains it and so shares its clients. Keys and firewall rules are recognised
// again by names, tags and descriptions, which tie this code to resources made by earlier runs.
struct Error;
}  // namespace tq::apiserver::types

namespace tq::server::cloudinfra::clusters::providers::eks {

namespace clusterproviders = ::tq::server::cloudinfra::clusters::providers;
namespace awslib = ::tq::aws;
using AwsSession = ::tq::utils::cloud::aws::Session;

inline constexpr std::string_view kProviderName = "EKS";
inline constexpr std::string_view kEncryptionCondition = "EKSEncryptionReady";
// Part of a firewall rule's identity: findManagedSecurityGroupRule compares it with the
// description stored in EC2. With a changed text, rules already in place would no longer be
// recognised, neither in the search for the current rule nor in the removal of the legacy one.
inline constexpr std::string_view kFirewallRuleDescription =
    "Tessary management access network range";
inline constexpr std::string_view kAdminGroup = "tessary:cluster:admin";

// The cause after " - " instead of ": " (this provider's "context - %w").
inline Error WrapDash(const Error& err, std::string_view context) {
  // The old text is copied into the new one here, so a caller passes just the context: "failed to
  // read" over an error "denied" reads "failed to read - denied".
  return err.Within(fmt::format("{} - {}", context, err.Text()));
}
inline constexpr Sentinel ErrAWSAuthNotFound{"aws-auth not found"};

// Version, state and error helpers.
Result<std::string> resolveClusterVersion(std::string_view version);
bool needsLaunchTemplate(const compute::NodePoolSpec& pool);
compute::ProvisioningState DeriveStatus(std::string_view state);
std::string DeriveNodePoolStatusMessage(const awslib::Nodegroup* ng);
// These look at the error itself, not at what it wraps.
bool IsError(const Error& err, std::string_view code);
bool IsNotFound(const Error& err);
bool IsResourceInUseException(const Error& err);
// getKMSKeyTags treats this error as a key without tags, so that one forbidden key does not stop
// the scan of the account.
bool isErrAccessDenied(const Error& err);
// IAM changes take time to spread, so KMS can refuse a key policy that names a role created
// moments ago. createKMSKey asks this to keep such a refusal from being logged as a failed span;
// the error itself is still returned.
bool isErrMalformedPolicyDocumentExceptionPrincipal(const Error& err);
std::string makeLaunchTemplateName(const compute::Cluster& cluster, std::string_view pool_name);

class eksProvider;

// Has no clients of its own and reaches them through the provider it was built with. It must not
// outlive that provider.
class nodeImpl : public clusterproviders::NodePools {  // NOLINT: the spec's name
 public:
  explicit nodeImpl(eksProvider& p) : p(p) {}
  Result<void> Create(const Context& ctx, compute::NodePool& pool) override;
  Result<void> Delete(const Context& ctx, std::string_view name) override;
  Result<StatusAndFlag> Exists(const Context& ctx, std::string_view name) override;
  Result<std::vector<kube::Unstructured>> GetNodes(const Context& ctx,
                                                   std::string_view name) override;
  Result<StatusAndFlag> IsChanged(const Context& ctx, const compute::NodePool& pool) override;
  Result<std::vector<Status>> List(const Context& ctx) override;
  Result<void> Update(const Context& ctx, const compute::NodePool& pool) override;
  Result<awslib::Nodegroup> findNodePool(const Context& ctx, std::string_view name);

  eksProvider& p;
};

// The IAM OIDC identity provider of one cluster issuer.
class OIDCConnector {
 public:
  // Connectors are owned through a pointer to this base (see NewOIDCConnector), so deleting one
  // needs the virtual destructor to reach the concrete class.
  virtual ~OIDCConnector() = default;
  virtual Result<void> Create(const Context& ctx) = 0;
  virtual Result<void> Delete(const Context& ctx) = 0;
  virtual Result<bool> Exists(const Context& ctx) = 0;
  virtual Result<bool> IsChanged(const Context& ctx) = 0;
  virtual Result<void> Update(const Context& ctx) = 0;
  // Takes no context and returns no Result, so unlike the operations above it has no way to report
  // a failure.
  virtual std::string ARN() const = 0;
};

// `extra_ca_pem` is trusted besides the system's roots for the issuer's
// certificate fetch (verification stays on).
Result<std::unique_ptr<OIDCConnector>> NewOIDCConnector(std::shared_ptr<awslib::IAM> client,
                                                        std::string account_id,
                                                        std::string_view issuer_url,
                                                        std::map<std::string, std::string> tags,
                                                        std::string extra_ca_pem = "");
// The SHA-1 (lower-case hex) of the last certificate the server presents.
Result<std::string> findPeerCertificate(const Context& ctx, const std::string& url,
                                        const std::string& extra_ca_pem = "");

class eksProvider : public Provider {  // NOLINT: the spec's name
 public:
  // The provider is still being built when it is passed on here. That works because nodeImpl's
  // constructor just stores the reference and reads nothing through it.
  eksProvider() : nodes_(*this) {}

  Result<Status> Create(const Context& ctx) override;
  // Has three outcomes to tell apart: an error, a Status, and success without a Status.
  Result<std::optional<Status>> Delete(const Context& ctx, bool delete_node_pools) override;
  Result<void> DeleteObsoleteResource(
      const Context& ctx, const ::tq::apis::core::v1alpha1::ObsoleteResource& resource) override;
  Result<StatusAndFlag> Exists(const Context& ctx) override;
  Result<std::unique_ptr<kube::Client>> GetClient(const Context& ctx) override;
  Result<kube::RestConfig> GetClientConfig(const Context& ctx) override;
  Result<void> Initialise(compute::Cluster& cluster, const ProviderOpts& opts) override;
  Result<StatusAndFlag> IsChanged(const Context& ctx) override;
  // The reference points into this object and is valid for as long as the provider lives.
  clusterproviders::NodePools& NodePools() override { return nodes_; }
  Result<void> PostNodePoolEnsure(const Context& ctx) override;
  Result<bool> PreDeleteCleanup(const Context& ctx) override;
  Result<void> Update(const Context& ctx) override;
  Result<void> UpdateStatus(const Context& ctx) override;

  // Request builders.
  Result<awslib::CreateClusterInput> createClusterDefinition(
      const std::string& role_arn, const networking::ClusterNetwork& network,
      const std::optional<std::string>& key) const;
  awslib::EksLogging CreateEKSLoggingDefinition() const;
  Result<std::string> createLaunchTemplateDefinition(const Context& ctx,
                                                     const compute::NodePoolSpec& pool,
                                                     const networking::ClusterNetwork& network,
                                                     const awslib::EksCluster& cluster) const;
  Result<awslib::CreateNodegroupInput> CreateNodeGroupDefinition(
      const Context& ctx, const compute::NodePoolSpec& pool,
      const networking::ClusterNetwork& network, const awslib::EksCluster& cluster,
      const std::string& node_role) const;
  // An empty optional is a success without a request, distinct from an error; a caller has to test
  // both before it dereferences.
  Result<std::optional<awslib::UpdateClusterVersionInput>> createUpdateClusterVersionDefinition(
      const awslib::EksCluster& cluster) const;
  // Returns no Result, so an empty optional means that no request was built, not that something
  // failed.
  std::optional<awslib::TagResourceInput> createUpdateTagsDefinition(
      const awslib::EksCluster& cluster) const;
  std::optional<awslib::UpdateClusterConfigInput> createUpdateClusterDefinition(
      const awslib::EksCluster& cluster) const;
  std::optional<awslib::UpdateNodegroupVersionInput> CreateUpdateNodeGroupVersionDefinition(
      const compute::NodePoolSpec& pool, const awslib::Nodegroup& ng,
      const awslib::EksCluster& cluster) const;
  Result<std::optional<awslib::UpdateNodegroupVersionInput>> createUpdateLaunchTemplateDefinition(
      const Context& ctx, const compute::NodePoolSpec& pool, const awslib::Nodegroup& ng) const;
  std::optional<awslib::UpdateNodegroupConfigInput> createUpdateNodeGroupDefinition(
      const compute::NodePoolSpec& pool, const awslib::Nodegroup& ng) const;

  // Management access rule of a private cluster.
  Result<std::optional<awslib::SecurityGroup>> findManagedSecurityGroup(const Context& ctx);
  // Static because the answer depends on the arguments alone. `from_port` picks the form of the
  // rule: 443 for the current one, 0 for the legacy one; the end port is 443 in both.
  static bool findManagedSecurityGroupRule(const awslib::SecurityGroup& group,
                                           std::string_view source, int64_t from_port);
  Result<bool> findFirewallRule(const Context& ctx);
  Result<void> addFirewallRule(const Context& ctx, const std::string& source);
  // Can be repeated: when the legacy rule is not there, it succeeds without a delete call.
  Result<void> removeLegacyFirewallRuleIfPresent(const Context& ctx);

  // Secrets key.
  std::string getKMSKeyAliasName() const;
  // Besides `principal` it reads the session's role and account, so the session must be set before
  // a key is created.
  std::string KeyPolicy(const std::string& principal) const;
  // `principal` matters just when a new key is created; a key found by alias or tags keeps the
  // policy it has. The result is the alias's target as KMS lists it when the alias leads to an
  // enabled key, otherwise the key's ARN.
  Result<std::string> ensureKMSKey(const Context& ctx, const std::string& principal,
                                   observe::CondObserver& observer);
  // Empty when the alias is missing, has no target, or points to a key that is not enabled.
  Result<std::optional<std::string>> getKMSKeyFromAlias(const Context& ctx);
  Result<std::string> createKMSKey(const Context& ctx, const std::string& principal);
  // Creates the alias or moves an existing one, so that afterwards it points to `key` in either
  // case.
  Result<void> ensureKMSKeyAlias(const Context& ctx, const std::string& key,
                                 observe::CondObserver& observer);
  // Returns the ARNs of enabled keys that carry all the cluster's tags. Both reuse and deletion
  // rest on this selection, so loosening it would also widen what deleteKMSKeys schedules.
  Result<std::vector<std::string>> findKMSKeys(const Context& ctx);
  Result<std::vector<awslib::KmsTag>> getKMSKeyTags(const Context& ctx, const std::string& arn);
  // Selects keys by tags, not by alias, so a tagged key the alias does not point to is scheduled
  // as well.
  Result<void> deleteKMSKeys(const Context& ctx);

  // Identities.
  Result<std::string> ensureClusterRole(const Context& ctx);
  Result<void> ensureClusterRoleDeletion(const Context& ctx);
  Result<std::string> ensureNodePoolRole(const Context& ctx, const compute::NodePoolSpec& pool);
  Result<void> ensureNodePoolRoleDeletion(const Context& ctx, const std::string& name);
  Result<std::unique_ptr<OIDCConnector>> getOIDCConnector(const awslib::EksCluster& cluster);
  Result<std::optional<Status>> ensureOIDCConnector(const Context& ctx);
  Result<void> ensureOIDCConnectorDeletion(const Context& ctx);
  Result<void> updateClusterAdmins(const Context& ctx);
  Result<void> ensurePSPsDisabled(const Context& ctx);

  Result<awslib::EksCluster> findCluster(const Context& ctx) const;
  Result<networking::ClusterNetwork> findClusterNetwork(const Context& ctx) const;
  std::shared_ptr<observe::CondObserver> setEncryptionStatus(const Context& ctx,
                                                             const awslib::EksCluster* described);
  Result<std::optional<Status>> deleteAllNodePools(const Context& ctx);
  bool encryptionEnabled() const;
  bool privateCluster() const;

  // Borrowed: the class frees none of its raw pointers, so the caller keeps the cluster alive
  // while the provider is used. The alias name and tags are read from it at each call, and a later
  // change to the caller's object shows at once. Null until set, and those methods dereference it
  // without a check.
  compute::Cluster* cluster = nullptr;
  // KeyPolicy takes `role_arn` and the account ID from here; an empty role leaves out the KeyAdmin
  // statement.
  AwsSession sess;
  std::shared_ptr<awslib::EKS> svc;
  kube::Client* cc = nullptr;
  std::shared_ptr<awslib::EC2> computecc;
  networking::ClusterNetwork* network = nullptr;
  // The group lookups and the rule changes go through this client, which is dereferenced
  // unchecked.
  std::shared_ptr<utils::cloud::aws::securitygroup::Interface> firewallcc;
  std::shared_ptr<awslib::KMSAPI> kmsc;
  observe::CondObserverSource condSrc;
  // Trusted besides the system's roots when fetching the OIDC issuer's
  // certificate and reaching the cluster (tests' loopback issuers).
  std::string extra_ca_pem;

 private:
  // Holds a reference to the provider it was built with. A copied provider would carry a nodeImpl
  // that still refers to the original, so keep the provider in one place and pass it by pointer or
  // reference.
  nodeImpl nodes_;
};

// The provider comes without a cluster or clients; call Initialise on it before other operations.
std::unique_ptr<Provider> NewProvider();

// The EKS rules of a cluster and its changes.
class eksValidator : public Validator {  // NOLINT: the spec's name
 public:
  bool IsInstanceTypeValid(const Context& ctx, std::string_view machine_type) override;
  Result<void> IsUpdatable(const Context& ctx, kube::Client* client,
                           const compute::Cluster& old_cluster,
                           const compute::Cluster& new_cluster) override;
  Result<void> IsValid(const Context& ctx, const compute::Cluster& cluster) override;
};
std::unique_ptr<Validator> NewValidator();
// The EKS rules of one node pool, added to `out` under `prefix`.
void validateNodePool(const Context& ctx, const std::string& prefix,
                      const compute::NodePoolSpec& pool, apiserver::types::Error& out);

}  // namespace tq::server::cloudinfra::clusters::providers::eks
