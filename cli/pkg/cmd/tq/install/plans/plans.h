// The management cluster: the plans of each cloud held in the program, the
// cluster object built from them, and the Kubernetes version a new cluster
// is given from the version feed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cli/pkg/cmd/tq/install/conf/options.h"
#include "lib/base/context.h"
#include "lib/base/result.h"
#include "pkg/metadata/cloudstorage/cloudstorage.h"

namespace tq::apis::compute::v2beta1 {
struct Cluster;
struct ClusterPlan;
}  // namespace tq::apis::compute::v2beta1

namespace tq::cmd::install::plans {

namespace compute = ::tq::apis::compute::v2beta1;

// The plan "<cloud>.yaml"; a cloud without one is an error.
Result<std::unique_ptr<compute::ClusterPlan>> InstallPlan(std::string_view cloud);

// The in-memory management cluster "management" in "ws-admin".
Result<std::unique_ptr<compute::Cluster>> GetInitialClusterSpec(std::string_view cloud,
                                                                const std::string& instance_id,
                                                                const std::string& cluster_name);

// The installation's region and, on Azure, zones and resource groups.
Result<void> UpdateClusterSpec(const conf::InfrastructureOptions& infra, compute::Cluster& cluster,
                               const std::string& instance_id);

// The feed reader used for new clusters; replaceable (tests, the fake
// clouds). The default reads the feed at its base location.
using FeedReader =
    std::function<Result<metadata::cloudstorage::Feed>(const Context&, std::string_view cloud)>;
void SetFeedReader(FeedReader reader);

// The feed's first default version for the cluster's region ("*" on EKS,
// reduced to major.minor there) for this client's release line.
Result<void> SetInitialClusterVersion(const Context& ctx, compute::Cluster& cluster);

}  // namespace tq::cmd::install::plans
