// The installer's Azure infrastructure end to end: tq-fakeclouds with the
// shipped Azure provider against the Azure fake, its questions answered on a
// pseudo-terminal; a second run only reads, and removal deletes only what
// the installer marked.
#include <gtest/gtest.h>

#include <fstream>

#include "lib/json/value.h"
#include "testing/azure_fakes.h"
#include "testing/kube/api_server.h"
#include "testing/pty.h"
#include "testing/run_tq.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::testing {
namespace {

using Json = nlohmann::json;

// Runs tq-fakeclouds as a child process against an Azure fake and a fake Kubernetes API server,
// and judges each run by its exit code, its output and the resources and requests the fake holds
// afterwards. SetUp fills the fakes and writes two files, one with the fake's endpoints and one
// with the script for tq-fakeclouds, which Env passes to the runs. The runs of a test share one
// temporary directory as home, configuration and working directory, so a removal can follow an
// --init-only run without repeating the cloud settings. The request log has to be cleared just
// before the run whose writes are to be counted.
constexpr char kSub[] = "sub-1";
// The last segment goes with the cluster name mgmt and region uksouth that With passes. Change
// them together, or the lookups by this id find nothing.
constexpr char kGroupId[] = "/subscriptions/sub-1/resourceGroups/tq-mgmt-uksouth";
constexpr char kNetworkContributor[] = "4d97b98b-1d4f-4787-a291-c67834d212e7";

std::string IpId() {
  return std::string(kGroupId) + "/providers/Microsoft.Network/publicIPAddresses/mgmt-ingress";
}
// SetUp uses this id before the cluster exists, to register the kubeconfig and host name the fake
// will give out for it.
std::string ClusterId() {
  return std::string(kGroupId) + "/providers/Microsoft.ContainerService/managedClusters/mgmt";
}

// The installation's cloud settings, as every run gives them.
std::vector<std::string> With(std::vector<std::string> args) {
  // The settings go after the caller's words, so a subcommand such as "install infra" stays in
  // front, as does the program path in BuildAtTheTerminal.
  for (const char* f : {"--cloud", "azure", "--cluster-name", "mgmt", "--account", kSub, "--region",
                        "uksouth", "--network-range", "10.0.0.0/16"}) {
    args.push_back(f);
  }
  return args;
}

// Token requests and credential listings are POSTs that change nothing.
std::vector<std::string> Writes(const std::vector<RecordedRequest>& log) {
  std::vector<std::string> out;
  for (const auto& r : log) {
    if (r.method == "GET") continue;
    // Only POSTs are excused, and "/list" may stand anywhere in the path: POST
    // .../listClusterAdminCredential is dropped, while a PUT or DELETE is kept whatever its path.
    if (r.method == "POST" &&
        (r.path.ends_with("/oauth2/token") || r.path.find("/list") != std::string::npos)) {
      continue;
    }
    out.push_back(r.method + " " + r.path);
  }
  return out;
}

// Holds the fakes and the files the runs read. dir_ is declared first, so it is destroyed last,
// after both servers.
class InstallAzureE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    TQ_ASSERT_OK_AND_ASSIGN(auto d, TempDir::Create("tq-install-azure"));
    dir_.emplace(std::move(d));
    TQ_ASSERT_OK_AND_ASSIGN(fake_, AzureFake::Start());
    // The application, its secret and the tenant on the next line must equal the AZURE_ variables
    // in Env, or the installer cannot sign in.
    fake_->AddClientSecret("installer-app", "installer-secret");
    fake_->AddSubscription(kSub, "tenant-1");
    fake_->AddLocation("westeurope", "West Europe");
    fake_->AddLocation("uksouth", "UK South");
    // The zones are given out of order on purpose: the terminal test waits for "1,2,3" and, for
    // the minimum choice, "1".
    fake_->AddResourceSku("uksouth", "Standard_D2_v5", {"3", "1", "2"});
    fake_->AddBuiltInRole("Network Contributor", kNetworkContributor);
    // Resource providers registered during the build are done by its end.
    fake_->SetRegistrationReads(0);
    TQ_ASSERT_OK_AND_ASSIGN(api_, kube::FakeApiServer::Start());
    api_->AddToken("admin-token", "admin");
    // The token must be the one just added to the API server, since this kubeconfig is how the
    // installer reaches the cluster it has built.
    fake_->SetAdminKubeconfig(ClusterId(), api_->KubeConfigYaml({{"token", "admin-token"}}));
    std::string api_host = api_->Url().substr(std::string("https://").size());
    fake_->SetManagedClusterFqdn(ClusterId(), api_host);

