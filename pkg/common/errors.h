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

// The other standard errors.
inline constexpr Sentinel ErrNotSupported{"operation or feature not supported"};
inline constexpr Sentinel ErrNotImplemented{"operation not implemented"};
inline constexpr Sentinel ErrRevisionTooOld{"object revision is too old"};
inline constexpr Sentinel ErrNotFound{"requested object does not exist"};
inline constexpr Sentinel ErrForbidden{"object forbidden, require additional permissions"};
inline constexpr Sentinel ErrInvalidRequest{"invalid request"};
inline constexpr Sentinel ErrInvalidServerData{"invalid server data"};
inline constexpr Sentinel ErrServerUnavailable{"a remote server is unavailable"};
inline constexpr Sentinel ErrAlreadyExists{"object already exists, please use update instead"};

}  // namespace tq::common
