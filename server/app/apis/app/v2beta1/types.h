// The application API group: applications, their environments (with the
// deployment status the deploy command waits on) and their components.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json/record.h"
#include "lib/kube/meta.h"
#include "pkg/apis/core/v1alpha1/object.h"
#include "pkg/apis/core/v1alpha1/references.h"
#include "pkg/apis/core/v1alpha1/status.h"
#include "server/app/apis/app/v2beta1/group.h"

namespace tq::apis::app::v2beta1 {

namespace core = tq::apis::core::v1alpha1;

// The chart-style values of a cloud resource held as raw JSON: an empty
// map when there are none (also for a JSON null), an error for JSON that is
// not an object.
Result<std::map<std::string, json::Value>> DecodeVariables(const json::RawJson& raw);
// Stores `v` as raw JSON; null clears it. On an error `raw` is unchanged.
Result<void> EncodeVariables(json::RawJson& raw, const json::Value& v);

// ---- Shared container records ---------------------------------------------

struct VariableFromCloudResource {
  std::string component_name;
  std::string output;
  // The table must stay below the fields it names: a static member's initialiser sees only members
  // declared before it. It also maps the C++ names to the JSON keys, so renaming a member leaves
  // the JSON format alone as long as the string stays the same.
  static constexpr auto kJsonFields =
      json::Fields{json::Req("componentName", &VariableFromCloudResource::component_name),
                   json::Req("output", &VariableFromCloudResource::output)};
};

struct VariableFromSecret {
  std::string name;
  std::string key;
  static constexpr auto kJsonFields = json::Fields{json::Req("name", &VariableFromSecret::name),
                                                   json::Req("key", &VariableFromSecret::key)};
};

// The value can come from three places: the literal `value`, a cloud resource's output or a secret
// key. The record does not enforce that only one is set, so code reading it has to test the
// optionals and choose.
struct ContainerEnvVariable {
  std::string name;
  std::string value;
  std::optional<VariableFromCloudResource> from_cloud_resource_output;
  std::optional<VariableFromSecret> from_secret;
  static constexpr auto kJsonFields = json::Fields{
      json::Req("name", &ContainerEnvVariable::name),
      json::Opt("value", &ContainerEnvVariable::value),
      json::Opt("fromCloudResourceOutput", &ContainerEnvVariable::from_cloud_resource_output),
      json::Opt("fromSecret", &ContainerEnvVariable::from_secret)};
};

// ---- Application ----------------------------------------------------------

using ApplicationComponentType = std::string;
// Component types are plain strings rather than an enum, so an unfamiliar type can still be held
// in the record. Comparisons are exact, and "container" does not select a "Container" component.
inline constexpr std::string_view kApplicationComponentContainer = "Container";
inline constexpr std::string_view kApplicationComponentCloudResource = "CloudResource";

// The short form of a container component: one image with one port, where AppComponentContainer
// holds a list of containers with their own ports. `port` is 64-bit here but 32-bit in
// AppComponentContainerExpose, so moving a value across narrows it.
struct ApplicationComponentContainer {
  std::string image;
  // Zero doubles as "not set", because a plain integer cannot tell the two apart.
  int64_t port = 0;
  bool expose = false;
  bool tls = false;
  std::vector<std::string> whitelist;
  std::vector<ContainerEnvVariable> env;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("image", &ApplicationComponentContainer::image),
                   json::Opt("port", &ApplicationComponentContainer::port),
                   json::Opt("expose", &ApplicationComponentContainer::expose),
                   json::Opt("tls", &ApplicationComponentContainer::tls),
                   json::Opt("whitelist", &ApplicationComponentContainer::whitelist),
                   json::Opt("env", &ApplicationComponentContainer::env)};
};

