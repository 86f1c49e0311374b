// The cloud access commands against the local platform server.
#include "cli/pkg/cmd/tq/cloudaccess/cloudaccess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/pkg/cmd/utils/check_error.h"
#include "lib/cli/command.h"
#include "lib/json/json.h"
#include "testing/command_harness.h"

namespace tq::cmd::cloudaccess {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using tq::testing::platform::Fault;

// Runs the cloud access commands in process against a local platform server and checks the result,
// the printed text and the requests the server recorded. The base fixture works in workspace dev,
// seeds configs and boils the recorded traffic down to its writes. The derived fixture adds the
// provider catalogue and cloud identity without which create and setup stop early. A test seeds
// server_, runs a freshly built command and then reads server_ and out_, both of which last for
// the whole test, so loops must clear or re-seed what an earlier case left behind.
class CloudAccessTest : public tq::testing::CommandHarness {
 protected:
  void SetUp() override {
    // The workspace has to agree with the ws-dev namespace in SeedConfig and the dev segment in
    // kPath, or the commands would look for the config elsewhere.
    StartHarness({.server = tq::testing::NoAuth(), .workspace = "dev", .process_wide = true});
  }

  // Stores a verified AWS config in ws-dev. The type lands in status.providerStatus, not in the
  // spec, and is an empty string unless a test cares about it.
  void SeedConfig(const std::string& name, json::Value annotations, std::string type = "") {
    json::Value c{{"apiVersion", "cloudaccess.corvane.io/v2beta1"},
                  {"kind", "CloudAccessConfig"},
                  {"metadata", {{"name", name}, {"namespace", "ws-dev"}}},
                  {"spec", {{"name", name}, {"cloud", "aws"}, {"identifier", "123"}}},
                  {"status", {{"status", "Success"}, {"providerStatus", {{"type", type}}}}}};
    // Null leaves the key out altogether, which lets a test tell a config without annotations from
    // one that gained some.
    if (!annotations.is_null()) c["metadata"]["annotations"] = annotations;
    ASSERT_TRUE(server_->Seed(c.dump()).ok());
  }
  // Under a root with the global flags the commands read.
  Result<void> Run(std::unique_ptr<cli::Command> cmd, cli::Args args) {
    return RunCommand(std::move(cmd), args, "dev");
  }
  // Lists the requests other than GET in the order received, such as "DELETE /api/...?dryRun=All".
  // The query is kept so that a dry run and a real delete stay distinct. A POST that asks for a
  // preview counts here as well.
  std::vector<std::string> Writes() {
    std::vector<std::string> out;
    for (const auto& r : server_->Requests()) {
      if (r.method == "GET") continue;
      out.push_back(r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query));
    }
    return out;
  }
  // Gives the body of the first PUT, or null when there was none.
  json::Value PutBody() {
    for (const auto& r : server_->Requests()) {
      if (r.method == "PUT") return json::Value::parse(r.body);
    }
    return nullptr;
  }
};

// The path holds the plain workspace name dev, while the stored object carries the namespace
// ws-dev.
constexpr const char* kPath = "/api/v1alpha1/workspaces/dev/cloudaccessconfigs/aws-dev";

