// Small shared pieces: the errors of the object accessors, critical errors
// and the all-members-empty test.
#pragma once

#include "lib/base/error.h"

namespace tq::utils::misc {

inline constexpr Sentinel kErrMissingObject{"missing object"};
inline constexpr Sentinel kErrNotMetaObject{"object does not implement metav1.Object"};
inline constexpr Sentinel kErrNotRuntimeObject{"object is not a runtime.Object"};
inline constexpr Sentinel kErrValueNotFound{"value not found"};

// The payload that marks an error as critical.
struct CriticalError {
  Error err;
};

// `err` marked as critical, with the text of `err`; the wrapped error is
// the payload's `err`.
Error NewCriticalError(const Error& err);
// True when `err` or an error it wraps is marked critical.
bool IsCritical(const Error& err);

// True when every member of the record has its zero value (the record
// compares equal to a value-initialised one).
template <class T>
bool IsEmpty(const T& record) {
  return record == T{};
}

}  // namespace tq::utils::misc
