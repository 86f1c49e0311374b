// `tq install infra --cloud gcp` end to end: tq-fakeclouds with the shipped
// GCP infrastructure provider against GcpFake (application-default
// credentials from a key file, the endpoint override variables and
// SSL_CERT_FILE), the management cluster's API on a FakeApiServer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/pkg/cmd/tq/install/gcpprovider/provider.h"
#include "lib/json/value.h"
#include "testing/gcp_fakes.h"
#include "testing/kube/api_server.h"
#include "testing/platform/platform_server.h"
#include "testing/pty.h"
#include "testing/run_tq.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::testing {
namespace {

// Paths such as "projects/proj-3/regions/europe-west3/addresses" in the tests below spell these
// two values out, so a change here has to be made there as well.
inline constexpr char kProject[] = "proj-3";
inline constexpr char kRegion[] = "europe-west3";

using Env = std::vector<std::pair<std::string, std::string>>;

// Each test gets its own directory, fakes and script. Within one test the fakes outlive the tq
// processes, which is what lets a second run find what the first one built.
class InstallGcpE2E : public ::testing::Test {
 protected:
  // The order matters: the API server must be up before its URL and CA can be given to the GCP
  // fake, and the directory must exist before the script and the key are written into it.
  void SetUp() override {
    TQ_ASSERT_OK_AND_ASSIGN(auto d, TempDir::Create("tq-install-gcp"));
    dir_.emplace(std::move(d));
    TQ_ASSERT_OK_AND_ASSIGN(fake_, GcpFake::Start());
    kube::FakeApiServer::Options api;
    // With authentication off, a passing test says nothing about the token tq sends to the
    // cluster.
    api.require_auth = false;
    TQ_ASSERT_OK_AND_ASSIGN(api_, kube::FakeApiServer::Start(api));
    fake_->SetGkeEndpoint(api_->Url(), api_->Certificates().ca_pem);
    for (const char* p : {"proj-1", "proj-2", kProject}) fake_->AddProject(p);
    // The terminal test walks this list with the arrow keys, so both the order and the number of
    // regions count.
    for (const char* r : {"europe-west1", "europe-west2", kRegion}) {
      fake_->AddComputeResource(std::string("projects/") + kProject + "/regions", {{"name", r}});
    }
    fake_->AddGkeLocation(kProject, kRegion, {"europe-west3-a", "europe-west3-b"});
    // The one version in the feed names 2.3 as a line it is the default for, which matches
    // release_line, so there is a version to choose without a flag.
    script_ = {{"real_clouds", {"gcp"}},
               {"release_line", "2.3"},
               {"feed", {{kRegion, {{{"Version", "1.30.5-gke.1014001"}, {"Default", {"2.3"}}}}}}}};
    WriteScript();
    // The fake issues the key itself, so the token request made with it goes to the fake too.
    TQ_ASSERT_OK_AND_ASSIGN(
        key_, dir_->Write("adc.json", fake_->NewServiceAccountKeyFile(
                                          "installer@proj-3.iam.gserviceaccount.com", kProject)));
    TQ_ASSERT_OK_AND_ASSIGN(ca_, fake_->CaFile());
  }

  // Call this again after changing script_: tq reads the file, not the member. A failed ASSERT
  // leaves only this function, though the test is still marked as failed.
  void WriteScript() {
    auto file = dir_->Write("fakeclouds.json", script_.dump());
    ASSERT_TRUE(file.ok()) << file.error().Text();
    fakes_ = *file;
  }

