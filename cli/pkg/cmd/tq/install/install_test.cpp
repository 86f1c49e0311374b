/*
 * Drives InstallCommand against fakes and checks what it returns, prints, records and leaves on
 * disk. CommandTest wires one command to an output buffer, a fake clock and a scripted resolver.
 * DNSTest, FlowTest and InClusterTest extend it with host names, a scripted cloud, or a fake
 * Kubernetes API server reached through a kubeconfig. The resolver and the deployment factory are
 * process-wide hooks that refer to fixture members, so SetUp installs them and TearDown must clear
 * them. Expected text is compared literally, so a change in the installer's wording shows up here.
 */
#include "cli/pkg/cmd/tq/install/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>

#include "cli/pkg/cmd/tq/install/plans/plans.h"
#include "cli/pkg/cmd/tq/install/prompts/prompts.h"
#include "cli/pkg/cmd/tq/install/prompts/questions.h"
#include "lib/base/clock.h"
#include "lib/base/os_error.h"
#include "testing/install_fakes.h"
#include "testing/kube/api_server.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace tq::cmd::install {
namespace {

using namespace std::chrono_literals;

// Expectations are built from the icon constants themselves, so the tests pin the level of a
// message and its wording but not the icon.
const std::string kStep = std::string(utils::IconWaiting) + " ";
const std::string kGood = std::string(utils::IconGood) + " ";
const std::string kWarn = std::string(utils::IconWarn) + " ";
const std::string kBad = std::string(utils::IconBad) + " ";

// Answers per host in turn (the last one repeats); absent hosts do not exist.
class ScriptedResolver : public ::tq::utils::dns::Resolver {
 public:
  // A host mapped to an empty queue counts as absent, the same as a host with no entry.
  std::map<std::string, std::deque<Result<std::vector<std::string>>>> answers;
  std::vector<std::string> asked;
  Result<std::vector<std::string>> LookupHost(const Context&, const std::string& host) override {
    // Recorded before the answer is chosen, so lookups that fail are in the list too.
    asked.push_back(host);
    auto it = answers.find(host);
    if (it == answers.end() || it->second.empty()) return Error(::tq::utils::dns::ErrNotFound);
    // Copied out first, because the pop below destroys the front element.
    auto a = it->second.front();
    // The last answer is kept, so a queue of two misses and one hit gives the hit on the third
    // lookup and on later ones.
    if (it->second.size() > 1) it->second.pop_front();
    return a;
  }
};

// The same error an absent host gets, for scripting a host that is missing at first and appears
// later.
Result<std::vector<std::string>> NotFound() { return Error(::tq::utils::dns::ErrNotFound); }
Result<std::vector<std::string>> Ips(std::vector<std::string> ips) { return ips; }

// The deployment seam: every call recorded; Install answers from `install`.
struct RecordingDeployment : Deployment {
  // Borrowed from the fixture, because the command owns the deployment and the test reads the
  // calls after the run.
  std::vector<std::string>* calls;
  // Sets the password and answers as a deployment would.
  std::function<Result<void>(std::string&)> install;
  // A null callback is allowed: Install then succeeds and leaves the password untouched.
  RecordingDeployment(std::vector<std::string>* c, std::function<Result<void>(std::string&)> i)
      : calls(c), install(std::move(i)) {}
  Result<void> Install(const Context&, const InstallOptions& o, std::string& password) override {
    // Recorded before the callback answers, so a failed attempt still leaves an entry.
    calls->push_back("install " + o.ns + " " + o.release);
    return install ? install(password) : Ok();
  }
  Result<void> Remove(const Context&, const std::string& ns, const std::string& release) override {
    calls->push_back("remove " + ns + " " + release);
    return Ok();
  }
  Result<void> DumpEmbeddedHelm(std::ostream&) override { return Ok(); }
  Result<void> InstallKubeDependencies(const Context&, const conf::DepsOptions&, const std::string&,
                                       const std::string&, compute::Cluster&) override {
    return Ok();
  }
  // The charts' check answers from `check`, when set.
  std::function<Result<void>()> check;
  Result<void> CheckCharts(const Context&, const conf::DepsOptions& d,
                           const std::string& cloud) override {
    // Puts the cloud and three dependency switches into one string, so a test can compare a whole
    // check with a single literal. Changing this format means changing those literals.
    calls->push_back(fmt::format("check charts {} ingress={} cert-manager={} ebs={}", cloud,
                                 d.EnableIngress, d.EnableCertManager, d.EnableEBSCSIDriver));
    return check ? check() : Ok();
  }
};

// Base fixture whose command starts with values that pass validation, so a test changes just the
// setting it is about.
class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    c_.reporter = utils::CliProgressReporter(&out_);
    c_.Context = WithClock(Context(), clock_);
    // Keeps the command from stopping at a question, which a test run could not answer.
    c_.InstType.NonInteractive = true;
    c_.Opts.InstanceIdentifier = "inst12345";
    c_.Infra.Cloud = "aws";
    c_.Infra.ClusterName = "tessary";
    c_.Infra.NetworkRange = "10.170.0.0/20";
    SetResolver(&resolver_);
  }
  // The hook holds a raw pointer to resolver_, which dies with the fixture, so it must be cleared
  // before the next test.
  void TearDown() override { SetResolver(nullptr); }

  // The clock, the buffer and the resolver are declared before c_ and so destroyed after it; the
  // command's reporter points at out_ for its whole life.
  FakeClock clock_;
  std::ostringstream out_;
  ScriptedResolver resolver_;
  InstallCommand c_;
};

