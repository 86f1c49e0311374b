// The GKE provider against the GCP fake: creation and its "Provisioning"
// walk, the master rule behind many others, label and update requests with
// their reasons, a failed read, node pools, and deletion.
#include "server/cloudinfra/clusters/providers/gke/provider.h"

#include <gtest/gtest.h>

#include "lib/base/clock.h"
#include "lib/base/encoding.h"
#include "lib/gcp/auth.h"
#include "lib/kube/client.h"
#include "lib/kube/rest_config.h"
#include "lib/kube/unstructured.h"
#include "pkg/utils/cloud/gcp/session.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/nodepool.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "testing/gcp_fixture.h"
#include "testing/kube/api_server.h"

namespace tq::server::cloudinfra::clusters::providers::gke {

namespace clusterproviders = ::tq::server::cloudinfra::clusters::providers;

namespace {

namespace compute = ::tq::apis::compute::v2beta1;
namespace networking = ::tq::apis::networking::v2beta1;
using clusterproviders::Status;
using Json = nlohmann::json;

// Full resource name under which the fake stores the cluster: project p1 from Make, region and
// cloud resource name from SetUp. Change one of those and this string must follow, or reads
// through it find nothing.
const std::string kPath = "projects/p1/locations/europe-west2/clusters/dev";

// The provider is built from cluster_ and network_, and tests go on editing cluster_ after Make.
// Those edits show up in the next call without another Initialise, so the provider works on this
// very object and must not outlive the fixture.
class GkeProviderTest : public ::tq::testing::gcp::GcpFakeTest {
 protected:
  void SetUp() override {
    GcpFakeTest::SetUp();
    fake->AddGkeLocation("p1", "europe-west2", {"europe-west2-a", "europe-west2-b"});
    fake->SetGkeTransitionReads(1);
    cluster_.SetNamespace("team");
    cluster_.SetName("dev");
    cluster_.spec.plan = "plan";
    cluster_.spec.stage = "dev";
    cluster_.spec.cloud_resource_name = "dev";
    cluster_.spec.shared.provider = "GKE";
    cluster_.spec.shared.region = "europe-west2";
    cluster_.spec.shared.version = "1.27";
    compute::NodePoolSpec pool;
    pool.logical_name = pool.cloud_resource_name = "compute";
    pool.machine = "e2-standard-4";
    pool.image = "COS_CONTAINERD";
    pool.size = 1;
    pool.disk_size = 30;
    pool.max_pods_per_node = 110;
    cluster_.spec.shared.node_pools.push_back(pool);
    network_.spec.cloud_resource_name = "net";
    networking::ClusterNetworkSubnet subnet;
    subnet.name = "net";
    network_.spec.subnets.push_back(subnet);
    network_.status.gcp.emplace().network_ref = "net";
  }

  std::unique_ptr<clusterproviders::Provider> Make() {
    utils::cloud::gcp::Credentials creds;
    creds.Project = "p1";
    creds.AuthOptions = Options();
    // Without an expiry the token stays "tok" however far the clock moves. The cleanup test
    // registers the same string with its API server.
    creds.TokenSource = ::tq::gcp::StaticTokenSource({"tok", "Bearer", std::nullopt});
    clusterproviders::ProviderOpts opts;
    opts.CloudSession = creds;
    // opts dies when Make returns, so the network pointer has to aim at the fixture's member, not
    // at a local.
    opts.Network = &network_;
    auto p = NewProvider();
    auto r = p->Initialise(cluster_, opts);
    EXPECT_TRUE(r) << r.error().Text();
    return p;
  }

