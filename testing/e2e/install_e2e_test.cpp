// `tq install` end to end over scripted clouds (tq-fakeclouds): the lines
// it prints, the files it writes and what it asks of the clouds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "cli/pkg/cmd/utils/progress.h"
#include "lib/json/value.h"
#include "testing/kube/api_server.h"
#include "testing/run_tq.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::testing {
namespace {

// Runs tq-fakeclouds without a terminal and compares its output, the files it leaves and the cloud
// operations it logs with fixed expectations. SetUp starts a fake Kubernetes API server and fills
// script_, the JSON that tells the binary how its clouds behave; Run writes it out before each
// start, so a test can change it between runs. Calls and Called read the operation log back. No
// test clears that log, so a check that something was not called has to come before the run that
// calls it. Runs within a test share a directory, where later ones find the answers stored by
// earlier ones.
const std::string kStep = std::string(cmd::utils::IconWaiting) + " ";
// The icons come from the program's own constants, so a new icon does not break these tests, while
// changed wording does.
const std::string kGood = std::string(cmd::utils::IconGood) + " ";
const std::string kWarn = std::string(cmd::utils::IconWarn) + " ";

// Gives each test its own directory, API server and script. dir_ is declared first and so outlives
// the server on destruction.
class InstallE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    TQ_ASSERT_OK_AND_ASSIGN(auto d, TempDir::Create("tq-install-e2e"));
    dir_.emplace(std::move(d));
    TQ_ASSERT_OK_AND_ASSIGN(api_, kube::FakeApiServer::Start());
    api_->AddToken("cluster-token", "admin");
    api_->AddKind({"cloudaccess.corvane.io", "v2beta1", "CloudAccessConfig", "cloudaccessconfigs"});
    script_ = {
        {"api",
         {{"host", api_->Url()}, {"ca", api_->Certificates().ca_pem}, {"token", "cluster-token"}}},
        {"addresses", {{"203.0.113.10", "eipalloc-1"}, {"198.51.100.7", "eipalloc-2"}}},
        {"calls_file", dir_->Path() + "/calls.txt"}};
  }

  Result<RunResult> Run(std::vector<std::string> args, std::string stdin_text = "",
                        std::vector<std::pair<std::string, std::string>> env = {}) {
    // Written on every call, so changes to script_ reach the next run and no earlier one.
    auto file = dir_->Write("fakeclouds.json", script_.dump());
    if (!file) return file.error();
    RunOptions o;
    o.binary = TQ_BINARY_DIR "/tq-fakeclouds";
    o.args = std::move(args);
    // Relative names such as tq-install.yaml and out.json therefore end up in the test's
    // directory, where the checks look for them.
    o.cwd = dir_->Path();
    o.stdin_text = std::move(stdin_text);
    o.env = {{"TQ_FAKECLOUDS", *file}};
    o.env.insert(o.env.end(), env.begin(), env.end());
    o.timeout = std::chrono::seconds(120);
    return RunProcess(o);
  }
  std::vector<std::string> Calls() const {
    // A missing log reads as an empty list, so a check that an operation was not called also
    // passes when nothing was logged.
    std::ifstream in(dir_->Path() + "/calls.txt");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  bool Called(std::string_view op) const {
    // Matches whole lines: "deploy.Install" alone would not find "deploy.Install apps
    // tessary-one". The list is kept in a variable so that both iterators belong to the same
    // vector.
    auto c = Calls();
    return std::find(c.begin(), c.end(), op) != c.end();
  }

  std::optional<TempDir> dir_;
  std::unique_ptr<kube::FakeApiServer> api_;
  json::Value script_;
};

