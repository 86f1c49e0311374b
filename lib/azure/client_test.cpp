/*
 * Drives the Azure request core against a fake TLS server and checks both what the caller gets
 * back and what the server recorded. Each test builds its own fixture, scripts answers, makes a
 * call through the fixture's context, and then reads the requests and sleeps. One-off answers are
 * queued and standing ones come from handlers; where a route has both, the tests rely on the
 * queued answer being served first. Waiting happens on a fake clock, so retry and polling delays
 * can be compared exactly and a fifteen-minute limit costs no real time.
 */
#include "lib/azure/client.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/base/clock.h"
#include "testing/fake_server.h"
#include "testing/status_matchers.h"

namespace tq::azure {
namespace {

using JsonDoc = nlohmann::json;

using testing::Answer;
using testing::FakeServer;
using testing::RecordedRequest;

// One server, client and clock per test, so neither recorded requests nor sleeps leak from one
// case into the next.
struct Arm {
  std::unique_ptr<FakeServer> server;
  BaseClient client;
  FakeClock clock;
  // Initialized from clock, so clock has to stay declared above it: members are built in
  // declaration order. Sleeps made through this context are the ones Sleeps() reports.
  Context ctx = WithClock(Background(), clock);
  Arm() {
    server = std::move(*FakeServer::Start(testing::TlsOptions()));
    http::ClientOptions o;
    // The server presents a certificate from its own test CA; without this entry the client's TLS
    // verification would not accept it.
    o.extra_ca_pem = server->Certificates().ca_pem;
    // The slash added here meets call paths that also begin with one, so the tests also cover
    // joining the two: a call to "/x" must reach the route "/x" and not "//x".
    client =
        NewBaseClient(server->Url() + "/", NewBearerAuthorizer("arm-token"), "test", "2020-06-01");
    // Set on this client alone, which leaves the process-wide default transport untouched for
    // other tests.
    client.transport = std::make_shared<const http::Client>(o);
  }
  std::vector<Duration> Sleeps() const { return clock.Sleeps(); }
};

// Follows one failing call from end to end: the error text, the typed payload behind it, and the
// request that was sent.
TEST(AzureCore, SendsApiVersionTokenAndTypedErrors) {
  Arm a;
  a.server->Enqueue(
      "GET", "/subscriptions/s1/resourcegroups/g",
      Answer::Json(
          404,
          R"({"error":{"code":"ResourceGroupNotFound","message":"Resource group 'g' could not be found."}})"));
  Call call = NewCall("resources.GroupsClient", "Get", "GET",
                      PathJoin({"subscriptions", "s1", "resourcegroups", "g"}));
  auto r = Send(a.ctx, a.client, call);
  ASSERT_FALSE(r.ok());
  // The whole text is compared, so a change to the wording or the order of client, operation, step
  // and status shows up here.
  EXPECT_EQ(r.error().Text(),
            "resources.GroupsClient#Get: Failure responding to request: StatusCode=404 -- Original "
            "Error: autorest/azure: Service returned an error. Status=404 "
            "Code=\"ResourceGroupNotFound\" Message=\"Resource group 'g' could not be found.\"");
  const ServiceError* se = FindServiceError(r.error());
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->code, "ResourceGroupNotFound");
  EXPECT_EQ(StatusOf(r.error()), 404);
  auto req = a.server->Requests().at(0);
  EXPECT_EQ(req.Param("api-version"), "2020-06-01");
  EXPECT_EQ(req.Header("Authorization"), "Bearer arm-token");
  // 404 is not among the retry statuses, so the error has to come back without a single wait.
  EXPECT_TRUE(a.Sleeps().empty());
}

// Three is the total number of attempts, not the number of repeats after the first.
TEST(AzureCore, RetriesTransientStatusesThreeTimesThirtySecondsApart) {
  struct Case {
    std::vector<int> statuses;
    bool ok;
    size_t requests;
  };
  // The third case queues a 200 that is never reached: three 502 answers use up the attempts. The
  // last one shows that 400 ends the call at once, although a success is waiting behind it.
  for (const Case& c : {Case{{503, 200}, true, 2}, Case{{429, 500, 200}, true, 3},
                        Case{{502, 502, 502, 200}, false, 3}, Case{{400, 200}, false, 1}}) {
    Arm a;
    for (int s : c.statuses) a.server->Enqueue("GET", "/x", Answer::Json(s, "{}"));
    auto r = Send(a.ctx, a.client, NewCall("c", "op", "GET", "/x"));
    EXPECT_EQ(r.ok(), c.ok) << c.statuses[0];
    EXPECT_EQ(a.server->Requests().size(), c.requests);
    // Waits lie only between attempts, hence one fewer than the requests: three requests give two
    // sleeps of 30 s, and a single request gives an empty list.
    EXPECT_EQ(a.Sleeps(), std::vector<Duration>(c.requests - 1, std::chrono::seconds(30)));
  }
}

// Covers the detour in which a 409 makes the client register the provider, poll until it is
// registered, and then repeat the original call.
TEST(AzureCore, RegistersAMissingProviderAndSendsAgain) {
  Arm a;
  a.client.polling_delay = std::chrono::seconds(5);
  a.server->Enqueue(
      "PUT", "/subscriptions/s1/providers/Microsoft.ManagedIdentity/userAssignedIdentities/i",
      Answer::Json(
          409,
          R"({"error":{"code":"MissingSubscriptionRegistration","message":"The subscription is not registered to use namespace 'Microsoft.ManagedIdentity'."}})"));
  // Answers the second PUT, once the queued 409 has been used up.
  a.server->Handle("PUT",
                   "/subscriptions/s1/providers/Microsoft.ManagedIdentity/userAssignedIdentities/i",
                   [](const RecordedRequest&) { return Answer::Json(201, R"({"name":"i"})"); });
  a.server->Handle("POST", "/subscriptions/s1/providers/Microsoft.ManagedIdentity/register",
                   [](const RecordedRequest&) {
                     return Answer::Json(200, R"({"registrationState":"Registering"})");
                   });
  // The first poll still finds the registration pending, which forces a second one; the handler
  // below then reports it finished.
  a.server->Enqueue("GET", "/subscriptions/s1/providers/Microsoft.ManagedIdentity",
                    Answer::Json(200, R"({"registrationState":"Registering"})"));
  a.server->Handle("GET", "/subscriptions/s1/providers/Microsoft.ManagedIdentity",
                   [](const RecordedRequest&) {
                     return Answer::Json(200, R"({"registrationState":"Registered"})");
                   });
  Call call = NewCall(
      "msi.UserAssignedIdentitiesClient", "CreateOrUpdate", "PUT",
      "/subscriptions/s1/providers/Microsoft.ManagedIdentity/userAssignedIdentities/i", {200, 201});
  call.body = "{}";
  TQ_ASSERT_OK_AND_ASSIGN(auto r, Send(a.ctx, a.client, call));
  EXPECT_EQ(r.status, 201);
  std::vector<std::string> seen;
  for (const auto& q : a.server->Requests())
    seen.push_back(q.method + " " + q.path + " " + q.Param("api-version"));
  // The exact order matters: the PUT may be repeated only after a poll has seen "Registered". The
  // registration calls carry their own api-version, 2016-02-01, while both PUTs keep the client's.
  EXPECT_EQ(
      seen,
      (std::vector<std::string>{
          "PUT /subscriptions/s1/providers/Microsoft.ManagedIdentity/userAssignedIdentities/i "
          "2020-06-01",
          "POST /subscriptions/s1/providers/Microsoft.ManagedIdentity/register 2016-02-01",
          "GET /subscriptions/s1/providers/Microsoft.ManagedIdentity 2016-02-01",
          "GET /subscriptions/s1/providers/Microsoft.ManagedIdentity 2016-02-01",
          "PUT /subscriptions/s1/providers/Microsoft.ManagedIdentity/userAssignedIdentities/i "
          "2020-06-01"}));
}

// When the registration itself is refused, the caller needs to see that refusal as well as the
// answer that led to it.
TEST(AzureCore, FailedRegistrationNamesBothErrors) {
  Arm a;
  a.server->Enqueue(
      "GET", "/subscriptions/s1/providers/Microsoft.Foo/bars",
      Answer::Json(
          409,
          R"({"error":{"code":"MissingSubscriptionRegistration","message":"The subscription is not registered to use namespace 'Microsoft.Foo'."}})"));
  a.server->Handle(
      "POST", "/subscriptions/s1/providers/Microsoft.Foo/register", [](const RecordedRequest&) {
        return Answer::Json(403, R"({"error":{"code":"AuthorizationFailed","message":"no"}})");
      });
  auto r = Send(a.ctx, a.client,
                NewCall("c", "List", "GET", "/subscriptions/s1/providers/Microsoft.Foo/bars"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text().rfind("failed auto registering Resource Provider: ", 0), 0u)
      << r.error().Text();
  EXPECT_NE(r.error().Text().find("AuthorizationFailed"), std::string::npos);
  EXPECT_NE(r.error().Text().find(". Original error: c#List"), std::string::npos);
  // Both failures appear in the text, but the typed lookup must yield the original 409 error, not
  // the 403 of the registration attempt.
  EXPECT_EQ(FindServiceError(r.error())->code, "MissingSubscriptionRegistration");
}

// Page one is empty but has a next link, page two holds 1 and 2, and page three holds 3 and no
// link. Stopping at the first empty page would return nothing.
TEST(AzureCore, PagesFollowNextLinksAndPassOverEmptyPages) {
  Arm a;
  std::string base = a.server->Url();
  a.server->Handle("GET", "/list", [&](const RecordedRequest& r) {
    std::string page = r.Param("page");
    if (page.empty())
      return Answer::Json(200, JsonDoc{{"value", JsonDoc::array()},
                                       {"nextLink", base + "/list?page=2&api-version=2020-06-01"}}
                                   .dump());
    if (page == "2")
      return Answer::Json(200, JsonDoc{{"value", {1, 2}},
                                       {"nextLink", base + "/list?page=3&api-version=2020-06-01"}}
                                   .dump());
    return Answer::Json(200, JsonDoc{{"value", {3}}}.dump());
  });
  TQ_ASSERT_OK_AND_ASSIGN(auto all, ListAll(a.ctx, a.client, NewCall("c", "List", "GET", "/list")));
  EXPECT_EQ(JsonDoc(all), JsonDoc({1, 2, 3}));
  EXPECT_EQ(a.server->Requests().size(), 3u);
  // The token has to accompany the followed links too, not just the first request.
  for (const auto& r : a.server->Requests())
    EXPECT_EQ(r.Header("Authorization"), "Bearer arm-token");
}

// Next links and polling addresses come out of service answers, and the bearer token would travel
// with them, so the host is checked before anything is sent.
TEST(AzureCore, ANextLinkOrPollOnAnotherHostIsRefused) {
  Arm a;
  std::string other =
      "https://localhost:" + std::to_string(a.server->Port());  // same server, other name
  a.server->Handle("GET", "/list", [&](const RecordedRequest&) {
    return Answer::Json(200, JsonDoc{{"value", {1}}, {"nextLink", other + "/list?page=2"}}.dump());
  });
  auto r = ListAll(a.ctx, a.client, NewCall("c", "List", "GET", "/list"));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Text().find("another host"), std::string::npos);
  // Only the first page was requested. The record it held is not returned as a partial list; the
  // call fails as a whole.
  EXPECT_EQ(a.server->Requests().size(), 1u);

  // Built by hand instead of through Start, so that the polling address can be chosen freely.
  Future f{"DELETE", a.server->Url() + "/thing", 202, {}, ""};
  f.headers.Set("Location", "https://attacker.example/poll");
  auto w = WaitForCompletion(a.ctx, a.client, f);
  ASSERT_FALSE(w.ok());
  EXPECT_NE(w.error().Text().find("another host"), std::string::npos);
  // The three checks cover a host that merely begins with the base host, an address with a user
  // part, and one that differs only in letter case and in spelling out the default port 443.
  EXPECT_FALSE(SameHost("https://management.azure.com/", "https://management.azure.com.evil.io/x"));
  EXPECT_FALSE(SameHost("https://management.azure.com/", "https://user@management.azure.com/x"));
  EXPECT_TRUE(SameHost("https://management.azure.com/", "https://MANAGEMENT.azure.com:443/x?y"));
}

TEST(AzureCore, LongRunningOperationPollsAtTheNamedDelayThenReadsTheResource) {
  Arm a;
  std::string base = a.server->Url();
  // The lambda is called on the spot, since the answer needs its headers set before it is queued.
  a.server->Enqueue("PUT", "/pool", [&] {
    Answer ans = Answer::Json(201, R"({"properties":{"provisioningState":"Creating"}})");
    ans.headers = {{"Azure-AsyncOperation", base + "/ops/1?api-version=2021-10-01"},
                   {"Retry-After", "7"}};
    return ans;
  }());
  a.server->Enqueue("GET", "/ops/1", Answer::Json(200, R"({"status":"InProgress"})"));
  a.server->Enqueue("GET", "/ops/1", Answer::Json(200, R"({"status":"Succeeded"})"));
  a.server->Handle("GET", "/pool", [](const RecordedRequest&) {
    return Answer::Json(200, R"({"name":"pool","properties":{"provisioningState":"Succeeded"}})");
  });
  Call call = NewCall("c", "CreateOrUpdate", "PUT", "/pool", {200, 201});
  call.body = "{}";
  TQ_ASSERT_OK_AND_ASSIGN(Future f, Start(a.ctx, a.client, call));
  TQ_ASSERT_OK_AND_ASSIGN(JsonDoc done, WaitForCompletion(a.ctx, a.client, f));
  EXPECT_EQ(done["name"], "pool");
  // The first wait comes from the Retry-After of 7 in the PUT's answer. The first poll's answer
  // names no delay, so the second wait falls back to the client's polling delay of 30 s.
  EXPECT_EQ(a.Sleeps(), (std::vector<Duration>{std::chrono::seconds(7), std::chrono::seconds(30)}));
  // The last request is the read of the resource itself. It uses the client's api-version, not the
  // 2021-10-01 of the polling address.
  EXPECT_EQ(a.server->Requests().back().Param("api-version"), "2020-06-01");
}

TEST(AzureCore, LongRunningOperationOutcomes) {
  struct Case {
    std::string name;
    std::vector<Answer> polls;
    bool ok;
    std::string text;
  };
  // The failing case is answered with HTTP 200 and tells of the failure only in its body, so the
  // outcome must be taken from the status field there.
  std::vector<Case> cases = {
      {"202 then done", {Answer::Json(202, ""), Answer::Json(200, "")}, true, ""},
      {"failed",
       {Answer::Json(202, ""),
        Answer::Json(200, R"({"status":"Failed","error":{"code":"Conflict","message":"busy"}})")},
       false,
       "Code=\"Conflict\" Message=\"busy\""},
  };
  for (const auto& c : cases) {
    Arm a;
    for (const auto& p : c.polls) a.server->Enqueue("GET", "/op", p);
    Future f{"DELETE", a.server->Url() + "/thing", 202, {}, ""};
    // The case name selects the header, so renaming "failed" would also change which polling style
    // that case exercises.
    f.headers.Set(c.name == "failed" ? "Azure-AsyncOperation" : "Location",
                  a.server->Url() + "/op");
    auto w = WaitForCompletion(a.ctx, a.client, f);
    EXPECT_EQ(w.ok(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_NE(w.error().Text().find(c.text), std::string::npos) << w.error().Text();
    }
  }
}

// The handler never reports an end, which leaves the client's own polling limit as the only way
// out.
TEST(AzureCore, WaitWithoutADeadlineEndsAfterFifteenMinutes) {
  Arm a;
  a.server->Handle("GET", "/op", [](const RecordedRequest&) {
    return Answer::Json(200, R"({"status":"InProgress"})");
  });
  Future f{"DELETE", a.server->Url() + "/thing", 202, {}, ""};
  f.headers.Set("Azure-AsyncOperation", a.server->Url() + "/op");
  TimePoint start = a.clock.Now();
  auto w = WaitForCompletion(a.ctx, a.client, f);
  ASSERT_FALSE(w.ok());
  EXPECT_TRUE(Is(w.error(), ErrDeadlineExceeded)) << w.error().Text();
  // Equality, not a lower bound: the last sleep must not run past the limit.
  EXPECT_EQ(a.clock.Now() - start, std::chrono::minutes(15));
  EXPECT_EQ(a.server->Requests().size(), 29u);  // 30 s apart, the 30th sleep ends at the bound
}

}  // namespace
}  // namespace tq::azure