  // Repeats Create until it answers "Succeeded", six passes at most, and hands back the last
  // status. A failed pass returns an empty status, so callers must check for "Succeeded" before
  // going on. It may also pick up a creation that an earlier Create began.
  Status CreateRunning(clusterproviders::Provider& p) {
    Status s;
    for (int i = 0; i < 6 && s.Status != "Succeeded"; ++i) {
      auto r = p.Create(ctx_);
      EXPECT_TRUE(r) << r.error().Text();
      if (!r) return {};
      s = *r;
    }
    // GKE reports the nodes' version beside the master's.
    Json c = fake->GkeCluster(kPath);
    // The stored cluster is read, completed and put back whole. Json's value() throws on null, so
    // the cluster must already be stored here.
    c["currentNodeVersion"] = c.value("currentMasterVersion", "");
    fake->PutGkeCluster(kPath, c);
    return s;
  }

  // One Delete call; its error fails the test and ends the walk.
  std::optional<Status> DeletePass(clusterproviders::Provider& p) {
    auto r = p.Delete(ctx_, false);
    EXPECT_TRUE(r) << r.error().Text();
    // The result has two layers: an error, or an optional that holds a status while deletion goes
    // on and is empty once the cluster is gone. An error also comes back as empty, which stops the
    // caller's loop; the failed expectation above keeps it from passing as a finished deletion.
    return r ? *r : std::nullopt;
  }

  // The range set here comes back later as the source range of the master firewall rule. Tests
  // call this before Make, so the cluster is private from its creation on.
  void Private() {
    cluster_.spec.shared.enable_private_cluster = true;
    auto& details = cluster_.spec.shared.provider_details.emplace();
    details.type = "GKE";
    details.gke.emplace().master_ipv4_cidr = "172.16.0.0/28";
  }

