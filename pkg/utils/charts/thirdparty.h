// The published charts of other projects (published.h): the archive built
// into the program, else "<name>-<version>.tgz" from the chart folder the
// operator names (TQ_CHART_FOLDER), else the chart's public repository over
// HTTPS, checked against the digest that repository's index gives for it.
// An archive in the folder that is refused is the answer: the repository
// is asked only when the folder has no file for the chart.
//
//   TQ_ASSIGN_OR_RETURN(auto files, charts::FetchThirdPartyChart(ctx,
//       {"aad-pod-identity", "4.1.17"}));
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/http/client.h"
#include "pkg/utils/charts/charts.h"
#include "pkg/utils/charts/published.h"

namespace tq::charts {

struct ThirdPartyChart {
  std::string name;
  std::string version;
  std::string index_url{};  // the repository's index.yaml, https only; "": the published one
};

struct FetchOptions {
  // The chart folder; absent: the environment's TQ_CHART_FOLDER.
  std::optional<std::string> folder;
  // The client for the repository; absent: a default one.
  std::shared_ptr<const http::Client> client;
  // The archives built in; absent: the program's own.
  std::optional<std::span<const EmbeddedArchive>> embedded;
};

// The operator's chart folder (empty when none is set).
std::string ThirdPartyChartFolder();

// The chart's files, names relative to its root. "version is empty" and
// "no data found" (a chart or version the program does not know) as the
// chart getters report them; when no place serves it, one error names the
// chart, its version and the three places with why.
Result<std::vector<BufferedFile>> FetchThirdPartyChart(const Context& ctx,
                                                       const ThirdPartyChart& chart,
                                                       const FetchOptions& options = {});

// Whether every chart can be had, before a run changes anything: one error
// naming each chart that cannot, with the places looked in.
Result<void> CheckThirdPartyCharts(const Context& ctx, std::span<const ThirdPartyChart> charts,
                                   const FetchOptions& options = {});

// The lower-case hex SHA-256 of `data`, as chart indexes give digests.
std::string Sha256Hex(std::string_view data);

}  // namespace tq::charts
