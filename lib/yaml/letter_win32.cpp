#include <windows.h>

#include "lib/yaml/internal.h"

namespace tq::yaml::internal {

bool IsNonAsciiLetter(uint32_t r) {
  // The character-type tables cover one UTF-16 unit; most code points
  // beyond the BMP are letters of historic and CJK scripts.
  if (r > 0xFFFF) return true;
  if (r >= 0xD800 && r <= 0xDFFF) return false;
  wchar_t c = static_cast<wchar_t>(r);
  WORD type = 0;
  if (!GetStringTypeW(CT_CTYPE1, &c, 1, &type)) return false;
  return (type & C1_ALPHA) != 0;
}

}  // namespace tq::yaml::internal
