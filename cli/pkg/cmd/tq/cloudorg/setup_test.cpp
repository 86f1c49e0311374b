// `setup cloudorg` against the local platform server with the AWS emulator
// (organisation stack set, roles) and the Azure fake (tenant, billing).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/pkg/cmd/tq/cloudorg/cloudorg.h"
#include "lib/aws/client.h"
#include "lib/aws/iam.h"
#include "lib/base/clock.h"
#include "lib/base/strings.h"
#include "lib/cli/command.h"
#include "lib/http/url.h"
#include "lib/json/json.h"
#include "pkg/apiserver/types/wire.h"
#include "pkg/common/keys.h"
#include "server/cloudaccess/providers/aws/provider.h"
#include "testing/aws_moto_fixture.h"
#include "testing/azure_env.h"
#include "testing/command_harness.h"
#include "testing/scoped_env.h"

namespace tq::cmd::cloudorg {
namespace {

namespace awsutil = ::tq::utils::cloud::aws;
namespace awslib = ::tq::aws;
using ::testing::HasSubstr;
using ::testing::Not;

// The harness's server and factory, for fixtures that derive from another.
struct OrgPlatform : tq::testing::CommandPlatform {
  // This object is a member of the fixtures and not the running test itself, so the test framework
  // does not call its TearDown; the destructor has to.
  ~OrgPlatform() override { TearDown(); }

