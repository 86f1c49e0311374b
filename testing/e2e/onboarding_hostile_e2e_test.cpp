// The onboarding commands and the platform client of the built tq against
// a platform that answers what it should not: names that are dot
// segments, error messages that hold line ends, organisations that cannot
// be read; and the help and completion of the cloud access commands.
#include <gtest/gtest.h>

#include "lib/json/value.h"
#include "testing/fake_server.h"
#include "testing/run_tq.h"
#include "testing/status_matchers.h"

namespace tq::testing::onboarding_hostile {
namespace {

// An unsigned token that expires in 2100.
constexpr char kToken[] =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJleHAiOjQxMDI0NDQ4MDAsInN1YiI6InBsYW50ZWQifQ.c2ln";

// GoogleTest builds a new fixture for each test, so routes, queued answers and recorded requests
// of one test never reach another. A route that a test has not set up is answered by the fallback
// with a well-formed JSON 404, not with a dropped connection.
class OnboardingHostileE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    TQ_ASSERT_OK_AND_ASSIGN(server_, FakeServer::Start());
    server_->SetFallback([](const RecordedRequest&) {
      return Answer::Json(404, R"({"code":404,"message":"not found"})");
    });
  }

  // A run against the fake through the in-memory configuration, with the
  // workspace given (or none).
  RunResult Run(std::vector<std::string> args, const std::string& workspace = "") {
    RunOptions o;
    o.args = std::move(args);
    o.env = {{"TESSARY_SERVER", server_->Url()}, {"TESSARY_TOKEN", kToken}};
    // Without a workspace the variable is left out, not set to an empty string, so the command
    // meets a setting that is truly absent.
    if (!workspace.empty()) o.env.push_back({"TESSARY_WORKSPACE", workspace});
    auto r = RunTq(std::move(o));
    EXPECT_TRUE(r) << r.error().Text();
    // A run that could not start is already marked as a failure above; the empty result lets the
    // caller's remaining checks go on without touching an error value.
    return r ? *r : RunResult{};
  }

  void Serve(const std::string& path, json::Value body) {
    // The handler runs long after this call has returned, so it holds its own copy of the body; a
    // reference to the parameter would dangle.
    server_->Handle("GET", path,
                    [body](const RecordedRequest&) { return Answer::Json(200, body.dump()); });
  }

  std::unique_ptr<FakeServer> server_;
};

TEST_F(OnboardingHostileE2E, DotNamesAreRefusedBeforeAnyRequest) {
  const std::vector<std::vector<std::string>> cases = {
      {"create", "cloudaccessconfig", "--admin", "--name", "..", "-c", "aws", "-i", "1",
       "--default-region", "eu-west-2"},
      {"setup", "cloudaccessconfig", "..", "--apply", "-w", "proj"},
      {"setup", "cloudaccessconfig", "--admin", "--name", ".", "-c", "aws", "--display"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[3]);
    server_->ClearRequests();
    RunResult r = Run(args);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    // The name sits in one of two places. In the first and third case args[3] is "--name" and the
    // name follows as args[4]; in the second args[3] is "--apply" and the name is the positional
    // args[2].
    const std::string name = args[3] == "--name" ? args[4] : args[2];
    EXPECT_EQ(r.err, "Error: invalid name \"" + name + "\": may not be '" + name + "'\n");
    // The message after << is evaluated when the check fails, which means the list has an element,
    // so indexing [0] there is within range.
    EXPECT_TRUE(server_->Requests().empty()) << server_->Requests()[0].path;
  }
}

