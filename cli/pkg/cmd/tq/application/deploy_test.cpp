/*
 * Checks the name rules and the role binding as plain functions, then runs the deployment and its
 * readiness wait against a local platform server on a fake clock. Each wait test seeds the status
 * answers the server will give, sets the limit and the component names on the options, and calls
 * deployManifests or waitForReady directly. The results are read from three places: the exact text
 * printed, the sleeps or time recorded by the clock, and the requests the server received. Because
 * time is faked, limits of many seconds pass without real waiting.
 */
#include "cli/pkg/cmd/tq/application/deploy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/pkg/cmd/utils/progress.h"
#include "lib/base/clock.h"
#include "server/app/apis/app/v2beta1/types.h"
#include "server/policydelivery/apis/policydelivery/v1alpha1/types.h"
#include "testing/command_harness.h"
#include "testing/platform/platform_server.h"
#include "testing/status_matchers.h"

namespace tq::cmd::application {
namespace {

using ::testing::HasSubstr;
using JsonDoc = nlohmann::json;
using namespace std::chrono_literals;

TEST(CheckManifestName, KeepsNamesInsideTheOutputDirectory) {
  // Two dots matter only as a whole segment between slashes, so "a..b", "..a/b" and "a/..b" are
  // accepted.
  for (std::string ok :
       {"a.yaml", "base/a.yaml", "dev/kustomization.yaml", "./a.yaml", "a..b", "..a/b", "a/..b"}) {
    EXPECT_TRUE(CheckManifestName(ok).ok()) << ok;
  }
  // "a/.." is refused although it would resolve inside the directory, as the check looks at
  // segments and resolves nothing. "C:\x" already fails on its backslash, so "c:x" is the case
  // that reaches the drive rule. The last name is built with an explicit length of 3, otherwise it
  // would end at the NUL and become the valid name "a".
  for (const std::string& bad :
       std::vector<std::string>{"", "..", "../x", "/etc/x", "C:\\x", "c:x", "\\\\h\\s\\x",
                                "base\\x", "base/../../x", "a/..", std::string("a\0b", 3)}) {
    auto r = CheckManifestName(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_THAT(r.error().Text(), HasSubstr("refusing manifest name")) << bad;
  }
}

TEST(GenerateDeploymentAccessRoleBinding, NameLifetimeAndReferences) {
  appv1::AppEnv env;
  env.metadata.name = "shop-dev";
  env.metadata.namespace_ = "ws-dev";
  env.spec.cluster_ref = {"compute.corvane.io", "v2beta1", "Cluster", "ws-dev", "c1"};
  const TimePoint expiry = TimePoint(std::chrono::seconds(1700000000));
  TQ_ASSERT_OK_AND_ASSIGN(auto b, generateDeploymentAccessRoleBinding("Jo.Doe@Example.com", env,
                                                                      "namespace.edit", expiry));
  // The expected base joins role, environment and user; the user is lowercased and "@" becomes
  // "-at-". Five more characters follow, of which the test checks just the number.
  const std::string base = "namespace.edit.shop-dev-deploy.jo.doe-at-example.com-";
  EXPECT_EQ(b->metadata.name.substr(0, base.size()), base);
  EXPECT_EQ(b->metadata.name.size(), base.size() + 5);
  // The name is already complete, so the server is not asked to generate one.
  EXPECT_EQ(b->metadata.generate_name, "");
  EXPECT_EQ(b->metadata.namespace_, "ws-dev");
  ASSERT_TRUE(b->spec.expiration && b->spec.expiration->time);
  EXPECT_EQ(b->spec.expiration->time->time_since_epoch(), std::chrono::seconds(1700000000));
  EXPECT_EQ(b->spec.cluster_ref, env.spec.cluster_ref);
  EXPECT_EQ(b->spec.namespace_claim_ref, "shop-dev");
  EXPECT_EQ(b->spec.subject, apis::policydelivery::v1alpha1::Subject{});

  TQ_ASSERT_OK_AND_ASSIGN(auto long_one,
                          generateDeploymentAccessRoleBinding(std::string(40, 'u'), env,
                                                              "a-rather-long-role-name", expiry));
  // The uncut base has 24 characters for the role and its dot, 16 for "shop-dev-deploy." and then
  // the 40 of the user. Cutting at 58 keeps 18 of the user's letters, and the five added
  // characters bring the name to 63.
  EXPECT_EQ(long_one->metadata.name.size(), 58u + 5u) << "the base is cut to 58 characters";
  EXPECT_EQ(long_one->metadata.name.substr(0, 58),
            ("a-rather-long-role-name.shop-dev-deploy." + std::string(40, 'u')).substr(0, 58));
}

// The wait and its diagnostics on an injected clock against the local
// platform server.
class DeployWait : public tq::testing::CommandHarness {
 protected:
  // Fills the options by hand, including qualifiedAppEnv, since the tests skip Validate and Run.
  // The harness must be started first: seeding needs its server and the options need its factory.
  void SetUp() override {
    testing::platform::Options opts;
    opts.tokens = {"t"};
    StartHarness({.server = opts});
    TQ_ASSERT_OK(server_->Seed(R"({"apiVersion":"app.corvane.io/v2beta1","kind":"Application",
      "metadata":{"name":"shop","namespace":"ws-dev"},"spec":{"name":"shop","cloud":"aws"}})"));
    o_.f = factory_.get();
    o_.r = factory_->Progress();
    // The wait takes its clock from this context, so its sleeps advance clock_ and are recorded
    // there.
    o_.Context = WithClock(Background(), clock_);
    o_.Workspace = "dev";
    o_.App = "shop";
    o_.AppEnv = "dev";
    o_.qualifiedAppEnv = "shop-dev";
    // Leaves the role step out, so that its requests, output and sleeps do not mix with those of
    // the readiness wait.
    o_.NoRole = true;
  }

  // Sets what the status reads return: successive reads take successive answers, and a list of one
  // serves repeated reads. Workspace and name must match Workspace and qualifiedAppEnv in the
  // options, as the status path is built from those.
  void Answers(const JsonDoc& answers) {
    JsonDoc obj = {
        {"resource", "appdeploystatus"},
        {"workspace", "dev"},
        {"object", {{"kind", "S"}, {"metadata", {{"name", "shop-dev"}}}, {"answers", answers}}}};
    TQ_ASSERT_OK(server_->Seed(obj.dump()));
  }

  // One line as the reporter prints an error: icon, space, text, newline.
  static std::string Bad(std::string_view text) {
    return std::string(utils::IconBad) + " " + std::string(text) + "\n";
  }

  // Declared before o_, whose context uses this clock, so it is destroyed after the options.
  FakeClock clock_;
  DeployApplicationOptions o_;
};

// This status and kReady differ only in podsReady, 0 against 1 of 1; the pod's phase is Running in
// both.
const JsonDoc kNotReady = JsonDoc::parse(R"({"deployed":true,"components":[
  {"component":"ui","componentType":"Container","pods":[{"phase":"Running"}],"podsReady":0,"podsTotal":1}]})");
const JsonDoc kReady = JsonDoc::parse(R"({"deployed":true,"components":[
  {"component":"ui","componentType":"Container","pods":[{"phase":"Running"}],"podsReady":1,"podsTotal":1}]})");

