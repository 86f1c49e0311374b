/*
 * Creates, reads, changes and deletes GKE clusters and their node pools, keeps the firewall rule
 * that lets a private control plane reach the nodes, and validates specs for GKE. Initialise has
 * to succeed first: it binds the caller's cluster and builds the API clients that the other calls
 * use unchecked. Reads go to GKE each time, and the reply is compared with the spec by the
 * functions of definitions.h. One update may cover just part of the differences, so callers repeat
 * IsChanged and Update until nothing differs. The node pools work through the provider that
 * contains them and are read out of the cluster's own record.
 */
#include "server/cloudinfra/clusters/providers/gke/provider.h"

#include <optional>
#include <regex>

#include "lib/base/encoding.h"
#include "lib/gcp/compute.h"
#include "lib/gcp/error.h"
#include "lib/json/record.h"
#include "lib/kube/client.h"
#include "lib/kube/rest_config.h"
#include "lib/kube/unstructured.h"
#include "pkg/apiserver/types/validation.h"
#include "pkg/common/log.h"
#include "pkg/utils/cloud/gcp/clients/container/container.h"
#include "pkg/utils/cloud/gcp/ownership.h"
#include "pkg/utils/cloud/gcp/session.h"
#include "pkg/utils/kubernetes/kubernetes.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/nodepool.h"
#include "server/cloudinfra/clusters/providers/gke/definitions.h"
#include "server/cloudinfra/clusters/providers/shared.h"
#include "server/cloudinfra/clusters/providers/validation.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"

namespace tq::server::cloudinfra::clusters::providers::gke {

namespace clusterproviders = ::tq::server::cloudinfra::clusters::providers;

namespace {

using clusterproviders::MakeStatus;

using clusterproviders::ErrNodePoolNotFound;
using clusterproviders::ProviderOpts;
using clusterproviders::Status;
using clusterproviders::StatusAndFlag;
namespace kubeutil = ::tq::utils::kubernetes;
namespace gcplib = ::tq::gcp;
namespace gcputil = ::tq::utils::cloud::gcp;

// Gives "" for a missing key, a value that is not a string, or a document that is not an object,
// so callers can read optional reply fields without checks but cannot tell absent from empty.
std::string Field(const Json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : "";
}

std::map<std::string, std::string> Labels(const Json& doc) {
  std::map<std::string, std::string> out;
  auto it = doc.find("resourceLabels");
  if (it == doc.end() || !it->is_object()) return out;
  for (const auto& [k, v] : it->items()) {
    if (v.is_string()) out[k] = v.get<std::string>();
  }
  return out;
}

// The result points into `cluster`, so the caller must keep that document alive and unchanged
// while using it. Null means no pool of that name, or no pool list at all.
const Json* FindPool(const Json& cluster, std::string_view name) {
  auto it = cluster.find("nodePools");
  if (it == cluster.end() || !it->is_array()) return nullptr;
  for (const Json& p : *it) {
    if (Field(p, "name") == name) return &p;
  }
  return nullptr;
}

// A custom endpoint names the root every API lives under (an emulator);
// Compute's own path sits below it.
gcplib::ClientOptions ComputeOptions(const gcplib::ClientOptions& opts) {
  // The options are applied to a scratch copy first, just to learn whether they set an endpoint.
  // If they do not, the caller's options go back unchanged; if they do, a missing final slash is
  // added before the Compute path, so "root" and "root/" both give "root/compute/v1/".
  gcplib::Settings s = gcplib::ApplyOptions(opts);
  gcplib::ClientOptions out = opts;
  if (!s.endpoint.empty()) {
    std::string root = s.endpoint;
    if (!root.ends_with("/")) root += "/";
    out.push_back(gcplib::WithEndpoint(root + "compute/v1/"));
  }
  return out;
}

class GkeProvider;

// The provider holds this object by value while this object refers back to the provider, so the
// methods are defined further down, where the provider's type is complete.
class NodeImpl : public clusterproviders::NodePools {
 public:
  explicit NodeImpl(GkeProvider& p) : p_(p) {}
  Result<void> Create(const Context& ctx, compute::NodePool& pool) override;
  Result<void> Delete(const Context& ctx, std::string_view name) override;
  Result<StatusAndFlag> Exists(const Context& ctx, std::string_view name) override;
  Result<std::vector<kube::Unstructured>> GetNodes(const Context& ctx,
                                                   std::string_view name) override;
  Result<StatusAndFlag> IsChanged(const Context& ctx, const compute::NodePool& pool) override;
  Result<std::vector<Status>> List(const Context& ctx) override;
  Result<void> Update(const Context& ctx, const compute::NodePool& pool) override;

