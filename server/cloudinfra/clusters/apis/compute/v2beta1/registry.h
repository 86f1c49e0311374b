// ContainerRegistry and GlobalContainerRegistry: image-pull credentials
// delivered to selected clusters and namespaces.
#pragma once

#include <optional>
#include <string>

#include "lib/kube/selector.h"
#include "pkg/apis/core/v1alpha1/plans.h"
#include "pkg/apis/core/v1alpha1/references.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/common.h"

namespace tq::apis::compute::v2beta1 {

using ContainerRegistryType = std::string;

struct ContainerRegistryTarget {
  kube::LabelSelector cluster;
  // The underscore avoids the C++ keyword; the JSON key stays "namespace".
  kube::LabelSelector namespace_;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("cluster", &ContainerRegistryTarget::cluster),
                   json::Req("namespace", &ContainerRegistryTarget::namespace_)};
};

// Carries a reference to the secret and not the credentials themselves, so whoever needs them has
// to look the secret up.
struct UnmanagedContainerRegistryParameters {
  std::optional<core::SecretReference> secret;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("secret", &UnmanagedContainerRegistryParameters::secret)};
};

// Nothing here ties the type string to the presence of unmanaged, so test the optional itself
// before reading its parameters.
struct ContainerRegistryProviderDetails {
  ContainerRegistryType type;
  std::optional<UnmanagedContainerRegistryParameters> unmanaged;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("type", &ContainerRegistryProviderDetails::type),
                   json::Opt("unmanaged", &ContainerRegistryProviderDetails::unmanaged)};
};

struct ContainerRegistrySpec {
  ContainerRegistryTarget target;
  std::string provider;
  // The provider string stands on its own and may come without details, so check this before
  // reading the type inside it.
  std::optional<ContainerRegistryProviderDetails> provider_details;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("target", &ContainerRegistrySpec::target),
                   json::Req("provider", &ContainerRegistrySpec::provider),
                   json::Opt("providerDetails", &ContainerRegistrySpec::provider_details)};
};

struct ContainerRegistryStatus {
  core::CommonStatus common;
  // Both common and routing are inlined into one JSON object, so their keys share a level with
  // pullSecret and must stay distinct.
  core::RoutingStatus routing;
  std::optional<core::SecretReference> pull_secret;
  static constexpr auto kJsonFields =
      json::Fields{json::Inline(&ContainerRegistryStatus::common),
                   json::Inline(&ContainerRegistryStatus::routing),
                   json::Opt("pullSecret", &ContainerRegistryStatus::pull_secret)};
};

// What code needs to handle either registry kind.
class ContainerRegistryObject {
 public:
  // Virtual so that a registry of either kind can be destroyed through a pointer to this
  // interface.
  virtual ~ContainerRegistryObject() = default;
  virtual ContainerRegistrySpec& GetContainerRegistrySpec() = 0;
  virtual ContainerRegistryStatus& GetContainerRegistryStatus() = 0;
  virtual bool IsGlobal() const = 0;
  // This and the two getters below are built on the pure virtual accessors, so a kind need not
  // override them. They return references into the registry: writes change the object in place,
  // and the reference must not outlive it.
  core::RoutingStatus& GetRoutingStatus() { return GetContainerRegistryStatus().routing; }
  kube::LabelSelector& GetClusterTarget() { return GetContainerRegistrySpec().target.cluster; }
  kube::LabelSelector& GetNamespaceTarget() { return GetContainerRegistrySpec().target.namespace_; }
};

// Stores spec and status once for both registry kinds and implements the accessors over them.
// IsGlobal stays pure, so this base cannot be instantiated; each kind adds it along with its own
// kInfo and kJsonFields, which have to name the concrete type.
template <class Self, class ListSelf>
struct RegistryBase : core::Kind<Self, ListSelf>, ContainerRegistryObject {
  ContainerRegistrySpec spec;
  ContainerRegistryStatus status;
  core::CommonStatus* GetCommonStatus() override { return &status.common; }
  ContainerRegistrySpec& GetContainerRegistrySpec() override { return spec; }
  ContainerRegistryStatus& GetContainerRegistryStatus() override { return status; }
};

struct ContainerRegistryList;
struct ContainerRegistry : RegistryBase<ContainerRegistry, ContainerRegistryList> {
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "ContainerRegistry",
                                        "containerregistries", core::kNamespaced};
  // Both members are inherited, so these member pointers have RegistryBase as their class, not
  // ContainerRegistry. Renaming spec or status in the base breaks the field lists of both kinds.
  static constexpr auto kJsonFields = core::KindFields<ContainerRegistry>(
      json::Req("spec", &ContainerRegistry::spec), json::Req("status", &ContainerRegistry::status));
  // Has to agree with the scope in kInfo, since the two are stated separately: namespaced here,
  // global in the other kind.
  bool IsGlobal() const override { return false; }
};
struct ContainerRegistryList : core::KindList<ContainerRegistryList, ContainerRegistry> {};
TQ_EXTERN_KIND(ContainerRegistry);

struct GlobalContainerRegistryList;
// Same spec and status as ContainerRegistry; only the names, the scope and the answer of IsGlobal
// differ, so code written against ContainerRegistryObject handles both.
struct GlobalContainerRegistry
    : RegistryBase<GlobalContainerRegistry, GlobalContainerRegistryList> {
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "GlobalContainerRegistry",
                                        "globalcontainerregistries", core::kGlobalScope};
  static constexpr auto kJsonFields = core::KindFields<GlobalContainerRegistry>(
      json::Req("spec", &GlobalContainerRegistry::spec),
      json::Req("status", &GlobalContainerRegistry::status));
  bool IsGlobal() const override { return true; }
};
struct GlobalContainerRegistryList
    : core::KindList<GlobalContainerRegistryList, GlobalContainerRegistry> {};
TQ_EXTERN_KIND(GlobalContainerRegistry);

}  // namespace tq::apis::compute::v2beta1
