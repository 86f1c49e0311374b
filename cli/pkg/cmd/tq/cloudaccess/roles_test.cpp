// Role removal with the operator's login against the AWS emulator and the
// local platform server.
#include "cli/pkg/cmd/tq/cloudaccess/roles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/pkg/cmd/utils/progress.h"
#include "cli/pkg/cmd/utils/request.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "lib/aws/iam.h"
#include "lib/azure/client.h"
#include "lib/json/json.h"
#include "pkg/apiserver/types/wire.h"
#include "pkg/client/client.h"
#include "pkg/client/tqclient.h"
#include "pkg/common/keys.h"
#include "pkg/utils/azureclient/authorization/authorization.h"
#include "pkg/utils/cloud/aws/iam.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"
#include "server/cloudaccess/providers/aws/provider.h"
#include "server/cloudaccess/roles/awsroles/roles.h"
#include "testing/aws_moto_fixture.h"
#include "testing/azure_env.h"
#include "testing/command_harness.h"
#include "testing/progress_lines.h"
#include "testing/scoped_env.h"

namespace tq::cmd::cloudaccess {
namespace {

namespace awsutil = ::tq::utils::cloud::aws;
using ::testing::HasSubstr;

// The harness, with objects stored as the platform holds them.
struct Platform : tq::testing::CommandPlatform {
  // Creates the object through the client, under the short workspace name: `ws` is "dev" while the
  // object's own namespace is "ws-dev". ASSERT_* needs a void function, and a failure ends only
  // this helper, so the calling test runs on with the object absent.
  void Store(std::string_view kind, std::string_view ws, const auto& object) {
    auto row = utils::LookupResource(kind);
    ASSERT_TRUE(row.ok());
    auto req = utils::ClientWithWorkspaceResource(*client_, std::string(ws), *row);
    auto r = req.Payload(object).Create().Error();
    ASSERT_TRUE(r.ok()) << r.error().Text();
  }
};

// Holds one AWS config and the platform identity it relies on. SetUp only fills them in; each test
// stores them itself, so it can alter either one first, as the test with an unverified identity
// does. Set-up and removal both work on `config_` by reference, so what one call records there is
// what the next one starts from.
class CloudRolesTest : public awsutil::MotoTest {
 protected:
  void SetUp() override {
    MotoTest::SetUp();
    // A skip or a fatal failure in the base SetUp returns only from that function, so it has to be
    // checked here before the platform is started.
    if (IsSkipped() || HasFatalFailure()) return;
    platform_.StartHarness({.server = tq::testing::NoAuth(), .workspace = "dev"});
    config_.metadata.name = "aws-dev";
    config_.metadata.namespace_ = "ws-dev";
    config_.spec.name = "aws-dev";
    config_.spec.cloud = "aws";
    config_.spec.identifier = "123456789012";
    // The config names no identity, so the removal falls back on the cloud's default one. This
    // name and the namespace ws-admin must match that default, or the lookup finds nothing.
    identity_.metadata.name = "cloudidentity-aws";
    identity_.metadata.namespace_ = "ws-admin";
    identity_.spec.cloud = "aws";
    identity_.status.identity = "arn:aws:iam::123456789012:role/tq-platform";
  }
  void Store(std::string_view kind, std::string_view ws, const auto& object) {
    platform_.Store(kind, ws, object);
  }
  // Takes the real AWS provider's roles for "linked" and keeps three of them in the provider's
  // order. The documents and features under test are therefore the provider's own, while the
  // number of IAM calls stays small.
  std::vector<common::CloudAccessRoleInfo> Roles() {
    server::cloudaccess::providers::aws::AWSProvider p;
    std::vector<common::CloudAccessRoleInfo> out;
    for (const auto& r : p.SupportedRoles("linked")) {
      if (r.role == "ClusterManager" || r.role == "NetworkManager" || r.role == "DNSZoneManager") {
        out.push_back(r);
      }
    }
    return out;
  }

