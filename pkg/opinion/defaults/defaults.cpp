/*
 * Decodes embedded YAML along two paths. Package files are looked up by name, split into documents
 * and decoded in order into objects the caller owns, from which the Helm names and versions can be
 * picked out. The chart list instead goes through JSON into a map. A bad package document comes
 * back as an error, but a missing asset or an undecodable chart list ends the process.
 */
#include "pkg/opinion/defaults/defaults.h"

#include <fmt/format.h>

#include "lib/base/log.h"
#include "lib/yaml/yaml.h"
#include "pkg/schema/schema.h"
#include "pkg/utils/files/files.h"
#include "server/package/apis/package/v2beta1/types.h"

namespace tq::opinion::defaults {

namespace {

// Keys are chart names. An entry may leave fields out: quillon gives only a version, so its source
// stays empty and external stays false. A syntax mistake here shows up when GetSources runs, not
// when the program is built.
constexpr std::string_view kChartSources = R"yaml(aad-pod-identity:
  version: 4.1.17
  source: https://raw.githubusercontent.com/Azure/aad-pod-identity/master/charts/index.yaml
  external: true
aws-ebs-csi-driver:
  version: 2.19.0
  source: https://kubernetes-sigs.github.io/aws-ebs-csi-driver/index.yaml
  external: true
cert-manager:
  version: 1.12.0
  source: https://charts.jetstack.io/index.yaml
  external: true
cluster-autoscaler:
  version: 9.29.0
  source: https://kubernetes.github.io/autoscaler/index.yaml
  external: true
external-dns:
  version: 6.20.3
  source: https://charts.bitnami.com/bitnami/index.yaml
  external: true
ingress-nginx:
  version: 4.6.1
  source: https://kubernetes.github.io/ingress-nginx/index.yaml
  external: true
quillon:
  version: 0.3.2
kyverno:
  version: 2.7.3
  source: https://kyverno.github.io/kyverno/index.yaml
  external: true
metrics-server:
  version: 3.10.0
  source: https://kubernetes-sigs.github.io/metrics-server/index.yaml
  external: true
snapshot-controller:
  version: 1.7.2
  source: https://piraeus.io/helm-charts/index.yaml
  external: true
snapshot-validation-webhook:
  version: 1.7.1
  source: https://piraeus.io/helm-charts/index.yaml
  external: true
loamstack-controller:
  version: 0.6.8
  source: https://charts.corvane.io/loamstack-controller/index.yaml
  external: true
tigera-operator:
  version: 3.25.1
  source: https://docs.tigera.io/calico/charts/index.yaml
  external: true
)yaml";

}  // namespace

std::string_view MustAsset(std::string_view name) {
  auto a = Asset(name);
  if (!a) {
    // Fatalf must not return, since the result is dereferenced right after this block.
    BaseLogger().Fatalf("embedded asset does not exist {} - {}", name, a.error().Text());
  }
  return *a;
}

Result<std::vector<std::unique_ptr<core::Object>>> DecodeResources(
    const std::vector<std::string>& documents) {
  std::vector<std::unique_ptr<core::Object>> out;
  for (const auto& doc : documents) {
    // Skips documents made of blanks and line breaks only; one holding just a comment still goes
    // to the decoder.
    if (doc.find_first_not_of(" \t\r\n") == std::string::npos) continue;
    auto d = schema::DecodeYAML(doc);
    if (!d) {
      // The first failure ends the whole call, and objects decoded so far are destroyed with
      // `out`.
      return Errorf("trying to decode default stage: {}, error: {}", doc, d.error().Text());
    }
    if (!d->IsPlatform()) {
      return Errorf("trying to decode default stage: {}, error: not a platform object", doc);
    }
    out.push_back(std::move(d->object));
  }
  return out;
}

Result<std::vector<std::unique_ptr<core::Object>>> DefaultOpinionSource::Packages() const {
  std::vector<std::string> docs;
  for (const auto& name : AssetNames()) {
    // The names come from the asset table itself, so the fatal path is not expected here.
    for (auto& d : utils::files::SplitYAMLDocuments(MustAsset(name))) docs.push_back(std::move(d));
  }
  return DecodeResources(docs);
}

Result<std::vector<std::pair<std::string, std::string>>> HelmPackageSources() {
  TQ_ASSIGN_OR_RETURN(auto objects, DefaultOpinionSource().Packages());
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& o : objects) {
    const auto* p = dynamic_cast<const ::tq::apis::package::v2beta1::Package*>(o.get());
    // The cast gives null for objects that are not packages; packages without a Helm source are
    // passed over too.
    if (p == nullptr || !p->spec.source.helm) continue;
    out.emplace_back(p->spec.source.helm->name, p->spec.source.helm->version);
  }
  return out;
}

ChartList GetSources() {
  auto json = yaml::YAMLToJSON(kChartSources);
  ChartList out;
  if (json) {
    // The cast presents the list as its map base, so the decoder fills `out` in place as a plain
    // map.
    auto r = json::Decode(*json, static_cast<std::map<std::string, ChartConfig>&>(out));
    if (r) return out;
    // Stores the decode error in `json`, so a failure of either step reaches the same fatal log
    // below.
    json = r.error();
  }
  BaseLogger().WithError(json.error()).Fatal("the embedded chart source list does not decode");
}

std::map<std::string, bool> DefaultFeatureGates() {
  return {{"permission_learning", true}, {"quillon", false}};
}

}  // namespace tq::opinion::defaults
