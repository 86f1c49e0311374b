// The questions of an access request. The one file of the package that
// builds typed clusters and claims (through the shared pickers).
#include "cli/pkg/cmd/tq/access/access.h"
#include "cli/pkg/cmd/utils/cluster/cluster.h"
#include "cli/pkg/cmd/utils/factory.h"
#include "cli/pkg/cmd/utils/namespaceclaims/namespaceclaims.h"
#include "lib/base/clock.h"
#include "lib/json/json.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/quota.h"

namespace tq::cmd::access {
namespace {

// Converts a typed object by writing it as JSON text and parsing that again, so the rest of the
// package handles plain documents. A failure in either step is returned.
template <class T>
Result<json::Value> ToJson(const T& object) {
  TQ_ASSIGN_OR_RETURN(std::string text, object.MarshalJSON());
  return json::Parse(text);
}

}  // namespace

// Asks only for what the request lacks, in a fixed order: the cluster first, since the role list
// and the claim lookup both depend on it, then the role, which decides whether a namespace is
// needed. Answers for cluster and namespace are written back into request.
Result<json::Value> GenerateAccessRoleBindingWithUX(utils::Factory& f, const WorkspaceKey& ws,
                                                    AccessRequest& request, const Context& ctx,
                                                    const term::Stdio& io) {
  // Cluster.
  apis::compute::v2beta1::Cluster cluster;
  if (!request.ClusterUniqueName.empty()) {
    TQ_ASSIGN_OR_RETURN(
        cluster, utils::cluster::GetWorkspaceCluster(f.Client(), request.ClusterUniqueName, ws));
  } else {
    TQ_ASSIGN_OR_RETURN(cluster, utils::cluster::ChooseClusterWithMessage(
                                     f.Client(), ws, "Cluster to assume access to", io));
    // Written back so that the caller can name the chosen cluster in its messages.
    request.ClusterUniqueName = cluster.UniqueName(ws);
  }
  TQ_ASSIGN_OR_RETURN(request.Cluster, ToJson(cluster));

  // Role.
  json::Value role;
  if (!request.Role.empty()) {
    TQ_ASSIGN_OR_RETURN(auto found, GetAccessRole(f, ws, request.Role));
    // A role given by name must exist; there is no fallback to the list.
    if (!found) {
      return Errorf("no role exists in the current workspace called {}", request.Role);
    }
    role = std::move(*found);
  } else if (request.accessMode == kAccessCluster) {
    // Whether cluster-wide roles are offered here depends on the cluster's workspace; the other
    // mode below leaves them out in each case.
    TQ_ASSIGN_OR_RETURN(role, ChooseAccessRole(f, ws, request.Cluster, io));
  } else {
    TQ_ASSIGN_OR_RETURN(role, ChooseAccessRoleWithDefault(f, ws, "", false, io));
  }

  // Namespace claim, for a role that is not cluster-wide.
  std::optional<json::Value> claim;
  // Anything but a boolean true counts as not cluster-wide and therefore leads to the namespace
  // step.
  auto spec = role.find("spec");
  bool cluster_scoped = spec != role.end() && spec->is_object() && spec->contains("clusterScope") &&
                        (*spec)["clusterScope"].is_boolean() && (*spec)["clusterScope"].get<bool>();
  if (!cluster_scoped) {
    apis::compute::v2beta1::NamespaceClaim found;
    if (!request.Namespace.empty()) {
      // The lookup uses the cluster's plain metadata name, not the unique name, which may carry a
      // workspace prefix.
      TQ_ASSIGN_OR_RETURN(found, utils::namespaceclaims::GetNamespaceClaimByNamespace(
                                     f, ws, cluster.metadata.name, request.Namespace));
    } else {
      TQ_ASSIGN_OR_RETURN(found, utils::namespaceclaims::ChooseNamespaceClaim(
                                     f, ws, cluster.metadata.name, "", io));
    }
    request.Namespace = found.spec.name;
    TQ_ASSIGN_OR_RETURN(claim, ToJson(found));
  }

  // The clock is read after the last question, so time spent at the prompts does not shorten the
  // access. It comes from the context, so a context with another clock changes the result.
  const TimePoint expiry = ctx.GetClock().Now() + request.Expiration;
  return GenerateAccessRoleBinding(f, ws, request.Cluster, role, claim ? &*claim : nullptr, expiry);
}

}  // namespace tq::cmd::access
