// gcloud as the reference: its generated clients must still say what the
// committed wire table says, and gcloud itself lists networks from the fake
// as the network client does. Skipped when gcloud is not installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pkg/utils/cloud/gcp/clients/network/network.h"
#include "testing/gcp_fixture.h"
#include "testing/run_tq.h"
#include "testing/temp_dir.h"

namespace tq::utils::cloud::gcp {
namespace {

using JsonDoc = nlohmann::json;

constexpr const char* kSdk = "/usr/lib/google-cloud-sdk";

// Gives the first of the two install paths that exists. An empty result means that gcloud is
// absent, which the caller turns into a skip rather than a failure.
std::string Gcloud() {
  for (const char* p : {"/usr/bin/gcloud", "/usr/lib/google-cloud-sdk/bin/gcloud"}) {
    if (std::filesystem::exists(p)) return p;
  }
  return "";
}

TEST(GcloudOracleTest, WireTableIsCurrent) {
  // Looks for the generated clients themselves, not for the gcloud binary, because the script run
  // below is given the SDK directory and not the command.
  if (!std::filesystem::exists(std::string(kSdk) + "/lib/googlecloudsdk/generated_clients")) {
    GTEST_SKIP() << "gcloud's generated clients are not installed";
  }
  ::tq::testing::RunOptions o;
  o.binary = "/usr/bin/python3";
  o.args = {std::string(TQ_SOURCE_DIR) + "/lib/gcp/testdata/gen_methods.py", kSdk};
  o.timeout = std::chrono::seconds(120);
  TQ_ASSERT_OK_AND_ASSIGN(auto run, ::tq::testing::RunProcess(o));
  // Checked before the output is parsed, so that a failed script shows its own stderr instead of a
  // JSON parse error.
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::ifstream in(std::string(TQ_SOURCE_DIR) + "/lib/gcp/testdata/methods.json");
  std::stringstream committed;
  committed << in.rdbuf();
  // Both sides are parsed first, so differences in whitespace or in the order of object keys do
  // not fail the test.
  EXPECT_EQ(JsonDoc::parse(run.out), JsonDoc::parse(committed.str()))
      << "regenerate lib/gcp/testdata/methods.json with gen_methods.py";
}

class GcloudFakeTest : public ::tq::testing::gcp::GcpFakeTest {};

TEST_F(GcloudFakeTest, GcloudListsNetworksFromTheFake) {
  std::string gcloud = Gcloud();
  if (gcloud.empty()) GTEST_SKIP() << "gcloud is not installed";
  for (const char* n : {"net-a", "net-b", "net-c"}) {
    fake->AddComputeResource(
        "projects/p1/global/networks",
        {{"name", n}, {"autoCreateSubnetworks", false}, {"kind", "compute#network"}});
  }
  TQ_ASSERT_OK_AND_ASSIGN(std::string ca, fake->CaFile());
  // Holds gcloud's configuration and token file, so the run depends on no existing gcloud login or
  // settings of the user.
  TQ_ASSERT_OK_AND_ASSIGN(::tq::testing::TempDir dir, ::tq::testing::TempDir::Create("gcloud"));
  TQ_ASSERT_OK_AND_ASSIGN(std::string token_file, dir.Write("token", "tok"));
  ::tq::testing::RunOptions o;
  o.binary = gcloud;
  o.args = {"compute", "networks", "list", "--project", "p1", "--format=json"};
  // The endpoint override sends Compute calls to the fake, and the token file replaces a login.
  // The CA settings let gcloud accept the fake's certificate over TLS. Prompts are disabled
  // because nobody is there to answer them, and usage reports and update checks because they have
  // no part in the comparison.
  o.env = {{"CLOUDSDK_CONFIG", dir.Path() + "/config"},
           {"CLOUDSDK_API_ENDPOINT_OVERRIDES_COMPUTE", fake->Url() + "/compute/v1/"},
           {"CLOUDSDK_AUTH_ACCESS_TOKEN_FILE", token_file},
           {"CLOUDSDK_CORE_CUSTOM_CA_CERTS_FILE", ca},
           {"REQUESTS_CA_BUNDLE", ca},
           {"CLOUDSDK_CORE_DISABLE_PROMPTS", "1"},
           {"CLOUDSDK_CORE_DISABLE_USAGE_REPORTING", "true"},
           {"CLOUDSDK_COMPONENT_MANAGER_DISABLE_UPDATE_CHECK", "true"}};
  o.timeout = std::chrono::seconds(120);
  TQ_ASSERT_OK_AND_ASSIGN(auto run, ::tq::testing::RunProcess(o));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::vector<std::string> theirs;
  for (const auto& n : JsonDoc::parse(run.out)) theirs.push_back(n["name"]);

  // The client under test reads the same fake with the same project, so a difference between the
  // lists comes from how each side reads it.
  TQ_ASSERT_OK_AND_ASSIGN(auto client,
                          network::New(::tq::gcp::StaticTokenSource({"tok", "Bearer", {}}), "p1",
                                       Options("compute/v1/")));
  TQ_ASSERT_OK_AND_ASSIGN(auto ours, client->ListNetworks(Background()));
  std::vector<std::string> mine;
  for (const auto& n : ours) mine.push_back(n["name"]);
  // Compares the names in order, so both sides must also return them in the same sequence.
  EXPECT_EQ(theirs, mine);
  // Without this check two empty lists would count as agreement.
  EXPECT_EQ(theirs.size(), 3u);  // both followed the second page
}

}  // namespace
}  // namespace tq::utils::cloud::gcp
