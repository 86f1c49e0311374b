/*
 * Drives the REST client against a fake server and checks both the requests that reach it and the
 * results or errors the caller gets back. The fixture sets up one profile named "dev" that points
 * at the server; a test then adds credentials, queues answers by method and path, sends requests
 * through the chained builder and reads the recorded requests. Test and client share one
 * configuration object, so credentials changed between two requests count for the second, and a
 * token the client renews shows up in the test's copy of the pointer. Answers have to be queued
 * before the request that consumes them, and recorded requests pile up until they are cleared.
 */
#include "pkg/client/client.h"

#include <gtest/gtest.h>

#include "lib/base/clock.h"
#include "lib/base/log.h"
#include "lib/json/json.h"
#include "pkg/utils/jwt/jwt.h"
#include "testing/fake_server.h"

namespace tq::client {
namespace {

using testing::Answer;
using testing::FakeServer;

// Joins header, claims and a constant third segment. Since that segment signs nothing, these
// tokens work as long as the client reads the claims without verifying a signature.
std::string Jwt(const json::Value& claims) {
  return utils::jwt::Base64URLEncode(R"({"alg":"RS256","typ":"JWT"})") + "." +
         utils::jwt::Base64URLEncode(*json::Marshal(claims)) + ".c2ln";
}
// Seconds since the Unix epoch, the unit of the "exp" claim, taken from the real system clock and
// not from a FakeClock.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}
// With the clock at 1000 the claim is 999, so the token is already past its end when the client
// first looks at it.
std::string ExpiredToken() { return Jwt({{"sub", "ann"}, {"exp", Now() - 1}}); }
// Valid for an hour, far longer than a test runs. A different `sub` gives a different token text,
// which lets a test tell the renewed token from the one it started with.
std::string ValidToken(std::string sub = "ann") {
  return Jwt({{"sub", sub}, {"exp", Now() + 3600}});
}

// Both arguments are strings, so their order matters: the long-lived refresh token comes first,
// the bearer token second. Either may be empty to force an exchange or a refresh error.
config::AuthInfo IdentityAuth(std::string refresh, std::string token) {
  config::AuthInfo a;
  a.identity = config::Identity{std::move(refresh), std::move(token)};
  return a;
}
// Leaves identity and oidc unset, so the client has nothing to renew the token with.
config::AuthInfo StaticAuth(std::string token) {
  config::AuthInfo a;
  a.token = std::move(token);
  return a;
}

// Serves as request payload and as decoding target, so one type covers both directions of the JSON
// mapping.
struct Thing {
  std::string name;
  static constexpr auto kJsonFields = json::Fields{json::Opt("name", &Thing::name)};
};

// GoogleTest builds a new fixture object for every test, so server, configuration and save counter
// start fresh each time. Members are destroyed in reverse order, which lets go of the fixture's
// client before the server.
class ClientTest : public ::testing::Test {
 protected:
  // Adds a profile and a server but no credentials; tests that get as far as sending a request put
  // their own entry under "dev" in auth_infos. A failed ASSERT here keeps the test body from
  // running.
  void SetUp() override {
    auto s = FakeServer::Start();
    ASSERT_TRUE(s.ok()) << s.error().Text();
    server_ = std::move(*s);
    cfg_ = std::make_shared<config::Config>();
    cfg_->current_profile = "dev";
    // The fields are user, server and workspace. The empty workspace keeps a "workspaces/..." part
    // out of the paths unless a test asks for one.
    cfg_->profiles["dev"] = config::Profile{"dev", "dev", ""};
    cfg_->servers["dev"] = config::Server{server_->Url(), ""};
    // Stands in for writing the file: it counts how often the client wants the configuration
    // stored, and reports success.
    auto c = New(cfg_, {WithUpdateHandler([this]() -> Result<void> {
                   ++saves_;
                   return Ok();
                 })});
    ASSERT_TRUE(c.ok());
    client_ = *c;
  }