  // A failed ASSERT returns from this helper only, and the calling test carries on with its next
  // line.
  void Seed(const json::Value& doc) { ASSERT_TRUE(server_->Seed(doc.dump()).ok()); }
  // An organisation that is not stored gives a null value instead of failing the test.
  json::Value Org(const std::string& name) {
    auto stored = server_->Get("cloudorgs", "", name);
    return stored ? json::Value::parse(*stored) : json::Value();
  }
  // Requests that change the platform, as "METHOD path?query".
  std::vector<std::string> Writes() {
    // The query stays in the text so that a test can tell a dry run from a real change by looking
    // for dryRun=All.
    std::vector<std::string> out;
    for (const auto& r : server_->Requests()) {
      if (r.method != "GET") out.push_back(r.method + " " + r.path + "?" + r.query);
    }
    return out;
  }
};

// The name is built as "cloudidentity-" plus the cloud, for example cloudidentity-aws. The
// organisations seeded below refer to it by that name in namespace ws-admin. The principal is what
// the stack set parameters are expected to carry.
json::Value Identity(const std::string& cloud, const std::string& principal) {
  return {{"apiVersion", "cloudaccess.corvane.io/v2beta1"},
          {"kind", "CloudIdentity"},
          {"metadata", {{"name", "cloudidentity-" + cloud}, {"namespace", "ws-admin"}}},
          {"spec", {{"name", "cloudidentity-" + cloud}, {"cloud", cloud}}},
          {"status", {{"status", "Success"}, {"identity", principal}}}};
}

// With this condition an organisation passes the identity check at once, so these tests are about
// the roles and not about the wait.
json::Value ValidIdentityCondition() {
  return json::Value::array({{{"type", "IdentityValid"},
                              {"status", "True"},
                              {"lastTransitionTime", "2026-01-01T00:00:00Z"}}});
}

// Two of the parameters are ones the command fills in itself. `Other` is there to show that a
// parameter it does not know passes through unchanged.
constexpr char kStackSetTemplate[] =
    R"({"Parameters":{"AllowAssumeFromARN":{"Type":"String"},"AdministratorAccountId":{"Type":"String"},)"
    R"("Other":{"Type":"String"}},"Resources":{"Role":{"Type":"AWS::IAM::Role","Properties":)"
    R"({"RoleName":"tessary-admin","AssumeRolePolicyDocument":{"Version":"2012-10-17","Statement":[]}}}}})";

class SetupCloudOrgAWSTest : public awsutil::MotoTest {
 protected:
  void SetUp() override {
    MotoTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that call, so it must be checked
    // here before the session is used.
    if (IsSkipped() || HasFatalFailure()) return;
    // The unit must exist before the command runs, since the tests pass its name in --aws-ou-name.
    ASSERT_TRUE(tq::testing::CreateOrganizationWithUnit(*session_, "Workloads").ok());
    platform_.StartHarness({.server = tq::testing::NoAuth(), .process_wide = true});
    platform_.Seed(Identity("aws", "arn:aws:iam::123456789012:role/tq-platform"));
    // The role lists come from the real provider, so the test exercises the roles and policies the
    // product defines and not a copy kept here.
    server::cloudaccess::providers::aws::AWSProvider provider;
    apiserver::types::CloudAccessProviderMeta meta;
    meta.name = "aws";
    meta.org_roles = provider.SupportedRoles("organization");
    meta.org_extra_roles = provider.ExtraRoles("organization");
    // "from-server" marks the values that must not survive. If the command passed them on, the
    // parameter comparison in the first test would show them.
    meta.provider_info.aws_provider_data =
        common::AWSProviderData{kStackSetTemplate,
                                {{"AllowAssumeFromARN", "from-server"},
                                 {"AdministratorAccountId", "from-server"},
                                 {"Other", "kept"}}};
    auto encoded = json::Encode(meta);
    ASSERT_TRUE(encoded.ok());
    platform_.Seed({{"cloudaccess", {{"meta", {{"aws", json::Value::parse(*encoded)}}}}}});
    SeedOrg("awsorg", "123456789012", "");
  }
  // The account serves as both organisation and account identifier. An empty `ou` stands for an
  // organisation whose unit has not been chosen, which makes the command depend on --aws-ou-name.
  void SeedOrg(const std::string& name, const std::string& account, const std::string& ou) {
    platform_.Seed(
        {{"apiVersion", "accountfactory.corvane.io/v2beta1"},
         {"kind", "CloudOrg"},
         {"metadata", {{"name", name}}},
         {"spec",
          {{"name", name},
           {"cloud", "aws"},
           {"orgIdentifier", account},
           {"accountIdentifier", account},
           {"defaultRegion", "eu-west-1"},
           {"identityCred", {{"namespace", "ws-admin"}, {"name", "cloudidentity-aws"}}},
           {"providerDetails",
            {{"type", "AWS"},
             {"aws",
              {{"ouName", ou},
               {"region", "eu-west-2"},
               {"ssoUser", {{"email", "o@example.com"}, {"firstName", "O"}, {"lastName", "W"}}}}}}},
           {"allocation", {{"type", "all"}}}}},
         {"status", {{"status", "Success"}, {"conditions", ValidIdentityCondition()}}}});
  }
  Result<void> Run(cli::Args args) {
    return platform_.RunCommand(NewCmdSetupCloudOrg(*platform_.factory_), args);
  }
  // An action counts as a write unless its name starts with Get, List or Describe:
  // GetCallerIdentity is dropped, CreateRole is kept. An action with another prefix is therefore
  // reported, even if it only reads.
  std::vector<std::string> AwsWrites() {
    std::vector<std::string> out;
    for (const auto& a : Actions()) {
      if (!a.starts_with("Get") && !a.starts_with("List") && !a.starts_with("Describe")) {
        out.push_back(a);
      }
    }
    return out;
  }
  // The parameters of the last CreateStackSet, key to value.
  std::map<std::string, std::string> StackSetParameters() {
    // Keys and values arrive as separate form fields and are joined by their common prefix.
    // Parameters.member.1.ParameterKey=Other and Parameters.member.1.ParameterValue=kept both
    // reduce to Parameters.member.1, which gives Other -> kept.
    std::map<std::string, std::string> keys, values, out;
    for (const auto& r : Proxy().Requests()) {
      if (testing::AwsAction(r) != "CreateStackSet") continue;
      http::QueryValues form = http::ParseQuery(r.body).value();
      for (const auto& [k, vs] : form) {
        if (k.ends_with(".ParameterKey")) keys[k.substr(0, k.rfind('.'))] = vs.at(0);
        if (k.ends_with(".ParameterValue")) values[k.substr(0, k.rfind('.'))] = vs.at(0);
      }
    }
    // Joining waits until all fields are read, because a value may come before its key. A key
    // without a value yields an empty string.
    for (const auto& [member, key] : keys) out[key] = values[member];
    return out;
  }
  // Any error from GetRole counts as "does not exist", not just a missing role.
  bool RoleExists(const std::string& name) {
    awslib::IAM iam(session_);
    return iam.GetRole(Background(), name).ok();
  }

