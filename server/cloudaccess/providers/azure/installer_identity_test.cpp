/*
 * Runs the installer's identity step against a scripted AKS client, without Azure or a cluster. A
 * test sets the answers in ScriptedAKS, calls EnsureAzureClusterIdentity, then checks what the
 * client was asked, which progress lines were printed and what came back. The three paths covered
 * are a first install, support already present and a failure at each of the fallible steps.
 */
#include "server/cloudaccess/providers/azure/installer_identity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/cloudaccess/providers/azure/provider.h"
#include "server/cloudinfra/clusters/providers/akshelpers/aks.h"
#include "testing/progress_lines.h"

namespace tq::server::cloudaccess::providers::azure {

namespace akshelpers = ::tq::server::cloudinfra::clusters::providers::akshelpers;

namespace {

using ::testing::ElementsAre;

// An AKS client whose answers are scripted and whose calls are kept.
struct ScriptedAKS : akshelpers::AKSClientInterface {
  // The name carries the prefix twice, so the derived identity name shows that both are removed
  // while the progress line still prints the name as recorded.
  json::Value record = {{"id",
                         "/subscriptions/S1/resourceGroups/rg/providers/"
                         "Microsoft.ContainerService/managedClusters/tq-tq-mgmt"},
                        {"name", "tq-tq-mgmt"},
                        {"location", "uksouth"}};
  // Pod identity counts as missing by default, so a test that changes nothing takes the install
  // path.
  Result<bool> installed = false;
  Result<void> install_result;
  std::vector<std::pair<bool, bool>> installs;
  std::vector<akshelpers::AKSPodIdentityParams> ensured;
  bool fail_ensure = false;

