// Encoding and decoding a list of 1,000 objects with a full status.
#include <benchmark/benchmark.h>

#include "lib/kube/quantity.h"
#include "pkg/apis/core/v1alpha1/object.h"

namespace {

namespace core = tq::apis::core::v1alpha1;
namespace json = tq::json;

struct BenchSpec {
  std::string region;
  int64_t nodes = 0;
  // An optional keeps "not set" apart from false; MakeList sets false, so the encoder has a
  // present value to handle here.
  std::optional<bool> private_cluster;
  std::vector<std::string> zones;
  std::map<std::string, std::string> tags;
  tq::kube::Quantity memory;
  json::RawJson values;
  // Pairs members with their JSON keys. private_cluster goes under the key "private", which is a
  // C++ keyword and so cannot be the member's own name.
  static constexpr auto kJsonFields =
      json::Fields{json::Req("region", &BenchSpec::region),
                   json::Opt("nodes", &BenchSpec::nodes),
                   json::Opt("private", &BenchSpec::private_cluster),
                   json::Opt("zones", &BenchSpec::zones),
                   json::Opt("tags", &BenchSpec::tags),
                   json::Req("memory", &BenchSpec::memory),
                   json::Req("values", &BenchSpec::values)};
};

struct BenchStatus {
  core::CommonStatus common;
  std::string endpoint;
  // common is listed without a key of its own, unlike endpoint, which is named explicitly.
  static constexpr auto kJsonFields = json::Fields{json::Inline(&BenchStatus::common),
                                                   json::Opt("endpoint", &BenchStatus::endpoint)};
};

// Declared ahead because BenchObject names the list type as a template argument, while the list's
// own base needs BenchObject in turn.
struct BenchObjectList;
struct BenchObject : core::Kind<BenchObject, BenchObjectList> {
  static constexpr core::KindInfo kInfo{"bench.corvane.io", "v1", "BenchObject", "benchobjects",
                                        core::kNamespaced};
  BenchSpec spec;
  BenchStatus status;
  static constexpr auto kJsonFields = core::KindFields<BenchObject>(
      json::Req("spec", &BenchObject::spec), json::Req("status", &BenchObject::status));
  // The pointer leads into this object, so it must not be used after the object is destroyed.
  core::CommonStatus* GetCommonStatus() override { return &status.common; }
};
struct BenchObjectList : core::KindList<BenchObjectList, BenchObject> {};

// Builds n objects that differ only in values derived from i. For i = 7 the name is "object-7",
// the resource version "1007", the generation 7 and the uid ends in 100000000007.
BenchObjectList MakeList(int n) {
  BenchObjectList list;
  list.type_meta = {"BenchObjectList", "bench.corvane.io/v1"};
  // A fixed instant, not the current time, so that each run encodes the same text.
  auto t = tq::kube::Time(std::chrono::sys_seconds(std::chrono::seconds(1700000000)));
  for (int i = 0; i < n; ++i) {
    BenchObject o;
    o.type_meta = {"BenchObject", "bench.corvane.io/v1"};
    o.SetName("object-" + std::to_string(i));
    o.SetNamespace("ws-dev");
    o.SetResourceVersion(std::to_string(1000 + i));
    o.SetGeneration(i);
    o.metadata.creation_timestamp = t;
    // Adding i to a twelve-digit base keeps the last uid group at twelve digits, as a UUID needs,
    // without padding i by hand.
    o.metadata.uid = "0b7e0d3c-1f5a-4c8e-9a1e-" + std::to_string(100000000000 + i);
    o.SetLabels({{"corvane.io/workspace", "dev"}, {"corvane.io/stage", "prod"}});
    o.SetAnnotations({{"corvane.io/createdBy", "someone@example.com"}});
    o.spec.region = "eu-west-1";
    o.spec.nodes = 3;
    o.spec.private_cluster = false;
    o.spec.zones = {"a", "b", "c"};
    o.spec.tags = {{"team", "platform"}, {"cost", "shared"}};
    o.spec.memory = tq::kube::MustParseQuantity("16Gi");
    // Given as JSON text and not as a tree, so an edit here has to keep it well formed.
    o.spec.values.bytes = R"({"replicas":2,"image":{"tag":"v1.2.3"}})";
    auto& s = o.status.common;
    s.status = "Success";
    s.message = "Cluster is ready";
    s.detail = "all node pools healthy";
    // Three conditions per object, so the list of 1,000 carries 3,000 of them.
    for (const char* type : {"CloudAccountAvailable", "NetworkAvailable", "Ready"}) {
      core::Condition c;
      c.type = type;
      c.status = "True";
      c.observed_generation = i;
      c.last_transition_time = t;
      c.reason = "Done";
      c.message = std::string(type) + " is fine";
      c.name = type;
      s.conditions.push_back(c);
    }
    s.last_reconcile = core::LastReconcileStatus{t, i};
    s.last_success = core::LastReconcileStatus{t, i};
    s.cloud_resources_created = true;
    s.obsolete_resources = {{"subnet", "old-subnet"}};
    s.tessary_version = "v2.3.2";
    o.status.endpoint = "https://10.0.0.1:443";
    list.items.push_back(std::move(o));
  }
  return list;
}

void BM_EncodeList(benchmark::State& state) {
  // Built before the loop, so only the encoding is timed.
  BenchObjectList list = MakeList(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = list.MarshalJSON();
    // Each turn overwrites the size instead of adding to it. The list does not change, so one size
    // times the iterations gives the total below.
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeList)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_DecodeList(benchmark::State& state) {
  std::string text = *MakeList(static_cast<int>(state.range(0))).MarshalJSON();
  for (auto _ : state) {
    // A fresh list in each turn keeps items of the previous turn out of the length check; its
    // construction and destruction are timed too.
    BenchObjectList list;
    auto r = list.UnmarshalJSON(text);
    if (!r.ok() || list.Len() != static_cast<size_t>(state.range(0))) {
      state.SkipWithError("decode failed");
      // SkipWithError only marks the run as failed; leaving the loop is up to the caller.
      break;
    }
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_DecodeList)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