  // Members are destroyed in reverse order, so the fake keys stay in place until the platform has
  // been torn down.
  tq::testing::ScopedFakeAwsKeys aws_keys_;
  OrgPlatform platform_;
};

// One organisation goes through set-up, a repeated set-up and removal. The steps build on each
// other: the second run needs the unit stored by the first, and the removal is checked against the
// role ARNs the first run recorded.
TEST_F(SetupCloudOrgAWSTest, StackSetAndRolesOnceThenNoWritesThenRemovalOfWhatWasMade) {
  awslib::IAM iam(session_);
  const std::string trust =
      R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"Service":"ec2.amazonaws.com"},"Action":"sts:AssumeRole"}]})";
  // The decoy's name has the look of a managed role but appears in no record of the organisation.
  // It would be lost if removal went by name prefix.
  ASSERT_TRUE(
      iam.CreateRole(Background(), "tq-AccountFactory-decoy", "/", trust, "", {}, std::nullopt)
          .ok());

  auto made = Run({"awsorg", "--aws-ou-name", "Workloads"});
  ASSERT_TRUE(made.ok()) << made.error().Text() << "\n" << platform_.out_.str();
  // The text is copied here, so the checks that follow do not depend on what later runs do to the
  // stream.
  const std::string out = platform_.out_.str();
  EXPECT_THAT(out, HasSubstr("o Checking access to AWS account 123456789012\n"));
  EXPECT_THAT(out, HasSubstr("Access available"));
  EXPECT_THAT(out, HasSubstr("stackset exists for tessary managed permissions: arn:aws:"));
  EXPECT_THAT(out, HasSubstr("Updating cloud org: /awsorg"));
  EXPECT_THAT(out, HasSubstr("SUCCESS - All required roles are created"));
  // The server's values of the two identity parameters are replaced.
  EXPECT_EQ(StackSetParameters(),
            (std::map<std::string, std::string>{
                {"AdministratorAccountId", "123456789012"},
                {"AllowAssumeFromARN", "arn:aws:iam::123456789012:role/tq-platform"},
                {"Other", "kept"}}));
  json::Value org = platform_.Org("awsorg");
  EXPECT_EQ(org["spec"]["providerDetails"]["aws"]["ouName"], "Workloads");
  EXPECT_TRUE(
      org["metadata"]["annotations"].contains(std::string(common::kAnnotationSetupRolesLastRun)));
  std::vector<std::string> role_arns;
  for (const auto& r : org["spec"]["roles"]) {
    // Only entries with an assumed role name something in AWS; the others have no ARN to follow up
    // during removal.
    if (!r.value("assumeProviderRole", "").empty()) role_arns.push_back(r["assumeProviderRole"]);
  }
  ASSERT_EQ(role_arns.size(), 2u) << org.dump();

  // From here AwsWrites() covers the second run alone. StackSetParameters() reads the same log, so
  // it had to be called before this.
  Proxy().Clear();
  // The flag is left out on purpose: the command must take `Workloads` from the organisation's own
  // ouName, and repeat none of the AWS changes.
  auto again = Run({"awsorg"});
  ASSERT_TRUE(again.ok()) << again.error().Text() << "\n" << platform_.out_.str();
  EXPECT_THAT(AwsWrites(), ::testing::IsEmpty()) << "the unit is read from the organisation";

  Proxy().Clear();
  auto removed = Run({"awsorg", "--remove"});
  ASSERT_TRUE(removed.ok()) << removed.error().Text() << "\n" << platform_.out_.str();
  EXPECT_THAT(platform_.out_.str(), HasSubstr("SUCCESS - All roles have been removed"));
  EXPECT_THAT(platform_.Writes(),
              ::testing::Contains("DELETE /api/v1alpha1/cloudorgs/awsorg?dryRun=All"));
  for (const auto& arn : role_arns) {
    // IAM wants the bare name, which is the part after the last slash:
    // arn:aws:iam::123456789012:role/tq-platform gives tq-platform.
    EXPECT_FALSE(RoleExists(arn.substr(arn.rfind('/') + 1))) << arn;
  }
  EXPECT_TRUE(RoleExists("tq-AccountFactory-decoy")) << "only what the set-up made goes";
}