  const json::Value& AKSResource() const override { return record; }
  // The installer has no reason to delete. The error makes a test fail if it ever calls this and
  // passes the result on.
  Result<utils::cloud::azure::Removal> DeleteAzureIdentityForPod(
      const Context&, const akshelpers::AKSPodIdentityParams&) override {
    return Error("not expected");
  }
  Result<akshelpers::MSI> EnsureAzureIdentityForPod(
      const Context&, const akshelpers::AKSPodIdentityParams& p) override {
    // The request is kept before the scripted failure is returned, so a failed attempt is recorded
    // too.
    ensured.push_back(p);
    if (fail_ensure) return Error("failed to create user-assigned identity");
    // The fields are filled by position: resource id, principal, client, name. Different values
    // for principal and client reveal a mix-up of the two.
    return akshelpers::MSI{
        "/subscriptions/S1/resourceGroups/MC_rg/providers/"
        "Microsoft.ManagedIdentity/userAssignedIdentities/" +
            p.IdentityName,
        "PRINCIPAL", "CLIENT", p.IdentityName};
  }
  Result<void> EnsureRolesForAAD(const Context&) override { return Error("not expected"); }
  Result<void> InstallAADPodIdentity(const Context&, bool grant, bool keep_open) override {
    installs.emplace_back(grant, keep_open);
    return install_result;
  }
  Result<bool> IsAzureIdentityInstalled(const Context&) override { return installed; }
  std::string ResourceGroup() override { return "rg"; }
  std::string Subscription() override { return "S1"; }
};

TEST(AzureClusterIdentity, Name) {
  EXPECT_EQ(AzureClusterIdentityName("mgmt", "s1"), "tq-mgmt-s1");
  EXPECT_EQ(AzureClusterIdentityName("tq-tq-mgmt", "s1"), "tq-mgmt-s1");
  // Only "tq-" with its hyphen is a prefix, so "tqmgmt" stays whole.
  EXPECT_EQ(AzureClusterIdentityName("tqmgmt", "s1"), "tq-tqmgmt-s1");
}

TEST(AzureClusterIdentity, InstallsPodIdentityThenMakesTheIdentity) {
  ScriptedAKS aks;
  testing::ProgressLines progress;
  auto got = EnsureAzureClusterIdentity(Background(), progress, aks, "tessary", "s1");
  ASSERT_TRUE(got) << got.error().Message();
  // One install, with the kubelet roles granted and the instance metadata not kept open.
  EXPECT_THAT(aks.installs, ElementsAre(std::pair(true, false)));
  EXPECT_THAT(
      progress.lines,
      ElementsAre("o Checking for Azure POD identity...",
                  "Not found, installing Azure POD identity...", "v Azure POD identity installed",
                  "o Ensuring Azure identity is created and made available for Tessary in "
                  "cluster \"tq-tq-mgmt\"...",
                  "v Azure identity created tq-mgmt-s1"));
  ASSERT_EQ(aks.ensured.size(), 1u);
  const auto& p = aks.ensured[0];
  EXPECT_EQ(p.IdentityName, "tq-mgmt-s1");
  EXPECT_FALSE(p.AssociateOnly);
  EXPECT_EQ(p.PodNamespace, "tessary");
  EXPECT_EQ(p.PodSelector, "tessary-identity");
  // These optional settings are left unset in the request.
  EXPECT_FALSE(p.SubscriptionID || p.ResourceGroupName || p.Location);
  ASSERT_TRUE(p.RoleDefinition);
  EXPECT_EQ(*p.RoleDefinition, GetTessaryCredentialRoleDefinition("S1", "tq-mgmt-s1"));
  EXPECT_THAT(p.RoleScopes, ElementsAre("/subscriptions/S1"));
  EXPECT_EQ(p.Owner, "Installation/s1");

  EXPECT_EQ(got->IdentityName, "tq-mgmt-s1");
  EXPECT_EQ(got->ClientID, "CLIENT");
  EXPECT_EQ(got->PrincipalID, "PRINCIPAL");
  EXPECT_TRUE(got->ResourceID.ends_with("/userAssignedIdentities/tq-mgmt-s1"));
  EXPECT_EQ(got->ClusterResourceID, aks.record["id"]);
  EXPECT_EQ(got->ResourceGroup, "rg");
  EXPECT_EQ(got->SubscriptionID, "S1");
  EXPECT_EQ(got->Location, "uksouth");
}

TEST(AzureClusterIdentity, InstalledPodIdentityIsNotInstalledAgain) {
  ScriptedAKS aks;
  aks.installed = true;
  // Without a name in the record the identity name is still built, with an empty middle part:
  // "tq--s1".
  aks.record.erase("name");
  testing::ProgressLines progress;
  auto got = EnsureAzureClusterIdentity(Background(), progress, aks, "tessary", "s1");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_TRUE(aks.installs.empty());
  EXPECT_THAT(progress.lines,
              ElementsAre("o Checking for Azure POD identity...", "v Azure POD identity installed",
                          "o Ensuring Azure identity is created and made available for Tessary in "
                          "cluster \"\"...",
                          "v Azure identity created tq--s1"));
}

// Each block breaks one step and expects its error text unchanged, with the later steps not run.
TEST(AzureClusterIdentity, FailuresAreReturned) {
  {
    ScriptedAKS aks;
    aks.installed = Error("crd read failed");
    testing::ProgressLines progress;
    auto got = EnsureAzureClusterIdentity(Background(), progress, aks, "tessary", "s1");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "crd read failed");
    // If the check itself fails, the state is unknown, so no identity may be made.
    EXPECT_TRUE(aks.ensured.empty());
  }
  {
    ScriptedAKS aks;
    aks.install_result = Error("chart failed");
    testing::ProgressLines progress;
    auto got = EnsureAzureClusterIdentity(Background(), progress, aks, "tessary", "s1");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "chart failed");
    EXPECT_TRUE(aks.ensured.empty());
  }
  {
    ScriptedAKS aks;
    aks.fail_ensure = true;
    testing::ProgressLines progress;
    auto got = EnsureAzureClusterIdentity(Background(), progress, aks, "tessary", "s1");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "failed to create user-assigned identity");
    // Four lines were printed before the failure: checking, installing, installed and ensuring.
    // The fifth, which reports the identity as created, must not appear.
    EXPECT_EQ(progress.lines.size(), 4u);
  }
}

}  // namespace
}  // namespace tq::server::cloudaccess::providers::azure
