// Aligning a 10,000-row table, plain and ANSI-aware.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "lib/text/tabwriter.h"

namespace {

// The coloured status cell has 16 bytes but only 7 visible characters, because the two escape
// sequences add 5 and 4 bytes.
std::string Rows(bool colour) {
  std::string s = "NAME\tPROVIDER\tPLAN\tSTATUS\tAGE\n";
  for (int i = 0; i < 10000; ++i) {
    s += "cluster-" + std::to_string(i) + "\taws\tstandard-" + std::to_string(i % 7) + "\t" +
         (colour ? "\x1b[32mSuccess\x1b[0m" : "Success") + "\t" + std::to_string(i % 90) + "d\n";
  }
  return s;
}

void BM_TabWrite10000Rows(benchmark::State& state) {
  // One argument switches the text and the writer's mode together.
  const bool ansi = state.range(0) != 0;
  const std::string rows = Rows(ansi);
  for (auto _ : state) {
    std::ostringstream out;
    tq::text::TabWriter w(out, 0, 10, 4, ' ', tq::text::TabWriter::kDiscardEmptyColumns, ansi);
    w.Write(rows);
    // Flushed before out.str() is read, so that rows still held back reach the stream.
    benchmark::DoNotOptimize(w.Flush());
    benchmark::DoNotOptimize(out.str());
  }
  // Counts the data rows; the heading line is left out.
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_TabWrite10000Rows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
