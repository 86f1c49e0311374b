/*
 * Turns a cluster, its node pools and its network into the JSON bodies that Azure's managed
 * Kubernetes service takes. CreateClusterDefinition builds the body of a whole cluster and calls
 * CreateNodePoolDefinition for each non-null pool; CreateNodePoolAgentDefinition wraps the same
 * pool result for use on its own. Nothing is sent from here: the builders return JSON or the first
 * error, and one failing pool fails the whole cluster body. The network must already carry a
 * concrete service range in its spec and one Azure subnet in its status. Building the cluster body
 * also writes the given zones into the cluster's pools.
 */
#include "server/cloudinfra/clusters/providers/aks/definitions.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include "lib/net/ip.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/nodepool.h"
#include "server/cloudinfra/clusters/providers/akshelpers/resource_groups.h"
#include "server/cloudinfra/clusters/providers/provider.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"

namespace tq::server::cloudinfra::clusters::providers::aks {

namespace clusterproviders = ::tq::server::cloudinfra::clusters::providers;

namespace {

// Azure takes these counts and sizes as 32-bit integers; a larger value
// would wrap into a different request.
Result<int32_t> Int32(std::string_view field, int64_t v) {
  // Compared in 64 bits before the cast: 2147483647 passes and 2147483648 is an error. Negative
  // values within the range pass too, so this does not check that a size makes sense.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    return Error(fmt::format("{} {} is out of range for Azure", field, v));
  }
  return static_cast<int32_t>(v);
}

Result<double> ParseFloat(const std::string& text) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Tested before the general check because this code also counts as a failure there; otherwise
  // "1e999" would be reported as bad syntax.
  if (ec == std::errc::result_out_of_range) {
    return Error(fmt::format("strconv.ParseFloat: parsing \"{}\": value out of range", text));
  }
  // from_chars stops at the first character it cannot use and still succeeds, so "0.05x" would
  // give 0.05 without the end comparison. Empty text fails through ec.
  if (ec != std::errc() || end != text.data() + text.size()) {
    return Error(fmt::format("strconv.ParseFloat: parsing \"{}\": invalid syntax", text));
  }
  return v;
}

Json Tags(const compute::Cluster& cluster) {
  // Starts as an object so that a cluster without tags yields {} and not null.
  Json tags = Json::object();
  for (const auto& [k, v] : clusterproviders::GetCloudProviderTags(cluster)) tags[k] = v;
  return tags;
}

// Null when the cluster has no provider details or they hold no AKS part. Otherwise points into
// the cluster, so it must not outlive those details.
const compute::AKSSpec* AksSpec(const compute::Cluster& cluster) {
  const auto& d = cluster.spec.shared.provider_details;
  return d && d->aks ? &*d->aks : nullptr;
}

Result<std::string> ServiceRange(const networking::ClusterNetwork& network) {
  for (const auto& block : network.spec.ipv4.cidr_blocks) {
    if (block.type != networking::kNetworkTypeService) continue;
    // The first service block decides: an empty one ends the search with the error below, and
    // later blocks are not tried.
    if (block.cidr.empty()) break;
    // "auto" asks for a range to be assigned, but Azure needs the actual one in the request, so it
    // is refused instead of passed on.
    if (block.cidr == "auto") {
      return Error("network assignment for the service range is not permitted");
    }
    return std::string(block.cidr);
  }
  return Error("no service range available");
}

// The address ending in 10 beside the range's address as written.
Result<std::string> DnsServiceIP(const std::string& range) {
  auto parsed = net::ParseCIDR(range);
  // The arithmetic below works on a 32-bit address, so IPv6 has to be turned away first.
  if (!parsed || !parsed->first.Is4()) {
    return Error(fmt::format("service range {} is not an IPv4 range", range));
  }
  uint32_t v = parsed->first.V4Value();
  return net::IP::V4((v & 0xFFFFFF00u) | 10u).String();
}

}  // namespace

// Azure does not accept hyphens in agent pool names, so "pool-a-1" becomes "poola1". Names that
// differ only in hyphens come out equal, so the pools of a cluster must differ in more than that.
// Other characters and the length are left alone.
std::string AgentPoolName(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c != '-') out.push_back(c);
  }
  return out;
}

