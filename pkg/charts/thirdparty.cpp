/*
 * Adapts the getters' `Fetch` settings to the shared chart fetcher, which does the fetching and
 * checking.
 */
#include "pkg/charts/thirdparty.h"

#include <memory>

#include "lib/http/client.h"
#include "pkg/utils/charts/thirdparty.h"

namespace tq::charts::thirdparty {

namespace {

// An empty folder leaves the default of FetchOptions in force. The client is wrapped with a
// deleter that does nothing, so ownership stays with the caller. `embedded` passes through as it
// is: absent and an empty span mean different things.
FetchOptions Options(const Fetch& fetch) {
  FetchOptions options;
  if (!fetch.chart_dir.empty()) options.folder = fetch.chart_dir;
  // The caller keeps its client alive for the call.
  if (fetch.client)
    options.client = std::shared_ptr<const http::Client>(fetch.client, [](auto*) {});
  options.embedded = fetch.embedded;
  return options;
}

}  // namespace

Result<std::vector<BufferedFile>> GetFiles(const Context& ctx, std::string_view chart,
                                           const std::string& version, const Fetch& fetch) {
  return FetchThirdPartyChart(ctx, {std::string(chart), version, ""}, Options(fetch));
}

Result<void> Check(const Context& ctx, std::span<const ThirdPartyChart> charts,
                   const Fetch& fetch) {
  return CheckThirdPartyCharts(ctx, charts, Options(fetch));
}

}  // namespace tq::charts::thirdparty