struct ApplicationComponentCloudResource {
  std::string plan;
  // Kept as unparsed JSON text, so malformed content is noticed only when GetValues runs. Empty
  // text is valid and means no values.
  json::RawJson variables;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("plan", &ApplicationComponentCloudResource::plan),
                   json::Req("variables", &ApplicationComponentCloudResource::variables)};

  // Parses the text again on each call and returns an independent map. Changing that map does not
  // alter `variables`; the result has to be written back through SetValues.
  Result<std::map<std::string, json::Value>> GetValues() const {
    return DecodeVariables(variables);
  }
  // Replaces the whole document instead of merging: after {"size":1}, setting {"zone":"a"} leaves
  // only "zone". Setting null empties the text, and GetValues then gives an empty map.
  Result<void> SetValues(const json::Value& v) { return EncodeVariables(variables, v); }
};

// One entry of an application. `type` says which of the two optional payloads applies, but nothing
// here ties them together, so check that the optional is engaged before using it, even when the
// type matches.
struct ApplicationComponent {
  std::string name;
  std::string key;
  ApplicationComponentType type;
  std::optional<ApplicationComponentContainer> container;
  std::optional<ApplicationComponentCloudResource> cloud_resource;
  // Plain strings with no check that they match another component or that the dependencies are
  // free of cycles.
  std::vector<std::string> depends_on;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("name", &ApplicationComponent::name),
                   json::Opt("key", &ApplicationComponent::key),
                   json::Req("type", &ApplicationComponent::type),
                   json::Opt("container", &ApplicationComponent::container),
                   json::Opt("cloudResource", &ApplicationComponent::cloud_resource),
                   json::Opt("dependsOn", &ApplicationComponent::depends_on)};
};

struct ApplicationSpec {
  std::string name;
  std::string key;
  std::string description;
  std::string cloud;
  // Order is significant to readers of GetComponentsByType, which filters without sorting. For
  // types Container, CloudResource, Container, asking for "Container" returns the first and third
  // entries, in that order.
  std::vector<ApplicationComponent> components;
  static constexpr auto kJsonFields = json::Fields{
      json::Req("name", &ApplicationSpec::name), json::Opt("key", &ApplicationSpec::key),
      json::Opt("description", &ApplicationSpec::description),
      json::Req("cloud", &ApplicationSpec::cloud),
      json::Opt("components", &ApplicationSpec::components)};

  // Copies of the components whose type equals `type` exactly, in order.
  std::vector<ApplicationComponent> GetComponentsByType(std::string_view type) const;
};

// The common status is inlined and has no JSON key of its own. A field added here must therefore
// not reuse a key that the common status already has.
struct ApplicationStatus {
  core::CommonStatus common;
  static constexpr auto kJsonFields = json::Fields{json::Inline(&ApplicationStatus::common)};
};

// Declared ahead because the kind and its list refer to each other: Application names the list as
// a template argument of its base, while the list needs Application for its items.
struct ApplicationList;
struct Application : core::Kind<Application, ApplicationList> {
  // Static description of the kind: group, version, kind name, plural resource name and scope. The
  // kind and resource strings identify the type outside the program, so changing either breaks
  // stored objects and clients that use the old name.
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "Application", "applications",
                                        core::kNamespaced};
  ApplicationSpec spec;
  ApplicationStatus status;
  static constexpr auto kJsonFields = core::KindFields<Application>(
      json::Req("spec", &Application::spec), json::Req("status", &Application::status));
  // Gives code that holds only the base type access to the shared status. The pointer refers into
  // this object, so it must not outlive it, and writes through it change the object itself.
  core::CommonStatus* GetCommonStatus() override { return &status.common; }
  // Namespace first, name second; both are strings, so a swapped pair would still compile. The
  // name comes from the metadata and is separate from `spec.name`.
  std::pair<std::string, std::string> GetNamespacedName() const {
    return {metadata.namespace_, metadata.name};
  }
};
struct ApplicationList : core::KindList<ApplicationList, Application> {};
// Has its counterpart in the TQ_INSTANTIATE_KIND(Application) line in types.cpp; a new kind in
// this header needs both.
TQ_EXTERN_KIND(Application);

// ---- AppComponent ---------------------------------------------------------

