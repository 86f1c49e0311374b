// The GCP installer infrastructure against GcpFake (through the endpoint
// override variables, with a session trusting the fake's CA) and the local
// platform server: preparation checks, the ingress address, the platform's
// key and removal. The application-default login itself runs in the
// end-to-end tests, where SSL_CERT_FILE is the program's own.
#include "cli/pkg/cmd/tq/install/gcpprovider/provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <vector>

#include "cli/pkg/cmd/tq/install/infra/register_test.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "lib/base/clock.h"
#include "lib/base/log.h"
#include "lib/json/value.h"
#include "pkg/utils/cloud/gcp/session.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "testing/command_harness.h"
#include "testing/gcp_fakes.h"
#include "testing/gcp_fixture.h"
#include "testing/scoped_env.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::cmd::install::gcpprovider {
namespace {

using namespace std::chrono_literals;
namespace compute = ::tq::apis::compute::v2beta1;
namespace gcputil = ::tq::utils::cloud::gcp;
namespace gcplib = ::tq::gcp;
using ::testing::HasSubstr;
using ::testing::Not;
using ::tq::testing::GcpFake;
using ::tq::testing::ScopedEnv;

inline constexpr char kProject[] = "proj-3";
inline constexpr char kRegion[] = "europe-west3";
// Spells out the project and region constants above, so it has to change along with them.
inline constexpr char kAddresses[] = "projects/proj-3/regions/europe-west3/addresses";

// Runs the provider against a fake GCP and a local platform server, with a fake clock in the
// context so that waits take no real time. Providers are created inside the tests and borrow the
// fixture's reporter; progress text, recorded requests and stored resources are what the tests
// inspect.
class GCPProviderTest : public ::tq::testing::CommandHarness {
 protected:
  // Starts the platform server and the fake, fills the fake with projects and regions, then points
  // the API endpoints at it. The fake has to be running before the variables are set, because they
  // contain its URL.
  void SetUp() override {
    ::tq::testing::platform::Options server = ::tq::testing::NoAuth();
    server.provision = true;
    StartHarness({.server = server});
    infra::RegisterCloudProvidersOnce();
    TQ_ASSERT_OK_AND_ASSIGN(fake_, GcpFake::Start());
    TQ_ASSERT_OK_AND_ASSIGN(auto d, ::tq::testing::TempDir::Create("tq-gcp-infra"));
    dir_.emplace(std::move(d));
    // Three of each, so both lists span pages (the fake's pages hold two).
    for (const char* p : {"proj-1", "proj-2", kProject}) fake_->AddProject(p);
    // Regions are added under kProject only, so the region list depends on the provider having put
    // the chosen project into its session.
    for (const char* r : {"europe-west1", "europe-west2", kRegion}) {
      fake_->AddComputeResource(std::string("projects/") + kProject + "/regions", {{"name", r}});
    }
    // The same token that NewProvider puts into its credentials.
    fake_->AcceptToken("tok");
    // An empty directory of its own keeps the gcloud configuration and login of the machine
    // running the tests out of play.
    SetEnv("CLOUDSDK_CONFIG", dir_->Path());
    for (const char* api : {"CLOUDRESOURCEMANAGER", "IAM", "CONTAINER"}) {
      SetEnv(std::string("CLOUDSDK_API_ENDPOINT_OVERRIDES_") + api, fake_->Url() + "/");
    }
    // Compute is set apart from the loop because its base address includes a path.
    SetEnv("CLOUDSDK_API_ENDPOINT_OVERRIDES_COMPUTE", fake_->Url() + "/compute/v1/");
    // Polling in the provider takes its time from this context, so a wait of 180 seconds passes at
    // once and its sleeps can be counted.
    ctx_ = WithClock(Background(), clock_);
  }

  // The log writer installed by one test captures the fixture, so it has to be detached before the
  // fixture goes away. The level is put back as well, since both are global and would carry over
  // into the next test.
  void TearDown() override {
    SetLogLevel(level_);
    BaseLogOutput()->SetWriter(nullptr);
    CommandHarness::TearDown();
  }

