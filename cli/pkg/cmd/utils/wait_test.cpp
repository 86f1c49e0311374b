// The waits against the local platform server, on a fake clock.
#include "cli/pkg/cmd/utils/wait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "cli/pkg/cmd/utils/factory.h"
#include "cli/pkg/cmd/utils/manifest.h"
#include "lib/base/clock.h"
#include "lib/kube/unstructured.h"
#include "lib/os/signal.h"
#include "pkg/apis/core/v1alpha1/references.h"
#include "pkg/client/client.h"
#include "pkg/client/tqclient.h"
#include "pkg/schema/schema.h"
#include "testing/command_harness.h"
#include "testing/platform/platform_server.h"

namespace tq::cmd::utils {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::platform::Fault;
using testing::platform::PlatformServer;
using testing::platform::StatusProgression;

// Checks the creation, deletion, typed-object and readiness waits through the requests they send,
// the text they print, the sleeps they take and the outcome they report. A WaitTest case prepares
// server_ with seeded objects, status progressions or faults, runs a wait under ctx_, then reads
// out_, clock_ and the request log. Progressions decide what successive reads report, while faults
// replace a limited number of answers. The server, clock and output live as long as the test, so
// tests with several passes remove whatever would disturb the next one. The helper test at the end
// needs no server.
constexpr std::string_view kCluster =
    R"({"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster",)"
    R"("metadata":{"name":"c1","namespace":"ws-dev"},"spec":{"kind":"EKS"}})";

// Joins the harness's server, client and output to a fake clock, so waits of minutes finish at
// once and their sleeps can be counted.
class WaitTest : public testing::CommandHarness {
 protected:
  // The clock reaches the waits only through ctx_, so a wait called without this context would not
  // record its sleeps in clock_.
  void SetUp() override {
    StartHarness({.server = tq::testing::NoAuth(), .process_wide = true, .errors_to_out = true});
    ctx_ = WithClock(Background(), clock_);
  }

  // The request is left unnamed on purpose: the wait has to take c1 from the payload's metadata,
  // which the expected path /clusters/c1 confirms.
  client::RestInterface ClusterRequest() {
    auto req = client_->Request();
    req.Workspace("dev").Resource("clusters");
    req.RawPayload(std::string(kCluster));
    return req;
  }
  // Keeps the log's order, so a test can tell the existence check at index 0 from the write at
  // index 1.
  std::vector<std::string> Methods() {
    std::vector<std::string> out;
    for (const auto& r : server_->Requests()) out.push_back(r.method + " " + r.path);
    return out;
  }
  // The last value holds once the list is used up: {"Failure"} answers all seven polls of the
  // default tolerance case, and {"Pending"} lasts until a time limit. The name "*" lets the
  // progression apply to c1 without naming it.
  void Progress(std::vector<std::string> values, std::string resource = "clusters") {
    StatusProgression p;
    p.resource = std::move(resource);
    p.workspace = "dev";
    p.name = "*";
    p.values = std::move(values);
    server_->AddProgression(p);
  }
  // Takes the options by value and appends the context last. A test that needs another context,
  // such as the cancelled deletion, must build its list by hand instead.
  WaitOptions With(WaitOptions more) {
    more.push_back(WithContext(ctx_));
    return more;
  }

