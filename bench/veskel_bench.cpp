// Key presses in a searchable pick list of 10,000 items: each typed key
// reruns the search over all items and draws the page into one write. The
// set-up alone (list, templates, first drawing) is measured apart, so the
// cost of one key is (Keys - Setup) / keys.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lib/term/fake.h"
#include "veskel/select.h"

namespace {

tq::tmpl::Value Items() {
  tq::tmpl::Value v = tq::tmpl::Value::array();
  for (int i = 0; i < 10000; ++i) v.push_back("cluster-" + std::to_string(i) + "-eu-west");
  return v;
}

// "/", then `n` keys that each change the search text (typing "7", "3",
// then Backspace twice, again and again), then Ctrl-C.
std::vector<std::string> Keys(int n) {
  std::vector<std::string> keys = {"/"};
  const char* cycle[] = {"7", "3", "\x7f", "\x7f"};
  for (int i = 0; i < n; ++i) keys.emplace_back(cycle[i % 4]);
  keys.emplace_back("\x03");
  return keys;
}

void Run(benchmark::State& state, int keys) {
  const tq::tmpl::Value items = Items();
  for (auto _ : state) {
    state.PauseTiming();
    tq::term::ScriptedKeys in(Keys(keys));
    tq::term::RecordingOutput out;
    tq::veskel::Select s;
    s.Label = "Which cluster";
    s.Items = items;
    s.Size = 10;
    s.Searcher = [&items](std::string_view text, std::int64_t i) {
      return items[static_cast<std::size_t>(i)].get_ref<const std::string&>().find(text) !=
             std::string::npos;
    };
    s.Stdin = &in;
    s.Stdout = &out;
    state.ResumeTiming();
    benchmark::DoNotOptimize(s.Run());
  }
  state.SetItemsProcessed(state.iterations() * keys);
}

void BM_SelectSetup10000(benchmark::State& state) { Run(state, 0); }
void BM_SelectSearchKeys10000(benchmark::State& state) { Run(state, 100); }

BENCHMARK(BM_SelectSetup10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectSearchKeys10000)->Unit(benchmark::kMillisecond);

}  // namespace
