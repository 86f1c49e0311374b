// Cloud organisations with the built tq: `setup cloudorg` against the local
// platform server with the AWS emulator and the Azure fake, and the
// questions of `create cloudorg` on a terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "lib/aws/client.h"
#include "lib/aws/iam.h"
#include "lib/json/json.h"
#include "pkg/apiserver/types/wire.h"
#include "pkg/utils/cloud/aws/session.h"
#include "server/cloudaccess/providers/aws/provider.h"
#include "testing/aws_fakes.h"
#include "testing/azure_fakes.h"
#include "testing/e2e/onboarding_platform.h"
#include "testing/scoped_env.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::testing {
namespace {

namespace awsutil = ::tq::utils::cloud::aws;
using platform::PlatformServer;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using JsonDoc = nlohmann::json;

// Both secrets are distinctive strings, since the tests search tq's whole output for them and a
// common word could match by chance.
constexpr char kAwsSecret[] = "aws-secret-3f9c1d7e";
constexpr char kAzureSecret[] = "azure-secret-8b2e6a41";
// The account, profile and section names ba, bp and is must match those SeedOrg() puts in the
// organisation, or the fake's role definition and assignments would lie under another path than
// the one tq uses.
constexpr char kSection[] =
    "/providers/Microsoft.Billing/billingAccounts/ba/billingProfiles/bp/invoiceSections/is";

// Builds an identity that is already verified. Its name, "cloudidentity-" and the cloud, and its
// namespace are what Org() refers to in identityCred, so the two have to change together.
JsonDoc Identity(const std::string& cloud, const std::string& principal) {
  return {{"apiVersion", "cloudaccess.corvane.io/v2beta1"},
          {"kind", "CloudIdentity"},
          {"metadata", {{"name", "cloudidentity-" + cloud}, {"namespace", "ws-admin"}}},
          {"spec", {{"name", "cloudidentity-" + cloud}, {"cloud", cloud}}},
          {"status", {{"status", "Success"}, {"identity", principal}}}};
}

// Builds an organisation as it stands once its identity has been validated, ready for setup. Mind
// the order of the arguments: account goes to accountIdentifier and tenant to orgIdentifier. For
// AWS both are the same number, for Azure they are a subscription and a tenant. details is the
// cloud's own part and is moved in.
JsonDoc Org(const std::string& name, const std::string& cloud, const std::string& account,
            const std::string& tenant, JsonDoc details) {
  return {{"apiVersion", "accountfactory.corvane.io/v2beta1"},
          {"kind", "CloudOrg"},
          {"metadata", {{"name", name}}},
          {"spec",
           {{"name", name},
            {"cloud", cloud},
            {"orgIdentifier", tenant},
            {"accountIdentifier", account},
            {"defaultRegion", "eu-west-1"},
            {"identityCred", {{"namespace", "ws-admin"}, {"name", "cloudidentity-" + cloud}}},
            {"providerDetails", std::move(details)},
            {"allocation", {{"type", "all"}}}}},
          {"status",
           {{"status", "Success"},
            {"conditions", JsonDoc::array({{{"type", "IdentityValid"},
                                            {"status", "True"},
                                            {"lastTransitionTime", "2026-01-01T00:00:00Z"}}})}}}};
}

class CloudOrgE2E : public ::testing::Test {
 protected:
  void SetUp() override { TQ_ASSERT_OK(platform_.Start("tq-cloudorg")); }
  void Seed(const JsonDoc& doc) { ASSERT_TRUE(platform_.server->Seed(doc.dump()).ok()); }
  // The meta is encoded with the product's own JSON code, so its field names are those used on the
  // wire, and then parsed again to be nested under the cloud's name.
  void SeedMeta(const std::string& cloud, const apiserver::types::CloudAccessProviderMeta& meta) {
    auto encoded = json::Encode(meta);
    ASSERT_TRUE(encoded.ok());
    Seed({{"cloudaccess", {{"meta", {{cloud, JsonDoc::parse(*encoded)}}}}}});
  }
  // Runs tq to its end with env_, which the AWS and Azure fixtures fill in their SetUp with the
  // address of their fake and its credentials.
  RunResult Run(std::vector<std::string> args) {
    return platform_.Run(std::move(args), env_, {"AWS_PROFILE"});
  }
  // Returns null JSON when nothing is stored under that name. Indexing the result with a key then
  // gives null again, so callers can look up a field first and test for null afterwards.
  JsonDoc Stored(const std::string& resource, const std::string& ws, const std::string& name) {
    auto s = platform_.server->Get(resource, ws, name);
    return s ? JsonDoc::parse(*s) : JsonDoc();
  }

