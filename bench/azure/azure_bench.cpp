// Role assignment listing at scale: 5,000 assignments of a subscription
// served over 50 pages by the stateful Azure fake (HTTPS on loopback), as
// RemoveAllRoleAssignments walks them looking for one role's.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "pkg/utils/azureclient/authorization/authorization.h"
#include "pkg/utils/cloud/azure/manager.h"
#include "testing/azure_env.h"

namespace {

using namespace tq;

void BM_RemoveAllRoleAssignments5000Over50Pages(benchmark::State& state) {
  testing::AzureFakeEnv env;
  auto& fake = env.fake;
  for (int i = 0; i < 5000; ++i) {
    fake->AddAssignment(fmt::format("/subscriptions/sub-1/resourceGroups/g{}", i % 7),
                        fmt::format("a{}", i),
                        fmt::format("/subscriptions/sub-1/providers/Microsoft.Authorization/"
                                    "roleDefinitions/00000000-0000-0000-0000-{:012d}",
                                    i % 13),
                        fmt::format("p{}", i));
  }
  fake->SetAssignmentPageSize(100);
  utils::cloud::azure::azureManager m;
  auto auth = ::tq::azure::NewBearerAuthorizer("tok");
  for (auto _ : state) {
    auto n = m.RemoveAllRoleAssignments(Background(), auth, "sub-1",
                                        "ffffffff-0000-0000-0000-000000000000");
    if (!n || *n != 0) state.SkipWithError("listing failed");
  }
  state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_RemoveAllRoleAssignments5000Over50Pages)->Unit(benchmark::kMillisecond);

}  // namespace
