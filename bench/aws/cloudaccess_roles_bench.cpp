// Setting up every AWS account role of the platform against the AWS
// emulator (through the test proxy, which counts requests): a first run on
// an empty account, and an unchanged run over what it made, which must
// send no write.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "lib/aws/iam.h"
#include "pkg/common/progress.h"
#include "pkg/utils/cloud/aws/iam.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"
#include "server/cloudaccess/providers/aws/provider.h"
#include "server/cloudaccess/roles/awsroles/roles.h"
#include "testing/aws_fakes.h"

namespace {

using namespace tq;
namespace awsutil = ::tq::utils::cloud::aws;
namespace ca = ::tq::apis::cloudaccess::v2beta1;
namespace awsroles = ::tq::server::cloudaccess::roles::awsroles;

// Runs SetupRoles against an emulated AWS account and reports its time, requests and writes.
// Env::Start must succeed first: it brings up the emulator and proxy, and opens the session that
// Env::Run uses. BM_FirstRun empties the account before each timed run, while BM_UnchangedRun
// fills it once untimed and then fails if a later run reports a change. Report reads the proxy's
// log, so each benchmark clears that log just before the runs it wants counted.
struct Quiet : common::ProgressReporter {
  void Report(common::ProgressLevel, std::string_view) override {}
};

// Every role an AWS account can be given, once each.
std::vector<common::CloudAccessRoleInfo> AllRoles() {
  server::cloudaccess::providers::aws::AWSProvider p;
  std::vector<common::CloudAccessRoleInfo> out;
  // Each list is a copy, so its entries can be moved out below. A role found in several lists
  // keeps its first entry, so the linked one wins over the organization one.
  for (auto list : {p.SupportedRoles("linked"), p.SupportedRoles("organization"),
                    p.ExtraRoles("organization")}) {
    for (auto& r : list) {
      bool seen = false;
      for (const auto& o : out) seen = seen || o.role == r.role;
      if (!seen) out.push_back(std::move(r));
    }
  }
  return out;
}

struct Env {
  testing::MotoServer* moto = nullptr;
  std::unique_ptr<testing::AwsProxy> proxy;
  awsutil::AwsSession session;
  std::string why;
  bool Start() {
    moto = testing::MotoServer::Shared(&why);
    if (!moto) return false;
    auto p = testing::AwsProxy::Start(moto->Url());
    if (!p) return false;
    proxy = std::move(*p);
    // Set before the session is made, replacing any value already there. It holds for the whole
    // process, which is why the benchmarks unset it when they finish.
    setenv("AWS_ENDPOINT_URL", proxy->Url().c_str(), 1);
    session = awsutil::GetSession({"fake", "AKIAFAKE", ""}, "eu-west-2", false);
    return true;
  }
  awsroles::RolesResult Run(ca::CloudAccessConfig& account,
                            const std::vector<common::CloudAccessRoleInfo>& roles) {
    // The clients are new for each run and only the session is shared, so a run can't reuse what
    // an earlier run's client held.
    awsutil::IamClient iam{session, std::make_shared<::tq::aws::IAM>(session), ""};
    ca::CloudIdentity identity;
    identity.status.identity = "arn:aws:iam::123456789012:role/tq-platform";
    Quiet quiet;
    return awsroles::SetupRoles(Background(), quiet, iam, account, "bench", roles, identity);
  }
};

ca::CloudAccessConfig Account() {
  ca::CloudAccessConfig a;
  a.metadata.name = "aws-bench";
  a.metadata.namespace_ = "ws-admin";
  a.spec.cloud = "aws";
  a.spec.identifier = "123456789012";
  return a;
}

void Report(benchmark::State& state, Env& env, double runs) {
  auto actions = env.proxy->Actions();
  int writes = 0;
  for (const auto& a : actions) {
    // An action that starts with neither Get nor List counts as a write: CreateRole does, GetRole
    // doesn't.
    if (!a.starts_with("Get") && !a.starts_with("List")) ++writes;
  }
  state.counters["requests_per_run"] = static_cast<double>(actions.size()) / runs;
  state.counters["writes_per_run"] = writes / runs;
}

void BM_FirstRun(benchmark::State& state) {
  Env env;
  if (!env.Start()) {
    state.SkipWithError(("AWS emulator unavailable: " + env.why).c_str());
    return;
  }
  auto roles = AllRoles();
  for (auto _ : state) {
    // Emptying the emulator, clearing the log and making a new account stay out of the measured
    // time.
    state.PauseTiming();
    if (!env.moto->Reset().ok()) {
      state.SkipWithError("reset failed");
      return;
    }
    env.proxy->Clear();
    auto account = Account();
    state.ResumeTiming();
    auto r = env.Run(account, roles);
    if (!r.ok()) {
      state.SkipWithError(r.error->Text().c_str());
      return;
    }
  }
  Report(state, env, 1);  // the proxy log holds the last run only
  unsetenv("AWS_ENDPOINT_URL");
}
BENCHMARK(BM_FirstRun)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_UnchangedRun(benchmark::State& state) {
  Env env;
  // Reset is reached only when Start succeeded, as moto may be null otherwise.
  if (!env.Start() || !env.moto->Reset().ok()) {
    state.SkipWithError(("AWS emulator unavailable: " + env.why).c_str());
    return;
  }
  auto roles = AllRoles();
  auto account = Account();
  if (auto r = env.Run(account, roles); !r.ok()) {
    state.SkipWithError(r.error->Text().c_str());
    return;
  }
  // Drops the requests of the filling run, whose writes would otherwise show up in writes_per_run.
  env.proxy->Clear();
  for (auto _ : state) {
    auto r = env.Run(account, roles);
    if (!r.ok() || r.changed) {
      state.SkipWithError("not converged");
      return;
    }
  }
  // The log now spans all timed runs, so the totals are divided by their number: 400 requests over
  // 10 runs would give 40.
  Report(state, env, static_cast<double>(state.iterations()));
  unsetenv("AWS_ENDPOINT_URL");
}
BENCHMARK(BM_UnchangedRun)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