// The cases cover a wrong account, for set-up and removal alike, a missing unit and an unknown
// organisation. Each has to stop before AWS is changed.
TEST_F(SetupCloudOrgAWSTest, RefusalsBeforeAnythingIsMade) {
  // The session belongs to 123456789012, so this account number causes the mismatch. The unit is
  // filled in to keep a missing unit from being the reason for the refusal.
  SeedOrg("otherorg", "210987654321", "Workloads");
  SeedOrg("noou", "123456789012", "");
  struct Case {
    cli::Args args;
    std::string error;
  } cases[] = {
      {{"otherorg"},
       "WRONG ACCOUNT: You are logged in to account 123456789012 - your terminal must be logged "
       "in to account 210987654321 before running this command"},
      {{"otherorg", "--remove"},
       "WRONG ACCOUNT: You are logged in to account 123456789012 - your terminal must be logged "
       "in to account 210987654321 before running this command"},
      {{"noou"},
       "must specify --aws-ou-name when setting up tq access for an organisation account"},
      {{"nosuch"}, "unable to get org nosuch - "},
  };
  for (const auto& c : cases) {
    // Without this, AWS calls from the case before would be counted against the current one.
    Proxy().Clear();
    auto ran = Run(c.args);
    ASSERT_FALSE(ran.ok()) << c.args[0];
    EXPECT_THAT(ran.error().Text(), HasSubstr(c.error));
    EXPECT_THAT(AwsWrites(), ::testing::IsEmpty()) << c.error;
    // Dry runs are allowed because they change nothing; a real write to the platform would lack
    // dryRun=All and fail here.
    for (const auto& w : platform_.Writes()) EXPECT_THAT(w, HasSubstr("dryRun=All")) << c.error;
  }
}

// A partial failure must leave enough on the organisation for a later removal to find it. The
// record of created objects is present, while the last-run stamp, which marks a completed set-up,
// is absent.
TEST_F(SetupCloudOrgAWSTest, AFailedRoleSetUpStillRecordsWhatItMade) {
  // The fault applies once, to the first CreateRole. Policies made before that call stay in the
  // account and are what the removal has to clean up.
  Proxy().AddFault({.action = "CreateRole",
                    .times = 1,
                    .status = 403,
                    .code = "AccessDenied",
                    .message = "injected"});
  auto made = Run({"awsorg", "--aws-ou-name", "Workloads"});
  ASSERT_FALSE(made.ok());
  EXPECT_THAT(platform_.out_.str(), Not(HasSubstr("SUCCESS")));
  json::Value org = platform_.Org("awsorg");
  // The chosen unit is kept despite the failure, so it is stored independently of whether the
  // roles succeed.
  EXPECT_EQ(org["spec"]["providerDetails"]["aws"]["ouName"], "Workloads");
  const auto& ann = org["metadata"].value("annotations", json::Value::object());
  EXPECT_TRUE(ann.contains(std::string(common::kAnnotationCloudRoleObjs))) << org.dump();
  EXPECT_FALSE(ann.contains(std::string(common::kAnnotationSetupRolesLastRun)));

  // The removal finds the policies the failed run made.
  auto removed = Run({"awsorg", "--remove"});
  ASSERT_TRUE(removed.ok()) << removed.error().Text() << "\n" << platform_.out_.str();
  awslib::IAM iam(session_);
  // The list comes from the organisation as it was read before the removal, so it still names the
  // policies after they have been deleted.
  std::string recorded = ann[std::string(common::kAnnotationCloudRoleObjs)];
  // The annotation holds policy ARNs separated by commas, and each of them must now be unknown to
  // IAM.
  for (const auto& arn : strings::Split(recorded, ",")) {
    EXPECT_FALSE(iam.GetPolicy(Background(), arn).ok()) << arn;
  }
}

