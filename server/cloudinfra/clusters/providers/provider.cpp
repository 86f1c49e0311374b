/*
 * Supplies the option setters that fill a ProviderOpts, and derives cloud tags and a short version
 * text from cluster data. A setter only returns a closure; the field is written when the closure
 * is applied, so of two options for one field the later one wins. The tag helpers stack: node pool
 * tags start from the cluster's tags and add one more.
 */
#include "server/cloudinfra/clusters/providers/provider.h"

#include <utility>

#include "lib/base/semver.h"
#include "lib/kube/unstructured.h"
#include "pkg/common/keys.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/nodepool.h"

namespace tq::server::cloudinfra::clusters::providers {

ProviderOption WithCloudSession(std::any session) {
  // The session is copied out of the closure, not moved, so one option can be applied to several
  // ProviderOpts.
  return [session = std::move(session)](ProviderOpts& opts) { opts.CloudSession = session; };
}
ProviderOption WithNetwork(networking::ClusterNetwork* network) {
  // Only the pointer is captured; the network stays the caller's and must outlive its use.
  return [network](ProviderOpts& opts) { opts.Network = network; };
}
ProviderOption WithReadOnly() {
  return [](ProviderOpts& opts) { opts.ReadOnly = true; };
}
ProviderOption WithClient(kube::Client* client) {
  return [client](ProviderOpts& opts) { opts.Client = client; };
}
ProviderOption WithClusterSecret(std::shared_ptr<const kube::Unstructured> secret) {
  return [secret = std::move(secret)](ProviderOpts& opts) { opts.ClusterSecret = secret; };
}
ProviderOption WithCondObserverSrc(observe::CondObserverSource source) {
  return [source = std::move(source)](ProviderOpts& opts) { opts.CondObserverSrc = source; };
}

std::map<std::string, std::string> GetCloudProviderTags(const compute::Cluster& cluster) {
  static constexpr std::pair<std::string_view, std::string_view> kTags[] = {
      {"tessary-instance", common::kLabelTessaryID},
      {"tessary-workspace", common::kLabelWorkspaceID},
      {"tessary-cluster", common::kLabelClusterID},
      {"tessary-managed", common::kLabelManaged}};
  std::map<std::string, std::string> tags;
  const auto& labels = cluster.GetLabels();
  for (const auto& [tag, label] : kTags) {
    // Presence decides, not content: a label with an empty value still gives a tag, and an absent
    // one gives none.
    if (auto it = labels.find(std::string(label)); it != labels.end()) {
      tags.emplace(tag, it->second);
    }
  }
  return tags;
}

std::map<std::string, std::string> GetClusterNodepoolTags(const compute::Cluster& cluster,
                                                          const compute::NodePoolSpec& pool) {
  std::map<std::string, std::string> tags = GetCloudProviderTags(cluster);
  std::string value = pool.cloud_resource_name;
  if (pool.labels.value) {
    if (auto it = pool.labels.value->find(std::string(common::kLabelNodePool));
        it != pool.labels.value->end()) {
      // The label wins over cloud_resource_name whenever it is present: "pool-a" with the label
      // "from-label" gives "from-label".
      value = it->second;
    }
  }
  tags["tessary-nodepool"] = std::move(value);
  return tags;
}

std::string GetMajorMinorVersion(std::string_view version) {
  Result<semver::Version> v = semver::Parse(version);
  if (!v) return "";
  return fmt::format("{}.{}", v->major, v->minor);
}

}  // namespace tq::server::cloudinfra::clusters::providers