 private:
  // The provider that owns this object. The reference is fixed at construction, so a copied or
  // moved provider would have pools that still point at the old one; NewProvider keeps it in place
  // on the heap.
  GkeProvider& p_;
};

// Holds one cluster's binding to GKE. The cluster, the network and the kube client are borrowed
// from the caller and must outlive the provider.
class GkeProvider : public clusterproviders::Provider {
 public:
  GkeProvider() : pools_(*this) {}

  // One of kube client and network is enough, because the cluster's network is either handed over
  // directly or looked up. A network that is handed over must already have its GCP status, since
  // the firewall rule takes its reference from there. After an error the provider may be partly
  // set and must not be used.
  Result<void> Initialise(compute::Cluster& cluster, const ProviderOpts& opts) override {
    if (!opts.CloudSession.has_value()) return Error("cloud session required for GKE cluster");
    if (opts.Client == nullptr && opts.Network == nullptr) {
      return Error("either kube client or existing network required for GKE cluster");
    }
    if (opts.Network != nullptr) {
      if (!opts.Network->status.gcp) return Error("must provide valid GCP network details");
      network_ = opts.Network;
    }
    cluster_ = &cluster;
    // The pointer form of any_cast gives null for a session of another cloud instead of throwing,
    // which lets the next line answer with an error.
    const auto* creds = std::any_cast<gcputil::Credentials>(&opts.CloudSession);
    if (creds == nullptr) return Error("only GCP sessions are supported for this provider");
    if (creds->Project.empty()) return Error("missing GCP project on credentials");
    TQ_ASSIGN_OR_RETURN(auto computec, gcplib::Service::New(Background(), gcplib::kCompute,
                                                            ComputeOptions(creds->AuthOptions)));
    TQ_ASSIGN_OR_RETURN(containerc_,
                        gcputil::container::NewService(Background(), creds->AuthOptions));
    computec_.emplace(std::move(computec));
    credentials_ = *creds;
    cc_ = opts.Client;
    return Ok();
  }

  // The flag tells whether the cluster exists or is on its way. When GKE does not know the
  // cluster, a running creation still counts as existing with state "Provisioning", so that a
  // caller does not create it twice. Errors other than "not found" are passed on, not read as
  // absence.
  Result<StatusAndFlag> Exists(const Context& ctx) override {
    const std::string& name = cluster_->spec.cloud_resource_name;
    auto got = FindCluster(ctx);
    if (!got) {
      if (!gcplib::IsNotFound(got.error())) return got.error();
      TQ_ASSIGN_OR_RETURN(auto op, FindOperation(ctx, {"CREATE_CLUSTER"}, "clusters/" + name));
      if (!op) return StatusAndFlag{Status{}, false};
      return StatusAndFlag{
          MakeStatus(name, "Cloud provider is provisioning the cluster", "Provisioning"), true};
    }
    Status s = MakeStatus(name, Field(*got, "statusMessage"), MapStatus(Field(*got, "status")));
    s.Tags = Labels(*got);
    s.Version = Field(*got, "currentMasterVersion");
    return StatusAndFlag{s, true};
  }

  // Can be repeated: a cluster that exists or is being created is returned with its present status
  // and nothing is sent. Validation, the network and the zones come before the request, so a spec
  // that fails there leaves nothing behind in the cloud.
  Result<Status> Create(const Context& ctx) override {
    TQ_ASSIGN_OR_RETURN(StatusAndFlag exists, Exists(ctx));
    if (exists.second) return exists.first;
    TQ_TRY(NewValidator()->IsValid(ctx, *cluster_));
    TQ_ASSIGN_OR_RETURN(networking::ClusterNetwork network, FindClusterNetwork());
    TQ_ASSIGN_OR_RETURN(auto zones, FindRegionalLocations(ctx));
    TQ_ASSIGN_OR_RETURN(Json req,
                        CreateClusterDefinition(*cluster_, network, credentials_.Project, zones));
    // The cluster part alone is sent, as the path already names project and region. The status
    // returned below is "Provisioning" whatever the reply says; progress is seen through Exists.
    TQ_TRY(gcplib::container::CreateCluster(Client(), ctx, ApiPath(), req["cluster"]));
    Status s = MakeStatus(cluster_->spec.cloud_resource_name,
                          "Cloud provider is provisioning the cluster", "Provisioning");
    s.Tags = clusterproviders::GetCloudProviderTags(*cluster_);
    return s;
  }

