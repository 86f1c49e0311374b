// The EKS provider's set-up and lifecycle: create, watch, change and delete
// a control plane, and reach it with a verified configuration.
#include <nlohmann/json.hpp>

#include "aws-iam-authenticator/pkg/token/token.h"
#include "lib/base/encoding.h"
#include "lib/kube/client.h"
#include "lib/kube/rest_config.h"
#include "lib/kube/unstructured.h"
#include "pkg/common/log.h"
#include "pkg/utils/kubernetes/kubernetes.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/providers/eks/eks.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"

namespace tq::server::cloudinfra::clusters::providers::eks {
namespace {

std::shared_ptr<observe::CondObserver> Noop() { return std::make_shared<observe::NoopObserver>(); }

// Carries the cluster's cloud name and the given state; the other fields keep their defaults for
// the caller to fill.
Status Named(const compute::Cluster& c, std::string_view state) {
  Status s;
  s.Name = c.spec.cloud_resource_name;
  s.Status = std::string(state);
  return s;
}

}  // namespace

// Each level of the provider details is optional, so the chain stops at the first missing one and
// encryption counts as off.
bool eksProvider::encryptionEnabled() const {
  const auto& pd = cluster->spec.shared.provider_details;
  return pd && pd->eks && pd->eks->encryption && pd->eks->encryption->secrets_encryption_enabled;
}

bool eksProvider::privateCluster() const {
  return cluster->spec.shared.enable_private_cluster.value_or(false);
}

// Must succeed before the other methods run, since they use the cluster pointer and the AWS
// clients set here. The cluster is borrowed and its status is written later, so it has to outlive
// the provider. Either a kube client or a ready network will do, because findClusterNetwork can
// work from one or the other.
Result<void> eksProvider::Initialise(compute::Cluster& c, const ProviderOpts& opts) {
  if (!opts.Client && !opts.Network) {
    return Error("either kube client or existing network required for EKS cluster");
  }
  if (!opts.CloudSession.has_value()) return Error("cloud session required for EKS cluster");
  if (opts.Network) {
    if (!opts.Network->status.aws) return Error("must provide valid AWS VPC details");
    network = opts.Network;
  }
  cc = opts.Client;
  cluster = &c;
  // The session arrives as std::any and may hold an AwsSession by value or a shared pointer to
  // one. The pointer form of any_cast gives null on a mismatch instead of throwing, so both can be
  // tried in turn.
  const AwsSession* s = std::any_cast<AwsSession>(&opts.CloudSession);
  if (!s) {
    if (auto p = std::any_cast<std::shared_ptr<AwsSession>>(&opts.CloudSession); p && *p) {
      s = p->get();
    }
  }
  if (!s || !s->session) return Error("only AWS sessions are supported for this provider here");
  // The clients below are all built from this session, which ties them to the cluster's region.
  sess = s->ForRegion(c.spec.shared.region);
  firewallcc = std::make_shared<utils::cloud::aws::securitygroup::cc>(
      std::make_shared<awslib::EC2>(sess.session));
  svc = std::make_shared<awslib::EKS>(sess.session);
  computecc = std::make_shared<awslib::EC2>(sess.session);
  kmsc = std::make_shared<awslib::KMS>(sess.session);
  condSrc = opts.CondObserverSrc;
  // Without a source of observers a silent one stands in, so that status code can report progress
  // without checking for one.
  if (!condSrc) condSrc = [](const std::string&) { return Noop(); };
  return Ok();
}

Result<awslib::EksCluster> eksProvider::findCluster(const Context& ctx) const {
  return svc->DescribeCluster(ctx, cluster->spec.cloud_resource_name);
}

// A network handed to Initialise wins over the reference in the spec, and no lookup is made then.
// Otherwise the referenced ClusterNetwork is read through the kube client and decoded from its
// JSON.
Result<networking::ClusterNetwork> eksProvider::findClusterNetwork(const Context&) const {
  if (network) return *network;
  const auto& n = cluster->spec.shared.networking;
  if (!n || !n->network_ref) return Error("no network reference defined");
  if (!cc) return Error("no network resource found");
  kube::Unstructured obj;
  obj.SetAPIVersion("networking.corvane.io/v2beta1");
  obj.SetKind("ClusterNetwork");
  obj.SetNamespace(n->network_ref->namespace_);
  obj.SetName(n->network_ref->name);
  TQ_ASSIGN_OR_RETURN(bool found, utils::kubernetes::GetIfExists(*cc, obj));
  if (!found) return Error("no network resource found");
  networking::ClusterNetwork out;
  TQ_TRY(json::Decode(obj.Object().dump(), out));
  return out;
}

// A cluster EKS does not know gives an empty status and false; other failures are returned, so
// that Create and Delete do not act on a guess.
Result<StatusAndFlag> eksProvider::Exists(const Context& ctx) {
  auto c = findCluster(ctx);
  if (!c) {
    if (IsNotFound(c.error())) return StatusAndFlag{Status{}, false};
    return std::move(c).error();
  }
  Status s = Named(*cluster, DeriveStatus(c->Status));
  s.Tags = c->Tags;
  s.Version = c->Version;
  return StatusAndFlag{s, true};
}

// Stops at the first difference and names it in Detail, so further differences may still be
// waiting. The cluster itself is not altered. The checks run in nearly the order in which Update
// applies the changes.
Result<StatusAndFlag> eksProvider::IsChanged(const Context& ctx) {
  TQ_ASSIGN_OR_RETURN(awslib::EksCluster c, findCluster(ctx));
  Status s = Named(*cluster, DeriveStatus(c.Status));
  s.Tags = c.Tags;
  // Captures the status by reference, so the tags and state set above go out with the reason.
  auto changed = [&](std::string detail) {
    s.Detail = std::move(detail);
    return StatusAndFlag{s, true};
  };
  if (privateCluster()) {
    TQ_ASSIGN_OR_RETURN(bool has_rule, findFirewallRule(ctx));
    if (!has_rule) return changed("firewall rule change for private cluster");
  }
  TQ_ASSIGN_OR_RETURN(auto connector, getOIDCConnector(c));
  TQ_ASSIGN_OR_RETURN(bool oidc_changed, connector->IsChanged(ctx));
  if (oidc_changed) return changed("cluster oidc connector changed");
  if (createUpdateTagsDefinition(c)) return changed("cluster tags update");
  // The definition call can fail, and can also succeed with no value, which means that no version
  // update is due.
  TQ_ASSIGN_OR_RETURN(auto version, createUpdateClusterVersionDefinition(c));
  if (version) {
    return changed(
        fmt::format("cluster version update from {} to {}", c.Version, version->Version));
  }
  if (createUpdateClusterDefinition(c)) return changed("cluster update");
  return StatusAndFlag{s, false};
}

std::shared_ptr<observe::CondObserver> eksProvider::setEncryptionStatus(
    const Context& ctx, const awslib::EksCluster* described) {
  auto observer = condSrc(std::string(kEncryptionCondition));
  if (!observer) observer = Noop();
  auto& eks = cluster->status.provider_status.eks;
  if (!eks) eks.emplace();
  if (!encryptionEnabled()) {
    // Drops what an earlier run recorded, so that a cluster without encryption does not go on
    // showing a key.
    eks->encryption.reset();
    observer->Result(
        ctx, "False", "Disabled", "Encryption not enabled",
        {observe::WithDetailf("EKS secrets encryption is not enabled on this cluster")});
    return observer;
  }
  if (!eks->encryption) eks->encryption.emplace();
  auto& enc = *eks->encryption;
  enc.kms_key_alias = getKMSKeyAliasName();
  if (!described) {
    observer->StartProgress(ctx, "Configuring secrets encryption");
    enc.kms_key_status = "Pending";
  } else if (!described->EncryptionConfig.empty() &&
             !described->EncryptionConfig.front().KeyArn.empty()) {
    enc.kms_key_id = described->EncryptionConfig.front().KeyArn;
    enc.kms_key_status = "Success";
    enc.ready = true;
    observer->Success(
        ctx, "Ready", "Secrets encryption configured",
        {observe::WithDetailf("KMS key: {}\nKMS alias: {}", enc.kms_key_id, enc.kms_key_alias)});
  } else {
    // The key recorded earlier is cleared because EKS reports none in use, even if Create had
    // stored the ARN of a key it made.
    enc.kms_key_id.clear();
    enc.kms_key_status = "Pending";
    enc.ready = false;
    observer->Warn(ctx, "Error", "Secrets encryption not configured");
  }
  return observer;
}

// Meant to be called again until the cluster is up. The first successful call asks EKS for the
// control plane; a later one finds the cluster there and goes on to its OIDC provider. The role
// comes before the key, because the key is set up with the role's ARN, and both come before the
// cluster that uses them.
Result<Status> eksProvider::Create(const Context& ctx) {
  TQ_ASSIGN_OR_RETURN(StatusAndFlag exists, Exists(ctx));
  if (exists.second) {
    TQ_ASSIGN_OR_RETURN(std::optional<Status> s, ensureOIDCConnector(ctx));
    return s.value_or(Status{});
  }
  TQ_ASSIGN_OR_RETURN(networking::ClusterNetwork net, findClusterNetwork(ctx));
  TQ_ASSIGN_OR_RETURN(std::string role_arn, ensureClusterRole(ctx));
  auto observer = setEncryptionStatus(ctx, nullptr);
  std::optional<std::string> key;
  if (encryptionEnabled()) {
    auto k = ensureKMSKey(ctx, role_arn, *observer);
    if (!k) {
      // A newly made IAM role may not yet be accepted as a principal in a key policy. That is not
      // a failure: the unknown state is returned with no error, and the next run tries again.
      if (isErrMalformedPolicyDocumentExceptionPrincipal(k.error())) {
        common::Log(ctx).Debug(
            "Cluster IAM Policy is not ready yet, kms key creation will fail, retry on the next "
            "run.");
        return Named(*cluster, compute::kProvisioningUnknown);
      }
      cluster->status.provider_status.eks->encryption->kms_key_status = "Error";
      observer->Error(ctx, "Error configuring KMS key for EKS encryption", k.error());
      return std::move(k).error();
    }
    // Safe to dereference, as setEncryptionStatus filled both optionals when it found encryption
    // enabled.
    auto& enc = *cluster->status.provider_status.eks->encryption;
    enc.kms_key_id = *k;
    enc.kms_key_status = "Success";
    key = *k;
  }
  TQ_ASSIGN_OR_RETURN(awslib::CreateClusterInput in, createClusterDefinition(role_arn, net, key));
  auto created = svc->CreateCluster(ctx, in);
  if (!created) {
    // EKS already has a cluster of this name or is busy with it, for instance when another call
    // got there after the Exists check. The state is left unknown for the next poll to settle.
    if (IsResourceInUseException(created.error())) {
      return Named(*cluster, compute::kProvisioningUnknown);
    }
    return std::move(created).error();
  }
  setEncryptionStatus(ctx, &*created);
  Status s = Named(*cluster, DeriveStatus(created->Status));
  // A cluster that answers ACTIVE at once still lacks its OIDC provider,
  // which only the next poll makes; done now, it would never be made.
  if (s.Status == compute::kProvisioningSucceeded) s.Status = compute::kProvisioningProvisioning;
  s.Tags = created->Tags;
  return s;
}

// Tags, firewall rules and the OIDC provider are all handled in one call, but then either a
// version or a config update is sent, not both. A cluster that needs both gets its version first,
// and the config difference is found again on a later call.
Result<void> eksProvider::Update(const Context& ctx) {
  TQ_ASSIGN_OR_RETURN(awslib::EksCluster c, findCluster(ctx));
  if (auto tags = createUpdateTagsDefinition(c)) TQ_TRY(svc->TagResource(ctx, *tags));
  if (privateCluster()) {
    TQ_ASSIGN_OR_RETURN(bool has_rule, findFirewallRule(ctx));
    // The new rule is added before the legacy one is removed, so there is no gap between them in
    // which neither applies.
    if (!has_rule) TQ_TRY(addFirewallRule(ctx, "0.0.0.0/0"));
    if (auto r = removeLegacyFirewallRuleIfPresent(ctx); !r) {
      return r.error().Wrap("error removing legacy firewall rule");
    }
  }
  TQ_ASSIGN_OR_RETURN(auto connector, getOIDCConnector(c));
  TQ_ASSIGN_OR_RETURN(bool oidc_changed, connector->IsChanged(ctx));
  if (oidc_changed) TQ_TRY(connector->Update(ctx));
  // Two layers are unpacked here: the Result may hold an error, and the optional inside it may be
  // empty when the version needs no change. That is why the value is reached with a double
  // dereference.
  auto version = createUpdateClusterVersionDefinition(c);
  if (!version) return version.error().Wrap("obtaining eks cluster version update failed");
  if (*version) {
    auto r = svc->UpdateClusterVersion(ctx, **version);
    // An update already under way on the cluster is not an error; the version is compared again on
    // the next run.
    if (!r && !IsResourceInUseException(r.error())) {
      return r.error().Wrap("eks cluster version update failed");
    }
    return Ok();
  }
  if (auto config = createUpdateClusterDefinition(c)) {
    TQ_TRY(svc->UpdateClusterConfig(ctx, *config));
  }
  return Ok();
}

// Copies what EKS reports into the cluster's status. GetClientConfig reads the endpoint and CA
// from there, so this has to have run before the cluster can be reached.
Result<void> eksProvider::UpdateStatus(const Context& ctx) {
  TQ_ASSIGN_OR_RETURN(awslib::EksCluster c, findCluster(ctx));
  cluster->status.kube_api_endpoint = c.Endpoint;
  cluster->status.version = c.Version;
  // The CA is stored as received, still in base64. When EKS sends none, the earlier value stays,
  // as does the issuer below.
  if (c.CertificateAuthorityData) cluster->status.ca_certificate = *c.CertificateAuthorityData;
  auto& eks = cluster->status.provider_status.eks;
  if (!eks) eks.emplace();
  if (c.OidcIssuer) eks->oidc = *c.OidcIssuer;
  setEncryptionStatus(ctx, &c);
  return Ok();
}

// Builds the configuration from the cluster's status and a token generated from the AWS session,
// without describing the cluster. Each call generates a new token, and GetClient makes a new
// client from it.
Result<kube::RestConfig> eksProvider::GetClientConfig(const Context& ctx) {
  auto gen = authenticator::token::NewGenerator(false, false);
  authenticator::token::GetTokenOptions o;
  o.ClusterID = cluster->spec.cloud_resource_name;
  o.Session = sess.session;
  TQ_ASSIGN_OR_RETURN(authenticator::token::Token t, gen->GetWithOptions(ctx, o));
  std::string endpoint = cluster->status.kube_api_endpoint;
  if (endpoint.empty()) return Error("missing cluster endpoint");
  if (endpoint.size() < 5 || !endpoint.starts_with("https")) endpoint = "https://" + endpoint;
  kube::RestConfig cfg;
  cfg.host = endpoint;
  cfg.bearer_token = t.Token;
  if (!cluster->status.ca_certificate.empty()) {
    auto ca = encoding::Base64Decode(cluster->status.ca_certificate);
    // Fails instead of going on without the CA, which would check the server against the system's
    // roots and give a misleading TLS error.
    if (!ca) return Error("unable to decode cluster cert from base64");
    cfg.ca_data = *ca;
  }
  // Verification stays on: against the cluster's CA, else the system's.
  cfg.insecure = false;
  return cfg;
}

Result<std::unique_ptr<kube::Client>> eksProvider::GetClient(const Context& ctx) {
  TQ_ASSIGN_OR_RETURN(kube::RestConfig cfg, GetClientConfig(ctx));
  return utils::kubernetes::NewRuntimeClient(cfg);
}

Result<void> eksProvider::PostNodePoolEnsure(const Context& ctx) {
  TQ_TRY(updateClusterAdmins(ctx));
  if (auto r = ensurePSPsDisabled(ctx); !r) return r.error().Wrap("failed to ensure PSPs disabled");
  return Ok();
}

// Asks the cluster to delete its LoadBalancer services while its controllers can still take down
// the cloud load balancers behind them. False means that some were still there and the call should
// be repeated; true means nothing is left to wait for.
Result<bool> eksProvider::PreDeleteCleanup(const Context& ctx) {
  auto client = GetClient(ctx);
  // A cluster that cannot be reached, such as one that never got an endpoint, must not block its
  // own deletion, so the clean-up counts as done.
  if (!client) return true;
  auto services = utils::kubernetes::ListServicesByTypes(**client, "", {"LoadBalancer"});
  if (!services) {
    return services.error().Wrap(
        "failed to list LoadBalancer services running in the cluster while deleting");
  }
  if (services->empty()) return true;
  for (const auto& svc_obj : *services) {
    const auto& meta = svc_obj.Object().value("metadata", json::Value::object());
    // Already being deleted, so no second request is sent, but the service still keeps the result
    // at false.
    if (meta.contains("deletionTimestamp") && !meta["deletionTimestamp"].is_null()) continue;
    if (auto r = (*client)->Delete(svc_obj.GetGroupVersionKind(), svc_obj.GetNamespace(),
                                   svc_obj.GetName());
        !r) {
      return r.error().Wrap("failed to delete LoadBalancer service from cluster while deleting");
    }
  }
  return false;
}

// An empty result means that no pools are left. While any are listed, the Deleting status is
// returned, even when this call had no new deletion to start, so the caller waits and asks again.
Result<std::optional<Status>> eksProvider::deleteAllNodePools(const Context& ctx) {
  TQ_ASSIGN_OR_RETURN(std::vector<Status> pools, nodes_.List(ctx));
  if (pools.empty()) return std::optional<Status>();
  std::optional<Error> kept;
  for (const auto& pool : pools) {
    if (pool.Status == compute::kProvisioningDeleting) continue;
    auto r = nodes_.Delete(ctx, pool.Name);
    if (!r && !Is(r.error(), ErrNodePoolNotFound)) {
      // One failing pool does not keep the others from being deleted. The messages are joined with
      // the newest in front, so "x" followed by "y" gives "y: x".
      kept = kept ? Error(r.error().Text() + ": " + kept->Text()) : r.error();
    }
  }
  if (kept) return *kept;
  Status s = Named(*cluster, compute::kProvisioningDeleting);
  s.Detail = "Deleting one of more nodepools from the cluster";
  return std::optional(s);
}

// Works in stages over repeated calls: node pools when asked for, then the OIDC provider, then the
// control plane, and the role and keys once EKS no longer knows the cluster. A returned status
// means that deletion is still going on; an empty optional means that all of it is done.
Result<std::optional<Status>> eksProvider::Delete(const Context& ctx, bool delete_node_pools) {
  TQ_ASSIGN_OR_RETURN(StatusAndFlag exists, Exists(ctx));
  if (exists.second) {
    if (delete_node_pools) {
      auto pools = deleteAllNodePools(ctx);
      if (!pools) {
        // A cluster or pool that disappeared in the meantime leaves nothing to wait for, so
        // deletion moves on to the next stage.
        if (!Is(pools.error(), ErrClusterNotFound) && !Is(pools.error(), ErrNodePoolNotFound)) {
          return std::move(pools).error();
        }
      } else if (*pools) {
        return *pools;
      }
    }
    // Has to come before the cluster goes, because the issuer that names the provider is read from
    // the cluster's description. It runs ahead of the Deleting check, so a repeated call covers it
    // too.
    if (auto r = ensureOIDCConnectorDeletion(ctx); !r) {
      if (Is(r.error(), ErrClusterNotFound)) {
        return Error("cannot delete OIDCConnector as cluster has already been removed");
      }
      return r.error();
    }
    if (exists.first.Status == compute::kProvisioningDeleting) return std::optional(exists.first);
    auto d = svc->DeleteCluster(ctx, cluster->spec.cloud_resource_name);
    if (!d) {
      if (IsNotFound(d.error())) return Error(ErrClusterNotFound);
      // A cluster that is busy, for instance with another operation, is reported as deleting, and
      // the request is made again on a later call.
      if (!IsResourceInUseException(d.error())) return std::move(d).error();
    }
    return std::optional(Named(*cluster, compute::kProvisioningDeleting));
  }
  // The control plane uses the role and the key for as long as it exists, so they are removed
  // last.
  TQ_TRY(ensureClusterRoleDeletion(ctx));
  if (encryptionEnabled()) TQ_TRY(deleteKMSKeys(ctx));
  return std::optional<Status>();
}

// Takes the entries that nodeImpl::Delete put on the obsolete list, where the name of an "IAMRole"
// is the node role's ARN. Other kinds are accepted and left alone.
Result<void> eksProvider::DeleteObsoleteResource(
    const Context& ctx, const ::tq::apis::core::v1alpha1::ObsoleteResource& resource) {
  if (resource.kind == "IAMRole") return ensureNodePoolRoleDeletion(ctx, resource.name);
  return Ok();
}

std::unique_ptr<Provider> NewProvider() { return std::make_unique<eksProvider>(); }

}  // namespace tq::server::cloudinfra::clusters::providers::eks