TEST_F(CloudAccessTest, DeleteOrphansOrRefusesByWhatTheClientMade) {
  // Either of these two annotations alone marks a config as having roles made for it, so each gets
  // its own case.
  const json::Value last_run{{"corvane.io/setupRolesLastRun", "2026-01-02T03:04:05Z"}};
  const json::Value role_objs{{"corvane.io/cloudRoleObjs", "{\"policies\":[\"arn:x\"]}"}};
  struct Case {
    std::string what;
    json::Value annotations;
    cli::Args flags;
    bool refused;
  };
  // The refused cases leave aws-dev on the server, and the case after them seeds the same name
  // again with its own annotations.
  const Case cases[] = {
      {"no roles made: orphan whatever the flags", nullptr, {"--delete-roles"}, false},
      {"roles made, no choice", last_run, {}, true},
      {"a partial set-up's policies count as made", role_objs, {}, true},
      {"orphan wins over delete-roles", last_run, {"--orphan", "--delete-roles"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SeedConfig("aws-dev", c.annotations);
    cli::Args args = {"aws-dev"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Run(NewCmdDeleteCloudAccessConfig(*factory_), args);
    if (c.refused) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Text(),
                "cloud access config ws-dev/aws-dev has IAM roles that Tessary created for you - "
                "run with either --orphan (to leave the IAM roles) or --delete-roles (to clean "
                "them up)");
      // The dry-run delete goes out before the choice of flags is judged, so a refusal still shows
      // one write. What must be absent is the PUT and the real delete.
      EXPECT_THAT(Writes(), ElementsAre(std::string("DELETE ") + kPath + "?dryRun=All"));
      EXPECT_TRUE(server_->Get("cloudaccessconfigs", "dev", "aws-dev").has_value());
    } else {
      ASSERT_TRUE(r.ok()) << r.error().Text();
      // The order is the point: check with a dry run, mark the config as orphan, then delete. A
      // mark written after the delete would have nothing to act on.
      EXPECT_THAT(Writes(),
                  ElementsAre(std::string("DELETE ") + kPath + "?dryRun=All",
                              std::string("PUT ") + kPath, std::string("DELETE ") + kPath));
      json::Value annotations = PutBody()["metadata"]["annotations"];
      EXPECT_EQ(annotations["corvane.io/deletionPolicy"], "orphan");
      // The update must add the deletion policy to the annotations already there, not replace the
      // whole map.
      if (!c.annotations.is_null()) {
        EXPECT_EQ(annotations["corvane.io/setupRolesLastRun"], "2026-01-02T03:04:05Z");
      }
      EXPECT_THAT(out_.str(),
                  HasSubstr("Updating cloud access config to specify orphan: ws-dev/aws-dev"));
      EXPECT_FALSE(server_->Get("cloudaccessconfigs", "dev", "aws-dev").has_value());
    }
  }
}

TEST_F(CloudAccessTest, DeleteStopsBeforeAnyChange) {
  SeedConfig("aws-dev", nullptr);
  Fault refused;
  // The dry run is the first DELETE on this path, so it is the request that meets the fault.
  refused.method = "DELETE";
  refused.path = "workspaces/dev/cloudaccessconfigs/aws-dev";
  refused.status = 400;
  refused.message = "in use by cluster c1";
  server_->AddFault(refused);
  auto r = Run(NewCmdDeleteCloudAccessConfig(*factory_), {"aws-dev", "--orphan"});
  ASSERT_FALSE(r.ok());
  // The comparison is exact, so the server's "in use by cluster c1" is not part of this text.
  EXPECT_EQ(r.error().Text(), "api responded with invalid request") << "the check's own failure";
  EXPECT_THAT(Writes(), ElementsAre(std::string("DELETE ") + kPath + "?dryRun=All"));
  EXPECT_EQ(json::Value::parse(*server_->Get("cloudaccessconfigs", "dev", "aws-dev"))["metadata"]
                .contains("annotations"),
            false)
      << "no orphan mark on a config that stays";

  struct Case {
    cli::Args args;
    std::string error;
  };
  // The first three fail for want of a name or a stage. The last one builds aws-prod from AWS and
  // prod, which shows that the cloud is lower-cased before the lookup.
  const Case errors[] = {
      {{}, "specify either name or --cloud and --stage to delete a cloud access config"},
      {{"--cloud", "aws"},
       "specify either name or --cloud and --stage to delete a cloud access "
       "config"},
      {{"--admin"}, "must specify name to delete an admin cloud access config"},
      {{"--cloud", "AWS", "--stage", "prod"},
       "cloud access aws-prod does not exist in workspace dev"},
  };
  for (const Case& c : errors) {
    auto e = Run(NewCmdDeleteCloudAccessConfig(*factory_), c.args);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().Text(), c.error);
  }
}

TEST_F(CloudAccessTest, GetListsManagedAccountsAcrossWorkspaces) {
  SeedConfig("aws-dev", nullptr, "managed");
  auto r = Run(NewCmdGetCloudAccessConfig(*factory_), {"--all-managed", "-o", "json"});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  auto reqs = server_->Requests();
  // A single request proves that the listing does not go through the workspaces one by one.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/api/v1alpha1/cloudaccess/managedaccounts");
  EXPECT_EQ(reqs[0].query, "provider=") << "sent even when empty";
  EXPECT_THAT(out_.str(), HasSubstr("aws-dev"));

  struct Case {
    cli::Args args;
    std::string error;
  };
  // Both pairs contradict themselves: a managed listing of linked accounts, and one name across
  // all workspaces.
  const Case errors[] = {
      {{"--all-managed", "--type", "linked"},
       "--all-managed is only supported for managed type cloud access, specify --type managed or "
       "no type"},
      {{"aws-dev", "-A"}, "when --all-workspaces / --all-managed is set, no name can be used"},
  };
  for (const Case& c : errors) {
    auto e = Run(NewCmdGetCloudAccessConfig(*factory_), c.args);
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().Text(), c.error);
  }
  // The made-up type x passes through to the query unchanged, so the client does not check it
  // without --all-managed.
  auto filtered = Run(NewCmdGetCloudAccessConfig(*factory_), {"--cloud", "aws", "--type", "x"});
  ASSERT_TRUE(filtered.ok()) << filtered.error().Text();
  EXPECT_EQ(server_->Requests().at(0).query, "provider=aws&type=x");
}