  // Copies the endpoint, version and CA into the caller's cluster. GetClientConfig builds its
  // connection from these fields, so they must be filled before a client for the cluster is asked
  // for.
  Result<void> UpdateStatus(const Context& ctx) override {
    TQ_ASSIGN_OR_RETURN(Json got, FindCluster(ctx));
    const std::string endpoint = Field(got, "endpoint");
    cluster_->status.kube_api_endpoint =
        endpoint.starts_with("http") ? endpoint : fmt::format("https://{}", endpoint);
    cluster_->status.version = Field(got, "currentMasterVersion");
    // Without a masterAuth block the CA from an earlier call stays in the status.
    if (got.contains("masterAuth") && got["masterAuth"].is_object()) {
      cluster_->status.ca_certificate = Field(got["masterAuth"], "clusterCaCertificate");
    }
    return Ok();
  }

  // Verification stays on: against the cluster's CA, or the default roots.
  Result<kube::RestConfig> GetClientConfig(const Context& ctx) override {
    kube::RestConfig c;
    c.host = cluster_->status.kube_api_endpoint;
    if (!c.host.starts_with("https")) c.host = "https://" + c.host;
    // GKE hands the CA out in base64, while the client wants the decoded bytes. A value that does
    // not decode is an error; falling back to the default roots would make each connection fail
    // later, with a less clear cause.
    if (!cluster_->status.ca_certificate.empty()) {
      auto ca = encoding::Base64Decode(cluster_->status.ca_certificate);
      if (!ca) return Error("unable to decode cluster cert from base64");
      c.ca_data = *ca;
    }
    // A missing token source fails here, and so does one that cannot give a token: the trial fetch
    // below drops its token and serves to report bad credentials now and not at the first request.
    if (credentials_.TokenSource == nullptr) return Error("no GCP token source on credentials");
    // A token per request: an install outlives the first one by far. The
    // source hands the same token until it expires.
    TQ_TRY(credentials_.TokenSource->GetToken(ctx));
    // Captures the token source itself and not the provider, so the callback does not reach back
    // into this object when the client calls it later.
    c.token_source = [source =
                          credentials_.TokenSource](const Context& call) -> Result<std::string> {
      TQ_ASSIGN_OR_RETURN(auto token, source->GetToken(call));
      return token.access_token;
    };
    return c;
  }

  Result<std::unique_ptr<kube::Client>> GetClient(const Context& ctx) override {
    TQ_ASSIGN_OR_RETURN(kube::RestConfig c, GetClientConfig(ctx));
    return kubeutil::NewRuntimeClient(c);
  }

  // A failed read is an error: taken as "no change" it would end the
  // caller's update loop as if the cluster were converged.
  Result<StatusAndFlag> IsChanged(const Context& ctx) override {
    TQ_ASSIGN_OR_RETURN(Json got, FindCluster(ctx));
    Status s = MakeStatus(cluster_->spec.cloud_resource_name, Field(got, "statusMessage"),
                          MapStatus(Field(got, "status")));
    // Checks just that a rule of this name exists, not what it holds or who owns it. Another
    // owner's rule therefore counts as present, which matters because Update leaves such a rule
    // alone: reporting a change would keep the caller looping without progress.
    if (cluster_->spec.shared.enable_private_cluster.value_or(false)) {
      TQ_ASSIGN_OR_RETURN(auto rule, FindFirewallRule(ctx, MasterRule()));
      if (!rule) return StatusAndFlag{s, true};
    }
    const bool psp = got.contains("podSecurityPolicyConfig") &&
                     got["podSecurityPolicyConfig"].value("enabled", false);
    // These two differences are reported without a reason, so the status keeps GKE's own message
    // as its detail.
    if (psp || CreateUpdateLabelDefinition(*cluster_, got)) return StatusAndFlag{s, true};
    UpdateDefinition u = CreateUpdateDefinition(*cluster_, credentials_.Project, got);
    if (u.Empty()) return StatusAndFlag{s, false};
    // Joins the reasons with commas, as in "workload identity enabled,shielded nodes enabled". An
    // update can come without reasons, for example for pool autoscaling; then the detail is empty
    // and the flag alone tells of the change.
    std::string joined;
    for (const auto& r : u.reasons) joined += (joined.empty() ? "" : ",") + r;
    s.Detail = joined;
    return StatusAndFlag{s, true};
  }

