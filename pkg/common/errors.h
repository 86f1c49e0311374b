// Standard errors of the platform, compared by identity.
#pragma once

#include "lib/base/error.h"

namespace tq::common {

// Ensure steps that decline an object return this; runners stop cleanly.
inline constexpr Sentinel ErrResourceIgnored{"resource is being ignored"};

// The identity a Kubernetes write carries when the object changed under it
// (answer reason Conflict). Clients tag such errors with it (WrapAs).
inline constexpr Sentinel ErrConflict{"the object has been modified"};

inline bool IsConflict(const Error& err) { return Is(err, ErrConflict); }

}  // namespace tq::common