using AppComponentType = std::string;
// The first two values match the application component types letter for letter. "OwnManifests"
// exists only here, and AppComponentSpec has no payload member for it, so code switching on the
// type must not expect one.
inline constexpr std::string_view kAppComponentContainer = "Container";
inline constexpr std::string_view kAppComponentCloudResource = "CloudResource";
inline constexpr std::string_view kAppComponentOwnManifests = "OwnManifests";

// Refers to a container by string and to a port by number. Nothing in the record checks that
// either exists in the component's `containers`, so a rename there has to be repeated here.
struct AppComponentContainerExpose {
  std::string container;
  int32_t port = 0;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("container", &AppComponentContainerExpose::container),
                   json::Req("port", &AppComponentContainerExpose::port)};
};

struct ComponentSecurityContext {
  // Optional because group 0 is a real value, the root group, and must stay distinct from "not
  // specified".
  std::optional<int64_t> fs_group;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("fsGroup", &ComponentSecurityContext::fs_group)};
};

// Each setting has an unset state besides its values. User 0 is root, so a plain integer
// defaulting to 0 would turn "no preference" into a request for root; likewise an unset
// `run_as_non_root` differs from an explicit false.
struct ContainerSecurityContext {
  std::optional<bool> run_as_non_root;
  std::optional<int64_t> run_as_user;
  std::optional<int64_t> run_as_group;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("runAsNonRoot", &ContainerSecurityContext::run_as_non_root),
                   json::Opt("runAsUser", &ContainerSecurityContext::run_as_user),
                   json::Opt("runAsGroup", &ContainerSecurityContext::run_as_group)};
};

// The Kubernetes container port.
struct KubeContainerPort {
  std::string name;
  // Zero means that no host port is requested; the container port is the one that has to be given.
  int32_t host_port = 0;
  int32_t container_port = 0;
  std::string protocol;
  std::string host_ip;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("name", &KubeContainerPort::name),
                   json::Opt("hostPort", &KubeContainerPort::host_port),
                   json::Req("containerPort", &KubeContainerPort::container_port),
                   json::Opt("protocol", &KubeContainerPort::protocol),
                   json::Opt("hostIP", &KubeContainerPort::host_ip)};
};

// Adds one flag to the Kubernetes port record. The port is inlined, so both sit in the same JSON
// object, as in {"containerPort":8080,"expose":true}, with no nested "port" key.
struct ContainerPort {
  KubeContainerPort port;
  bool expose = false;
  static constexpr auto kJsonFields =
      json::Fields{json::Inline(&ContainerPort::port), json::Opt("expose", &ContainerPort::expose)};
};

// One container of a component. As in Kubernetes, an empty `command` leaves the image's entrypoint
// in place and an empty `args` leaves its default arguments, so empty lists are normal input.
struct Container {
  std::string name;
  std::string image;
  std::vector<ContainerPort> ports;
  std::vector<ContainerEnvVariable> env;
  std::vector<std::string> command;
  std::vector<std::string> args;
  std::optional<ContainerSecurityContext> security_context;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("name", &Container::name),
                   json::Req("image", &Container::image),
                   json::Opt("ports", &Container::ports),
                   json::Opt("env", &Container::env),
                   json::Opt("command", &Container::command),
                   json::Opt("args", &Container::args),
                   json::Opt("securityContext", &Container::security_context)};
};

// The Kubernetes local object reference.
struct LocalObjectReference {
  std::string name;
  static constexpr auto kJsonFields = json::Fields{json::Opt("name", &LocalObjectReference::name)};
};