  // Built afresh on each call, so a document broken for one set-up does not carry over to the
  // next.
  apiserver::types::CloudAccessProviderMeta Meta() {
    apiserver::types::CloudAccessProviderMeta meta;
    meta.name = "aws";
    meta.account_roles = Roles();
    if (broken_document_) {
      for (auto& role : meta.account_roles) {
        // Cuts the role's first document off after its first key, which leaves text that no JSON
        // parser accepts. The role needs at least one permission for begin() to be valid.
        if (role.role == "ClusterManager") role.permissions.begin()->second = "{\"Version\":";
      }
    }
    return meta;
  }
  // Read each time Meta() runs, so a test can switch it between two set-ups.
  bool broken_document_ = false;
  // Every feature the three roles serve.
  std::vector<std::string> Features() {
    std::vector<std::string> out;
    for (const auto& role : Roles()) {
      for (const auto& f : role.feature) {
        // Roles may share a feature. Listing each once makes the size of this list comparable with
        // the features stored on the config.
        if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
      }
    }
    return out;
  }
  // Reads the server's copy instead of `config_`, so a test sees what was really written back. The
  // config must have been stored before, as the result is dereferenced unchecked.
  json::Value Stored() {
    return json::Value::parse(*platform_.server_->Get("cloudaccessconfigs", "dev", "aws-dev"));
  }
  // The identifier "local" becomes the last part of the role names, as in
  // tq-ClusterManager-dev-local. A removal that follows passes the same identifier.
  Result<void> SetupConfig() {
    auto typed = client::NewTQClient(platform_.client_);
    apiserver::types::ServerInfo info;
    info.instance_identifier = "local";
    return SetupRoles(Background(), r_, *platform_.client_, *typed, config_, info, Meta(),
                      Features());
  }
  // An action that starts with neither Get nor List counts as a write: from GetRole, CreatePolicy
  // and ListRoles only CreatePolicy is kept.
  static std::vector<std::string> IamWrites(const std::vector<std::string>& actions) {
    std::vector<std::string> out;
    for (const auto& a : actions) {
      if (!a.starts_with("Get") && !a.starts_with("List")) out.push_back(a);
    }
    return out;
  }

