// The DNS group: zones the platform creates or adopts in a cloud's DNS
// service, owned by a workspace (DNSZone) or platform-wide (GlobalDNSZone).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/kube/selector.h"
#include "pkg/apis/core/v1alpha1/object.h"
#include "pkg/apis/core/v1alpha1/references.h"
#include "server/cloudinfra/dns/apis/dns/v2beta1/group.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/codec.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/references.h"

namespace tq::apis::dns::v2beta1 {

namespace core = tq::apis::core::v1alpha1;

using CloudAccessConfigReference = networking::v2beta1::CloudAccessConfigReference;

// Declared early to break a cycle: DNSZoneRef takes this class by reference, while the class
// itself returns a DNSZoneRef.
class GlobalOrScopedDNSZone;

// Names a zone of either kind. {"team", "z"} and {"", "z"} are different references, so a global
// zone and a namespaced one may share a name without being confused.
struct DNSZoneRef {
  std::string namespace_;  // empty for a GlobalDNSZone
  std::string name;
  // The namespace is optional in JSON because references to global zones have none. The C++ member
  // needs its trailing underscore, since "namespace" is a keyword; the JSON key has none.
  static constexpr auto kJsonFields = json::Fields{json::Opt("namespace", &DNSZoneRef::namespace_),
                                                   json::Req("name", &DNSZoneRef::name)};
  bool operator==(const DNSZoneRef&) const = default;

  // Namespace and name both equal the zone's, exactly.
  bool Is(const GlobalOrScopedDNSZone& zone) const;
};

// An absent reference refers to no zone.
bool Is(const std::optional<DNSZoneRef>& ref, const GlobalOrScopedDNSZone& zone);

using DNSZoneType = std::string;

// Adds no fields of its own; what carries information is whether the optional block in
// DNSZoneProviderDetails is present.
struct AWSDNSZoneParameters : networking::v2beta1::EmptyRecord {};
struct GCPDNSZoneParameters : networking::v2beta1::EmptyRecord {};

struct AzureDNSZoneParameters {
  std::string resource_group;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("resourceGroup", &AzureDNSZoneParameters::resource_group)};
};

// Nothing in this type ties the value of type to the block that is filled in, so code that reads a
// block has to check that it is present.
struct DNSZoneProviderDetails {
  DNSZoneType type;
  std::optional<AWSDNSZoneParameters> aws;
  std::optional<GCPDNSZoneParameters> gcp;
  std::optional<AzureDNSZoneParameters> azure;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("type", &DNSZoneProviderDetails::type),
                   json::Opt("aws", &DNSZoneProviderDetails::aws),
                   json::Opt("gcp", &DNSZoneProviderDetails::gcp),
                   json::Opt("azure", &DNSZoneProviderDetails::azure)};
};

using DNSZoneClusterAvailabilityMode = std::string;
// The mode is a plain string, so the type itself does not limit it to these two values.
inline constexpr std::string_view kAvailabilityDirect = "direct";
inline constexpr std::string_view kAvailabilityCreateChildZone = "createChildZone";

// NameChild reads neither mode nor selectors; deciding whether a cluster qualifies is left to the
// caller.
struct DNSZoneClusterAvailability {
  DNSZoneClusterAvailabilityMode mode;
  kube::LabelSelector selectors;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("mode", &DNSZoneClusterAvailability::mode),
                   json::Req("selectors", &DNSZoneClusterAvailability::selectors)};

  // The name of the child zone made for a cluster: "<key>-<cluster>".
  std::string NameChild(const core::WorkspaceKey& key, std::string_view cluster_name,
                        std::string_view stage) const;
};

struct DNSZoneAppAvailability {
  std::string stage;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("stage", &DNSZoneAppAvailability::stage)};
};