// Covers the rules about flags that exclude or require one another. A case names the single
// message it expects, so its other flags must satisfy the rules checked earlier.
TEST_F(CommandTest, FlagCombinations) {
  struct Case {
    // Applied on top of a non-interactive command that has a cluster name.
    std::function<void(InstallCommand&)> set;
    std::string err;  // "" passes
  } cases[] = {
      {[](InstallCommand& c) { c.NoDNSCheck = true; },
       "cannot skip DNS check when installing, this can only be used with --init-only"},
      {[](InstallCommand& c) {
         // In-cluster mode lifts the ban on skipping the DNS check shown in the case above. The
         // domain and namespace are set because in-cluster mode requires both, as the last two
         // cases show.
         c.NoDNSCheck = c.Opts.InClusterMode = true;
         c.Opts.Domain = "d.example.org";
         c.Opts.InClusterNamespace = "ns";
       },
       ""},
      {[](InstallCommand& c) { c.InstType.Remove = c.InitOnly = true; },
       "cannot specify --remove and --init-only at the same time"},
      {[](InstallCommand& c) { c.InstType.Remove = true; },
       "must specify --confirm-instance-id-for-remove with --remove and --non-interactive"},
      {[](InstallCommand& c) { c.InstType.Remove = c.ForceRemove = true; }, ""},
      {[](InstallCommand& c) {
         // A partial set of certificate files. The rule looks at which flags are given, and the
         // file named here does not exist.
         c.Opts.APIPrivateKeyFile = c.Opts.APICertChainFile = c.Opts.PortalPrivateKeyFile = "f";
       },
       "invalid combination of certificate flags - require all to be specified or non"},
      {[](InstallCommand& c) { c.Opts.OpenIdURL = "https://idp.example.org"; },
       "invalid combination of IDP flags - must specify all of --idp-client-id, "
       "--idp-client-secret and --idp-url or none"},
      {[](InstallCommand& c) { c.Opts.InClusterMode = true; },
       "must provide --domain for the domain Tessary will be exposed on in your host cluster"},
      {[](InstallCommand& c) {
         c.Opts.InClusterMode = true;
         c.Opts.Domain = "d.example.org";
       },
       "must provide --in-cluster-namespace identifying the namespace to install in"},
  };
  for (const auto& tc : cases) {
    // A fresh command for each case, since flags set by one case would otherwise leak into the
    // next.
    InstallCommand c;
    c.reporter = utils::CliProgressReporter(&out_);
    c.InstType.NonInteractive = true;
    c.Infra.ClusterName = "tessary";
    tc.set(c);
    auto r = c.validateAllFlags();
    if (tc.err.empty()) {
      EXPECT_TRUE(r.ok()) << r.error().Text();
    } else {
      // Fatal, because the next line reads the error, which a successful result does not have.
      ASSERT_FALSE(r.ok()) << tc.err;
      EXPECT_EQ(r.error().Text(), tc.err);
    }
  }
}

// The domain must match at a label boundary, not just as trailing text: "apiexample.org" ends in
// "example.org" but is refused, while "api.example.org" and the bare domain pass.
TEST_F(CommandTest, HostsMustLieInTheDomainWhenValidating) {
  struct Case {
    std::string host;
    bool ok;
  } cases[] = {{"example.org", true},
               {"api.example.org", true},
               {"apiexample.org", false},
               {"api.xexample.org", false}};
  for (const auto& tc : cases) {
    // The buffer keeps growing across cases, and the comparison below is against the whole output.
    out_.str("");
    c_.Opts.Domain = "example.org";
    c_.Opts.APIHostname = tc.host;
    c_.Opts.PortalHostname = "portal.example.org";
    auto r = c_.validateInitialValues(true);
    EXPECT_EQ(r.ok(), tc.ok) << tc.host << out_.str();
    if (!tc.ok) {
      // Comparing the whole output also shows that the host name is the only complaint, so the
      // other values in the fixture are valid.
      EXPECT_EQ(
          out_.str(),
          kWarn + "API hostname must have a suffix matching the specified domain example.org\n");
    }
  }
}