  // Declared before ctx_, which refers to it: members are destroyed in reverse order, so the clock
  // outlives the context.
  FakeClock clock_;
  Context ctx_;
};

TEST_F(WaitTest, CreationRefusesAnExistingObjectAfterTheCheckOnly) {
  ASSERT_TRUE(server_->Seed(kCluster).ok());
  // Empties the log so that the exact match below covers only what the wait itself sends.
  server_->ClearRequests();
  auto req = ClusterRequest();
  auto r = WaitForCreation(req, With({}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), std::string(IconWarn) +
                                  " Resource \"compute.corvane.io/v2beta1/cluster/c1\" already "
                                  "exists, please edit instead");
  // A lone GET shows that the refusal comes before any write, and that an object that already
  // exists is not polled.
  EXPECT_THAT(Methods(), ::testing::ElementsAre("GET /api/v1alpha1/workspaces/dev/clusters/c1"));
}

TEST_F(WaitTest, CreationWithForceAndCreateSendsPut) {
  ASSERT_TRUE(server_->Seed(kCluster).ok());
  Progress({"Success"});
  server_->ClearRequests();
  auto req = ClusterRequest();
  auto r = WaitForCreation(req, With({WithCreate(), WithForce(true)}));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  auto methods = Methods();
  // Guards the index below. Only a lower bound is checked, because polls follow the check and the
  // PUT.
  ASSERT_GE(methods.size(), 2u);
  EXPECT_EQ(methods[1], "PUT /api/v1alpha1/workspaces/dev/clusters/c1");
  EXPECT_THAT(out_.str(), HasSubstr("Successfully provisioned the resource: \"c1\""));
  // The wait changes the caller's request: it gains the name from the payload and loses the
  // payload. Code that reuses the request afterwards has to set a payload again.
  EXPECT_EQ(req.HasParameter("name"), "c1") << "left named";
  EXPECT_EQ(req.GetPayload(), std::optional<std::string>("")) << "left without payload";
}

TEST_F(WaitTest, CreationPollsPendingThenSuccess) {
  // Warning does not end the wait any more than Pending does, even three times in a row.
  Progress({"Pending", "Warning", "Warning", "Warning", "Success"});
  auto req = ClusterRequest();
  auto r = WaitForCreation(req, With({WithCreate()}));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(out_.str(),
            "o Waiting for resource \"compute.corvane.io/v2beta1/cluster/c1\" to provision "
            "(background with ctrl-c)\n" +
                std::string(IconGood) + " Successfully provisioned the resource: \"c1\"\n");
  // Five polls need four sleeps: the first poll follows the write at once, and Success returns
  // without a further sleep.
  EXPECT_EQ(clock_.Sleeps().size(), 4u);
  for (auto d : clock_.Sleeps()) EXPECT_EQ(d, std::chrono::seconds(5));
}

// Failure is tolerated for a number of polls before the wait gives up. With a limit of 1 it polls
// three times and reports 2; by default it polls seven times and reports 6, so the reported count
// is one less than the polls made.
TEST_F(WaitTest, CreationFailureTolerance) {
  struct Case {
    int max_tries;  // 0: default
    size_t checks;
    std::string count;
  };
  for (const Case& c : {Case{0, 7, "6"}, Case{1, 3, "2"}}) {
    SCOPED_TRACE(c.max_tries);
    Progress({"Failure"});
    auto req = ClusterRequest();
    bool written = false;
    WaitOptions opts = {WithCreate(), WithWritten(&written)};
    if (c.max_tries) opts.push_back(WithMaxTries(c.max_tries));
    // Each pass counts GETs from zero; otherwise the second pass would also count the eight GETs
    // of the first.
    server_->ClearRequests();
    auto r = WaitForCreation(req, With(opts));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(written) << "stored, though it failed afterwards";
    EXPECT_EQ(r.error().Text(),
              "unable to provision resource: \"c1\", check status via: tq get cluster -w dev - "
              "err - resource has failed to provision after " +
                  c.count + " status checks");
    size_t gets = 0;
    for (const auto& m : Methods()) gets += m.starts_with("GET") ? 1 : 0;
    EXPECT_EQ(gets, 1 + c.checks) << "the existence check and the polls";
    // Without this the next pass would find c1 in its existence check and be refused, since
    // WithForce is not given.
    auto del = client_->Request();
    ASSERT_TRUE(del.Workspace("dev").Resource("clusters").Name("c1").Delete().Error().ok());
  }
  // The counterpart of the loop above: here the POST itself is refused, so nothing is stored and
  // the written flag must stay false. The flag tells whether the object was stored, not whether
  // the wait succeeded.
  Fault refused;
  refused.method = "POST";
  refused.path = "workspaces/dev/clusters";
  refused.count = 10;
  server_->AddFault(refused);
  bool written = false;
  auto req = ClusterRequest();
  ASSERT_FALSE(WaitForCreation(req, With({WithCreate(), WithWritten(&written)})).ok());
  EXPECT_FALSE(written);
}

TEST_F(WaitTest, CreationPollingErrors) {
  // A 404 goes on; a 403 ends the wait inside the wait's own text.
  Progress({"Pending"});
  Fault missing;
  missing.method = "GET";
  missing.path = "workspaces/dev/clusters/c1";
  missing.status = 404;
  missing.count = 2;  // the existence check and the first poll
  server_->AddFault(missing);
  // Copied so that method and path stay the same; only the status, count and message differ.
  Fault denied = missing;
  denied.status = 403;
  denied.count = 1;
  denied.message = "forbidden";
  auto req = ClusterRequest();
  // The 403 is armed in the middle of the wait. The first poll uses up the last 404 and the wait
  // sleeps; a later poll reads Pending, and only once two sleeps are recorded does the next GET
  // meet the 403.
  clock_.OnSleep([&](Duration) {
    if (clock_.Sleeps().size() == 2) server_->AddFault(denied);
  });
  auto r = WaitForCreation(req, With({WithCreate()}));
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().Text(), HasSubstr("unable to provision resource: \"c1\""));
  EXPECT_THAT(r.error().Text(), HasSubstr("forbidden"));
  EXPECT_EQ(client::AsAPIError(r.error())->code, 403) << "the cause stays reachable";
}

