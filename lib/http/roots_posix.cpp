#include "lib/http/roots.h"

namespace tq::http::internal {

void AddSystemRoots(X509_STORE* store) { X509_STORE_set_default_paths(store); }

bool NeedsNativeRoots() { return false; }

}  // namespace tq::http::internal