// Validation does not stop at the first bad value. Four bad values give four printed messages, and
// the caller gets one general error in place of the details.
TEST_F(CommandTest, ValuesAreCheckedTogetherAndFailOnce) {
  c_.Opts.InstanceIdentifier = "abcd";
  c_.Infra.NetworkRange = "fd00::/64";
  c_.Infra.ClusterName = "9lives";
  c_.Opts.APIImage = "not an image";
  auto r = c_.validateInitialValues(false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(),
            "one or more issues encountered validating provided CLI flags and install file values");
  const std::string o = out_.str();
  EXPECT_NE(o.find("Instance identifier must be at least 5 characters"), std::string::npos);
  EXPECT_NE(
      o.find("Network range must be in the format 1.2.3.4/8 - network range must be an IPv4 range"),
      std::string::npos);
  EXPECT_NE(o.find("cluster name must start with a letter"), std::string::npos);
  EXPECT_NE(o.find("API image must match pattern registry/org/image:version"), std::string::npos);
  out_.str("");
  // The values now sit just inside their rules: five characters is the shortest identifier, three
  // the shortest cluster name, and "done" is a word the range validator lets through. The cleared
  // image is not checked in this lenient pass.
  c_.Opts.InstanceIdentifier = "abcde";
  c_.Infra.NetworkRange = "done";
  c_.Infra.ClusterName = "tq3";
  c_.Opts.APIImage.clear();
  EXPECT_TRUE(c_.validateInitialValues(false).ok()) << out_.str();
  // A strict pass checks empty values too.
  EXPECT_FALSE(c_.validateInitialValues(true).ok());
  EXPECT_NE(out_.str().find("Domain must be a valid DNS domain name"), std::string::npos);
  out_.str("");
  // With automatic DNS the domain and host names are derived later, so the strict pass no longer
  // demands them.
  c_.Opts.AutomaticDNS = true;
  EXPECT_TRUE(c_.validateInitialValues(true).ok()) << out_.str();
}

TEST(PromptsTest, OnlyTheFourYesAnswersCount) {
  // The match is exact and case-sensitive: "Yes" counts but "YES" does not, so an unusual spelling
  // is taken as a refusal.
  for (const char* yes : {"Y", "y", "yes", "Yes"}) EXPECT_TRUE(prompts::IsYes(yes)) << yes;
  for (const char* no : {"YES", "ye", "no", "", "n"}) EXPECT_FALSE(prompts::IsYes(no)) << no;
  // An answer already given as true returns at once, without reading any input.
  EXPECT_TRUE(prompts::ChooseYesOrExit(true, "never asked").ok());
  // For openstack the default passed in is not handed back, and no question is asked.
  auto range = prompts::ChooseNetworkRange("openstack", "10.0.0.0/16");
  ASSERT_TRUE(range.ok());
  EXPECT_EQ(*range, "");
  // The validator takes a CIDR or the word "done", and must therefore not be used as proof that
  // the text is a range.
  for (const char* cidr : {"10.0.0.0/16", "done"}) {
    EXPECT_TRUE(prompts::IPv4RangeValidator(std::any(std::string(cidr))).ok()) << cidr;
  }
  // An IPv6 range and an address without a prefix length are both refused.
  for (const char* cidr : {"fd00::/64", "", "10.0.0.0"}) {
    EXPECT_FALSE(prompts::IPv4RangeValidator(std::any(std::string(cidr))).ok()) << cidr;
  }
  EXPECT_TRUE(prompts::ValidateClusterName(std::any(std::string("abc"))).ok());
  // Cluster names run from 3 to 24 characters. This one has 24; the list below holds one with 2
  // and one with 25, then a leading digit, an upper-case letter and an underscore.
  EXPECT_TRUE(prompts::ValidateClusterName(std::any(std::string("a23456789012345678901234"))).ok());
  for (const char* bad : {"ab", "a234567890123456789012345", "1abc", "Abc", "a_bc"}) {
    EXPECT_FALSE(prompts::ValidateClusterName(std::any(std::string(bad))).ok()) << bad;
  }
}

class DNSTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    c_.Opts.Domain = "example.org";
    c_.Opts.APIHostname = "api.example.org";
    c_.Opts.PortalHostname = "portal.example.org";
  }
  // Two addresses, so a host counts as resolved only when the lookup covers both. They are given
  // out of order on purpose for the listing check.
  const infra::IngressAddresses addrs_{{"203.0.113.10", "a"}, {"198.51.100.7", "b"}};
};