// The read at 0 seconds finds the component not ready, one sleep of 5 seconds follows, and the
// second read succeeds. The text's own three dots plus one for the second attempt make the four
// expected.
TEST_F(DeployWait, ReadyAtTheSecondPollPrintsOneDot) {
  Answers(JsonDoc::array({kNotReady, kReady}));
  o_.WaitForReady = 30s;
  TQ_ASSERT_OK(o_.deployManifests(o_.buildRequest()));
  EXPECT_EQ(out_.str(), std::string(utils::IconWaiting) +
                            " Deploying application shop to environment dev...\n" +
                            std::string(utils::IconGood) + " Deployment applied\n" +
                            std::string(utils::IconWaiting) +
                            " Waiting for application to become ready....\n" +
                            std::string(utils::IconGood) + " Application is ready\n");
  EXPECT_EQ(clock_.Sleeps(), std::vector<Duration>({5s}));
}

TEST_F(DeployWait, DeadlineDuringASleepEndsWithoutAnotherPoll) {
  Answers(JsonDoc::array({kNotReady}));
  // Chosen between two multiples of the 5-second interval, so the limit passes during the third
  // sleep.
  o_.WaitForReady = 12s;
  auto r = o_.deployManifests(o_.buildRequest());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "timed out waiting for the application to become ready");
  EXPECT_EQ(clock_.Sleeps(), std::vector<Duration>({5s, 5s, 5s}));
  int polls = 0;
  for (const auto& q : server_->Requests()) polls += q.method == "GET";
  EXPECT_EQ(polls, 3) << "polls at 0, 5 and 10 seconds, none at 15";
  // Six dots: three belong to the text and three come from the attempts at 5, 10 and 15 seconds.
  // The last attempt prints its dot before it looks at the time.
  EXPECT_THAT(out_.str(), HasSubstr("ready......\n" + Bad("Application is not ready")));
}

