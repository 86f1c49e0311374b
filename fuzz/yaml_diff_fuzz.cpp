// The structural YAML diff must never crash or hang, and a document
// compared with itself must mark no line as removed or added.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/yaml/diff.h"
#include "lib/yaml/yaml.h"

namespace {

// A line whose mark column is "-" or "+".
bool HasMarkedLine(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    if (text[at] == '-' || text[at] == '+') return true;
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Two documents, cut at the first NUL byte (the whole input twice without one).
  size_t cut = input.find('\0');
  std::string_view a = input.substr(0, cut);
  std::string_view b = cut == std::string_view::npos ? input : input.substr(cut + 1);
  (void)tq::yaml::Diff(a, b);
  auto same = tq::yaml::Diff(a, a);
  if (same) {
    for (const auto& r : *same) {
      if (r.status != tq::yaml::DiffStatus::kIdentical || HasMarkedLine(r.text)) std::abort();
    }
  }
  return 0;
}