struct AppComponentContainer {
  // Presence is the switch: an empty optional means that no container is exposed, so test it
  // before reading the port.
  std::optional<AppComponentContainerExpose> expose;
  bool tls = false;
  std::vector<std::string> whitelist;
  // A plain integer, so zero replicas and an omitted count look the same once decoded.
  int64_t replicas = 0;
  // Present in the C++ object even when nothing is set, unlike the optional context on each
  // Container; look at its `fs_group` to see whether anything was given.
  ComponentSecurityContext security_context;
  std::vector<LocalObjectReference> image_pull_secrets;
  std::vector<Container> containers;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("expose", &AppComponentContainer::expose),
                   json::Opt("tls", &AppComponentContainer::tls),
                   json::Opt("whitelist", &AppComponentContainer::whitelist),
                   json::Opt("replicas", &AppComponentContainer::replicas),
                   json::Opt("securityContext", &AppComponentContainer::security_context),
                   json::Opt("imagePullSecrets", &AppComponentContainer::image_pull_secrets),
                   json::Opt("containers", &AppComponentContainer::containers)};
};

// Has the same fields and JSON keys as ApplicationComponentCloudResource but is a separate type,
// so converting between them means copying both fields. A key changed in one only would make the
// two JSON forms diverge.
struct AppComponentCloudResource {
  std::string plan;
  json::RawJson variables;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("plan", &AppComponentCloudResource::plan),
                   json::Req("variables", &AppComponentCloudResource::variables)};

  // Fails when the stored text is not a JSON object: `[1]` gives an error, whereas empty text and
  // `null` both give an empty map.
  Result<std::map<std::string, json::Value>> GetValues() const {
    return DecodeVariables(variables);
  }
  // The result must be checked: on failure the previous variables are still in place.
  Result<void> SetValues(const json::Value& v) { return EncodeVariables(variables, v); }
};

// A component as an object of its own, linked to its application by the `application` string
// instead of by nesting. As in ApplicationComponent, `type` and the optional payloads are
// independent fields that must be kept consistent by whoever fills them.
struct AppComponentSpec {
  std::string name;
  std::string application;
  std::string key;
  AppComponentType type;
  std::optional<AppComponentContainer> container;
  std::optional<AppComponentCloudResource> cloud_resource;
  // An ordered map, so iteration runs by key and does not depend on insertion order.
  std::map<std::string, std::string> labels;
  std::vector<std::string> depends_on;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("name", &AppComponentSpec::name),
                   json::Req("application", &AppComponentSpec::application),
                   json::Opt("key", &AppComponentSpec::key),
                   json::Req("type", &AppComponentSpec::type),
                   json::Opt("container", &AppComponentSpec::container),
                   json::Opt("cloudResource", &AppComponentSpec::cloud_resource),
                   json::Opt("labels", &AppComponentSpec::labels),
                   json::Opt("dependsOn", &AppComponentSpec::depends_on)};
};

struct AppComponentStatus {
  core::CommonStatus common;
  static constexpr auto kJsonFields = json::Fields{json::Inline(&AppComponentStatus::common)};
};

struct AppComponentList;
struct AppComponent : core::Kind<AppComponent, AppComponentList> {
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "AppComponent", "appcomponents",
                                        core::kNamespaced};
  AppComponentSpec spec;
  AppComponentStatus status;
  static constexpr auto kJsonFields = core::KindFields<AppComponent>(
      json::Req("spec", &AppComponent::spec), json::Req("status", &AppComponent::status));
  // Points into this object, like the other kinds' overrides, and is valid only as long as the
  // object is.
  core::CommonStatus* GetCommonStatus() override { return &status.common; }
  std::pair<std::string, std::string> GetNamespacedName() const {
    return {metadata.namespace_, metadata.name};
  }
};
struct AppComponentList : core::KindList<AppComponentList, AppComponent> {};
TQ_EXTERN_KIND(AppComponent);

// ---- AppEnv ---------------------------------------------------------------

// Cut-down Kubernetes pod status records.
struct PodCondition {
  std::string type;
  // A string and not a bool, because Kubernetes conditions have three states: "True", "False" and
  // "Unknown". Compare with "True" instead of testing for non-empty.
  std::string status;
  kube::Time last_probe_time;
  kube::Time last_transition_time;
  std::string reason;
  std::string message;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("type", &PodCondition::type),
                   json::Req("status", &PodCondition::status),
                   json::Opt("lastProbeTime", &PodCondition::last_probe_time),
                   json::Opt("lastTransitionTime", &PodCondition::last_transition_time),
                   json::Opt("reason", &PodCondition::reason),
                   json::Opt("message", &PodCondition::message)};
};