    // Sign-in and resource management share one URL, so token requests land among the resource
    // requests; that is why Writes has to filter them out.
    TQ_ASSERT_OK_AND_ASSIGN(
        env_file_, dir_->Write("azure-env.json", Json{{"name", "fake"},
                                                      {"resourceManagerEndpoint", fake_->ArmUrl()},
                                                      {"activeDirectoryEndpoint", fake_->ArmUrl()},
                                                      {"graphEndpoint", fake_->GraphUrl()}}
                                                     .dump()));
    json::Value script = {{"real_clouds", {"azure"}},
                          {"release_line", "2.3"},
                          {"azure_ca", fake_->CaPem()},
                          {"feed", {{"uksouth", {{{"Version", "1.29.4"}, {"Default", {"2.3"}}}}}}}};
    TQ_ASSERT_OK_AND_ASSIGN(fakeclouds_, dir_->Write("fakeclouds.json", script.dump()));
  }

  std::vector<std::pair<std::string, std::string>> Env() const {
    // HOME and TESSARY_CONFIG keep the runs away from the developer's own settings.
    // AZURESTACKCLOUD is the environment name that makes the Azure SDK read its endpoints from the
    // file in AZURE_ENVIRONMENT_FILEPATH.
    return {{"HOME", dir_->Path()},
            {"TESSARY_CONFIG", dir_->Path() + "/config"},
            {"TQ_FAKECLOUDS", fakeclouds_},
            {"AZURE_ENVIRONMENT", "AZURESTACKCLOUD"},
            {"AZURE_ENVIRONMENT_FILEPATH", env_file_},
            {"AZURE_TENANT_ID", "tenant-1"},
            {"AZURE_CLIENT_ID", "installer-app"},
            {"AZURE_CLIENT_SECRET", "installer-secret"}};
  }

  Result<RunResult> Run(std::vector<std::string> args) const {
    RunOptions o;
    o.binary = TQ_BINARY_DIR "/tq-fakeclouds";
    o.args = std::move(args);
    o.cwd = dir_->Path();
    o.env = Env();
    o.timeout = std::chrono::seconds(120);
    return RunProcess(o);
  }

  // The infrastructure build, its questions answered at the terminal.
  void BuildAtTheTerminal() {
    PtyOptions o;
    o.argv = With({TQ_BINARY_DIR "/tq-fakeclouds", "install", "infra"});
    o.env = Env();
    // A wide terminal keeps long lines whole; a wrapped one could split the text searched for
    // below.
    o.cols = 200;
    TQ_ASSERT_OK_AND_ASSIGN(auto p, PtyProcess::Start(std::move(o)));
    // Returns a bool because gtest's ASSERT macros need a void function. The failure is recorded
    // here with the output so far, and the caller's ASSERT_TRUE stops the dialogue.
    auto answer = [&](std::string_view question, std::string_view keys) {
      if (!p->WaitForText(question, std::chrono::seconds(60))) {
        ADD_FAILURE() << "no question " << question << "\n" << p->Output();
        return false;
      }
      return p->Send(keys).ok();
    };
    ASSERT_TRUE(answer("Use the subscription:", "y\r"));
    ASSERT_TRUE(answer("The Azure network will be created using the range specified:", "\r"));
    // Declining the saved region leads to the sorted list, the region first.
    ASSERT_TRUE(answer("Use the region: uksouth", "n\r"));
    // Enter takes the highlighted first entry, which must be uksouth for the ids above to match.
    ASSERT_TRUE(answer("Which Azure region do you want to use?", "\r"));
    // The escape sequence is the Down arrow: it moves from the maximum to the minimum choice,
    // whose label is checked after the run.
    ASSERT_TRUE(answer("Maximum zone resilience (Production):1,2,3", "\x1b[B\r"));
    ASSERT_TRUE(
        p->WaitForText("Cluster built and K8S API access available", std::chrono::seconds(120)))
        << p->Output();
    EXPECT_EQ(p->Wait(std::chrono::seconds(30)), 0) << p->Output();
    EXPECT_NE(p->Output().find("Minimum zone resilience:1"), std::string::npos);
    EXPECT_NE(p->Output().find("Access granted for cluster to manage Ingress IPs"),
              std::string::npos);
  }

  std::optional<TempDir> dir_;
  std::unique_ptr<AzureFake> fake_;
  std::unique_ptr<kube::FakeApiServer> api_;
  std::string env_file_, fakeclouds_;
};