  // Works in three steps: firewall rule, labels, then the cluster update. Each step compares with
  // the one reply read at the start. A failure ends the call with the earlier steps already
  // applied, and a repeat is harmless because each step works from the wanted state.
  Result<void> Update(const Context& ctx) override {
    TQ_ASSIGN_OR_RETURN(Json got, FindCluster(ctx));
    const std::string& name = cluster_->spec.cloud_resource_name;
    if (cluster_->spec.shared.enable_private_cluster.value_or(false)) {
      // The range of the private control plane is the source address of the firewall rule, so the
      // rule cannot be written without the gke details.
      const auto& d = cluster_->spec.shared.provider_details;
      if (!d || !d->gke) {
        return Error("spec.providerDetails.gke is required for GKE private networking");
      }
      // Lets the control plane's range reach these TCP ports on nodes that carry the cluster's
      // cloud name as their network tag. An owned rule is written again on each Update, even when
      // nothing about it differs.
      TQ_TRY(AddFirewallRule(ctx, MasterRule(), RuleText(), d->gke->master_ipv4_cidr, name,
                             {"tcp:443,8443,10080,10444,10443"}));
    }
    // The definition holds the complete label set, GKE's foreign labels included, because the call
    // replaces them all. The fingerprint makes GKE refuse it if someone changed the labels since
    // they were read.
    if (auto labels = CreateUpdateLabelDefinition(*cluster_, got)) {
      std::map<std::string, std::string> m;
      for (const auto& [k, v] : (*labels)["resourceLabels"].items()) m[k] = v.get<std::string>();
      TQ_TRY(gcplib::container::SetResourceLabels(
          Client(), ctx, ClusterPath(), m, (*labels)["labelFingerprint"].get<std::string>()));
    }
    UpdateDefinition u = CreateUpdateDefinition(*cluster_, credentials_.Project, got);
    if (u.Empty()) return Ok();
    TQ_TRY(gcplib::container::UpdateCluster(Client(), ctx, ClusterPath(), u.update));
    return Ok();
  }

  // True means that nothing is left to clean up and the cluster may be deleted; false means that
  // services are still going away and the caller must ask again. The cloud load balancers behind
  // these services are removed from inside the cluster, so they would be left behind if it went
  // first.
  Result<bool> PreDeleteCleanup(const Context& ctx) override {
    auto client = GetClient(ctx);
    // Without a client nothing can be listed, so the cleanup counts as finished and does not hold
    // up the deletion.
    if (!client) return true;
    auto services = kubeutil::ListServicesByTypes(**client, "", {"LoadBalancer"});
    if (!services) {
      return services.error().Wrap(
          "failed to list LoadBalancer services running in the cluster while deleting");
    }
    std::vector<kube::Unstructured> doomed;
    for (auto it = services->rbegin(); it != services->rend(); ++it) {
      // Services in this namespace are neither deleted nor waited for. If they were counted, one
      // that stayed would keep this method returning false.
      if (it->GetNamespace() != "anthos-identity-service") doomed.push_back(*it);
    }
    if (doomed.empty()) return true;
    for (const auto& svc : doomed) {
      // Already being deleted, so no second request is sent. It still stands in `doomed`, so the
      // method returns false until the service is really gone.
      if (svc.Object()["metadata"].contains("deletionTimestamp")) continue;
      if (auto r = kubeutil::DeleteIfExists(**client, svc); !r) {
        return r.error().Wrap("failed to delete LoadBalancer service from cluster while deleting");
      }
    }
    return false;
  }

  // An empty result means that the cluster is gone; a "Deleting" status means that the caller
  // should ask again.
  Result<std::optional<Status>> Delete(const Context& ctx, bool) override {
    TQ_ASSIGN_OR_RETURN(StatusAndFlag exists, Exists(ctx));
    if (!exists.second) return std::optional<Status>{};
    // Has to come before the cluster is deleted: once GKE no longer knows the cluster, the check
    // above returns early and the rule would stay behind. It runs for clusters that are not
    // private too, where a missing rule is simply skipped.
    TQ_TRY(RemoveFirewallRule(ctx, MasterRule()));
    // GKE already stops it: a second delete would only be refused.
    if (exists.first.Status == "Deleting") return std::optional<Status>(exists.first);
    const std::string& name = cluster_->spec.cloud_resource_name;
    // A deletion may be running while the cluster's status does not show it yet; then no second
    // request is sent and "Deleting" is reported all the same.
    TQ_ASSIGN_OR_RETURN(auto op, FindOperation(ctx, {"DELETE_CLUSTER"}, "clusters/" + name));
    if (!op) {
      auto r = gcplib::container::DeleteCluster(Client(), ctx, ClusterPath());
      if (!r) {
        // The cluster went away between the check above and this request, which is the wanted end
        // and no error.
        if (gcplib::IsNotFound(r.error())) return std::optional<Status>{};
        return r.error();
      }
    }
    return std::optional<Status>(MakeStatus(name, "", "Deleting"));
  }

