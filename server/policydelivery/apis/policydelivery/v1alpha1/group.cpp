/*
 * Gathers the seven kinds of the group into one KindSet and forwards the three registry functions
 * to it. A new kind has to be added to that type list before these functions can know it.
 */
#include "server/policydelivery/apis/policydelivery/v1alpha1/group.h"

#include "pkg/apis/core/v1alpha1/kindset.h"
#include "server/policydelivery/apis/policydelivery/v1alpha1/types.h"

namespace tq::apis::policydelivery::v1alpha1 {

namespace {
using Group = core::KindSet<AccessPolicy, AccessRole, AccessRoleBinding, ClusterPolicy,
                            GlobalAccessPolicy, GlobalAccessRole, GlobalClusterPolicy>;
}  // namespace

std::vector<const core::KindInfo*> Kinds() { return Group::Infos(); }
std::unique_ptr<core::Object> New(std::string_view kind) { return Group::New(kind); }
std::unique_ptr<core::ObjectList> NewList(std::string_view kind) { return Group::NewList(kind); }

}  // namespace tq::apis::policydelivery::v1alpha1
