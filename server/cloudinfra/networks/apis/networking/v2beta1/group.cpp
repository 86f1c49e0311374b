/*
 * Gathers the group's kinds into one KindSet, to which the three free functions forward, so
 * listing and creation by name work from the same set. A name outside the set yields nullptr from
 * New and NewList. A new kind must be added to Group, with its header included above, before it
 * can be created by name.
 */
#include "server/cloudinfra/networks/apis/networking/v2beta1/group.h"

#include "pkg/apis/core/v1alpha1/kindset.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/assignablenetwork.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetworkplan.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/fabric.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/firewall.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/peering.h"

namespace tq::apis::networking::v2beta1 {

namespace {
// FirewallRules has no list kind: NewList gives nullptr for it.
using Group = core::KindSet<AssignableNetwork, ClusterNetwork, ClusterNetworkPlan, FirewallRules,
                            NetworkFabric, NetworkFabricPlan, Peering, PeeringRule>;
}  // namespace

// The order follows Group's template arguments, and the tests compare the full sequence.
std::vector<const core::KindInfo*> Kinds() { return Group::Infos(); }
std::unique_ptr<core::Object> New(std::string_view kind) { return Group::New(kind); }
std::unique_ptr<core::ObjectList> NewList(std::string_view kind) { return Group::NewList(kind); }

}  // namespace tq::apis::networking::v2beta1
