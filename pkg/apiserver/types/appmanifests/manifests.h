// The Kubernetes manifests of an application deployment, as the platform
// answers them, and their conversion to unstructured objects.
#pragma once

#include <string>
#include <vector>

#include "lib/base/result.h"
#include "lib/json/record.h"
#include "lib/kube/unstructured.h"

namespace tq::apiserver::types::appmanifests {

struct Manifest {
  std::string name;  // a file name, e.g. deployment.yaml
  std::string data;  // one YAML or JSON document
  static constexpr auto kJsonFields =
      json::Fields{json::Req("Name", &Manifest::name), json::Req("Data", &Manifest::data)};
  bool operator==(const Manifest&) const = default;
};

struct ManifestList {
  std::vector<Manifest> items;
  static constexpr auto kJsonFields = json::Fields{json::Req("items", &ManifestList::items)};
  bool operator==(const ManifestList&) const = default;
};

struct UnstructuredManifest {
  std::string name;
  kube::Unstructured data;
};

// Converts every manifest in order; stops at the first that does not
// convert. A text of several documents converts its first.
Result<std::vector<UnstructuredManifest>> ToUnstructured(const ManifestList& list);

}  // namespace tq::apiserver::types::appmanifests
