// In-memory fake network providers for AWS, Azure and GCP: no cloud call,
// the conditions, reasons and waits a real provider reports, and fixed fake
// status values. Their fake cloud is one process-wide table keyed
// "namespace/name", shared by all three.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "server/cloudinfra/networks/clusternetwork/provider.h"

namespace tq::apis::networking::v2beta1 {
struct ClusterNetwork;
}  // namespace tq::apis::networking::v2beta1

namespace tq::server::cloudinfra::networks::clusternetwork::providers::dummy {

namespace networking = ::tq::apis::networking::v2beta1;

std::unique_ptr<clusternetwork::Provider> NewAWSDummyProvider();
std::unique_ptr<clusternetwork::Provider> NewAzureDummyProvider();
std::unique_ptr<clusternetwork::Provider> NewGCPDummyProvider();

// The fake cloud's state of the network ("namespace/name"), or nothing when
// the table has no entry.
std::optional<std::string> FakeState(const std::string& key);

}  // namespace tq::server::cloudinfra::networks::clusternetwork::providers::dummy