  tq::testing::ScopedFakeAwsKeys aws_keys_;
  Platform platform_;
  // Holds a pointer to `platform_.out_`, so it must stay declared after `platform_`: members are
  // built in declaration order and destroyed in reverse.
  utils::CliProgressReporter r_ = utils::Progress({utils::WithWriter(&platform_.out_)});
  apis::cloudaccess::v2beta1::CloudAccessConfig config_;
  apis::cloudaccess::v2beta1::CloudIdentity identity_;
};

// Runs the same set-up twice on one config. The first run has to stamp and write it, and the
// second has to find all of it in place.
TEST_F(CloudRolesTest, SetupStampsTheConfigAndARerunMakesNoIamWrite) {
  Store("CloudIdentity", "admin", identity_);
  Store("CloudAccessConfig", "dev", config_);
  auto first = SetupConfig();
  ASSERT_TRUE(first.ok()) << first.error().Text();
  json::Value stored = Stored();
  EXPECT_TRUE(stored["metadata"]["annotations"].contains("corvane.io/setupRolesLastRun"));
  EXPECT_EQ(stored["spec"]["features"].size(), Features().size());
  EXPECT_THAT(platform_.out_.str(), HasSubstr("Updating cloud access config: ws-dev/aws-dev"));
  EXPECT_THAT(platform_.out_.str(), HasSubstr("SUCCESS - All required roles are created"));
  awsutil::IamClient iam{session_, std::make_shared<::tq::aws::IAM>(session_), ""};
  // The name joins the role, the workspace and the instance identifier: ClusterManager, dev and
  // local.
  auto role = iam.svc->GetRole(Background(), "tq-ClusterManager-dev-local");
  EXPECT_TRUE(role.ok()) << role.error().Text();

  // Drops the first run's calls, so that Actions() below covers the second run alone.
  Proxy().Clear();
  auto second = SetupConfig();
  ASSERT_TRUE(second.ok()) << second.error().Text();
  // ElementsAre() without arguments matches only an empty list, and a failure prints the writes
  // that were made.
  EXPECT_THAT(IamWrites(Actions()), ::testing::ElementsAre());
  EXPECT_EQ(Stored()["spec"]["features"].size(), Features().size()) << "features not repeated";
}

// Breaks a set-up half-way and checks that the config written back is enough for a removal to
// clear all that was made.
TEST_F(CloudRolesTest, APartialSetUpIsWrittenBackAndRemovedWhole) {
  Store("CloudIdentity", "admin", identity_);
  Store("CloudAccessConfig", "dev", config_);
  // The set-up fails at its third policy: two are made and recorded.
  Proxy().AddFault({"CreatePolicy", 1, 400, "InvalidInput", "boom", /*skip=*/2});
  auto made = SetupConfig();
  ASSERT_FALSE(made.ok());
  const std::string objs(common::kAnnotationCloudRoleObjs);
  json::Value partial = Stored();
  // The policy name carries the instance but no workspace, unlike the role names checked below.
  EXPECT_THAT(partial["metadata"]["annotations"].value(objs, ""),
              HasSubstr("policy/tq-ClusterManager-local"));
  // The stamp and the features stand for a finished set-up, so neither may appear after a failure,
  // even though the recorded objects do.
  EXPECT_FALSE(partial["metadata"]["annotations"].contains("corvane.io/setupRolesLastRun"));
  EXPECT_TRUE(partial["spec"].value("features", json::Value::array()).empty());

  awsutil::IamClient iam{session_, std::make_shared<::tq::aws::IAM>(session_), ""};
  const char* made_roles[] = {"tq-ClusterManager-dev-local", "tq-DNSZoneManager-dev-local"};
  for (const char* role : made_roles) {
    ASSERT_TRUE(iam.svc->GetRole(Background(), role).ok()) << role;
  }

  // Both recordings and the output are emptied, so the checks below see the removal alone. The
  // check on the first request depends on this.
  platform_.server_->ClearRequests();
  Proxy().Clear();
  platform_.out_.str("");
  apiserver::types::ServerInfo info;
  info.instance_identifier = "local";
  // `config_` still holds what the failed set-up recorded on it, and the removal works from that
  // record.
  auto removed = RemoveRoles(Background(), *platform_.client_, r_, config_, info);
  ASSERT_TRUE(removed.ok()) << removed.error().Text();
  for (const char* role : made_roles) {
    EXPECT_TRUE(awsutil::IsAWSErr(iam.svc->GetRole(Background(), role).error(), "NoSuchEntity"))
        << role;
  }
  // The annotation stays on the config with an empty value; the key itself is not dropped. That
  // the config can still be read here also shows that the DELETE sent first did not take it away.
  EXPECT_EQ(Stored()["metadata"]["annotations"][objs], "") << "the record matches the cloud";
  EXPECT_THAT(platform_.out_.str(), HasSubstr("SUCCESS - All roles have been removed"));
  std::vector<std::string> sent;
  for (const auto& req : platform_.server_->Requests()) sent.push_back(req.method + " " + req.path);
  // Only the method and path are compared. The request has to come before the others so that a
  // refusal by the platform stops the removal while the roles are still there.
  EXPECT_EQ(sent.front(), "DELETE /api/v1alpha1/workspaces/dev/cloudaccessconfigs/aws-dev")
      << "the dry run first";
}

// Covers two kinds of leftover. A role of another owner is reported and does not count against the
// removal, while a policy of the config's own that stays behind withholds the success line.
TEST_F(CloudRolesTest, ARemovalNamesAnotherOwnersRoleItLeftAndAnOwnPolicyBlocksItsSuccess) {
  Store("CloudIdentity", "admin", identity_);
  Store("CloudAccessConfig", "dev", config_);
  ASSERT_TRUE(SetupConfig().ok());
  // The installer's node-group role, named in this config's record.
  awsutil::IamClient installer{session_, std::make_shared<::tq::aws::IAM>(session_), ""};
  // Makes the role tessary-compute-eks-nodepool, the name used in the record below and in the
  // expected output.
  ASSERT_TRUE(installer.EnsureEKSNodePoolRole(Background(), "tessary-compute", {}).ok());
  // Guards the index on the next line, which would be undefined behaviour on an empty vector.
  ASSERT_FALSE(config_.spec.roles.empty());
  config_.spec.roles[0].assume_provider_role =
      "arn:aws:iam::123456789012:role/tessary-compute-eks-nodepool";
  // And one policy of its own that AWS keeps (still attached).
  Proxy().AddFault({"DeletePolicy", 1, 409, "DeleteConflict", "attached"});

  platform_.out_.str("");
  apiserver::types::ServerInfo info;
  info.instance_identifier = "local";
  auto removed = RemoveRoles(Background(), *platform_.client_, r_, config_, info);
  // Objects left in place are told in the output and not as an error, so the result is still ok.
  ASSERT_TRUE(removed.ok()) << removed.error().Text();
  const std::string out = platform_.out_.str();
  EXPECT_THAT(out, HasSubstr("left in place: role tessary-compute-eks-nodepool, made by another "
                             "owner, not by this config\n"));
  // The count is 1 although two objects stay: the other owner's role has its own line above and is
  // not part of this number.
  EXPECT_THAT(out, HasSubstr("Removal finished with 1 left in place:\n  policy tq-"));
  EXPECT_THAT(out, HasSubstr(", still attached\n"));
  EXPECT_THAT(out, ::testing::Not(HasSubstr("SUCCESS - All roles have been removed")));
  EXPECT_THAT(out, ::testing::Not(HasSubstr("have been removed from AWS")));
  // Asks IAM itself, since the output alone would not prove that the role survived.
  EXPECT_TRUE(installer.svc->GetRole(Background(), "tessary-compute-eks-nodepool").ok());

  // The next removal takes the policy: its success line.
  config_.metadata.resource_version = Stored()["metadata"].value("resourceVersion", "");
  platform_.out_.str("");
  // The fault covered one DeletePolicy call, so this time the policy can go.
  removed = RemoveRoles(Background(), *platform_.client_, r_, config_, info);
  ASSERT_TRUE(removed.ok()) << removed.error().Text();
  EXPECT_THAT(platform_.out_.str(), HasSubstr("SUCCESS - All roles have been removed"));
  EXPECT_TRUE(installer.svc->GetRole(Background(), "tessary-compute-eks-nodepool").ok());
}

// The platform's documents come from its answer: one that does not parse
// is an error naming its role, on the path that creates the policy and on
// the one that compares it, and is never sent.
TEST_F(CloudRolesTest, APlatformPolicyDocumentThatDoesNotParseIsAnErrorNotAPanic) {
  Store("CloudIdentity", "admin", identity_);
  Store("CloudAccessConfig", "dev", config_);
  // In the first pass no policy exists, so the broken document meets the creating path. In the
  // second a sound set-up runs first, so the same document meets the comparing path.
  for (bool existing : {false, true}) {
    if (existing) {
      // The first pass left the flag on, and the set-up that prepares the second pass needs sound
      // documents.
      broken_document_ = false;
      ASSERT_TRUE(SetupConfig().ok());
    }
    broken_document_ = true;
    // Must come after the sound set-up, whose own CreatePolicy calls would otherwise fail the
    // checks below.
    Proxy().Clear();
    auto r = SetupConfig();
    ASSERT_FALSE(r.ok()) << existing;
    EXPECT_THAT(r.error().Text(), HasSubstr("of role ClusterManager is not valid JSON"))
        << existing;
    // Only the two calls that carry a policy document are ruled out; other writes are not judged
    // here.
    for (const auto& a : IamWrites(Actions())) {
      EXPECT_NE(a, "CreatePolicy") << existing;
      EXPECT_NE(a, "CreatePolicyVersion") << existing;
    }
  }
}

TEST_F(CloudRolesTest, AnUnverifiedIdentityStopsBeforeTheCloud) {
  // The identity exists but reports no value in its status, which is how an unverified one looks.
  // It is cleared before the store so that the platform holds it that way.
  identity_.status.identity.clear();
  Store("CloudIdentity", "admin", identity_);
  Store("CloudAccessConfig", "dev", config_);
  Proxy().Clear();
  // An empty ServerInfo is enough, because the removal ends before any role is looked at.
  auto removed = RemoveRoles(Background(), *platform_.client_, r_, config_, {});
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error().Text(),
            "cannot retrieve identity from cloudidentity ws-admin/cloudidentity-aws status - "
            "please try again later");
  // The proxy was cleared just before, so an empty list means that not one AWS call was made.
  EXPECT_TRUE(Actions().empty());

