// The document model for values whose shape is not known at compile time
// (unstructured objects, template data, YAML documents). Object keys are
// kept sorted, which is also how the Go encoders write maps.
#pragma once

#include <nlohmann/json.hpp>

namespace tq::json {

using Value = nlohmann::json;

}  // namespace tq::json
