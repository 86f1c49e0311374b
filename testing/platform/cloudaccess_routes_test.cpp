/*
 * Checks the cloud access endpoints over real HTTP. The fixture starts a new platform server for
 * each test, with sign-in off, and points a client at its port. Tests put metadata, IAM records or
 * configs into the server with Seed, send requests through Call, and compare the status and JSON
 * that come back. Since no state is shared between tests, each one seeds what it needs before its
 * first request for it.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "testing/platform/platform_server.h"

namespace tq::testing::platform {
namespace {

using JsonDoc = nlohmann::json;

class CloudAccessRoutesTest : public ::testing::Test {
 protected:
  // The server must be up before the client is made, as the client needs its port. A failed
  // assertion here ends the set-up, and gtest then does not run the test body, so server_ is not
  // used while null.
  void SetUp() override {
    Options o;
    // Call sends no credentials, so its requests depend on this.
    o.require_auth = false;
    o.cluster_trust_provider = "/subscriptions/s/aks/mgmt";
    // The order matters: the server info test expects "DNS" at index 1.
    o.cloud_access_features = {{"ClusterManagement", "manage clusters"}, {"DNS", "zones"}};
    auto s = PlatformServer::Start(o);
    ASSERT_TRUE(s.ok()) << s.error().Text();
    server_ = std::move(s).value();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->Port());
  }
  // Any method other than "GET" is sent as a POST. When no response arrives the status is 0, so
  // the caller's status check fails and the missing result is not dereferenced. A body that is not
  // JSON comes back as a discarded value.
  std::pair<int, JsonDoc> Call(const std::string& method, const std::string& path,
                               const std::string& body = "") {
    auto res = method == "GET" ? client_->Get("/api/v1alpha1/" + path)
                               : client_->Post("/api/v1alpha1/" + path, body, "application/json");
    if (!res) return {0, JsonDoc()};
    return {res->status, JsonDoc::parse(res->body, nullptr, false)};
  }
  // The workspace is given through the namespace: "dev" becomes "ws-dev". The type "managed" puts
  // the config in the managed account list; "" keeps it out. A failed assertion leaves only this
  // helper, and the calling test goes on.
  void SeedConfig(const std::string& ws, const std::string& name, const std::string& cloud,
                  const std::string& type) {
    JsonDoc c{{"apiVersion", "cloudaccess.corvane.io/v2beta1"},
              {"kind", "CloudAccessConfig"},
              {"metadata", {{"name", name}, {"namespace", "ws-" + ws}}},
              {"spec", {{"name", name}, {"cloud", cloud}}},
              {"status", {{"providerStatus", {{"type", type}}}}}};
    ASSERT_TRUE(server_->Seed(c.dump()).ok());
  }
  // Members are destroyed in reverse order, so the client goes before the server it talks to.
  std::unique_ptr<PlatformServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(CloudAccessRoutesTest, ServerInfoCarriesTheCloudAccessOptions) {
  auto [status, info] = Call("GET", "serverinfo");
  ASSERT_EQ(status, 200);
  EXPECT_EQ(info["clusterTrustProvider"], "/subscriptions/s/aks/mgmt");
  ASSERT_EQ(info["cloudAccessFeatures"].size(), 2u);
  EXPECT_EQ(info["cloudAccessFeatures"][1]["feature"], "DNS");
  EXPECT_EQ(info["cloudAccessFeatures"][1]["description"], "zones");
}

TEST_F(CloudAccessRoutesTest, MetaIsSeededPerCloudAndEmptyOtherwise) {
  ASSERT_TRUE(server_
                  ->Seed(R"({"cloudaccess": {"meta": {"aws": {"name": "aws",
                     "accountRoles": [{"role": "Dns", "feature": ["DNS"]}]}}}})")
                  .ok());
  auto [s1, aws] = Call("GET", "cloudaccess/meta/aws");
  ASSERT_EQ(s1, 200);
  EXPECT_EQ(aws["accountRoles"][0]["role"], "Dns");
  auto [s2, gcp] = Call("GET", "cloudaccess/meta/gcp");
  ASSERT_EQ(s2, 200);
  EXPECT_EQ(gcp["name"], "gcp");
  EXPECT_TRUE(gcp["accountRoles"].is_array() && gcp["accountRoles"].empty());
  // Metadata is looked up by cloud name, so an array in place of the object has to be refused when
  // seeding.
  EXPECT_FALSE(server_->Seed(R"({"cloudaccess": {"meta": []}})").ok());
}

TEST_F(CloudAccessRoutesTest, ConfigIamGivesTheStoredConfigAndTheRequestedFeatures) {
  // The seeded record has no "features", so the ones checked under "aws" below can only come from
  // the request.
  ASSERT_TRUE(
      server_->Seed(R"({"cloudaccess": {"iam": {"aws": {"accountID": "1", "iam": []}}}})").ok());
  SeedConfig("dev", "aws-dev", "aws", "");
  auto [status, got] = Call("GET",
                            "workspaces/dev/cloudaccessconfigs/aws-dev/iam?features=DNS&"
                            "features=ClusterManagement");
  ASSERT_EQ(status, 200);
  EXPECT_EQ(got["cloudAccessConfig"]["metadata"]["name"], "aws-dev");
  // The request order is kept: "DNS" stays ahead of "ClusterManagement", which sorting would
  // reverse.
  EXPECT_EQ(got["iam"]["features"], JsonDoc::array({"DNS", "ClusterManagement"}));
  EXPECT_EQ(got["iam"]["aws"]["accountID"], "1");
  EXPECT_EQ(got["iam"]["aws"]["features"], got["iam"]["features"]);
  EXPECT_EQ(Call("GET", "workspaces/dev/cloudaccessconfigs/other/iam").first, 404);
}

TEST_F(CloudAccessRoutesTest, PreviewNeedsEveryKeyOfTheRequest) {
  // A complete body to start from. The null roleNameOverrides and the empty strings show that a
  // key has to be present but needs no content.
  JsonDoc body{{"name", "aws-dev"},   {"workspace", "dev"},
               {"provider", "aws"},   {"roleNameOverrides", nullptr},
               {"defaultRegion", ""}, {"identifier", "123"},
               {"orgIdentifier", ""}, {"features", {"DNS"}},
               {"stage", "dev"}};
  auto [status, got] = Call("POST", "cloudaccess/iam", body.dump());
  ASSERT_EQ(status, 200);
  EXPECT_EQ(got["cloudAccessConfig"]["metadata"]["namespace"], "ws-dev");
  EXPECT_EQ(got["cloudAccessConfig"]["spec"]["identifier"], "123");
  EXPECT_EQ(got["iam"]["provider"], "aws");
  // Taking one key from a body that was just accepted ties the 400 to that key alone.
  body.erase("stage");
  auto [refused, error] = Call("POST", "cloudaccess/iam", body.dump());
  EXPECT_EQ(refused, 400);
  EXPECT_EQ(error["message"], "request lacks \"stage\"");
}

TEST_F(CloudAccessRoutesTest, ManagedAccountsAcrossWorkspacesByProvider) {
  SeedConfig("a", "aws-one", "aws", "managed");
  SeedConfig("b", "aws-two", "aws", "managed");
  SeedConfig("b", "gcp-one", "gcp", "managed");
  // Same cloud as two of the others but not managed, so it must appear in none of the lists below.
  SeedConfig("b", "aws-own", "aws", "");
  struct Case {
    std::string provider;
    std::vector<std::string> names;
  };
  // An empty provider lists the managed accounts of both clouds, three in all. "azure" has none
  // and still gets status 200 with an empty list.
  for (const Case& c : {Case{"aws", {"aws-one", "aws-two"}},
                        Case{"", {"aws-one", "aws-two", "gcp-one"}}, Case{"azure", {}}}) {
    auto [status, list] = Call("GET", "cloudaccess/managedaccounts?provider=" + c.provider);
    ASSERT_EQ(status, 200);
    EXPECT_EQ(list["kind"], "ManagedCloudAccountList");
    std::vector<std::string> names;
    for (const auto& item : list["items"]) names.push_back(item["metadata"]["name"]);
    // Sorted so that the comparison does not depend on the order in which the server walks its
    // objects.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names) << c.provider;
  }
}

}  // namespace
}  // namespace tq::testing::platform
