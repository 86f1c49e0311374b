// Rendering a chart's templates with the chart functions (include, tpl,
// required, toYaml, fromYaml, toJson, fromJson, toToml, lookup) and the
// built-in objects (.Values, .Release, .Chart, .Capabilities, .Files,
// .Template), as the engine of the chart tool does.
//
//   TQ_ASSIGN_OR_RETURN(auto top, ToRenderValues(*chart, vals, opts, caps));
//   TQ_ASSIGN_OR_RETURN(auto files, Render(*chart, top, {}));
#pragma once

#include <functional>
#include <map>
#include <string>

#include "lib/base/result.h"
#include "lib/helm/chart.h"
#include "lib/json/value.h"

namespace tq::helm {

// Reads a cluster object (name given) or list (name empty) for `lookup`.
// A missing object is an empty map.
using LookupFunc =
    std::function<Result<json::Value>(const std::string& api_version, const std::string& kind,
                                      const std::string& ns, const std::string& name)>;

struct RenderOptions {
  // Missing keys are errors instead of empty.
  bool strict = false;
  // Unset: `lookup` answers an empty map (no cluster).
  LookupFunc lookup;
};

// Every template of the chart and its sub-charts but partials ("_" files),
// by its full name ("top/templates/a.yaml", "top/charts/sub/templates/b.yaml").
Result<std::map<std::string, std::string>> Render(const Chart& chart, const json::Value& top,
                                                  const RenderOptions& options = {});

// The chart functions on their own (for tests and callers with templates of
// their own): toYaml, toToml, fromYaml, ...
std::string ToYaml(const json::Value& v);
std::string ToToml(const json::Value& v);

}  // namespace tq::helm