struct ContainerStateWaiting {
  std::string reason;
  std::string message;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("reason", &ContainerStateWaiting::reason),
                   json::Opt("message", &ContainerStateWaiting::message)};
};

struct ContainerStateRunning {
  kube::Time started_at;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("startedAt", &ContainerStateRunning::started_at)};
};

struct ContainerStateTerminated {
  // Zero is the normal success code, so it cannot serve as a sign that the container has not
  // ended; that is told by whether `terminated` is engaged in ContainerState.
  int32_t exit_code = 0;
  int32_t signal = 0;
  std::string reason;
  std::string message;
  kube::Time started_at;
  kube::Time finished_at;
  std::string container_id;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("exitCode", &ContainerStateTerminated::exit_code),
                   json::Opt("signal", &ContainerStateTerminated::signal),
                   json::Opt("reason", &ContainerStateTerminated::reason),
                   json::Opt("message", &ContainerStateTerminated::message),
                   json::Opt("startedAt", &ContainerStateTerminated::started_at),
                   json::Opt("finishedAt", &ContainerStateTerminated::finished_at),
                   json::Opt("containerID", &ContainerStateTerminated::container_id)};
};

// Kubernetes fills at most one of the three. When none is present, the container counts as
// waiting, so all-empty is a legal state and not a decoding error.
struct ContainerState {
  std::optional<ContainerStateWaiting> waiting;
  std::optional<ContainerStateRunning> running;
  std::optional<ContainerStateTerminated> terminated;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("waiting", &ContainerState::waiting),
                   json::Opt("running", &ContainerState::running),
                   json::Opt("terminated", &ContainerState::terminated)};
};

struct ContainerStatus {
  std::string name;
  ContainerState state;
  // Describes the previous run, useful after a restart: `state` may show running while this one
  // holds the exit code of the run before.
  ContainerState last_state;
  // The only field of this record that IsReady reads; the state and restart count do not affect
  // its answer.
  bool ready = false;
  int32_t restart_count = 0;
  std::string image;
  std::string image_id;
  std::string container_id;
  // Unset means not reported, which is different from a container reported as not started.
  std::optional<bool> started;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("name", &ContainerStatus::name),
                   json::Opt("state", &ContainerStatus::state),
                   json::Opt("lastState", &ContainerStatus::last_state),
                   json::Req("ready", &ContainerStatus::ready),
                   json::Req("restartCount", &ContainerStatus::restart_count),
                   json::Req("image", &ContainerStatus::image),
                   json::Req("imageID", &ContainerStatus::image_id),
                   json::Opt("containerID", &ContainerStatus::container_id),
                   json::Opt("started", &ContainerStatus::started)};
};

// A default-constructed record shows how the two pod helpers differ: IsReady returns true, since
// there are no containers to fail it, while GetPodErrorCondition returns an error because the
// empty phase is unknown.
struct AppEnvPodStatus {
  std::string phase;
  std::vector<PodCondition> conditions;
  std::string message;
  std::string reason;
  // Kept apart from the main containers, but IsReady requires `ready` in both lists.
  std::vector<ContainerStatus> init_container_statuses;
  std::vector<ContainerStatus> container_statuses;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("phase", &AppEnvPodStatus::phase),
                   json::Opt("conditions", &AppEnvPodStatus::conditions),
                   json::Opt("message", &AppEnvPodStatus::message),
                   json::Opt("reason", &AppEnvPodStatus::reason),
                   json::Opt("initContainerStatuses", &AppEnvPodStatus::init_container_statuses),
                   json::Opt("containerStatuses", &AppEnvPodStatus::container_statuses)};
};

// False for an absent pod status or any container (or init container) not
// ready.
bool IsReady(const AppEnvPodStatus* pod);
// The pod's "Ready" condition for a known phase; errors for an absent pod
// status or an unknown phase.
Result<std::optional<PodCondition>> GetPodErrorCondition(const AppEnvPodStatus* pod);