  // Built afresh for each run from the members, so call it only after SetUp and the latest
  // WriteScript.
  Env Environment(bool with_adc = true) const {
    // CLOUDSDK_CONFIG points into the test directory, so that a developer's own gcloud login is
    // not picked up as the application-default credentials.
    Env env = {{"TQ_FAKECLOUDS", fakes_},
               {"SSL_CERT_FILE", ca_},
               {"CLOUDSDK_CONFIG", dir_->Path() + "/gcloud"},
               {"GOOGLE_APPLICATION_CREDENTIALS", with_adc ? key_ : ""},
               // Without credentials the metadata probe meets a closed
               // loopback port, never the network.
               {"http_proxy", "http://127.0.0.1:1"},
               {"CLOUDSDK_API_ENDPOINT_OVERRIDES_COMPUTE", fake_->Url() + "/compute/v1/"}};
    // These three overrides are the bare root of the fake, while the compute one above carries its
    // /compute/v1/ path.
    for (const char* api : {"CLOUDRESOURCEMANAGER", "IAM", "CONTAINER"}) {
      env.emplace_back(std::string("CLOUDSDK_API_ENDPOINT_OVERRIDES_") + api, fake_->Url() + "/");
    }
    return env;
  }

  // A non-zero exit is still a good Result here. Tests therefore check exit_code themselves, and
  // an error means that the process could not be run as asked.
  Result<RunResult> Run(std::vector<std::string> args, bool with_adc = true) {
    RunOptions o;
    o.binary = TQ_BINARY_DIR "/tq-fakeclouds";
    o.args = std::move(args);
    // Files tq writes by relative path land in the test directory instead of the source or build
    // tree.
    o.cwd = dir_->Path();
    o.env = Environment(with_adc);
    o.timeout = std::chrono::seconds(60);
    return RunProcess(o);
  }

  // Gives every answer an infra run would otherwise ask for; the cluster name is the only part
  // that varies.
  static std::vector<std::string> InfraArgs(const std::string& cluster) {
    return {"install",         "infra",         "--cloud",          "gcp",      "--cluster-name",
            cluster,           "--account",     kProject,           "--region", kRegion,
            "--network-range", "10.170.0.0/20", "--non-interactive"};
  }

  // Requests that change something (token grants aside).
  std::vector<std::string> Writes() const {
    std::vector<std::string> out;
    for (const auto& r : fake_->Requests()) {
      // The token request is a POST, and a run that only reads needs one too, so counting it would
      // make a converged run look like a writing one.
      if (r.method != "GET" && r.path != "/token") out.push_back(r.method + " " + r.path);
    }
    return out;
  }

  // Members are destroyed in reverse order, so both servers are gone before the directory is.
  std::optional<TempDir> dir_;
  std::unique_ptr<GcpFake> fake_;
  std::unique_ptr<kube::FakeApiServer> api_;
  json::Value script_;
  std::string fakes_, key_, ca_;
};

TEST_F(InstallGcpE2E, WithoutApplicationDefaultCredentialsItSaysHowToLogIn) {
  TQ_ASSERT_OK_AND_ASSIGN(auto r, Run(InfraArgs("mgmt01"), /*with_adc=*/false));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("We were not able to validate application credentials."), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  gcloud --project=<project_id> auth application-default login"),
            std::string::npos);
  EXPECT_EQ(r.err,
            "Error: unable to create cluster provider  - failed to validate application "
            "credentials\n");
  // No request at all, not even for a token: the run stops before it turns to GCP.
  EXPECT_TRUE(fake_->Requests().empty());
}

TEST_F(InstallGcpE2E, AClusterNameGCPCannotTakeAsAnAccountIdIsRefusedFirst) {
  // GCP service account ids need at least six characters. "mgt" has three, while the "mgmt01" of
  // the other tests has exactly six. Credentials are present here, so the refusal is down to the
  // name.
  TQ_ASSERT_OK_AND_ASSIGN(auto r, Run(InfraArgs("mgt")));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("cluster name \"mgt\" cannot be used on GCP"), std::string::npos) << r.err;
  EXPECT_TRUE(fake_->Requests().empty());
}

