// The key decoder takes any bytes: it must never crash, must take every
// byte, must report only the key codes the questions know or printable
// runes, and must not depend on how the bytes were split across reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "lib/term/keys.h"
#include "lib/term/term.h"

namespace {

bool KnownKey(char32_t k) {
  using namespace tq::term;
  switch (k) {
    case kKeyLeft:
    case kKeyInterrupt:
    case kKeyEnd:
    case kKeyRight:
    case kKeyBackspace:
    case kKeyEnter:
    case kKeyDown:
    case kKeyUp:
      return true;
    default:
      return k >= 0x20 && k != 0x7f && k <= 0x10FFFF && !(k >= 0xD800 && k <= 0xDFFF);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  tq::term::KeyDecoder whole;
  std::vector<char32_t> a;
  whole.Feed(in, a);
  if (whole.Consumed() != size) std::abort();
  whole.Flush();
  if (whole.Pending()) std::abort();
  for (char32_t k : a) {
    if (!KnownKey(k)) std::abort();
  }

  // The same bytes in pieces, as reads may deliver them.
  tq::term::KeyDecoder parts;
  std::vector<char32_t> b;
  size_t step = size == 0 ? 1 : (data[0] % 7) + 1;
  for (size_t i = 0; i < size; i += step) parts.Feed(in.substr(i, step), b);
  if (parts.Consumed() != size || a != b) std::abort();
  return 0;
}
