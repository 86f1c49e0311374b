/*
 * Turns each manifest's text into JSON and then into an unstructured object, keeping name and
 * order. The first failure ends the conversion and discards the objects already built.
 */
#include "pkg/apiserver/types/appmanifests/manifests.h"

#include <fmt/format.h>

#include "lib/yaml/yaml.h"

namespace tq::apiserver::types::appmanifests {

Result<std::vector<UnstructuredManifest>> ToUnstructured(const ManifestList& list) {
  std::vector<UnstructuredManifest> out;
  out.reserve(list.items.size());
  for (const auto& m : list.items) {
    auto j = yaml::YAMLToJSON(m.data);
    // The tripled braces in the format print one literal pair around the name, as in {a.yaml}.
    if (!j) {
      // Names the manifest without its text, which may hold secrets.
      return j.error().Within(
          fmt::format("failed to parse: {{{}}}, error: {}", m.name, j.error().Text()));
    }
    kube::Unstructured u;
    TQ_TRY(json::Decode(*j, u));
    if (u.GetKind().empty()) return Error("Object 'Kind' is missing in unstructured object");
    out.push_back({m.name, std::move(u)});
  }
  return out;
}

}  // namespace tq::apiserver::types::appmanifests