TEST_F(InstallGcpE2E, InfraBuildsTheClusterAndASecondRunOnlyReads) {
  TQ_ASSERT_OK_AND_ASSIGN(auto first, Run(InfraArgs("mgmt01")));
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  EXPECT_NE(first.out.find("GCP Public IP reservation does not exist, creating..."),
            std::string::npos);
  EXPECT_NE(first.out.find("Cluster built and K8S API access available"), std::string::npos)
      << first.out;
  auto addresses = fake_->ComputeResources("projects/proj-3/regions/europe-west3/addresses");
  auto ingress = std::find_if(addresses.begin(), addresses.end(), [](const nlohmann::json& a) {
    return a.value("name", "") == "mgmt01-ingress";
  });
  // Must be an ASSERT, as the iterator is dereferenced next.
  ASSERT_NE(ingress, addresses.end());
  EXPECT_NE(first.out.find("Assigned IPs: map[" + (*ingress)["address"].get<std::string>() +
                           ":mgmt01-ingress]"),
            std::string::npos)
      << first.out;
  EXPECT_FALSE(
      fake_->GkeCluster("projects/proj-3/locations/europe-west3/clusters/mgmt01").is_null());

  // Drops only the request log. The cluster and the address stay, and the second run has to find
  // them.
  fake_->ClearRequests();
  TQ_ASSERT_OK_AND_ASSIGN(auto second, Run(InfraArgs("mgmt01")));
  ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
  EXPECT_NE(second.out.find("Public IP for Tessary already reserved"), std::string::npos);
  // Compared with an empty vector, not tested with empty(), so that a failure prints the offending
  // requests.
  EXPECT_EQ(Writes(), std::vector<std::string>{});
}

TEST_F(InstallGcpE2E, EachInstallWhoseIdentityIsNotSuccessMakesANewKeyAndThreeAreKept) {
  platform::Options po;
  po.require_auth = false;
  po.provision = true;
  TQ_ASSERT_OK_AND_ASSIGN(auto platform, platform::PlatformServer::Start(po));
  api_->AddKind({"cloudaccess.corvane.io", "v2beta1", "CloudAccessConfig", "cloudaccessconfigs"});
  // An address an earlier run reserved, so that the host names resolve to it.
  fake_->AddComputeResource(
      std::string("projects/") + kProject + "/regions/" + kRegion + "/addresses",
      {{"name", "mgmt01-ingress"},
       {"address", "203.0.113.10"},
       {"description", cmd::install::gcpprovider::kIngressAddressDescription}});
  // tq learns of the platform and of the two host names only through the script, hence the second
  // WriteScript below. Both names resolve to the address reserved above.
  script_["platform"] = {{"server", platform->Url()}, {"token", "t"}};
  script_["dns"] = {{"api.example.org", {"203.0.113.10"}},
                    {"portal.example.org", {"203.0.113.10"}}};
  WriteScript();
  // The same arguments serve all five runs, so a difference between runs comes from the stored
  // identity's status alone.
  const std::vector<std::string> install = {"install",
                                            "--non-interactive",
                                            "--cloud",
                                            "gcp",
                                            "--cluster-name",
                                            "mgmt01",
                                            "--account",
                                            kProject,
                                            "--region",
                                            kRegion,
                                            "--domain",
                                            "example.org",
                                            "--api-host",
                                            "api.example.org",
                                            "--ui-host",
                                            "portal.example.org",
                                            "--instance-identifier",
                                            "inst-gcp-1",
                                            "--skip-kube-depends"};
  // Yields a default value when the platform has no such identity, which the is_object() check in
  // the loop turns into a failure.
  auto identity = [&] {
    auto text = platform->Get("cloudidentities", "admin", "cloudidentity-gcp");
    return text ? json::Value::parse(*text) : json::Value();
  };
  // Runs one to three each add a key: 1, 2, 3. The fourth is still marked as failed before it, so
  // it makes another, and the count stays at 3 because an old one goes.
  for (size_t want : {1u, 2u, 3u, 3u}) {
    SCOPED_TRACE(want);
    TQ_ASSERT_OK_AND_ASSIGN(auto r, Run(install));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    auto accounts = fake_->ServiceAccounts(kProject);
    // The account is reused from run to run; only its keys change.
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0]["displayName"], "tq-mgmt01-sa-for-management-cluster");
    EXPECT_EQ(fake_->Keys(accounts[0]["email"]).size(), want);
    EXPECT_EQ(r.out.find("PRIVATE KEY"), std::string::npos);
    // The platform could not use the key: the next run replaces it.
    json::Value stored = identity();
    ASSERT_TRUE(stored.is_object());
    stored["status"] = {{"status", "Failure"}};
    TQ_ASSERT_OK(platform->Put("cloudidentities", "admin", stored.dump()));
  }
  // Once the platform took it, a converged run writes nothing to GCP.
  json::Value stored = identity();
  // The loop's last pass left the status at Failure, with which the next run would make yet
  // another key.
  stored["status"] = {{"status", "Success"}};
  TQ_ASSERT_OK(platform->Put("cloudidentities", "admin", stored.dump()));
  fake_->ClearRequests();
  TQ_ASSERT_OK_AND_ASSIGN(auto converged, Run(install));
  ASSERT_EQ(converged.exit_code, 0) << converged.out << converged.err;
  EXPECT_EQ(Writes(), std::vector<std::string>{});
}

