// Namespace claims of one cluster in a workspace: the list, a picker with
// a details panel, and the lookup by claimed namespace.
#pragma once

#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "lib/term/term.h"
#include "pkg/apis/core/v1alpha1/references.h"

namespace tq::apis::compute::v2beta1 {
struct NamespaceClaim;
}

namespace tq::cmd::utils {
class Factory;
}

namespace tq::cmd::utils::namespaceclaims {

using apis::compute::v2beta1::NamespaceClaim;
using apis::core::v1alpha1::WorkspaceKey;

// The claims whose spec.cluster names `cluster`, in list order; a
// workspace without claims (404) gives none.
Result<std::vector<NamespaceClaim>> ListNamespaceClaims(Factory& f, const WorkspaceKey& workspace,
                                                        std::string_view cluster);
// The cursor starts on the claim named `claim` (case ignored), else on the
// first; asked even when there is one claim.
Result<NamespaceClaim> ChooseNamespaceClaim(Factory& f, const WorkspaceKey& workspace,
                                            std::string_view cluster, std::string_view claim,
                                            const term::Stdio& io = {});
Result<NamespaceClaim> GetNamespaceClaimByNamespace(Factory& f, const WorkspaceKey& workspace,
                                                    std::string_view cluster, std::string_view ns);

}  // namespace tq::cmd::utils::namespaceclaims