  // Returns the list by value, so a test holds a snapshot that later requests do not change.
  std::vector<testing::RecordedRequest> Requests() const { return server_->Requests(); }

  std::unique_ptr<FakeServer> server_;
  // Shared with the client, which is why tests can edit it after New() and read renewed tokens
  // from it.
  std::shared_ptr<config::Config> cfg_;
  std::shared_ptr<Interface> client_;
  // Number of calls to the update handler; a renewed token should add exactly one.
  int saves_ = 0;
};

// Each row builds a request and compares the resulting path and query. Percent signs are escaped
// too: "w%2e?" becomes "w%252e%3F", so input that is already escaped cannot turn into other
// characters on the server.
TEST_F(ClientTest, RequestURIRules) {
  struct Case {
    std::function<void(RestInterface&)> build;
    std::string uri;
  } cases[] = {
      {[](RestInterface& r) { r.Workspace("").Resource("users").Name("u1"); },
       "api/v1alpha1/users/u1"},
      {[](RestInterface& r) { r.Workspace("dev").Resource("users").Name("u1"); },
       "api/v1alpha1/workspaces/dev/users/u1"},
      {[](RestInterface& r) {
         // The workspace leads the path, then come resource, name and subresource.
         r.Workspace("dev").Resource("clusters").Name("c1").SubResource("credentials");
       },
       "api/v1alpha1/workspaces/dev/clusters/c1/credentials"},
      {[](RestInterface& r) {
         // An empty name is accepted and its segment dropped, giving "clusters/x/y". An empty
         // resource is an error instead, as the next test shows.
         r.Resource("clusters").Name("").SubResource("x").SubResourceName("y");
       },
       "api/v1alpha1/clusters/x/y"},
      {[](RestInterface& r) {
         // Keys are sorted while the values of one key keep the order they were given in, hence
         // b=2 before b=1. A space in a value becomes "+".
         r.Resource("r").Parameters(
             {QueryParameter("b", "2"), QueryParameter("a", "x y"), QueryParameter("b", "1")});
       },
       "api/v1alpha1/r?a=x+y&b=2&b=1"},
      {[](RestInterface& r) {
         // Workspace() fills {workspace} and PathParameter fills the placeholder of its own name.
         // In the row below, Name() fills {name}, and {other}, which nobody supplied, stays in the
         // path as written.
         r.Endpoint("/workspaces/{workspace}/members/{user}")
             .Workspace("dev")
             .Parameters({PathParameter("user", "ann")});
       },
       "api/v1alpha1/workspaces/dev/members/ann"},
      {[](RestInterface& r) { r.Endpoint("/plans/{name}/enable/{other}").Name("p1"); },
       "api/v1alpha1/plans/p1/enable/{other}"},
      {[](RestInterface& r) {
         r.Endpoint("/exchange").Parameters({QueryParameter("ttl", "30m0s")});
       },
       "api/v1alpha1/exchange?ttl=30m0s"},
      // Values are single path segments: no extra segments, query or fragment.
      {[](RestInterface& r) { r.Workspace("a/../b").Resource("pods").Name("x?y#z"); },
       "api/v1alpha1/workspaces/a%2F..%2Fb/pods/x%3Fy%23z"},
      {[](RestInterface& r) { r.Endpoint("/workspaces/{workspace}/logs").Workspace("w%2e?"); },
       "api/v1alpha1/workspaces/w%252e%3F/logs"},
      {[](RestInterface& r) {
         // The flags are passed in a different order from the expected one to show that the query
         // is sorted. The dry run flag carries "All" where the other flags carry "true", and the
         // "&" in the owner is escaped so that it cannot start a new parameter.
         r.Resource("r").Parameters({ForceParameter(), OwnerParameter("o&x"), DryRunParameter(),
                                     ApplyParameter(), OrphanParameter(), CascadeParameter()});
       },
       "api/v1alpha1/r?apply=true&cascade=true&dryRun=All&force=true&orphan=true&owner=o%26x"},
  };
  for (const auto& c : cases) {
    // A new builder per row, because the setters change the builder they are called on and parts
    // of one row would leak into the next.
    RestInterface r = client_->Request();
    c.build(r);
    EXPECT_EQ(r.RequestURI(), c.uri);
    // No verb was called and no answer is queued, so this checks that building the request left no
    // error behind.
    EXPECT_TRUE(r.Do().ok());
  }
}

// A bad parameter is remembered inside the builder instead of being reported by the setter, so the
// chain can go on; the verbs then have to hold back the request.
TEST_F(ClientTest, ParameterErrorsAreKeptAndNothingIsSent) {
  // Valid credentials are in place so that the empty request list at the end can be put down to
  // the parameters and not to missing authentication.
  cfg_->auth_infos["dev"] = StaticAuth("t");
  RestInterface r = client_->Request();
  // Four bad values in a row. The text checked below belongs to the first, so later errors must
  // not replace it.
  r.Resource("").Parameters(
      {PathParameter("", "v"), PathParameter("p", ""), QueryParameter("", "v")});
  r.Get().Post();
  auto first = r.Do();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().Text(), "\"resource\" path parameter cannot be empty");
  // Do() left the error in place, since Error() can still return it. Error() hands it out and
  // resets it, which is why the second call succeeds.
  EXPECT_FALSE(r.Error().ok());
  EXPECT_TRUE(r.Error().ok());  // cleared
  EXPECT_TRUE(Requests().empty());

