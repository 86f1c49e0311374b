/*
 * Builds one table that maps a group, version and kind to a KindEntry, covering both Kubernetes'
 * own kinds and the kinds of the included API groups. RegisterAll fills the table through
 * AddBuiltin and AddGroup, and each entry they make goes through Add, which stores it in entries_
 * and its position in index_. Lookup builds the same string key and follows that position back to
 * the entry. A key may be registered once only, so a group and version must be added in a single
 * call. GetScheme runs the registration on first use and then hands out the same constant table.
 */
#include <fmt/format.h>

#include "lib/base/log.h"
#include "loamstack-controller/pkg/apis/terraform/v1alpha1/group.h"
#include "pkg/schema/schema.h"
#include "server/accountfactory/apis/accountfactory/v2beta1/group.h"
#include "server/app/apis/app/v2beta1/group.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/group.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/group.h"
#include "server/cloudinfra/dns/apis/dns/v2beta1/group.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/group.h"
#include "server/cloudresources/apis/cloudresources/v2beta1/group.h"
#include "server/config/apis/config/v1alpha1/group.h"
#include "server/org/apis/org/v2beta1/group.h"
#include "server/package/apis/package/v2beta1/group.h"
#include "server/policydelivery/apis/policydelivery/v1alpha1/group.h"

