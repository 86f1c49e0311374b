// YAML to JSON and back must never crash or hang, whatever the input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/yaml/yaml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tq::Result<tq::json::Value> v = tq::yaml::ToValue(text);
  if (v) {
    std::string y = tq::yaml::Marshal(*v);
    // What we write must read back.
    if (!tq::yaml::ToValue(y)) __builtin_trap();
  }
  (void)tq::yaml::JSONToYAML(text);
  (void)tq::yaml::YAMLToJSONStrict(text);
  return 0;
}
