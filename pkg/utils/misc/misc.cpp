/*
 * Marks errors as critical through a payload, so the message text stays the same.
 */
#include "pkg/utils/misc/misc.h"

namespace tq::utils::misc {

Error NewCriticalError(const Error& err) {
  return Error::WithPayload(err.Text(), CriticalError{err});
}

bool IsCritical(const Error& err) { return As<CriticalError>(err) != nullptr; }

}  // namespace tq::utils::misc