  struct Case {
    ParameterFunc f;
    std::string error;
  } cases[] = {{PathParameter("", "v"), "path parameter name cannot be empty"},
               {PathParameter("p", ""), "\"p\" path parameter cannot be empty"},
               {QueryParameter("", "v"), " query parameter not be empty"}};
  // A parameter function can be called on its own and then returns its error directly, which
  // reaches the three texts hidden behind the first error above.
  for (const auto& c : cases) EXPECT_EQ(c.f().error().Text(), c.error);
}

// Sends three requests that differ in where the credentials come from: the profile, none at all,
// and a value given on the request. All three are inspected together at the end.
TEST_F(ClientTest, HeadersPayloadAndResult) {
  cfg_->auth_infos["dev"] = StaticAuth(ExpiredToken());  // static tokens are never renewed
  // The answer has an unknown field and text after the JSON object. Decoding has to skip the first
  // and stop before the second, and status 201 has to count as success.
  server_->Enqueue("POST", "/api/v1alpha1/workspaces/dev/things",
                   Answer::Json(201, R"({"name":"made","extra":1} trailing)"));
  Thing in{"<a&b>"}, out;
  auto r = client_->Request()
               .Workspace("dev")
               .Resource("things")
               .Payload(in)
               .Result(&out)
               .Create()
               .Error();
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(out.name, "made");

  server_->Enqueue("GET", "/api/v1alpha1/whoami", Answer::Json(200, "{}"));
  ASSERT_TRUE(client_->Request().Endpoint("/whoami").Unauthenticated().Get().Error().ok());
  // An empty body with status 200 is fine here because no result target was set.
  server_->Enqueue("GET", "/api/v1alpha1/whoami", Answer::Json(200, ""));
  ASSERT_TRUE(client_->Request().Endpoint("/whoami").Authorization("explicit").Get().Error().ok());

  auto reqs = Requests();
  // Fatal on purpose: the lines below index into the list and would read past its end if a request
  // were missing.
  ASSERT_EQ(reqs.size(), 3u);
  for (const auto& q : reqs) {
    // Holds for the two GET requests as well, although they carry no body.
    EXPECT_EQ(q.Header("Content-Type"), "application/json");
    EXPECT_EQ(q.Header("X-Client-Version"), "v2.3.2");
  }
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer " + cfg_->auth_infos["dev"].token.value());
  // The body is compared byte for byte, so both the escapes and the newline after the JSON text
  // are part of what the server may expect.
  EXPECT_EQ(reqs[0].body, "{\"name\":\"\\u003ca\\u0026b\\u003e\"}\n");
  // Tests that the header is absent; an empty header would not do.
  EXPECT_FALSE(reqs[1].HasHeader("Authorization"));
  // The value given on the request wins over the profile's static token and gets the same "Bearer
  // " prefix.
  EXPECT_EQ(reqs[2].Header("Authorization"), "Bearer explicit");
  EXPECT_EQ(saves_, 0);
}

// The client gives up after three attempts. Its waits go through the clock of the context, so the
// test can read them back and compare them with their bounds.
TEST_F(ClientTest, TooManyRequestsIsRetriedThreeTimesWithBackoff) {
  cfg_->auth_infos["dev"] = StaticAuth("t");
  FakeClock clock;
  Context ctx = WithClock(Background(), clock);
  // The last argument repeats the answer, so all three attempts meet a 429.
  server_->Enqueue("GET", "/api/v1alpha1/clusters", Answer::Json(429, ""), 3);
  auto r = client_->Request().Context(ctx).Resource("clusters").Get().Error();
  ASSERT_FALSE(r.ok());
  const APIError* api = TopAPIError(r.error());
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->code, 429);
  EXPECT_EQ(r.error().Text(), "too many requests, please try again");
  EXPECT_EQ(Requests().size(), 3u);
  auto sleeps = clock.Sleeps();
  // Three waits for three requests: the client also sleeps after the last refused attempt.
  ASSERT_EQ(sleeps.size(), 3u);
  using std::chrono::milliseconds;
  // The first wait is exact. The later ones vary, and their upper bound grows by 500 ms per
  // attempt: 1500 ms for the second, 2000 ms for the third.
  EXPECT_EQ(sleeps[0], milliseconds(1000));
  EXPECT_GE(sleeps[1], milliseconds(1000));
  EXPECT_LE(sleeps[1], milliseconds(1500));
  EXPECT_GE(sleeps[2], milliseconds(1000));
  EXPECT_LE(sleeps[2], milliseconds(2000));