TEST_F(DNSTest, NotFoundWaitsUntilFound) {
  resolver_.answers["api.example.org"] = {NotFound(), NotFound(),
                                          Ips({"203.0.113.10", "198.51.100.7"})};
  resolver_.answers["portal.example.org"] = {Ips({"198.51.100.7", "203.0.113.10", "192.0.2.1"})};
  auto r = c_.verifyDNS(addrs_);
  ASSERT_TRUE(r.ok()) << r.error().Text() << out_.str();
  const std::string o = out_.str();
  EXPECT_NE(o.find("  IP Addresses: 198.51.100.7\n                203.0.113.10\n"),
            std::string::npos);
  EXPECT_NE(o.find(kWarn + "api.example.org is not yet resolving correctly\n"), std::string::npos);
  // The first host gets the short limit in a non-interactive run and shows two dots, because it
  // starts out missing. The second, right from its first answer, gets the long limit and one dot.
  EXPECT_NE(o.find(kStep +
                   "Waiting up to 2 minutes for DNS api.example.org to resolve "
                   "correctly...\n..\n" +
                   kGood + "Host api.example.org OK\n"),
            std::string::npos)
      << o;
  EXPECT_NE(o.find(kStep +
                   "Waiting up to 30 minutes for DNS portal.example.org to resolve "
                   "correctly...\n.\n" +
                   kGood + "Host portal.example.org OK\n"),
            std::string::npos);
  EXPECT_TRUE(o.ends_with(kGood + "Successfully resolved all the DNS names\n"));
  // About one check every 15 s: a 5 s pause in the check, 10 s between.
  auto sleeps = clock_.Sleeps();
  // Fatal, because the checks below index into the list.
  ASSERT_GE(sleeps.size(), 3u);
  EXPECT_EQ(sleeps[0], Duration(5s));
  EXPECT_EQ(sleeps[1], Duration(10s));
}

// Only a not-found answer is worth waiting for. Another resolver error is returned unchanged
// instead of being retried until the limit.
TEST_F(DNSTest, OtherFailuresEndAtOnce) {
  resolver_.answers["api.example.org"] = {Error("lookup api.example.org: server misbehaving")};
  auto r = c_.verifyDNS(addrs_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "lookup api.example.org: server misbehaving");
  // With no sleep recorded, the error came out before any waiting began, and the single lookup
  // shows that the portal host was not reached.
  EXPECT_TRUE(clock_.Sleeps().empty());
  EXPECT_EQ(resolver_.asked, (std::vector<std::string>{"api.example.org"}));
}

TEST_F(DNSTest, TheShortWaitRunsOut) {
  // The resolver has no answers here, so each lookup is not found and the two-minute limit passes
  // on the fake clock.
  auto r = c_.verifyDNS(addrs_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "DNS not setup");
  const std::string o = out_.str();
  EXPECT_NE(o.find(kBad + "DNS names not yet resolving - please rectify and re-run the install "
                          "to continue\n"),
            std::string::npos);
  // Once the first host fails its limit the run ends, so the second host's wait is not announced.
  EXPECT_EQ(o.find("for DNS portal.example.org"), std::string::npos);
  EXPECT_EQ(o.find("30 minutes"), std::string::npos);
}

TEST_F(DNSTest, TheLongWaitEndsWithTheWaitsError) {
  // An interactive run takes the long wait for the first host as well.
  c_.InstType.NonInteractive = false;
  c_.Opts.AutomaticDNS = true;  // derived names: no question
  auto r = c_.verifyDNS(addrs_);
  ASSERT_FALSE(r.ok());
  // The long wait passes on its own cancellation error, where the short one replaces it with "DNS
  // not setup".
  EXPECT_EQ(r.error().Text(), "operation has been cancelled");
  EXPECT_EQ(out_.str().find("DNS entries must be created"), std::string::npos);
  EXPECT_EQ(resolver_.asked.front(), "api.example.org");
}

TEST_F(DNSTest, NoCheckPrintsTheInstructionsOnly) {
  c_.NoDNSCheck = true;
  // Succeeds although the resolver knows neither host, because no lookup is made.
  ASSERT_TRUE(c_.verifyDNS(addrs_).ok());
  EXPECT_NE(out_.str().find("DNS entries must be created"), std::string::npos);
  EXPECT_TRUE(resolver_.asked.empty());
}

