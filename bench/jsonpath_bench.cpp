// Path queries over a 10 MB list document, and edits of a small object.
#include <benchmark/benchmark.h>

#include <string>

#include "lib/jsonpath/gjson.h"
#include "lib/jsonpath/set.h"

namespace {

// About 10 MB: a list answer of 24,000 objects.
const std::string& BigDocument() {
  static const std::string* doc = [] {
    auto* s = new std::string(R"({"kind":"List","items":[)");
    for (int i = 0; i < 24000; ++i) {
      if (i > 0) s->push_back(',');
      *s +=
          R"({"metadata":{"name":"object-)" + std::to_string(i) +
          R"(","namespace":"ws-team","labels":{"corvane.io/ownercluster":"c)" +
          std::to_string(i % 50) +
          R"("},"creationTimestamp":"2024-01-02T03:04:05Z"},"spec":{"description":"an object used to measure queries over large answers, with some padding text to make it weigh","provider":"aws","plan":"standard"},"status":{"status":"Success","conditions":[{"type":"Ready","status":"True"},{"type":"Synced","status":"True"}]}})";
    }
    *s += "]}";
    return s;
  }();
  return *doc;
}

// 100,000 queries per iteration, spread over the document: the cost of a
// query is the scan up to the value it reads.
void BM_QueriesOnLargeDocument(benchmark::State& state) {
  const std::string& doc = BigDocument();
  std::vector<std::string> paths;
  for (int i = 0; i < 100; ++i) {
    paths.push_back("items." + std::to_string(i * 240) + ".status.status");
  }
  for (auto _ : state) {
    for (int q = 0; q < 100000; ++q) {
      benchmark::DoNotOptimize(tq::jsonpath::Get(doc, paths[q % paths.size()]));
    }
  }
  state.counters["doc_MB"] = static_cast<double>(doc.size()) / 1e6;
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_QueriesOnLargeDocument)->Unit(benchmark::kMillisecond)->Iterations(1);

// The renderer's usual queries, near the front of each row.
void BM_RowColumnQueries(benchmark::State& state) {
  const std::string row = tq::jsonpath::Get(BigDocument(), "items.7").raw;
  const char* paths[] = {"metadata.name", "metadata.labels.corvane\\.io/ownercluster",
                         "status.conditions.#(type==\"Ready\").status", "status.phase||x"};
  for (auto _ : state) {
    for (const char* p : paths) benchmark::DoNotOptimize(tq::jsonpath::Get(row, p));
  }
  state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_RowColumnQueries);

void BM_WholeListMapping(benchmark::State& state) {
  const std::string& doc = BigDocument();
  for (auto _ : state) {
    benchmark::DoNotOptimize(tq::jsonpath::Get(doc, "items.#.metadata.name"));
  }
}
BENCHMARK(BM_WholeListMapping)->Unit(benchmark::kMillisecond);

void BM_SetInSmallObject(benchmark::State& state) {
  const std::string row = tq::jsonpath::Get(BigDocument(), "items.7").raw;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tq::jsonpath::SetString(row, "spec.plan", "large"));
  }
}
BENCHMARK(BM_SetInSmallObject);

}  // namespace