  // Success on the third attempt.
  server_->ClearRequests();
  // Answers for one path are served in the order they were queued: two refusals, then the success
  // that ends the retries.
  server_->Enqueue("GET", "/api/v1alpha1/clusters", Answer::Json(429, ""), 2);
  server_->Enqueue("GET", "/api/v1alpha1/clusters", Answer::Json(200, "{}"));
  EXPECT_TRUE(client_->Request().Context(ctx).Resource("clusters").Get().Error().ok());
  EXPECT_EQ(Requests().size(), 3u);
}

// Each row maps a status and body to the error text and code the user sees. A code in the body
// beats the HTTP status (404 with code 410 gives 410). Field errors on "(root)" are listed without
// a field name, and dependents marked as system are left out of the list.
TEST_F(ClientTest, FailuresBecomeAPIErrors) {
  cfg_->auth_infos["dev"] = StaticAuth("t");
  struct Case {
    int status;
    std::string body;
    // Sends the header that marks a 409 as a concurrent change. It takes precedence even when the
    // body lists dependents.
    bool modified_header;
    std::string message;
    int64_t code;
  } cases[] = {
      {400, R"({"code":400,"message":"bad","fieldErrors":[]})", false,
       "api responded with invalid request", 400},
      {400,
       R"j({"message":"invalid spec","fieldErrors":[{"field":"(root)","message":"m1"},)j"
       R"({"field":"spec.x","message":"m2"}]})",
       false, "invalid spec:\n * m1\n * spec.x: m2\n", 400},
      {400, "not json", false, "api responded with invalid request", 400},
      {401, "", false, "authorization required", 401},
      {403, "", false, "request denied, check permissions", 403},
      {404, R"({"message":"Application \"web\" not found"})", false,
       "Application \"web\" not found", 404},
      {404, "", false, "kind or resource does not exist", 404},
      {404, R"({"code":410,"message":"gone","uri":"/x"})", false, "gone", 410},
      {405, "", false, "resource does not support method GET", 405},
      {409, R"({"dependents":[{"kind":"Cluster","name":"c"}]})", true,
       "the object has been modified, please try again", 409},
      {409, "", false, "waiting for the following objects to be deleted by Tessary:\n", 409},
      {409,
       R"({"message":"in use:","dependents":[{"kind":"Cluster","name":"c","workspace":"w"},)"
       R"({"kind":"Secret","name":"s","system":true}]})",
       false, "in use:\n * Cluster/w/c\n", 409},
      {409, "<html>", false, "the object has been modified, please try again", 409},
      {500, "<html>oops</html>", false, "invalid response from api server", 500},
      {503, "", false, "api service is unavailable", 503},
  };
  for (const auto& c : cases) {
    Answer a = Answer::Json(c.status, c.body);
    if (c.modified_header) a.headers.push_back({"x-tessary-objectmodified", "true"});
    server_->Enqueue("GET", "/api/v1alpha1/things", a);
    // Kept in a variable because Body() is read from the same builder after the request has
    // failed.
    RestInterface req = client_->Request();
    auto r = req.Resource("things").Get().Error();
    ASSERT_FALSE(r.ok()) << c.status;
    EXPECT_EQ(r.error().Text(), c.message) << c.status << " " << c.body;
    const APIError* api = TopAPIError(r.error());
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->code, c.code);
    // The method is stored with the error; the 405 row shows it in the message.
    EXPECT_EQ(api->verb, "GET");
    // The raw body stays available even when it was not JSON.
    EXPECT_EQ(req.Body(), c.body);
    // Validation details exist for a 400 whose body parses, even if its list of field errors is
    // empty; "not json" yields none.
    EXPECT_EQ(api->validation.has_value(), c.status == 400 && c.body != "not json");
  }
}

