// The Kubernetes version feed: one JSON document per cloud ("<cloud>-
// kubeversions.json" under a base location) listing, per region, the
// versions each platform release line supports and defaults to.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "pkg/apiserver/types/wire.h"

namespace tq::http {
class Client;
}

namespace tq::metadata::cloudstorage {

struct Version {
  std::string version;
  std::string release_notes_url;
  std::vector<std::string> supported;  // release lines ("2.3")
  std::vector<std::string> default_;
};
using Versions = std::vector<Version>;
using Feed = std::map<std::string, Versions>;  // region (or "*") → entries

// The entries in feed order, marked for one release line.
std::vector<apiserver::types::KubernetesVersion> ToVersionList(const Versions& versions,
                                                               std::string_view release_line);

// Field names are matched without regard to letter case.
Result<Feed> ParseKubernetesVersionsFile(std::string_view bytes);

// The feed's base location, a process-wide setting (HTTPS address, no
// trailing slash).
std::string BaseLocation();
void SetBaseLocation(std::string location);

struct FetchOptions {
  std::string base_location;  // BaseLocation() when empty
  std::chrono::milliseconds timeout{std::chrono::seconds(10)};
  size_t max_body_bytes = 1u << 20;
  std::string extra_ca_pem;  // trusted besides the system roots (tests)
};

// GETs base + "/" + cloud + "-kubeversions.json" under the context and the
// request limit, reading at most max_body_bytes.
Result<Feed> GetKubernetesDetails(const Context& ctx, std::string_view cloud,
                                  const FetchOptions& options = {});

}  // namespace tq::metadata::cloudstorage
