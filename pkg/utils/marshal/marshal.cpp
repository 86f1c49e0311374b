/*
 * Turns an object into text by way of its own compact JSON; the first step that fails ends the
 * call with its error.
 */
#include "pkg/utils/marshal/marshal.h"

#include "lib/json/json.h"
#include "lib/yaml/yaml.h"

namespace tq::utils::marshal {

Result<std::string> EncodeRuntimeObjectToJSON(const apis::core::v1alpha1::Object& object) {
  TQ_ASSIGN_OR_RETURN(std::string compact, object.MarshalJSON());
  TQ_ASSIGN_OR_RETURN(std::string indented, json::Indent(compact, "", "  "));
  // Indent adds no line end of its own.
  return indented + "\n";
}

Result<std::string> EncodeRuntimeObjectToYAML(const apis::core::v1alpha1::Object& object) {
  TQ_ASSIGN_OR_RETURN(std::string compact, object.MarshalJSON());
  return yaml::JSONToYAML(compact);
}

}  // namespace tq::utils::marshal
