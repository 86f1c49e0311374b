// A client bound to one AKS cluster: AAD pod identity (managed identities
// with their custom roles and in-cluster AzureIdentity and
// AzureIdentityBinding objects), the kubelet identity's roles, and the
// cluster's Kubernetes access from its admin credentials.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/kube/unstructured.h"
#include "pkg/utils/cloud/azure/manager.h"

namespace tq::charts {
struct ChartData;
}

namespace tq::server::cloudinfra::clusters::providers::akshelpers {

using Json = nlohmann::json;
using ::tq::utils::cloud::azure::AKSPodIdentityParams;
using ::tq::utils::cloud::azure::Authorizer;
using ::tq::utils::cloud::azure::MSI;

inline constexpr Sentinel ErrAADPodIdentityNotInstalled("AAD Pod Identity is not installed");

class AKSClientInterface {
 public:
  virtual ~AKSClientInterface() = default;
  virtual const Json& AKSResource() const = 0;
  // The pod binding goes; the managed identity only when it carries
  // params.Owner (else the removal says it left it).
  virtual Result<::tq::utils::cloud::azure::Removal> DeleteAzureIdentityForPod(
      const Context& ctx, const AKSPodIdentityParams& params) = 0;
  // Reads the identity first: made with the owner tag when missing, the
  // owner tag added to an earlier version's under the exact name, another
  // owner's refused (or used as it is with UseExisting); nothing written
  // when it is already the owner's.
  virtual Result<MSI> EnsureAzureIdentityForPod(const Context& ctx,
                                                const AKSPodIdentityParams& params) = 0;
  virtual Result<void> EnsureRolesForAAD(const Context& ctx) = 0;
  // The chart's version comes from the package definitions (see
  // SetPackageSources); the chart from GetAADPodIdentityChart.
  virtual Result<void> InstallAADPodIdentity(const Context& ctx, bool grant_kubelet_roles,
                                             bool keep_instance_metadata_open) = 0;
  virtual Result<bool> IsAzureIdentityInstalled(const Context& ctx) = 0;
  virtual std::string ResourceGroup() = 0;
  virtual std::string Subscription() = 0;
};

Result<std::unique_ptr<AKSClientInterface>> NewAKSClientFromName(const Context& ctx,
                                                                 Authorizer auth,
                                                                 std::string_view subscription_id,
                                                                 std::string_view group,
                                                                 std::string_view name);
Result<std::unique_ptr<AKSClientInterface>> NewAKSClientFromID(const Context& ctx, Authorizer auth,
                                                               std::string_view id);

// The built-in package definitions live above this layer: start-up hands
// in the (Helm source name, version) of each package with a Helm source, in
// definition order. Unset, installing pod identity fails with "unable to get
// package defaults".
using PackageSources = std::function<Result<std::vector<std::pair<std::string, std::string>>>()>;
void SetPackageSources(PackageSources sources);

// The pod-identity chart (built in, else from the chart folder, else its
// repository; see pkg/utils/charts/thirdparty.h) as release "aad-pod-identity" in
// "kube-system" with the platform's values.
Result<charts::ChartData> GetAADPodIdentityChart(const Context& ctx, std::string_view version,
                                                 bool keep_instance_metadata_open);

// The in-cluster objects ("aadpodidentity.k8s.io/v1"); `spec` only when a
// resource id or client id (a selector) is given.
Result<kube::Unstructured> GetAzureIdentityObject(std::string_view name, std::string_view ns,
                                                  std::string_view resource_id,
                                                  std::string_view client_id);
Result<kube::Unstructured> GetAzureIdentityBindingObject(std::string_view name, std::string_view ns,
                                                         std::string_view selector);

}  // namespace tq::server::cloudinfra::clusters::providers::akshelpers
