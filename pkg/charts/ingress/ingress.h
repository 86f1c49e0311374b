// The ingress controller's chart and the values the platform gives it.
#pragma once

#include <string>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/json/value.h"
#include "pkg/charts/thirdparty.h"
#include "pkg/utils/charts/charts.h"

namespace tq::charts::ingress {

// The service settings the cloud's load balancer needs.
struct Settings {
  std::string provider{};  // "EKS", "AKS", "GKE" or ""
  bool fixed_ip = false;
  std::string allocations{};  // EIP allocation ids joined by ","
  std::string ingress_class{};
  std::string azure_resource_group{};
  std::string load_balancer_ip{};
};

// Release "ingress-nginx" in "tessary-ingress" with the values for `s`.
Result<ChartData> GetIngressChart(const Context& ctx, const std::string& version, const Settings& s,
                                  const thirdparty::Fetch& fetch = {});
// The values tree; texts stay texts, an empty one is null.
Result<void> GetValues(json::Value& values, const Settings& s);

}  // namespace tq::charts::ingress