TEST_F(InstallGcpE2E, AtATerminalTheProjectAndRegionAreAsked) {
  // Neither --non-interactive nor --region is given, which is what brings up the questions.
  PtyOptions o;
  o.argv = {TQ_BINARY_DIR "/tq-fakeclouds",
            "install",
            "infra",
            "--cloud",
            "gcp",
            "--cluster-name",
            "mgmt01",
            "--account",
            kProject,
            "--network-range",
            "10.170.0.0/20"};
  o.env = Environment();
  // Home and configuration are inside the test directory, so the developer's own settings cannot
  // answer a question.
  o.env.emplace_back("HOME", dir_->Path());
  o.env.emplace_back("TESSARY_CONFIG", dir_->Path() + "/config");
  o.env.emplace_back("TERM", "xterm");
  // Wide enough that a long prompt is not wrapped, which could split the text WaitForText looks
  // for.
  o.cols = 200;
  TQ_ASSERT_OK_AND_ASSIGN(auto p, PtyProcess::Start(std::move(o)));
  ASSERT_TRUE(p->WaitForText("Use the project: proj-3 (proj-3)")) << p->Output();
  TQ_ASSERT_OK(p->Send("y\r"));
  // No region given: the pick list of the project's regions, in their order.
  ASSERT_TRUE(p->WaitForText("Which GCP region do you want to use?")) << p->Output();
  // Waits for the third entry, so that the keys are sent only once the list is drawn.
  ASSERT_TRUE(p->WaitForText("europe-west3")) << p->Output();
  // Two down arrows and Enter: from europe-west1 past europe-west2 to europe-west3.
  TQ_ASSERT_OK(p->Send("\x1b[B\x1b[B\r"));
  ASSERT_TRUE(p->WaitForText("The GCP network will be created using the range specified:"))
      << p->Output();
  // A bare Enter accepts the range offered, here and for the pods and services ranges.
  TQ_ASSERT_OK(p->Send("\r"));
  ASSERT_TRUE(p->WaitForText("The secondary address for pods range will be on:")) << p->Output();
  TQ_ASSERT_OK(p->Send("\r"));
  ASSERT_TRUE(p->WaitForText("The secondary address for services range will be on:"))
      << p->Output();
  TQ_ASSERT_OK(p->Send("\r"));
  ASSERT_TRUE(
      p->WaitForText("Cluster built and K8S API access available", std::chrono::seconds(60)))
      << p->Output();
  EXPECT_EQ(p->Wait(), 0) << p->Output();
  // The region is part of the path, so this also proves that the arrow keys picked the right
  // entry.
  EXPECT_FALSE(
      fake_->GkeCluster("projects/proj-3/locations/europe-west3/clusters/mgmt01").is_null());
}

}  // namespace
}  // namespace tq::testing