  OnboardingPlatform platform_;
  Env env_;
};

// ---- AWS: the organisation's stack set and roles -------------------------

constexpr char kStackSetTemplate[] =
    R"({"Parameters":{"AllowAssumeFromARN":{"Type":"String"},"AdministratorAccountId":{"Type":"String"}},)"
    R"("Resources":{"Role":{"Type":"AWS::IAM::Role","Properties":{"RoleName":"tessary-admin",)"
    R"("AssumeRolePolicyDocument":{"Version":"2012-10-17","Statement":[]}}}}})";

// Puts a recording proxy between tq and the AWS emulator. Tests read from it which actions a run
// made and add faults to it, while the test's own session sets up and inspects the same emulated
// account.
class CloudOrgAwsE2E : public CloudOrgE2E {
 protected:
  void SetUp() override {
    std::string why;
    moto_ = MotoServer::Shared(&why);
    if (moto_ == nullptr) GTEST_SKIP() << "AWS emulator unavailable: " << why;
    // The emulator is shared between tests, so roles and stack sets left by an earlier one have to
    // go before this one starts.
    ASSERT_TRUE(moto_->Reset().ok());
    TQ_ASSERT_OK_AND_ASSIGN(proxy_, AwsProxy::Start(moto_->Url()));
    CloudOrgE2E::SetUp();
    // Set before the session is used, so that AWS calls from the test process also go to the proxy
    // and not to the real service. It is an optional because the proxy's address isn't known until
    // SetUp.
    endpoint_.emplace("AWS_ENDPOINT_URL", proxy_->Url().c_str());
    session_ = awsutil::GetSession({kAwsSecret, "AKIAFAKE", ""}, "eu-west-2", false);
    // The unit must exist under the same name as ouName in the organisation seeded below.
    ASSERT_TRUE(CreateOrganizationWithUnit(*session_, "Workloads").ok());
    env_ = {{"AWS_ENDPOINT_URL", proxy_->Url()},
            {"AWS_ACCESS_KEY_ID", "AKIAFAKE"},
            {"AWS_SECRET_ACCESS_KEY", kAwsSecret},
            {"AWS_REGION", "eu-west-2"}};
    Seed(Identity("aws", "arn:aws:iam::123456789012:role/tq-platform"));
    // The role lists come from the real provider, so the test covers the roles the product asks
    // for without a copy to keep up to date.
    server::cloudaccess::providers::aws::AWSProvider provider;
    apiserver::types::CloudAccessProviderMeta meta;
    meta.name = "aws";
    meta.org_roles = provider.SupportedRoles("organization");
    meta.org_extra_roles = provider.ExtraRoles("organization");
    meta.provider_info.aws_provider_data = common::AWSProviderData{kStackSetTemplate, {}};
    SeedMeta("aws", meta);
    Seed(Org(
        "awsorg", "aws", "123456789012", "123456789012",
        {{"type", "AWS"},
         {"aws",
          {{"ouName", "Workloads"},
           {"region", "eu-west-2"},
           {"ssoUser", {{"email", "o@example.com"}, {"firstName", "O"}, {"lastName", "W"}}}}}}));
  }
  // Keeps the actions that may change something, judged by the start of the name: "ListRoles" is
  // dropped, "CreateRole" is kept. An action with any other start counts as a write, so an
  // unfamiliar one shows up and isn't passed over.
  std::vector<std::string> AwsWrites() {
    std::vector<std::string> out;
    for (const auto& a : proxy_->Actions()) {
      if (!a.starts_with("Get") && !a.starts_with("List") && !a.starts_with("Describe")) {
        out.push_back(a);
      }
    }
    return out;
  }

