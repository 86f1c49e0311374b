#include "server/cloudinfra/networks/clusternetwork/provider.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "lib/azure/client.h"
#include "lib/base/os_error.h"
#include "lib/gcp/service.h"
#include "lib/http/client.h"
#include "lib/os/env.h"
#include "pkg/common/errors.h"
#include "pkg/utils/cloud/aws/vpc.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetworkplan.h"
#include "testing/fake_server.h"

namespace tq::server::cloudinfra::networks::clusternetwork {
namespace {

// A provider that records what Initialise saw and can be told to fail.
class StubProvider : public Provider {
 public:
  explicit StubProvider(std::optional<Error> fail = std::nullopt) : fail_(std::move(fail)) {}
  Result<ReconcileResult> Delete(const Context&) override { return ReconcileResult{}; }
  Result<networking::ClusterNetworkDetail> DescribeNetworkDetails() override {
    return networking::ClusterNetworkDetail{};
  }
  Result<ReconcileResult> EnsureConnectivity(const Context&) override { return ReconcileResult{}; }
  Result<ReconcileResult> EnsureGatewayAttachment(const Context&,
                                                  const NetworkAttachmentRequest&) override {
    return Error(common::ErrNotSupported);
  }
  Result<ReconcileResult> EnsureGatewayAttachmentDeleted(
      const Context&, const DeleteNetworkAttachmentRequest&) override {
    return Error(common::ErrNotSupported);
  }
  Result<ReconcileResult> EnsureNetwork(const Context&) override { return ReconcileResult{}; }
  Result<ReconcileResult> EnsureNetworkPeering(const Context&,
                                               const NetworkPeeringRequest&) override {
    return ReconcileResult{};
  }
  Result<ReconcileResult> EnsureNetworkPeeringDeleted(const Context&,
                                                      const DeleteNetworkPeeringRequest&) override {
    return ReconcileResult{};
  }
  Result<ReconcileResult> EnsureSubnets(const Context&) override { return ReconcileResult{}; }
  Result<bool> Exists(const Context&) override { return false; }
  Result<void> Initialise(networking::ClusterNetwork& network, const ProviderOpts& opts) override {
    if (fail_) return *fail_;
    network_ = &network;
    session_ = opts.CloudSession;
    return Ok();
  }
  std::string Name() const override { return "stub.clusternetwork.networking.corvane.io"; }

  networking::ClusterNetwork* network_ = nullptr;
  std::any session_;