TEST_F(WaitTest, CreationActionRequiredIsReturnedAsItIs) {
  Progress({"ActionRequired"});
  auto req = ClusterRequest();
  auto r = WaitForCreation(req, With({WithCreate()}));
  ASSERT_FALSE(r.ok());
  // The error must keep its own kind, so that callers can tell a needed user action from a failed
  // provisioning.
  EXPECT_TRUE(IsActionRequiredError(r.error()));
  // After a POST of an unnamed request the follow-up has no name.
  EXPECT_THAT(r.error().Text(), HasSubstr("get status via $ tq get cluster -w dev -o yaml\n"));
}

TEST_F(WaitTest, CreationTimeLimitSucceedsWithFollowUp) {
  ASSERT_TRUE(server_->Seed(kCluster).ok());
  Progress({"Pending"});
  auto again = ClusterRequest();
  // Starts at a value other than the expected one, so the test fails if the wait never sets it.
  WaitOutcome outcome = WaitOutcome::kReady;
  // WithForce gets past the refusal of an existing object. Pending never changes, so only the
  // one-minute limit can end this wait.
  auto limit = WaitForCreation(
      again, With({WithForce(true), WithTimeout(std::chrono::minutes(1)), WithOutcome(&outcome)}));
  ASSERT_TRUE(limit.ok()) << "the platform goes on; the command ends with status 0";
  EXPECT_THAT(out_.str(), HasSubstr("\nOperation will background, get status via $ tq get cluster "
                                    "c1 -w dev\n"));
  EXPECT_EQ(outcome, WaitOutcome::kBackground) << "the limit is not readiness";
}

TEST_F(WaitTest, CreationOutcomeTellsReadyFromRequested) {
  struct Case {
    bool nowait;
    WaitOutcome want;
  };
  for (const Case& c : {Case{false, WaitOutcome::kReady}, Case{true, WaitOutcome::kRequested}}) {
    SCOPED_TRACE(c.nowait);
    // Both passes could reach Success; only the no-wait option makes the second report kRequested.
    Progress({"Success"});
    auto req = ClusterRequest();
    // kBackground is expected in neither case, so an outcome left unset is noticed.
    WaitOutcome outcome = WaitOutcome::kBackground;
    ASSERT_TRUE(
        WaitForCreation(req, With({WithCreate(), WithNoWait(c.nowait), WithOutcome(&outcome)}))
            .ok());
    EXPECT_EQ(outcome, c.want);
    auto del = client_->Request();
    ASSERT_TRUE(del.Workspace("dev").Resource("clusters").Name("c1").Delete().Error().ok());
  }
}