TEST_F(OnboardingHostileE2E, AServerMessageCannotForgeALine) {
  // Both answers are queued for the same path and are used up in order: the first run below gets
  // the 500, the second the 400 with field errors. Swapping the runs would break both
  // expectations.
  server_->Enqueue("GET", "/api/v1alpha1/workspaces/dev/clusters",
                   Answer::Json(500, R"({"code":500,"message":"boom\r\nFAKE: SUCCESS"})"));
  server_->Enqueue("GET", "/api/v1alpha1/workspaces/dev/clusters",
                   Answer::Json(400, R"({"message":"invalid\nFAKE: A","fieldErrors":[)"
                                     R"({"field":"spec\nFAKE: B","message":"bad\r\nFAKE: C"}]})"));
  RunResult plain = Run({"get", "clusters", "-w", "dev"});
  EXPECT_EQ(plain.exit_code, 1);
  // The JSON escapes decode to a real carriage return and line feed. In the expected text
  // "\\x0d\\x0a" is eight visible characters, so the server's text stays on the one error line.
  EXPECT_EQ(plain.err, "Error: boom\\x0d\\x0aFAKE: SUCCESS\n");
  // A validation error keeps its own lines, one per field.
  RunResult fields = Run({"get", "clusters", "-w", "dev"});
  EXPECT_EQ(fields.exit_code, 1);
  EXPECT_EQ(fields.err,
            "Error: invalid\\x0aFAKE: A:\n * spec\\x0aFAKE: B: bad\\x0d\\x0aFAKE: C\n\n");
  for (const auto& r : {plain, fields}) {
    // FAKE itself does appear in stderr; what must not occur is FAKE at the start of a line, where
    // it would read as output of tq.
    EXPECT_EQ(r.err.find("\nFAKE"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("FAKE"), std::string::npos) << r.out;
  }
}

TEST_F(OnboardingHostileE2E, AnUnreadableOrganisationIsNamedOnce) {
  server_->Handle("GET", "/api/v1alpha1/cloudorgs/awsorg-x", [](const RecordedRequest&) {
    return Answer::Json(500, R"({"code":500,"message":"store down"})");
  });
  RunResult r =
      Run({"create", "managedcloudaccounts", "--org", "awsorg-x", "--stage", "dev"}, "dev");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  // Comparing the whole of stderr, not a part of it, is what shows that the organisation is named
  // a single time.
  EXPECT_EQ(r.err, "Error: unable to get org awsorg-x - store down\n");
}

TEST_F(OnboardingHostileE2E, TheExistingConfigsIAMNeedsAWorkspace) {
  Serve("/api/v1alpha1/cloudaccessconfigs/aws-prod",
        {{"apiVersion", "cloudaccess.corvane.io/v2beta1"},
         {"kind", "CloudAccessConfig"},
         {"metadata", {{"name", "aws-prod"}, {"namespace", "ws-proj"}}},
         {"spec",
          {{"cloud", "aws"},
           {"identifier", "1"},
           {"stage", "prod"},
           {"features", {"Provisioning"}}}}});
  Serve("/api/v1alpha1/workspaces/admin/cloudidentities/cloudidentity-aws",
        {{"apiVersion", "cloudaccess.corvane.io/v2beta1"},
         {"kind", "CloudIdentity"},
         {"metadata", {{"name", "cloudidentity-aws"}, {"namespace", "ws-admin"}}},
         {"status", {{"status", "Success"}}}});
  Serve("/api/v1alpha1/cloudaccess/meta/aws",
        {{"sharedFeatures", {{{"feature", "Provisioning"}, {"description", "d"}}}},
         {"accountRoles", json::Value::array()}});
  // No workspace is passed, although the stored config lies in namespace ws-proj; the namespace is
  // not used in its place, and the role lookup fails.
  RunResult r = Run({"setup", "cloudaccessconfig", "aws-prod", "--display"});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_EQ(r.err,
            "Error: unable to obtain role information - \"workspace\" path parameter cannot be "
            "empty\n");
  // The error has to come from the client's own check of the path, so no request for the IAM roles
  // may have been sent.
  for (const auto& q : server_->Requests()) {
    EXPECT_EQ(q.path.find("/iam"), std::string::npos) << q.path;
  }
}

TEST_F(OnboardingHostileE2E, CloudAccessCommandsHaveTheirHelpAndCompletion) {
  struct Case {
    std::string command;
    std::vector<std::string> texts;
  } cases[] = {
      {"create",
       {"Creates a cloud access config for a workspace", "--list-features",
        "$ tq create cloudaccessconfig --admin --name aws-admin\n",
        "-w proj -c aws -s prod -i 123456654321 --default-region eu-west-2"}},
      {"setup",
       {"Sets up the IAM permissions for cloud access", "# Administrative IAM Examples",
        "# Workspace IAM examples", "$ tq setup cloudaccessconfig aws-prod --apply -w proj\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    RunResult help = Run({c.command, "cloudaccessconfig", "--help"});
    EXPECT_EQ(help.exit_code, 0) << help.err;
    for (const auto& t : c.texts) EXPECT_NE(help.out.find(t), std::string::npos) << t << help.out;
    RunResult clouds = Run({"__complete", c.command, "cloudaccessconfig", "--cloud", ""});
    EXPECT_EQ(clouds.exit_code, 0) << clouds.err;
    // The completion output is cut at the first colon, which leaves the candidates, one per line
    // and in this order.
    EXPECT_EQ(clouds.out.substr(0, clouds.out.find(':')), "aws\ngcp\nazure\n") << clouds.out;
  }
  EXPECT_TRUE(server_->Requests().empty());
}

}  // namespace
}  // namespace tq::testing::onboarding_hostile
