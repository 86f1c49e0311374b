// `tq setup cloudidentity` on Azure: the built tq signs in to the Azure
// fake with an operator's client secret and stores the platform's
// application credentials in the local platform server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "testing/azure_fakes.h"
#include "testing/e2e/onboarding_platform.h"
#include "testing/status_matchers.h"

namespace tq::testing {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// The secret is registered with the fake and given to tq in its environment, so the tests can look
// for this same text in the output to detect a leak.
constexpr const char* kOperatorSecret = "operator-secret-9f2c";
// The application and the custom role share this name, and Passwords and RoleExists find them by
// it. The expected summary text below spells it out again, so the two must change together.
constexpr const char* kApp = "tq-cloudidentity-azure-local";

// Holds one platform server and one Azure fake per test. What a run creates in either stays there
// for later runs of the same test, which is how rotation, a failed store and repeated removal are
// checked. Commands act through the built tq, while the checks read the state of the two servers
// directly.
class AzureIdentityE2E : public ::testing::Test {
 protected:
  // The fake has to be running before its addresses and CA file can be read, and the environment
  // file comes last because it contains those addresses. A failed step ends the test here, before
  // its body runs.
  void SetUp() override {
    TQ_ASSERT_OK(platform_.Start("tq-azure-identity"));
    TQ_ASSERT_OK_AND_ASSIGN(azure_, AzureFake::Start());
    azure_->AddClientSecret("operator-app", kOperatorSecret);
    // The two subscriptions belong to different tenants so that the stored tenant_id reveals which
    // one was used: sub-1 must give tenant-1 and sub-2 must give tenant-2.
    azure_->AddSubscription("sub-1", "tenant-1", "Development");
    azure_->AddSubscription("sub-2", "tenant-2", "Production");
    TQ_ASSERT_OK_AND_ASSIGN(ca_file_, azure_->Server().CaFile());
    nlohmann::json endpoints = {{"name", "fake"},
                                {"resourceManagerEndpoint", azure_->ArmUrl()},
                                {"activeDirectoryEndpoint", azure_->ArmUrl()},
                                {"graphEndpoint", azure_->GraphUrl()}};
    TQ_ASSERT_OK_AND_ASSIGN(env_file_, platform_.dir->Write("azure.json", endpoints.dump()));
  }

  // AZURESTACKCLOUD is the environment name for which Azure's client libraries take their
  // endpoints from the file in AZURE_ENVIRONMENT_FILEPATH, which sends the calls to the fake.
  // SSL_CERT_FILE lets the client accept the fake's certificate. Both paths are filled in by
  // SetUp.
  Env AzureEnv() const {
    return {{"AZURE_ENVIRONMENT", "AZURESTACKCLOUD"}, {"AZURE_ENVIRONMENT_FILEPATH", env_file_},
            {"AZURE_CLIENT_ID", "operator-app"},      {"AZURE_TENANT_ID", "tenant-1"},
            {"AZURE_CLIENT_SECRET", kOperatorSecret}, {"SSL_CERT_FILE", ca_file_}};
  }

  RunResult Run(std::vector<std::string> args) {
    return platform_.Run(std::move(args), AzureEnv());
  }

  // Asks the server anew on every call, so a result taken before a run can be compared with one
  // taken after it. No record gives nullopt; a record that is not valid JSON throws and fails the
  // test.
  std::optional<nlohmann::json> Stored() const {
    auto got = platform_.server->Get("cloudidentities", "admin", "cloudidentity-azure");
    if (!got) return std::nullopt;
    return nlohmann::json::parse(*got);
  }
  // With no record this gives an empty object, so value("client_id", "") yields the default. A
  // record without credentialsInputData gives null instead, and value() on null throws, so a test
  // that seeds such a record must not read fields through this.
  nlohmann::json Credentials() const {
    auto s = Stored();
    return s ? (*s)["spec"]["credentialsInputData"] : nlohmann::json::object();
  }
  // An empty result means either that the application does not exist or that it has no password.
  // Tests that expect a password therefore check for exactly one.
  std::vector<nlohmann::json> Passwords() const {
    for (const auto& a : azure_->Applications()) {
      if (a.value("displayName", "") == kApp) return azure_->PasswordsOf(a["objectId"]);
    }
    return {};
  }
  // Compares the name and ignores the owner written in the description, so a role of this name
  // that belongs to another installation counts as well.
  bool RoleExists() const {
    for (const auto& d : azure_->Definitions()) {
      if (d["properties"].value("roleName", "") == kApp) return true;
    }
    return false;
  }

