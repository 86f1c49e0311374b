/*
 * Translates cluster and node pool specs into the JSON bodies of the GKE API and works out what
 * has to change on a live cluster. Creation produces one full document with the pools inside it,
 * while the update functions take the document the API returned and give back only what differs.
 * Nothing is sent from here and no state is kept between calls, so a caller can repeat the
 * comparison with a newer document until no difference is left. The small JSON readers return an
 * empty value for a missing member, which lets incomplete documents be compared like full ones.
 */
#include "server/cloudinfra/clusters/providers/gke/definitions.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/nodepool.h"
#include "server/cloudinfra/clusters/providers/provider.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"

namespace tq::server::cloudinfra::clusters::providers::gke {

namespace clusterproviders = ::tq::server::cloudinfra::clusters::providers;

namespace {

// Null when either level is missing. The pointer leads into the cluster, so it must not outlive
// it.
const compute::GKESpec* GkeSpec(const compute::Cluster& c) {
  const auto& d = c.spec.shared.provider_details;
  return d && d->gke ? &*d->gke : nullptr;
}

std::string Lower(std::string s) {
  // The character goes through unsigned char because tolower is undefined for negative values,
  // which a plain char can hold.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  return s;
}

// The channel a version text names, or "" for a plain version.
std::string ChannelOf(std::string_view version) {
  // Case does not matter, and "latest" is treated as the regular channel. Creation and update both
  // decide by this function, so they agree on whether a text such as "1.27" is a version or a
  // channel.
  const std::string v = Lower(std::string(version));
  if (v == "rapid") return "RAPID";
  if (v == "regular" || v == "latest") return "REGULAR";
  if (v == "stable") return "STABLE";
  return "";
}

// Absent networks give an empty array, not null, so callers only have to test for empty. Null
// entries are left out.
Json MasterNetworks(const compute::Cluster& c) {
  Json blocks = Json::array();
  const auto& n = c.spec.shared.networking;
  if (!n || !n->authorized_master_networks.value) return blocks;
  for (const auto& net : *n->authorized_master_networks.value) {
    if (net) blocks.push_back({{"cidrBlock", net->cidr}, {"displayName", net->name}});
  }
  return blocks;
}

Json Tags(const compute::Cluster& c) {
  // Starting from an object makes a cluster without tags yield {} and not null.
  Json tags = Json::object();
  for (const auto& [k, v] : clusterproviders::GetCloudProviderTags(c)) tags[k] = v;
  return tags;
}

// An effect outside the table gives an empty string. The std::less<> comparator allows the lookup
// by string_view without building a string.
std::string TaintEffect(std::string_view effect) {
  static const std::map<std::string, std::string, std::less<>> kEffects = {
      {"NoEffect", "EFFECT_UNSPECIFIED"},
      {"NoExecute", "NO_EXECUTE"},
      {"NoSchedule", "NO_SCHEDULE"},
      {"PreferNoSchedule", "PREFER_NO_SCHEDULE"}};
  auto it = kEffects.find(effect);
  return it == kEffects.end() ? "" : it->second;
}

// A missing key gives 0, so an omitted count equals a wanted count of zero. The text "3" gives 3,
// and text that does not start with a number gives 0.
int64_t Int(const Json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end()) return 0;
  if (it->is_number()) return it->get<int64_t>();
  // The API's int64 fields may come as strings.
  if (it->is_string()) return std::atoll(it->get<std::string>().c_str());
  return 0;
}

// The view points into the document and is valid only while that lives unchanged; Text returns a
// copy instead.
std::string_view View(const Json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>())
                                            : std::string_view();
}

// The member, or an empty document when absent.
const Json& Member(const Json& doc, const char* key) {
  // A static null gives the returned reference something lasting to point at. The other readers
  // accept it as a document and find nothing in it, so lookups can be chained.
  static const Json kNull;
  auto it = doc.find(key);
  return it == doc.end() ? kNull : *it;
}

// Only a real JSON true counts; the text "true" reads as false.
bool Bool(const Json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_boolean() && it->get<bool>();
}