// ---- Azure ----

constexpr char kSection[] =
    "/providers/Microsoft.Billing/billingAccounts/ba/billingProfiles/bp/invoiceSections/is";

class SetupCloudOrgAzureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The client and secret must match the AZURE_CLIENT_ID and AZURE_CLIENT_SECRET set by the
    // members below, or sign-in to the fake fails.
    env_.fake->AddClientSecret("operator", "operator-secret");
    env_.fake->AddSubscription("sub-1", "tenant-1");
    env_.fake->AddGroup("owners");
    // Both a reader and a contributor definition exist, so the command has to pick by name. The
    // first test expects the contributor, c-1.
    env_.fake->AddBillingRoleDefinition(kSection, "Invoice section reader",
                                        std::string(kSection) + "/billingRoleDefinitions/r-1");
    env_.fake->AddBillingRoleDefinition(kSection, "Invoice section contributor",
                                        std::string(kSection) + "/billingRoleDefinitions/c-1");
    platform_.StartHarness({.server = tq::testing::NoAuth(), .process_wide = true});
    platform_.Seed(Identity("azure", "operator"));
    apiserver::types::CloudAccessProviderMeta meta;
    meta.name = "azure";
    // Each of the three roles gets its own permissions entry under its own name. The number
    // matters: the last test expects exactly three recorded roles.
    for (const char* role : {"None", "CloudInfo", "AccountFactory"}) {
      common::CloudAccessRoleInfo r;
      r.name = role;
      r.role = role;
      r.feature = {"AccountAutomation"};
      r.permissions[role] =
          R"({"roleName":"x","permissions":[{"actions":["Microsoft.Resources/*"]}]})";
      meta.org_roles.push_back(r);
    }
    auto encoded = json::Encode(meta);
    ASSERT_TRUE(encoded.ok());
    platform_.Seed({{"cloudaccess", {{"meta", {{"azure", json::Value::parse(*encoded)}}}}}});
    SeedOrg(Tenant());
  }
  // A complete set of tenant details. The tests for missing details take a copy and spoil one
  // field, so each error has a single cause.
  static json::Value Tenant() {
    return {{"agreementType", "MCA"}, {"ownerObjectID", "owners"}, {"managementGroupID", "mg-1"},
            {"billingAccount", "ba"}, {"billingProfile", "bp"},    {"invoiceSection", "is"}};
  }
  void SeedOrg(const json::Value& tenant) {
    json::Value details = {{"type", "Azure"}};
    // A null tenant leaves the `azure` key out altogether, which is the case of an organisation
    // without tenant information.
    if (!tenant.is_null()) details["azure"] = tenant;
    json::Value org = {
        {"apiVersion", "accountfactory.corvane.io/v2beta1"},
        {"kind", "CloudOrg"},
        {"metadata", {{"name", "azorg"}}},
        {"spec",
         {{"name", "azorg"},
          {"cloud", "azure"},
          {"orgIdentifier", "tenant-1"},
          {"accountIdentifier", "sub-1"},
          {"defaultRegion", "uksouth"},
          {"identityCred", {{"namespace", "ws-admin"}, {"name", "cloudidentity-azure"}}},
          {"providerDetails", details},
          {"allocation", {{"type", "all"}}}}},
        {"status", {{"status", "Success"}, {"conditions", ValidIdentityCondition()}}}};
    // Put stores the organisation under the fixed name azorg, so calling this again replaces the
    // one from SetUp.
    ASSERT_TRUE(platform_.server_->Put("cloudorgs", "", org.dump()).ok());
  }
  // The fake clock lets retries and waits in the command pass without real delay.
  Result<void> Run(cli::Args args) {
    return platform_.RunCommand(
        NewCmdSetupCloudOrg(*platform_.factory_, WithClock(Background(), clock_)), args);
  }
  // Requests that change Azure (sign-in aside), as "METHOD path".
  std::vector<std::string> AzureWrites() {
    std::vector<std::string> out;
    for (const auto& r : env_.fake->Server().Requests()) {
      // Token requests are POSTs but only sign in, so counting them would make every run look like
      // a change.
      if (r.method != "GET" && !r.path.ends_with("/oauth2/token"))
        out.push_back(r.method + " " + r.path);
    }
    return out;
  }
  // Keeps only assignments made directly on management group mg-1, and so ignores those on other
  // scopes.
  std::vector<json::Value> GroupAssignments() {
    std::vector<json::Value> out;
    for (const auto& a : env_.fake->Assignments()) {
      if (a["properties"].value("scope", "") ==
          "/providers/Microsoft.Management/managementGroups/mg-1") {
        out.push_back(a);
      }
    }
    return out;
  }

  // The fake is declared first and so outlives the environment variables and the platform, which
  // are torn down before it.
  tq::testing::AzureFakeEnv env_;
  tq::testing::ScopedEnv tenant_{"AZURE_TENANT_ID", "tenant-1"};
  tq::testing::ScopedEnv client_{"AZURE_CLIENT_ID", "operator"};
  tq::testing::ScopedEnv secret_{"AZURE_CLIENT_SECRET", "operator-secret"};
  FakeClock clock_;
  OrgPlatform platform_;
};

// The same organisation is set up, set up again and removed. Between runs the test plays the
// platform's part by marking the new identity as verified.
TEST_F(SetupCloudOrgAzureTest, TenantGrantsOnceThenNoWritesThenRemoval) {
  auto made = Run({"azorg"});
  ASSERT_TRUE(made.ok()) << made.error().Text() << "\n" << platform_.out_.str();
  const std::string out = platform_.out_.str();
  EXPECT_THAT(out, HasSubstr("Azure access OK"));
  EXPECT_THAT(out, HasSubstr("Enabling subscription automation for principal ID "));
  EXPECT_THAT(out, HasSubstr("Subscription automation enabled"));
  EXPECT_THAT(out, HasSubstr("SUCCESS - All required roles are created"));
  // The secret is known to the command through the environment, and it must not reach the user's
  // screen.
  EXPECT_THAT(out, Not(HasSubstr("operator-secret")));

  auto billing = env_.fake->BillingRoleAssignments(kSection);
  ASSERT_EQ(billing.size(), 1u);
  // The principal is generated during the run, so it is taken from the billing assignment. The
  // group member and the management group assignment must then name the same one.
  const std::string principal = billing[0]["properties"]["principalId"];
  EXPECT_EQ(billing[0]["properties"]["roleDefinitionId"],
            std::string(kSection) + "/billingRoleDefinitions/c-1");
  auto members = env_.fake->GroupMembers("owners");
  ASSERT_EQ(members.size(), 1u);
  // Graph adds members by reference, so the fake holds a directoryObjects URL and not a bare ID.
  EXPECT_EQ(members[0], env_.fake->GraphUrl() + "tenant-1/directoryObjects/" + principal);
  auto group = GroupAssignments();
  ASSERT_EQ(group.size(), 1u);
  EXPECT_EQ(group[0]["properties"]["principalId"], principal);
  EXPECT_EQ(
      group[0]["properties"]["roleDefinitionId"],
      "/providers/Microsoft.Authorization/roleDefinitions/b24988ac-6180-42a0-ab88-20f7382dd24c");
  json::Value org = platform_.Org("azorg");
  EXPECT_TRUE(
      org["metadata"]["annotations"].contains(std::string(common::kAnnotationSetupRolesLastRun)));
  const std::string own_identity = org["spec"]["identityCred"]["name"];
  // Set-up moves the organisation from the operator's identity to one it created, which is why the
  // name is read back instead of assumed.
  EXPECT_NE(own_identity, "cloudidentity-azure") << "the None role's identity serves the org";
  // The platform verifies the identity the set-up stored.
  auto verify = [&] {
    // The lookup uses namespace `admin`, while the credential reference seeded in SetUp says
    // `ws-admin`.
    auto stored = platform_.server_->Get("cloudidentities", "admin", own_identity);
    ASSERT_TRUE(stored);
    json::Value verified = json::Value::parse(*stored);
    // Only the status changes; the rest of the stored identity is written back as the command left
    // it.
    verified["status"]["identity"] = "verified";
    ASSERT_TRUE(platform_.server_->Put("cloudidentities", "admin", verified.dump()).ok());
  };
  // The next run uses the organisation's own identity, so it has to be verified first. The same
  // holds before the removal.
  verify();

  // Clears the requests only. The assignments and roles in the fake remain, and they are what the
  // second run must find.
  env_.fake->Server().ClearRequests();
  auto again = Run({"azorg"});
  ASSERT_TRUE(again.ok()) << again.error().Text() << "\n" << platform_.out_.str();
  // This is narrower than "no writes": the loop rules out billing, group member, management group
  // and role definition changes, and lets other Azure requests pass.
  int definition_writes = 0;
  for (const auto& w : AzureWrites()) {
    EXPECT_THAT(w, Not(HasSubstr("Microsoft.Billing")));
    EXPECT_THAT(w, Not(HasSubstr("/$links/members")));
    EXPECT_THAT(w, Not(HasSubstr("managementGroups")));
    definition_writes += w.find("/roleDefinitions/") != std::string::npos;
  }
  // The custom roles are read and found as they should be: none is sent again.
  EXPECT_EQ(definition_writes, 0);
  // Shows that zero definition writes means the roles were recognised, and not that there were
  // none to compare.
  EXPECT_FALSE(env_.fake->Definitions().empty());
  // Still one assignment each, so the repeated run added no duplicates.
  EXPECT_EQ(env_.fake->BillingRoleAssignments(kSection).size(), 1u);
  EXPECT_EQ(GroupAssignments().size(), 1u);
  verify();

  // The organisation's PUT requests are counted below, and those of the two set-up runs must not
  // be among them.
  platform_.server_->ClearRequests();
  auto removed = Run({"azorg", "--remove"});
  ASSERT_TRUE(removed.ok()) << removed.error().Text() << "\n" << platform_.out_.str();
  EXPECT_THAT(platform_.out_.str(), HasSubstr("SUCCESS - All roles have been removed"));
  EXPECT_TRUE(env_.fake->Applications().empty());
  org = platform_.Org("azorg");
  // Removal puts back the identity the organisation had before set-up, so it is not left pointing
  // at the one being deleted.
  EXPECT_EQ(org["spec"]["identityCred"],
            json::Value({{"namespace", "ws-admin"}, {"name", "cloudidentity-azure"}}));
  int org_puts = 0;
  for (const auto& w : platform_.Writes())
    org_puts += w.starts_with("PUT /api/v1alpha1/cloudorgs/");
  EXPECT_EQ(org_puts, 1) << "the organisation is written once, when it leaves its identity";
  // The created identity is gone too, which is possible only after the organisation has stopped
  // using it.
  EXPECT_FALSE(platform_.server_->Get("cloudidentities", "admin", own_identity));
}

// Each case breaks one tenant detail and expects the exact error, with no change to Azure or the
// platform. A check that ran after role creation would leave writes behind.
TEST_F(SetupCloudOrgAzureTest, TenantChecksComeBeforeAnyRole) {
  struct Case {
    json::Value tenant;
    std::string error;
  } cases[] = {
      {json::Value(), "must supply azure tenant information on account"},
      {[] {
         auto t = Tenant();
         t["agreementType"] = "EA";
         return t;
       }(),
       "cannot setup roles for account management for an enterprise agreement this time"},
      {[] {
         auto t = Tenant();
         // Here the field is absent, while the next case keeps its field but empties it, so both
         // forms of "missing" are covered.
         t.erase("invoiceSection");
         return t;
       }(),
       "missing azure tenant details required to setup subscription automation"},
      {[] {
         auto t = Tenant();
         t["ownerObjectID"] = "";
         return t;
       }(),
       "missing azure tenant OwnerObjectID (owner group) for subscription automation"},
  };
  for (const auto& c : cases) {
    // Replaces the stored organisation for each case, so no fault carries over from the one
    // before.
    SeedOrg(c.tenant);
    env_.fake->Server().ClearRequests();
    auto ran = Run({"azorg"});
    ASSERT_FALSE(ran.ok()) << c.error;
    EXPECT_EQ(ran.error().Text(), c.error);
    EXPECT_THAT(AzureWrites(), ::testing::IsEmpty()) << c.error;
    EXPECT_THAT(platform_.Writes(), ::testing::IsEmpty()) << c.error;
  }
}

TEST_F(SetupCloudOrgAzureTest, AnUnknownPrincipalGetsOneManagementGroupAttempt) {
  tq::testing::Answer unknown = tq::testing::Answer::Json(
      400,
      R"({"error":{"code":"PrincipalNotFound","message":"Principal 1234 does not exist in the directory 5678."}})");
  // The refusal is queued three times though one attempt is expected. A second or third attempt
  // would meet the same answer and show up in the count, instead of succeeding and hiding the
  // retry.
  env_.fake->Server().Enqueue("PUT",
                              "/providers/Microsoft.Management/managementGroups/mg-1/providers/"
                              "Microsoft.Authorization/roleAssignments/*",
                              unknown, 3);
  auto made = Run({"azorg"});
  ASSERT_FALSE(made.ok());
  // The user sees the attempt limit and not the PrincipalNotFound text from the answer.
  EXPECT_EQ(made.error().Text(), "reached max attempts");
  int attempts = 0;
  for (const auto& w : AzureWrites())
    attempts += w.find("managementGroups/mg-1") != std::string::npos;
  // One match means that the command gave up after its first refused assignment on the management
  // group.
  EXPECT_EQ(attempts, 1);
  EXPECT_THAT(platform_.out_.str(), Not(HasSubstr("SUCCESS")));
  // The roles made so far are recorded, without the set-up stamp.
  json::Value org = platform_.Org("azorg");
  EXPECT_FALSE(org["metadata"]
                   .value("annotations", json::Value::object())
                   .contains(std::string(common::kAnnotationSetupRolesLastRun)));
  // The three are None, CloudInfo and AccountFactory from SetUp: the roles were complete before
  // the management group step failed, and they stay recorded for a later removal.
  int recorded = 0;
  for (const auto& r : org["spec"]["roles"]) recorded += !r.value("assumeProviderRole", "").empty();
  EXPECT_EQ(recorded, 3) << org.dump();
}

}  // namespace
}  // namespace tq::cmd::cloudorg
