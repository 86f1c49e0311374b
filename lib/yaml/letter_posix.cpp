/*
 * Asks the C library's C.UTF-8 locale, opened once, about letters; without that locale each code
 * point counts as one.
 */
#include <locale.h>
#include <wctype.h>

#include "lib/yaml/internal.h"

namespace tq::yaml::internal {

bool IsNonAsciiLetter(uint32_t r) {
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) return true;
  return iswalpha_l(static_cast<wint_t>(r), utf8) != 0;
}

}  // namespace tq::yaml::internal