// A Secret counts as done once it is requested, so no progression is set up and no sleep may be
// recorded. The remaining cases check how unusable payloads are refused.
TEST_F(WaitTest, CreationOfASecretIsNeverPolled) {
  auto req = client_->Request();
  req.Workspace("dev").Resource("secrets");
  req.RawPayload(R"({"apiVersion":"v1","kind":"Secret","metadata":{"name":"s1"}})");
  auto r = WaitForCreation(req, With({WithCreate()}));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(out_.str(),
            std::string(IconGood) + " Successfully requested the resource \"core/v1/secret/s1\"\n");
  EXPECT_TRUE(clock_.Sleeps().empty());

  // One request goes through three stages: no payload, JSON that is not an object, and an object
  // with metadata but no kind. Each has its own error text.
  auto empty = client_->Request();
  EXPECT_EQ(WaitForCreation(empty, With({})).error().Text(), "missing object");
  empty.RawPayload("[1]");
  EXPECT_EQ(WaitForCreation(empty, With({})).error().Text(),
            "object does not implement metav1.Object");
  empty.RawPayload(R"({"metadata":{"name":"x"}})");
  EXPECT_EQ(WaitForCreation(empty, With({})).error().Text(), "object is not a runtime.Object");
}

TEST_F(WaitTest, DeletionPollsUntilGone) {
  ASSERT_TRUE(server_->Seed(kCluster).ok());
  Fault still_there;
  still_there.method = "GET";
  still_there.path = "workspaces/dev/clusters/c1";
  still_there.status = 200;
  still_there.body = std::string(kCluster);
  // Two GETs still see the object and each is followed by a sleep; the third reaches the server's
  // real state, where the DELETE has removed it, and ends the wait.
  still_there.count = 2;
  server_->AddFault(still_there);
  auto req = client_->Request();
  req.Workspace("dev").Resource("clusters");
  auto r = WaitForDeletion(req, "c1", With({}));
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(clock_.Sleeps(), std::vector<Duration>(2, std::chrono::seconds(5)));
  EXPECT_EQ(out_.str(), "o Waiting for resource \"c1\" to delete\n" + std::string(IconGood) +
                            " Resource \"c1\" has been deleted\n");
  // Only one watcher may exist at a time: the wait's is gone with it.
  auto watcher = os::SignalWatcher::Start();
  EXPECT_TRUE(watcher.ok()) << "signals are no longer caught after the wait";
}

TEST_F(WaitTest, DeletionOutcomes) {
  auto req = client_->Request();
  req.Workspace("dev").Resource("clusters");
  // Nothing is seeded, so the DELETE itself answers 404. That is an error, whereas a 404 from a
  // later poll means that the deletion is complete.
  auto missing = WaitForDeletion(req, "c1", With({}));
  ASSERT_FALSE(missing.ok()) << "a failed DELETE is returned unchanged";
  EXPECT_EQ(client::AsAPIError(missing.error())->code, 404);

  // Reads of the deleted object keep answering it for `count` GETs.
  auto stays = [&](int status, int count) {
    ASSERT_TRUE(server_->Seed(kCluster).ok());
    Fault f;
    f.method = "GET";
    f.path = "workspaces/dev/clusters/c1";
    f.status = status;
    if (status == 200) f.body = std::string(kCluster);
    f.count = count;
    server_->AddFault(f);
  };

  // Any answer to a poll other than found or not found is not taken as progress: the 401 ends the
  // wait and reaches the caller.
  stays(401, 1);
  auto denied = WaitForDeletion(req, "c1", With({}));
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(client::AsAPIError(denied.error())->code, 401);

  // Cancelled while waiting (as by an interrupt), then the end of the
  // time: both end quietly with success.
  for (bool cancel : {true, false}) {
    SCOPED_TRACE(cancel);
    // A one-minute limit with five-second sleeps allows about twelve polls, so 20 answers outlast
    // it. The cancelled pass polls once, and a count of 1 leaves no fault behind for the next
    // pass.
    stays(200, cancel ? 1 : 20);
    Context ctx = WithCancel(ctx_);
    clock_.OnSleep([&](Duration) {
      if (cancel) ctx.Cancel();
    });
    out_.str("");
    auto del = client_->Request();
    del.Workspace("dev").Resource("clusters");
    auto r = WaitForDeletion(del, "c1", {WithContext(ctx), WithTimeout(std::chrono::minutes(1))});
    EXPECT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(out_.str(), "o Waiting for resource \"c1\" to delete\n");
    // The hook refers to this pass's ctx and cancel, so it must be removed before they go out of
    // scope.
    clock_.OnSleep(nullptr);
  }
}

