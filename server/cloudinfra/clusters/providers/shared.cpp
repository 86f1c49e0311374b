/*
 * Gives the cluster providers a short way to build a Status and a single way to find the network a
 * cluster belongs to. The network lookup tries the cheapest source first: one handed in by the
 * caller, then the cluster's own reference read from the management cluster.
 */
#include "server/cloudinfra/clusters/providers/shared.h"

#include "lib/json/record.h"
#include "lib/kube/client.h"
#include "lib/kube/unstructured.h"
#include "pkg/utils/kubernetes/kubernetes.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"

namespace tq::server::cloudinfra::clusters::providers {

Status MakeStatus(std::string name, std::string detail, std::string state, int64_t count) {
  Status s;
  s.Name = std::move(name);
  s.Detail = std::move(detail);
  s.Status = std::move(state);
  s.NodeCount = count;
  return s;
}

Result<networking::ClusterNetwork> FindClusterNetwork(const networking::ClusterNetwork* given,
                                                      kube::Client* client,
                                                      const compute::Cluster& cluster) {
  // A given network is returned as a copy, and neither the reference nor the client is looked at.
  if (given != nullptr) return *given;
  const auto& n = cluster.spec.shared.networking;
  if (!n || !n->network_ref) return Error("no network reference defined");
  if (client == nullptr) return Error("no network resource found");
  const auto& info = networking::ClusterNetwork::kInfo;
  // Only the identity is filled in before the read. Group, version and kind come from the
  // ClusterNetwork type; the reference supplies just namespace and name.
  kube::Unstructured u;
  u.Object()["apiVersion"] = fmt::format("{}/{}", info.group, info.version);
  u.Object()["kind"] = std::string(info.kind);
  u.Object()["metadata"] = {{"namespace", n->network_ref->namespace_},
                            {"name", n->network_ref->name}};
  TQ_ASSIGN_OR_RETURN(bool exists, utils::kubernetes::GetIfExists(*client, u));
  if (!exists) return Error("no network resource found");
  networking::ClusterNetwork out;
  // Goes through JSON text to turn the untyped object into the typed one; a decoding error is
  // returned to the caller.
  TQ_TRY(json::Decode(u.Object().dump(), out));
  return out;
}

}  // namespace tq::server::cloudinfra::clusters::providers