// Goes through the summary's forms in turn on one command: no password assigned, a password
// together with an identity provider, then quiet with a JSON file. Settings carry over from one
// form to the next.
TEST_F(CommandTest, SummaryForms) {
  c_.Opts.APIHostname = "api.example.org";
  c_.Opts.PortalHostname = "portal.example.org";
  ASSERT_TRUE(c_.describeInstall({}).ok());
  EXPECT_NE(out_.str().find("The local administrator user (localadmin) already exists and was "
                            "left unchanged."),
            std::string::npos);
  // Without an assigned password the JSON has no password key at all, rather than a blank one.
  EXPECT_EQ(c_.InstallerValuesJSON({}).find("password"), std::string::npos);

  out_.str("");
  c_.assigned_admin_password = "pw";
  c_.Opts.OpenIdURL = "https://idp.example.org";
  c_.Opts.ClientID = "id";
  c_.Opts.ClientSecret = "secret";
  ASSERT_TRUE(c_.describeInstall({}).ok());
  EXPECT_NE(out_.str().find("Your identity provider has been pre-configured"), std::string::npos);
  // With an identity provider configured the printed summary leaves the password out; the JSON
  // still carries it for the tools that read it.
  EXPECT_EQ(out_.str().find("pw"), std::string::npos);
  EXPECT_NE(c_.InstallerValuesJSON({}).find("\"password\": \"pw\""), std::string::npos);
  EXPECT_EQ(c_.InstallerValuesJSON({}).back(), '}');

  auto d = testing::TempDir::Create("tq-json");
  ASSERT_TRUE(d.ok());
  out_.str("");
  c_.JsonFile = d->Path() + "/out.json";
  // Quiet reduces the summary to its result lines. The whole output is compared, so an added
  // section would fail here.
  c_.Quiet = true;
  ASSERT_TRUE(c_.describeInstall({}).ok());
  EXPECT_EQ(out_.str(), kStep + "Saving installation output as requested...\n" + kGood +
                            "JSON file saved: " + c_.JsonFile + "\n" + kGood +
                            "SUCCESS: Tessary is installed - UI: https://portal.example.org/ "
                            "API: https://api.example.org/\n");

  std::vector<json::Value> configs = {
      {{"metadata",
        {{"namespace", "ws-team"},
         {"name", "aws1"},
         {"annotations", {{"corvane.io/setupRolesLastRun", ""}}}}}},
      {{"metadata", {{"namespace", "ws-admin"}, {"name", "gcp1"}}}}};
  // The workspace is the namespace without its "ws-" prefix, so "ws-team" becomes "-w team". The
  // config that carries the setupRolesLastRun annotation gets --apply, and the one without it gets
  // --display.
  EXPECT_EQ(
      getSetupRolesCommands(configs),
      (std::vector<std::string>{"tq setup cloudaccessconfig -w team --name aws1 --apply",
                                "tq setup cloudaccessconfig -w admin --name gcp1 --display"}));
}

// The whole flow in one process over the scripted cloud.
class FlowTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // Provider registration lasts for the process, so it happens once. The factory outlives the
    // fixture that registered it and therefore captures nothing, fetching the current script
    // through Script() when it is called.
    static std::once_flag once;
    std::call_once(once, [] {
      infra::RegisterProvider("aws", [](utils::CliProgressReporter&) {
        return std::make_unique<testing::ScriptedInfraProvider>(*Script());
      });
    });
    // script_ stays as the unmodified base, while tests change the shared copy. Assigning it here
    // also discards what the previous test scripted.
    script_ = testing::CloudScript();
    *Script() = script_;
    auto api = testing::kube::FakeApiServer::Start();
    ASSERT_TRUE(api.ok());
    api_ = std::move(*api);
    api_->AddToken("t0ken", "admin");
    api_->AddKind({"cloudaccess.corvane.io", "v2beta1", "CloudAccessConfig", "cloudaccessconfigs"});
    // The cloud's cluster is the fake API server: its address, certificate authority and token go
    // into the script, and the command receives them from the provider.
    Script()->client_config.host = api_->Url();
    Script()->client_config.ca_data = api_->Certificates().ca_pem;
    Script()->client_config.bearer_token = "t0ken";
    // The feed is built from the installer's own major and minor version, so 1.29.1 stays the
    // default when that version changes. The doubled braces are fmt escapes for single ones, and
    // the real parser reads the result.
    plans::SetFeedReader([](const Context&, std::string_view) {
      return metadata::cloudstorage::ParseKubernetesVersionsFile(
          fmt::format(R"({{"*": [{{"Version": "1.29.1", "Default": ["{}"]}}]}})",
                      apiserver::types::TQMajorMinorVersion()));
    });
    SetDeploymentFactory([this](const DeploymentInputs& in) {
      // The settings are captured as a pointer and read when Install runs, so an identity filled
      // in after the deployment was created is still seen.
      auto d = std::make_unique<RecordingDeployment>(
          &calls_, [this, settings = in.infra](std::string& password) -> Result<void> {
            // Counts refused attempts as well, which lets the tests tell retries from a single
            // try.
            ++installs;
            identity_at_install = settings->AWSTessaryIAMIdentity;
            if (refusals > 0) {
              --refusals;
              // The errno sits in the payload under a wrapping message, so the command has to
              // recognise a refused connection through the wrap.
              return Error::WithPayload("connect: connection refused", OSErrorNumber{ECONNREFUSED})
                  .Wrap("installing the platform");
            }
            if (other_failure) return Error("chart invalid");
            password = "pw";
            // Comes after the password is set, unlike the two failures above, which leave it
            // unset.
            if (portal_failure) return Error("unable to connect to portal.example - timed out");
            return Ok();
          });
      // Copied when the factory runs, so a test must set check_charts before calling Run.
      d->check = check_charts;
      return d;
    });
    auto d = testing::TempDir::Create("tq-flow");
    ASSERT_TRUE(d.ok());
    dir_.emplace(std::move(*d));
    c_.ValuesFile = dir_->Path() + "/v.yaml";
    c_.SecretsFile = dir_->Path() + "/s.yaml";
    c_.Opts.AutomaticDNS = true;
    c_.SkipKubeDepends = true;
    resolver_.answers["api-203-0-113-10." + conf::AutomaticDNSDomain()] = {Ips({"203.0.113.10"})};
    resolver_.answers["portal-203-0-113-10." + conf::AutomaticDNSDomain()] = {
        Ips({"203.0.113.10"})};
  }
  void TearDown() override {
    SetDeploymentFactory(nullptr);
    CommandTest::TearDown();
  }
  // One script for the process, returned by reference so that the provider factory and the tests
  // share it without a fixture pointer.
  static testing::CloudScript*& Script() {
    static testing::CloudScript* s = new testing::CloudScript();
    return s;
  }
  std::vector<Duration> LastSleeps(size_t n) {
    auto s = clock_.Sleeps();
    // Clamped to the sleeps recorded: asking for three when there are two returns two instead of
    // stepping before the start.
    return std::vector<Duration>(s.end() - std::min(n, s.size()), s.end());
  }

  testing::CloudScript script_;
  std::unique_ptr<testing::kube::FakeApiServer> api_;
  std::optional<testing::TempDir> dir_;
  std::vector<std::string> calls_;
  int installs = 0;
  // How many of the coming installs to refuse; it counts down, and is consulted before the two
  // flags below.
  int refusals = 0;
  bool other_failure = false;
  bool portal_failure = false;  // after the password was set
  std::string identity_at_install;
  std::function<Result<void>()> check_charts;
};