  FakeClock clock_;
  // Members are initialised in order of declaration, so clock_ has to stay above this line. The
  // context refers to that clock: a later Advance is seen by whatever asks the context for the
  // time.
  Context ctx_ = WithClock(Background(), clock_);
  compute::Cluster cluster_;
  networking::ClusterNetwork network_;
};

TEST_F(GkeProviderTest, CreateReportsProvisioningUntilRunning) {
  auto p = Make();
  auto absent = p->Exists(ctx_);
  ASSERT_TRUE(absent) << absent.error().Text();
  // Exists answers a pair, the status and whether the cluster is there. A cluster that is not
  // there is a normal answer, not an error.
  EXPECT_FALSE(absent->second);
  auto first = p->Create(ctx_);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->Detail, "Cloud provider is provisioning the cluster");
  EXPECT_EQ(first->Status, "Provisioning");
  Json stored = fake->GkeCluster(kPath);
  ASSERT_FALSE(stored.is_null());
  // The spec names no zones; these two are the ones SetUp registered for the region. Json arrays
  // compare in order, so the order counts as well.
  EXPECT_EQ(stored["locations"], Json({"europe-west2-a", "europe-west2-b"}));
  EXPECT_EQ(CreateRunning(*p).Status, "Succeeded");
  // Running: another Create answers the cluster and sends nothing.
  const int creates = CountRequests("POST", "/locations/europe-west2/clusters");
  auto again = p->Create(ctx_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Status, "Succeeded");
  // Compared with the count taken just before, so the check is on this one call and not on how
  // many requests the creation took.
  EXPECT_EQ(CountRequests("POST", "/locations/europe-west2/clusters"), creates);
  ASSERT_TRUE(p->UpdateStatus(ctx_));
  EXPECT_TRUE(cluster_.status.kube_api_endpoint.starts_with("https://"));
  auto changed = p->IsChanged(ctx_);
  ASSERT_TRUE(changed) << changed.error().Text();
  EXPECT_FALSE(changed->second) << changed->first.Detail;
}

TEST_F(GkeProviderTest, ProvisioningFromARunningOperation) {
  // While GKE does not show the cluster yet, its creation operation counts.
  auto p = Make();
  ASSERT_TRUE(p->Create(ctx_));
  fake->AddFault({"GET", "/clusters/dev", 1, 404, "NOT_FOUND", "gone"});
  auto e = p->Exists(ctx_);
  ASSERT_TRUE(e) << e.error().Text();
  // The read of the cluster answers 404, yet it counts as existing. Otherwise a caller could take
  // a cluster under creation for an absent one.
  EXPECT_TRUE(e->second);
  EXPECT_EQ(e->first.Status, "Provisioning");
  EXPECT_EQ(e->first.Detail, "Cloud provider is provisioning the cluster");
}

TEST_F(GkeProviderTest, FailedReadIsAnErrorOfIsChanged) {
  auto p = Make();
  ASSERT_EQ(CreateRunning(*p).Status, "Succeeded");
  fake->AddFault({"GET", "/clusters/dev", 1, 503, "UNAVAILABLE", "try later"});
  auto r = p->IsChanged(ctx_);
  ASSERT_FALSE(r);
  // A read that fails with 503 says nothing about drift, so it must surface as an error and not as
  // "unchanged". The server's own message has to survive in the text.
  EXPECT_NE(r.error().Text().find("try later"), std::string::npos) << r.error().Text();
}

TEST_F(GkeProviderTest, MasterRuleLabelsAndUpdatesWithReasons) {
  Private();
  auto p = Make();
  ASSERT_EQ(CreateRunning(*p).Status, "Succeeded");
  // Behind 600 other rules, more than one page holds.
  fake->SetPageSize(500);
  // With pages of 500, the 600 rules other-000 to other-599 need two pages before the master rule
  // is even added.
  for (int i = 0; i < 600; ++i) {
    fake->AddComputeResource("projects/p1/global/firewalls",
                             {{"name", fmt::format("other-{:03d}", i)}, {"network", "net"}});
  }
  auto missing = p->IsChanged(ctx_);
  ASSERT_TRUE(missing) << missing.error().Text();
  // Creation leaves the master rule out. Its absence alone counts as a change, and the Update that
  // follows makes it.
  EXPECT_TRUE(missing->second);
  ASSERT_TRUE(p->Update(ctx_));
  EXPECT_EQ(CountRequests("POST", "/global/firewalls"), 1);
  Json rule;
  for (const auto& r : fake->ComputeResources("projects/p1/global/firewalls")) {
    if (r["name"] == "allow-dev-masters") rule = r;
  }
  ASSERT_FALSE(rule.is_null());
  // The bracketed tail names the owning cluster as namespace/name, here team/dev from SetUp. It is
  // what separates this rule from one of the same name made for another cluster, as a later test
  // shows with other/dev.
  EXPECT_EQ(rule["description"],
            "Allow webhook access from private controlplane for cluster: dev "
            "[tessary-owner=Cluster/team/dev]");
  EXPECT_EQ(rule["sourceRanges"], Json({"172.16.0.0/28"}));
  EXPECT_EQ(rule["targetTags"], Json({"dev"}));
  // Ports are compared in order, and 10444 stands before 10443; sorting either side alone breaks
  // the match.
  EXPECT_EQ(rule["allowed"],
            Json({{{"IPProtocol", "tcp"}, {"ports", {"443", "8443", "10080", "10444", "10443"}}}}));
  // Found by name now: no change, and a second Update replaces it.
  auto found = p->IsChanged(ctx_);
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->second) << found->first.Detail;
  ASSERT_TRUE(p->Update(ctx_));
  EXPECT_EQ(CountRequests("POST", "/global/firewalls"), 1);
  // Update replaces the rule even when IsChanged has just reported no difference, so the count
  // goes to one PUT while POST stays at one.
  EXPECT_EQ(CountRequests("PUT", "/global/firewalls/allow-dev-masters"), 1);