  Result<void> DeleteObsoleteResource(const Context&,
                                      const apis::core::v1alpha1::ObsoleteResource&) override {
    return Ok();
  }
  clusterproviders::NodePools& NodePools() override { return pools_; }
  Result<void> PostNodePoolEnsure(const Context&) override { return Ok(); }

  // --- shared with the node pools ---
  const gcplib::Service& Client() const { return containerc_->Client(); }
  gcputil::container::Service& Container() { return *containerc_; }
  compute::Cluster& Cluster() { return *cluster_; }
  std::string ApiPath() const {
    return ContainerAPIPath(credentials_.Project, cluster_->spec.shared.region);
  }
  std::string ClusterPath() const { return gke::ClusterPath(credentials_.Project, *cluster_); }
  std::string NodePoolPath(std::string_view pool) const {
    return fmt::format("{}/nodePools/{}", ClusterPath(), pool);
  }
  // Asks GKE on each call and keeps no copy. A cluster that does not exist comes back as a "not
  // found" error, which callers such as Exists tell apart with IsNotFound.
  Result<Json> FindCluster(const Context& ctx) {
    return gcplib::container::GetCluster(Client(), ctx, ClusterPath());
  }
  // The first running operation of one of `types` whose target ends in `target`.
  Result<std::optional<Json>> FindOperation(const Context& ctx,
                                            const std::vector<std::string>& types,
                                            const std::string& target) {
    TQ_ASSIGN_OR_RETURN(Json list, gcplib::container::ListOperations(Client(), ctx, ApiPath()));
    // A reply without "operations" is read as an empty list, so the result is then "none" and not
    // an error.
    for (const Json& op : list.value("operations", Json::array())) {
      if (Field(op, "status") != "RUNNING") continue;
      if (std::find(types.begin(), types.end(), Field(op, "operationType")) == types.end())
        continue;
      // The target starts at a path segment, so "clusters/dev" matches a link ending in
      // "/clusters/dev" but not one ending in "/clusters/my-dev".
      if (Field(op, "targetLink").ends_with(target)) return std::optional<Json>(op);
    }
    return std::optional<Json>{};
  }

 private:
  // For the cluster "dev" this is "allow-dev-masters". IsChanged, Update and Delete find the rule
  // by this name alone, so a new format would strand the rules that exist under the old one.
  std::string MasterRule() const {
    return fmt::format("allow-{}-masters", cluster_->spec.cloud_resource_name);
  }

  Result<std::vector<std::string>> FindRegionalLocations(const Context& ctx) {
    TQ_ASSIGN_OR_RETURN(Json list,
                        gcplib::container::ListLocations(Client(), ctx, credentials_.Project));
    std::vector<std::string> out;
    // The dash matters. For "europe-west2" it keeps the zone "europe-west2-a" and drops the
    // region's own entry "europe-west2", as well as any region whose name merely begins the same
    // way. If nothing matches, the list is empty and no error is raised.
    const std::string prefix = cluster_->spec.shared.region + "-";
    for (const Json& l : list.value("locations", Json::array())) {
      const std::string name = Field(l, "name");
      if (name.starts_with(prefix)) out.push_back(name);
    }
    return out;
  }

  Result<networking::ClusterNetwork> FindClusterNetwork() {
    return clusterproviders::FindClusterNetwork(network_, cc_, *cluster_);
  }

  // Got by name: a rule listed beyond the first page is still found.
  Result<std::optional<Json>> FindFirewallRule(const Context& ctx, const std::string& name) {
    auto got = gcplib::compute::GetFirewall(*computec_, ctx, credentials_.Project, name);
    if (got) return std::optional<Json>(*got);
    // Absence is an ordinary answer here, an empty optional. Other failures stay errors, so a
    // failed read is not taken for a missing rule.
    if (gcplib::IsNotFound(got.error())) return std::optional<Json>{};
    return got.error();
  }