namespace tq::schema {

namespace {

// Joins the three parts as group/version/kind, so apps, v1 and Deployment give
// "apps/v1/Deployment". The core group is empty and keeps its slash, which makes a Pod "/v1/Pod".
// Add and Lookup must both build their keys here, or registered kinds would not be found.
std::string Key(const kube::GroupVersionKind& gvk) {
  std::string k;
  // The extra 2 is for the two slashes, so the appends below need no further allocation.
  k.reserve(gvk.group.size() + gvk.version.size() + gvk.kind.size() + 2);
  k += gvk.group;
  k += '/';
  k += gvk.version;
  k += '/';
  k += gvk.kind;
  return k;
}

// Copies the views into owned strings, so an entry doesn't depend on the lifetime of the caller's
// text.
kube::GroupVersionKind GVK(std::string_view g, std::string_view v, std::string_view k) {
  return {std::string(g), std::string(v), std::string(k)};
}

}  // namespace

void AddKubernetesBuiltins(Scheme& s) {
  // In each call the first list holds kinds that also get a "List" kind and the second those that
  // do not. Here 16 listed kinds give 32 entries, the 11 unlisted ones give 11 and the option
  // kinds 7, so the core group adds 50.
  s.AddBuiltin(
      "", "v1",
      {"ComponentStatus", "ConfigMap", "Endpoints", "Event", "LimitRange", "Namespace", "Node",
       "PersistentVolume", "PersistentVolumeClaim", "Pod", "PodTemplate", "ReplicationController",
       "ResourceQuota", "Secret", "Service", "ServiceAccount"},
      {"Binding", "PodAttachOptions", "PodExecOptions", "PodLogOptions", "PodPortForwardOptions",
       "PodProxyOptions", "NodeProxyOptions", "ServiceProxyOptions", "RangeAllocation",
       "SerializedReference", "PodStatusResult"});
  s.AddBuiltin("apps", "v1",
               {"ControllerRevision", "DaemonSet", "Deployment", "ReplicaSet", "StatefulSet"},
               {"Scale"});
  s.AddBuiltin("batch", "v1", {"CronJob", "Job"});
  s.AddBuiltin("autoscaling", "v1", {"HorizontalPodAutoscaler"}, {"Scale"});
  // A second version of the same group is a separate registration. Its keys differ in the version
  // part, so HorizontalPodAutoscaler and the option kinds don't clash with those of v1.
  s.AddBuiltin("autoscaling", "v2", {"HorizontalPodAutoscaler"});
  s.AddBuiltin("policy", "v1", {"PodDisruptionBudget"}, {"Eviction"});
  s.AddBuiltin("rbac.authorization.k8s.io", "v1",
               {"ClusterRole", "ClusterRoleBinding", "Role", "RoleBinding"});
  s.AddBuiltin("networking.k8s.io", "v1", {"Ingress", "IngressClass", "NetworkPolicy"});
  s.AddBuiltin("storage.k8s.io", "v1",
               {"CSIDriver", "CSINode", "CSIStorageCapacity", "StorageClass", "VolumeAttachment"});
  s.AddBuiltin("coordination.k8s.io", "v1", {"Lease"});
  s.AddBuiltin("scheduling.k8s.io", "v1", {"PriorityClass"});
  s.AddBuiltin("admissionregistration.k8s.io", "v1",
               {"MutatingWebhookConfiguration", "ValidatingWebhookConfiguration"});
  s.AddBuiltin("certificates.k8s.io", "v1", {"CertificateSigningRequest"});
  s.AddBuiltin("discovery.k8s.io", "v1", {"EndpointSlice"});
  s.AddBuiltin("node.k8s.io", "v1", {"RuntimeClass"});
  // Event is also a core kind, but "events.k8s.io/v1/Event" and "/v1/Event" are different keys.
  s.AddBuiltin("events.k8s.io", "v1", {"Event"});
  // The empty first list means that these review and request kinds get no "List" entry.
  s.AddBuiltin("authentication.k8s.io", "v1", {}, {"TokenReview", "TokenRequest"});
  s.AddBuiltin("authorization.k8s.io", "v1", {},
               {"LocalSubjectAccessReview", "SelfSubjectAccessReview", "SelfSubjectRulesReview",
                "SubjectAccessReview"});
}

// Each registration ends here. The key is taken from the entry before the entry is moved, and a
// key that is already present is reported through Fatal as a programming error in the registration
// calls.
void Scheme::Add(KindEntry entry) {
  std::string key = Key(entry.gvk);
  // The size before push_back is the position the new entry will take, so index_ and entries_ must
  // grow together. The first entry gets 0, the second 1. emplace leaves an existing key as it was.
  auto [it, inserted] = index_.emplace(std::move(key), entries_.size());
  if (!inserted) {
    BaseLogger()
        .WithError(Errorf("kind {} of {} is registered twice", entry.gvk.kind,
                          entry.gvk.GetGroupVersion().String()))
        .Fatal("failed to register the schema");
  }
  entries_.push_back(std::move(entry));
}

// Registers the kinds of one API group with their factories. The platform flag picks the Form
// pair: kPlatform with kPlatformList, or kController with kControllerList.
void Scheme::AddGroup(std::string_view group, std::string_view version,
                      const std::vector<const core::KindInfo*>& kinds, ObjectFactory new_object,
                      ListFactory new_list, bool platform) {
  for (const core::KindInfo* info : kinds) {
    Add({GVK(group, version, info->kind), platform ? Form::kPlatform : Form::kController,
         new_object, new_list});
    // The list factory is asked with the item kind, not the list kind. A null answer means that
    // the kind has no list type, and then no list entry is made.
    if (new_list(info->kind) != nullptr) {
      Add({GVK(group, version, info->ListKind()),
           platform ? Form::kPlatformList : Form::kControllerList, new_object, new_list});
    }
  }
  // Runs once per call, also when kinds is empty. A second call for the same group and version
  // would add these kinds twice and end in Add's duplicate check.
  AddOptionKinds(group, version);
}

// These entries name a GroupVersionKind and a Form but no factories, unlike those from AddGroup.
// batch/v1 with CronJob and Job gives 4 entries from the listed kinds plus 7 option kinds, 11 in
// all.
void Scheme::AddBuiltin(std::string_view group, std::string_view version,
                        const std::vector<std::string_view>& listed,
                        const std::vector<std::string_view>& unlisted) {
  for (std::string_view k : listed) {
    Add({GVK(group, version, k), Form::kBuiltin});
    Add({GVK(group, version, std::string(k) + "List"), Form::kBuiltin});
  }
  for (std::string_view k : unlisted) Add({GVK(group, version, k), Form::kBuiltin});
  AddOptionKinds(group, version);
}

// Kubernetes registers these shared kinds under each group and version, so a ListOptions for
// apps/v1 has to be found under apps/v1.
void Scheme::AddOptionKinds(std::string_view group, std::string_view version) {
  for (std::string_view k : {"WatchEvent", "ListOptions", "GetOptions", "DeleteOptions",
                             "CreateOptions", "UpdateOptions", "PatchOptions"}) {
    Add({GVK(group, version, k), Form::kBuiltin});
  }
}

// Returns null for an unknown kind, so callers must check. The pointer leads into entries_ and
// must not outlive the Scheme. The match is exact, including case and version.
const KindEntry* Scheme::Lookup(const kube::GroupVersionKind& gvk) const {
  auto it = index_.find(Key(gvk));
  return it == index_.end() ? nullptr : &entries_[it->second];
}

void RegisterAll(Scheme& s) {
  namespace apis = ::tq::apis;
  AddKubernetesBuiltins(s);
  s.AddBuiltin("apiextensions.k8s.io", "v1", {"CustomResourceDefinition"}, {"ConversionReview"});
  s.AddBuiltin("app.k8s.io", "v1beta1", {"Application"});
  s.AddGroup(apis::compute::v2beta1::kGroup, apis::compute::v2beta1::kVersion,
             apis::compute::v2beta1::Kinds(), apis::compute::v2beta1::New,
             apis::compute::v2beta1::NewList);
  s.AddGroup(apis::config::v1alpha1::kGroup, apis::config::v1alpha1::kVersion,
             apis::config::v1alpha1::Kinds(), apis::config::v1alpha1::New,
             apis::config::v1alpha1::NewList);
  s.AddGroup(apis::dns::v2beta1::kGroup, apis::dns::v2beta1::kVersion, apis::dns::v2beta1::Kinds(),
             apis::dns::v2beta1::New, apis::dns::v2beta1::NewList);
  s.AddGroup(apis::networking::v2beta1::kGroup, apis::networking::v2beta1::kVersion,
             apis::networking::v2beta1::Kinds(), apis::networking::v2beta1::New,
             apis::networking::v2beta1::NewList);
  s.AddGroup(apis::cloudaccess::v2beta1::kGroup, apis::cloudaccess::v2beta1::kVersion,
             apis::cloudaccess::v2beta1::Kinds(), apis::cloudaccess::v2beta1::New,
             apis::cloudaccess::v2beta1::NewList);
  s.AddGroup(apis::accountfactory::v2beta1::kGroup, apis::accountfactory::v2beta1::kVersion,
             apis::accountfactory::v2beta1::Kinds(), apis::accountfactory::v2beta1::New,
             apis::accountfactory::v2beta1::NewList);
  s.AddGroup(apis::org::v2beta1::kGroup, apis::org::v2beta1::kVersion, apis::org::v2beta1::Kinds(),
             apis::org::v2beta1::New, apis::org::v2beta1::NewList);
  s.AddGroup(apis::package::v2beta1::kGroup, apis::package::v2beta1::kVersion,
             apis::package::v2beta1::Kinds(), apis::package::v2beta1::New,
             apis::package::v2beta1::NewList);
  s.AddGroup(apis::policydelivery::v1alpha1::kGroup, apis::policydelivery::v1alpha1::kVersion,
             apis::policydelivery::v1alpha1::Kinds(), apis::policydelivery::v1alpha1::New,
             apis::policydelivery::v1alpha1::NewList);
  s.AddGroup(apis::app::v2beta1::kGroup, apis::app::v2beta1::kVersion, apis::app::v2beta1::Kinds(),
             apis::app::v2beta1::New, apis::app::v2beta1::NewList);
  s.AddGroup(apis::cloudresources::v2beta1::kGroup, apis::cloudresources::v2beta1::kVersion,
             apis::cloudresources::v2beta1::Kinds(), apis::cloudresources::v2beta1::New,
             apis::cloudresources::v2beta1::NewList);
  // Registered so manifests decode, but not served by the platform.
  s.AddGroup(apis::terraform::v1alpha1::kGroup, apis::terraform::v1alpha1::kVersion,
             apis::terraform::v1alpha1::Kinds(), apis::terraform::v1alpha1::New,
             apis::terraform::v1alpha1::NewList, /*platform=*/false);
  // Goes through Add directly, because AddBuiltin would append its own option kinds and register
  // these six names twice. WatchEvent is not added for this group.
  for (std::string_view k : {"CreateOptions", "DeleteOptions", "GetOptions", "ListOptions",
                             "PatchOptions", "UpdateOptions"}) {
    s.Add({GVK("meta.k8s.io", "v1", k), Form::kBuiltin});
  }
}

const Scheme& GetScheme() {
  // A function-local static is initialized once, even when several threads make the first call
  // together. The lambda lets the table be filled while it is still mutable; afterwards callers
  // only get a const reference.
  static const Scheme scheme = [] {
    Scheme s;
    RegisterAll(s);
    return s;
  }();
  return scheme;
}

}  // namespace tq::schema
