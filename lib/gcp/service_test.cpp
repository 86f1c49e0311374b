/*
 * Tests the Google REST core on two levels. The helpers for errors, base URLs, paths and page
 * walking are called directly, with results compared to fixed text. The service tests each start
 * their own fake server, point a Service at it, and then check the answer together with what the
 * fake or a trace hook recorded.
 */
#include "lib/gcp/service.h"

#include <gtest/gtest.h>

#include "lib/gcp/error.h"
#include "lib/gcp/iampolicy.h"
#include "testing/gcp_fixture.h"

namespace tq::gcp {
namespace {

TEST(GoogleErrorTest, TypedFromTheErrorDocument) {
  struct Case {
    int status;
    std::string body;
    std::string text;
    std::string api_status;
  };
  // The first row has a reason, which is added to the text after a comma; the second has none, so
  // its text ends with the message.
  const Case cases[] = {
      {404,
       R"({"error":{"code":404,"message":"The resource 'x' was not found","status":"NOT_FOUND","errors":[{"reason":"notFound"}]}})",
       "googleapi: Error 404: The resource 'x' was not found, notFound", "NOT_FOUND"},
      {409,
       R"({"error":{"code":409,"message":"There were concurrent policy changes.","status":"ABORTED"}})",
       "googleapi: Error 409: There were concurrent policy changes.", "ABORTED"},
      // A body that is no error document (which could echo anything) is not shown.
      {502, "<html>privateKeyData=abc</html>",
       "googleapi: Error 502: unexpected answer with status 502", ""},
  };
  for (const Case& c : cases) {
    Error e = NewGoogleError(c.status, c.body);
    EXPECT_EQ(e.Text(), c.text);
    // Looked up through a wrapper, because the typed payload must survive context being added
    // around it.
    const GoogleError* g = FindGoogleError(e.Wrap("outer"));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->code, c.status);
    EXPECT_EQ(g->status, c.api_status);
    // True for the 404 row alone; 409 and 502 must not pass as "not found".
    EXPECT_EQ(IsNotFound(e.Wrap("outer")), c.status == 404);
  }
}

TEST(BaseURLTest, OptionThenVariableThenGoogle) {
  ::tq::testing::gcp::FakeEnv env{
      {{"CLOUDSDK_API_ENDPOINT_OVERRIDES_COMPUTE", "http://127.0.0.1:9/c/v1"}}};
  // The variable's value lacks the final slash, and BaseURL adds it.
  EXPECT_EQ(BaseURL(kCompute, ApplyOptions({WithEnv(env.Lookup())})), "http://127.0.0.1:9/c/v1/");
  EXPECT_EQ(BaseURL(kCompute, ApplyOptions({WithEnv(env.Lookup()), WithEndpoint("https://e/")})),
            "https://e/");
  // The variable belongs to one API: the override for compute leaves iam at its built-in address.
  EXPECT_EQ(BaseURL(kIAM, ApplyOptions({WithEnv(env.Lookup())})), "https://iam.googleapis.com/");
  // An empty fake environment is still passed, so variables set on the machine running the test
  // cannot change the result.
  EXPECT_EQ(BaseURL(kCompute, ApplyOptions({WithEnv(::tq::testing::gcp::FakeEnv{}.Lookup())})),
            "https://compute.googleapis.com/compute/v1/");
}

TEST(PathTest, SegmentsAreEscaped) {
  // Inside one segment a slash is data and becomes %2F; in a resource name it separates segments
  // and stays.
  EXPECT_EQ(PathSegment("a/b c?"), "a%2Fb%20c%3F");
  EXPECT_EQ(ResourcePath("projects/p 1/serviceAccounts/a@b.com"),
            "projects/p%201/serviceAccounts/a@b.com");
}

TEST(ForEachPageTest, FollowsTokensAndStopsOnARepeat) {
  std::vector<std::string> seen;
  // Builds a fetch that records each token it is asked for and answers with the next one from the
  // list. Past the end it sends none, which ends the walk.
  auto pages = [&](std::vector<std::string> tokens) {
    // The list is captured by copy because the parameter is gone once pages returns.
    return [&seen, tokens](const std::string& t) -> Result<nlohmann::json> {
      seen.push_back(t);
      // The position comes from seen, which all these fetches share, so it must be cleared before
      // a second walk.
      size_t i = seen.size() - 1;
      nlohmann::json doc = nlohmann::json::object();
      if (i < tokens.size()) doc["nextPageToken"] = tokens[i];
      return doc;
    };
  };
  auto none = [](const nlohmann::json&) -> Result<void> { return {}; };
  TQ_ASSERT_OK(ForEachPage(pages({"a", "b"}), none));
  // Two tokens make three fetches: the first asks with "", and the third gets no token back.
  EXPECT_EQ(seen, (std::vector<std::string>{"", "a", "b"}));
  seen.clear();
  // The first fetch gets "a"; the second asks with "a" and gets "a" again, which is the repeat.
  auto r = ForEachPage(pages({"a", "a"}), none);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "the service repeated the page token \"a\"");
}

