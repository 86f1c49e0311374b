// The published charts of other projects, which the program does not carry:
// the archive "<name>-<version>.tgz" from the chart folder the operator
// (TQ_CHART_FOLDER) or the build (the CMake setting TQ_CHART_FOLDER) names,
// else from the chart's public repository over HTTPS, checked against the
// digest that repository's index gives for it.
//
//   TQ_ASSIGN_OR_RETURN(auto files, charts::FetchThirdPartyChart(ctx,
//       {"aad-pod-identity", "4.1.17", "https://example.org/charts/index.yaml"}));
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/http/client.h"
#include "pkg/utils/charts/charts.h"

namespace tq::charts {

struct ThirdPartyChart {
  std::string name;
  std::string version;
  std::string index_url;  // the repository's index.yaml, https only
};

struct FetchOptions {
  // The chart folder; absent: the environment's, else the build's.
  std::optional<std::string> folder;
  // The client for the repository; absent: a default one.
  std::shared_ptr<const http::Client> client;
};

// The operator's chart folder, else the build's (empty when neither).
std::string ThirdPartyChartFolder();

// The chart's files, names relative to its root. When neither place serves
// it, one error names the chart, its version and both places with why.
Result<std::vector<BufferedFile>> FetchThirdPartyChart(const Context& ctx,
                                                       const ThirdPartyChart& chart,
                                                       const FetchOptions& options = {});

}  // namespace tq::charts