  // A label and a version change: one label request, one update with reasons.
  cluster_.SetLabels({{"corvane.io/clusterid", "c-1"}});
  cluster_.spec.shared.version = "1.28";
  auto change = p->IsChanged(ctx_);
  ASSERT_TRUE(change);
  EXPECT_TRUE(change->second);
  // With the label gone only the version differs, so the detail can be compared as a whole string.
  // The label is put back afterwards so that the next Update has both changes to send.
  cluster_.SetLabels({});
  auto reasons = p->IsChanged(ctx_);
  ASSERT_TRUE(reasons);
  EXPECT_EQ(reasons->first.Detail,
            "cluster version changed from " +
                fake->GkeCluster(kPath)["currentMasterVersion"].get<std::string>() + " to 1.28");
  cluster_.SetLabels({{"corvane.io/clusterid", "c-1"}});
  ASSERT_TRUE(p->Update(ctx_));
  auto updates = fake->GkeUpdates();
  // Two in total also proves that the earlier Update calls, which dealt with the firewall rule,
  // sent nothing to the cluster itself. The label request comes first, the version second.
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0]["method"], "clusters.setResourceLabels");
  EXPECT_EQ(updates[0]["body"]["resourceLabels"]["tessary-cluster"], "c-1");
  EXPECT_EQ(updates[1]["method"], "clusters.update");
  EXPECT_EQ(updates[1]["body"]["update"]["desiredMasterVersion"], "1.28");
}

TEST_F(GkeProviderTest, NodePoolsCreatedUpdatedAndDeleted) {
  auto p = Make();
  ASSERT_EQ(CreateRunning(*p).Status, "Succeeded");
  auto& pools = p->NodePools();
  compute::NodePool np;
  np.SetNamespace("team");
  np.SetName("dev-gpu");
  // The list holds pointers, so the dereference copies the spec. Edits to np below leave the
  // cluster's own pool as it was.
  np.spec = *cluster_.spec.shared.node_pools[0];
  np.spec.logical_name = np.spec.cloud_resource_name = "gpu";
  np.spec.zones = {"europe-west2-a", "europe-west2-b"};
  ASSERT_TRUE(pools.Create(ctx_, np));
  Status s;
  // Create returns before the pool is ready, so Exists is polled for the status. The pool must
  // count as existing on each pass, also while it is still being provisioned.
  for (int i = 0; i < 5 && s.Status != "Succeeded"; ++i) {
    auto e = pools.Exists(ctx_, "gpu");
    ASSERT_TRUE(e) << e.error().Text();
    ASSERT_TRUE(e->second);
    s = e->first;
  }
  EXPECT_EQ(s.Status, "Succeeded");
  auto same = pools.IsChanged(ctx_, np);
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->second);
  np.spec.image = "UBUNTU_CONTAINERD";
  ASSERT_TRUE(pools.IsChanged(ctx_, np)->second);
  auto updated = pools.Update(ctx_, np);
  ASSERT_TRUE(updated) << updated.error().Text();
  auto updates = fake->GkeUpdates();
  ASSERT_FALSE(updates.empty());
  EXPECT_EQ(updates.back()["method"], "nodePools.update");
  EXPECT_EQ(updates.back()["body"]["imageType"], "UBUNTU_CONTAINERD");
  ASSERT_TRUE(pools.Delete(ctx_, "gpu"));
  // Deleting an unknown pool gives a distinct error, so a caller can tell it from a failed
  // request.
  EXPECT_TRUE(Is(pools.Delete(ctx_, "never").error(), clusterproviders::ErrNodePoolNotFound));
}

TEST_F(GkeProviderTest, DeleteRemovesRuleAndCluster) {
  Private();
  auto p = Make();
  ASSERT_EQ(CreateRunning(*p).Status, "Succeeded");
  // This puts the master rule in place. Without it the final loop would find no such rule whether
  // or not deletion removed it.
  ASSERT_TRUE(p->Update(ctx_));
  // Starts as an empty status, not as an empty optional, because the loop runs only while a value
  // is held. If six passes are not enough, the value is still there and the check after the loop
  // fails.
  std::optional<Status> s = Status{};
  for (int i = 0; i < 6 && s; ++i) {
    s = DeletePass(*p);
    if (s) {
      EXPECT_EQ(s->Status, "Deleting");
    }
  }
  EXPECT_FALSE(s.has_value());
  EXPECT_TRUE(fake->GkeCluster(kPath).is_null());
  for (const auto& r : fake->ComputeResources("projects/p1/global/firewalls")) {
    EXPECT_NE(r["name"], "allow-dev-masters");
  }
}