 private:
  std::optional<Error> fail_;
};

constexpr Sentinel kInitFailed{"cloud refused"};

// Afresh each time: other suites of the program reset the registry too.
void RegisterStubs() {
  internal::ResetNetworkProvidersForTesting();
  RegisterNetworkFabricProvider(
      "stub", [] { return std::make_unique<StubProvider>(); }, [] { return nullptr; },
      [] { return nullptr; });
  RegisterNetworkFabricProvider(
      "failing", [] { return std::make_unique<StubProvider>(Error(kInitFailed)); },
      [] { return nullptr; }, [] { return nullptr; });
}

TEST(NetworkRegistryDeathTest, DuplicateNameStopsTheProgram) {
  EXPECT_EXIT(
      {
        RegisterStubs();
        RegisterNetworkFabricProvider(
            "stub", [] { return nullptr; }, [] { return nullptr; }, [] { return nullptr; });
      },
      ::testing::ExitedWithCode(1), R"(clusternetwork provider .?"stub.?" was already registered)");
}

TEST(NetworkRegistry, LookupIsExactAndEachGivesANewInitialisedProvider) {
  RegisterStubs();
  networking::ClusterNetwork a, b;
  auto first = GetNetworkFabricProvider("stub", a, {WithCloudSession(1), WithCloudSession(2)});
  ASSERT_TRUE(first.ok()) << first.error().Text();
  auto second = GetNetworkFabricProvider("stub", b);
  ASSERT_TRUE(second.ok());
  auto* p1 = static_cast<StubProvider*>(first->get());
  auto* p2 = static_cast<StubProvider*>(second->get());
  EXPECT_NE(p1, p2);
  EXPECT_EQ(p1->network_, &a);
  EXPECT_EQ(p2->network_, &b);
  // Options apply in order: the last session wins.
  EXPECT_EQ(std::any_cast<int>(p1->session_), 2);
  EXPECT_FALSE(p2->session_.has_value());

  auto upper = GetNetworkFabricProvider("STUB", a);
  ASSERT_FALSE(upper.ok());
  EXPECT_EQ(upper.error().Text(), "clusternetwork provider \"STUB\" has not been registered");
  EXPECT_FALSE(GetNetworkFabricValidator("Stub").ok());
}

TEST(NetworkRegistry, InitialiseFailureIsWrappedWithItsCauseReachable) {
  RegisterStubs();
  networking::ClusterNetwork n;
  auto p = GetNetworkFabricProvider("failing", n);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().Text(), "failed to initialise clusternetwork provider: cloud refused");
  EXPECT_TRUE(Is(p.error(), kInitFailed));
}

TEST(NetworkRegistry, DummySwitchIsOffUntilSet) {
  EXPECT_FALSE(UseDummyProviders());
  SetUseDummyProvidersForTesting(true);
  EXPECT_TRUE(UseDummyProviders());
  SetUseDummyProvidersForTesting(false);
}

TEST(NetworkCloudTags, ATagExactlyWhenItsLabelIsPresent) {
  struct Case {
    std::map<std::string, std::string> labels;
    std::map<std::string, std::string> want;
  };
  for (const Case& c : std::vector<Case>{
           {{}, {}},
           {{{"corvane.io/networkid", ""}}, {{"tessary-network", ""}}},
           {{{"corvane.io/tessaryid", "i1"},
             {"corvane.io/workspaceid", "w1"},
             {"corvane.io/networkid", "n1"},
             {"corvane.io/clusterid", "c1"}},
            {{"tessary-instance", "i1"}, {"tessary-workspace", "w1"}, {"tessary-network", "n1"}}},
       }) {
    networking::ClusterNetwork n;
    n.SetLabels(c.labels);
    EXPECT_EQ(GetCloudProviderTags(n), c.want);
  }
}

TEST(NetworkConnectionErr, OnlyARefusalNumberAtTheInnermostCause) {
  Error refused = Error::WithPayload("connect failed", OSErrorNumber{ECONNREFUSED});
  Error timed_out = Error::WithPayload("connect failed", OSErrorNumber{ETIMEDOUT});
  EXPECT_TRUE(IsNetworkConnectionErr(refused));
  EXPECT_TRUE(IsNetworkConnectionErr(refused.Wrap("dial").Wrap("ensure network")));
  EXPECT_TRUE(IsNetworkConnectionErr(refused.Within("GET \"http://127.0.0.1:1/\": refused")));
  EXPECT_FALSE(IsNetworkConnectionErr(timed_out.Wrap("dial")));
  EXPECT_FALSE(IsNetworkConnectionErr(Error("connection refused")));
  EXPECT_FALSE(IsNetworkConnectionErr(nullptr));
}

// A port that was bound and then closed refuses connections.
int ClosedLoopbackPort() {
  auto server = testing::FakeServer::Start();
  if (!server) return 0;
  int port = (*server)->Port();
  (*server)->Stop();
  return port;
}

TEST(NetworkConnectionErr, ARefusedLoopbackConnectThroughHttpAndAws) {
  int port = ClosedLoopbackPort();
  ASSERT_NE(port, 0);
  http::Request req;
  req.url = fmt::format("http://127.0.0.1:{}/", port);
  auto resp = http::Client().Do(req);
  ASSERT_FALSE(resp.ok());
  EXPECT_TRUE(IsNetworkConnectionErr(resp.error())) << resp.error().Text();
  EXPECT_TRUE(IsNetworkConnectionErr(resp.error().Wrap("failed to ensure network")));

  // The AWS layer keeps the transport failure under its request error.
  ASSERT_TRUE(os::Setenv("AWS_ENDPOINT_URL", req.url.c_str()).ok());
  utils::cloud::aws::Session session;
  session.session = utils::cloud::aws::GetSession({"fake", "AKIAFAKE", ""}, "eu-west-2", false);
  utils::cloud::aws::VPC vpc;
  vpc.CidrBlock = "10.0.0.0/16";
  vpc.AvailabilityZones = {{}, 1, 1};
  vpc.Name = "n";
  auto client = utils::cloud::aws::NewVPCClient(session, vpc);
  (void)os::Unsetenv("AWS_ENDPOINT_URL");
  ASSERT_FALSE(client.ok());
  EXPECT_TRUE(IsNetworkConnectionErr(client.error())) << client.error().Text();
}

TEST(NetworkConnectionErr, TheAzureAndGcpLayersKeepTheRefusal) {
  int port = ClosedLoopbackPort();
  ASSERT_NE(port, 0);
  std::string url = fmt::format("http://127.0.0.1:{}/", port);
  azure::BaseClient arm = azure::NewBaseClient(url, nullptr, "test", "2020-06-01");
  arm.retry.attempts = 1;
  arm.register_providers = false;
  auto answer = azure::SendJson(Context(), arm, azure::NewCall("c", "Get", "GET", "/x"));
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(IsNetworkConnectionErr(answer.error())) << answer.error().Text();

  auto crm = gcp::Service::New(Context(), gcp::kCloudResourceManager,
                               {gcp::WithoutAuthentication(), gcp::WithEndpoint(url)});
  ASSERT_TRUE(crm.ok()) << crm.error().Text();
  auto got = crm->Call(Context(), "GET", "v1/projects/p");
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(IsNetworkConnectionErr(got.error())) << got.error().Text();
}

TEST(NetworkConnectionErr, AStalledAnswerIsNoRefusal) {
  auto server = testing::FakeServer::Start();
  ASSERT_TRUE(server.ok());
  testing::Answer slow = testing::Answer::Json(200, "{}");
  slow.delay = std::chrono::milliseconds(2000);
  (*server)->Enqueue("GET", "/", slow);
  http::Request req;
  req.url = (*server)->Url() + "/";
  req.timeout = std::chrono::milliseconds(100);
  auto resp = http::Client().Do(req);
  ASSERT_FALSE(resp.ok());
  EXPECT_FALSE(IsNetworkConnectionErr(resp.error())) << resp.error().Text();
  (*server)->Stop();
}

}  // namespace
}  // namespace tq::server::cloudinfra::networks::clusternetwork
