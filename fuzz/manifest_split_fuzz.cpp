// The manifest splitter takes any bytes: it must never crash, and what it
// returns must be non-blank pieces of the input, in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pkg/utils/files/files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto docs = tq::utils::files::SplitYAMLDocuments(text);
  size_t at = 0;
  for (const auto& d : docs) {
    if (d.empty()) std::abort();
    size_t found = text.find(d, at);
    if (found == std::string_view::npos) std::abort();
    at = found + d.size();
  }
  return 0;
}
