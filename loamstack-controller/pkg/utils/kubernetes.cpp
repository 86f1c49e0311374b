/*
 * Builds the tool's type registry and picks the settings its Kubernetes clients connect with. Both
 * client makers go through ClientConfig, which prefers the service account's files and otherwise
 * loads the kubeconfig. The registry is filled by BuildScheme and shared through Scheme.
 */
#include "loamstack-controller/pkg/utils/kubernetes.h"

#include <filesystem>

#include "lib/base/log.h"
#include "loamstack-controller/pkg/apis/terraform/v1alpha1/group.h"
#include "pkg/apis/core/v1alpha1/object.h"

namespace tq::loamstack::utils {

Result<void> BuildScheme(schema::Scheme& s) {
  namespace tf = ::tq::apis::terraform::v1alpha1;
  schema::AddKubernetesBuiltins(s);
  // The check runs over the whole group before AddGroup, so a duplicate leaves none of the group's
  // kinds added; the built-in kinds are already in s by then.
  for (const auto* k : tf::Kinds()) {
    kube::GroupVersionKind gvk{std::string(k->group), std::string(k->version),
                               std::string(k->kind)};
    if (s.Recognizes(gvk)) {
      return Errorf("kind {} of {} is registered twice", gvk.kind, gvk.GetGroupVersion().String());
    }
  }
  s.AddGroup(tf::kGroup, tf::kVersion, tf::Kinds(), tf::New, tf::NewList, false);
  // The option kinds of meta.k8s.io/v1: create, delete, get, list, patch, update.
  for (const char* kind : {"CreateOptions", "DeleteOptions", "GetOptions", "ListOptions",
                           "PatchOptions", "UpdateOptions"}) {
    kube::GroupVersionKind gvk{"meta.k8s.io", "v1", kind};
    // Unlike the terraform kinds, an option kind that is already present is skipped without an
    // error.
    if (!s.Recognizes(gvk)) s.Add({gvk});
  }
  return Ok();
}

const schema::Scheme& Scheme() {
  // The static is initialised once even when threads race for it, and the object is never deleted,
  // so references stay valid until the process ends.
  static const schema::Scheme* scheme = [] {
    auto* s = new schema::Scheme();
    if (auto r = BuildScheme(*s); !r) {
      BaseLogger().WithError(r.error()).Fatal("failed to build the scheme");
    }
    return s;
  }();
  return *scheme;
}

Result<kube::RestConfig> ClientConfig(const os::EnvLookup& in, const std::string& token_dir) {
  // An empty lookup, the default argument, means the process environment.
  os::EnvLookup env = in ? in : os::ProcessEnv();
  auto get = [&](const char* k) { return env(k).value_or(""); };
  std::string host = get("KUBERNETES_SERVICE_HOST"), port = get("KUBERNETES_SERVICE_PORT");
  std::error_code ec;
  // KUBECONFIG counts as soon as it is present, even with an empty value. An error while testing
  // for the token file reads as absent and leads to the kubeconfig.
  if (!env("KUBECONFIG") && !host.empty() && !port.empty() &&
      std::filesystem::exists(token_dir + "/token", ec)) {
    kube::RestConfig c;
    c.host =
        "https://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
    c.bearer_token_file = token_dir + "/token";
    c.ca_file = token_dir + "/ca.crt";
    return c;
  }
  auto c = kube::LoadRestConfig();
  if (!c) return c.error().Within("failed to find kubeconfig: " + c.error().Text());
  return c;
}

Result<std::unique_ptr<kube::Client>> NewKubeClient() {
  TQ_ASSIGN_OR_RETURN(auto config, ClientConfig());
  return kube::Client::New(config);
}

Result<std::unique_ptr<schema::TypedClient>> NewRuntimeClient(const schema::Scheme& scheme) {
  TQ_ASSIGN_OR_RETURN(auto config, ClientConfig());
  auto c = kube::Client::New(config);
  // Only errors from making the client get this prefix; those from ClientConfig have already
  // returned with their own.
  if (!c) return c.error().Within("failed to create kubernetes client: " + c.error().Text());
  return std::make_unique<schema::TypedClient>(std::move(*c), scheme);
}

}  // namespace tq::loamstack::utils
