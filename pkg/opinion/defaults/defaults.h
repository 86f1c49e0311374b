// The data about charts the program carries: the built-in package
// definitions, the chart source list and the default feature gates. All of
// it is text compiled into the program and decoded on each call.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/result.h"
#include "lib/json/record.h"
#include "pkg/apis/core/v1alpha1/object.h"

namespace tq::opinion::defaults {

namespace core = tq::apis::core::v1alpha1;

// The names of the built-in package files ("<package>.yaml"), in the order
// of the definition table.
std::vector<std::string> AssetNames();
// The text of one built-in package file.
Result<std::string_view> Asset(std::string_view name);
// Asset, ending the process when the file does not exist.
std::string_view MustAsset(std::string_view name);

// The built-in package definitions as typed objects, new on every call.
class DefaultOpinionSource {
 public:
  Result<std::vector<std::unique_ptr<core::Object>>> Packages() const;
};

// The (Helm source name, chart version) of each built-in package with a
// Helm source, in definition order; what the AKS client is handed at
// start-up to pick the pod-identity chart's version.
Result<std::vector<std::pair<std::string, std::string>>> HelmPackageSources();

// Decodes YAML documents (skipping empty ones) into platform objects.
Result<std::vector<std::unique_ptr<core::Object>>> DecodeResources(
    const std::vector<std::string>& documents);

struct ChartConfig {
  std::string version;
  std::string source;
  bool external = false;
  std::string values;  // chart values as bytes (base64 text on the wire)
  static constexpr auto kJsonFields = json::Fields{
      json::Opt("version", &ChartConfig::version), json::Opt("source", &ChartConfig::source),
      json::Opt("external", &ChartConfig::external), json::Opt("values", &ChartConfig::values)};
};

struct ChartList : std::map<std::string, ChartConfig> {
  bool Populated() const { return !empty(); }
};

// The embedded chart source list.
ChartList GetSources();

// The client's default feature gates, a new map on every call.
std::map<std::string, bool> DefaultFeatureGates();

}  // namespace tq::opinion::defaults
