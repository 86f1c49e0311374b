// The checks every kind's cluster validator applies before its own: a
// cluster, a change of a cluster, and one node pool's settings. Every rule
// runs; the caller gets one validation error with every finding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "pkg/apiserver/types/validation.h"

namespace tq::apis::compute::v2beta1 {
struct Cluster;
struct MaintenanceWindow;
struct NodePoolSpec;
struct NodeTaint;
}  // namespace tq::apis::compute::v2beta1

namespace tq::server::cloudinfra::clusters::providers {

// Nothing, or a validation error (400, "invalid cluster"). `now` decides
// whether a node pool's expiry has passed (the system clock when absent).
Result<void> IsValidCluster(const ::tq::apis::compute::v2beta1::Cluster& cluster,
                            std::optional<TimePoint> now = std::nullopt);
// Nothing, or a validation error (400, "invalid cluster update") naming
// every immutable field that changed.
Result<void> IsUpdatable(const ::tq::apis::compute::v2beta1::Cluster& old_cluster,
                         const ::tq::apis::compute::v2beta1::Cluster& new_cluster);
void ValidateMaintenanceWindow(const ::tq::apis::compute::v2beta1::MaintenanceWindow* window,
                               apiserver::types::Error& verr);

// Adds the pool's findings under "spec.nodePools[index]." ("spec." for an
// index of -1).
void ValidateNodePoolSpec(int index, const ::tq::apis::compute::v2beta1::NodePoolSpec& pool,
                          apiserver::types::Error& verr,
                          std::optional<TimePoint> now = std::nullopt);
// Nothing, or a validation error (400, "invalid taint") with fields under
// `path`.
Result<void> IsValidTaint(std::string_view path,
                          const ::tq::apis::compute::v2beta1::NodeTaint& taint);

}  // namespace tq::server::cloudinfra::clusters::providers
