// One full GCP network teardown against the GCP fake: a private network
// with 50 gateways (so 50 Cloud Routers), 100 NAT addresses and 200
// firewall rules, lists in pages of 20. A pass calls Delete until it
// answers done; the counters give the requests of a pass and its calls.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "lib/base/clock.h"
#include "pkg/observe/status.h"
#include "pkg/utils/cloud/gcp/session.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "server/cloudinfra/networks/clusternetwork/provider.h"
#include "server/cloudinfra/networks/clusternetwork/register_networks_test.h"
#include "testing/gcp_fakes.h"
#include "testing/gcp_fixture.h"

namespace {

namespace clusternetwork = ::tq::server::cloudinfra::networks::clusternetwork;

using namespace tq;
namespace networking = ::tq::apis::networking::v2beta1;

// Times the deletion of a whole GCP network held by a fake. Before each pass, untimed, Fill puts
// the resources in place and Network builds the object that describes them; the pass then makes a
// provider and calls Delete until the result is zero. Names, regions and the project must agree
// between Fill, Network and the credentials. Requests and calls are summed over the passes and
// divided by their number at the end.
constexpr int kRouters = 50, kAddresses = 100, kFirewalls = 200;

void Fill(::tq::testing::GcpFake& fake) {
  // Resources link to each other by full URL, while the collections they are added to are named by
  // the short path from projects/ on.
  const std::string api = fake.Url() + "/compute/v1/projects/p1/";
  const std::string net = api + "global/networks/net";
  fake.AddComputeResource("projects/p1/global/networks",
                          {{"name", "net"},
                           {"selfLink", net},
                           {"description", "Created by Tessary, workspace: bench"}});
  fake.AddComputeResource("projects/p1/regions/g0/subnetworks",
                          {{"name", "net"}, {"network", net}, {"region", api + "regions/g0"}});
  // One router per region, g0 to g49, matching the gateway locations that Network sets from the
  // same constant.
  for (int i = 0; i < kRouters; ++i) {
    fake.AddComputeResource(fmt::format("projects/p1/regions/g{}/routers", i),
                            {{"name", fmt::format("tq-net-g{}", i)},
                             {"network", net},
                             {"region", fmt::format("{}regions/g{}", api, i)}});
  }
  // These lie in regions a0 to a99, which the spec doesn't mention, and carry no network link;
  // only the tq-net- name prefix ties them to the network.
  for (int i = 0; i < kAddresses; ++i) {
    fake.AddComputeResource(
        fmt::format("projects/p1/regions/a{}/addresses", i),
        {{"name", fmt::format("tq-net-a{}", i)}, {"region", fmt::format("{}regions/a{}", api, i)}});
  }
  // Firewalls are global and belong to the network by its URL. With pages of 20, listing all 200
  // takes ten pages.
  for (int i = 0; i < kFirewalls; ++i) {
    fake.AddComputeResource("projects/p1/global/firewalls",
                            {{"name", fmt::format("fw-{}", i)}, {"network", net}});
  }
}

networking::ClusterNetwork Network() {
  networking::ClusterNetwork n;
  n.SetName("net");
  n.SetNamespace("ws-bench");
  n.spec.cloud_resource_name = "net";
  n.spec.stage = "dev";
  n.spec.provider = "gcp";
  n.spec.location = "g0";
  n.spec.layout.mode = "manual";
  n.spec.ipv4.cidr_blocks = {{"node", "10.0.0.0/16", 0}};
  networking::ClusterNetworkSubnet subnet;
  subnet.name = "net";
  subnet.location = "g0";
  n.spec.subnets = {subnet};
  n.spec.private_.emplace().enabled = true;
  for (int i = 0; i < kRouters; ++i) {
    networking::ClusterNetworkGateway gw;
    gw.associate.location = fmt::format("g{}", i);
    gw.ipv4.mode = "auto";
    n.spec.private_->gateways.push_back(gw);
  }
  observe::Status(n).RegisterConditions({{"NetworkAvailable"}, {"PeeringEstablished"}});
  return n;
}

void BM_GcpTeardownPass(benchmark::State& state) {
  // Must come before GetNetworkFabricProvider, which looks the provider up by name.
  clusternetwork::RegisterNetworkProvidersForTest();
  auto started = ::tq::testing::GcpFake::Start();
  if (!started) {
    state.SkipWithError(started.error().Text().c_str());
    return;
  }
  auto fake = std::move(*started);
  // The same token has to be accepted here, used in the options and returned by the token source.
  fake->AcceptToken("tok");
  fake->SetPageSize(20);
  utils::cloud::gcp::Credentials creds;
  creds.Project = "p1";
  creds.AuthOptions = ::tq::testing::gcp::FakeOptions(*fake, "tok", "compute/v1/");
  creds.TokenSource = ::tq::gcp::StaticTokenSource({"tok", "Bearer", {}});
  FakeClock clock;
  // Code that takes its clock from this context sees the fake one instead of system time.
  Context ctx = WithClock(Background(), clock);
  size_t requests = 0;
  int calls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Fill(*fake);
    // Cleared after filling, so the log read at the end of the pass holds that pass's requests
    // alone.
    fake->ClearRequests();
    auto n = Network();
    state.ResumeTiming();
    auto p = clusternetwork::GetNetworkFabricProvider("gcp", n,
                                                      {clusternetwork::WithCloudSession(creds)});
    if (!p) {
      state.SkipWithError(p.error().Text().c_str());
      return;
    }
    for (int i = 0;; ++i) {
      auto r = (*p)->Delete(ctx);
      ++calls;
      // Stops a teardown that never finishes. The limit is tested after the call and before the
      // result is looked at: the 51st call (i = 50) may still finish, the 52nd ends the benchmark
      // with an error.
      if (!r || i > 50) {
        state.SkipWithError(r ? "teardown did not finish" : r.error().Text().c_str());
        return;
      }
      // A zero result means nothing is left to do; any other asks for a further call, made at once
      // without waiting.
      if (r->IsZero()) break;
    }
    // Counting the requests is kept out of the time. The timer runs again before the loop goes
    // round, where the next pass pauses it once more.
    state.PauseTiming();
    requests += fake->Requests().size();
    state.ResumeTiming();
  }
  const double passes = static_cast<double>(state.iterations());
  state.counters["requests_per_pass"] = static_cast<double>(requests) / passes;
  state.counters["delete_calls_per_pass"] = calls / passes;
}
BENCHMARK(BM_GcpTeardownPass)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
