// Where the block reader answers, it must give the full decoder's tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/yaml/fill.h"
#include "lib/yaml/tree_testing.h"

// Runs the block reader in lenient and strict mode and, where it accepts the text, aborts if the
// full decoder's tree differs. Text that fails the break check or has other breaks is skipped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tq::yaml::internal;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  bool other_breaks = false;
  if (!CheckTextBreaks(text, &other_breaks) || other_breaks) return 0;
  for (bool strict : {false, true}) {
    Doc block;
    if (!DecodeBlock(text, strict, block)) continue;
    if (!Disagreement(std::move(block), DecodeFull(text, strict)).empty()) std::abort();
  }
  return 0;
}