  OnboardingPlatform platform_;
  std::unique_ptr<AzureFake> azure_;
  std::string ca_file_, env_file_;
};

TEST_F(AzureIdentityE2E, EachRunStoresAWorkingSecretAndRevokesTheOneBefore) {
  // Holds the secrets of earlier runs. It is empty in the first pass; in the second it holds the
  // first run's secret, which must no longer work.
  std::vector<std::string> secrets;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    // The debug trace is switched on so that the search for secrets below covers it as well as the
    // normal output.
    RunResult made = Run(
        {"setup", "cloudidentity", "-c", "azure", "--azure-subscription-id", "sub-1", "--debug"});
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    nlohmann::json creds = Credentials();
    const std::string client_id = creds.value("client_id", "");
    const std::string secret = creds.value("client_secret", "");
    // Stops here on an empty secret because every string contains the empty string, so the leak
    // check below would fail with a misleading message.
    ASSERT_FALSE(secret.empty());
    EXPECT_EQ(creds.value("tenant_id", ""), "tenant-1");
    // The summary must be the very end of standard output. The client ID in it comes from the
    // stored record, so the text shown to the operator and the stored credentials have to agree.
    EXPECT_THAT(made.out,
                EndsWith("\nSUMMARY\n-------\n\nAZURE APP (SP) NAME: tq-cloudidentity-azure-local\n"
                         "          CLIENT ID: " +
                         client_id +
                         "\n    SUBSCRIPTION ID: sub-1\n\n         CREDENTIAL: "
                         "cloudidentity-azure\n               NOTE: This command can safely be "
                         "re-run with the same options\n                     Credentials will be "
                         "rotated and updated in Tessary\n\n         NEXT STEPS: You will need to "
                         "create or update cloudaccess and roles\n                     to grant "
                         "access to tessary features\n\nSUCCESS - Please read instructions above "
                         "for next steps\n\n"));
    EXPECT_THAT(made.out, HasSubstr("Service principal \"" + client_id + "\" created"));
    // A removal finds the application through this annotation, so a record stored without it could
    // not be removed by the command later.
    EXPECT_EQ((*Stored())["metadata"]["annotations"]["corvane.io/cloudIdentity"], client_id);
    EXPECT_THAT(made.err, HasSubstr("cloudidentities")) << "the trace shows the write";
    for (const std::string& s : {secret, std::string(kOperatorSecret)}) {
      EXPECT_THAT(made.out + made.err, Not(HasSubstr(s)));
    }
    // The new secret must work, the older ones must be refused, and one password must be left.
    // After the second run that means the second secret works, the first does not, and the
    // application has not gathered two passwords.
    EXPECT_TRUE(azure_->AppSecretWorks(client_id, secret));
    for (const auto& old : secrets) EXPECT_FALSE(azure_->AppSecretWorks(client_id, old));
    EXPECT_EQ(Passwords().size(), 1u);
    secrets.push_back(secret);
  }
  EXPECT_TRUE(RoleExists());
  EXPECT_EQ(azure_->Applications().size(), 1u) << "the second run reuses the application";
}

