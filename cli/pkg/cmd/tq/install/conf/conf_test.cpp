/*
 * Pins down the install configuration layer: host name rules, input validators, scheduling syntax,
 * flag defaults, and the values and secrets files. The file tests share a fixture with a fresh
 * temporary directory and a captured progress stream, and mostly follow one loop: save sample
 * options, compare bytes and modes, load the files again and check which fields come back. Sample
 * options and infrastructure feed both that loop and the golden text, so changing a sample value
 * usually means changing the expected YAML. Error messages are compared word for word and count as
 * part of the contract.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "cli/pkg/cmd/tq/install/conf/files.h"
#include "cli/pkg/cmd/tq/install/conf/options.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "lib/cli/flag.h"
#include "lib/yaml/yaml.h"
#include "testing/certs.h"
#include "testing/temp_dir.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

namespace tq::cmd::install::conf {
namespace {

// Permission bits only: the mask drops the file type, so the result compares directly with an
// octal literal. A failed stat gives -1, which no mode equals, so a missing file fails the
// expectation.
int Mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return st.st_mode & 0777;
}

// The table separates real subdomains from look-alikes. `apiexample.org` ends in the domain's text
// but lacks the dot before it, and `example.org.evil` merely begins with it, so neither a plain
// suffix nor a substring test would pass.
TEST(HostNamesTest, HostsMustLieInTheDomain) {
  struct Case {
    std::string host;
    bool ok;
  } cases[] = {
      {"example.org", true},
      {"api.example.org", true},
      {"a.b.example.org", true},
      {"apiexample.org", false},
      {"api.xexample.org", false},
      {"example.org.evil", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HostInDomain(c.host, "example.org"), c.ok) << c.host;
    // The portal host is valid and differs from every API host in the table, so an error from
    // ValidateDNS can only come from the API host under test.
    TessaryOptions o;
    o.Domain = "example.org";
    o.APIHostname = c.host;
    o.PortalHostname = "portal.example.org";
    auto r = o.ValidateDNS();
    EXPECT_EQ(r.ok(), c.ok) << c.host;
    if (!c.ok) {
      EXPECT_EQ(r.error().Text(),
                "hostname: " + c.host + " must be within or equal to domain example.org");
    }
  }
  // Both hosts lie inside the domain, so the domain check passes and the equality check is the one
  // that answers.
  TessaryOptions same;
  same.Domain = "example.org";
  same.APIHostname = same.PortalHostname = "api.example.org";
  EXPECT_EQ(same.ValidateDNS().error().Text(), "portal and API cannot use same host");
}

TEST(HostNamesTest, DerivedFromTheFirstAddressInTextOrder) {
  TessaryOptions o;
  auto r = o.DeriveHostNames({{"9.0.0.1", "b"}, {"10.0.0.2", "a"}});
  ASSERT_TRUE(r.ok());
  const std::string d = AutomaticDNSDomain();
  EXPECT_EQ(o.Domain, d);
  EXPECT_EQ(o.APIHostname, "api-10-0-0-2." + d);
  EXPECT_EQ(o.PortalHostname, "portal-10-0-0-2." + d);
  EXPECT_EQ(o.InClusterKubeHostname, "");
  // Only the address that the names were built from matches; the other assigned address does not.
  EXPECT_TRUE(o.UsingDerivedHostNames("10.0.0.2"));
  EXPECT_FALSE(o.UsingDerivedHostNames("9.0.0.1"));

  TessaryOptions empty;
  // Deriving from no addresses fails, yet the expectation after this one shows that the automatic
  // domain has been set by then. Callers can't take an error to mean that the options are
  // unchanged.
  EXPECT_EQ(empty.DeriveHostNames({}).error().Text(), "unexpected empty ip address");
  EXPECT_EQ(empty.Domain, d);
}

TEST(ValidatorsTest, Table) {
  struct Case {
    std::function<Result<void>(const std::any&)> f;
    std::any in;
    std::string err;  // "" passes
  } cases[] = {
      {ValidateClientID, std::string("my-client_1.x"), ""},
      {ValidateClientID, std::string("a b"), "IDP client ID is invalid"},
      {ValidateClientID, std::string(""), "IDP client ID is invalid"},
      {ValidateClientID, 5, "unexpected type passed to validateClientID"},
      {ValidateDiscoveryURL, std::string("https://idp.example.org"), ""},
      {ValidateDiscoveryURL, std::string("http://idp.example.org"), "must use https://"},
      {ValidateDiscoveryURL, std::string("https:/"), "must use https://"},
      {ValidateDiscoveryURL, std::string("https://"), "invalid url"},
      {ValidateSingleLineNoWhiteSpace, std::string("s3cr3t"), ""},
      {ValidateSingleLineNoWhiteSpace, std::string("s3cr3t\n"),
       "invalid value, not expecting any whitespace"},
  };
  for (const auto& c : cases) {
    auto r = c.f(c.in);
    if (c.err.empty()) {
      // The streamed error text is evaluated only when the expectation fails, so a successful
      // result is not asked for its error.
      EXPECT_TRUE(r.ok()) << r.error().Text();
    } else {
      // ASSERT, because the next line reads the error and there is none if the validator wrongly
      // accepted the input.
      ASSERT_FALSE(r.ok()) << c.err;
      EXPECT_EQ(r.error().Text(), c.err);
    }
  }
}

TEST(SchedulingTest, TolerationsAndNodeSelectors) {
  // Covers two parsing rules at once: the space after the comma is dropped, and the key ends at
  // the first '=', so `c=d=e:NoExecute` gives key `c` and value `d=e`.
  auto ts = ParseTolerations("a=b:NoSchedule, c=d=e:NoExecute");
  ASSERT_TRUE(ts.ok());
  ASSERT_EQ(ts->size(), 2u);
  EXPECT_EQ((*ts)[1].key, "c");
  EXPECT_EQ((*ts)[1].value, "d=e");
  EXPECT_EQ((*ts)[1].effect, "NoExecute");
  // Effects are case-sensitive, as the lower-case spelling is refused.
  EXPECT_EQ(ParseTolerations("a=b:noschedule").error().Text(),
            "invalid toleration effect - supported effects are NoSchedule, PreferNoSchedule, "
            "NoExecute");
  // A trailing comma leaves an empty last item, which is an error and is not skipped.
  EXPECT_EQ(
      ParseTolerations("a=b:NoSchedule,").error().Text(),
      "invalid toleration - use format key=value:effect, e.g. nodetype=spot:PreferNoSchedule");
  auto ns = ParseNodeSelectors("zone=a,disk=ssd");
  ASSERT_TRUE(ns.ok());
  EXPECT_EQ(ns->size(), 2u);
  EXPECT_EQ(ParseNodeSelectors("zone").error().Text(),
            "invalid node selector - use format key=value, e.g. nodetype=spot");
}

TEST(FlagsTest, DefaultsAndTheHiddenGroup) {
  cli::FlagSet f;
  TessaryOptions o;
  InfrastructureOptions i;
  // No arguments are parsed in this test: registering the flags is enough for the defaults to be
  // found in the option fields.
  AddOptionFlags(f, o, true);
  AddInfraFlags(f, i);
  EXPECT_EQ(o.SQLSize, "1Gi");
  EXPECT_EQ(o.EtcdSize, "1Gi");
  EXPECT_EQ(o.CertIssuer, "prod-le-http01");
  // A fixed count, so adding a flag to the group or removing one has to be reflected here.
  EXPECT_EQ(InClusterGroupFlags().size(), 18u);
  // Lookup's result is dereferenced directly, so each name in the group must belong to a flag
  // registered by the two helpers above.
  for (auto name : InClusterGroupFlags()) EXPECT_TRUE(f.Lookup(name)->Hidden()) << name;
  // Flags that must stay visible. `in-cluster-instance` is among them although its name resembles
  // the hidden group.
  for (auto name : {"in-cluster-instance", "honeycomb-api-key", "idp-url", "domain"}) {
    EXPECT_FALSE(f.Lookup(name)->Hidden()) << name;
  }
  // Setting the flag again appends, and commas split one value, so "a,b" followed by "c" gives
  // three entries.
  ASSERT_TRUE(f.Lookup("feature-flag")->Set("a,b").ok());
  ASSERT_TRUE(f.Lookup("feature-flag")->Set("c").ok());
  EXPECT_EQ(o.FeatureFlags, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(o.FeatureFlagEnabled("A"));
}

// Holds two secrets, the client secret and the Honeycomb key, so that tests can check where each
// may appear. The instance identifier has 20 characters, the same length as a generated one.
TessaryOptions SampleOptions() {
  TessaryOptions o;
  o.Domain = "example.org";
  o.APIHostname = "api.example.org";
  o.PortalHostname = "portal.example.org";
  o.InstanceIdentifier = "c1234567890abcdefghi";
  o.OpenIdURL = "https://idp.example.org";
  o.ClientID = "client";
  o.ClientSecret = "s3cr3t";
  o.FeatureFlags = {"quillon"};
  o.HoneycombAPIKey = "hc-key";
  o.SQLSize = o.EtcdSize = "1Gi";
  return o;
}

// Leaves the zone count at 0 and the Azure zones unset, which the golden text shows as `0` and
// `null`. Tests that need a zone count set their own.
InfrastructureOptions SampleInfra() {
  InfrastructureOptions i;
  i.Cloud = "gcp";
  i.CloudAccountID = "proj";
  i.CloudRegion = "europe-west2";
  i.ClusterName = "tessary";
  i.NetworkName = "tessary";
  i.NetworkRange = "10.170.0.0/20";
  i.GCPPodsRange = "10.4.0.0/18";
  i.GCPServicesRange = "10.20.0.0/20";
  return i;
}

// Compared byte for byte with the saved file after the banner, so key order, quoting and null
// spelling all count. Neither the client secret nor the Honeycomb key from the sample appears. The
// feature flag `quillon` is stored as `quillon=true`, the form that the loader splits at '='. In
// `cloudOrder` the doubled single quotes are YAML's escape for one quote.
constexpr std::string_view kGoldenValues = R"(api:
  authPluginConfig: {}
  authPlugins:
  - admintoken
  aws:
    kmsArn: ""
    tessaryClusterOidcProvider: ""
    tessaryIamIdentity: ""
  azure:
    tessaryClusterId: ""
    tessaryDimension: ""
    tessaryMsiClientId: ""
    tessaryPlanId: ""
  endpoint:
    url: https://api.example.org
  featureGates:
  - quillon=true
  ingress:
    annotations:
      nginx.ingress.kubernetes.io/backend-protocol: HTTPS
      nginx.ingress.kubernetes.io/force-ssl-redirect: "true"
    className: external
    enabled: true
    hostname: api.example.org
    namespace: tessary-ingress
    tlsEnabled: true
    tlsSecret: ""
  tessaryInstanceIdentifier: c1234567890abcdefghi
  tqManagedTqCluster: true
  verbose: false
controllers:
  dummyClusterProviders: false
  verbose: false
idp:
  clientId: client
  serverUrl: https://idp.example.org
preInstall:
  awsClusterAdminRoleARN: ""
  azureAvailabilityZones: null
  cloud: gcp
  cloudAccountID: proj
  cloudRegion: europe-west2
  clusterName: tessary
  domain: example.org
  networkName: tessary
  networkRange: 10.170.0.0/20
  numberOfAvailabilityZones: 0
  podsRange: 10.4.0.0/18
  servicesRange: 10.20.0.0/20
  simpleTestInstall: false
telemetry:
  enableOptionalTelemetry: false
ui:
  cloudOrder: '[''gcp'',''aws'',''azure'']'
  endpoint:
    url: https://portal.example.org
  featureGates:
  - quillon=true
  ingress:
    annotations:
      nginx.ingress.kubernetes.io/backend-protocol: HTTPS
      nginx.ingress.kubernetes.io/force-ssl-redirect: "true"
    className: external
    enabled: true
    hostname: portal.example.org
    namespace: tessary-ingress
    tlsEnabled: true
    tlsSecret: ""
webhooks:
  verbose: false
)";

class FilesTest : public ::testing::Test {
 protected:
  // The directory is made here and not in a constructor because creation can fail, and a fatal
  // assertion in SetUp makes googletest skip the test body.
  void SetUp() override {
    auto d = testing::TempDir::Create("tq-install");
    ASSERT_TRUE(d.ok());
    dir_.emplace(std::move(*d));
    values_ = dir_->Path() + "/tq-install.yaml";
    secrets_ = dir_->Path() + "/tq-install-secrets.yaml";
  }
  // Optional only because it is filled in SetUp; it then lives as long as the fixture, so the
  // paths built from it stay usable throughout a test.
  std::optional<testing::TempDir> dir_;
  std::string values_, secrets_;
  // Declared before the reporter, which keeps its address. Tests read it to see what was shown to
  // the user.
  std::ostringstream out_;
  utils::CliProgressReporter r_{&out_};
};

TEST_F(FilesTest, GoldenFilesAndModes) {
  // The length guards the banner's exact text: 1 + 81 + 132 + 81 + 1 = 296, the two rows of 81
  // marks around 132 characters of message, plus the outer line breaks.
  EXPECT_EQ(FileBanner().size(), 296u);
  TessaryOptions o = SampleOptions();
  ASSERT_TRUE(SaveValues(o, SampleInfra(), values_).ok());
  ASSERT_TRUE(SaveSecrets(o, secrets_).ok());
  EXPECT_EQ(testing::ReadFile(values_), std::string(FileBanner()) + std::string(kGoldenValues));
  // Just the client secret: the sample has no certificate data, and the Honeycomb key is not
  // written to this file either.
  EXPECT_EQ(testing::ReadFile(secrets_),
            std::string(FileBanner()) + "idp:\n  clientSecret: s3cr3t\n");
  EXPECT_EQ(Mode(values_), 0644);
  EXPECT_EQ(Mode(secrets_), 0600);

  // A secrets file someone left world-readable is replaced owner-only.
  ASSERT_TRUE(dir_->Write("tq-install-secrets.yaml", "old").ok());
  // Sets the loose mode explicitly, so the check below doesn't depend on the umask or on how the
  // helper creates files.
  ASSERT_EQ(::chmod(secrets_.c_str(), 0644), 0);
  // With no secrets left, the file still gets a YAML document, an empty mapping, and not just the
  // banner.
  o.ClientSecret.clear();
  ASSERT_TRUE(SaveSecrets(o, secrets_).ok());
  EXPECT_EQ(testing::ReadFile(secrets_), std::string(FileBanner()) + "{}\n");
  EXPECT_EQ(Mode(secrets_), 0600);
}

#ifndef _WIN32
// Forces a real write error through the process file size limit. The first save is well under 1024
// bytes, while the second holds a 4096-character secret and can't fit.
TEST_F(FilesTest, AFailedWriteLeavesTheOldFileWhole) {
  TessaryOptions o = SampleOptions();
  ASSERT_TRUE(SaveSecrets(o, secrets_).ok());
  const std::string before = testing::ReadFile(secrets_);
  o.ClientSecret = std::string(4096, 'x');
  // Passing the limit raises SIGXFSZ, which kills the process by default. When it is ignored, the
  // write fails with an error that the code under test can report.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Only the soft limit is lowered. The hard limit stays, so the old value can be put back without
  // privileges.
  rlimit small = old;
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Limit and handler are restored right after this call and before any assertion, since a failed
  // ASSERT returns at once and would leave the tiny limit in force for later tests.
  auto r = SaveSecrets(o, secrets_);
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(r.ok());
  // Only the prefix is compared; the remainder is the text of the underlying write error.
  EXPECT_TRUE(r.error().Text().starts_with("unable to save file " + secrets_ + " - "));
  EXPECT_EQ(testing::ReadFile(secrets_), before);
}
#endif

TEST_F(FilesTest, ASecondRunReadsTheAnswersBack) {
  TessaryOptions o = SampleOptions();
  InfrastructureOptions i = SampleInfra();
  // Differs from the unset value 0, so reading 2 back proves that it came from the file.
  i.NumberOfAvailabilityZones = 2;
  ASSERT_TRUE(SaveValues(o, i, values_).ok());
  ASSERT_TRUE(SaveSecrets(o, secrets_).ok());

  // Non-interactive, because the files exist and the load would otherwise stop at a yes-or-no
  // question.
  auto loaded = LoadHelmValues(r_, values_, secrets_, true, false);
  ASSERT_TRUE(loaded.ok()) << loaded.error().Text();
  EXPECT_TRUE(loaded->loaded);
  TessaryOptions back;
  back.Domain = "flag.example.net";  // a flag wins over the file
  InfrastructureOptions iback;
  ASSERT_TRUE(SetTessaryOptionsAndDefaults(back, r_, loaded->tree).ok());
  ASSERT_TRUE(SetInfraOptionsAndDefaults(iback, r_, loaded->tree).ok());
  EXPECT_EQ(back.Domain, "flag.example.net");
  EXPECT_EQ(back.APIHostname, "api.example.org");
  EXPECT_EQ(back.PortalHostname, "portal.example.org");
  EXPECT_EQ(back.ClientSecret, "s3cr3t");
  EXPECT_EQ(back.ClientID, "client");
  EXPECT_EQ(back.OpenIdURL, "https://idp.example.org");
  EXPECT_EQ(back.InstanceIdentifier, "c1234567890abcdefghi");
  // Not stored under its own key: it is derived from the `quillon=true` gate while the options are
  // filled.
  EXPECT_TRUE(back.EnableQuillon);
  EXPECT_EQ(iback.Cloud, "gcp");
  EXPECT_EQ(iback.NumberOfAvailabilityZones, 2);
  // Loading prints progress, and the secret just read must not turn up in it.
  EXPECT_EQ(out_.str().find("s3cr3t"), std::string::npos);
  auto io = GetInstallOptions(loaded->tree);
  ASSERT_TRUE(io.ok());
  // A stored `false` has to come back as a set optional holding false, which is not the same as a
  // missing key.
  EXPECT_EQ(io->simple_test_install, false);

  // The banner is all YAML comments, so this file parses to null, and the secrets path doesn't
  // exist. Together they form a first run: loading succeeds, `loaded` is false, and the tree is
  // empty enough for the defaults to take over.
  ASSERT_TRUE(dir_->Write("only-banner.yaml", FileBanner()).ok());
  auto empty =
      LoadHelmValues(r_, dir_->Path() + "/only-banner.yaml", dir_->Path() + "/none", true, false);
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->loaded);
  TessaryOptions fresh;
  InfrastructureOptions ifresh;
  ASSERT_TRUE(SetTessaryOptionsAndDefaults(fresh, r_, empty->tree).ok());
  ASSERT_TRUE(SetInfraOptionsAndDefaults(ifresh, r_, empty->tree).ok());
  EXPECT_EQ(fresh.InstanceIdentifier.size(), 20u);
  // Follows from having no domain and no host names in either the options or the files.
  EXPECT_TRUE(fresh.AutomaticDNS);
  EXPECT_EQ(ifresh.NetworkRange, "10.170.0.0/20");
  EXPECT_EQ(ifresh.GCPPodsRange, "10.4.0.0/18");
  EXPECT_EQ(ifresh.GCPServicesRange, "10.20.0.0/20");
}

// Each row breaks one stored key. `a=b=c` fails because it splits into three parts where two are
// required, and the ARN is refused because it names a user and not a role. The `infra` column
// picks which of the two setters reads the document.
TEST_F(FilesTest, BadStoredValues) {
  struct Case {
    std::string yaml, err;
    bool infra;
  } cases[] = {
      {"api:\n  featureGates: [a=b=c]\n", "should be in format feature=true", false},
      {"api:\n  featureGates: x\n", "invalid array in install values file at key api/featureGates",
       false},
      {"preInstall:\n  numberOfAvailabilityZones: three\n",
       "invalid value for preInstall.numberOfAvailabilityZones zones in file", true},
      {"preInstall:\n  awsClusterAdminRoleARN: arn:aws:iam::123456789012:user/bob\n",
       "invalid arn - expect role for cluster managers not - arn:aws:iam::123456789012:user/bob",
       true},
  };
  for (const auto& c : cases) {
    auto tree = yaml::ToValue(c.yaml);
    ASSERT_TRUE(tree.ok());
    TessaryOptions o;
    InfrastructureOptions i;
    auto r = c.infra ? SetInfraOptionsAndDefaults(i, r_, *tree)
                     : SetTessaryOptionsAndDefaults(o, r_, *tree);
    ASSERT_FALSE(r.ok()) << c.yaml;
    EXPECT_EQ(r.error().Text(), c.err);
  }
  // Fractions are accepted and rounded with halves away from zero, so 2.5 gives 3.
  auto half = yaml::ToValue("preInstall:\n  numberOfAvailabilityZones: 2.5\n");
  InfrastructureOptions i;
  ASSERT_TRUE(SetInfraOptionsAndDefaults(i, r_, *half).ok());
  EXPECT_EQ(i.NumberOfAvailabilityZones, 3);
  // YAML reads this as a string. Only a real boolean is accepted, with no attempt to interpret
  // words.
  auto simple = yaml::ToValue("preInstall:\n  simpleTestInstall: yes please\n");
  EXPECT_EQ(GetInstallOptions(*simple).error().Text(),
            "invalid value for .simpleTestInstall in file (expect boolean)");
}

TEST_F(FilesTest, CertificateFilesAreChecked) {
  auto certs = testing::TestCertificates::Generate({"api.example.org"});
  ASSERT_TRUE(certs.ok());
  auto chain = dir_->Write("chain.pem", certs->cert_pem);
  ASSERT_TRUE(chain.ok());
  TessaryOptions o;
  o.APIHostname = "api.example.org";
  // The key path alone is set, so the missing file is what stops the load, and the message must
  // carry the path in both of its parts.
  o.APIPrivateKeyFile = dir_->Path() + "/missing.pem";
  auto missing = o.LoadCertFiles();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "error loading private key data from " + o.APIPrivateKeyFile +
                                        " - open " + o.APIPrivateKeyFile +
                                        ": no such file or directory");
  // Cleared so that the load gets past the key and reaches the chain, which holds a single
  // certificate and is one short of the required two.
  o.APIPrivateKeyFile.clear();
  o.APICertChainFile = *chain;
  auto one = o.LoadCertFiles();
  ASSERT_FALSE(one.ok());
  EXPECT_EQ(one.error().Text(), "error loading public key data from " + *chain +
                                    " - expecting at least two certs including a CA");
  // A rejected chain must not be left in the options, where later steps could take it for checked
  // data.
  EXPECT_EQ(o.APICertChainData, "");

  // The other three pieces are empty, yet the error is about this key, so what is present is
  // examined before the gaps are reported.
  TessaryOptions api_only;
  api_only.APIPrivateKeyData = certs->key_pem;
  // The test certificates' key is an EC key: only RSA keys are taken.
  auto partial = api_only.ValidateCerts();
  ASSERT_FALSE(partial.ok());
  EXPECT_EQ(partial.error().Text(), "private key for api error - unexpected type for PRIVATE KEY");
}

// Compares the two output forms on the same options: the deployment form carries secrets, while
// the saving form must leave them out. The later half switches the same object to in-cluster mode,
// so each block depends on the changes made before it.
TEST(ValuesTest, FormsAndInClusterNaming) {
  TessaryOptions o = SampleOptions();
  InfrastructureOptions i = SampleInfra();
  auto deploy = ToHelmValues(o, i, {}, ValuesForm::kDeployment);
  ASSERT_TRUE(deploy.ok());
  EXPECT_EQ((*deploy)["idp"]["clientSecret"], "s3cr3t");
  EXPECT_EQ((*deploy)["honeycombApiKey"], "hc-key");
  EXPECT_FALSE(deploy->contains("enableLocalAdminUser"));

  // Without a client secret the deployment form falls back to a local admin: `idp` becomes an
  // empty object, even though the client ID and URL are still set, and a password is generated.
  o.ClientSecret.clear();
  auto a = ToHelmValues(o, i, {}, ValuesForm::kDeployment);
  auto b = ToHelmValues(o, i, {}, ValuesForm::kDeployment);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ((*a)["idp"], json::Value::object());
  std::string pw = (*a)["localAdminPassword"];
  EXPECT_EQ(pw.size(), 32u);
  EXPECT_TRUE(std::all_of(pw.begin(), pw.end(), [](char c) { return std::isalnum(c) != 0; }));
  // Two calls on equal options differ, so the password is fresh for each conversion and a caller
  // has to keep the tree if it needs the value again.
  EXPECT_NE(pw, (*b)["localAdminPassword"].get<std::string>());
  auto saving = ToHelmValues(o, i, {}, ValuesForm::kSaving);
  EXPECT_FALSE(saving->contains("localAdminPassword"));
  EXPECT_FALSE(saving->contains("honeycombApiKey"));

  o.InClusterMode = true;
  o.InClusterInstance = "second";
  o.NonPersistentAudit = true;
  o.TolerationsPersistent = "a=b:NoSchedule";
  auto in = ToHelmValues(o, i, {}, ValuesForm::kSaving);
  ASSERT_TRUE(in.ok());
  // Resource names are built from "tq" plus the instance name, here `tqsecond`, and the CA secret
  // adds `-ca` to that.
  EXPECT_EQ((*in)["nameOverride"], "tqsecond");
  EXPECT_EQ((*in)["ca"]["secretName"], "tqsecond-ca");
  EXPECT_EQ((*in)["preInstall"]["noManagementCRDs"], true);
  EXPECT_FALSE((*in)["preInstall"].contains("networkName"));
  // Audit persistence is switched off separately: the MySQL volume goes while the etcd volume
  // stays.
  EXPECT_EQ((*in)["mysql"]["pvc"]["create"], false);
  EXPECT_EQ((*in)["hoskEtcd"]["pvc"]["create"], true);
  EXPECT_TRUE(in->contains("customTolerationsPersistent"));
  // With no persistent workloads at all, tolerations meant for them have no use and are dropped
  // from the output.
  o.NonPersistent = true;
  EXPECT_FALSE(
      ToHelmValues(o, i, {}, ValuesForm::kSaving)->contains("customTolerationsPersistent"));
}

}  // namespace
}  // namespace tq::cmd::install::conf
