// One API object as the text a user reads: indented JSON or YAML.
#pragma once

#include <string>

#include "lib/base/result.h"
#include "pkg/apis/core/v1alpha1/object.h"

namespace tq::utils::marshal {

// Two blanks per level, HTML characters escaped, a line end after it.
Result<std::string> EncodeRuntimeObjectToJSON(const apis::core::v1alpha1::Object& object);
// The compact JSON form converted to YAML, as the renderer converts it.
Result<std::string> EncodeRuntimeObjectToYAML(const apis::core::v1alpha1::Object& object);

}  // namespace tq::utils::marshal