TEST_F(WaitTest, TypedObjectWait) {
  ASSERT_TRUE(server_->Seed(kCluster).ok());
  Progress({"Pending", "Success"});
  auto object =
      schema::DecodeYAMLStrict(R"({"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster",)"
                               R"("metadata":{"name":"c1","namespace":"ws-dev"}})");
  ASSERT_TRUE(object.ok()) << object.error().Text();
  auto typed = client::NewTQClient(client_);
  CliProgressReporter r(&out_);
  auto ok = WaitForObjectSuccess(ctx_, &r, *typed, **object, With({}));
  ASSERT_TRUE(ok.ok()) << ok.error().Text();
  EXPECT_EQ(out_.str(),
            "o Waiting for resource clusters/c1 to provision (background with ctrl-c)\n" +
                std::string(IconGood) + " Successfully provisioned the resource: clusters/c1\n");

  out_.str("");
  Progress({"Pending"});
  // Reaching the limit counts as success here, with a hint on how to follow up; WaitForReady below
  // treats its limit as an error.
  auto limit = WaitForObjectSuccess(ctx_, &r, *typed, **object,
                                    With({WithTimeout(std::chrono::seconds(9))}));
  ASSERT_TRUE(limit.ok());
  EXPECT_THAT(out_.str(), HasSubstr("\nResource clusters/c1 has not yet reached success status, "
                                    "operation will continue in the background, get status via $ "
                                    "tq get clusters c1 -w dev\n"));
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A parse failure is
// recorded and the caller goes on with an empty list.
ResourceDocuments Docs(std::string_view text) {
  auto docs = ParseDocument(text);
  EXPECT_TRUE(docs.ok()) << docs.error().Text();
  return docs.ok() ? *docs : ResourceDocuments{};
}

TEST_F(WaitTest, ReadyKeysEntriesByDocumentAndTreatsSecretsAsReady) {
  ASSERT_TRUE(server_->Seed(kCluster).ok());
  ASSERT_TRUE(server_
                  ->Seed(R"({"apiVersion":"v1","kind":"Secret",)"
                         R"("metadata":{"name":"s1","namespace":"ws-dev"}})")
                  .ok());
  StatusProgression p;
  p.resource = "clusters";
  p.workspace = "dev";
  p.name = "c1";
  p.values = {"Pending", "Pending", "Success"};
  server_->AddProgression(p);
  // Reuses p for a second progression on the message. Both lists have three values, so status and
  // message move together and "all done" arrives with Success.
  p.field = "status.message";
  p.values = {"50% done", "50% done", "all done"};
  server_->AddProgression(p);
  auto docs = Docs(
      "apiVersion: compute.corvane.io/v2beta1\nkind: Cluster\nmetadata:\n  name: c1\n---\n"
      "apiVersion: v1\nkind: Secret\nmetadata:\n  name: s1\n");
  CliProgressReporter r(&out_);
  auto ready =
      WaitForReady(*client_, &r, docs, "dev", std::chrono::minutes(5), true, "table", ctx_);
  ASSERT_TRUE(ready.ok()) << ready.error().Text();
  // The "not yet ready" line appears once although the message is read twice; the repeat shows
  // only as dots. The documents give no namespace, so ws-dev comes from the workspace argument.
  EXPECT_EQ(out_.str(),
            "o Waiting up to 5m0s for resources to be ready...\n"
            "o Resource not yet ready Cluster/ws-dev/c1: 50% done\n"
            "..\n" +
                std::string(IconGood) + " Resource ready Cluster/ws-dev/c1: all done\n" +
                std::string(IconGood) + " All resources are ready\n");
  int secret_reads = 0;
  for (const auto& m : Methods()) secret_reads += m.ends_with("/secrets/s1") ? 1 : 0;
  EXPECT_EQ(secret_reads, 1) << "a Secret is ready once read";
}

TEST_F(WaitTest, ReadyAtTheLimitPrintsWhatIsNotReady) {
  ASSERT_TRUE(server_->Seed(kCluster).ok());
  // Failure does not end this wait early, unlike the creation wait: it runs the full 12 seconds
  // and the error speaks only of the limit.
  Progress({"Failure"});
  auto docs =
      Docs("apiVersion: compute.corvane.io/v2beta1\nkind: Cluster\nmetadata:\n  name: c1\n");
  CliProgressReporter r(&out_);
  auto ready = WaitForReady(*client_, &r, docs, "dev", std::chrono::seconds(12), false, "", ctx_);
  ASSERT_FALSE(ready.ok());
  EXPECT_EQ(ready.error().Text(), "not all resources ready after 12s");
  std::string out = out_.str();
  // Searching backwards from position 0 can only match at the start, so this checks the prefix.
  EXPECT_EQ(out.rfind("o Waiting up to 12s for resources to be ready...\n", 0), 0u);
  EXPECT_THAT(out, HasSubstr("kind: Cluster\n"));
  EXPECT_EQ(out.find("kind: Cluster"), out.rfind("kind: Cluster")) << "printed once";
  EXPECT_THAT(out, Not(HasSubstr("Resource error"))) << "no status lines without progress";

  out_.str("");
  // A zero duration turns the wait off: it succeeds and prints nothing, although the cluster still
  // reports Failure.
  EXPECT_TRUE(WaitForReady(*client_, &r, docs, "dev", Duration::zero(), true, "", ctx_).ok());
  EXPECT_EQ(out_.str(), "");

  // c9 was never stored. A missing object is an error here, not something to wait for.
  auto gone =
      Docs("apiVersion: compute.corvane.io/v2beta1\nkind: Cluster\nmetadata:\n  name: c9\n");
  auto failed = WaitForReady(*client_, &r, gone, "dev", std::chrono::minutes(1), true, "", ctx_);
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().Text(),
              HasSubstr("failed to decode object: failed to get latest object: "));
}