// One spec serves both zone kinds, so some fields matter to one kind more than to the other. The
// JSON keys are part of the stored format: renaming a C++ member leaves them alone, while editing
// a string here changes what existing objects decode to.
struct DNSZoneSpec {
  std::string provider;
  std::optional<CloudAccessConfigReference> cloud_access_config_ref;
  // Can point to either kind of zone: an empty namespace in the reference means a global parent.
  std::optional<DNSZoneRef> parent_zone;
  std::string domain;
  bool private_ = false;
  std::optional<core::Ownership> network;
  std::optional<DNSZoneProviderDetails> provider_details;
  // When empty, CloudResourceName() derives a name from the object, with a different pattern for
  // each kind.
  std::string cloud_resource_name;
  bool unmanaged = false;
  std::optional<DNSZoneClusterAvailability> available_to_clusters;
  std::optional<DNSZoneAppAvailability> available_to_apps;
  bool manual_child_zone_creation = false;
  // Consulted by GlobalDNSZone::AllocatedToWorkspace; the namespaced kind decides by its own
  // workspace and ignores this field.
  std::optional<core::ResourceAllocation> allocation;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("provider", &DNSZoneSpec::provider),
                   json::Opt("cloudAccessConfigRef", &DNSZoneSpec::cloud_access_config_ref),
                   json::Opt("parentZone", &DNSZoneSpec::parent_zone),
                   json::Req("domain", &DNSZoneSpec::domain),
                   json::Req("private", &DNSZoneSpec::private_),
                   json::Opt("network", &DNSZoneSpec::network),
                   json::Opt("providerDetails", &DNSZoneSpec::provider_details),
                   json::Opt("cloudResourceName", &DNSZoneSpec::cloud_resource_name),
                   json::Opt("unmanaged", &DNSZoneSpec::unmanaged),
                   json::Opt("availableToClusters", &DNSZoneSpec::available_to_clusters),
                   json::Opt("availableToApps", &DNSZoneSpec::available_to_apps),
                   json::Opt("manualChildZoneCreation", &DNSZoneSpec::manual_child_zone_creation),
                   json::Opt("allocation", &DNSZoneSpec::allocation)};
};

// A type apart from AzureDNSZoneParameters, although the field is the same: that one belongs to
// the spec, this one to the status.
struct DNSZoneProviderStatusAzure {
  std::string resource_group;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("resourceGroup", &DNSZoneProviderStatusAzure::resource_group)};
};

struct DNSZoneProviderStatus {
  std::optional<DNSZoneProviderStatusAzure> azure;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("azure", &DNSZoneProviderStatus::azure)};
};

// Inline places the fields of common beside nameservers in the JSON instead of under a key of
// their own. A field added here must therefore not reuse a name from CommonStatus.
struct DNSZoneStatus {
  core::CommonStatus common;
  std::vector<std::string> nameservers;
  bool delegated = false;
  std::string txtrecord;
  std::string zone_id;
  DNSZoneProviderStatus provider_status;
  static constexpr auto kJsonFields =
      json::Fields{json::Inline(&DNSZoneStatus::common),
                   json::Req("nameservers", &DNSZoneStatus::nameservers),
                   json::Req("delegated", &DNSZoneStatus::delegated),
                   json::Opt("txtrecord", &DNSZoneStatus::txtrecord),
                   json::Opt("zoneID", &DNSZoneStatus::zone_id),
                   json::Req("providerStatus", &DNSZoneStatus::provider_status)};
};

// What code needs to treat both zone kinds alike.
class GlobalOrScopedDNSZone {
 public:
  // Virtual so that a zone can be destroyed through a pointer to this interface.
  virtual ~GlobalOrScopedDNSZone() = default;
  // This interface does not derive from core::Object, so metadata such as name and namespace is
  // reached through here. The reference is to the zone itself, not to a copy.
  virtual core::Object& AsObject() = 0;
  virtual const core::Object& AsObject() const = 0;

  virtual bool AllocatedToWorkspace(const core::WorkspaceKey& key) const = 0;
  virtual std::string CloudResourceName() const = 0;
  virtual DNSZoneRef GetRef() const = 0;
  virtual DNSZoneSpec& GetZoneSpec() = 0;
  virtual const DNSZoneSpec& GetZoneSpec() const = 0;
  virtual DNSZoneStatus& GetZoneStatus() = 0;
  virtual const DNSZoneStatus& GetZoneStatus() const = 0;
  virtual bool IsGlobal() const = 0;
  // Not virtual: it builds on GetZoneStatus(), so both kinds get it without an override.
  const core::Status& GetStatus() const { return GetZoneStatus().common.status; }
};