TEST_F(InstallE2E, InfraPrintsTheBuildLines) {
  TQ_ASSERT_OK_AND_ASSIGN(auto r, Run({"install", "infra", "--cloud", "aws", "--cluster-name",
                                       "tessary", "--region", "eu-west-2", "--non-interactive"}));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The whole output is compared, so an extra, missing or reordered line fails, and so does a
  // changed number of progress dots.
  const std::string want =
      kStep + "Creating / checking initial network...\n" + kGood + "Initial network OK\n" + kGood +
      "Initial network layout created\n" +
      "Assigned IPs: map[198.51.100.7:eipalloc-2 203.0.113.10:eipalloc-1]\n" + kStep +
      "Creating or upgrading network configuration\n" + kGood +
      "Successfully verified the network topology\n" + kStep +
      "Creating or updating cluster control plane \"tessary\" in aws...\n..\n" + kGood +
      "Successfully provisioned the cluster \"tessary\" in the cloud\n" + kStep +
      "Creating cluster nodepools for \"tessary\" in aws...\n" + kStep +
      "Creating or updating nodepool \"compute\"...\n...\n" + kGood +
      "Successfully verified nodepool configuration\n" + kStep +
      "Ensuring final cluster configuration now node pools are ready...\n.\n" + kStep +
      "Waiting to verify access to the cluster\n" + kGood +
      "Successfully verified access to the cluster\n" + kGood +
      "Cluster built and K8S API access available\n";
  EXPECT_EQ(r.out, want);
  // None of the lines above mentions this step, so the log is the only evidence that it ran.
  EXPECT_TRUE(Called("infra.EnsureIngressAddressesClusterAccess"));
}

