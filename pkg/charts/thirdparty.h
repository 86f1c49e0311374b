// Published charts of other projects (pkg/utils/charts/published.txt): each
// getter fetches its chart as charts::FetchThirdPartyChart does (the archive
// built in, else the chart folder, else the chart's public repository over
// HTTPS, checked against its index's digest).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "pkg/utils/charts/charts.h"
#include "pkg/utils/charts/published.h"
#include "pkg/utils/charts/thirdparty.h"

namespace tq::http {
class Client;
}

namespace tq::charts::thirdparty {

struct Fetch {
  std::string chart_dir;  // "": the TQ_CHART_FOLDER setting
  // The client of repository requests; null: one with the system's roots.
  const http::Client* client = nullptr;
  // The archives built in; absent: the program's own.
  std::optional<std::span<const EmbeddedArchive>> embedded = std::nullopt;
};

// The chart's files (paths inside the chart). "version is empty" and
// "no data found" (a version the program does not know) as the getters
// report them; an archive that no place serves names all three.
Result<std::vector<BufferedFile>> GetFiles(const Context& ctx, std::string_view chart,
                                           const std::string& version, const Fetch& fetch = {});

// Whether each chart can be had, as charts::CheckThirdPartyCharts says.
Result<void> Check(const Context& ctx, std::span<const ThirdPartyChart> charts,
                   const Fetch& fetch = {});

}  // namespace tq::charts::thirdparty
