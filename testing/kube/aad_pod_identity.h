// AAD pod identity in a FakeApiServer: its two kinds, which the API serves
// before the identity exists, and the definition by which clients tell it
// is installed.
#pragma once

#include <utility>

#include "lib/base/result.h"
#include "lib/json/value.h"
#include "testing/kube/api_server.h"

namespace tq::testing::kube {

inline void AddAADPodIdentityKinds(FakeApiServer& api) {
  for (auto [kind, resource] : {std::pair{"AzureIdentity", "azureidentities"},
                                std::pair{"AzureIdentityBinding", "azureidentitybindings"}}) {
    api.AddKind({"aadpodidentity.k8s.io", "v1", kind, resource, true, {}, false});
  }
}

inline Result<json::Value> InstallAADPodIdentityCrd(FakeApiServer& api) {
  return api.Put(json::Value{
      {"apiVersion", "apiextensions.k8s.io/v1"},
      {"kind", "CustomResourceDefinition"},
      {"metadata", {{"name", "azureidentities.aadpodidentity.k8s.io"}}},
      {"spec",
       {{"group", "aadpodidentity.k8s.io"},
        {"scope", "Namespaced"},
        {"names", {{"kind", "AzureIdentity"}, {"plural", "azureidentities"}}},
        {"versions",
         json::Value::array({{{"name", "v1"}, {"served", true}, {"storage", true}}})}}}});
}

}  // namespace tq::testing::kube