// A rule of the master rule's name that someone else made is used as it
// is: never replaced, never deleted.
TEST_F(GkeProviderTest, AnotherOwnersMasterRuleIsLeftInPlace) {
  Private();
  auto p = Make();
  ASSERT_EQ(CreateRunning(*p).Status, "Succeeded");
  // Same name, network and wording as the provider's own rule; only the owner differs, other/dev
  // against team/dev.
  const Json theirs = {{"name", "allow-dev-masters"},
                       {"description",
                        "Allow webhook access from private controlplane for "
                        "cluster: dev [tessary-owner=Cluster/other/dev]"},
                       {"network", "net"}};
  fake->AddComputeResource("projects/p1/global/firewalls", theirs);
  const auto before = fake->ComputeResources("projects/p1/global/firewalls");
  ASSERT_TRUE(p->Update(ctx_));
  std::optional<Status> s = Status{};
  for (int i = 0; i < 6 && s; ++i) s = DeletePass(*p);
  EXPECT_FALSE(s.has_value());
  EXPECT_EQ(fake->ComputeResources("projects/p1/global/firewalls"), before);
  ASSERT_EQ(before.size(), 1u);
  // A PUT with identical content would leave the stored rules equal to the snapshot, so the
  // requests are counted too.
  EXPECT_EQ(CountRequests("PUT", "/global/firewalls/"), 0);
  EXPECT_EQ(CountRequests("DELETE", "/global/firewalls/"), 0);
}

// The cluster's client trusts the CA GKE reported and carries the GCP token;
// load balancers go before the cluster, the identity service's excepted.
TEST_F(GkeProviderTest, PreDeleteCleanupRemovesLoadBalancers) {
  auto api = ::tq::testing::kube::FakeApiServer::Start();
  ASSERT_TRUE(api) << api.error().Text();
  (*api)->AddToken("tok", "admin");
  auto lb = [](const std::string& ns, const std::string& name) {
    return Json{{"apiVersion", "v1"},
                {"kind", "Service"},
                {"metadata", {{"namespace", ns}, {"name", name}}},
                {"spec", {{"type", "LoadBalancer"}, {"ports", {{{"port", 443}}}}}}};
  };
  ASSERT_TRUE((*api)->Put(lb("anthos-identity-service", "ais")));
  ASSERT_TRUE((*api)->Put(lb("default", "web")));
  Json leaving = lb("default", "leaving");
  leaving["metadata"]["deletionTimestamp"] = "2026-01-01T00:00:00Z";
  // Kubernetes keeps an object with a deletion timestamp for as long as it has a finalizer, so
  // this service stays through both cleanup passes.
  leaving["metadata"]["finalizers"] = {"example.com/hold"};
  ASSERT_TRUE((*api)->Put(leaving));
  auto p = Make();
  cluster_.status.kube_api_endpoint = (*api)->Url();
  // Endpoint and CA are set by hand in place of UpdateStatus. The status holds the CA as base64 of
  // the PEM text, which GetClientConfig decodes.
  cluster_.status.ca_certificate = encoding::Base64Encode((*api)->Certificates().ca_pem);
  auto config = p->GetClientConfig(ctx_);
  ASSERT_TRUE(config) << config.error().Text();
  ASSERT_TRUE(config->token_source);
  EXPECT_EQ(config->token_source(ctx_).value_or(""), "tok");
  // The token is reachable only through the source. A copy in bearer_token would go stale once it
  // expired.
  EXPECT_EQ(config->bearer_token, "");
  EXPECT_FALSE(config->insecure);

  auto first = p->PreDeleteCleanup(ctx_);
  ASSERT_TRUE(first) << first.error().Text();
  // False means load balancers were still found and cleanup must be called again. Here "web" was
  // deleted in this pass and "leaving" is still held.
  EXPECT_FALSE(*first);
  EXPECT_FALSE((*api)->Object("", "services", "default", "web").has_value());
  EXPECT_TRUE((*api)->Object("", "services", "anthos-identity-service", "ais").has_value());
  // One already being deleted is waited for, not deleted again.
  auto second = p->PreDeleteCleanup(ctx_);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  int deletes = 0;
  for (const auto& r : (*api)->Http().Requests()) deletes += r.method == "DELETE";
  // Counted over both passes: the single DELETE is for "web", none for "leaving" or the identity
  // service.
  EXPECT_EQ(deletes, 1);

  cluster_.status.ca_certificate = "not base64!";
  auto bad = p->GetClientConfig(ctx_);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "unable to decode cluster cert from base64");
}