// The fault hits the first read only. The warning closes the progress line, the second attempt
// puts its dot on a new line, and that read finds the application ready.
TEST_F(DeployWait, FailedReadOnlyWarns) {
  Answers(JsonDoc::array({kReady}));
  testing::platform::Fault f;
  f.method = "GET";
  f.path = "workspaces/dev/appenvs/shop-dev/deploystatus";
  f.status = 500;
  f.message = "flaky";
  server_->AddFault(f);
  o_.WaitForReady = 30s;
  EXPECT_TRUE(o_.waitForReady());
  EXPECT_EQ(out_.str(), std::string(utils::IconWaiting) +
                            " Waiting for application to become ready...\n" +
                            std::string(utils::IconWarn) +
                            " Failed to request a refresh deployment status - flaky\n.\n");
}

// One status that covers the kinds of explanation. The pods of ui are, in order, one with a Ready
// condition, one without conditions, one in an unknown phase and one that is ready. The component
// web has an endpoint but no certificate, api has neither, and "ok" must stay unmentioned.
TEST_F(DeployWait, NotReadyDiagnostics) {
  Answers(JsonDoc::array({JsonDoc::parse(R"({"deployed":false,"components":[
    {"component":"ui","componentType":"Container","podsReady":1,"podsTotal":3,"pods":[
      {"phase":"Running","message":"crashing","containerStatuses":[{"name":"c","ready":false,"restartCount":3,"image":"i","imageID":"x"}],
       "conditions":[{"type":"Ready","status":"False","message":"containers with unready status: [c]"}]},
      {"phase":"Pending","message":"unscheduled","containerStatuses":[{"name":"c","ready":false,"restartCount":0,"image":"i","imageID":"x"}]},
      {"phase":"Exploding","message":"odd","containerStatuses":[{"name":"c","ready":false,"restartCount":0,"image":"i","imageID":"x"}]},
      {"phase":"Running","containerStatuses":[{"name":"c","ready":true,"restartCount":0,"image":"i","imageID":"x"}]}]},
    {"component":"db","componentType":"CloudResource","cloudResource":{"plan":"mysql","ready":false,"moduleVersion":"1.2.0"}},
    {"component":"web","componentType":"Container","exposed":true,"tls":true,"endpoint":"web.example.com"},
    {"component":"api","componentType":"Container","exposed":true,"tls":true},
    {"component":"ok","componentType":"CloudResource","cloudResource":{"plan":"p","ready":true},"podsReady":1,"podsTotal":1,"pods":[{"phase":"Running"}]}]})")}));
  // Shorter than one interval: the read at 0 seconds is the only one, and its status is what gets
  // explained after the sleep.
  o_.WaitForReady = 1s;
  EXPECT_FALSE(o_.waitForReady());
  // Components are expected in the order of the status, and within api the ingress line comes
  // before the certificate line.
  std::string want =
      std::string(utils::IconWaiting) + " Waiting for application to become ready....\n" +
      Bad("Application is not ready") +
      Bad("Application status does not indicate that it has been deployed") +
      Bad("Component ui is not ready") + Bad("Component ui does not have all pods ready") +
      Bad("Component ui pod is not ready: crashing") +
      Bad("Pod error condition: containers with unready status: [c]") +
      Bad("Component ui pod is not ready: unscheduled") +
      Bad("Component ui pod is not ready: odd") +
      Bad("Failed to get pod error condition: unknown pod phase Exploding") +
      Bad("Component db is not ready") +
      Bad("Component db cloud resource mysql (1.2.0) is not ready") +
      Bad("Component web is not ready") +
      Bad("Component web does not have a valid certificate for https://web.example.com") +
      Bad("Component api is not ready") + Bad("Component api ingress is not ready") +
      Bad("Component api does not have a valid certificate");
  EXPECT_EQ(out_.str(), want);
}

TEST_F(DeployWait, NamedComponentsMustAllAppear) {
  Answers(JsonDoc::array({JsonDoc::parse(R"({"deployed":true,"components":[
    {"component":"a","componentType":"Container"},
    {"component":"c","componentType":"CloudResource","cloudResource":{"plan":"p","ready":false}}]})")}));
  // The status has no b, so the wait fails although a is ready. With 6 seconds there are reads at
  // 0 and 5 and the end comes at 10, which adds two dots to the text's three.
  o_.Only = {"a", "b"};
  o_.WaitForReady = 6s;
  EXPECT_FALSE(o_.waitForReady());
  EXPECT_EQ(out_.str(), std::string(utils::IconWaiting) +
                            " Waiting for component(s) [a b] to become ready.....\n" +
                            Bad("Components [a b] are not all ready"))
      << "c is not named, so it is not explained";
  // The same options are used again: the deadline is counted from the clock's present time, so the
  // 10 seconds already spent do not matter.
  o_.Only = {"a"};
  out_.str("");
  EXPECT_TRUE(o_.waitForReady());
  EXPECT_EQ(out_.str(),
            std::string(utils::IconWaiting) + " Waiting for component a to become ready...\n");
}

// The AppEnv is seeded because the role step works on the environment, and DeployRole stays empty
// so that the default role is requested.
TEST_F(DeployWait, RoleBindingThatNeverSucceedsFailsAfterThirtySeconds) {
  TQ_ASSERT_OK(server_->Seed(R"({"apiVersion":"app.corvane.io/v2beta1","kind":"AppEnv",
    "metadata":{"name":"shop-dev","namespace":"ws-dev"},
    "spec":{"name":"dev","application":"shop","cloud":"aws","stage":"s","namespace":"",
            "clusterRef":{"group":"g","version":"v","kind":"Cluster","namespace":"ws-dev","name":"c1"}}})"));
  o_.NoRole = false;
  o_.who = [this]() { return factory_->Whoami(); };
  const TimePoint start = clock_.Now();
  auto r = o_.deployManifests(o_.buildRequest());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "accesss role binding not successful - ");
  EXPECT_EQ(clock_.Now() - start, 30s) << "the wait ends at its limit";
  // Even with sleeps of 4 seconds, 30 seconds take at least eight of them, so this bound leaves
  // room for varying intervals.
  EXPECT_GT(clock_.Sleeps().size(), 5u) << "polled every 2 to 4 seconds";
  EXPECT_THAT(out_.str(), HasSubstr("requesting temporary role binding for the default deployment "
                                    "role namespace.edit\n.."));
  // The role has to be in place before the deployment is requested, so a failed role must leave no
  // such request on the server.
  for (const auto& q : server_->Requests()) {
    EXPECT_FALSE(q.path.ends_with("/deploy")) << "nothing deployed after a failed role";
  }
}

}  // namespace
}  // namespace tq::cmd::application