TEST_F(InstallE2E, AFailedClusterIsUnhealthy) {
  // The state before Failed is an unfinished one, so the run has to keep watching the cluster and
  // not settle on its first answer.
  script_["create_states"] = {"Provisioning", "Failed"};
  TQ_ASSERT_OK_AND_ASSIGN(auto r, Run({"install", "infra", "--cloud", "aws", "--cluster-name",
                                       "tessary", "--non-interactive"}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: cluster is unhealthy\n");
  // Cloud names are case-sensitive: "aws" is accepted above, "AWS" is not.
  TQ_ASSERT_OK_AND_ASSIGN(auto bad, Run({"install", "infra", "--cloud", "AWS"}));
  EXPECT_EQ(bad.err, "Error: unsupported cloud provider\n");
  TQ_ASSERT_OK_AND_ASSIGN(auto rm, Run({"install", "infra", "--cloud", "aws", "--cluster-name",
                                        "tessary", "--remove"}));
  EXPECT_EQ(rm.err, "Error: not implemented\n");
  // The log spans all three runs of this test, so this does not say which of them made the call.
  EXPECT_TRUE(Called("infra.Prepare"));
}

TEST_F(InstallE2E, InitOnlyWritesTheFilesAndListsTheAddresses) {
  TQ_ASSERT_OK_AND_ASSIGN(
      auto r, Run({"install", "--init-only", "--non-interactive", "--no-dns-check", "--cloud",
                   "aws", "--cluster-name", "tessary", "--region", "eu-west-2",
                   "--instance-identifier", "inst-e2e-1"}));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // Only the end of the output is fixed here; what comes before it is left open.
  const std::string tail =
      "\n" + kGood +
      "Initialisation complete - install files created and all pre-flight checks passed\n\n" +
      kStep + "Run `tq install --non-interactive` to run the install\n\n" + kWarn +
      "NOTE: IP addresses have been pre-allocated in your cloud account, if you decide not to "
      "proceed, clean up using `tq install --remove`\n\n\n"
      "DNS has NOT been verified - use the below IP addresses to configure your DNS:\n\nJSON\n[\n"
      "  { \"address\": \"198.51.100.7\" },\n  { \"address\": \"203.0.113.10\" }\n]\n";
  // Guards the subtraction below: with output shorter than the tail, the unsigned difference would
  // wrap to a huge offset and substr would throw.
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
  const std::string values = ReadFile(dir_->Path() + "/tq-install.yaml");
  EXPECT_NE(values.find("tessaryInstanceIdentifier: inst-e2e-1"), std::string::npos);
  EXPECT_NE(values.find("url: https://api-198-51-100-7."), std::string::npos) << values;
  struct stat st {};
  ASSERT_EQ(::stat((dir_->Path() + "/tq-install-secrets.yaml").c_str(), &st), 0);
  // The mask leaves only the permission bits, so a regular file's 0100600 becomes 0600: the owner
  // alone may read the secrets.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_FALSE(Called("cluster.Create"));

  // A plain non-interactive install writes no file; the stored answers are read.
  ::remove((dir_->Path() + "/tq-install-secrets.yaml").c_str());
  script_["dns"] = json::Value::object();
  // No cloud or cluster name is given, so they have to come from the stored tq-install.yaml.
  TQ_ASSERT_OK_AND_ASSIGN(auto again, Run({"install", "--non-interactive", "--no-dns-check"}));
  EXPECT_EQ(again.err,
            "Error: cannot skip DNS check when installing, this can only be used with "
            "--init-only\n");
  EXPECT_EQ(ReadFile(dir_->Path() + "/tq-install.yaml"), values);
  // The secrets file was deleted before this run, so finding it again would mean the run had
  // written it.
  EXPECT_FALSE(std::ifstream(dir_->Path() + "/tq-install-secrets.yaml").good());
}

TEST_F(InstallE2E, RemovalChecksTheIdentifierAndKeepsNetworkingOnRequest) {
  TQ_ASSERT_OK_AND_ASSIGN(
      auto init, Run({"install", "--init-only", "--non-interactive", "--no-dns-check", "--cloud",
                      "aws", "--cluster-name", "tessary", "--instance-identifier", "inst-e2e-2"}));
  ASSERT_EQ(init.exit_code, 0) << init.err;
  // Initialising created no cluster, so the script now claims one; the removals then have
  // something to delete.
  script_["cluster_exists"] = true;

  TQ_ASSERT_OK_AND_ASSIGN(auto wrong, Run({"install", "--remove", "--non-interactive",
                                           "--confirm-instance-id-for-remove", "inst-e2e-X"}));
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_EQ(wrong.err, "Error: invalid instance identifier - not deleting\n");
  // A wrong identifier must stop the run before the first deletion, not just make it exit with 1.
  EXPECT_FALSE(Called("cluster.Delete"));

  TQ_ASSERT_OK_AND_ASSIGN(auto keep,
                          Run({"install", "--remove", "--non-interactive", "--leave-networking",
                               "--confirm-instance-id-for-remove", "inst-e2e-2"}));
  ASSERT_EQ(keep.exit_code, 0) << keep.out << keep.err;
  EXPECT_NE(
      keep.out.find(kGood + "Tessary has been uninstalled (network and IPs remain as requested)\n"),
      std::string::npos);
  EXPECT_TRUE(Called("cluster.Delete"));
  // These two checks must stay ahead of the full removal below, which logs both operations.
  EXPECT_FALSE(Called("network.Delete"));
  EXPECT_FALSE(Called("infra.EnsureIngressAddressesDeleted"));

  // The identifier is confirmed a second time with no other settings, so a removal that leaves the
  // networking must also leave the stored answers.
  TQ_ASSERT_OK_AND_ASSIGN(auto all, Run({"install", "--remove", "--non-interactive",
                                         "--confirm-instance-id-for-remove", "inst-e2e-2"}));
  ASSERT_EQ(all.exit_code, 0) << all.out << all.err;
  EXPECT_TRUE(Called("network.Delete"));
  EXPECT_TRUE(Called("infra.EnsureIngressAddressesDeleted"));
  // The newline sets this message apart from the one for a kept network, which goes on after
  // "uninstalled".
  EXPECT_NE(all.out.find(kGood + "Tessary has been uninstalled\n"), std::string::npos);
}

TEST_F(InstallE2E, AFullInstallPrintsTheSummaryAndTheJSONResult) {
  // A recognisable value, followed from the scripted deployment into both the printed summary and
  // the JSON file.
  script_["password"] = "Pw0rdFromTheDeployment";
  // Both names resolve to exactly the two addresses from SetUp. This run does not skip the DNS
  // check, so the lists have to be kept in step with those addresses.
  script_["dns"] = {{"api.example.org", {"198.51.100.7", "203.0.113.10"}},
                    {"portal.example.org", {"198.51.100.7", "203.0.113.10"}}};
  TQ_ASSERT_OK_AND_ASSIGN(
      auto r, Run({"install", "--non-interactive", "--cloud", "aws", "--cluster-name", "tessary",
                   "--domain", "example.org", "--api-host", "api.example.org", "--ui-host",
                   "portal.example.org", "--instance-identifier", "inst-e2e-3", "--json-file",
                   "out.json", "--skip-kube-depends"}));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(kGood + "Successfully resolved all the DNS names\n"), std::string::npos);
  EXPECT_NE(r.out.find("Initial password: Pw0rdFromTheDeployment\n"), std::string::npos);
  // The trailing space belongs to the logged line and is needed for the exact match; the
  // in-cluster install has its instance name in that place.
  EXPECT_TRUE(Called("deploy.Install tessary "));
  EXPECT_FALSE(std::ifstream(dir_->Path() + "/tq-install.yaml").good());
  const std::string json = ReadFile(dir_->Path() + "/out.json");
  // Compared byte for byte: keys in alphabetical order, two-space indents and no newline at the
  // end.
  EXPECT_EQ(json, R"({
  "clusterName": "tessary",
  "inClusterKube": {},
  "postInstallCommands": {
    "changePassword": "tq create identity basicauth -u localadmin",
    "firstLogin": "tq login tessary --username localadmin -a https://api.example.org/"
  },
  "urls": {
    "api": "https://api.example.org/",
    "ui": "https://portal.example.org/"
  },
  "user": {
    "name": "localadmin",
    "password": "Pw0rdFromTheDeployment"
  }
})");
  struct stat st {};
  ASSERT_EQ(::stat((dir_->Path() + "/out.json").c_str(), &st), 0);
  // The result holds the initial password, so it gets the same owner-only mode as the secrets
  // file.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  // Core resources have an empty group and a namespace lies in no namespace, hence the two empty
  // arguments.
  auto ns = api_->Object("", "namespaces", "", "tessary");
  ASSERT_TRUE(ns.has_value());
  EXPECT_EQ((*ns)["metadata"]["labels"]["pod-security.kubernetes.io/enforce"], "baseline");
}

