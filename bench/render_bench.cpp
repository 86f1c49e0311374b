// Rendering a 5,000-object list answer as a table (the cluster columns with
// ages) and as YAML.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "lib/base/clock.h"
#include "pkg/utils/render/render.h"

namespace {

namespace render = tq::utils::render;

// Builds the body on the first call and hands out the same string afterwards, so both benchmarks
// read one text. They call it before their loops, which keeps the building out of the timing.
const std::string& ListAnswer() {
  static const std::string body = [] {
    std::string s = R"({"kind":"ClusterList","items":[)";
    for (int i = 0; i < 5000; ++i) {
      // The comma goes before each item except the first, so none trails before the closing
      // bracket.
      if (i > 0) s += ',';
      s +=
          R"({"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster","metadata":{"name":"cluster-)" +
          std::to_string(i) + R"(","namespace":"ws-dev","creationTimestamp":"2024-01-0)" +
          std::to_string(1 + i % 9) + R"(T10:00:00Z","labels":{"corvane.io/owner":"team-)" +
          std::to_string(i % 13) + R"("}},"spec":{"provider":"aws","plan":"standard-)" +
          std::to_string(i % 7) + R"(","description":"a cluster"},"status":{"status":"Success"}})";
    }
    return s + "]}";
  }();
  return body;
}

// Age is given the clock by pointer, so the clock has to outlive the columns. The Status path
// names two places; the items built above carry only status.status.
std::vector<render::PrinterColumnFunc> Columns(const tq::Clock* clock) {
  return {render::Column("Name", "metadata.name"), render::Column("Provider", "spec.provider"),
          render::Column("Plan", "spec.plan"),
          render::Column("Status", "status.phase||status.status"),
          render::Column("Age", "metadata.creationTimestamp", {render::Age(clock)})};
}

void BM_RenderTable5000(benchmark::State& state) {
  // With a fake clock the ages do not depend on the day the benchmark runs.
  tq::FakeClock clock;
  const std::string& body = ListAnswer();
  for (auto _ : state) {
    // A new stream in each turn, otherwise the output of earlier turns would pile up in it.
    std::ostringstream out;
    // The resource callback returns the body by value, so a copy of the whole text is part of each
    // timed turn.
    auto r = render::Render()
                 ->Writer(&out)
                 .Resource([&]() -> tq::Result<std::string> { return body; })
                 .Foreach("items")
                 .Printer(Columns(&clock))
                 .Do();
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(out.str());
  }
  // Throughput is counted in JSON bytes read, not in table bytes written.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_RenderTable5000)->Unit(benchmark::kMillisecond);

void BM_RenderYAML5000(benchmark::State& state) {
  const std::string& body = ListAnswer();
  for (auto _ : state) {
    std::ostringstream out;
    // Without Foreach and Printer the answer is rendered as one document, its kind and items
    // wrapper included.
    auto r = render::Render()
                 ->Writer(&out)
                 .Format("yaml")
                 .Resource([&]() -> tq::Result<std::string> { return body; })
                 .Do();
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(out.str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_RenderYAML5000)->Unit(benchmark::kMillisecond);

}  // namespace
