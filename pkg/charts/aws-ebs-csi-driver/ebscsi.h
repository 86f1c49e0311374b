// The EBS CSI storage driver's chart and the values naming its role.
#pragma once

#include <string>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/json/value.h"
#include "pkg/charts/thirdparty.h"
#include "pkg/utils/charts/charts.h"

namespace tq::charts::ebscsi {

inline constexpr std::string_view kServiceAccount = "ebs-csi-controller-sa";
inline constexpr std::string_view kNamespace = "kube-system";
// The driver's workload identity, after which its IAM role is named.
inline constexpr std::string_view kIdentityName = "mgmt-ebs-csi-driver";

// Release "aws-ebs-csi-driver" in "kube-system"; no values set.
Result<ChartData> GetChart(const Context& ctx, const std::string& version,
                           const thirdparty::Fetch& fetch = {});
// The controller's service account, annotated with the role it assumes.
json::Value ServiceAccountValues(const std::string& roleARN);

}  // namespace tq::charts::ebscsi