TEST_F(InstallE2E, InClusterInstallAndRemovalThroughTheHiddenFlags) {
  TQ_ASSERT_OK_AND_ASSIGN(
      auto kc, dir_->Write("kubeconfig", api_->KubeConfigYaml({{"token", "cluster-token"}})));
  // Shared by install and removal. The install stores no answers, so the removal has to be given
  // the same settings again.
  const std::vector<std::string> flags = {"--in-cluster",
                                          "--in-cluster-namespace",
                                          "apps",
                                          "--cluster-name",
                                          "one",
                                          "--domain",
                                          "example.org",
                                          "--non-interactive",
                                          "--instance-identifier",
                                          "inst-e2e-4"};
  std::vector<std::string> install = {"install"};
  install.insert(install.end(), flags.begin(), flags.end());
  TQ_ASSERT_OK_AND_ASSIGN(auto r, Run(install, "", {{"KUBECONFIG", kc}}));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Installing 'in-cluster' Tessary instance one to namespace apps on cluster "
                       "fake (" +
                       api_->Url() + ")"),
            std::string::npos)
      << r.out;
  // The namespace comes first, then the instance name with its prefix: "one" becomes
  // "tessary-one". The answer files carry the bare name, as in tq-install-one.yaml.
  EXPECT_TRUE(Called("deploy.Install apps tessary-one"));
  // A plain non-interactive install writes no file; a removal rewrites both
  // and removes them at the end.
  EXPECT_FALSE(std::ifstream(dir_->Path() + "/tq-install-one.yaml").good());

  // Starts from the complete install command; --remove turns it into a removal, and the identifier
  // must equal the one in flags.
  std::vector<std::string> remove = install;
  remove.insert(remove.end(), {"--remove", "--confirm-instance-id-for-remove", "inst-e2e-4"});
  TQ_ASSERT_OK_AND_ASSIGN(auto rm, Run(remove, "", {{"KUBECONFIG", kc}}));
  ASSERT_EQ(rm.exit_code, 0) << rm.out << rm.err;
  EXPECT_TRUE(Called("deploy.Remove apps tessary-one"));
  EXPECT_FALSE(std::ifstream(dir_->Path() + "/tq-install-one.yaml").good());
  EXPECT_FALSE(std::ifstream(dir_->Path() + "/tq-install-one-secrets.yaml").good());
  EXPECT_NE(rm.out.find(kGood + "Uninstall completed\n"), std::string::npos);
}

TEST_F(InstallE2E, DumpHelmTouchesNothingElse) {
  // A removal with an unknown cloud would not succeed by itself, so exit code 0 shows that
  // --dump-helm is handled before either flag matters.
  TQ_ASSERT_OK_AND_ASSIGN(auto r, Run({"install", "--dump-helm", "--remove", "--cloud", "nope"}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "# the embedded chart\n");
  // The whole log is compared, not searched with Called, so any further cloud operation fails the
  // test.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"deploy.DumpEmbeddedHelm"}));
  EXPECT_FALSE(std::ifstream(dir_->Path() + "/tq-install.yaml").good());
}

}  // namespace
}  // namespace tq::testing