// Every AZURE_ variable of this process, so a run can be made without any.
std::vector<std::string> AzureVariables() {
  // The names are copied out of the environment without their values: "AZURE_TENANT_ID=t" gives
  // "AZURE_TENANT_ID".
  std::vector<std::string> names;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    // Searching backwards from position 0 can match only at the start, so MY_AZURE_X is not taken.
    if (entry.rfind("AZURE_", 0) == 0) names.emplace_back(entry.substr(0, entry.find('=')));
  }
  return names;
}

// Access is reported only after the login has given a token; a login that
// cannot fails with its own error before anything is asked of Azure.
TEST_F(AzureIdentityE2E, AccessIsReportedOnlyOnceTheLoginGivesAToken) {
  constexpr const char* kPlanted = "planted-secret-51c7";
  // The write returns the path of the file, and its parent is the directory wanted for PATH. As
  // the whole PATH is replaced, a command-line tool installed on the machine cannot be found.
  TQ_ASSERT_OK_AND_ASSIGN(std::string empty_bin, platform_.dir->Write("empty-bin/.keep", ""));
  empty_bin = std::filesystem::path(empty_bin).parent_path().string();
  // A command-line tool that has no login, as the real one answers then.
  TQ_ASSERT_OK_AND_ASSIGN(
      std::string az,
      platform_.dir->Write("az-bin/az",
                           "#!/bin/sh\necho \"ERROR: Please run 'az login' to setup account.\" "
                           ">&2\nexit 1\n"));
  // Without the execute permission the lookup would pass the script over, and this case would end
  // with the "not found" error of the case before it.
  std::filesystem::permissions(az, std::filesystem::perms::owner_all);
  const std::string az_bin = std::filesystem::path(az).parent_path().string();
  // Differs from the working environment in the secret alone, so the refusal can come from nothing
  // else.
  Env refused = AzureEnv();
  for (auto& [k, v] : refused) {
    if (k == "AZURE_CLIENT_SECRET") v = kPlanted;
  }
  struct Case {
    std::string name;
    Env env;
    // True withholds the AZURE_ variables of the test's own process. Otherwise variables set on
    // the machine could provide a login and the command-line tool would not be tried.
    bool without_azure_variables;
    std::string error;  // empty: succeeds
  };
  const std::vector<Case> cases = {
      {"neither variables nor the command-line tool",
       {{"PATH", empty_bin}},
       true,
       "Invoking Azure CLI failed: exec: \"az\": executable file not found in $PATH"},
      {"a command-line tool without a login",
       {{"PATH", az_bin}},
       true,
       "Invoking Azure CLI failed with the following error: ERROR: Please run 'az login' to "
       "setup account."},
      {"a refused client secret", refused, false,
       "client secret: token request failed with status 401: invalid_client: AADSTS7000215: "
       "Invalid client secret provided."},
      {"a working client secret", AzureEnv(), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fake, so its log is emptied to let the request check at the end of the
    // loop see this run alone.
    azure_->Server().ClearRequests();
    RunResult r = platform_.Run(
        {"setup", "cloudidentity", "-c", "azure", "--azure-subscription-id", "sub-1", "--debug"},
        c.env, c.without_azure_variables ? AzureVariables() : std::vector<std::string>{});
    // Expected in failing cases too: the check is announced before the login is tried, and only
    // its success has to wait for a token.
    EXPECT_THAT(r.out, HasSubstr("Checking Azure access"));
    for (const char* secret : {kPlanted, kOperatorSecret}) {
      EXPECT_THAT(r.out + r.err, Not(HasSubstr(secret)));
    }
    if (c.error.empty()) {
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      EXPECT_THAT(r.out, HasSubstr("Azure access OK"));
      // A run that succeeds goes on to use Azure after signing in, so the request check below does
      // not apply to it.
      continue;
    }
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("Azure access OK")));
    EXPECT_THAT(r.err, EndsWith("Error: " + c.error + "\n")) << "the login's own error";
    // An empty log passes too, which fits the cases where no token could be requested because the
    // command-line tool gave no login.
    for (const auto& req : azure_->Server().Requests()) {
      EXPECT_THAT(req.path, HasSubstr("/oauth2/token")) << "only the sign-in reached Azure";
    }
  }
}