// The charts are checked before the cloud is touched: a missing one ends
// the run with the check's error and no cloud call.
TEST_F(FlowTest, MissingChartsEndTheRunBeforeTheCloud) {
  check_charts = [] { return Error("2 charts this run needs are not available: ..."); };
  // Keeping the dependencies makes the check ask for the ingress, cert-manager and EBS charts.
  c_.SkipKubeDepends = false;
  auto r = c_.Run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "2 charts this run needs are not available: ...");
  EXPECT_EQ(calls_,
            (std::vector<std::string>{"check charts aws ingress=true cert-manager=true ebs=true"}));
  EXPECT_TRUE(Script()->calls.empty());
  EXPECT_EQ(installs, 0);
  // Without the dependencies, none of their charts.
  check_charts = nullptr;
  // The second run appends to the same list, and front() must be its own check.
  calls_.clear();
  c_.SkipKubeDepends = true;
  ASSERT_TRUE(c_.Run().ok());
  EXPECT_EQ(calls_.front(), "check charts aws ingress=false cert-manager=false ebs=false");
}

TEST_F(FlowTest, RefusedConnectionsAreTriedThreeTimes) {
  refusals = 3;
  auto r = c_.Run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "installing the platform: connect: connection refused");
  EXPECT_EQ(installs, 3);
  // The pause starts at 1 s and grows by 500 ms. Three installs go with three pauses, so the last
  // refusal is followed by one too, before the run gives up.
  EXPECT_EQ(LastSleeps(3), (std::vector<Duration>{1s, 1500ms, 2s}));
  EXPECT_NE(out_.str().find(kWarn + "Too many network connection errors - please check "
                                    "connectivity to cloud provider aws before re-running\n"),
            std::string::npos);
  // A plain non-interactive install writes neither file.
  EXPECT_FALSE(std::ifstream(c_.ValuesFile).good());
}

TEST_F(FlowTest, OneRefusalThenTheSummary) {
  refusals = 1;
  auto r = c_.Run();
  ASSERT_TRUE(r.ok()) << r.error().Text() << out_.str();
  // One refused attempt and one that succeeds; the retry ends as soon as an install goes through.
  EXPECT_EQ(installs, 2);
  EXPECT_NE(out_.str().find("Initial password: pw\n"), std::string::npos);
}

// The platform's identity, made with the dependencies, reaches the
// deployment.
TEST_F(FlowTest, TheDeploymentGetsTheIdentityTheProviderMade) {
  Script()->made_identity = "arn:aws:iam::123456789012:role/tq-platform";
  ASSERT_TRUE(c_.Run().ok()) << out_.str();
  EXPECT_EQ(identity_at_install, "arn:aws:iam::123456789012:role/tq-platform");
  // The identity is also written back to the command's own settings, not just passed to the
  // deployment.
  EXPECT_EQ(c_.Infra.AWSTessaryIAMIdentity, "arn:aws:iam::123456789012:role/tq-platform");
}

TEST_F(FlowTest, OtherErrorsEndTheRunWithoutAPause) {
  other_failure = true;
  auto r = c_.Run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "chart invalid");
  EXPECT_EQ(installs, 1);
  EXPECT_EQ(out_.str().find("Too many network connection errors"), std::string::npos);
  // The first retry pause is 1 s, so a last sleep of another length shows that the retry loop
  // never paused.
  EXPECT_NE(LastSleeps(1)[0], Duration(1s));
}

