// The manifest parser takes any bytes: it must never crash or hang, and
// every document it returns names a registry kind, has a name, and was
// found by a lookup of its own kind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cli/pkg/cmd/utils/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto docs = tq::cmd::utils::ParseDocument(text);
  if (!docs) return 0;
  for (const auto& d : *docs) {
    if (d == nullptr || d->object.GetName().empty() || d->resource.kind.empty()) std::abort();
    auto row = tq::cmd::utils::LookupResource(d->object.GetKind());
    if (!row || row->kind != d->resource.kind) std::abort();
  }
  return 0;
}
