// The package API group: chart packages, their releases on clusters,
// version updates, chart repositories and repository releases.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/record.h"
#include "lib/kube/meta.h"
#include "lib/kube/selector.h"
#include "pkg/apis/core/v1alpha1/object.h"
#include "pkg/apis/core/v1alpha1/plans.h"
#include "pkg/apis/core/v1alpha1/references.h"
#include "pkg/apis/core/v1alpha1/status.h"
#include "server/package/apis/package/v2beta1/group.h"

namespace tq::apis::package::v2beta1 {

namespace core = tq::apis::core::v1alpha1;

// ---- Package --------------------------------------------------------------

struct GitSource {
  // Optional, so a source without a pull secret differs from one whose reference is present but
  // blank.
  std::optional<core::SecretReference> git_pull_secrets;
  std::string url;
  // The table must stay below the members it points to, because a static member's initializer sees
  // just what is declared above it. Renaming a member leaves the JSON unchanged; editing the
  // quoted key changes the stored format.
  static constexpr auto kJsonFields = json::Fields{
      json::Opt("gitPullSecrets", &GitSource::git_pull_secrets), json::Opt("url", &GitSource::url)};
};

// All three are plain strings, so in memory an unset value and an empty one look the same.
struct HelmSource {
  std::string name;
  std::string url;
  std::string version;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("name", &HelmSource::name), json::Opt("url", &HelmSource::url),
                   json::Opt("version", &HelmSource::version)};
};

// The type allows git, helm, both or neither and does not pick one. Code that reads it has to test
// each optional before dereferencing.
struct ChartSource {
  std::optional<GitSource> git;
  std::optional<HelmSource> helm;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("git", &ChartSource::git), json::Opt("helm", &ChartSource::helm)};
};

// The value is held as text, so a number or boolean meant for the chart is carried here in its
// string form.
struct UserValue {
  std::string name;
  std::string description;
  std::string value;
  static constexpr auto kJsonFields = json::Fields{
      json::Opt("name", &UserValue::name), json::Opt("description", &UserValue::description),
      json::Opt("value", &UserValue::value)};
};

// The namespace and name of a service account in a cluster (as the
// cloud-access group's record of the same name).
struct ClusterServiceAccount {
  // The trailing underscore is there because namespace is a C++ keyword; the JSON key has none.
  std::string namespace_;
  std::string name;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("namespace", &ClusterServiceAccount::namespace_),
                   json::Req("name", &ClusterServiceAccount::name)};
};

// "ExternalDNS", "ClusterAutoscaler", "CertManager", "None",
// "TerraformExecutor".
using WorkloadIdentityRole = std::string;

struct AWSWorkloadIdentityProviderDetails {
  std::vector<std::string> iam_policies;
  // Held as raw JSON, so the policy's structure is not modelled here. The optional separates no
  // policy at all from one that is present but empty.
  std::optional<json::RawJson> custom_iam_policy;
  std::vector<std::string> helm_service_account_annotations_paths;
  static constexpr auto kJsonFields = json::Fields{
      json::Opt("iamPolicies", &AWSWorkloadIdentityProviderDetails::iam_policies),
      json::Opt("customIAMPolicy", &AWSWorkloadIdentityProviderDetails::custom_iam_policy),
      json::Opt("helmServiceAccountAnnotationsPaths",
                &AWSWorkloadIdentityProviderDetails::helm_service_account_annotations_paths)};
};

// Azure differs from the other two providers: it names pod label paths and a pod selector where
// they name service account annotation paths. The selector is plain text, not a
// kube::LabelSelector.
struct AzureWorkloadIdentityProviderDetails {
  std::vector<std::string> helm_pod_labels_paths;
  std::string helm_pod_selector;
  static constexpr auto kJsonFields = json::Fields{
      json::Opt("helmPodLabelsPaths", &AzureWorkloadIdentityProviderDetails::helm_pod_labels_paths),
      json::Opt("helmPodSelector", &AzureWorkloadIdentityProviderDetails::helm_pod_selector)};
};

