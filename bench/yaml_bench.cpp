// JSON to YAML of a large list of objects, the shape `get -o yaml` prints,
// and the ways back that `apply` of a large manifest takes.
#include <benchmark/benchmark.h>

#include <string>

#include "lib/json/json.h"
#include "lib/yaml/yaml.h"

namespace {

// Appends whole objects until the text has at least the given number of bytes, so it overshoots by
// less than one object plus the closing bracket. A size of 0 gives "[]".
std::string ListOfObjects(size_t bytes) {
  std::string out = "[";
  for (int i = 0; out.size() < bytes; ++i) {
    if (i) out += ',';
    std::string n = std::to_string(i);
    // In a raw string \n stays a backslash and an n, so the JSON holds an escape and the decoded
    // note has two lines. The tier digits and "on" are strings that YAML 1.1 would read as a
    // number and a boolean if written without quotes.
    out += R"({"apiVersion":"compute.example/v1","kind":"Cluster","metadata":{"name":"cluster-)" +
           n + R"(","labels":{"team":"a","tier":")" + n +
           R"("},"annotations":{"note":"line one\nline two"}},)" +
           R"("spec":{"replicas":3,"ratio":0.25,"enabled":true,"zones":["eu-1a","eu-1b","on"],)" +
           R"("ports":[{"port":443,"name":"https"},{"port":80,"name":"http"}]}})";
  }
  return out + "]";
}

void BM_JSONToYAML10MB(benchmark::State& state) {
  const std::string json = ListOfObjects(10 << 20);
  for (auto _ : state) {
    tq::Result<std::string> y = tq::yaml::JSONToYAML(json);
    if (!y) state.SkipWithError(y.error().Text().c_str());
    benchmark::DoNotOptimize(y);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_JSONToYAML10MB)->Unit(benchmark::kMillisecond);

// The list answer `get -o yaml` streams: one object whose items array holds
// nearly all of its bytes.
void BM_JSONToYAMLStream6MB(benchmark::State& state) {
  // metadata comes after items, so the converter has to return to the outer object once the large
  // array is done.
  const std::string json = R"({"apiVersion":"v1","kind":"List","items":)" + ListOfObjects(6 << 20) +
                           R"(,"metadata":{}})";
  for (auto _ : state) {
    // The pieces are counted and dropped, so the benchmark itself never gathers the whole YAML
    // text.
    size_t bytes = 0;
    tq::Result<void> r =
        tq::yaml::JSONToYAMLStream(json, [&](std::string_view piece) { bytes += piece.size(); });
    if (!r) state.SkipWithError(r.error().Text().c_str());
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_JSONToYAMLStream6MB)->Unit(benchmark::kMillisecond);

void BM_MarshalValue10MB(benchmark::State& state) {
  const std::string json = ListOfObjects(10 << 20);
  // Parsed before the loop, so only the writing of YAML from a finished tree is timed. Throughput
  // still counts the JSON text, as in BM_JSONToYAML10MB.
  const tq::json::Value v = *tq::json::Parse(json);
  for (auto _ : state) benchmark::DoNotOptimize(tq::yaml::Marshal(v));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_MarshalValue10MB)->Unit(benchmark::kMillisecond);

void BM_YAMLToJSON10MB(benchmark::State& state) {
  // The input is the YAML form of the same list, and the bytes counted below are those of the
  // YAML, not of the JSON.
  const std::string yaml = *tq::yaml::JSONToYAML(ListOfObjects(10 << 20));
  for (auto _ : state) {
    tq::Result<std::string> j = tq::yaml::YAMLToJSON(yaml);
    if (!j) state.SkipWithError(j.error().Text().c_str());
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * yaml.size()));
}
BENCHMARK(BM_YAMLToJSON10MB)->Unit(benchmark::kMillisecond);

// Feeds JSON text to the YAML reader and stops at the value tree, with no text written back.
void BM_JSONToValue10MB(benchmark::State& state) {
  const std::string json = ListOfObjects(10 << 20);
  for (auto _ : state) {
    tq::Result<tq::json::Value> v = tq::yaml::ToValue(json);
    if (!v) state.SkipWithError(v.error().Text().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_JSONToValue10MB)->Unit(benchmark::kMillisecond);

}  // namespace