TEST(ServiceTest, CallsCarryTheTokenAndFailWithTypedErrors) {
  TQ_ASSERT_OK_AND_ASSIGN(auto fake, testing::GcpFake::Start());
  fake->AcceptToken("t1");
  fake->AddProject("alpha-1");
  fake->AddProject("beta-2");
  fake->AddProject("gamma-3");
  TQ_ASSERT_OK_AND_ASSIGN(Service crm, Service::New(Background(), kCloudResourceManager,
                                                    ::tq::testing::gcp::FakeOptions(*fake, "t1")));
  TQ_ASSERT_OK_AND_ASSIGN(auto items, ListAll(crm, Background(), "v1/projects", {}, "projects"));
  ASSERT_EQ(items.size(), 3u);  // two pages of two
  EXPECT_EQ(items[2]["projectId"], "gamma-3");
  // Read before the second service makes its call, so the count covers the listing alone.
  auto reqs = fake->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].Param("pageToken"), "page2");
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer t1");

  // Building the service succeeds even with a token the fake does not accept; the refusal shows up
  // in the call.
  TQ_ASSERT_OK_AND_ASSIGN(Service bad,
                          Service::New(Background(), kCloudResourceManager,
                                       ::tq::testing::gcp::FakeOptions(*fake, "nope")));
  auto r = bad.Call(Background(), "GET", "v1/projects");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(IsCode(r.error(), 401));
  EXPECT_EQ(r.error().Text(),
            "googleapi: Error 401: Request had invalid authentication credentials.");
}

TEST(ServiceTest, CredentialsJSONOptionSignsIn) {
  TQ_ASSERT_OK_AND_ASSIGN(auto fake, testing::GcpFake::Start());
  std::string key = fake->NewServiceAccountKeyFile("k@p.iam.gserviceaccount.com", "p");
  // No token source is given, so New has to build one from the key's JSON text. It passes this
  // HTTP client on to the credentials code, so sign-in and API calls share it.
  TQ_ASSERT_OK_AND_ASSIGN(
      Service crm, Service::New(Background(), kCloudResourceManager,
                                {WithCredentialsJSON(key), WithEndpoint(fake->Url()),
                                 WithHTTPClient(::tq::testing::gcp::TrustingClient(*fake))}));
  TQ_ASSERT_OK(ListProjects(crm, Background(), ""));
  // Default scope of a service made without scopes.
  EXPECT_EQ(fake->LastGrantScopes(), kCloudPlatformScope);
}

}  // namespace
}  // namespace tq::gcp

namespace tq::gcp {
namespace {

TEST(ServiceTest, TracesNeverShowKeyMaterial) {
  TQ_ASSERT_OK_AND_ASSIGN(auto fake, testing::GcpFake::Start());
  fake->AcceptToken("t1");
  nlohmann::json account = fake->AddServiceAccount("p1", "keyed", "keyed");
  std::vector<std::string> traced;
  http::ClientOptions o;
  o.extra_ca_pem = fake->CaPem();
  // The hook writes to traced by reference, so traced has to outlive the client that holds the
  // hook.
  o.trace = [&](const http::TraceEvent& e) { traced.push_back(http::FormatTrace(e)); };
  TQ_ASSERT_OK_AND_ASSIGN(
      Service iam,
      Service::New(Background(), kIAM,
                   {WithTokenSource(StaticTokenSource({"t1", "Bearer", std::nullopt})),
                    WithEndpoint(fake->Url()), WithHTTPClient(std::make_shared<http::Client>(o))}));
  TQ_ASSERT_OK_AND_ASSIGN(
      ServiceAccountKey key,
      CreateServiceAccountKey(iam, Background(), account["name"], "KEY_ALG_RSA_2048",
                              "TYPE_GOOGLE_CREDENTIALS_FILE"));
  // These two guard the loop: an empty key would match at position 0 of each trace, and an empty
  // trace list would pass without checking anything.
  ASSERT_FALSE(key.private_key_data.empty());
  ASSERT_FALSE(traced.empty());
  for (const std::string& t : traced) {
    // A prefix of 16 characters also catches a trace that cuts the key short.
    EXPECT_EQ(t.find(key.private_key_data.substr(0, 16)), std::string::npos) << t;
    EXPECT_EQ(t.find("Bearer t1"), std::string::npos) << t;
  }
}

}  // namespace
}  // namespace tq::gcp
