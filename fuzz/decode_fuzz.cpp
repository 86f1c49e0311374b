// Decoding arbitrary bytes as a manifest must never crash or hang: every
// outcome is an object or an error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pkg/schema/schema.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto d = tq::schema::DecodeYAML(text);
  if (d.ok()) (void)d->MarshalJSON();
  auto s = tq::schema::DecodeYAMLStrict(text);
  if (s.ok()) (void)(*s)->MarshalJSON();
  return 0;
}