TEST_F(AzureIdentityE2E, ARefusedStoreKeepsTheOldSecretAndWithdrawsTheNewOne) {
  ASSERT_EQ(
      Run({"setup", "cloudidentity", "-c", "azure", "--azure-subscription-id", "sub-1"}).exit_code,
      0);
  const nlohmann::json before = Credentials();
  const std::string client_id = before.value("client_id", "");
  // Remembers which password belongs to the first run. at() throws if there is none, which fails
  // the test instead of reading past the end.
  const std::string old_key = Passwords().at(0).value("keyId", "");
  // Added after the first run so that its store succeeds. The fault is limited to PUT on this one
  // record, and the high count keeps a repeated attempt from getting through after a first
  // refusal.
  platform::Fault refused;
  refused.method = "PUT";
  refused.path = "workspaces/admin/cloudidentities/cloudidentity-azure";
  refused.status = 500;
  refused.count = 100;
  platform_.server->AddFault(refused);
  RunResult failed =
      Run({"setup", "cloudidentity", "-c", "azure", "--azure-subscription-id", "sub-1", "--debug"});
  EXPECT_EQ(failed.exit_code, 1) << failed.out << failed.err;
  EXPECT_THAT(failed.out, Not(HasSubstr("SUMMARY")));
  EXPECT_EQ(Credentials(), before) << "the platform keeps what it had";
  EXPECT_TRUE(azure_->AppSecretWorks(client_id, before.value("client_secret", "")));
  auto left = Passwords();
  ASSERT_EQ(left.size(), 1u) << "the unstored password is gone";
  // The count alone would also be right if the old password had been deleted and the new one kept,
  // so the key ID has to show that the survivor is the old one.
  EXPECT_EQ(left[0].value("keyId", ""), old_key);
  EXPECT_THAT(failed.out + failed.err, Not(HasSubstr(before.value("client_secret", ""))));
}

TEST_F(AzureIdentityE2E, RemoveKeepsTheRecordUntilThePrincipalIsGone) {
  ASSERT_EQ(
      Run({"setup", "cloudidentity", "-c", "azure", "--azure-subscription-id", "sub-1"}).exit_code,
      0);
  // One answer is queued, so the first removal is refused and the same command succeeds when
  // repeated. The star stands for the principal's ID, which the test does not know.
  azure_->Server().Enqueue(
      "DELETE", "/graph/tenant-1/servicePrincipals/*",
      Answer::Json(403, R"({"odata.error":{"code":"Authorization_RequestDenied","message":)"
                        R"({"lang":"en","value":"Insufficient privileges to complete the )"
                        R"(operation."}}})"));
  RunResult failed = Run(
      {"setup", "cloudidentity", "-c", "azure", "--azure-subscription-id", "sub-1", "--remove"});
  EXPECT_EQ(failed.exit_code, 1) << failed.out << failed.err;
  EXPECT_THAT(failed.err, HasSubstr("failed to delete service principal"));
  // The record carries the application's ID, which the next removal needs to finish the work.
  EXPECT_TRUE(Stored()) << "a principal that still holds a secret stays recorded";
  EXPECT_EQ(azure_->ServicePrincipals().size(), 1u);

  RunResult removed = Run(
      {"setup", "cloudidentity", "-c", "azure", "--azure-subscription-id", "sub-1", "--remove"});
  ASSERT_EQ(removed.exit_code, 0) << removed.out << removed.err;
  EXPECT_FALSE(Stored());
  EXPECT_TRUE(azure_->Applications().empty());
  EXPECT_TRUE(azure_->ServicePrincipals().empty());
  EXPECT_FALSE(RoleExists());
  EXPECT_TRUE(azure_->Assignments().empty());
  // The assignment was still there for this second removal to delete, so the refused attempt must
  // have stopped before reaching it.
  EXPECT_THAT(removed.out, HasSubstr("Successfully deleted 1 role assignment(s)"));
  EXPECT_THAT(removed.out, HasSubstr("Successfully deleted Azure role"));
  EXPECT_THAT(removed.out, HasSubstr("Deleted cloud credential"));

  // Removing what is already gone counts as success: the exit code is 0 and the output says why
  // nothing was done.
  RunResult again = Run(
      {"setup", "cloudidentity", "-c", "azure", "--azure-subscription-id", "sub-1", "--remove"});
  ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_THAT(again.out, HasSubstr("Cannot remove Azure user identity as the cloud credential no "
                                   "longer exists in Tessary"));
  EXPECT_THAT(again.out, HasSubstr("Cloud credential does not exist in Tessary (or has already "
                                   "been deleted) so cannot be removed"));
}