// Three outcomes: 200 is true, 404 is false without an error, and another failure such as 403 is
// an error, so missing permission is not mistaken for a missing object.
TEST_F(ClientTest, ExistsReadsA404AsAbsent) {
  cfg_->auth_infos["dev"] = StaticAuth("t");
  server_->Enqueue("GET", "/api/v1alpha1/things/a", Answer::Json(200, "{}"));
  server_->Enqueue("GET", "/api/v1alpha1/things/b", Answer::Json(404, ""));
  server_->Enqueue("GET", "/api/v1alpha1/things/c", Answer::Json(403, ""));
  EXPECT_TRUE(*client_->Request().Resource("things").Name("a").Exists());
  RestInterface b = client_->Request();
  auto rb = b.Resource("things").Name("b").Exists();
  ASSERT_TRUE(rb.ok());
  EXPECT_FALSE(*rb);
  // The 404 must not stay behind in the builder as a pending error.
  EXPECT_TRUE(b.Do().ok());
  auto rc = client_->Request().Resource("things").Name("c").Exists();
  ASSERT_FALSE(rc.ok());
  EXPECT_EQ(rc.error().Text(), "request denied, check permissions");
}

// Two calls lead to three requests: the refresh, the GET that was waiting for it, and a second GET
// that finds a valid token.
TEST_F(ClientTest, ExpiredIdentityTokenIsRefreshedOnceAndSaved) {
  std::string fresh = ValidToken("fresh");
  cfg_->auth_infos["dev"] = IdentityAuth("refresh-1", ExpiredToken());
  server_->Enqueue("POST", "/api/v1alpha1/login/token",
                   Answer::Json(200, json::Value{{"token", fresh}}.dump()));
  server_->Enqueue("GET", "/api/v1alpha1/clusters", Answer::Json(200, "{}"));
  ASSERT_TRUE(client_->Request().Resource("clusters").Get().Error().ok());
  // The next request uses the stored token without a refresh.
  server_->Enqueue("GET", "/api/v1alpha1/clusters", Answer::Json(200, "{}"));
  ASSERT_TRUE(client_->Request().Resource("clusters").Get().Error().ok());

  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/api/v1alpha1/login/token");
  // The refresh token travels twice, as the bearer value and in the JSON body.
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer refresh-1");
  EXPECT_EQ(reqs[0].body, "{\"refresh-token\":\"refresh-1\"}\n");
  EXPECT_EQ(reqs[1].Header("Authorization"), "Bearer " + fresh);
  EXPECT_EQ(reqs[2].Header("Authorization"), "Bearer " + fresh);
  EXPECT_EQ(cfg_->auth_infos["dev"].identity->token, fresh);
  // The answer contained just a new token, so the refresh token has to survive the update.
  EXPECT_EQ(cfg_->auth_infos["dev"].identity->refresh_token, "refresh-1");
  EXPECT_EQ(saves_, 1);
}