class CreateCloudAccessTest : public CloudAccessTest {
 protected:
  void SetUp() override {
    CloudAccessTest::SetUp();
    // A workspace config defaults to Provisioning, and a feature absent from sharedFeatures is
    // refused, so the catalogue must offer at least this one.
    ASSERT_TRUE(server_
                    ->Seed(R"({"cloudaccess": {"meta": {"aws": {"name": "aws", "sharedFeatures":
                       [{"feature": "Provisioning", "description": "networks and clusters"}]}}}})")
                    .ok());
    // Create and setup stop when the cloud has no identity. The status Success also keeps the
    // warning about an unverified identity out of the output.
    json::Value identity{{"apiVersion", "cloudaccess.corvane.io/v2beta1"},
                         {"kind", "CloudIdentity"},
                         {"metadata", {{"name", "cloudidentity-aws"}, {"namespace", "ws-admin"}}},
                         {"spec", {{"name", "cloudidentity-aws"}, {"cloud", "aws"}}},
                         {"status", {{"status", "Success"}, {"identity", "arn:x"}}}};
    ASSERT_TRUE(server_->Seed(identity.dump()).ok());
  }
};

TEST_F(CreateCloudAccessTest, TheReadyLineFollowsSuccessOnly) {
  const cli::Args base = {"-c", "aws", "-s", "dev", "-i", "123", "--default-region", "eu-west-2"};
  struct Case {
    bool no_wait;
    bool ready;
  };
  for (const Case& c : {Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(c.no_wait);
    // The server reports Success in both passes, so --no-wait alone decides whether the ready line
    // is printed.
    tq::testing::platform::StatusProgression p;
    p.resource = "cloudaccessconfigs";
    p.workspace = "dev";
    p.values = {"Success"};
    server_->AddProgression(p);
    // Without this, the ready line of the first pass would still be found in the second.
    out_.str("");
    cli::Args args = base;
    if (c.no_wait) args.push_back("--no-wait");
    auto r = Run(NewCmdCreateCloudAccessConfig(*factory_), args);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(out_.str().find("Cloud access configured and ready for use") != std::string::npos,
              c.ready)
        << out_.str();
    if (!c.ready) {
      EXPECT_THAT(out_.str(), HasSubstr("still being verified, check it with $ tq get "
                                        "cloudaccessconfig aws-dev -w dev -o yaml"));
    }
    // The preview carried every key of the request.
    bool previewed = false;
    // The flag previewed guards the checks inside the loop, which would pass unseen if no request
    // had reached this path.
    for (const auto& req : server_->Requests()) {
      if (req.path != "/api/v1alpha1/cloudaccess/iam") continue;
      previewed = true;
      json::Value body = json::Value::parse(req.body);
      // No --role-name was given, so the map of overrides is empty and has to read as null in the
      // body.
      EXPECT_TRUE(body["roleNameOverrides"].is_null());
      EXPECT_EQ(body["features"], json::Value::array({"Provisioning"}));
    }
    EXPECT_TRUE(previewed);
    // Removes the config so that the second pass starts from nothing. Were it still there, the
    // command would ask for the IAM of the existing config and not post to /cloudaccess/iam, and
    // previewed would stay false.
    ASSERT_TRUE(client_->Request()
                    .Workspace("dev")
                    .Resource("cloudaccessconfigs")
                    .Name("aws-dev")
                    .Delete()
                    .Error()
                    .ok());
  }
}

TEST_F(CreateCloudAccessTest, FlagErrorsComeBeforeAnyRequest) {
  struct Case {
    bool setup;
    cli::Args args;
    std::string error;
  };
  // Azure is written with a capital to show that the check ignores case. The bare aws-x is a
  // positional name, which counts the same as --name.
  const Case cases[] = {
      {false,
       {"-i", "123"},
       "specify --cloud (-c) if specifying any other parameters, or run with no parameters to be "
       "prompted for all values"},
      {false, {"-c", "Azure", "-s", "dev"}, "must specify --org-id for an Azure account"},
      {false,
       {"-c", "aws", "-s", "dev"},
       "specify at minimum --identifier and --default-region, or run without --cloud to be "
       "prompted for all values"},
      {false, {"aws-x"}, "cannot specify name parameter for a new workspace account"},
      {false,
       {"--admin"},
       "must specify name parameter to set the unique name of this cloud access in Tessary when "
       "an --admin account"},
      {true, {"aws-dev"}, "must specify either --display or --apply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto cmd = c.setup ? NewCmdSetupCloudAccessConfig(*factory_)
                       : NewCmdCreateCloudAccessConfig(*factory_);
    auto r = Run(std::move(cmd), c.args);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.error);
    EXPECT_TRUE(server_->Requests().empty());
  }
}

TEST_F(CreateCloudAccessTest, DisplayRefusesYamlAndPrintsIndentedJson) {
  // The format is judged when the IAM is rendered, after the preview has been fetched, so this
  // case needs the seeded catalogue and identity.
  auto yaml = Run(NewCmdSetupCloudAccessConfig(*factory_),
                  {"-c", "aws", "-s", "dev", "-i", "123", "--display", "-o", "yaml"});
  ASSERT_FALSE(yaml.ok());
  EXPECT_EQ(yaml.error().Text(), "unsupported role render format: yaml");
  out_.str("");
  auto shown = Run(NewCmdSetupCloudAccessConfig(*factory_),
                   {"-c", "aws", "-s", "dev", "-i", "123", "--display"});
  ASSERT_TRUE(shown.ok()) << shown.error().Text();
  EXPECT_THAT(out_.str(), HasSubstr("{\n  \"name\": \"aws-dev\""));
}

TEST_F(CreateCloudAccessTest, ListRolesShowsTheRolesOfTheFeaturesOnce) {
  // Replaces the catalogue from SetUp with one that has roles. DNSZoneManager belongs to two
  // features, which is what could make it appear twice.
  ASSERT_TRUE(server_
                  ->Seed(R"({"cloudaccess": {"meta": {"aws": {"name": "aws",
                     "sharedFeatures": [{"feature": "Provisioning", "description": "clusters"},
                                        {"feature": "DNSZoneManagement", "description": "zones"},
                                        {"feature": "CostsEstimates", "description": "prices"}],
                     "accountRoles": [
                       {"name": "cluster", "role": "ClusterManager", "permissions": {},
                        "providerRoleRequired": true, "feature": ["Provisioning"]},
                       {"name": "dns", "role": "DNSZoneManager", "permissions": {},
                        "providerRoleRequired": true,
                        "feature": ["Provisioning", "DNSZoneManagement"]},
                       {"name": "costs", "role": "CostsManager", "permissions": {},
                        "providerRoleRequired": true, "feature": ["CostsEstimates"]}]}}}})")
                  .ok());
  struct Case {
    cli::Args args;
    std::vector<std::string> shown, hidden;
  };
  // The three cases cover the workspace default, the admin default and an explicit feature, which
  // replaces the default instead of adding to it.
  const Case cases[] = {
      {{"-c", "AWS", "--list-roles"}, {"ClusterManager", "DNSZoneManager"}, {"CostsManager"}},
      {{"-c", "aws", "--admin", "--name", "aws-admin", "--list-roles"},
       {"DNSZoneManager", "CostsManager"},
       {"ClusterManager"}},
      {{"-c", "aws", "--feature", "CostsEstimates", "--list-roles"},
       {"CostsManager"},
       {"ClusterManager", "DNSZoneManager"}},
  };
  for (const Case& c : cases) {
    // The argument before --list-roles tells the cases apart: AWS, aws-admin and CostsEstimates.
    SCOPED_TRACE(c.args[c.args.size() - 2]);
    out_.str("");
    server_->ClearRequests();
    auto r = Run(NewCmdCreateCloudAccessConfig(*factory_), c.args);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    const std::string out = out_.str();
    EXPECT_THAT(out, HasSubstr("ROLE"));
    for (const auto& role : c.shown) {
      auto at = out.find(role);
      EXPECT_NE(at, std::string::npos) << role << "\n" << out;
      // The second search starts one character after the first hit. If there was no hit, npos + 1
      // wraps to 0 and the search again finds nothing, so only the first check fails.
      EXPECT_EQ(out.find(role, at + 1), std::string::npos) << role << " listed once\n" << out;
    }
    for (const auto& role : c.hidden) EXPECT_THAT(out, Not(HasSubstr(role)));
    EXPECT_TRUE(Writes().empty()) << "a listing changes nothing";
  }
  auto bad = Run(NewCmdCreateCloudAccessConfig(*factory_),
                 {"-c", "aws", "--feature", "Bogus", "--list-roles"});
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error().Text(), HasSubstr("feature Bogus is not valid"));
}

}  // namespace
}  // namespace tq::cmd::cloudaccess
