// The agent pools of one managed cluster. Every call names a pool by its
// agent-pool form (no "-"), so a pool created as "gpu-pool" is found,
// changed and deleted under the name the caller knows.
#include <optional>

#include "lib/azure/client.h"
#include "lib/kube/client.h"
#include "lib/kube/unstructured.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/nodepool.h"
#include "server/cloudinfra/clusters/providers/aks/definitions.h"
#include "server/cloudinfra/clusters/providers/aks/provider_internal.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"

namespace tq::server::cloudinfra::clusters::providers::aks {

namespace clusterproviders = ::tq::server::cloudinfra::clusters::providers;

namespace {

using clusterproviders::ErrNodePoolNotFound;
using clusterproviders::Status;
using clusterproviders::StatusAndFlag;

// The name is the caller's and is not read from the profile here, so a pool asked for as
// "gpu-pool" is reported under that name although Azure calls it "gpupool". A missing count reads
// as 0 and a missing state as Unknown.
Status ProfileStatus(std::string name, const Json& profile) {
  Status s;
  s.Name = std::move(name);
  s.Status = MapProvisioningState(profile.value("provisioningState", ""));
  s.NodeCount = profile.value("count", int64_t{0});
  return s;
}

// The name must already be in the AgentPoolName form. The result points into mc, so the document
// has to outlive it. The key checks come first because operator[] on a const Json may not be used
// with a missing key.
const Json* FindProfile(const Json& mc, const std::string& name) {
  if (!mc.contains("properties")) return nullptr;
  const Json& props = mc["properties"];
  if (!props.contains("agentPoolProfiles") || !props["agentPoolProfiles"].is_array()) {
    return nullptr;
  }
  for (const Json& p : props["agentPoolProfiles"]) {
    if (p.value("name", "") == name) return &p;
  }
  return nullptr;
}

// Keeps no state but the reference to the provider: each operation reads the cluster or the pool
// from Azure again. Create, Update and Delete wait for Azure to finish.
class NodeImpl : public clusterproviders::NodePools {
 public:
  explicit NodeImpl(AksAccess& p) : p_(p) {}

  // Two names may share one agent-pool form: with "gpu-pool" in place, creating "gpupool" is
  // refused as existing, where sending it would overwrite the other pool. Zones are looked up only
  // if the spec has none, in the location of the running cluster.
  Result<void> Create(const Context& ctx, compute::NodePool& pool) override {
    if (pool.spec.cloud_resource_name.empty()) {
      return Error("no nodepool.Spec.CloudResourceName specified for nodepool");
    }
    TQ_ASSIGN_OR_RETURN(Json mc, p_.FindCluster(ctx));
    TQ_ASSIGN_OR_RETURN(networking::ClusterNetwork network, p_.FindClusterNetwork(ctx));
    const std::string name = AgentPoolName(pool.spec.cloud_resource_name);
    if (FindProfile(mc, name) != nullptr) return Error("nodepool exists, must be updated instead");
    // The caller records the zones the pool was made in.
    if (pool.spec.zones.empty()) {
      TQ_ASSIGN_OR_RETURN(pool.spec.zones, azureutil::GetAvailabilityZonesForMachine(
                                               ctx, p_.Session().Auth, p_.Session().SubscriptionID,
                                               mc.value("location", ""), pool.spec.machine));
    }
    TQ_ASSIGN_OR_RETURN(Json def,
                        CreateNodePoolAgentDefinition(ctx, p_.Cluster(), pool.spec, network));
    return Pools()->CreateOrUpdateAndWait(ctx, p_.ResourceGroup(),
                                          p_.Cluster().spec.cloud_resource_name, name, def);
  }

  // The lookup turns a pool that is already gone into ErrNodePoolNotFound, while a missing cluster
  // gives the cluster's own error.
  Result<void> Delete(const Context& ctx, std::string_view given) override {
    TQ_ASSIGN_OR_RETURN(Json mc, p_.FindCluster(ctx));
    const std::string name = AgentPoolName(given);
    if (FindProfile(mc, name) == nullptr) return Error(ErrNodePoolNotFound);
    return Pools()->DeleteAndWait(ctx, p_.ResourceGroup(), p_.Cluster().spec.cloud_resource_name,
                                  name);
  }

  // An absent pool is an answer and not an error; a failure to read the cluster, a missing cluster
  // included, is returned as an error.
  Result<StatusAndFlag> Exists(const Context& ctx, std::string_view given) override {
    TQ_ASSIGN_OR_RETURN(Json mc, p_.FindCluster(ctx));
    const Json* profile = FindProfile(mc, AgentPoolName(given));
    if (profile == nullptr) return StatusAndFlag{Status{}, false};
    return StatusAndFlag{ProfileStatus(std::string(given), *profile), true};
  }

