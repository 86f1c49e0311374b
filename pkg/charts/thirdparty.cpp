#include "pkg/charts/thirdparty.h"

#include <algorithm>
#include <memory>

#include "lib/http/client.h"
#include "pkg/utils/charts/thirdparty.h"

namespace tq::charts::thirdparty {

Result<std::vector<BufferedFile>> GetFiles(const Context& ctx, const Source& source,
                                           const std::string& version, const Fetch& fetch) {
  if (version.empty()) return Error("version is empty");
  if (std::find(source.versions.begin(), source.versions.end(), version) == source.versions.end())
    return Error("no data found");
  std::string repo(source.repository);
  while (repo.ends_with('/')) repo.pop_back();
  FetchOptions options;
  if (!fetch.chart_dir.empty()) options.folder = fetch.chart_dir;
  // The caller keeps its client alive for the call.
  if (fetch.client)
    options.client = std::shared_ptr<const http::Client>(fetch.client, [](auto*) {});
  return FetchThirdPartyChart(ctx, {std::string(source.name), version, repo + "/index.yaml"},
                              options);
}

}  // namespace tq::charts::thirdparty