  // The overrides live in env_ and so last as long as the fixture. Tests pass std::nullopt for a
  // variable that should be absent.
  void SetEnv(const std::string& name, std::optional<std::string> value) {
    env_.push_back(std::make_unique<ScopedEnv>(name, std::move(value)));
  }

  // A complete set of settings that passes a non-interactive Prepare; tests change single fields
  // to provoke one particular refusal.
  static conf::InfrastructureOptions Options() {
    conf::InfrastructureOptions o;
    o.Cloud = "gcp";
    o.CloudAccountID = kProject;
    o.CloudRegion = kRegion;
    o.ClusterName = "mgmt01";
    o.NetworkName = "mgmt01";
    o.NetworkRange = "10.170.0.0/20";
    o.GCPPodsRange = "10.4.0.0/18";
    o.GCPServicesRange = "10.20.0.0/20";
    return o;
  }
  static compute::Cluster Cluster() {
    compute::Cluster c;
    c.SetName("mgmt01");
    c.spec.cloud_resource_name = "mgmt01";
    c.spec.shared.provider = "GKE";
    c.spec.shared.region = kRegion;
    return c;
  }
  // Without this flag Prepare would stop to ask for project, region and ranges.
  static conf::InstallType NonInteractive() {
    conf::InstallType t;
    t.NonInteractive = true;
    return t;
  }

  // A session as the login gives one, its requests trusting the fake.
  std::unique_ptr<infra::Provider> NewProvider() {
    // The client is copied into the lambda, so the login still works after this function has
    // returned.
    auto trusting = ::tq::testing::gcp::TrustingClient(*fake_);
    return NewGCPProvider(reporter_, [trusting](const Context&) -> Result<gcputil::Credentials> {
      gcputil::Credentials c;
      // A fixed token without an expiry, so no token has to be fetched before the API calls.
      c.TokenSource = gcplib::StaticTokenSource({"tok", "Bearer", std::nullopt});
      c.AuthOptions = {gcplib::WithHTTPClient(trusting), gcplib::WithTokenSource(c.TokenSource)};
      return c;
    });
  }

  // Prepares with an empty instance id, which makes the owner "Installation/". The fixture's
  // cluster_ is used and modified, so a test needing a second provider brings its own cluster.
  Result<std::unique_ptr<infra::Provider>> Prepared(conf::InfrastructureOptions& opts) {
    auto p = NewProvider();
    TQ_TRY(p->Prepare(ctx_, opts, cluster_, "", NonInteractive()));
    return p;
  }

  // Matches the method exactly and the path by substring, counting since the last ClearRequests.
  int CountRequests(std::string_view method, std::string_view path_part) const {
    int n = 0;
    for (const auto& r : fake_->Requests()) {
      if (r.method == method && r.path.find(path_part) != std::string::npos) ++n;
    }
    return n;
  }
  // Counts everything but GET as a write, except token requests, which are POSTs that change
  // nothing.
  int Writes() const {
    int n = 0;
    for (const auto& r : fake_->Requests()) {
      if (r.method != "GET" && r.path != "/token") ++n;
    }
    return n;
  }