struct GCPWorkloadIdentityProviderDetails {
  std::vector<std::string> helm_service_account_annotations_paths;
  static constexpr auto kJsonFields = json::Fields{
      json::Opt("helmServiceAccountAnnotationsPaths",
                &GCPWorkloadIdentityProviderDetails::helm_service_account_annotations_paths)};
};

// One slot for each cloud, each optional on its own. Nothing in the type stops several from being
// set, so readers should look at the slot for their provider and expect it to be empty.
struct WorkloadIdentityProviderDetails {
  std::optional<AWSWorkloadIdentityProviderDetails> aws;
  std::optional<AzureWorkloadIdentityProviderDetails> azure;
  std::optional<GCPWorkloadIdentityProviderDetails> gcp;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("aws", &WorkloadIdentityProviderDetails::aws),
                   json::Opt("azure", &WorkloadIdentityProviderDetails::azure),
                   json::Opt("gcp", &WorkloadIdentityProviderDetails::gcp)};
};

// The role is the one required key. It is an alias for a string, so the compiler accepts any text
// and the names listed above are not enforced by the type.
struct WorkloadIdentity {
  std::optional<ClusterServiceAccount> cluster_service_account;
  bool identity_only = false;
  WorkloadIdentityRole role;
  // An ordered map, so iteration goes by key and does not depend on the order of insertion.
  std::map<std::string, std::string> role_parameters;
  std::string cloud_resource_name;
  std::optional<WorkloadIdentityProviderDetails> provider_details;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("clusterServiceAccount", &WorkloadIdentity::cluster_service_account),
                   json::Opt("identityOnly", &WorkloadIdentity::identity_only),
                   json::Req("role", &WorkloadIdentity::role),
                   json::Opt("roleParameters", &WorkloadIdentity::role_parameters),
                   json::Opt("cloudResourceName", &WorkloadIdentity::cloud_resource_name),
                   json::Opt("providerDetails", &WorkloadIdentity::provider_details)};
};

// Used by Package directly and embedded whole in PackageReleaseSpec, so a field added here shows
// up in the JSON of both kinds.
struct PackageSpec {
  std::vector<std::string> dependencies;
  std::string install_namespace;
  // The source key is required even though both choices inside it are optional; an empty source is
  // representable.
  ChartSource source;
  kube::LabelSelector selectors;
  std::string name;
  std::string summary;
  // The values stay as JSON text, with empty bytes standing for none. GetValues parses them again
  // on each call and returns a separate map, so adding a key to that map does not change the spec
  // until the result is passed to SetValues.
  json::RawJson values;
  std::vector<core::ValuesFrom> values_from;
  std::vector<UserValue> user_values;
  // Unset means the package has no workload identity, so test it before reading the role inside.
  std::optional<WorkloadIdentity> workload_identity;
  std::string release_name;
  std::string version;
  bool skip_tests = false;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("dependencies", &PackageSpec::dependencies),
                   json::Req("installNamespace", &PackageSpec::install_namespace),
                   json::Req("source", &PackageSpec::source),
                   json::Req("selectors", &PackageSpec::selectors),
                   json::Req("name", &PackageSpec::name),
                   json::Req("summary", &PackageSpec::summary),
                   json::Req("values", &PackageSpec::values),
                   json::Opt("valuesFrom", &PackageSpec::values_from),
                   json::Opt("userValues", &PackageSpec::user_values),
                   json::Opt("workloadIdentity", &PackageSpec::workload_identity),
                   json::Opt("releaseName", &PackageSpec::release_name),
                   json::Req("version", &PackageSpec::version),
                   json::Opt("skipTests", &PackageSpec::skip_tests)};

  // The chart values: an empty map when there are none or they are null;
  // an error for JSON that is not an object.
  Result<std::map<std::string, json::Value>> GetValues() const;
  // Stores `v` as the values; null empties them. On an error the values
  // are unchanged.
  Result<void> SetValues(const json::Value& v);
};

