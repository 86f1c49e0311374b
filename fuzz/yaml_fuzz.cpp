// YAML to JSON and back must never crash or hang, whatever the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/yaml/yaml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tq::Result<tq::json::Value> v = tq::yaml::ToValue(text);
  if (v) {
    // Not required to read back: like the Go encoder, a key "<<" is
    // written plain and then reads as a merge.
    (void)tq::yaml::ToValue(tq::yaml::Marshal(*v));
  }
  (void)tq::yaml::JSONToYAML(text);
  (void)tq::yaml::YAMLToJSONStrict(text);
  return 0;
}