// Whether to refresh is decided from the token's expiry before sending. A 401 for a token that
// still looks valid goes straight to the caller, without a refresh or a second try.
TEST_F(ClientTest, UnauthorizedNeverRefreshes) {
  cfg_->auth_infos["dev"] = IdentityAuth("refresh-1", ValidToken());
  server_->Enqueue("GET", "/api/v1alpha1/clusters", Answer::Json(401, ""));
  auto r = client_->Request().Resource("clusters").Get().Error();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "authorization required");
  EXPECT_EQ(Requests().size(), 1u);
  EXPECT_EQ(saves_, 0);

  // A refresh answered 401 fails the request that needed it, tokens unchanged.
  server_->ClearRequests();
  // Kept in a variable for the comparison below, since a second call could fall into the next
  // second and give a different token.
  std::string expired = ExpiredToken();
  cfg_->auth_infos["dev"] = IdentityAuth("refresh-1", expired);
  server_->Enqueue("POST", "/api/v1alpha1/login/token", Answer::Json(401, ""));
  r = client_->Request().Resource("clusters").Get().Error();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(TopAPIError(r.error())->code, 401);
  // That one request is the refresh; the GET for clusters was not sent.
  EXPECT_EQ(Requests().size(), 1u);
  EXPECT_EQ(cfg_->auth_infos["dev"].identity->token, expired);
  EXPECT_EQ(saves_, 0);
}

// An identity whose refresh token is itself an access token with the exchange scope goes to
// /exchange instead of /login/token. The empty token is what makes the client fetch one first.
TEST_F(ClientTest, ExchangeableAccessTokenIsExchanged) {
  std::string access = Jwt({{"scopes", {"x", "tessary:auth:exchange"}}});
  std::string fresh = ValidToken("exchanged");
  cfg_->auth_infos["dev"] = IdentityAuth(access, "");
  // Follows the current profile to its user entry and looks at the refresh token there.
  EXPECT_TRUE(cfg_->IsAccessToken());
  server_->Enqueue("POST", "/api/v1alpha1/exchange",
                   Answer::Json(200, json::Value{{"token", fresh}}.dump()));
  server_->Enqueue("GET", "/api/v1alpha1/whoami", Answer::Json(200, "{}"));
  ASSERT_TRUE(client_->Request().Endpoint("/whoami").Get().Error().ok());
  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The lifetime the client asks for by itself; the direct call further down passes its own.
  EXPECT_EQ(reqs[0].query, "ttl=30m0s");
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer " + access);
  // The access token is sent in the header alone.
  EXPECT_EQ(reqs[0].body, "");
  EXPECT_EQ(reqs[1].Header("Authorization"), "Bearer " + fresh);
  EXPECT_EQ(saves_, 1);

  // A failed exchange names the cause.
  server_->Enqueue("POST", "/api/v1alpha1/exchange", Answer::Json(403, ""));
  auto r = ExchangeAccessToken(*client_, access, std::chrono::minutes(5));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(),
            "failed to exchange access token for API token - please check the access token is "
            "valid: request denied, check permissions");
  // The API error can still be found beneath the added explanation, so callers can look at its
  // code.
  EXPECT_NE(AsAPIError(r.error()), nullptr);
  // This token has no scopes claim, so it does not qualify for an exchange.
  EXPECT_EQ(ExchangeAccessToken(*client_, ValidToken(), std::chrono::minutes(5)).error().Text(),
            "not a valid exchange token");
}