  std::unique_ptr<GcpFake> fake_;
  // Read when the fixture is constructed, before a test can raise the level, so TearDown restores
  // the level found at the start.
  LogLevel level_ = BaseLogOutput()->Level();
  std::vector<std::string> logs_;
  std::optional<::tq::testing::TempDir> dir_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  FakeClock clock_;
  Context ctx_;
  std::ostringstream progress_;
  // Takes the address of progress_, which is therefore declared first.
  utils::CliProgressReporter reporter_{&progress_};
  compute::Cluster cluster_ = Cluster();
};

// Covers length, upper case, a leading digit, a trailing hyphen and an underscore, each as the
// single thing wrong with the name.
TEST(ServiceAccountIDTest, TheClusterNameMustBeAnAccountIDGCPTakes) {
  struct Case {
    std::string name;
    bool ok;
  };
  const Case cases[] = {
      {"mgmt01", true},
      {"tessary", true},
      {"a-thirty-character-cluster-id", true},
      {"mgt", false},                                // 3: a valid cluster name, too short here
      {"mgmt1", false},                              // 5
      {"a-thirty-one-character-cluster-id", false},  // 31
      {"Mgmt01", false},
      {"1mgmt01", false},
      {"mgmt01-", false},
      {"mgmt_01", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ValidateServiceAccountID(c.name).ok(), c.ok) << c.name;
  }
  // The display name is pure concatenation and checks nothing: "mgmt" has four characters, too few
  // for an account id, and still gives a name.
  conf::InfrastructureOptions opts;
  opts.ClusterName = "mgmt";
  EXPECT_EQ(GetServiceAccountDisplayName(opts), "tq-mgmt-sa-for-management-cluster");
}

// Pins the order inside Prepare: both refusals must come before the project listing, so the fake
// sees no traffic at all.
TEST_F(GCPProviderTest, PrepareRefusesBeforeAnyRequest) {
  struct Case {
    std::string cluster;
    bool existing;
    std::string error;
  };
  // The first case uses a valid name, so only the flag can refuse it; the second clears the flag,
  // so only the name can.
  const Case cases[] = {
      {"mgmt01", true, "using an existing cluster on GCP is not yet supported"},
      {"mgt", false, "cluster name \"mgt\" cannot be used on GCP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cluster);
    // The fake is shared by the cases, so earlier requests are dropped to keep the emptiness check
    // meaningful for each.
    fake_->ClearRequests();
    auto opts = Options();
    opts.ClusterName = c.cluster;
    conf::InstallType type = NonInteractive();
    type.UseExistingCluster = c.existing;
    auto p = NewProvider();
    auto r = p->Prepare(ctx_, opts, cluster_, "", type);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().Text(), HasSubstr(c.error));
    EXPECT_TRUE(fake_->Requests().empty());
  }
  // A removal goes on: it takes down what an older run made.
  auto opts = Options();
  opts.ClusterName = "mgt";
  conf::InstallType remove = NonInteractive();
  // The same name "mgt" that was refused above has to pass once the run is a removal.
  remove.Remove = true;
  TQ_EXPECT_OK(NewProvider()->Prepare(ctx_, opts, cluster_, "", remove));
}

// Every source of default credentials is closed off: the file variable is unset, the configuration
// directory is the empty one from SetUp, and the metadata probe runs into a closed port.
TEST_F(GCPProviderTest, WithoutApplicationDefaultCredentialsItSaysHowToLogIn) {
  SetEnv("GOOGLE_APPLICATION_CREDENTIALS", std::nullopt);
  SetEnv("GCE_METADATA_HOST", std::nullopt);
  // The metadata probe meets a closed loopback port instead of the network.
  SetEnv("http_proxy", "http://127.0.0.1:1");
  // Exceptions from the machine's environment could let the probe bypass the proxy, so both
  // spellings are unset.
  SetEnv("no_proxy", std::nullopt);
  SetEnv("NO_PROXY", std::nullopt);
  auto opts = Options();
  // No login function is given, so this provider uses the real default session instead of the
  // fixture's token.
  auto p = NewGCPProvider(reporter_);
  auto r = p->Prepare(ctx_, opts, cluster_, "", NonInteractive());
  ASSERT_FALSE(r.ok());
  // An exact match: the caller gets the short error, while the instructions appear only in the
  // progress output.
  EXPECT_EQ(r.error().Text(), "failed to validate application credentials");
  EXPECT_THAT(progress_.str(), HasSubstr("We were not able to validate application credentials.\n"
                                         "  Please run the command below to login with default "
                                         "application credentials and try again.\n"));
  EXPECT_THAT(progress_.str(),
              HasSubstr("\n\n  gcloud --project=<project_id> auth application-default login\n"));
  EXPECT_TRUE(fake_->Requests().empty());
}

// One field is spoiled per case and the exact error is expected. The last case leaves the settings
// alone and then checks the network description in detail.
TEST_F(GCPProviderTest, NonInteractivePrepareChecksProjectRegionAndRanges) {
  struct Case {
    std::string name;
    std::function<void(conf::InfrastructureOptions&)> change;
    std::string error;  // empty: prepared
  };
  // The valid project and region are third in lists served two to a page, so the last case
  // succeeds only if both listings follow the next page.
  const Case cases[] = {
      {"project the login cannot see", [](auto& o) { o.CloudAccountID = "nope"; },
       "unable to find specified project id nope"},
      {"no region", [](auto& o) { o.CloudRegion = ""; },
       "invalid region - unable to find for project proj-3"},
      {"no pods range", [](auto& o) { o.GCPPodsRange = ""; },
       "all three subnet ranges must be defined for GCP"},
      {"the last project and region of their lists", [](auto&) {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opts = Options();
    c.change(opts);
    auto p = NewProvider();
    auto r = p->Prepare(ctx_, opts, cluster_, "", NonInteractive());
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Text(), c.error);
      continue;
    }
    TQ_ASSERT_OK(r);
    EXPECT_THAT(progress_.str(), HasSubstr("Project ID verified as \"proj-3\""));
    // Prepare writes this into the cluster passed in, not into a copy.
    EXPECT_TRUE(cluster_.spec.shared.enable_private_cluster.value_or(false));
    ASSERT_NE(p->NetworkProvider(), nullptr);
    ASSERT_NE(p->ClusterProvider(), nullptr);
    const auto& net = *p->Network();
    // The blocks are checked by position: node, service, pod.
    ASSERT_EQ(net.spec.ipv4.cidr_blocks.size(), 3u);
    EXPECT_EQ(net.spec.ipv4.cidr_blocks[0].type, "node");
    EXPECT_EQ(std::string(net.spec.ipv4.cidr_blocks[1].cidr), "10.20.0.0/20");
    EXPECT_EQ(net.spec.ipv4.cidr_blocks[2].type, "pod");
    EXPECT_EQ(net.spec.location, "global");
    ASSERT_TRUE(net.spec.private_);
    ASSERT_EQ(net.spec.private_->gateways.size(), 1u);
    EXPECT_EQ(net.spec.private_->gateways[0].associate.location.value_or(""), kRegion);
    ASSERT_EQ(net.spec.subnets.size(), 1u);
    // Here pods come first and services second, the reverse of their order among the network's
    // blocks.
    const auto& ranges = net.spec.subnets[0].ipv4.provider_details->gcp->secondary_ip_ranges;
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].type, "pods");
    EXPECT_EQ(std::string(ranges[0].cidr_block), "10.4.0.0/18");
  }
  // Preparing only reads.
  EXPECT_EQ(Writes(), 0);
}

