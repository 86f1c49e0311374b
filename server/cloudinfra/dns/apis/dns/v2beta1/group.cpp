/*
 * Derives the group's kind list and its by-name factories from a single type list, so what is
 * listed and what can be created stay in step.
 */
#include "server/cloudinfra/dns/apis/dns/v2beta1/group.h"

#include "pkg/apis/core/v1alpha1/kindset.h"
#include "server/cloudinfra/dns/apis/dns/v2beta1/dnszone.h"

namespace tq::apis::dns::v2beta1 {

namespace {
using Group = core::KindSet<DNSZone, GlobalDNSZone>;
}  // namespace

std::vector<const core::KindInfo*> Kinds() { return Group::Infos(); }
std::unique_ptr<core::Object> New(std::string_view kind) { return Group::New(kind); }
std::unique_ptr<core::ObjectList> NewList(std::string_view kind) { return Group::NewList(kind); }

}  // namespace tq::apis::dns::v2beta1
