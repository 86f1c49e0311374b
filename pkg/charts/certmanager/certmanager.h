// The certificate manager's chart and its fixed values.
#pragma once

#include <string>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/json/value.h"
#include "pkg/charts/thirdparty.h"
#include "pkg/utils/charts/charts.h"

namespace tq::charts::certmanager {

// Release "cert-manager" in "cert-manager"; no values set.
Result<ChartData> GetCertManagerChart(const Context& ctx, const std::string& version,
                                      const thirdparty::Fetch& fetch = {});
json::Value GetCertManagerValues();

}  // namespace tq::charts::certmanager
