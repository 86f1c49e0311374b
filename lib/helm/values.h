// Chart values: the user's values coalesced over the chart's defaults
// (null deletes a default, sub-charts see their own section, `global` is
// handed down), and the dependency rules (conditions, tags, aliases).
#pragma once

#include <memory>
#include <string>

#include "lib/base/result.h"
#include "lib/helm/chart.h"
#include "lib/json/value.h"

namespace tq::helm {

// Values text as the engine reads it (YAML; numbers as Go's float64).
Result<json::Value> ReadValues(std::string_view yaml);

// Values files given one after another: tables merge key by key, the later
// file winning (as repeated --values flags do).
json::Value MergeValues(const json::Value& base, const json::Value& over);

// The user's `values` over the chart's defaults and those of its
// sub-charts, recursively.
Result<json::Value> CoalesceValues(const Chart& chart, const json::Value& values);

// Drops the sub-charts that conditions or tags disable, and renames
// aliased ones; sub-charts the metadata does not name are kept. Changes
// `chart` (a copy the caller owns).
Result<void> ProcessDependencies(Chart& chart, const json::Value& values);

struct ReleaseOptions {
  std::string name;
  std::string namespace_;
  int revision = 1;
  bool is_upgrade = false;
  bool is_install = false;
};

// The cluster as templates see it (.Capabilities).
struct Capabilities {
  std::string kube_version = "v1.32.0";
  std::vector<std::string> api_versions;  // "v1", "apps/v1", "apps/v1/Deployment", ...
  std::string helm_version = "v3.17.1";
};
// Capabilities of a client-only render (no cluster).
Capabilities DefaultCapabilities();

// The top-level object templates see: Values, Release, Chart,
// Capabilities.
Result<json::Value> ToRenderValues(const Chart& chart, const json::Value& values,
                                   const ReleaseOptions& options, const Capabilities& caps);

// The .Chart object of a chart (Go field names of the metadata record).
json::Value ChartObject(const Chart& chart);

}  // namespace tq::helm