TEST_F(AzureIdentityE2E, ARemovalLeavesAnotherInstallationsRoleOfTheNameAndSaysSo) {
  ASSERT_EQ(
      Run({"setup", "cloudidentity", "-c", "azure", "--azure-subscription-id", "sub-1"}).exit_code,
      0);
  // The custom role of that name now names another installation.
  nlohmann::json def = azure_->Definitions().at(0);
  // Confirms the marker that tq writes before the test alters it. The owner then changes from
  // CloudIdentity/local to CloudIdentity/x while the role's name stays the same, so only the
  // marker can explain a different outcome.
  EXPECT_EQ(def["properties"]["description"],
            "Minimal Tessary permissions [tessary-owner=CloudIdentity/local]");
  def["properties"]["description"] = "Minimal Tessary permissions [tessary-owner=CloudIdentity/x]";
  azure_->PutDefinition(def);
  RunResult removed = Run(
      {"setup", "cloudidentity", "-c", "azure", "--azure-subscription-id", "sub-1", "--remove"});
  ASSERT_EQ(removed.exit_code, 0) << removed.out << removed.err;
  EXPECT_THAT(removed.out, HasSubstr(std::string("left in place: role definition ") + kApp +
                                     ", not made by CloudIdentity/local"));
  EXPECT_THAT(removed.out, Not(HasSubstr("Successfully deleted Azure role")));
  EXPECT_TRUE(RoleExists());
  EXPECT_EQ(azure_->Assignments().size(), 1u) << "its assignment stays with it";
  EXPECT_TRUE(azure_->Applications().empty()) << "the installation's own application goes";
  EXPECT_FALSE(Stored());
}

