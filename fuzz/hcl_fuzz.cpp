// The module reader must give diagnostics, never crash or hang, whatever
// the file holds, in either syntax.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/hcl/hcl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tq::hcl::Module native;
  tq::hcl::ParseFile("main.tf", text, native);
  (void)native.DiagnosticsText();
  tq::hcl::Module js;
  tq::hcl::ParseFile("main.tf.json", text, js);
  (void)js.DiagnosticsText();
  return 0;
}
