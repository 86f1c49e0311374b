// The type registry: the cost of building it (paid on first use in every
// process that decodes a manifest) and of decoding a 1,000-document
// manifest document by document.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "pkg/schema/schema.h"
#include "pkg/utils/files/files.h"

namespace {

// Cycles through four kinds by i % 4, so 1,000 documents hold 250 of each. Manifest(2) gives
// Cluster c0 and then Package p1.
std::string Manifest(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    switch (i % 4) {
      case 0:
        out += "apiVersion: compute.corvane.io/v2beta1\nkind: Cluster\nmetadata:\n  name: c" +
               std::to_string(i) +
               "\n  namespace: ws-dev\n  labels:\n    team: a\nspec:\n  region: eu-west-1\n";
        break;
      case 1:
        out += "apiVersion: package.corvane.io/v2beta1\nkind: Package\nmetadata:\n  name: p" +
               std::to_string(i) +
               "\nspec:\n  name: P\n  summary: s\n  version: \"1.0.0-1\"\n  installNamespace: "
               "kube-system\n  source:\n    helm:\n      name: chart\n      version: \"1.0.0\"\n"
               "  values:\n    replicas: 2\n    image:\n      tag: v1\n";
        break;
      case 2:
        out += "apiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: d" + std::to_string(i) +
               "\nspec:\n  replicas: 1\n";
        break;
      // Reached when i % 4 is 3.
      default:
        out += "apiVersion: org.corvane.io/v2beta1\nkind: Workspace\nmetadata:\n  name: w" +
               std::to_string(i) + "\nspec:\n  key: k" + std::to_string(i) +
               "\n  summary: S\n  description: D\n  resourceNamespace: ws-k\n";
    }
    // The separator also follows the last document, so the text ends in "---" with nothing behind
    // it.
    out += "---\n";
  }
  return out;
}

void BM_RegistryBuild(benchmark::State& state) {
  for (auto _ : state) {
    // A local, empty Scheme in each turn, so that RegisterAll has the full work to do every time.
    tq::schema::Scheme s;
    tq::schema::RegisterAll(s);
    benchmark::DoNotOptimize(s.Kinds().size());
  }
}
BENCHMARK(BM_RegistryBuild)->Unit(benchmark::kMicrosecond);

// GetScheme is called once before the loop so that the first-use cost of the registry, which
// BM_RegistryBuild measures, does not fall into the first timed turn.
void BM_Decode1000Documents(benchmark::State& state) {
  std::string text = Manifest(1000);
  (void)tq::schema::GetScheme();
  for (auto _ : state) {
    auto docs = tq::utils::files::SplitYAMLDocuments(text);
    size_t n = 0;
    for (const auto& d : docs) {
      auto r = tq::schema::DecodeYAML(d);
      if (r.ok()) ++n;
    }
    // An exact count catches a lost document as well as an extra one that decodes, such as one
    // made from the text after the last separator.
    if (n != 1000) state.SkipWithError("a document did not decode");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Decode1000Documents)->Unit(benchmark::kMillisecond);

}  // namespace