TEST_F(AzureIdentityE2E, ARemovalNeedsTheApplicationRecordedOnTheIdentity) {
  // A record as it might exist without a setup run: it has no annotations, so nothing in it names
  // the application. The namespace ws-admin is where the workspace admin is looked up by Stored.
  nlohmann::json bare = {{"apiVersion", "cloudaccess.corvane.io/v2beta1"},
                         {"kind", "CloudIdentity"},
                         {"metadata", {{"name", "cloudidentity-azure"}, {"namespace", "ws-admin"}}},
                         {"spec", {{"name", "x"}, {"cloud", "azure"}}}};
  ASSERT_TRUE(platform_.server->Seed(bare.dump()).ok());
  RunResult r = Run(
      {"setup", "cloudidentity", "-c", "azure", "--azure-subscription-id", "sub-1", "--remove"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("annotation \"corvane.io/cloudIdentity\" not found - unable to "
                               "determine Azure application identifier"));
  // Not even a sign-in may be sent, so the annotation has to be checked before the login.
  EXPECT_TRUE(azure_->Server().Requests().empty()) << "no Azure call";
  EXPECT_TRUE(Stored());
}

// ---- Questions on a terminal ---------------------------------------------

class AzureIdentityPtyE2E : public AzureIdentityE2E {
 protected:
  // Answers the questions of a run whose cloud is chosen at the prompt, up
  // to the subscription, which is typed.
  std::unique_ptr<PtyProcess> StartChoosingAzure(const std::string& typed) {
    auto p = platform_.StartOnPty({"setup", "cloudidentity"}, AzureEnv());
    // A fatal assertion cannot be used in a function that returns a value, so a failed start is
    // passed on as null and the callers assert on it.
    if (p == nullptr) return nullptr;
    EXPECT_TRUE(p->WaitForText("Choose cloud provider for identity")) << p->Output();
    // Azure is two steps below the entry where the cursor starts. Waiting for each question before
    // sending keys keeps an answer from reaching the wrong prompt.
    EXPECT_TRUE(p->Send(std::string(kDown) + kDown + "\r").ok());
    EXPECT_TRUE(p->WaitForText("Enter Azure subscription ID")) << p->Output();
    EXPECT_TRUE(p->Send(typed + "\r").ok());
    EXPECT_TRUE(p->WaitForText("Azure subscription ID: " + typed)) << p->Output();
    return p;
  }
  void ExpectDone(PtyProcess& p, const std::string& subscription, const std::string& tenant) {
    // A failed assertion here leaves this helper but not the calling test, which carries on with
    // its next check.
    ASSERT_TRUE(p.WaitForText("SUCCESS - Please read instructions")) << p.Output();
    EXPECT_EQ(p.Wait(), 0) << p.Output();
    EXPECT_EQ(Credentials().value("tenant_id", ""), tenant);
    EXPECT_THAT(p.Output(), HasSubstr("SUBSCRIPTION ID: " + subscription));
    EXPECT_THAT(p.Output(), Not(HasSubstr(Credentials().value("client_secret", "?"))));
  }
};

TEST_F(AzureIdentityPtyE2E, TheTypedSubscriptionIsConfirmed) {
  // The last answer is Enter alone, so it also shows that yes is the default. The second and third
  // passes run against the identity that the first one stored.
  for (const char* yes : {"Yes\r", "y\r", "\r"}) {
    SCOPED_TRACE(yes);
    auto p = StartChoosingAzure("sub-1");
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->WaitForText("Use the subscription: Development (sub-1)")) << p->Output();
    TQ_ASSERT_OK(p->Send(yes));
    ExpectDone(*p, "sub-1", "tenant-1");
    EXPECT_THAT(p->Output(), Not(HasSubstr("Select a subscription")));
  }
}

TEST_F(AzureIdentityPtyE2E, ADeclinedOrUnlistedSubscriptionLeadsToThePickList) {
  struct Case {
    std::string typed;
    bool confirmed;  // offered for confirmation first
  };
  // Both pick the second subscription from the list.
  for (const Case& c : {Case{"sub-1", true}, Case{"sub-9", false}}) {
    SCOPED_TRACE(c.typed);
    auto p = StartChoosingAzure(c.typed);
    ASSERT_NE(p, nullptr);
    if (c.confirmed) {
      ASSERT_TRUE(p->WaitForText("Use the subscription: Development (sub-1)")) << p->Output();
      TQ_ASSERT_OK(p->Send("no\r"));
    }
    ASSERT_TRUE(p->WaitForText("Select a subscription")) << p->Output();
    // The second entry must be on screen before the key that moves down to it is sent.
    ASSERT_TRUE(p->WaitForText("Production:sub-2")) << p->Output();
    EXPECT_THAT(p->Output(), HasSubstr("Development:sub-1"));
    // Must be true for sub-1 and false for sub-9, so this also catches a confirmation offered for
    // an unknown subscription.
    EXPECT_EQ(p->Output().find("Use the subscription") != std::string::npos, c.confirmed);
    TQ_ASSERT_OK(p->Send(std::string(kDown) + "\r"));
    // The environment names tenant-1, yet tenant-2 must be stored: the tenant follows the
    // subscription picked, not the one used to sign in.
    ExpectDone(*p, "sub-2", "tenant-2");
  }
}

}  // namespace
}  // namespace tq::testing