// The first call reserves and the second only finds: it must give an equal result without a single
// write.
TEST_F(GCPProviderTest, TheIngressAddressIsReservedOnceAndFoundAgain) {
  auto opts = Options();
  TQ_ASSERT_OK_AND_ASSIGN(auto p, Prepared(opts));
  TQ_ASSERT_OK_AND_ASSIGN(auto first, p->EnsureIngressAddresses(ctx_));
  auto stored = fake_->ComputeResources(kAddresses);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["name"], "mgmt01-ingress");
  EXPECT_EQ(stored[0]["addressType"], "EXTERNAL");
  EXPECT_EQ(stored[0]["networkTier"], "PREMIUM");
  // Nothing follows the slash because Prepared passes an empty instance id.
  EXPECT_EQ(stored[0]["description"],
            std::string(kIngressAddressDescription) + " [tessary-owner=Installation/]");
  ASSERT_EQ(first.size(), 1u);
  // The result is keyed by IP, with the address name as the value.
  EXPECT_EQ(first.begin()->first, stored[0]["address"].get<std::string>());
  EXPECT_EQ(first.begin()->second, "mgmt01-ingress");

  // Clearing here makes the count of writes below cover the second call alone.
  fake_->ClearRequests();
  TQ_ASSERT_OK_AND_ASSIGN(auto second, p->EnsureIngressAddresses(ctx_));
  EXPECT_EQ(second, first);
  EXPECT_EQ(Writes(), 0);
  EXPECT_THAT(progress_.str(),
              HasSubstr("Public IP for Tessary already reserved, no new reservation needed (" +
                        first.begin()->first + ")"));
}

