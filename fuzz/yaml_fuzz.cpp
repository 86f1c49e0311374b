// YAML to JSON and back must never crash or hang, whatever the input, and
// JSON to YAML streamed must give the whole conversion's bytes.
#include <cstddef>
#include <cstdint>
#include <string>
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
  // Streamed, the bytes are the whole conversion's, or it fails alike.
  tq::Result<std::string> whole = tq::yaml::JSONToYAML(text);
  std::string streamed;
  tq::Result<void> stream =
      tq::yaml::JSONToYAMLStream(text, [&](std::string_view piece) { streamed += piece; });
  if (stream.has_value() != whole.has_value() || (whole && streamed != *whole)) __builtin_trap();
  (void)tq::yaml::YAMLToJSONStrict(text);
  return 0;
}
