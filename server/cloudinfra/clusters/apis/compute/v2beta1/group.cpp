/*
 * Gathers the compute kinds in one KindSet and forwards the group's lookup and factory functions
 * to it, so a kind becomes known by joining that type list.
 */
#include "server/cloudinfra/clusters/apis/compute/v2beta1/group.h"

#include "pkg/apis/core/v1alpha1/kindset.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/nodepool.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/quota.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/registry.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/updates.h"

namespace tq::apis::compute::v2beta1 {

namespace {
using Group = core::KindSet<Cluster, ClusterPlan, ContainerRegistry, GlobalContainerRegistry,
                            KubernetesUpdate, NamespaceClaim, NodePool, NodePoolUpdate, QuotaLimit>;
}  // namespace

// Follows the order of the type list, which the group test compares position by position;
// inserting a kind shifts those after it.
std::vector<const core::KindInfo*> Kinds() { return Group::Infos(); }
std::unique_ptr<core::Object> New(std::string_view kind) { return Group::New(kind); }
std::unique_ptr<core::ObjectList> NewList(std::string_view kind) { return Group::NewList(kind); }

}  // namespace tq::apis::compute::v2beta1