TEST_F(InstallAzureE2E, BuildsConvergesAndRemovesOnlyWhatItMarked) {
  BuildAtTheTerminal();
  // A failed ASSERT in BuildAtTheTerminal returns only from that helper, so the test has to stop
  // itself here.
  if (HasFatalFailure()) return;

  Json ip = fake_->ArmResource(IpId());
  ASSERT_FALSE(ip.is_null());
  EXPECT_EQ(ip["sku"]["name"], "Standard");
  EXPECT_EQ(ip["properties"]["publicIPAllocationMethod"], "Static");
  EXPECT_EQ(ip["tags"]["tessary-managed"], "true");
  Json cluster = fake_->ArmResource(ClusterId());
  ASSERT_FALSE(cluster.is_null());
  // Converting a missing principalId to a string throws, so a cluster without an identity fails
  // here and not in the comparison below.
  const std::string principal = cluster["identity"]["principalId"];
  bool delegated = false;
  for (const Json& a : fake_->Assignments()) {
    // One assignment must meet all three conditions. The scope has to be the group itself, not the
    // subscription, and the role is compared by its ending because roleDefinitionId is a full
    // path.
    delegated |= a["properties"]["principalId"] == principal &&
                 a["properties"]["scope"] == kGroupId &&
                 std::string(a["properties"]["roleDefinitionId"]).ends_with(kNetworkContributor);
  }
  EXPECT_TRUE(delegated);

  // Converged: a second run only reads.
  fake_->Server().ClearRequests();
  TQ_ASSERT_OK_AND_ASSIGN(auto again, Run(With({"install", "infra", "--non-interactive"})));
  ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
  // Comparing with an empty list, not just its size, makes a failure print the offending writes.
  EXPECT_EQ(Writes(fake_->Server().Requests()), std::vector<std::string>{});

  // Records the identifier inst-az-1, which both removals below must confirm.
  const std::vector<std::string> init =
      With({"install", "--init-only", "--non-interactive", "--no-dns-check",
            "--instance-identifier", "inst-az-1"});
  TQ_ASSERT_OK_AND_ASSIGN(auto init_run, Run(init));
  ASSERT_EQ(init_run.exit_code, 0) << init_run.out << init_run.err;

  // Leaving the networking keeps the group the network and cluster share.
  TQ_ASSERT_OK_AND_ASSIGN(auto keep,
                          Run({"install", "--remove", "--non-interactive", "--leave-networking",
                               "--confirm-instance-id-for-remove", "inst-az-1"}));
  ASSERT_EQ(keep.exit_code, 0) << keep.out << keep.err;
  EXPECT_TRUE(fake_->ArmResource(ClusterId()).is_null());
  EXPECT_FALSE(fake_->ArmResource(kGroupId).is_null());
  EXPECT_FALSE(fake_->ArmResource(IpId()).is_null());

  // The same identifier is accepted again, so the first removal must keep its record. This run
  // also has to cope with a cluster that is already gone.
  TQ_ASSERT_OK_AND_ASSIGN(auto all, Run({"install", "--remove", "--non-interactive",
                                         "--confirm-instance-id-for-remove", "inst-az-1"}));
  ASSERT_EQ(all.exit_code, 0) << all.out << all.err;
  // The newline rules out the longer message that ends by saying the network and IPs remain.
  EXPECT_NE(all.out.find("Tessary has been uninstalled\n"), std::string::npos) << all.out;
  EXPECT_TRUE(fake_->ArmResource(kGroupId).is_null());
  EXPECT_TRUE(fake_->ArmResource(IpId()).is_null());
}

TEST_F(InstallAzureE2E, AnAddressTheInstallerDidNotMakeSurvivesRemoval) {
  // The operator's own group, holding an address of the installer's name.
  fake_->PutArmResource({{"id", kGroupId},
                         {"location", "uksouth"},
                         {"properties", {{"provisioningState", "Succeeded"}}}});
  // Unlike the address the installer builds, this one has no tessary-managed tag.
  fake_->PutArmResource({{"id", IpId()},
                         {"location", "uksouth"},
                         {"sku", {{"name", "Standard"}}},
                         {"properties", {{"ipAddress", "203.0.113.9"}}}});
  TQ_ASSERT_OK_AND_ASSIGN(auto init,
                          Run(With({"install", "--init-only", "--non-interactive", "--no-dns-check",
                                    "--instance-identifier", "inst-az-2"})));
  ASSERT_EQ(init.exit_code, 0) << init.out << init.err;
  EXPECT_NE(init.out.find("203.0.113.9"), std::string::npos) << init.out;
  EXPECT_NE(init.out.find("was not created by this installation"), std::string::npos) << init.out;

  fake_->Server().ClearRequests();
  TQ_ASSERT_OK_AND_ASSIGN(auto rm, Run({"install", "--remove", "--non-interactive",
                                        "--confirm-instance-id-for-remove", "inst-az-2"}));
  ASSERT_EQ(rm.exit_code, 0) << rm.out << rm.err;
  EXPECT_FALSE(fake_->ArmResource(kGroupId).is_null());
  EXPECT_FALSE(fake_->ArmResource(IpId()).is_null());
  // Finding the address afterwards is not enough, as an update would leave it there too; no write
  // may name a public IP at all.
  for (const auto& w : Writes(fake_->Server().Requests())) {
    EXPECT_EQ(w.find("publicIPAddresses"), std::string::npos) << w;
  }
  EXPECT_NE(rm.out.find("left in place: Azure public IP mgmt-ingress in resource group "
                        "tq-mgmt-uksouth, not made by Installation/inst-az-2"),
            std::string::npos)
      << rm.out;
  // With something left in place, the plain success line must not appear, although the exit code
  // is 0.
  EXPECT_EQ(rm.out.find("Tessary has been uninstalled\n"), std::string::npos) << rm.out;
}

}  // namespace
}  // namespace tq::testing