  // The rule's owner is the cluster; the description it has always had is
  // the mark, and a rule with it but no owner is an earlier version's.
  std::string RuleOwner() const {
    return fmt::format("Cluster/{}/{}", cluster_->GetNamespace(), cluster_->GetName());
  }
  // OwnRule compares a rule's description with this text. Other wording would make rules already
  // in a project look foreign, and they would then be neither updated nor removed.
  std::string RuleText() const {
    return fmt::format("Allow webhook access from private controlplane for cluster: {}",
                       cluster_->spec.cloud_resource_name);
  }
  // Both marks count. The text must match, and an owner, if one is recorded, must be this cluster.
  // Two clusters with the same cloud name in different namespaces share the rule's name and text,
  // and the owner, such as "Cluster/team/dev", tells them apart.
  bool OwnRule(const Json& rule) const {
    const std::string description = Field(rule, "description");
    if (gcputil::DescriptionText(description) != RuleText()) return false;
    auto owner = gcputil::DescribedOwner(description);
    return !owner || *owner == RuleOwner();
  }

  Result<void> RemoveFirewallRule(const Context& ctx, const std::string& name) {
    TQ_ASSIGN_OR_RETURN(auto rule, FindFirewallRule(ctx, name));
    if (!rule) return Ok();
    // A foreign rule is logged and left, and the call still succeeds, so it does not block the
    // deletion of the cluster.
    if (!OwnRule(*rule)) {
      common::Log(ctx).Info(gcputil::LeftInPlace("firewall rule " + name, RuleOwner()));
      return Ok();
    }
    TQ_TRY(gcplib::compute::DeleteFirewall(*computec_, ctx, credentials_.Project, name));
    return Ok();
  }

  // Creates the rule, or writes it again if this cluster owns it. An entry of `allowed` is a
  // protocol, a colon and a comma-separated port list.
  Result<void> AddFirewallRule(const Context& ctx, const std::string& name,
                               const std::string& description, const std::string& source,
                               const std::string& target, const std::vector<std::string>& allowed) {
    TQ_ASSIGN_OR_RETURN(networking::ClusterNetwork network, FindClusterNetwork());
    Json allow = Json::array();
    for (const std::string& entry : allowed) {
      const size_t colon = entry.find(':');
      Json ports = Json::array();
      std::string rest = colon == std::string::npos ? "" : entry.substr(colon + 1);
      // Splits the ports at the commas. For "443,8443" the first round takes "443" and moves start
      // to 4; the second finds no comma, takes "8443" up to the end at 8 and sets start to 9, past
      // the size, which ends the loop.
      for (size_t start = 0; start <= rest.size();) {
        size_t comma = rest.find(',', start);
        if (comma == std::string::npos) comma = rest.size();
        ports.push_back(rest.substr(start, comma - start));
        start = comma + 1;
      }
      allow.push_back({{"IPProtocol", entry.substr(0, colon)}, {"ports", std::move(ports)}});
    }
    const std::string network_ref = network.status.gcp ? network.status.gcp->network_ref : "";
    // A reference that names a project is checked against the credentials' project before the rule
    // is looked up or written. One that names none skips the check.
    if (std::string project = gcputil::ProjectOf(network_ref); !project.empty()) {
      TQ_TRY(gcputil::RequireProject("network " + network_ref, project, credentials_.Project));
    }
    // The description carries both the fixed text and the owner, which OwnRule reads back on later
    // calls. Leaving either out would cut the cluster off from its own rule.
    Json rule = {{"name", name},
                 {"description", gcputil::DescribeOwned(description, RuleOwner())},
                 {"direction", "INGRESS"},
                 {"network", network_ref},
                 {"sourceRanges", {source}},
                 {"targetTags", {target}},
                 {"allowed", std::move(allow)}};
    TQ_ASSIGN_OR_RETURN(auto existing, FindFirewallRule(ctx, name));
    if (existing && !OwnRule(*existing)) {
      // Someone else's rule of this name: used as it is.
      common::Log(ctx).Info(gcputil::LeftInPlace("firewall rule " + name, RuleOwner()));
      return Ok();
    }
    if (existing) {
      // Sends the full record again, so changes made by hand to the fields listed above are put
      // back.
      TQ_TRY(gcplib::compute::UpdateFirewall(*computec_, ctx, credentials_.Project, name, rule));
    } else {
      TQ_TRY(gcplib::compute::InsertFirewall(*computec_, ctx, credentials_.Project, rule));
    }
    return Ok();
  }