std::vector<std::string> CreateNodeTaintsDefinition(const Context&,
                                                    const std::vector<compute::NodeTaint>& taints) {
  std::vector<std::string> out;
  out.reserve(taints.size());
  // The key=value:effect form; an empty value keeps its equals sign, as in
  // "dedicated=:NoSchedule".
  for (const auto& t : taints) out.push_back(fmt::format("{}={}:{}", t.key, t.value, t.effect));
  return out;
}

Result<Json> CreateNodePoolDefinition(const Context& ctx, const compute::Cluster& cluster,
                                      const compute::NodePoolSpec& pool,
                                      const networking::ClusterNetwork& network) {
  const auto& details = pool.provider_details;
  // Only the exact text "system" gives a system pool; other modes, or no AKS details, give a user
  // pool.
  const bool system = details && details->aks && details->aks->mode == "system";
  // The subnet comes from the network's status, not its spec, so the network has to be set up
  // before a pool can be defined.
  if (!network.status.azure) return Error("no azure status found in cluster network");
  // Exactly one subnet is required because front() is used below; none is rejected as well as
  // several.
  if (network.status.azure->subnet_ids.size() != 1) {
    return Error("multiple networks found in the azure fabric");
  }
  TQ_ASSIGN_OR_RETURN(int32_t count, Int32("size", pool.size));
  TQ_ASSIGN_OR_RETURN(int32_t max_pods, Int32("maxPodsPerNode", pool.max_pods_per_node));
  TQ_ASSIGN_OR_RETURN(int32_t disk, Int32("diskSize", pool.disk_size));

  Json labels = Json::object();
  if (pool.labels.value) {
    for (const auto& [k, v] : *pool.labels.value) labels[k] = v;
  }
  std::vector<compute::NodeTaint> taint_list;
  // A copy, so that the spot taint added below does not end up in the pool's own spec.
  if (pool.taints.value) taint_list = *pool.taints.value;
  Json p = {{"name", AgentPoolName(pool.logical_name)},
            {"count", count},
            {"vmSize", pool.machine},
            {"osDiskSizeGB", disk},
            {"maxPods", max_pods},
            {"osType", "Linux"},
            {"mode", system ? "System" : "User"},
            {"nodeImageVersion", pool.image},
            {"vnetSubnetID", network.status.azure->subnet_ids.front()},
            {"availabilityZones", pool.zones},
            {"tags", Tags(cluster)}};
  // Left out when empty, so no blank version is sent.
  if (!pool.version.empty()) p["orchestratorVersion"] = pool.version;
  // The bounds are converted, and may fail, only when autoscaling is on; the three keys are sent
  // together or not at all.
  if (pool.autoscaling && pool.autoscaling->enabled) {
    TQ_ASSIGN_OR_RETURN(int32_t min, Int32("autoscaling.minSize", pool.autoscaling->min_size));
    TQ_ASSIGN_OR_RETURN(int32_t max, Int32("autoscaling.maxSize", pool.autoscaling->max_size));
    p["enableAutoScaling"] = true;
    p["minCount"] = min;
    p["maxCount"] = max;
  }
  if (pool.spot && pool.spot->enabled) {
    p["scaleSetPriority"] = "Spot";
    // Set after the pool's own labels were copied, so it replaces a label of the same key.
    labels[std::string(kScaleSetPriorityLabel)] = "spot";
    // Keeps pods that do not tolerate the taint off spot nodes, while the label above lets other
    // pods select them.
    taint_list.push_back({std::string(kScaleSetPriorityLabel), "spot", "NoSchedule"});
    if (pool.spot->aks && !pool.spot->aks->max_spot_price.empty()) {
      // The price is text in the spec but a number in the request: "0.05" is sent as 0.05. Without
      // a price the key is left out.
      TQ_ASSIGN_OR_RETURN(p["spotMaxPrice"], ParseFloat(pool.spot->aks->max_spot_price));
    }
  }
  // Labels and taints go in last because the spot branch may still add to both.
  p["nodeLabels"] = std::move(labels);
  p["nodeTaints"] = CreateNodeTaintsDefinition(ctx, taint_list);
  return p;
}

Result<Json> CreateNodePoolAgentDefinition(const Context& ctx, const compute::Cluster& cluster,
                                           const compute::NodePoolSpec& pool,
                                           const networking::ClusterNetwork& network) {
  auto profile = CreateNodePoolDefinition(ctx, cluster, pool, network);
  if (!profile) return profile.error().Wrap("trying to create node pool definition");
  // For a pool handled on its own, Azure takes the name from the resource path, not from the body;
  // in a cluster body the name must stay in the profile.
  profile->erase("name");
  return Json{{"properties", std::move(*profile)}};
}