// Joins the object machinery of core::Kind with the zone interface and holds the data both kinds
// share. What differs stays pure virtual for the concrete kind: allocation, cloud name, reference
// and scope.
template <class Self, class ListSelf>
struct ZoneBase : core::Kind<Self, ListSelf>, GlobalOrScopedDNSZone {
  DNSZoneSpec spec;
  DNSZoneStatus status;
  // Points into this object, so the pointer is not null and is valid as long as the zone lives.
  core::CommonStatus* GetCommonStatus() override { return &status.common; }
  // The conversion goes through the core::Kind base; code that holds the zone interface alone has
  // no such path.
  core::Object& AsObject() override { return *this; }
  const core::Object& AsObject() const override { return *this; }
  DNSZoneSpec& GetZoneSpec() override { return spec; }
  const DNSZoneSpec& GetZoneSpec() const override { return spec; }
  DNSZoneStatus& GetZoneStatus() override { return status; }
  const DNSZoneStatus& GetZoneStatus() const override { return status; }
};

// Declared first because the zone names its list type as a template argument, while the list is
// defined in terms of the zone.
struct DNSZoneList;
struct DNSZone : ZoneBase<DNSZone, DNSZoneList> {
  // The namespaced scope matches GetRef() and IsGlobal() below; the three have to change together.
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "DNSZone", "dnszones", core::kNamespaced};
  static constexpr auto kJsonFields = core::KindFields<DNSZone>(
      json::Req("spec", &DNSZone::spec), json::Req("status", &DNSZone::status));

  // Only the zone's own workspace.
  bool AllocatedToWorkspace(const core::WorkspaceKey& key) const override;
  // spec.cloudResourceName, else "<namespace>-<name>".
  std::string CloudResourceName() const override;
  // Returns copies of both strings, so the reference stays usable after the zone is gone and does
  // not follow later changes.
  DNSZoneRef GetRef() const override { return {GetNamespace(), GetName()}; }
  bool IsGlobal() const override { return false; }
};
struct DNSZoneList : core::KindList<DNSZoneList, DNSZone> {};
TQ_EXTERN_KIND(DNSZone);

struct GlobalDNSZoneList;
// Has the same spec and status as DNSZone but belongs to no namespace, so access rests on the
// allocation in its spec.
struct GlobalDNSZone : ZoneBase<GlobalDNSZone, GlobalDNSZoneList> {
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "GlobalDNSZone", "globaldnszones",
                                        core::kGlobalScope};
  static constexpr auto kJsonFields = core::KindFields<GlobalDNSZone>(
      json::Req("spec", &GlobalDNSZone::spec), json::Req("status", &GlobalDNSZone::status));

  // No allocation: no workspace; otherwise the allocation decides.
  bool AllocatedToWorkspace(const core::WorkspaceKey& key) const override;
  // spec.cloudResourceName, else "global-<name>".
  std::string CloudResourceName() const override;
  // The namespace is fixed to empty instead of being read from the object. DNSZoneRef::Is compares
  // with the object's namespace, so this reference matches its own zone only while that namespace
  // is empty.
  DNSZoneRef GetRef() const override { return {"", GetName()}; }
  bool IsGlobal() const override { return true; }
};
struct GlobalDNSZoneList : core::KindList<GlobalDNSZoneList, GlobalDNSZone> {};
TQ_EXTERN_KIND(GlobalDNSZone);

// The group's kinds in registration order, and factories by kind name.
std::vector<const core::KindInfo*> Kinds();
// The caller owns the returned object. It comes back as the common base type, so the kind-specific
// parts need a cast.
std::unique_ptr<core::Object> New(std::string_view kind);
std::unique_ptr<core::ObjectList> NewList(std::string_view kind);

}  // namespace tq::apis::dns::v2beta1