// Tokens good for an hour of the context's clock; past that the next one.
class ExpiringTokens : public ::tq::gcp::TokenSource {
 public:
  Result<::tq::gcp::Token> GetToken(const Context& ctx) override {
    TimePoint now = ctx.GetClock().Now();
    // Issues a token on the first call and again from the exact moment of expiry. Issued at T,
    // gke-1 serves until just before T+1h; a call at T+2h gets gke-2, valid to T+3h. Numbers
    // advance per issue, not per hour passed.
    if (!expiry_ || now >= *expiry_) {
      ++issued_;
      expiry_ = now + std::chrono::hours(1);
    }
    return ::tq::gcp::Token{"gke-" + std::to_string(issued_), "Bearer", expiry_};
  }

 private:
  int issued_ = 0;
  std::optional<TimePoint> expiry_;
};

// A configuration built once serves requests after its first token
// expired: each request asks the source.
TEST_F(GkeProviderTest, ClientConfigOutlivesItsFirstToken) {
  auto api = ::tq::testing::kube::FakeApiServer::Start();
  ASSERT_TRUE(api) << api.error().Text();
  (*api)->AddToken("gke-1", "admin");
  // Set up by hand because Make supplies a fixed token, which could never expire.
  utils::cloud::gcp::Credentials creds;
  creds.Project = "p1";
  creds.AuthOptions = Options();
  creds.TokenSource = std::make_shared<ExpiringTokens>();
  clusterproviders::ProviderOpts opts;
  opts.CloudSession = creds;
  opts.Network = &network_;
  auto p = NewProvider();
  ASSERT_TRUE(p->Initialise(cluster_, opts));
  cluster_.status.kube_api_endpoint = (*api)->Url();
  cluster_.status.ca_certificate = encoding::Base64Encode((*api)->Certificates().ca_pem);
  TQ_ASSERT_OK_AND_ASSIGN(kube::RestConfig config, p->GetClientConfig(ctx_));
  TQ_ASSERT_OK_AND_ASSIGN(auto client, kube::Client::New(config));
  // Hands the fake clock to the client's requests, so the token source sees the Advance below.
  client->SetContext(ctx_);
  const kube::GroupVersionKind ns{"", "v1", "Namespace"};
  TQ_ASSERT_OK(client->List(ns, ""));

  // Two hours is past the one-hour life of gke-1. The server also stops accepting it, so a client
  // that kept the old token would be refused.
  clock_.Advance(std::chrono::hours(2));
  (*api)->RemoveToken("gke-1");
  (*api)->AddToken("gke-2", "admin");
  TQ_ASSERT_OK(client->List(ns, ""));
  auto requests = (*api)->Http().Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().Header("Authorization"), "Bearer gke-2");
}

}  // namespace
}  // namespace tq::server::cloudinfra::clusters::providers::gke