Result<Json> CreateClusterDefinition(const Context& ctx, compute::Cluster& cluster,
                                     const networking::ClusterNetwork* network,
                                     const std::vector<std::string>& zones, bool nat_gateway) {
  const auto& shared = cluster.spec.shared;
  // Only the exact text "calico" selects Calico; another provider, or no networking section, gives
  // the Azure policy.
  const bool calico = shared.networking && shared.networking->network_provider == "calico";
  Json net = {{"networkPlugin", "azure"},
              {"networkPolicy", calico ? "calico" : "azure"},
              {"loadBalancerSku", "standard"}};
  if (nat_gateway) {
    // Two managed outbound addresses and a four-minute idle timeout, fixed here and not read from
    // the cluster.
    net["natGatewayProfile"] = {{"managedOutboundIPProfile", {{"count", 2}}},
                                {"idleTimeoutInMinutes", 4}};
  }
  Json props = {{"kubernetesVersion", shared.version},
                {"dnsPrefix", "tessary"},
                {"enableRBAC", true},
                {"enablePodSecurityPolicy", false},
                {"nodeResourceGroup", akshelpers::InfraResourceGroupName(cluster)}};
  // Tests whether the setting is present, not its value, so an explicit false is still sent as
  // false.
  if (shared.enable_private_cluster) {
    props["apiServerAccessProfile"] = {{"enablePrivateCluster", *shared.enable_private_cluster}};
  }
  // Must come before the network is dereferenced, both just below and for each pool.
  if (network == nullptr) return Error("no cluster network found");
  TQ_ASSIGN_OR_RETURN(std::string range, ServiceRange(*network));
  TQ_ASSIGN_OR_RETURN(std::string dns, DnsServiceIP(range));
  net["serviceCidr"] = range;
  net["dnsServiceIP"] = dns;
  props["networkProfile"] = std::move(net);

  if (const compute::AKSSpec* aks = AksSpec(cluster)) {
    if (aks->linux_profile) {
      Json linux = Json::object();
      // Empty fields in both the Linux and Windows profiles are omitted, not sent as empty
      // strings; the profile itself is still sent, if need be as {}.
      if (!aks->linux_profile->admin_username.empty()) {
        linux["adminUsername"] = aks->linux_profile->admin_username;
      }
      if (!aks->linux_profile->ssh_public_keys.empty()) {
        Json keys = Json::array();
        for (const auto& k : aks->linux_profile->ssh_public_keys) keys.push_back({{"keyData", k}});
        linux["ssh"] = {{"publicKeys", std::move(keys)}};
      }
      props["linuxProfile"] = std::move(linux);
    }
    if (aks->windows_profile) {
      Json windows = Json::object();
      if (!aks->windows_profile->admin_username.empty()) {
        windows["adminUsername"] = aks->windows_profile->admin_username;
      }
      if (!aks->windows_profile->admin_password.empty()) {
        windows["adminPassword"] = aks->windows_profile->admin_password;
      }
      props["windowsProfile"] = std::move(windows);
    }
  }
  Json profiles = Json::array();
  // Goes through cluster and not the shared alias, which is const, because the pools are modified
  // here.
  for (auto& pool : cluster.spec.shared.node_pools) {
    if (!pool) continue;
    // Overwrites the pool's zones in the caller's cluster, and has to happen first because
    // CreateNodePoolDefinition reads them from the pool. If a later pool fails, the earlier ones
    // keep the new zones.
    pool->zones = zones;
    auto profile = CreateNodePoolDefinition(ctx, cluster, *pool, *network);
    if (!profile) return profile.error().Wrap("trying to create nodepool definition");
    profiles.push_back(std::move(*profile));
  }
  props["agentPoolProfiles"] = std::move(profiles);
  const compute::AKSSpec* aks = AksSpec(cluster);
  // The tier is Paid only when the AKS settings exist and say exactly "Paid"; missing settings or
  // another text give Free.
  return Json{
      {"location", shared.region},
      {"tags", Tags(cluster)},
      {"sku", {{"name", "Basic"}, {"tier", aks && aks->sku_tier == "Paid" ? "Paid" : "Free"}}},
      {"identity", {{"type", "SystemAssigned"}}},
      {"properties", std::move(props)}};
}

}  // namespace tq::server::cloudinfra::clusters::providers::aks
