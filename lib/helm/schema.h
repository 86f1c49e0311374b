// values.schema.json: JSON Schema (drafts 4 to 7) checks of a chart's
// coalesced values, each failure worded as the chart tool words it
// ("- port: Must be greater than or equal to 1").
#pragma once

#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "lib/helm/chart.h"
#include "lib/json/value.h"

namespace tq::helm {

// The failures of `values` against one schema, one "- FIELD: TEXT\n" line
// each; "" when the values pass. A schema that does not read is an error.
Result<std::string> SchemaFailures(std::string_view schema_json, const json::Value& values);

// The chart's schema and those of its sub-charts (each over its own
// section of `values`): "values don't meet the specifications of the
// schema(s) in the following chart(s):\nNAME:\n- ...".
Result<void> ValidateAgainstSchema(const Chart& chart, const json::Value& values);

}  // namespace tq::helm