// Each case breaks one thing a refresh depends on, and the empty request list at the end shows
// that all of them fail before sending.
TEST_F(ClientTest, RefreshPreconditions) {
  cfg_->auth_infos["dev"] = IdentityAuth("", ExpiredToken());
  auto r = client_->Request().Resource("clusters").Get().Error();
  EXPECT_EQ(r.error().Text(), "no token available to refresh");
  // If the expiry of an identity token cannot be read, the request fails. An identity provider
  // token in the same state is sent unchanged, as a later test shows.
  cfg_->auth_infos["dev"] = IdentityAuth("r", "not-a-jwt");
  EXPECT_EQ(client_->Request().Resource("clusters").Get().Error().error().Text(),
            "token contains an invalid number of segments");
  cfg_->auth_infos.clear();
  EXPECT_EQ(client_->Request().Resource("clusters").Get().Error().error().Text(),
            "\"dev\" missing authentication profile");
  EXPECT_EQ(client_->RefreshIdentity().error().Text(), "\"dev\" missing authentication profile");
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(saves_, 0);
}

// Walks through the lookups from profile to server to endpoint and breaks one link at a time. The
// static token is there so that credentials cannot be the cause.
TEST_F(ClientTest, ProfileResolution) {
  cfg_->auth_infos["dev"] = StaticAuth("t");
  client_->OverrideProfile("other");
  EXPECT_EQ(client_->CurrentProfile(), "other");
  EXPECT_EQ(client_->Request().Resource("x").Get().Error().error().Text(),
            "profile does not exist");
  // An empty override goes back to the current profile of the configuration, which is why the next
  // errors name "dev".
  client_->OverrideProfile("");
  cfg_->profiles["dev"].server = "missing";
  auto r = client_->Request().Resource("x").Get().Error();
  EXPECT_EQ(r.error().Text(), "\"dev\" missing profile server");
  // Callers can get at the profile name through the typed payload without parsing the message.
  ASSERT_NE(r.error().Payload<ErrProfileInvalid>(), nullptr);
  EXPECT_EQ(r.error().Payload<ErrProfileInvalid>()->Profile(), "dev");
  cfg_->servers["missing"] = config::Server{"", ""};
  EXPECT_EQ(client_->Request().Resource("x").Get().Error().error().Text(),
            "\"dev\" missing endpoint");
  EXPECT_EQ(New(nullptr).error().Text(), "no client configuration");
  EXPECT_TRUE(Requests().empty());
}