// First an address that appears after a short delay, then one that never does. The fault hides the
// address from reads while the insert still stores it in the fake.
TEST_F(GCPProviderTest, ANewAddressIsPolledOnTheContextClockForAtMost180Seconds) {
  auto opts = Options();
  TQ_ASSERT_OK_AND_ASSIGN(auto p, Prepared(opts));
  // Not yet visible: the first read before the insert and two after it.
  fake_->AddFault({"GET", "/addresses/mgmt01-ingress", 3, 404, "NOT_FOUND", "not found"});
  TQ_ASSERT_OK_AND_ASSIGN(auto got, p->EnsureIngressAddresses(ctx_));
  EXPECT_EQ(got.size(), 1u);
  // Of the three faults, one answers the read before the insert and two answer the first polls.
  // Each failed poll is followed by a 5 second pause, and the third poll finds the address, hence
  // exactly two sleeps.
  EXPECT_EQ(clock_.Sleeps(), (std::vector<Duration>{5s, 5s}));

  // One that never shows: the wait ends at its limit; a second run finds
  // the inserted address by name.
  auto other = Options();
  other.ClusterName = "mgmt02";
  compute::Cluster cluster = Cluster();
  auto q = NewProvider();
  TQ_ASSERT_OK(q->Prepare(ctx_, other, cluster, "", NonInteractive()));
  // A thousand faults cannot be used up by some 36 polls, so this address stays hidden until the
  // limit.
  fake_->AddFault({"GET", "/addresses/mgmt02-ingress", 1000, 404, "NOT_FOUND", "not found"});
  const TimePoint start = clock_.Now();
  auto failed = q->EnsureIngressAddresses(ctx_);
  ASSERT_FALSE(failed.ok());
  // Running into the limit surfaces as a cancelled operation, with the provider's own text in
  // front.
  EXPECT_EQ(failed.error().Text(), "unable to allocate an ip - operation has been cancelled");
  // The wait must use its full 180 seconds and end less than two polling intervals later.
  EXPECT_GE(clock_.Now() - start, 180s);
  EXPECT_LT(clock_.Now() - start, 190s);
  // Both inserts are still there, including the one whose wait failed.
  EXPECT_EQ(fake_->ComputeResources(kAddresses).size(), 2u);
}