std::string Text(const Json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

std::string ContainerAPIPath(std::string_view project, std::string_view region) {
  return fmt::format("projects/{}/locations/{}", project, region);
}
// For project "p", region "europe-west2" and resource name "prod" this is
// "projects/p/locations/europe-west2/clusters/prod".
std::string ClusterPath(std::string_view project, const compute::Cluster& c) {
  return fmt::format("{}/clusters/{}", ContainerAPIPath(project, c.spec.shared.region),
                     c.spec.cloud_resource_name);
}
std::string WorkloadIdentityPool(std::string_view project) {
  return fmt::format("{}.svc.id.goog", project);
}

// A cluster being changed (RECONCILING) reads the same as one being created. Any state not listed,
// an empty one included, becomes "Unknown".
std::string MapStatus(std::string_view s) {
  if (s == "PROVISIONING" || s == "RECONCILING") return "Provisioning";
  if (s == "RUNNING") return "Succeeded";
  if (s == "RUNNING_WITH_ERROR" || s == "DEGRADED") return "Degraded";
  if (s == "STOPPING") return "Deleting";
  if (s == "ERROR") return "Failed";
  return "Unknown";
}

// Used both for the pools inside a new cluster and, through CreateNewNodePoolDefinition, for a
// pool added later, so the two ways give equal pools.
Json CreateNodePoolDefinition(const compute::Cluster& cluster, const compute::NodePoolSpec& p) {
  // Without enabled autoscaling an empty object is sent and the minimum and maximum sizes are left
  // out.
  Json autoscaling = Json::object();
  if (p.autoscaling && p.autoscaling->enabled) {
    autoscaling = {{"enabled", true},
                   {"minNodeCount", p.autoscaling->min_size},
                   {"maxNodeCount", p.autoscaling->max_size}};
  }
  Json labels = Json::object();
  if (p.labels.value) {
    for (const auto& [k, v] : *p.labels.value) labels[k] = v;
  }
  Json taints = Json::array();
  if (p.taints.value) {
    for (const auto& t : *p.taints.value) {
      taints.push_back({{"key", t.key}, {"value", t.value}, {"effect", TaintEffect(t.effect)}});
    }
  }
  // The logical name stands in when no cloud name has been assigned.
  return {{"name", p.cloud_resource_name.empty() ? p.logical_name : p.cloud_resource_name},
          {"initialNodeCount", p.size},
          {"locations", p.zones},
          {"autoscaling", std::move(autoscaling)},
          {"management", {{"autoRepair", true}, {"autoUpgrade", true}}},
          {"maxPodsConstraint", {{"maxPodsPerNode", p.max_pods_per_node}}},
          {"config",
           {{"diskSizeGb", p.disk_size},
            {"imageType", p.image},
            {"machineType", p.machine},
            {"labels", std::move(labels)},
            {"preemptible", p.spot && p.spot->enabled},
            {"tags", {cluster.spec.cloud_resource_name}},
            {"oauthScopes",
             {"https://www.googleapis.com/auth/compute",
              "https://www.googleapis.com/auth/devstorage.read_only",
              "https://www.googleapis.com/auth/logging.write",
              "https://www.googleapis.com/auth/monitoring"}},
            {"taints", std::move(taints)}}}};
}

// The parent is the path of an existing cluster, in the form ClusterPath builds.
Json CreateNewNodePoolDefinition(const compute::Cluster& cluster, const compute::NodePoolSpec& pool,
                                 std::string_view cluster_path) {
  return {{"parent", cluster_path}, {"nodePool", CreateNodePoolDefinition(cluster, pool)}};
}

// Fills a base document first, then overwrites or adds the sections the spec asks for. It fails
// when the expected subnet is missing or when a private cluster lacks its settings; no partial
// document is returned.
Result<Json> CreateClusterDefinition(const compute::Cluster& cluster,
                                     const networking::ClusterNetwork& network,
                                     std::string_view project,
                                     const std::vector<std::string>& zones) {
  const auto& s = cluster.spec;
  const compute::GKESpec* gke = GkeSpec(cluster);
  // These are the values sent for a cluster without GKE details. With them, the two load-related
  // entries are replaced below.
  Json addons = {{"cloudRunConfig", Json::object()},
                 {"dnsCacheConfig", Json::object()},
                 {"kalmConfig", Json::object()},
                 {"kubernetesDashboard", Json::object()},
                 {"networkPolicyConfig", Json::object()},
                 {"istioConfig", {{"auth", "AUTH_NONE"}, {"disabled", true}}},
                 {"horizontalPodAutoscaling", Json::object()},
                 {"httpLoadBalancing", Json::object()}};
  Json c = {{"name", s.cloud_resource_name},
            {"description", s.shared.description},
            {"initialClusterVersion", s.shared.version},
            {"resourceLabels", Tags(cluster)},
            {"locations", zones},
            {"network", network.spec.cloud_resource_name},
            {"subnetwork", network.spec.cloud_resource_name},
            {"binaryAuthorization", Json::object()},
            {"identityServiceConfig", Json::object()},
            {"legacyAbac", Json::object()},
            {"podSecurityPolicyConfig", Json::object()},
            {"shieldedNodes", Json::object()},
            {"networkPolicy", {{"enabled", true}, {"provider", "CALICO"}}},
            {"workloadIdentityConfig", {{"identityNamespace", WorkloadIdentityPool(project)}}},
            {"masterAuth", {{"clientCertificateConfig", Json::object()}}},
            {"masterAuthorizedNetworksConfig", Json::object()}};
  // The subnet has to carry the same name as the network, which is also the name sent as
  // "subnetwork" above.
  auto [subnet, found] = network.spec.FindSubnetByName(network.spec.cloud_resource_name);
  if (!found) {
    return Error(fmt::format("network does not have expected subnet {} defined",
                             network.spec.cloud_resource_name));
  }
  // The subnet already exists, so GKE is told not to create one.
  Json ip = {{"useIpAliases", true}, {"createSubnetwork", false}};
  if (subnet.ipv4.provider_details && subnet.ipv4.provider_details->gcp) {
    // Ranges are chosen by type and referred to by the fixed names "pods" and "services", so the
    // subnet's ranges need those names. Other types are ignored.
    for (const auto& r : subnet.ipv4.provider_details->gcp->secondary_ip_ranges) {
      if (r.type == "pods") ip["clusterSecondaryRangeName"] = "pods";
      if (r.type == "services") ip["servicesSecondaryRangeName"] = "services";
    }
  }
  c["ipAllocationPolicy"] = std::move(ip);
  // An empty start time counts as no maintenance window, and no policy is sent.
  if (s.shared.maintenance && !s.shared.maintenance->window_start.empty()) {
    c["maintenancePolicy"] = {
        {"window",
         {{"dailyMaintenanceWindow", {{"startTime", s.shared.maintenance->window_start}}}}}};
  }
  if (gke != nullptr) {
    // The spec says "enable" while the API says "disabled", so the flag is inverted: an unset
    // option becomes disabled = true.
    addons["horizontalPodAutoscaling"] = {
        {"disabled", !gke->enable_horizontal_pod_autoscaler.value_or(false)}};
    addons["httpLoadBalancing"] = {{"disabled", !gke->enable_http_load_balancer.value_or(false)}};
    c["shieldedNodes"] = {{"enabled", gke->enable_shielded_nodes.value_or(false)}};
    // The logging and monitoring keys are sent only when switched on; otherwise they are left out
    // entirely.
    if (gke->enable_stack_driver_logging.value_or(false)) {
      c["loggingService"] = "logging.googleapis.com/kubernetes";
    }
    if (gke->enable_stack_driver_metrics.value_or(false)) {
      c["monitoringService"] = "monitoring.googleapis.com/kubernetes";
    }
  }
  c["addonsConfig"] = std::move(addons);
  if (s.shared.enable_private_cluster.value_or(false)) {
    // A missing provider_details also makes gke null, so it is tested first to let the error name
    // the outermost part that is absent.
    if (!s.shared.provider_details) {
      return Error("spec.providerDetails is required for GKE private networking");
    }
    if (gke == nullptr)
      return Error("spec.providerDetails.gke is required for GKE private networking");
    if (gke->master_ipv4_cidr.empty()) {
      return Error(
          "spec.providerDetails.gke.masterIPV4Cidr is required for GKE private networking");
    }
    c["privateClusterConfig"] = {{"enablePrivateNodes", true},
                                 {"masterIpv4CidrBlock", gke->master_ipv4_cidr}};
  }
  // Without networks the empty config from the base document stays in place.
  Json blocks = MasterNetworks(cluster);
  if (!blocks.empty()) {
    c["masterAuthorizedNetworksConfig"] = {{"cidrBlocks", std::move(blocks)}, {"enabled", true}};
  }
  // "Stable" gives channel STABLE and removes the initial version, because the text is no version
  // number. "1.27" keeps it and gives channel UNSPECIFIED.
  const std::string channel = ChannelOf(s.shared.version);
  c["releaseChannel"] = {{"channel", channel.empty() ? "UNSPECIFIED" : channel}};
  if (!channel.empty()) c.erase("initialClusterVersion");
  Json pools = Json::array();
  for (const auto& p : s.shared.node_pools) {
    if (p) pools.push_back(CreateNodePoolDefinition(cluster, *p));
  }
  c["nodePools"] = std::move(pools);
  return Json{{"projectId", project}, {"cluster", std::move(c)}};
}

// Compares the lists as sets of name and block pairs, so order and repeats do not matter: [x, y,
// x] equals [y, x]. A changed display name alone is a difference.
bool CompareCidrBlocks(const Json& a, const Json& b) {
  using Block = std::pair<std::string_view, std::string_view>;
  auto blocks_of = [](const Json& list) {
    std::vector<Block> out;
    if (!list.is_array()) return out;
    out.reserve(list.size());
    // The pairs are views into a and b, which avoids copies and is sound because both outlive the
    // comparison.
    for (const Json& x : list) out.emplace_back(View(x, "displayName"), View(x, "cidrBlock"));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  };
  return blocks_of(a) == blocks_of(b);
}

// Checks run in a fixed order. A difference in shielded nodes or in a plain version returns at
// once and leaves the later checks to another pass, while network and workload identity changes
// found before it are sent along. The result's update stays empty when nothing differs.
UpdateDefinition CreateUpdateDefinition(const compute::Cluster& cluster, std::string_view project,
                                        const Json& gke) {
  UpdateDefinition d;
  d.name = ClusterPath(project, cluster);
  Json& u = d.update;
  const Json wanted = MasterNetworks(cluster);
  // A config that is off and lists nothing is what creation sends without
  // networks: counting it as present would ask to remove it on every pass.
  const Json& gke_config = Member(gke, "masterAuthorizedNetworksConfig");
  const Json& gke_blocks = gke_config.is_object() ? Member(gke_config, "cidrBlocks") : gke_config;
  const bool has_config =
      gke_config.is_object() &&
      (Bool(gke_config, "enabled") || (gke_blocks.is_array() && !gke_blocks.empty()));
  // Presence on the live side and in the spec decides: only wanted means add, only live means
  // remove, both means compare the blocks. With neither, nothing is sent.
  if (!has_config && !wanted.empty()) {
    u["desiredMasterAuthorizedNetworksConfig"] = {{"cidrBlocks", wanted}, {"enabled", true}};
    d.reasons.push_back("master authorized networks added");
  } else if (has_config && wanted.empty()) {
    u["desiredMasterAuthorizedNetworksConfig"] = {{"enabled", false}};
    d.reasons.push_back("master authorized networks removed");
  } else if (has_config && !CompareCidrBlocks(gke["masterAuthorizedNetworksConfig"].value(
                                                  "cidrBlocks", Json::array()),
                                              wanted)) {
    u["desiredMasterAuthorizedNetworksConfig"] = {{"cidrBlocks", wanted}, {"enabled", true}};
    d.reasons.push_back("master authorized networks changed");
  }
  // Only the presence of the config is tested; the pool named in it is not compared.
  if (!gke.contains("workloadIdentityConfig")) {
    u["desiredWorkloadIdentityConfig"] = {{"identityNamespace", WorkloadIdentityPool(project)}};
    d.reasons.push_back("workload identity enabled");
  }
  // Without GKE details the live setting is left alone. With them, an unset option counts as off,
  // as it does at creation.
  if (const compute::GKESpec* spec = GkeSpec(cluster)) {
    const bool want = spec->enable_shielded_nodes.value_or(false);
    const bool have = gke.contains("shieldedNodes") && Bool(gke["shieldedNodes"], "enabled");
    if (want != have) {
      u["desiredShieldedNodes"] = {{"enabled", want}};
      d.reasons.push_back("shielded nodes enabled");
      return d;
    }
  }
  const std::string& version = cluster.spec.shared.version;
  const std::string channel = ChannelOf(version);
  if (channel.empty()) {
    const std::string master = Text(gke, "currentMasterVersion");
    const std::string node = Text(gke, "currentNodeVersion");
    // The control plane goes first, since GKE nodes may not run a newer version than it. Wanting
    // 1.27 with both at 1.26, the first pass asks for the master version; once that reads 1.27,
    // the next asks for the nodes.
    if (master != version) {
      u["desiredMasterVersion"] = version;
      d.reasons.push_back(fmt::format("cluster version changed from {} to {}", master, version));
      return d;
    }
    if (node != version) {
      u["desiredNodeVersion"] = version;
      d.reasons.push_back(fmt::format("node version changed from {} to {}", node, version));
      return d;
    }
  } else {
    const std::string have =
        gke.contains("releaseChannel") ? Text(gke["releaseChannel"], "channel") : "";
    // On a channel GKE picks the versions, so only the channel is compared. This branch does not
    // return, so the checks below still run in the same pass.
    if (!gke.contains("releaseChannel") || have != channel) {
      u["desiredReleaseChannel"] = {{"channel", channel}};
      d.reasons.push_back(fmt::format("release channel changed from {} to {}",
                                      have.empty() ? "none" : have, channel));
    }
  }
  const Json& pools = Member(gke, "nodePools");
  for (const auto& p : cluster.spec.shared.node_pools) {
    if (!p || !pools.is_array()) continue;
    auto it = std::find_if(pools.begin(), pools.end(), [&](const Json& g) {
      // Live pools are matched by cloud name. A pool that is not there yet is skipped, as there is
      // nothing to compare.
      return View(g, "name") == p->cloud_resource_name;
    });
    if (it == pools.end()) continue;
    const Json& a = Member(*it, "autoscaling");
    // A pool without autoscaling settings is compared as if it had the default ones.
    const compute::AutoScalingOptions want = p->autoscaling.value_or(compute::AutoScalingOptions{});
    if (want.enabled != Bool(a, "enabled") || want.min_size != Int(a, "minNodeCount") ||
        want.max_size != Int(a, "maxNodeCount")) {
      u["desiredNodePoolId"] = p->cloud_resource_name;
      u["desiredNodePoolAutoscaling"] = {{"enabled", want.enabled},
                                         {"maxNodeCount", want.max_size},
                                         {"minNodeCount", want.min_size}};
    }
    break;
  }
  if (gke.contains("podSecurityPolicyConfig") && Bool(gke["podSecurityPolicyConfig"], "enabled")) {
    // An object without "enabled" is what switches the policy off.
    u["desiredPodSecurityPolicyConfig"] = Json::object();
    d.reasons.push_back("pod security policy disabled");
  }
  return d;
}

// Starts from the live labels and sets only the cluster's own tags, so labels added elsewhere
// survive: live {a: 1, x: 9} with tag a = 2 gives {a: 2, x: 9}. Returns nothing when every tag
// already matches.
std::optional<Json> CreateUpdateLabelDefinition(const compute::Cluster& cluster, const Json& gke) {
  Json labels = gke.value("resourceLabels", Json::object());
  if (!labels.is_object()) labels = Json::object();
  bool differs = false;
  for (const auto& [k, v] : clusterproviders::GetCloudProviderTags(cluster)) {
    if (labels.value(k, "") != v) {
      labels[k] = v;
      differs = true;
    }
  }
  if (!differs) return std::nullopt;
  // The full set is sent because the request replaces all labels. The fingerprint lets the API
  // refuse it if the labels have changed since they were read.
  return Json{{"resourceLabels", std::move(labels)},
              {"labelFingerprint", Text(gke, "labelFingerprint")}};
}

// Gives one change at a time, image before zones; when both differ, the zones follow on a later
// call made with the updated pool. An empty object means there is nothing to do.
Json CreateNodePoolUpdateDefinition(const compute::NodePoolSpec& pool, const Json& g) {
  const Json config = g.value("config", Json::object());
  if (pool.image != Text(config, "imageType")) return {{"imageType", pool.image}};
  // The sorted copy serves only the comparison, so zones b, a match a live list a, b. The request
  // carries the zones in the spec's order.
  std::vector<std::string> sorted = pool.zones;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> have;
  for (const Json& z : g.value("locations", Json::array())) {
    if (z.is_string()) have.push_back(z.get<std::string>());
  }
  if (sorted != have) return {{"locations", pool.zones}};
  return Json::object();
}

}  // namespace tq::server::cloudinfra::clusters::providers::gke