TEST_F(ClientTest, IdentityProviderTokensAreRenewedByRefreshGrant) {
  std::string fresh = ValidToken("idp");
  config::AuthInfo a;
  // Positional fields: "old-at" is the access token, the expired token is the id token and "ort"
  // the refresh token. The token URL points at the fake server, so the grant is recorded too.
  a.oidc = config::OIDC{
      "old-at", "", "tq-cli", "s3cret", ExpiredToken(), "ort", server_->Url() + "/idp/token"};
  cfg_->auth_infos["dev"] = a;
  server_->Enqueue("POST", "/idp/token",
                   Answer::Json(200, json::Value{{"id_token", fresh}}.dump()));
  server_->Enqueue("GET", "/api/v1alpha1/clusters", Answer::Json(200, "{}"));
  ASSERT_TRUE(client_->Request().Resource("clusters").Get().Error().ok());
  auto reqs = Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // Form encoded with sorted keys, unlike the JSON body of the client's own refresh.
  EXPECT_EQ(reqs[0].body,
            "client_id=tq-cli&client_secret=s3cret&grant_type=refresh_token&refresh_token=ort");
  // The id token serves as bearer value, not the access token.
  EXPECT_EQ(reqs[1].Header("Authorization"), "Bearer " + fresh);
  EXPECT_EQ(cfg_->auth_infos["dev"].oidc->id_token, fresh);
  // The answer had no access token, so the old one is dropped, while the refresh token below is
  // kept for the next renewal.
  EXPECT_EQ(cfg_->auth_infos["dev"].oidc->access_token, "");
  EXPECT_EQ(cfg_->auth_infos["dev"].oidc->refresh_token, "ort");
  EXPECT_EQ(saves_, 1);

  // A token that cannot be read is sent as it is.
  server_->ClearRequests();
  cfg_->auth_infos["dev"].oidc->id_token = "opaque";
  server_->Enqueue("GET", "/api/v1alpha1/clusters", Answer::Json(200, "{}"));
  ASSERT_TRUE(client_->Request().Resource("clusters").Get().Error().ok());
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0].Header("Authorization"), "Bearer opaque");

  // A refused grant fails the request.
  server_->ClearRequests();
  cfg_->auth_infos["dev"].oidc->id_token = ExpiredToken();
  server_->Enqueue("POST", "/idp/token", Answer::Json(400, "{}"));
  EXPECT_EQ(client_->Request().Resource("clusters").Get().Error().error().Text(),
            "unexpected response from the token endpoint: 400");
  // The grant was the one request; nothing was sent with the expired token.
  EXPECT_EQ(Requests().size(), 1u);
}

// The answer is held back for 8 s while the context ends after 200 ms. The 5 s limit leaves room
// for a slow machine and still fails if the client waits for the answer.
TEST_F(ClientTest, CancelledContextEndsAStalledRequest) {
  cfg_->auth_infos["dev"] = StaticAuth("t");
  Answer slow = Answer::Json(200, "{}");
  slow.delay = std::chrono::milliseconds(8000);
  server_->Enqueue("GET", "/api/v1alpha1/slow", slow);
  // A steady clock, so an adjustment of the system time cannot distort the measurement.
  auto started = std::chrono::steady_clock::now();
  auto r = client_->Request()
               .Context(WithTimeout(Background(), std::chrono::milliseconds(200)))
               .Resource("slow")
               .Get()
               .Error();
  EXPECT_FALSE(r.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// Collects the log at trace level during a login that has secrets in the request header, the
// request body and the response.
TEST_F(ClientTest, TraceLogRedactsSecrets) {
  std::vector<std::string> lines;
  auto out = BaseLogOutput();
  LogLevel before = out->Level();
  out->SetWriter([&](std::string_view l) { lines.emplace_back(l); });
  out->SetLevel(LogLevel::kTrace);

  cfg_->auth_infos["dev"] = StaticAuth("bearer-secret");
  server_->Enqueue("POST", "/api/v1alpha1/login",
                   Answer::Json(200, R"({"token":"issued-secret","refresh-token":"rt-secret"})"));
  json::Value body{{"username", "ann"}, {"password", "hunter2"}};
  json::Value answer;
  auto r = client_->Request().Endpoint("/login").Payload(body).Result(&answer).Post().Error();
  // Level and writer are put back before the first ASSERT that could leave the test, because the
  // writer refers to the local `lines`.
  out->SetLevel(before);
  out->SetWriter(nullptr);
  ASSERT_TRUE(r.ok());
  // Redaction affects the log alone; the caller still gets the real token.
  EXPECT_EQ(answer["token"], "issued-secret");
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  // Proves that request and response were logged at all. Without this, the search for secrets
  // below would also pass on an empty log.
  EXPECT_NE(all.find("making request to tessary api"), std::string::npos);
  EXPECT_NE(all.find("we received the following response from api"), std::string::npos);
  for (const char* secret : {"hunter2", "issued-secret", "rt-secret", "bearer-secret"}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace tq::client