struct AppEnvCloudResourceStatus {
  std::string plan;
  bool ready = false;
  std::string module_version;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("plan", &AppEnvCloudResourceStatus::plan),
                   json::Opt("ready", &AppEnvCloudResourceStatus::ready),
                   json::Opt("moduleVersion", &AppEnvCloudResourceStatus::module_version)};
};

// What is known about one component after deployment. The flags `exposed` and `tls` and the
// optional `cloud_resource` decide which checks apply in IsReady, while `endpoint`, `cert_ready`
// and the pod counts supply the answers.
struct AppEnvDeployedComponentStatus {
  std::string component;
  AppComponentType component_type;
  bool exposed = false;
  bool tls = false;
  bool deployed = false;
  std::vector<AppEnvPodStatus> pods;
  // Stored numbers, not computed from `pods`. Whoever updates the pod list has to update both
  // counts as well, or readiness is judged on old figures.
  int64_t pods_ready = 0;
  int64_t pods_total = 0;
  std::string endpoint;
  bool cert_ready = false;
  std::optional<AppEnvCloudResourceStatus> cloud_resource;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("component", &AppEnvDeployedComponentStatus::component),
                   json::Req("componentType", &AppEnvDeployedComponentStatus::component_type),
                   json::Opt("exposed", &AppEnvDeployedComponentStatus::exposed),
                   json::Opt("tls", &AppEnvDeployedComponentStatus::tls),
                   json::Opt("deployed", &AppEnvDeployedComponentStatus::deployed),
                   json::Opt("pods", &AppEnvDeployedComponentStatus::pods),
                   json::Opt("podsReady", &AppEnvDeployedComponentStatus::pods_ready),
                   json::Opt("podsTotal", &AppEnvDeployedComponentStatus::pods_total),
                   json::Opt("endpoint", &AppEnvDeployedComponentStatus::endpoint),
                   json::Opt("certReady", &AppEnvDeployedComponentStatus::cert_ready),
                   json::Opt("cloudResource", &AppEnvDeployedComponentStatus::cloud_resource)};

  bool PodsDefined() const { return !pods.empty(); }
  // Also true when both counts are zero, so combine it with PodsDefined to tell "all ready" from
  // "no pods yet". With 1 of 2 ready it is false.
  bool PodsAllReady() const { return pods_ready == pods_total; }
  // Looks at the endpoint alone; IsReady asks for an endpoint only when the component is exposed.
  bool IsIngressReady() const { return !endpoint.empty(); }
  // False when there is no cloud resource, whereas IsReady lets a missing one pass. The two are
  // therefore not interchangeable for container components.
  bool IsCloudResourceReady() const { return cloud_resource && cloud_resource->ready; }
  // Each condition applies only where relevant, and one failure is enough: with 2 of 2 pods ready,
  // `tls` set and `cert_ready` false, the component is not ready.
  bool IsReady() const;
};

struct AppEnvDeploymentStatus {
  // Gates both checks below: while it is false they return false without looking at the
  // components.
  bool deployed = false;
  // Names may repeat. ComponentsReady considers every entry with a requested name, but
  // GetComponentStatus returns only the first.
  std::vector<AppEnvDeployedComponentStatus> components;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("deployed", &AppEnvDeploymentStatus::deployed),
                   json::Opt("components", &AppEnvDeploymentStatus::components)};

  bool IsReady() const;
  // Every named component is present and every entry of that name ready.
  bool ComponentsReady(const std::vector<std::string>& names) const;
};

struct IngressClass {
  // The trailing underscore avoids the C++ keyword; the JSON keys remain "class" and "namespace".
  std::string class_;
  std::string namespace_;
  static constexpr auto kJsonFields = json::Fields{
      json::Req("class", &IngressClass::class_), json::Opt("namespace", &IngressClass::namespace_)};
};

