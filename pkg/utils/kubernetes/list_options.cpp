/*
 * Picks the platform's options out of a mixed option list.
 */
#include "pkg/utils/kubernetes/list_options.h"

namespace tq::utils::kubernetes {

ListOptions ResolveListOptions(const ListCallOptions& options) {
  ListOptions out;
  for (const ListCallOption* o : options) {
    // ListCallOption and ListOption are unrelated bases, so this cross-cast gives null for an
    // InNamespace, say.
    if (const auto* platform = dynamic_cast<const ListOption*>(o)) {
      platform->ApplyToListOptions(out);
    }
  }
  return out;
}

}  // namespace tq::utils::kubernetes
