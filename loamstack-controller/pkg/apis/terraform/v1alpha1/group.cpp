/*
 * Lists the kinds of this API group and creates objects and lists by kind name, all through one
 * KindSet, so a further kind has to join that alias.
 */
#include "loamstack-controller/pkg/apis/terraform/v1alpha1/group.h"

#include "loamstack-controller/pkg/apis/terraform/v1alpha1/types.h"
#include "pkg/apis/core/v1alpha1/kindset.h"

namespace tq::apis::terraform::v1alpha1 {

namespace {
using Group = core::KindSet<Configuration, Policy, Provider>;
}  // namespace

std::vector<const core::KindInfo*> Kinds() { return Group::Infos(); }
std::unique_ptr<core::Object> New(std::string_view kind) { return Group::New(kind); }
std::unique_ptr<core::ObjectList> NewList(std::string_view kind) { return Group::NewList(kind); }

}  // namespace tq::apis::terraform::v1alpha1