  // May be null when Initialise was given a network instead.
  kube::Client* cc_ = nullptr;
  gcputil::Credentials credentials_;
  // Empty until Initialise has built both clients, and dereferenced without a check after that.
  std::optional<gcplib::Service> computec_;
  std::shared_ptr<gcputil::container::Service> containerc_;
  // The caller's object, not a copy: UpdateStatus writes its results into it.
  compute::Cluster* cluster_ = nullptr;
  networking::ClusterNetwork* network_ = nullptr;
  NodeImpl pools_;
};

// Sends the pool record alone, since the path names the cluster. Unlike Update it does not call
// Wait; Exists shows the pool as it comes up.
Result<void> NodeImpl::Create(const Context& ctx, compute::NodePool& pool) {
  Json req = CreateNewNodePoolDefinition(p_.Cluster(), pool.spec, p_.ClusterPath());
  TQ_TRY(gcplib::container::CreateNodePool(p_.Client(), ctx, p_.ClusterPath(), req["nodePool"]));
  return Ok();
}

Result<void> NodeImpl::Delete(const Context& ctx, std::string_view name) {
  auto r = gcplib::container::DeleteNodePool(p_.Client(), ctx, p_.NodePoolPath(name));
  if (!r) {
    // Turns GKE's answer into the error shared by the providers, so that callers can recognise a
    // pool that is already gone without knowing GKE's errors.
    if (gcplib::IsNotFound(r.error())) return Error(ErrNodePoolNotFound);
    return r.error();
  }
  return Ok();
}

// Looks in the cluster's record first and then among the running operations, because a pool may be
// missing from the record while it is being created or deleted. No cluster means no pool, not an
// error.
Result<StatusAndFlag> NodeImpl::Exists(const Context& ctx, std::string_view name) {
  auto got = p_.FindCluster(ctx);
  if (!got) {
    if (gcplib::IsNotFound(got.error())) return StatusAndFlag{Status{}, false};
    return got.error();
  }
  if (const Json* pool = FindPool(*got, name)) {
    return StatusAndFlag{MakeStatus(std::string(name), Field(*pool, "statusMessage"),
                                    MapStatus(Field(*pool, "status"))),
                         true};
  }
  TQ_ASSIGN_OR_RETURN(auto op,
                      p_.FindOperation(ctx, {"CREATE_NODE_POOL", "DELETE_NODE_POOL"},
                                       fmt::format("clusters/{}/nodePools/{}",
                                                   p_.Cluster().spec.cloud_resource_name, name)));
  if (!op) return StatusAndFlag{Status{}, false};
  const bool deleting = Field(*op, "operationType") == "DELETE_NODE_POOL";
  return StatusAndFlag{MakeStatus(std::string(name), "", deleting ? "Deleting" : "Provisioning"),
                       true};
}

// GKE says whether the pool exists, but the nodes come from the cluster's own API, so the
// cluster's status must already hold its endpoint. An unknown pool is an error, while a pool whose
// nodes have not joined yet gives an empty list.
Result<std::vector<kube::Unstructured>> NodeImpl::GetNodes(const Context& ctx,
                                                           std::string_view name) {
  TQ_ASSIGN_OR_RETURN(Json got, p_.FindCluster(ctx));
  if (FindPool(got, name) == nullptr) return Error("node pool does not exist");
  TQ_ASSIGN_OR_RETURN(auto client, p_.GetClient(ctx));
  TQ_ASSIGN_OR_RETURN(Json list, client->List({"", "v1", "Node"}, ""));
  std::vector<kube::Unstructured> out;
  for (const Json& item : list.value("items", Json::array())) {
    kube::Unstructured node(item);
    auto labels = node.GetLabels();
    // All nodes of the cluster are listed and then filtered here by the pool label; nodes without
    // the label are left out.
    if (auto it = labels.find(std::string(kNodePoolLabel));
        it != labels.end() && it->second == name) {
      out.push_back(std::move(node));
    }
  }
  return out;
}

// A pool that GKE does not list gives an empty status and "not changed", where Update returns an
// error for it. Callers need Exists to tell a missing pool from a matching one.
Result<StatusAndFlag> NodeImpl::IsChanged(const Context& ctx, const compute::NodePool& pool) {
  TQ_ASSIGN_OR_RETURN(Json got, p_.FindCluster(ctx));
  const Json* g = FindPool(got, pool.spec.cloud_resource_name);
  if (g == nullptr) return StatusAndFlag{Status{}, false};
  Json u = CreateNodePoolUpdateDefinition(pool.spec, *g);
  return StatusAndFlag{MakeStatus(pool.spec.cloud_resource_name, Field(*g, "statusMessage"),
                                  MapStatus(Field(*g, "status"))),
                       !u.empty()};
}

Result<std::vector<Status>> NodeImpl::List(const Context& ctx) {
  TQ_ASSIGN_OR_RETURN(Json got, p_.FindCluster(ctx));
  std::vector<Status> out;
  for (const Json& g : got.value("nodePools", Json::array())) {
    out.push_back(
        MakeStatus(Field(g, "name"), Field(g, "statusMessage"), MapStatus(Field(g, "status"))));
  }
  return out;
}

// Sends one difference per call. If image and zones both differ, the first call changes the image
// and a second one is needed for the zones.
Result<void> NodeImpl::Update(const Context& ctx, const compute::NodePool& pool) {
  TQ_ASSIGN_OR_RETURN(Json got, p_.FindCluster(ctx));
  const Json* g = FindPool(got, pool.spec.cloud_resource_name);
  if (g == nullptr) return Error("node pool does not exist");
  Json u = CreateNodePoolUpdateDefinition(pool.spec, *g);
  if (u.empty()) return Ok();
  TQ_ASSIGN_OR_RETURN(Json op,
                      gcplib::container::UpdateNodePool(
                          p_.Client(), ctx, p_.NodePoolPath(pool.spec.cloud_resource_name), u));
  // Passes the operation on to Wait and returns its result, so a change that GKE accepted but
  // could not carry out can still be reported as an error.
  return p_.Container().Wait(ctx, op);
}

// Adds GKE's rules to those shared by the providers. It keeps no state, so one validator can check
// any number of clusters.
class GkeValidator : public clusterproviders::Validator {
 public:
  // Refuses any machine type with "micro" in its name: "e2-micro" fails and "e2-standard-4"
  // passes. Whether GKE offers the type is not checked, and IsValid does not call this.
  bool IsInstanceTypeValid(const Context&, std::string_view machine) override {
    return machine.find("micro") == std::string_view::npos;
  }
  // The new spec must be valid on its own before the two are compared. The old one is not checked
  // again, so a cluster that breaks a newer rule can still be updated to a spec that keeps it.
  Result<void> IsUpdatable(const Context& ctx, kube::Client*, const compute::Cluster& old_cluster,
                           const compute::Cluster& new_cluster) override {
    TQ_TRY(IsValid(ctx, new_cluster));
    return clusterproviders::IsUpdatable(old_cluster, new_cluster);
  }
  Result<void> IsValid(const Context&, const compute::Cluster& cluster) override {
    // A failure of the shared rules returns at once. The GKE rules below collect their errors
    // instead and report them together.
    TQ_TRY(clusterproviders::IsValidCluster(cluster));
    apiserver::types::Error verr{.code = 400, .message = "cluster invalid", .field_errors = {}};
    const auto& n = cluster.spec.shared.networking;
    if (n) {
      std::string lower = n->network_provider;
      // tolower is undefined for negative values, which a plain char can hold, hence the unsigned
      // parameter. "CaLiCo" becomes "calico" and passes; an empty provider passes as well.
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (!lower.empty() && lower != "calico") {
        verr.AddFieldError("spec.networking.networkProvider", "invalidValue",
                           "only calico supported");
      }
    }
    const auto& pools = cluster.spec.shared.node_pools;
    for (size_t i = 0; i < pools.size(); ++i) {
      // Null entries are skipped but still take up an index, so the number in the field path is
      // the pool's position in the spec. A value of 0 is refused.
      if (pools[i] && pools[i]->max_pods_per_node < 1) {
        verr.AddFieldError(fmt::format("spec.nodePools[{}].maxPodsPerNode", i), "invalidValue",
                           "max pods per node must be postive");
      }
    }
    if (verr.HasErrors()) return verr.ToError();
    return Ok();
  }
};

}  // namespace

// The provider comes back unbound; Initialise must succeed before any other call.
std::unique_ptr<clusterproviders::Provider> NewProvider() {
  return std::make_unique<GkeProvider>();
}
std::unique_ptr<clusterproviders::Validator> NewValidator() {
  return std::make_unique<GkeValidator>();
}

}  // namespace tq::server::cloudinfra::clusters::providers::gke
