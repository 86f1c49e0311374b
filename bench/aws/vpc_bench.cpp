// A converged Ensure pass of a three-zone platform VPC against the AWS
// emulator (through the test proxy, which counts requests): the time of a
// pass, and how many requests it makes (all describes, and the two DNS
// attribute switches).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "pkg/utils/cloud/aws/vpc.h"
#include "testing/aws_fakes.h"

namespace {

using namespace tq;
namespace awsutil = ::tq::utils::cloud::aws;

void BM_ConvergedEnsurePass(benchmark::State& state) {
  std::string why;
  auto* moto = testing::MotoServer::Shared(&why);
  if (!moto) {
    state.SkipWithError(("AWS emulator unavailable: " + why).c_str());
    return;
  }
  auto proxy = testing::AwsProxy::Start(moto->Url());
  if (!proxy || !moto->Reset().ok()) {
    state.SkipWithError("proxy or reset failed");
    return;
  }
  setenv("AWS_ENDPOINT_URL", (*proxy)->Url().c_str(), 1);
  auto session = awsutil::GetSession({"fake", "AKIAFAKE", ""}, "eu-west-2", false);
  awsutil::VPC want;
  want.CidrBlock = "10.0.0.0/16";
  want.AvailabilityZones = {{}, 3, 3};
  want.Name = "bench";
  auto pass = [&]() -> Result<common::ReconcileResult> {
    TQ_ASSIGN_OR_RETURN(auto c, awsutil::NewVPCClient({std::nullopt, session, ""}, want));
    return c->Ensure(Background());
  };
  for (int i = 0; i < 3; ++i) {
    auto r = pass();
    if (!r) {
      state.SkipWithError(r.error().Text().c_str());
      return;
    }
    if (r->IsZero()) break;
  }
  (*proxy)->Clear();
  for (auto _ : state) {
    auto r = pass();
    if (!r || !r->IsZero()) {
      state.SkipWithError("not converged");
      return;
    }
  }
  auto actions = (*proxy)->Actions();
  int writes = 0;
  for (const auto& a : actions) {
    if (!a.starts_with("Describe")) ++writes;
  }
  double n = static_cast<double>(state.iterations());
  state.counters["requests_per_pass"] = static_cast<double>(actions.size()) / n;
  state.counters["writes_per_pass"] = writes / n;
  unsetenv("AWS_ENDPOINT_URL");
}
BENCHMARK(BM_ConvergedEnsurePass)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