  Result<std::vector<kube::Unstructured>> GetNodes(const Context& ctx,
                                                   std::string_view given) override {
    TQ_ASSIGN_OR_RETURN(StatusAndFlag exists, Exists(ctx, given));
    if (!exists.second) return Error(ErrNodePoolNotFound);
    TQ_ASSIGN_OR_RETURN(auto client, p_.Client(ctx));
    TQ_ASSIGN_OR_RETURN(Json list, client->List({"", "v1", "Node"}, ""));
    // Nodes carry the stripped name in their label, so "gpu-pool" has to be compared as "gpupool".
    // The nodes of the whole cluster are fetched and filtered here, and a pool without nodes gives
    // an empty list.
    const std::string name = AgentPoolName(given);
    std::vector<kube::Unstructured> out;
    for (const Json& item : list.value("items", Json::array())) {
      kube::Unstructured node(item);
      auto labels = node.GetLabels();
      if (auto it = labels.find(std::string(kAgentPoolLabel));
          it != labels.end() && it->second == name) {
        out.push_back(std::move(node));
      }
    }
    return out;
  }

  // A spec without a version is not compared by version. The count matters only while autoscaling
  // is off, since the autoscaler moves it: with bounds 1 to 5 on both sides, a size of 2 and 4
  // nodes running, nothing has changed, but a maximum of 3 in Azure would be a change.
  Result<StatusAndFlag> IsChanged(const Context& ctx, const compute::NodePool& pool) override {
    TQ_ASSIGN_OR_RETURN(Json mc, p_.FindCluster(ctx));
    const Json* found = FindProfile(mc, AgentPoolName(pool.spec.cloud_resource_name));
    if (found == nullptr) return Error(ErrNodePoolNotFound);
    const Json& profile = *found;
    Status s = ProfileStatus(pool.spec.cloud_resource_name, profile);
    const auto& spec = pool.spec;
    const bool autoscaling = spec.autoscaling && spec.autoscaling->enabled;
    const bool profile_auto = profile.value("enableAutoScaling", false);
    bool changed =
        (!spec.version.empty() && spec.version != profile.value("orchestratorVersion", "")) ||
        (!autoscaling && profile.value("count", int64_t{0}) != spec.size) ||
        (!spec.autoscaling && profile_auto) ||
        (spec.autoscaling && (profile_auto != spec.autoscaling->enabled ||
                              profile.value("minCount", int64_t{0}) != spec.autoscaling->min_size ||
                              profile.value("maxCount", int64_t{0}) != spec.autoscaling->max_size));
    return StatusAndFlag{s, changed};
  }

  // Names come back in Azure's form, "gpupool" for a pool created as "gpu-pool", as the profile
  // does not hold the original.
  Result<std::vector<Status>> List(const Context& ctx) override {
    TQ_ASSIGN_OR_RETURN(Json mc, p_.FindCluster(ctx));
    std::vector<Status> out;
    const Json profiles = mc.contains("properties")
                              ? mc["properties"].value("agentPoolProfiles", Json::array())
                              : Json::array();
    for (const Json& profile : profiles) {
      out.push_back(ProfileStatus(profile.value("name", ""), profile));
    }
    return out;
  }

  // Edits the record just read and sends it back whole, so fields not touched here keep the values
  // Azure holds. It is sent even when nothing differs; IsChanged is the check to make before.
  Result<void> Update(const Context& ctx, const compute::NodePool& pool) override {
    const auto& spec = pool.spec;
    if (spec.cloud_resource_name.empty()) {
      return Error("no nodepool.Spec.CloudResourceName specified for nodepool");
    }
    const std::string name = AgentPoolName(spec.cloud_resource_name);
    auto client = Pools();
    const std::string& cluster = p_.Cluster().spec.cloud_resource_name;
    auto got = client->Get(ctx, p_.ResourceGroup(), cluster, name);
    if (!got) {
      if (::tq::azure::StatusOf(got.error()) == 404) return Error(ErrNodePoolNotFound);
      return got.error();
    }
    // A reference into *got, so the edits below are part of what is sent. value() throws on
    // anything but an object, hence the reset of a missing or null one.
    Json& props = (*got)["properties"];
    if (!props.is_object()) props = Json::object();
    if (!spec.version.empty() && spec.version != props.value("orchestratorVersion", "")) {
      props["orchestratorVersion"] = spec.version;
    }
    const bool autoscaling = spec.autoscaling && spec.autoscaling->enabled;
    if (!autoscaling && props.value("count", int64_t{0}) != spec.size) props["count"] = spec.size;
    if (spec.autoscaling) {
      props["enableAutoScaling"] = spec.autoscaling->enabled;
      props["maxCount"] = spec.autoscaling->max_size;
      props["minCount"] = spec.autoscaling->min_size;
    } else {
      // Azure refuses counts beside autoscaling switched off.
      props["enableAutoScaling"] = false;
      props.erase("minCount");
      props.erase("maxCount");
    }
    return client->CreateOrUpdateAndWait(ctx, p_.ResourceGroup(), cluster, name, *got);
  }

 private:
  // Built for each call because this object is made in the provider's constructor, before
  // Initialise has set the session.
  std::unique_ptr<azureclient::AgentPoolsClient> Pools() {
    return azureclient::NewAgentPoolsClient(p_.Session().SubscriptionID, p_.Session().Auth);
  }

  AksAccess& p_;
};

}  // namespace

// Only stores the reference: the provider calls this while it is still being constructed, with its
// cluster pointer null.
std::unique_ptr<clusterproviders::NodePools> NewNodePools(AksAccess& p) {
  return std::make_unique<NodeImpl>(p);
}

}  // namespace tq::server::cloudinfra::clusters::providers::aks