  // Names an identity that was never stored. Both the namespace and the name are set, because an
  // incomplete reference would fall back on the default identity, which does exist.
  auto other = config_;
  other.spec.identity_cred.namespace_ = "ws-dev";
  other.spec.identity_cred.name = "other";
  auto missing = RemoveRoles(Background(), *platform_.client_, r_, other, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().Text(),
              HasSubstr("unable to get cloud credential ws-dev/other required for account "
                        "ws-dev/aws-dev: "));
}

// Shows that a removal which cannot sign in to the cloud leaves the platform's objects as they
// were.
TEST_F(CloudRolesTest, AGcpAccountWithoutALoginChangesNothing) {
  config_.metadata.name = "gcp-dev";
  config_.spec.name = "gcp-dev";
  config_.spec.cloud = "gcp";
  // Follows the config's new cloud, so that the default identity is found and the removal gets as
  // far as the login.
  identity_.metadata.name = "cloudidentity-gcp";
  Store("CloudIdentity", "admin", identity_);
  Store("CloudAccessConfig", "dev", config_);
  // Google's default login takes this variable first, and a path to an absent file is an error, so
  // a login present on the test machine is not used instead.
  tq::testing::ScopedEnv creds("GOOGLE_APPLICATION_CREDENTIALS", "/nonexistent/key.json");
  platform_.server_->ClearRequests();
  auto removed = RemoveRoles(Background(), *platform_.client_, r_, config_, {});
  ASSERT_FALSE(removed.ok());
  EXPECT_THAT(removed.error().Text(), HasSubstr("GOOGLE_APPLICATION_CREDENTIALS"));
  EXPECT_THAT(platform_.out_.str(), HasSubstr("Checking GCP access ..."));
  for (const auto& req : platform_.server_->Requests()) {
    // The check before a removal is a DELETE with dryRun=All, which changes nothing. A request
    // that is neither this nor a GET would be a change.
    EXPECT_TRUE(req.method == "GET" || req.query == "dryRun=All") << req.method << " " << req.path;
  }
}

// The operator signs in to the Azure fake with client variables; the role
// package's real manager makes the service principal and its custom role.
class AzureCloudRolesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The same id and secret as in the AZURE_CLIENT_* variables below; the sign-in works only
    // while the two pairs agree.
    env_.fake->AddClientSecret("operator", "operator-secret");
    platform_.StartHarness({.server = tq::testing::NoAuth(), .workspace = "dev"});
    config_.metadata.name = "azure-dev";
    config_.metadata.namespace_ = "ws-dev";
    config_.spec.name = "azure-dev";
    config_.spec.cloud = "azure";
    config_.spec.identifier = "sub-1";
    config_.spec.org_identifier = "tenant-1";
    ca::CloudIdentity identity;
    identity.metadata.name = "cloudidentity-azure";
    identity.metadata.namespace_ = "ws-admin";
    identity.spec.cloud = "azure";
    identity.status.identity = "operator";
    Store("CloudIdentity", "admin", identity);
    Store("CloudAccessConfig", "dev", config_);
    auto stored = platform_.server_->Get("cloudaccessconfigs", "dev", "azure-dev");
    // The platform gives the object its uid when it is stored, so the local copy takes it from
    // there; "uid-1" serves only when the answer has none.
    config_.metadata.uid = json::Value::parse(*stored)["metadata"].value("uid", "uid-1");
  }
  void Store(std::string_view kind, std::string_view ws, const auto& object) {
    platform_.Store(kind, ws, object);
  }
  // One role with one feature and one document, so a set-up makes exactly one application and one
  // role definition.
  apiserver::types::CloudAccessProviderMeta Meta() {
    common::CloudAccessRoleInfo role;
    role.name = "Network";
    role.role = "NetworkManager";
    role.feature = {"Provisioning"};
    // The two raw strings join into a single JSON document. Its scope "/other" is not the
    // subscription sub-1 that the config names.
    std::string doc = R"({"roleName":"x","assignableScopes":["/other"],)"
                      R"("permissions":[{"actions":["Microsoft.Network/*"]}]})";
    role.permissions["NetworkManager"] = doc;
    apiserver::types::CloudAccessProviderMeta meta;
    meta.name = "azure";
    meta.account_roles = {role};
    return meta;
  }
  // Lists the methods of requests to cloud identities since the server's last ClearRequests(),
  // without the reads. The config's own requests go to another path and are not counted.
  std::vector<std::string> Identities() {
    std::vector<std::string> out;
    for (const auto& r : platform_.server_->Requests()) {
      if (r.method != "GET" && r.path.find("/cloudidentities") != std::string::npos) {
        out.push_back(r.method);
      }
    }
    return out;
  }

  tq::testing::AzureFakeEnv env_;
  tq::testing::ScopedEnv tenant_{"AZURE_TENANT_ID", "tenant-1"};
  tq::testing::ScopedEnv client_{"AZURE_CLIENT_ID", "operator"};
  tq::testing::ScopedEnv secret_{"AZURE_CLIENT_SECRET", "operator-secret"};
  Platform platform_;
  // Must stay declared after `platform_`, whose output stream it writes to.
  utils::CliProgressReporter r_ = utils::Progress({utils::WithWriter(&platform_.out_)});
  ca::CloudAccessConfig config_;
  apiserver::types::ServerInfo info_{.instance_identifier = "local", .namespace_ = "tessary"};
};

// Follows one role through its whole life: made, confirmed by a second run without a write to its
// definition, then removed from Azure and from the platform.
TEST_F(AzureCloudRolesTest, SetupSavesTheRoleIdentityAndRemovalTakesItAway) {
  auto typed = client::NewTQClient(platform_.client_);
  auto made = SetupRoles(Background(), r_, *platform_.client_, *typed, config_, info_, Meta(),
                         {"Provisioning"});
  ASSERT_TRUE(made.ok()) << made.error().Text() << "\n" << platform_.out_.str();
  EXPECT_THAT(platform_.out_.str(), HasSubstr("Azure access OK"));
  EXPECT_THAT(platform_.out_.str(), HasSubstr("SUCCESS - All required roles are created"));
  EXPECT_EQ(env_.fake->Applications().size(), 1u);
  EXPECT_EQ(env_.fake->Definitions().size(), 1u);
  ASSERT_THAT(Identities(), ::testing::Contains("POST")) << "the role identity is saved";
  // The operator's secret is used for the sign-in and must never reach the progress output.
  EXPECT_THAT(platform_.out_.str(), ::testing::Not(HasSubstr("operator-secret")));

  // A converged re-run reads the custom role and sends it no write.
  env_.fake->Server().ClearRequests();
  auto again = SetupRoles(Background(), r_, *platform_.client_, *typed, config_, info_, Meta(),
                          {"Provisioning"});
  ASSERT_TRUE(again.ok()) << again.error().Text() << "\n" << platform_.out_.str();
  int definition_writes = 0;
  for (const auto& r : env_.fake->Server().Requests()) {
    // Adds 1 for each request to a role definition that is not a GET, as true converts to 1.
    definition_writes += r.method != "GET" && r.path.find("/roleDefinitions/") != std::string::npos;
  }
  EXPECT_EQ(definition_writes, 0);
  EXPECT_EQ(env_.fake->Definitions().size(), 1u);

  // Reads the config back from the platform, so the removal relies on what set-up stored there and
  // not on what happens to be in memory.
  ca::CloudAccessConfig current;
  auto row = utils::LookupResource("CloudAccessConfig");
  ASSERT_TRUE(row.ok());
  auto req = utils::ClientWithWorkspaceResource(*platform_.client_, "dev", *row);
  ASSERT_TRUE(req.Name("azure-dev").Result(&current).Get().Error().ok());
  // From here on only the removal's requests are listed, so the DELETE found below is its own.
  platform_.server_->ClearRequests();
  platform_.out_.str("");
  auto removed = RemoveRoles(Background(), *platform_.client_, r_, current, info_);
  ASSERT_TRUE(removed.ok()) << removed.error().Text() << "\n" << platform_.out_.str();
  EXPECT_TRUE(env_.fake->Applications().empty()) << platform_.out_.str();
  EXPECT_TRUE(env_.fake->Definitions().empty());
  EXPECT_THAT(Identities(), ::testing::Contains("DELETE")) << "the role identity is removed";
  EXPECT_THAT(platform_.out_.str(), HasSubstr("SUCCESS - All roles have been removed"));
}

// Hands the config's role definition to another owner behind its back, then checks that the
// removal leaves it and still takes the application.
TEST_F(AzureCloudRolesTest, ARemovalNamesAnotherConfigsRoleDefinitionItLeft) {
  auto typed = client::NewTQClient(platform_.client_);
  ASSERT_TRUE(SetupRoles(Background(), r_, *platform_.client_, *typed, config_, info_, Meta(),
                         {"Provisioning"})
                  .ok())
      << platform_.out_.str();
  // Another config now holds the definition of that name.
  json::Value def = env_.fake->Definitions().at(0);
  const std::string name = def["properties"]["roleName"];
  // The owner is read from this tag, built as kind, namespace and name. Only the namespace differs
  // from the config's own, ws-other against ws-dev, so an equal name must not be enough to match.
  def["properties"]["description"] = "[tessary-owner=CloudAccessConfig/ws-other/azure-dev]";
  auto defs = ::tq::utils::azureclient::authorization::NewRoleDefinitionsClient(
      "sub-1", ::tq::azure::NewBearerAuthorizer("tok"));
  // Sent under the definition's existing id, so it replaces that definition and adds no second
  // one. The count of 1 at the end relies on this.
  ASSERT_TRUE(defs->CreateOrUpdate(Background(), "/subscriptions/sub-1",
                                   def["name"].get<std::string>(),
                                   json::Value{{"properties", def["properties"]}})
                  .ok());
  ca::CloudAccessConfig current;
  auto row = utils::LookupResource("CloudAccessConfig");
  ASSERT_TRUE(row.ok());
  auto req = utils::ClientWithWorkspaceResource(*platform_.client_, "dev", *row);
  ASSERT_TRUE(req.Name("azure-dev").Result(&current).Get().Error().ok());
  platform_.out_.str("");
  auto removed = RemoveRoles(Background(), *platform_.client_, r_, current, info_);
  ASSERT_TRUE(removed.ok()) << removed.error().Text() << "\n" << platform_.out_.str();
  // The message gives the owner the removal looked for, which is this config, and not the one it
  // found.
  EXPECT_THAT(platform_.out_.str(), HasSubstr("left in place: role definition " + name +
                                              ", not made by CloudAccessConfig/ws-dev/azure-dev"));
  EXPECT_EQ(env_.fake->Definitions().size(), 1u);
  EXPECT_TRUE(env_.fake->Applications().empty()) << "the config's own application goes";
}

}  // namespace
}  // namespace tq::cmd::cloudaccess
