/*
 * Hands both calls to lib/yaml, replacing only its invalid UTF-8 error with one that names the
 * configuration text.
 */
#include "pkg/client/config/yaml_writer.h"

namespace tq::client::config {

Result<std::string> EmitYaml(const YamlNode& root) {
  auto out = yaml::MarshalOrdered(root);
  if (!out && Is(out.error(), yaml::ErrInvalidUTF8)) {
    return Error("configuration text is not valid UTF-8");
  }
  return out;
}

bool PlainReadsAsString(std::string_view s) { return yaml::PlainReadsAsString(s); }

}  // namespace tq::client::config