// Both parts are inlined, so their keys share one JSON object with no "common" or "routing" level.
// A key added to either part must not clash with one in the other.
struct PackageStatus {
  core::CommonStatus common;
  core::RoutingStatus routing;
  static constexpr auto kJsonFields =
      json::Fields{json::Inline(&PackageStatus::common), json::Inline(&PackageStatus::routing)};
};

// Declared ahead because the kind names its list as a template argument and the list in turn names
// the kind.
struct PackageList;
struct Package : core::Kind<Package, PackageList> {
  // Group, version, kind, plural resource name and scope, in that order. Packages have global
  // scope, while the releases made from them are namespaced.
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "Package", "packages",
                                        core::kGlobalScope};
  PackageSpec spec;
  PackageStatus status;
  static constexpr auto kJsonFields = core::KindFields<Package>(
      json::Req("spec", &Package::spec), json::Req("status", &Package::status));
  // Points into this object, so writing through it changes the package, and the pointer is good
  // just as long as the package lives. It is not null for this kind.
  core::CommonStatus* GetCommonStatus() override { return &status.common; }
  // The other kinds in this group have no routing part, so code handling them all cannot count on
  // one.
  core::RoutingStatus* GetRoutingStatus() { return &status.routing; }
};
// The body is empty because everything comes from KindList.
struct PackageList : core::KindList<PackageList, Package> {};
// Pairs with TQ_INSTANTIATE_KIND(Package) in types.cpp. A new kind needs both lines, plus an entry
// in the KindSet in group.cpp to be found by name.
TQ_EXTERN_KIND(Package);

// ---- PackageRelease -------------------------------------------------------

struct PackageReleaseSpec {
  std::string revision;
  // Held by value and required: a release belongs to a cluster, unlike RepositorySpec, where the
  // same reference is optional.
  core::Ownership cluster_ref;
  // An optional string keeps "not set" apart from "set to empty", for this reference and the next.
  // RepositoryReleaseSpec uses plain strings for the same keys and cannot make that distinction.
  std::optional<std::string> global_ref;
  std::optional<std::string> package_ref;
  // A full copy of the package spec, not a link to it. Changing the Package later leaves this
  // release as it was until someone writes the new spec here.
  PackageSpec package;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("revision", &PackageReleaseSpec::revision),
                   json::Req("clusterRef", &PackageReleaseSpec::cluster_ref),
                   json::Opt("globalRef", &PackageReleaseSpec::global_ref),
                   json::Opt("packageRef", &PackageReleaseSpec::package_ref),
                   json::Req("package", &PackageReleaseSpec::package)};
};

struct PackageReleaseStatus {
  core::CommonStatus common;
  // Kept apart from spec.package.values, so editing the wanted values does not alter this record.
  // Its key sits beside the inlined common status keys.
  json::RawJson applied_values;
  static constexpr auto kJsonFields =
      json::Fields{json::Inline(&PackageReleaseStatus::common),
                   json::Req("appliedValues", &PackageReleaseStatus::applied_values)};
};

struct PackageReleaseList;
struct PackageRelease : core::Kind<PackageRelease, PackageReleaseList> {
  // Namespaced, so a name identifies a release just within its namespace.
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "PackageRelease", "packagereleases",
                                        core::kNamespaced};
  PackageReleaseSpec spec;
  PackageReleaseStatus status;
  static constexpr auto kJsonFields = core::KindFields<PackageRelease>(
      json::Req("spec", &PackageRelease::spec), json::Req("status", &PackageRelease::status));
  // Gives generic code the status without knowing the concrete kind; the pointer refers to this
  // object's own field.
  core::CommonStatus* GetCommonStatus() override { return &status.common; }
};
struct PackageReleaseList : core::KindList<PackageReleaseList, PackageRelease> {};
TQ_EXTERN_KIND(PackageRelease);