struct AppEnvSpec {
  std::string cloud;
  std::string application;
  std::string name;
  std::string key;
  // Names the hosting cluster together with its namespace, which HostedByMultitenantCluster
  // compares with the environment's own.
  core::Ownership cluster_ref;
  std::string plan;
  std::string region;
  // A separate value from `metadata.namespace_`, which holds the AppEnv object itself; the two
  // must not be used for each other.
  std::string namespace_;
  std::string stage;
  // Optional so that an explicit position 0 can be told from no position at all.
  std::optional<int64_t> order;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("cloud", &AppEnvSpec::cloud),
                   json::Req("application", &AppEnvSpec::application),
                   json::Req("name", &AppEnvSpec::name),
                   json::Opt("key", &AppEnvSpec::key),
                   json::Req("clusterRef", &AppEnvSpec::cluster_ref),
                   json::Opt("plan", &AppEnvSpec::plan),
                   json::Opt("region", &AppEnvSpec::region),
                   json::Req("namespace", &AppEnvSpec::namespace_),
                   json::Req("stage", &AppEnvSpec::stage),
                   json::Opt("order", &AppEnvSpec::order)};
};

struct AppEnvStatus {
  core::CommonStatus common;
  std::string cluster_domain;
  std::string dns_zone;
  bool dns_zone_dedicated = false;
  std::vector<std::string> cert_issuers;
  std::vector<IngressClass> ingress_classes;
  // The part that GetComponentStatus searches and the readiness checks evaluate. It is a plain
  // member, so it can be read without a null check; before any deployment it is simply not
  // deployed and empty.
  AppEnvDeploymentStatus deployment;
  kube::Time deployment_last_checked;
  static constexpr auto kJsonFields =
      json::Fields{json::Inline(&AppEnvStatus::common),
                   json::Opt("clusterDomain", &AppEnvStatus::cluster_domain),
                   json::Opt("dnsZone", &AppEnvStatus::dns_zone),
                   json::Opt("dnsZoneDedicated", &AppEnvStatus::dns_zone_dedicated),
                   json::Opt("certIssuers", &AppEnvStatus::cert_issuers),
                   json::Opt("ingressClasses", &AppEnvStatus::ingress_classes),
                   json::Req("deployment", &AppEnvStatus::deployment),
                   json::Req("deploymentLastChecked", &AppEnvStatus::deployment_last_checked)};
};

struct AppEnvList;
struct AppEnv : core::Kind<AppEnv, AppEnvList> {
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "AppEnv", "appenvs", core::kNamespaced};
  AppEnvSpec spec;
  AppEnvStatus status;
  static constexpr auto kJsonFields = core::KindFields<AppEnv>(
      json::Req("spec", &AppEnv::spec), json::Req("status", &AppEnv::status));
  core::CommonStatus* GetCommonStatus() override { return &status.common; }

  // The hosting cluster lives in another namespace than the environment.
  bool HostedByMultitenantCluster() const {
    // An exact string comparison: "ws-dev" against "ws-admin" gives true, equal names give false.
    // An empty cluster namespace also differs from "ws-dev", so fill in the reference before
    // relying on the answer.
    return metadata.namespace_ != spec.cluster_ref.namespace_;
  }
};
struct AppEnvList : core::KindList<AppEnvList, AppEnv> {};
TQ_EXTERN_KIND(AppEnv);

// The first deployed-component entry named `name`, pointing into `env`;
// nullptr for an absent environment or no such entry.
AppEnvDeployedComponentStatus* GetComponentStatus(AppEnv* env, std::string_view name);

// ---- Group ----------------------------------------------------------------

// The kinds in registration order.
std::vector<const core::KindInfo*> Kinds();
// Creates an object from a kind name such as "AppEnv"; the caller owns it and sees it through the
// base type.
std::unique_ptr<core::Object> New(std::string_view kind);
// Takes the item kind or the list kind's name.
std::unique_ptr<core::ObjectList> NewList(std::string_view kind);

}  // namespace tq::apis::app::v2beta1