// The deployment set the password, then the portal wait failed: the
// operator still gets the password, once, with the error after it.
TEST_F(FlowTest, APasswordSetBeforeAFailureIsHandedOver) {
  portal_failure = true;
  c_.JsonFile = dir_->Path() + "/out.json";
  auto r = c_.Run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "unable to connect to portal.example - timed out");
  const std::string o = out_.str();
  const auto at = o.find("Initial password: pw\n");
  ASSERT_NE(at, std::string::npos) << o;
  // Searching on from just past the first match proves that the password is not printed twice.
  EXPECT_EQ(o.find("Initial password:", at + 1), std::string::npos);
  EXPECT_EQ(o.find("SUCCESS"), std::string::npos);
  std::ifstream in(c_.JsonFile);
  std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(json.find(R"("password": "pw")"), std::string::npos) << json;
  struct stat st {};
  ASSERT_EQ(::stat(c_.JsonFile.c_str(), &st), 0);
  // The file holds the password, so only its owner may read or write it. The mask drops the file
  // type bits from the mode.
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

// What a stage worked out is on disk once it ends: the provider's settings
// from the settings stage on, the derived host names only once the
// addresses are reserved.
TEST_F(FlowTest, TheFilesHoldWhatEachStageWorkedOut) {
  // Each row gives the step that fails and which values must already be in the values file by
  // then. The region comes from Prepare, so it is present once a later step fails.
  struct Case {
    std::string failing;  // the step that stops the run; "" for none
    bool region;
    bool hosts;
  } cases[] = {{"infra.Prepare", false, false},
               {"infra.EnsureIngressAddresses", true, false},
               {"", true, true}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.failing);
    // Removed so that the text read below was written by this case and not left by the one before.
    std::remove(c_.ValuesFile.c_str());
    *Script() = script_;
    // The reset above clears the previous case's error, and with it the API server details SetUp
    // had added, which an init-only run does not need here.
    Script()->prepared_region = "eu-test-1";
    if (!tc.failing.empty()) Script()->errors.emplace(tc.failing, Error("stopped"));
    // A new command for each case, because a run fills in its settings; c_ is never run and serves
    // as the clean template.
    InstallCommand c;
    c.reporter = utils::CliProgressReporter(&out_);
    c.Context = c_.Context;
    // Init-only makes the run write its files, which a plain non-interactive install does not do.
    c.InstType.NonInteractive = c.InitOnly = c.SkipKubeDepends = c.Opts.AutomaticDNS = true;
    c.Opts.InstanceIdentifier = "inst12345";
    c.Infra = c_.Infra;
    c.ValuesFile = c_.ValuesFile;
    c.SecretsFile = c_.SecretsFile;
    EXPECT_EQ(c.Run().ok(), tc.failing.empty()) << out_.str();
    std::ifstream in(c.ValuesFile);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Expected in all three cases: the operator's own settings are on disk even when the first
    // step fails.
    EXPECT_NE(text.find("clusterName: tessary"), std::string::npos) << text;
    EXPECT_EQ(text.find("cloudRegion: eu-test-1") != std::string::npos, tc.region) << text;
    EXPECT_EQ(text.find("api-203-0-113-10.") != std::string::npos, tc.hosts) << text;
  }
}

class InClusterTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    auto api = testing::kube::FakeApiServer::Start();
    ASSERT_TRUE(api.ok());
    api_ = std::move(*api);
    api_->AddToken("t0ken", "admin");
    auto d = testing::TempDir::Create("tq-incluster");
    ASSERT_TRUE(d.ok());
    dir_.emplace(std::move(*d));
    auto kc = dir_->Write("kubeconfig", api_->KubeConfigYaml({{"token", "t0ken"}}));
    ASSERT_TRUE(kc.ok());
    // In-cluster mode finds its cluster through the kubeconfig and not through a cloud provider,
    // so this variable is what points it at the fake server.
    env_.emplace("KUBECONFIG", *kc);
    SetDeploymentFactory([this](const DeploymentInputs&) {
      return std::make_unique<RecordingDeployment>(&calls_, nullptr);
    });
    auto secret = [](std::string name, std::string label) {
      json::Value s = {{"apiVersion", "v1"},
                       {"kind", "Secret"},
                       {"metadata", {{"name", name}, {"namespace", "apps"}}}};
      // The label is what ties a Secret to an instance, and it is added only when one is given.
      if (!label.empty()) s["metadata"]["labels"]["corvane.io/tessary-instance"] = label;
      return s;
    };
    // One Secret of the instance under test, one of a neighbour and one without a label, all in
    // the same namespace, so a removal that reaches too far is noticed.
    for (auto [name, label] :
         {std::pair{"one-a", "tqone"}, std::pair{"two-a", "tqtwo"}, std::pair{"plain", ""}}) {
      ASSERT_TRUE(api_->Put(secret(name, label)).ok());
    }
    json::Value support = secret("tqone-kube-support", "");
    // Secret data is base64 in the Kubernetes API, so the command has to decode it before use.
    support["data"]["TQ_KUBE_API_SUPPORT_TOKEN"] = "a3ViZS10b2tlbg==";  // kube-token
    ASSERT_TRUE(api_->Put(support).ok());
    c_.Opts.InClusterMode = true;
    c_.Opts.InClusterNamespace = "apps";
    // Instance "one" appears as label "tqone", release "tessary-one" and Secret
    // "tqone-kube-support"; the names in this fixture have to agree with it.
    c_.Opts.InClusterInstance = "one";
    c_.Opts.APIHostname = "api-d.example.org";
    c_.Opts.PortalHostname = "portal-d.example.org";
    c_.ValuesFile = dir_->Path() + "/tq-install-one.yaml";
    c_.SecretsFile = dir_->Path() + "/tq-install-one-secrets.yaml";
  }
  void TearDown() override {
    SetDeploymentFactory(nullptr);
    CommandTest::TearDown();
  }

  std::unique_ptr<testing::kube::FakeApiServer> api_;
  std::optional<testing::TempDir> dir_;
  // Declared last, so the variable is restored before the directory holding the kubeconfig and the
  // server it names go away.
  std::optional<testing::ScopedEnv> env_;
  std::vector<std::string> calls_;
};