// ---- PackageUpdate --------------------------------------------------------

// No options yet: always written as {}.
struct PackageUpdateOptions {
  // An empty table still makes the type encodable, so options can be a required key of
  // PackageUpdateSpec and gain fields later without moving.
  static constexpr auto kJsonFields = json::Fields{};
};

struct PackageUpdateSpec {
  // Inlined, so the approval flag and prerequisite it holds share one JSON level with
  // packageToUpdate and newVersion.
  core::UpdateSpec update;
  // Names the package by text; nothing in this type checks that it exists.
  std::string package_to_update;
  std::string new_version;
  PackageUpdateOptions options;
  static constexpr auto kJsonFields =
      json::Fields{json::Inline(&PackageUpdateSpec::update),
                   json::Req("packageToUpdate", &PackageUpdateSpec::package_to_update),
                   json::Req("newVersion", &PackageUpdateSpec::new_version),
                   json::Req("options", &PackageUpdateSpec::options)};
};

struct PackageUpdateStatus {
  core::CommonStatus common;
  std::string current_version;
  // Required, while the version and percentage around it are optional keys.
  kube::Time start_time;
  // Starts at zero, so an update nobody has reported on reads as not begun. The type itself sets
  // no upper or lower limit.
  int64_t estimated_percentage_complete = 0;
  static constexpr auto kJsonFields =
      json::Fields{json::Inline(&PackageUpdateStatus::common),
                   json::Opt("currentVersion", &PackageUpdateStatus::current_version),
                   json::Req("startTime", &PackageUpdateStatus::start_time),
                   json::Opt("estimatedPercentageComplete",
                             &PackageUpdateStatus::estimated_percentage_complete)};
};

struct PackageUpdateList;
struct PackageUpdate : core::Kind<PackageUpdate, PackageUpdateList> {
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "PackageUpdate", "packageupdates",
                                        core::kNamespaced};
  PackageUpdateSpec spec;
  PackageUpdateStatus status;
  static constexpr auto kJsonFields = core::KindFields<PackageUpdate>(
      json::Req("spec", &PackageUpdate::spec), json::Req("status", &PackageUpdate::status));
  core::CommonStatus* GetCommonStatus() override { return &status.common; }

  // Read from the spec, not the status, so giving approval is a change to the wanted state.
  bool IsAwaitingApproval() const { return spec.update.awaiting_approval; }
  // Returns a reference into the spec to avoid a copy. It must not outlive the update, and the
  // optional may be empty, so check it before use.
  const std::optional<core::UpdateStep>& GetPreRequisite() const {
    return spec.update.pre_requisite;
  }
  int64_t EstimatePercentageComplete() const { return status.estimated_percentage_complete; }
  // Depends on the percentage alone and takes no notice of the common status. Exactly 100 is
  // needed: the initial 0 and a value of 99 both give false.
  bool IsComplete() const { return status.estimated_percentage_complete == 100; }
};
struct PackageUpdateList : core::KindList<PackageUpdateList, PackageUpdate> {};
TQ_EXTERN_KIND(PackageUpdate);

// ---- Repository -----------------------------------------------------------

struct RepositorySpec {
  kube::LabelSelector selectors;
  // Optional here because a repository need not belong to a cluster, whereas RepositoryReleaseSpec
  // requires the reference.
  std::optional<core::Ownership> cluster_ref;
  std::string global_ref;
  std::string package_ref;  // names a repository despite the key
  std::string revision;
  std::string url;
  std::optional<core::SecretReference> secret_ref;
  // Interval and timeout are kept as text and not parsed here, so a malformed duration is not
  // noticed by this type.
  std::string interval;
  std::string timeout;
  // False unless set, so a repository is active by default.
  bool suspend = false;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("selectors", &RepositorySpec::selectors),
                   json::Opt("clusterRef", &RepositorySpec::cluster_ref),
                   json::Opt("globalRef", &RepositorySpec::global_ref),
                   json::Opt("packageRef", &RepositorySpec::package_ref),
                   json::Opt("revision", &RepositorySpec::revision),
                   json::Req("url", &RepositorySpec::url),
                   json::Opt("secretRef", &RepositorySpec::secret_ref),
                   json::Opt("interval", &RepositorySpec::interval),
                   json::Opt("timeout", &RepositorySpec::timeout),
                   json::Opt("suspend", &RepositorySpec::suspend)};
};

