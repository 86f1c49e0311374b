// Published charts of other projects, which the program does not carry:
// each getter keeps the versions it supports and fetches the archive as
// charts::FetchThirdPartyChart does (the chart folder, else the chart's
// public repository over HTTPS, checked against its index's digest).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "pkg/utils/charts/charts.h"

namespace tq::http {
class Client;
}

namespace tq::charts::thirdparty {

struct Source {
  std::string_view name;        // "ingress-nginx"
  std::string_view repository;  // "https://...", holding index.yaml
  std::span<const std::string_view> versions;
};

struct Fetch {
  std::string chart_dir;  // "": the TQ_CHART_FOLDER setting
  // The client of repository requests; null: one with the system's roots.
  const http::Client* client = nullptr;
};

// The chart's files (paths inside the chart). "version is empty" and
// "no data found" (a version the getter does not know) as the getters
// report them; an archive that neither place serves names both.
Result<std::vector<BufferedFile>> GetFiles(const Context& ctx, const Source& source,
                                           const std::string& version, const Fetch& fetch = {});

}  // namespace tq::charts::thirdparty