TEST(WaitHelpersTest, DisplayNameNamespaceAndRender) {
  kube::Unstructured plan;
  plan.SetKind("ClusterPlan");
  plan.SetName("standard");
  // Without a namespace the middle part is dropped, not left as an empty segment.
  EXPECT_EQ(DisplayNameObject(plan), "ClusterPlan/standard");
  plan.SetNamespace("ws-dev");
  EXPECT_EQ(DisplayNameObject(plan), "ClusterPlan/ws-dev/standard");

  auto docs = ParseDocument(std::string_view(
      "apiVersion: compute.corvane.io/v2beta1\nkind: Cluster\nmetadata:\n  name: c1\n"));
  ASSERT_TRUE(docs.ok());
  auto config = std::make_shared<client::config::Config>();
  // The address only has to make a valid configuration: the requests below are built and
  // inspected, never sent.
  config->AddServer("p", {"http://127.0.0.1:1", ""});
  config->AddAuthInfo("p", {});
  config->AddProfile("p", {"p", "p", ""});
  config->current_profile = "p";
  auto c = client::New(config);
  ASSERT_TRUE(c.ok());
  auto req = (*c)->Request();
  req.Resource("clusters");
  auto& doc = *docs->front();
  EXPECT_EQ(SetNamespaceForRequest(req, doc, "").error().Text(),
            "resource is workspace scoped and requires a workspace name");
  // This call also writes ws-dev into the document. The later call with "ops" depends on that, so
  // the order of the two matters.
  ASSERT_TRUE(SetNamespaceForRequest(req, doc, "dev").ok());
  EXPECT_EQ(doc.object.GetNamespace(), "ws-dev");
  EXPECT_EQ(req.HasParameter("workspace"), "dev");
  auto other = (*c)->Request();
  ASSERT_TRUE(SetNamespaceForRequest(other, doc, "ops").ok());
  EXPECT_EQ(other.HasParameter("workspace"), "dev") << "the document's own workspace wins";

  auto object = schema::DecodeYAMLStrict(
      "apiVersion: compute.corvane.io/v2beta1\nkind: Cluster\nmetadata:\n  name: c1\n");
  ASSERT_TRUE(object.ok()) << object.error().Text();
  std::stringstream out;
  CliProgressReporter r(&out);
  EXPECT_EQ(RenderObject(r, **object, "table").error().Text(),
            "invalid output format (must be json or yaml): table");
  ASSERT_TRUE(RenderObject(r, **object, "json").ok());
  EXPECT_EQ(out.str().back(), '\n');
  // Together with the check above, this rules out both a missing and a doubled line feed.
  EXPECT_NE(out.str()[out.str().size() - 2], '\n') << "exactly one line end";
}

}  // namespace
}  // namespace tq::cmd::utils
