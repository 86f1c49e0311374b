#include "server/cloudinfra/clusters/apis/compute/v2beta1/group.h"

#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/registry.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/updates.h"

namespace tq::apis::compute::v2beta1 {
namespace {

template <class K>
bool Is(std::string_view kind) {
  return kind == K::kInfo.kind;
}

}  // namespace

std::vector<const core::KindInfo*> Kinds() {
  return {&Cluster::kInfo,           &ClusterPlan::kInfo,
          &ContainerRegistry::kInfo, &GlobalContainerRegistry::kInfo,
          &KubernetesUpdate::kInfo,  &NamespaceClaim::kInfo,
          &NodePool::kInfo,          &NodePoolUpdate::kInfo,
          &QuotaLimit::kInfo};
}

std::unique_ptr<core::Object> New(std::string_view kind) {
  if (Is<Cluster>(kind)) return std::make_unique<Cluster>();
  if (Is<ClusterPlan>(kind)) return std::make_unique<ClusterPlan>();
  if (Is<ContainerRegistry>(kind)) return std::make_unique<ContainerRegistry>();
  if (Is<GlobalContainerRegistry>(kind)) return std::make_unique<GlobalContainerRegistry>();
  if (Is<KubernetesUpdate>(kind)) return std::make_unique<KubernetesUpdate>();
  if (Is<NamespaceClaim>(kind)) return std::make_unique<NamespaceClaim>();
  if (Is<NodePool>(kind)) return std::make_unique<NodePool>();
  if (Is<NodePoolUpdate>(kind)) return std::make_unique<NodePoolUpdate>();
  if (Is<QuotaLimit>(kind)) return std::make_unique<QuotaLimit>();
  return nullptr;
}

std::unique_ptr<core::ObjectList> NewList(std::string_view kind) {
  auto obj = New(kind);
  return obj ? obj->ListType() : nullptr;
}

}  // namespace tq::apis::compute::v2beta1
