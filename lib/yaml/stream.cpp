// JSON to YAML written as it is made. A list answer is one object whose
// arrays hold nearly all of its bytes; their items are decoded and written
// one at a time, so the value tree of the whole answer never exists.
#include <string>

#include "lib/yaml/internal.h"
#include "lib/yaml/yaml.h"

namespace tq::yaml {

Result<void> JSONToYAMLStream(std::string_view json,
                              const std::function<void(std::string_view)>& write) {
  // The whole text is checked first: where it is not plain JSON the whole
  // conversion decides, before anything is written.
  TQ_ASSIGN_OR_RETURN(bool done, JSONToYAMLStreamIfJSON(json, write));
  if (done) return Ok();
  TQ_ASSIGN_OR_RETURN(std::string out, JSONToYAML(json));
  write(out);
  return Ok();
}

Result<bool> JSONToYAMLStreamIfJSON(std::string_view json,
                                    const std::function<void(std::string_view)>& write) {
  internal::JSONSplit split;
  if (!internal::SplitJSON(json, split)) return false;
  if (!internal::EncodeStream(split.root, split.lazy, write)) {
    return Error("yaml: an item of the list could not be converted");
  }
  return true;
}

}  // namespace tq::yaml