TEST_F(InClusterTest, RemovalNeedsTheIdentifierAndTakesOnlyItsSecrets) {
  c_.InstType.Remove = true;
  // No confirmation is set, and a non-interactive run cannot ask for one, so the removal is
  // refused.
  auto refused = c_.installInCluster();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Text(), "invalid instance identifier - not deleting");
  const std::string o = out_.str();
  auto first = o.find(kWarn + "Must confirm the Tessary instance ID (inst12345)");
  auto second =
      o.find(kWarn + "Provided instance ID did not match the Tessary instance ID (inst12345)");
  ASSERT_NE(first, std::string::npos) << o;
  EXPECT_GT(second, first);
  // The refusal comes before the deployment is touched, not after a partial removal.
  EXPECT_TRUE(calls_.empty());

  // Only the values file is created, so the cleanup meets one file that exists and one that does
  // not.
  ASSERT_TRUE(dir_->Write("tq-install-one.yaml", "x").ok());
  c_.ConfirmInstanceIdentifierForDelete = "inst12345";
  out_.str("");
  auto removed = c_.installInCluster();
  ASSERT_TRUE(removed.ok()) << removed.error().Text();
  EXPECT_EQ(calls_, (std::vector<std::string>{"remove apps tessary-one"}));
  // Secrets are picked by the instance label: the one marked "tqone" goes, while the neighbour's
  // and the unlabelled one in the same namespace stay.
  EXPECT_FALSE(api_->Object("", "secrets", "apps", "one-a").has_value());
  EXPECT_TRUE(api_->Object("", "secrets", "apps", "two-a").has_value());
  EXPECT_TRUE(api_->Object("", "secrets", "apps", "plain").has_value());
  EXPECT_FALSE(std::ifstream(c_.ValuesFile).good());
  EXPECT_EQ(out_.str().find("Failed to remove"), std::string::npos);  // the missing secrets file
  EXPECT_TRUE(out_.str().ends_with(kGood + "Uninstall completed\n"));
}

TEST_F(InClusterTest, AFailedInstallStillShowsThePasswordItSet) {
  // Replaces the factory from SetUp, with a deployment that sets the password and then fails.
  SetDeploymentFactory([this](const DeploymentInputs&) {
    return std::make_unique<RecordingDeployment>(&calls_, [](std::string& password) {
      password = "kept-pw";
      return Result<void>(Error("unable to connect to portal-d.example.org - timed out"));
    });
  });
  auto r = c_.installInCluster();
  ASSERT_FALSE(r.ok());
  // The password is kept on the command although the install failed, since the administrator
  // account may already be using it.
  EXPECT_EQ(c_.assigned_admin_password, "kept-pw");
  EXPECT_NE(out_.str().find("Username:         localadmin\nInitial password: kept-pw\n"),
            std::string::npos)
      << out_.str();
}

TEST_F(InClusterTest, InstallReadsTheExposedAPIToken) {
  c_.Opts.InClusterExposeKube = true;
  c_.Opts.InClusterKubeHostname = "kube-d.example.org";
  auto d = testing::TempDir::Create("tq-incluster-json");
  ASSERT_TRUE(d.ok());
  c_.JsonFile = d->Path() + "/out.json";
  ASSERT_TRUE(c_.installInCluster().ok()) << out_.str();
  EXPECT_EQ(calls_, (std::vector<std::string>{"install apps tessary-one"}));
  // Read from the instance's support Secret after the install, in decoded form.
  EXPECT_EQ(c_.in_cluster_kube_token, "kube-token");
  std::ifstream in(c_.JsonFile);
  std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The literal pins the nesting, the indentation and the trailing slash of the address, so a
  // change in the JSON layout fails here too.
  EXPECT_NE(json.find(R"("inClusterKube": {
    "api": "https://kube-d.example.org/",
    "token": "kube-token"
  })"),
            std::string::npos)
      << json;
}

}  // namespace
}  // namespace tq::cmd::install
