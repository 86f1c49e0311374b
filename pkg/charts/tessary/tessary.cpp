/*
 * Builds the "tessary" release from the embedded files below "tessary/", decompressed and with
 * that prefix cut off, and carries the caller's values along unread.
 */
#include "pkg/charts/tessary/tessary.h"

#include "pkg/charts/embedded.h"

namespace tq::charts::tessary {

Result<ChartData> GetTessaryChart(std::string ns, json::Value values) {
  ChartData chart;
  chart.ReleaseName = std::string(kChartName);
  chart.Namespace = std::move(ns);
  chart.Values = std::move(values);
  const std::string prefix = std::string(kChartName) + "/";
  for (const assets::EmbeddedFile& f : assets::TessaryFiles()) {
    if (!f.name.starts_with(prefix)) continue;
    chart.Data.push_back({std::string(f.name.substr(prefix.size())), assets::Decompress(f)});
  }
  // The only failure: no embedded file has the prefix.
  if (chart.Data.empty()) return Error("no data found");
  return chart;
}

}  // namespace tq::charts::tessary