// A struct of its own around the common part, so fields can be added later without changing the
// existing keys, which are already inlined at this level.
struct RepositoryStatus {
  core::CommonStatus common;
  static constexpr auto kJsonFields = json::Fields{json::Inline(&RepositoryStatus::common)};
};

struct RepositoryList;
struct Repository : core::Kind<Repository, RepositoryList> {
  // Global scope, like Package, with the namespaced RepositoryRelease as its counterpart on a
  // cluster.
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "Repository", "repositories",
                                        core::kGlobalScope};
  RepositorySpec spec;
  RepositoryStatus status;
  static constexpr auto kJsonFields = core::KindFields<Repository>(
      json::Req("spec", &Repository::spec), json::Req("status", &Repository::status));
  core::CommonStatus* GetCommonStatus() override { return &status.common; }
};
struct RepositoryList : core::KindList<RepositoryList, Repository> {};
TQ_EXTERN_KIND(Repository);

// Follows the shape of PackageReleaseSpec, with a repository in place of the package.
struct RepositoryReleaseSpec {
  std::string revision;
  core::Ownership cluster_ref;
  // Plain strings, so an empty global or package reference cannot be told from one that was not
  // set.
  std::string global_ref;
  std::string package_ref;
  // The embedded spec has its own revision, clusterRef, globalRef and packageRef. They are
  // separate from the outer ones and nothing here keeps them equal, so spec.revision can differ
  // from spec.repository.revision; be clear which one a change is meant for.
  RepositorySpec repository;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("revision", &RepositoryReleaseSpec::revision),
                   json::Req("clusterRef", &RepositoryReleaseSpec::cluster_ref),
                   json::Opt("globalRef", &RepositoryReleaseSpec::global_ref),
                   json::Opt("packageRef", &RepositoryReleaseSpec::package_ref),
                   json::Req("repository", &RepositoryReleaseSpec::repository)};
};

struct RepositoryReleaseStatus {
  core::CommonStatus common;
  static constexpr auto kJsonFields = json::Fields{json::Inline(&RepositoryReleaseStatus::common)};
};

struct RepositoryReleaseList;
struct RepositoryRelease : core::Kind<RepositoryRelease, RepositoryReleaseList> {
  // The resource name is the lower-case plural, "repositoryreleases", while lookups through New go
  // by the kind, "RepositoryRelease".
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "RepositoryRelease", "repositoryreleases",
                                        core::kNamespaced};
  RepositoryReleaseSpec spec;
  RepositoryReleaseStatus status;
  static constexpr auto kJsonFields = core::KindFields<RepositoryRelease>(
      json::Req("spec", &RepositoryRelease::spec), json::Req("status", &RepositoryRelease::status));
  // Refers to the field inside this object, so a status set through it is written out with the
  // release.
  core::CommonStatus* GetCommonStatus() override { return &status.common; }
};
struct RepositoryReleaseList : core::KindList<RepositoryReleaseList, RepositoryRelease> {};
TQ_EXTERN_KIND(RepositoryRelease);

// ---- Group ----------------------------------------------------------------

// The kinds in registration order.
std::vector<const core::KindInfo*> Kinds();
// The caller owns the returned object. The argument is the kind's name, such as "PackageRelease",
// not the resource name "packagereleases".
std::unique_ptr<core::Object> New(std::string_view kind);
// Takes the item kind or the list kind's name.
std::unique_ptr<core::ObjectList> NewList(std::string_view kind);

}  // namespace tq::apis::package::v2beta1
