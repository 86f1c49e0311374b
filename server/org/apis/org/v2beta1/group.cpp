/*
 * Feeds one list of kind types to KindSet and forwards the group's three lookup functions to it. A
 * kind added to the list thus reaches Kinds, New and NewList together, and its place there sets
 * the order Kinds reports.
 */
#include "server/org/apis/org/v2beta1/group.h"

#include "pkg/apis/core/v1alpha1/kindset.h"
#include "server/org/apis/org/v2beta1/types.h"

namespace tq::apis::org::v2beta1 {

namespace {
using Group =
    core::KindSet<Workspace, WorkspaceInvitation, User, Identity, TessaryGroup, WorkspaceGroup,
                  DefaultWorkspaceGroup, TessaryRole, TessaryRoleBinding, WorkspaceRoleBinding,
                  WorkspaceAccessToken, PlatformAccessToken, Stage, Channel, AuditEvent>;
}  // namespace

std::vector<const core::KindInfo*> Kinds() { return Group::Infos(); }
std::unique_ptr<core::Object> New(std::string_view kind) { return Group::New(kind); }
std::unique_ptr<core::ObjectList> NewList(std::string_view kind) { return Group::NewList(kind); }

}  // namespace tq::apis::org::v2beta1