  // Not owned: it points to the shared emulator, and is null when that can't be started, in which
  // case the test is skipped.
  MotoServer* moto_ = nullptr;
  std::unique_ptr<AwsProxy> proxy_;
  std::optional<ScopedEnv> endpoint_;
  awsutil::AwsSession session_;
};

// Runs setup, a second setup and a removal on one account, since each step relies on what the one
// before left behind.
TEST_F(CloudOrgAwsE2E, SetUpRerunAndRemovalPrintWhatWasDoneAndNoSecret) {
  aws::IAM iam(session_);
  const std::string trust =
      R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"Service":"ec2.amazonaws.com"},"Action":"sts:AssumeRole"}]})";
  // The decoy's name begins like one of tq's roles but tq didn't make it. It must still be there
  // at the end, which would fail if removal went by a name prefix.
  ASSERT_TRUE(
      iam.CreateRole(Background(), "tq-CloudInfo-decoy", "/", trust, "", {}, std::nullopt).ok());

  RunResult made = Run({"setup", "cloudorg", "awsorg", "--debug"});
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  EXPECT_THAT(made.out, HasSubstr("stackset exists for tessary managed permissions: arn:aws:"));
  EXPECT_THAT(made.out, HasSubstr("SUCCESS - All required roles are created"));
  EXPECT_THAT(made.err, HasSubstr("cloudorgs")) << "the trace shows the write";
  // Both streams are searched, and --debug is on, so the request trace is covered as well as the
  // normal messages.
  EXPECT_THAT(made.out + made.err, Not(HasSubstr(kAwsSecret)));
  JsonDoc org = Stored("cloudorgs", "", "awsorg");
  EXPECT_TRUE(org["metadata"]["annotations"].contains("corvane.io/setupRolesLastRun"));
  std::vector<std::string> made_roles;
  for (const auto& r : org["spec"]["roles"]) {
    // Entries without an ARN are left out. The role's name is what follows the last slash:
    // "arn:aws:iam::123456789012:role/abc" gives "abc".
    std::string arn = r.value("assumeProviderRole", "");
    if (!arn.empty()) made_roles.push_back(arn.substr(arn.rfind('/') + 1));
  }
  // Without this, an empty list would let the removal check below pass without looking at a single
  // role.
  ASSERT_FALSE(made_roles.empty()) << org.dump();

  // Forgets the first run's actions, so that the list checked next holds the second run's alone.
  proxy_->Clear();
  RunResult again = Run({"setup", "cloudorg", "awsorg"});
  ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
  // A repeated setup may read as much as it likes but must not change anything in AWS.
  EXPECT_THAT(AwsWrites(), IsEmpty());

  RunResult removed = Run({"setup", "cloudorg", "awsorg", "--remove", "--debug"});
  ASSERT_EQ(removed.exit_code, 0) << removed.out << removed.err;
  EXPECT_THAT(removed.out, HasSubstr("SUCCESS - All roles have been removed"));
  EXPECT_THAT(removed.out + removed.err, Not(HasSubstr(kAwsSecret)));
  // Asks the emulator directly and doesn't rely on tq's own report that the roles are gone.
  for (const auto& name : made_roles) EXPECT_FALSE(iam.GetRole(Background(), name).ok()) << name;
  EXPECT_TRUE(iam.GetRole(Background(), "tq-CloudInfo-decoy").ok());
}

// One refused call early in the setup has to end the run: exit code 1, the reason on stderr, and
// no success line or last-run annotation that would make the organisation look set up.
TEST_F(CloudOrgAwsE2E, AFailedStackSetIsNotReportedAsDone) {
  // Only the first CreateStackSet is refused; other actions still reach the emulator.
  proxy_->AddFault({.action = "CreateStackSet",
                    .times = 1,
                    .status = 403,
                    .code = "AccessDenied",
                    .message = "not allowed"});
  RunResult made = Run({"setup", "cloudorg", "awsorg"});
  EXPECT_EQ(made.exit_code, 1) << made.out << made.err;
  EXPECT_THAT(made.err,
              HasSubstr("unable to setup aws organisation stackset for tq cloud access - "));
  EXPECT_THAT(made.out, Not(HasSubstr("stackset exists")));
  EXPECT_THAT(made.out, Not(HasSubstr("SUCCESS")));
  EXPECT_FALSE(Stored("cloudorgs", "", "awsorg")["metadata"].contains("annotations"));
}

// ---- Azure: the tenant's billing, owner group and management group --------

