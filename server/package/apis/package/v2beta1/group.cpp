/*
 * Answers the package group's kind lookups from one KindSet, so a kind added to that type list
 * reaches the listing, the object factory and the list factory together.
 */
#include "server/package/apis/package/v2beta1/group.h"

#include "pkg/apis/core/v1alpha1/kindset.h"
#include "server/package/apis/package/v2beta1/types.h"

namespace tq::apis::package::v2beta1 {

namespace {
using Group = core::KindSet<Package, PackageRelease, PackageUpdate, Repository, RepositoryRelease>;
}  // namespace

std::vector<const core::KindInfo*> Kinds() { return Group::Infos(); }
std::unique_ptr<core::Object> New(std::string_view kind) { return Group::New(kind); }
std::unique_ptr<core::ObjectList> NewList(std::string_view kind) { return Group::NewList(kind); }

}  // namespace tq::apis::package::v2beta1
