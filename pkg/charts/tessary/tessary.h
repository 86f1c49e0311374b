// The platform chart the program carries, handed out for deployment,
// removal and the chart dump.
#pragma once

#include <string>

#include "lib/base/result.h"
#include "lib/json/value.h"
#include "pkg/utils/charts/charts.h"

namespace tq::charts::tessary {

inline constexpr std::string_view kChartName = "tessary";

// Release "tessary" in `ns`, carrying `values`, with the chart's files
// named inside the chart ("Chart.yaml", "templates/api.yaml.tpl").
Result<ChartData> GetTessaryChart(std::string ns, json::Value values);

}  // namespace tq::charts::tessary