class CloudOrgAzureE2E : public CloudOrgE2E {
 protected:
  // Builds a tenant in the fake with just what setup needs: an operator who can sign in, a
  // subscription, an owner group and a billing role to assign. The names used here come back in
  // env_ and in SeedOrg().
  void SetUp() override {
    CloudOrgE2E::SetUp();
    TQ_ASSERT_OK_AND_ASSIGN(azure_, AzureFake::Start());
    azure_->AddClientSecret("operator", kAzureSecret);
    azure_->AddSubscription("sub-1", "tenant-1");
    azure_->AddGroup("owners");
    azure_->AddBillingRoleDefinition(kSection, "Invoice section contributor",
                                     std::string(kSection) + "/billingRoleDefinitions/c-1");
    // The fake serves HTTPS with its own CA. Its file is handed to tq as SSL_CERT_FILE below,
    // without which the connections would be refused.
    TQ_ASSERT_OK_AND_ASSIGN(std::string ca, azure_->Server().CaFile());
    std::string envfile = platform_.dir->Path() + "/azure.json";
    // AZURESTACKCLOUD makes the client take its endpoints from this file and not from the public
    // cloud. Sign-in and resource manager share one address, and Graph has its own. The unnamed
    // stream is closed at the end of the statement, so the file is complete before tq runs.
    std::ofstream(envfile) << JsonDoc{
        {"name", "fake"},
        {"resourceManagerEndpoint", azure_->ArmUrl()},
        {"activeDirectoryEndpoint", azure_->ArmUrl()},
        {"graphEndpoint",
         azure_->GraphUrl()}}.dump();
    env_ = {{"AZURE_ENVIRONMENT", "AZURESTACKCLOUD"}, {"AZURE_ENVIRONMENT_FILEPATH", envfile},
            {"AZURE_TENANT_ID", "tenant-1"},          {"AZURE_CLIENT_ID", "operator"},
            {"AZURE_CLIENT_SECRET", kAzureSecret},    {"SSL_CERT_FILE", ca}};
    Seed(Identity("azure", "operator"));
    apiserver::types::CloudAccessProviderMeta meta;
    meta.name = "azure";
    // Each role carries its permissions under its own name, all with the same small policy, as
    // these tests look at the steps of the setup and not at the exact rights.
    for (const char* role : {"None", "CloudInfo", "AccountFactory"}) {
      common::CloudAccessRoleInfo r;
      r.name = role;
      r.role = role;
      r.permissions[role] =
          R"({"roleName":"x","permissions":[{"actions":["Microsoft.Resources/*"]}]})";
      meta.org_roles.push_back(r);
    }
    SeedMeta("azure", meta);
  }
  // Kept out of SetUp so that each test chooses its management group. The account and tenant match
  // the subscription and tenant given to the fake.
  void SeedOrg(const std::string& management_group) {
    Seed(Org("azorg", "azure", "sub-1", "tenant-1",
             {{"type", "Azure"},
              {"azure",
               {{"agreementType", "MCA"},
                {"ownerObjectID", "owners"},
                {"managementGroupID", management_group},
                {"billingAccount", "ba"},
                {"billingProfile", "bp"},
                {"invoiceSection", "is"}}}}));
  }
  // Every secret the run handled: the operator's and those of the role
  // identities it stored.
  std::vector<std::string> Secrets() {
    // Starts with the operator's secret, so a result longer than one means that a role's
    // credentials were found too.
    std::vector<std::string> out = {kAzureSecret};
    for (const auto& r : platform_.server->Requests()) {
      // Only writes to cloud identities can carry new credentials, so reads and other resources
      // are passed over.
      if (r.method == "GET" || r.path.find("cloudidentities") == std::string::npos) continue;
      // With false as the third argument a body that isn't JSON gives a discarded value and
      // doesn't throw; is_object() then turns it away.
      JsonDoc body = JsonDoc::parse(r.body, nullptr, false);
      if (!body.is_object() || !body.contains("spec")) continue;
      JsonDoc creds = body["spec"].value("credentialsInputData", JsonDoc::object());
      for (const auto& [k, v] : creds.items()) {
        // Empty values must stay out: every text contains the empty string, so the search for
        // leaks would fail on one.
        if (k.find("secret") != std::string::npos && v.is_string() &&
            !v.get<std::string>().empty()) {
          out.push_back(v);
        }
      }
    }
    return out;
  }

  std::unique_ptr<AzureFake> azure_;
};

// Covers the whole Azure setup in one run, checking both what tq prints and what changed in the
// fake.
TEST_F(CloudOrgAzureE2E, TenantSetUpPrintsWhatWasDoneAndNoCredential) {
  SeedOrg("mg-1");
  RunResult made = Run({"setup", "cloudorg", "azorg", "--debug"});
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  EXPECT_THAT(made.out, HasSubstr("Azure access OK"));
  EXPECT_THAT(made.out, HasSubstr("Subscription automation enabled"));
  EXPECT_THAT(made.out, HasSubstr("SUCCESS - All required roles are created"));
  // Exactly one assignment and one group member: the messages alone wouldn't show that the change
  // was made, or that it was made just once.
  EXPECT_EQ(azure_->BillingRoleAssignments(kSection).size(), 1u);
  EXPECT_EQ(azure_->GroupMembers("owners").size(), 1u);
  auto secrets = Secrets();
  EXPECT_GT(secrets.size(), 1u) << "the role credentials were stored";
  // The secrets are gathered after the run because those of the roles are created during it.
  for (const auto& s : secrets) EXPECT_THAT(made.out + made.err, Not(HasSubstr(s)));
}

TEST_F(CloudOrgAzureE2E, AManagementGroupNotYetReachableIsNotReportedAsDone) {
  SeedOrg("mg-1");
  // Azure answers PrincipalNotFound while a new principal has not yet spread through the
  // directory, so tq is expected to try again and then to give up. The star stands for the
  // assignment's own name, which the test can't know beforehand.
  azure_->Server().Enqueue(
      "PUT",
      "/providers/Microsoft.Management/managementGroups/mg-1/providers/"
      "Microsoft.Authorization/roleAssignments/*",
      Answer::Json(400,
                   R"({"error":{"code":"PrincipalNotFound","message":"Principal 1234 does not )"
                   R"(exist in the directory 5678."}})"),
      2);
  RunResult made = Run({"setup", "cloudorg", "azorg"});
  EXPECT_EQ(made.exit_code, 1) << made.out << made.err;
  EXPECT_THAT(made.err, HasSubstr("Error: reached max attempts"));
  // This step comes before the failing one and did succeed, so its message is right even though
  // the run as a whole fails.
  EXPECT_THAT(made.out, HasSubstr("Subscription automation enabled"));
  EXPECT_THAT(made.out, Not(HasSubstr("SUCCESS")));
  JsonDoc org = Stored("cloudorgs", "", "azorg");
  // The annotations may be missing altogether, so an empty object is used in their place; the
  // last-run mark must be absent either way.
  EXPECT_FALSE(org["metadata"]
                   .value("annotations", JsonDoc::object())
                   .contains("corvane.io/setupRolesLastRun"));
  // Roles made before the failure exist in the tenant. If they weren't recorded, a later --remove
  // would have nothing to go by.
  EXPECT_FALSE(org["spec"].value("roles", JsonDoc::array()).empty())
      << "the roles made are recorded for a later removal";
}

// ---- The questions of `create cloudorg` ----------------------------------

class CreateCloudOrgPtyE2E : public CloudOrgE2E {
 protected:
  void SetUp() override {
    CloudOrgE2E::SetUp();
    // Both clouds get an identity, as the tests choose one or the other at the first question.
    for (const char* cloud : {"aws", "azure"}) Seed(Identity(cloud, "someone"));
    // Two stages are seeded, and the AWS test expects two naming rules in the organisation it
    // creates.
    for (const char* stage : {"prod", "nonprod"}) {
      Seed({{"apiVersion", "org.corvane.io/v2beta1"},
            {"kind", "Stage"},
            {"metadata", {{"name", stage}}},
            {"spec", {{"description", stage}}}});
    }
    // A new organisation stops at ActionRequired, since its access is still to be granted. That
    // state ends the wait in `create` and leads to the advice to run `tq setup cloudorg`.
    platform::StatusProgression asked;
    asked.resource = "cloudorgs";
    asked.values = {"ActionRequired"};
    platform_.server->AddProgression(asked);
  }
  std::unique_ptr<PtyProcess> Start(std::vector<std::string> args) {
    return platform_.StartOnPty(std::move(args), {});
  }
  // Answers each question once it is shown.
  void Reply(PtyProcess& p, const std::vector<std::pair<std::string, std::string>>& qa) {
    // The list is both the script and the expected order of the questions; a missing one fails
    // with the question and all output up to then.
    for (const auto& [question, keys] : qa) {
      ASSERT_TRUE(p.WaitForText(question)) << question << "\n" << p.Output();
      TQ_ASSERT_OK(p.Send(keys));
    }
  }
};

TEST_F(CreateCloudOrgPtyE2E, AnAWSOrganisationFromTheAnswers) {
  // The account passed with -i differs from the one typed later, so the stored value shows which
  // of the two was used.
  auto p = Start({"create", "cloudorg", "awsorg", "-i", "999999999999"});
  ASSERT_NE(p, nullptr);
  // The bare return at the account question is refused and the question comes back with "Invalid"
  // before it, so it is answered twice. Down picks the second kind of allocation, which brings up
  // the question for workspace names. The spaces around some answers are there to be trimmed.
  Reply(*p, {{"Choose cloud provider", "\r"},
             {"Enter AWS Master Account ID", "\r"},
             {"Invalid Enter AWS Master Account ID", "123456789012\r"},
             {"Enter a default AWS region for this organization", "eu-west-2\r"},
             {"Do you wish to make this org available to", std::string(kDown) + "\r"},
             {"Enter a comma-separated list of workspace names", " dev , team \r"},
             {"OU to provision accounts in", "Workloads\r"},
             {"Region that AWS Control Tower is enabled in", "eu-west-1\r"},
             {"SSO User Email", "o@example.com\r"},
             {"SSO User First Name", "Ada\r"},
             {"SSO User Last Name", " Lovelace \r"}});
  EXPECT_EQ(p->Wait(), 0) << p->Output();
  EXPECT_THAT(p->Output(),
              HasSubstr("run `tq setup cloudorg awsorg` to grant the required access"));
  JsonDoc spec = Stored("cloudorgs", "admin", "awsorg")["spec"];
  // The organisation may be stored under the admin workspace or under none. A miss gives null, and
  // so does its "spec", which sends the lookup to the second place.
  if (spec.is_null()) spec = Stored("cloudorgs", "", "awsorg")["spec"];
  EXPECT_EQ(spec["cloud"], "aws");
  EXPECT_EQ(spec["orgIdentifier"], "123456789012");
  EXPECT_EQ(spec["accountIdentifier"], "123456789012") << "the flag's value gives way";
  EXPECT_EQ(spec["defaultRegion"], "eu-west-2");
  // " dev , team " is split at the comma and each name is trimmed, giving "dev" and "team".
  EXPECT_EQ(spec["allocation"], JsonDoc({{"type", "workspaces"}, {"workspaces", {"dev", "team"}}}));
  // The Control Tower region is kept apart from the default region: eu-west-1 here, eu-west-2
  // above.
  EXPECT_EQ(spec["providerDetails"]["aws"]["region"], "eu-west-1");
  EXPECT_EQ(spec["providerDetails"]["aws"]["ssoUser"]["lastName"], "Lovelace");
  EXPECT_EQ(spec["namingRules"].size(), 2u);
}

// A single space answers an optional question with "none", here for the contributor and the
// management group. The other questions get real values.
TEST_F(CreateCloudOrgPtyE2E, AnAzureTenantTakesABlankForNone) {
  auto p = Start({"create", "cloudorg", "azorg"});
  ASSERT_NE(p, nullptr);
  // Two presses of Down reach Azure, the third provider offered. The bare returns take the first
  // allocation and the first agreement type, stored as "all" and "MCA".
  Reply(*p, {{"Choose cloud provider", std::string(kDown) + kDown + "\r"},
             {"Enter Azure Tenant ID", "tenant-1\r"},
             {"Enter Azure Subscription ID", "sub-1\r"},
             {"Enter a default AZURE region", "uksouth\r"},
             {"Do you wish to make this org available to", "\r"},
             {"Choose the agreement type you have with Microsoft", "\r"},
             {"Azure AD Principal Object ID to own created subscriptions", "owners\r"},
             {"to be given Contributor access", " \r"},
             {"Azure Management Group ID", " \r"},
             {"Billing Account ID", "ba\r"},
             {"Billing Profile ID", "bp\r"},
             {"Invoice Section ID", "is\r"}});
  EXPECT_EQ(p->Wait(), 0) << p->Output();
  JsonDoc spec = Stored("cloudorgs", "admin", "azorg")["spec"];
  if (spec.is_null()) spec = Stored("cloudorgs", "", "azorg")["spec"];
  EXPECT_EQ(spec["accountIdentifier"], "sub-1");
  EXPECT_EQ(spec["allocation"], JsonDoc({{"type", "all"}}));
  // The whole object is compared, so a skipped answer stored as an empty string or a space would
  // fail: its key has to be absent.
  EXPECT_EQ(spec["providerDetails"]["azure"], JsonDoc({{"agreementType", "MCA"},
                                                       {"ownerObjectID", "owners"},
                                                       {"billingAccount", "ba"},
                                                       {"billingProfile", "bp"},
                                                       {"invoiceSection", "is"}}));
}

}  // namespace
}  // namespace tq::testing