// Runs through no address, no mark, a mark without owner, another installation's owner and this
// installation's own. Only the mark without owner and the matching owner lead to a deletion.
TEST_F(GCPProviderTest, RemovalReleasesOnlyTheAddressTheInstallerReserved) {
  struct Case {
    std::string cluster;
    std::optional<nlohmann::json> address;
    bool deleted;
    std::string line;
  };
  // The cluster names have at least six characters because these are not removal runs, so Prepare
  // still validates them. Each address is named after its cluster with "-ingress" appended, which
  // is how the provider looks it up.
  const Case cases[] = {
      {"nothing", std::nullopt, false, "GCP Public IP for ingress not found, nothing to delete"},
      {"foreign", nlohmann::json{{"name", "foreign-ingress"}, {"address", "34.9.9.8"}}, false,
       "GCP Public IP foreign-ingress was not reserved by Tessary, leaving it in place"},
      {"marked",
       nlohmann::json{{"name", "marked-ingress"},
                      {"address", "34.9.9.9"},
                      {"description", kIngressAddressDescription}},
       true, "GCP Public IP for ingress deleted"},
      {"neighbour",
       nlohmann::json{{"name", "neighbour-ingress"},
                      {"address", "34.9.9.10"},
                      {"description", std::string(kIngressAddressDescription) +
                                          " [tessary-owner=Installation/inst-2]"}},
       false, "left in place: GCP Public IP neighbour-ingress, not made by Installation/inst-1"},
      {"ownone",
       nlohmann::json{{"name", "ownone-ingress"},
                      {"address", "34.9.9.11"},
                      {"description", std::string(kIngressAddressDescription) +
                                          " [tessary-owner=Installation/inst-1]"}},
       true, "GCP Public IP for ingress deleted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cluster);
    if (c.address) fake_->AddComputeResource(kAddresses, *c.address);
    auto opts = Options();
    opts.ClusterName = c.cluster;
    compute::Cluster cluster = Cluster();
    auto p = NewProvider();
    // The owner compared in the cases is therefore "Installation/inst-1".
    TQ_ASSERT_OK(p->Prepare(ctx_, opts, cluster, "inst-1", NonInteractive()));
    fake_->ClearRequests();
    // Two cases expect the same line, so the output is emptied to keep an earlier one from
    // satisfying a later check.
    progress_.str("");
    TQ_ASSERT_OK(p->EnsureIngressAddressesDeleted(ctx_));
    EXPECT_EQ(CountRequests("DELETE", "/addresses/"), c.deleted ? 1 : 0);
    EXPECT_THAT(progress_.str(), HasSubstr(c.line));
  }
  // Four addresses were added and two deleted.
  EXPECT_EQ(fake_->ComputeResources(kAddresses).size(), 2u);  // the foreign and the other's
}

// Follows one identity through its states: missing, rejected three times, accepted, and finally
// rejected with the replacement refused. Along the way it checks that key material turns up in no
// error, progress line or log line.
TEST_F(GCPProviderTest, EachRunThatIsNotSuccessMakesANewKeyAndThreeAreKept) {
  // Captured from the start at the most detailed level, so the search at the end covers the
  // requests that carried the key too.
  BaseLogOutput()->SetWriter([this](std::string_view l) { logs_.emplace_back(l); });
  SetLogLevel(LogLevel::kTrace);
  auto opts = Options();
  TQ_ASSERT_OK_AND_ASSIGN(auto p, Prepared(opts));

  TQ_ASSERT_OK(p->EnsureManagementCredentials(ctx_, *client_, ""));
  // The provider stores under the namespace "ws-admin", which the server addresses as the
  // workspace "admin".
  auto text = server_->Get("cloudidentities", "admin", "cloudidentity-gcp");
  ASSERT_TRUE(text);
  json::Value stored = json::Value::parse(*text);
  EXPECT_EQ(stored["metadata"]["annotations"]["corvane.io/cloudIdentity"],
            "tq-mgmt01-sa-for-management-cluster");
  EXPECT_EQ(stored["spec"]["name"], "Provide Tessary access to its own cluster");
  EXPECT_EQ(stored["spec"]["cloud"], "gcp");
  ASSERT_EQ(fake_->ServiceAccounts(kProject).size(), 1u);
  const std::string email = fake_->ServiceAccounts(kProject)[0]["email"];
  EXPECT_EQ(fake_->ServiceAccounts(kProject)[0]["displayName"],
            "tq-mgmt01-sa-for-management-cluster");
  // Baseline for the count after the loop: one run, one key.
  EXPECT_EQ(fake_->Keys(email).size(), 1u);

  // The platform could not use the key: every further run makes a new one
  // and replaces the stored identity over its resource version.
  for (int run = 0; run < 3; ++run) {
    // A status other than success keeps EnsureManagementCredentials from returning early, so the
    // run goes on to make a key.
    stored["status"] = {{"status", "Failure"}};
    TQ_ASSERT_OK(server_->Put("cloudidentities", "admin", stored.dump()));
    // Drops the requests of the setup, so that exactly one PUT can be demanded from this run.
    server_->ClearRequests();
    TQ_ASSERT_OK(p->EnsureManagementCredentials(ctx_, *client_, ""));
    // Read again after each run, so the next round edits the object as the server now holds it.
    stored = json::Value::parse(*server_->Get("cloudidentities", "admin", "cloudidentity-gcp"));
    int puts = 0;
    for (const auto& r : server_->Requests()) puts += r.method == "PUT" ? 1 : 0;
    EXPECT_EQ(puts, 1);
  }
  // One key from the first run and three from the loop make four, of which three remain. The
  // account is still the same single one.
  EXPECT_EQ(fake_->Keys(email).size(), 3u);
  EXPECT_EQ(fake_->ServiceAccounts(kProject).size(), 1u);

  // Once the platform took it, nothing is asked of GCP again.
  stored["status"] = {{"status", "Success"}};
  TQ_ASSERT_OK(server_->Put("cloudidentities", "admin", stored.dump()));
  // From here on any request to the fake would show that the early return for a successful
  // identity was missed.
  fake_->ClearRequests();
  TQ_ASSERT_OK(p->EnsureManagementCredentials(ctx_, *client_, ""));
  EXPECT_TRUE(fake_->Requests().empty());

  // A refused write names the platform's answer, never the key.
  stored["status"] = {{"status", "Failure"}};
  TQ_ASSERT_OK(server_->Put("cloudidentities", "admin", stored.dump()));
  ::tq::testing::platform::Fault refuse;
  // Only the write to the platform is refused. Reading the identity and making the key still work,
  // so the failure occurs while the key is in hand.
  refuse.method = "PUT";
  refuse.path = "workspaces/admin/cloudidentities/cloudidentity-gcp";
  refuse.status = 400;
  refuse.message = "rejected";
  server_->AddFault(refuse);
  auto failed = p->EnsureManagementCredentials(ctx_, *client_, "");
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().Text(), HasSubstr("unable to replace gcp credentials: "));

  // Both places an operator would see are searched, for the PEM header as well as for the JSON
  // field name.
  for (const std::string& shown : {failed.error().Text(), progress_.str()}) {
    EXPECT_THAT(shown, Not(HasSubstr("PRIVATE KEY")));
    EXPECT_THAT(shown, Not(HasSubstr("private_key")));
  }
  // Without captured lines the loop below would pass without having checked anything.
  ASSERT_FALSE(logs_.empty());
  for (const std::string& line : logs_) {
    EXPECT_THAT(line, Not(HasSubstr("PRIVATE KEY")));
    EXPECT_THAT(line, Not(HasSubstr("private_key")));
  }
}

// With no roles given, the management account is the only one to delete. The second account shares
// the project and must survive.
TEST_F(GCPProviderTest, RemoveCloudAccessDeletesTheManagementAccountOnly) {
  // Added under the id and display name the provider derives from the cluster name "mgmt01", with
  // no owner given.
  fake_->AddServiceAccount(kProject, "mgmt01", "tq-mgmt01-sa-for-management-cluster");
  fake_->AddServiceAccount(kProject, "other1", "someone else");
  auto opts = Options();
  TQ_ASSERT_OK_AND_ASSIGN(auto p, Prepared(opts));
  TQ_ASSERT_OK(p->RemoveCloudAccess(ctx_, {}, "inst01"));
  auto left = fake_->ServiceAccounts(kProject);
  // One account left, and its display name below shows that the right one was removed.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["displayName"], "someone else");
  EXPECT_THAT(progress_.str(), HasSubstr("Ensuring the GCP service account is removed: "
                                         "tq-mgmt01-sa-for-management-cluster"));
  // Gone already: a second removal succeeds.
  TQ_EXPECT_OK(p->RemoveCloudAccess(ctx_, {}, "inst01"));
}

}  // namespace
}  // namespace tq::cmd::install::gcpprovider
