// Where the block reader answers, it must give the full decoder's tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/yaml/fill.h"
#include "lib/yaml/tree_testing.h"
#include "lib/yaml/yaml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tq::yaml::internal;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!tq::yaml::CheckText(text)) return 0;
  for (bool strict : {false, true}) {
    Doc block;
    if (!DecodeBlock(text, strict, block)) continue;
    tq::Result<Doc> full = DecodeFull(text, strict);
    if (!full || !SameTree(block.root, full->root) || block.odd_keys != full->odd_keys)
      std::abort();
  }
  return 0;
}
