/*
 * Signs in with service-account keys, user logins, external accounts, impersonation and the
 * metadata server against a fake of Google's endpoints. The usual path is a JSON credentials text,
 * turned into a token source by CredentialsFromJSON or FindDefaultCredentials, then GetToken,
 * which sends the requests that the fake records. The prefix of the token that comes back
 * ("ya29.sa-", "ya29.user-", "ya29.sts-" and so on) tells which grant issued it. Subject tokens
 * and caller tokens have to be registered with the fake before GetToken or the service call that
 * presents them.
 */
#include "lib/gcp/auth.h"

#include <gtest/gtest.h>

#include "lib/base/clock.h"
#include "lib/gcp/iampolicy.h"
#include "testing/gcp_fixture.h"
#include "testing/temp_dir.h"

namespace tq::gcp {
namespace {

using ::tq::testing::gcp::FakeEnv;

// Gives each test its own fake and a client that trusts the fake's certificate, so request counts
// begin anew.
class AuthTest : public ::testing::Test {
 protected:
  // The client is made from the running fake, hence the order. If the start fails, GoogleTest does
  // not run the test body, which is why the tests use `fake` without a null check.
  void SetUp() override {
    auto f = testing::GcpFake::Start();
    TQ_ASSERT_OK(f);
    fake = std::move(f).value();
    http = ::tq::testing::gcp::TrustingClient(*fake);
  }
  // Supplies both halves of the transport, so a source neither makes its own client nor reads the
  // process environment. Transport({}) means an environment with no variables, whatever the
  // machine running the tests has set.
  AuthTransport Transport(const FakeEnv& env) { return {http, env.Lookup()}; }

  std::unique_ptr<testing::GcpFake> fake;
  std::shared_ptr<const http::Client> http;
};

TEST_F(AuthTest, ServiceAccountKeyAssertionVerifiesAtTokenEndpoint) {
  std::string key = fake->NewServiceAccountKeyFile("robot@p1.iam.gserviceaccount.com", "p1");
  TQ_ASSERT_OK_AND_ASSIGN(Credentials c, CredentialsFromJSON(key,
                                                             {"https://www.googleapis.com/auth/a",
                                                              "https://www.googleapis.com/auth/b"},
                                                             Transport({})));
  // The project comes from the key file itself; the request count below shows that no lookup was
  // made for it.
  EXPECT_EQ(c.project_id, "p1");
  TQ_ASSERT_OK_AND_ASSIGN(Token t, c.token_source->GetToken(Background()));
  EXPECT_TRUE(t.access_token.starts_with("ya29.sa-")) << t.access_token;
  // Two scopes become one string, in the caller's order with a single space between them.
  EXPECT_EQ(fake->LastGrantScopes(),
            "https://www.googleapis.com/auth/a https://www.googleapis.com/auth/b");
  // Reused while valid: no second grant.
  TQ_ASSERT_OK_AND_ASSIGN(Token again, c.token_source->GetToken(Background()));
  EXPECT_EQ(again.access_token, t.access_token);
  EXPECT_EQ(fake->Requests().size(), 1u);
  // The grant is a form with the JWT bearer grant type; the key never travels.
  auto req = fake->Requests().front();
  // The body is form-encoded, so the colons of the grant type appear as %3A.
  EXPECT_NE(req.body.find("grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer"),
            std::string::npos);
  // The word stands in the header line of a PEM private key, so it would be found if the key's
  // text were sent.
  EXPECT_EQ(req.body.find("PRIVATE"), std::string::npos);
}

TEST_F(AuthTest, AssertionFromAnotherKeyIsRefusedWithoutTheBody) {
  std::string key = fake->NewServiceAccountKeyFile("robot@p1.iam.gserviceaccount.com", "p1");
  std::string other = fake->NewServiceAccountKeyFile("other@p1.iam.gserviceaccount.com", "p1");
  // robot's e-mail with other's private key: the signature does not verify.
  TQ_ASSERT_OK_AND_ASSIGN(CredentialsFile a, ParseCredentialsFile(key));
  TQ_ASSERT_OK_AND_ASSIGN(CredentialsFile b, ParseCredentialsFile(other));
  // Only the PEM is swapped. E-mail, key id and token URI stay those of robot, so the assertion is
  // well formed and nothing but its signature is wrong.
  a.private_key = b.private_key;
  // Building the source succeeds, because the mismatch can be seen only by the endpoint; the
  // refusal arrives with GetToken.
  TQ_ASSERT_OK_AND_ASSIGN(TokenSourcePtr ts, JWTTokenSource(a, {"s"}, Transport({})));
  auto t = ts->GetToken(Background());
  ASSERT_FALSE(t.ok());
  EXPECT_NE(t.error().Text().find("400: invalid_grant Invalid JWT Signature."), std::string::npos)
      << t.error().Text();
}

TEST_F(AuthTest, TokenIsFetchedAgainOnlyNearExpiry) {
  FakeClock clock;
  // The clock travels in the context, so each GetToken here needs `ctx`. A call with Background()
  // would not see the advances.
  Context ctx = WithClock(Background(), clock);
  std::string key = fake->NewServiceAccountKeyFile("robot@p1.iam.gserviceaccount.com", "p1");
  TQ_ASSERT_OK_AND_ASSIGN(Credentials c, CredentialsFromJSON(key, {"s"}, Transport({})));
  TQ_ASSERT_OK_AND_ASSIGN(Token first, c.token_source->GetToken(ctx));
  // Worked for a token that lives 3599 s: at 3588 s there are 11 s left, more than the 10 s margin
  // of Token::Valid, so the token is reused. Two seconds later 9 s are left and a new grant is
  // made.
  clock.Advance(std::chrono::seconds(3599 - 11));
  TQ_ASSERT_OK_AND_ASSIGN(Token still, c.token_source->GetToken(ctx));
  EXPECT_EQ(still.access_token, first.access_token);
  clock.Advance(std::chrono::seconds(2));  // within 10 s of expiry
  TQ_ASSERT_OK_AND_ASSIGN(Token next, c.token_source->GetToken(ctx));
  EXPECT_NE(next.access_token, first.access_token);
}

TEST_F(AuthTest, DefaultCredentialsInOrder) {
  TQ_ASSERT_OK_AND_ASSIGN(testing::TempDir home, testing::TempDir::Create("gcp-home"));
  // The two files can be told apart by their results: this one yields project "p2" and a
  // "ya29.sa-" token, the user's file an empty project and a "ya29.user-" token.
  std::string sa = fake->NewServiceAccountKeyFile("adc@p2.iam.gserviceaccount.com", "p2");
  std::string user = fake->NewAuthorizedUserFile("1//refresh-1");
  TQ_ASSERT_OK_AND_ASSIGN(std::string sa_path, home.Write("keys/sa.json", sa));
  TQ_ASSERT_OK(home.Write(".config/gcloud/application_default_credentials.json", user));
  // Windows looks in APPDATA instead: each home has one beside it.
  TQ_ASSERT_OK(home.Write("AppData/gcloud/application_default_credentials.json", user));
  TQ_ASSERT_OK_AND_ASSIGN(testing::TempDir empty_home, testing::TempDir::Create("gcp-empty"));

  struct Case {
    std::string name;
    FakeEnv env;
    std::string token_prefix;  // empty: ErrNoDefaultCredentials
    std::string project;
  };
  // The rows go down the search order, and each sets up just what its step needs. The later rows
  // point HOME at the empty directory, since a login found there would win before the metadata
  // server is considered.
  const Case cases[] = {
      {"variable wins over the well-known file",
       {{{"GOOGLE_APPLICATION_CREDENTIALS", sa_path}, {"HOME", home.Path()}}},
       "ya29.sa-",
       "p2"},
      {"well-known file under HOME", {{{"HOME", home.Path()}}}, "ya29.user-", ""},
      {"CLOUDSDK_CONFIG names the directory",
       {{{"HOME", empty_home.Path()}, {"CLOUDSDK_CONFIG", home.Path() + "/.config/gcloud"}}},
       "ya29.user-",
       ""},
      {"metadata server from GCE_METADATA_HOST",
       {{{"HOME", empty_home.Path()}, {"GCE_METADATA_HOST", fake->MetadataHost()}}},
       "ya29.metadata-",
       "metadata-project"},
      {"nothing", {{{"HOME", empty_home.Path()}}}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnv env = c.env;
    // APPDATA is derived from the row's own HOME, so a row with the empty home finds no login on
    // Windows either.
    env.vars["APPDATA"] = env.vars["HOME"] + "/AppData";
    // With probing off, only GCE_METADATA_HOST can lead to the metadata server. Otherwise the
    // "nothing" row would find credentials when the tests run on a cloud instance.
    auto creds = FindDefaultCredentials(
        Background(), {.scopes = {"s"}, .transport = Transport(env), .probe_metadata = false});
    if (c.token_prefix.empty()) {
      ASSERT_FALSE(creds.ok());
      // Compares against the sentinel and not the text, which is how a caller can tell "none
      // found" from credentials that are present but broken.
      EXPECT_TRUE(Is(creds.error(), ErrNoDefaultCredentials));
      continue;
    }
    TQ_ASSERT_OK(creds);
    EXPECT_EQ(creds->project_id, c.project);
    TQ_ASSERT_OK_AND_ASSIGN(Token t, creds->token_source->GetToken(Background()));
    EXPECT_TRUE(t.access_token.starts_with(c.token_prefix)) << t.access_token;
  }
  // The metadata server was always asked with its header.
  for (const auto& r : fake->MetadataRequests()) EXPECT_EQ(r.Header("Metadata-Flavor"), "Google");
  // Keeps the header check above from passing on an empty list.
  EXPECT_FALSE(fake->MetadataRequests().empty());
}

TEST_F(AuthTest, BadCredentialFilesAreClearErrors) {
  TQ_ASSERT_OK_AND_ASSIGN(testing::TempDir dir, testing::TempDir::Create("gcp-bad"));
  TQ_ASSERT_OK_AND_ASSIGN(std::string junk, dir.Write("junk.json", "{not json"));
  // Valid JSON with an unknown type: it gets through the parser and fails where the type selects a
  // token source.
  TQ_ASSERT_OK_AND_ASSIGN(std::string odd, dir.Write("odd.json", R"({"type":"external_thing"})"));
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {dir.Path() + "/missing.json", "GOOGLE_APPLICATION_CREDENTIALS"},
      {junk, "credentials are not a JSON object"},
      {odd, "unknown credential type: \"external_thing\""},
  };
  for (const Case& c : cases) {
    // A file named by the variable must end the search, even when it is missing or unusable.
    // Falling through to the later steps would give the "could not find default credentials" text,
    // which contains none of the wanted messages.
    FakeEnv env{{{"GOOGLE_APPLICATION_CREDENTIALS", c.path}}};
    auto creds = FindDefaultCredentials(
        Background(), {.scopes = {"s"}, .transport = Transport(env), .probe_metadata = false});
    ASSERT_FALSE(creds.ok()) << c.path;
    EXPECT_NE(creds.error().Text().find(c.want), std::string::npos) << creds.error().Text();
  }
}

// The system is a parameter, so the Windows row runs on any platform; it also decides the
// separator, a backslash there. CLOUDSDK_CONFIG stands for the gcloud directory itself: "/cfg"
// gets the file name directly, with no "gcloud" between.
TEST(WellKnownFileTest, PerSystem) {
  struct Case {
    std::string os;
    FakeEnv env;
    std::string want;
  };
  const Case cases[] = {
      {"linux",
       {{{"HOME", "/home/u"}}},
       "/home/u/.config/gcloud/application_default_credentials.json"},
      {"windows",
       {{{"APPDATA", "C:\\Users\\u\\AppData\\Roaming"}}},
       "C:\\Users\\u\\AppData\\Roaming\\gcloud\\application_default_credentials.json"},
      {"linux",
       {{{"HOME", "/home/u"}, {"CLOUDSDK_CONFIG", "/cfg"}}},
       "/cfg/application_default_credentials.json"},
  };
  for (const Case& c : cases) EXPECT_EQ(WellKnownFile(c.os, c.env.Lookup()), c.want);
}

TEST_F(AuthTest, ImpersonationGivesTheServiceToken) {
  // The same string goes into FakeOptions below and comes back in the Authorization header.
  fake->AcceptToken("caller-token");
  TQ_ASSERT_OK_AND_ASSIGN(Service svc,
                          Service::New(Background(), kIAMCredentials,
                                       ::tq::testing::gcp::FakeOptions(*fake, "caller-token")));
  TQ_ASSERT_OK_AND_ASSIGN(
      Token t, GenerateAccessToken(svc, Background(), "target@p1.iam.gserviceaccount.com",
                                   {"https://www.googleapis.com/auth/cloud-platform"}));
  EXPECT_TRUE(t.access_token.starts_with("ya29.impersonated-target@p1.iam.gserviceaccount.com"));
  // A token without an expiry counts as never expiring, so losing it here would let a cache keep
  // the token forever.
  ASSERT_TRUE(t.expiry.has_value());
  auto r = fake->Requests().back();
  EXPECT_EQ(r.path,
            "/v1/projects/-/serviceAccounts/target@p1.iam.gserviceaccount.com:generateAccessToken");
  EXPECT_EQ(r.Header("Authorization"), "Bearer caller-token");
  // Equality of the whole body also shows that no "lifetime" or "delegates" is sent when the
  // caller gives none.
  EXPECT_EQ(nlohmann::json::parse(r.body),
            nlohmann::json({{"scope", {"https://www.googleapis.com/auth/cloud-platform"}}}));
}

// Used for the credentials file and for AcceptSubjectToken, so what is sent and what is accepted
// cannot drift apart.
constexpr const char* kAudience =
    "//iam.googleapis.com/projects/123/locations/global/workloadIdentityPools/pool/providers/ci";

// The "-" takes the place of the project, which IAM works out from the account's e-mail.
std::string ImpersonationUrl(const testing::GcpFake& fake, const std::string& email) {
  return fake.Url() + "/v1/projects/-/serviceAccounts/" + email + ":generateAccessToken";
}

// A file-sourced subject token (a JSON field) is exchanged at STS with the
// platform scope, then the impersonated account's token is asked for with
// the caller's scopes and the file's lifetime.
TEST_F(AuthTest, ExternalAccountExchangesAFileTokenThenImpersonates) {
  TQ_ASSERT_OK_AND_ASSIGN(testing::TempDir dir, testing::TempDir::Create("gcp-ext"));
  TQ_ASSERT_OK_AND_ASSIGN(std::string subject, dir.Write("token.json", R"({"token":"subj-1"})"));
  fake->AcceptSubjectToken("subj-1", kAudience);
  nlohmann::json file = {
      {"type", "external_account"},
      {"audience", kAudience},
      {"subject_token_type", "urn:ietf:params:oauth:token-type:jwt"},
      {"token_url", fake->StsUrl()},
      {"service_account_impersonation_url",
       ImpersonationUrl(*fake, "target@p1.iam.gserviceaccount.com")},
      {"service_account_impersonation", {{"token_lifetime_seconds", 600}}},
      {"credential_source",
       {{"file", subject}, {"format", {{"type", "json"}, {"subject_token_field_name", "token"}}}}}};
  TQ_ASSERT_OK_AND_ASSIGN(
      Credentials c,
      CredentialsFromJSON(file.dump(), {"https://www.googleapis.com/auth/a"}, Transport({})));
  TQ_ASSERT_OK_AND_ASSIGN(Token t, c.token_source->GetToken(Background()));
  EXPECT_TRUE(t.access_token.starts_with("ya29.impersonated-target@p1.iam.gserviceaccount.com"))
      << t.access_token;
  auto form = fake->LastStsForm();
  EXPECT_EQ(form["grant_type"], "urn:ietf:params:oauth:grant-type:token-exchange");
  EXPECT_EQ(form["audience"], kAudience);
  // The STS token serves only to call generateAccessToken here, so it has the platform scope. The
  // caller's ".../auth/a" first appears in the second request.
  EXPECT_EQ(form["scope"], "https://www.googleapis.com/auth/cloud-platform");
  EXPECT_EQ(form["subject_token"], "subj-1");
  EXPECT_EQ(form["subject_token_type"], "urn:ietf:params:oauth:token-type:jwt");
  auto requests = fake->Requests();
  // Request 0 is the STS exchange and request 1 the impersonation; reading the subject token from
  // a file adds none.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[1].Header("Authorization").starts_with("Bearer ya29.sts-"));
  // The number 600 in the file is sent as the text "600s".
  EXPECT_EQ(
      nlohmann::json::parse(requests[1].body),
      nlohmann::json({{"lifetime", "600s"}, {"scope", {"https://www.googleapis.com/auth/a"}}}));
}

// A URL source (here the instance's identity token) with client
// authentication and no impersonation: the STS token itself, for the
// caller's scopes.
TEST_F(AuthTest, ExternalAccountFromAUrlWithClientAuthentication) {
  // The fake's metadata server hands out this token at the URL below, and STS is told to accept
  // the same value. The source has no "format", so the response body is taken whole as the subject
  // token.
  fake->SetIdentityToken("id-token-7");
  fake->AcceptSubjectToken("id-token-7", kAudience);
  nlohmann::json file = {
      {"type", "external_account"},
      {"audience", kAudience},
      {"subject_token_type", "urn:ietf:params:oauth:token-type:id_token"},
      {"token_url", fake->StsUrl()},
      {"client_id", "cid"},
      {"client_secret", "csecret"},
      {"credential_source",
       {{"url", "http://" + fake->MetadataHost() +
                    "/computeMetadata/v1/instance/service-accounts/default/identity?audience=x"},
        {"headers", {{"Metadata-Flavor", "Google"}}}}}};
  TQ_ASSERT_OK_AND_ASSIGN(Credentials c,
                          CredentialsFromJSON(file.dump(), {"s1", "s2"}, Transport({})));
  TQ_ASSERT_OK_AND_ASSIGN(Token t, c.token_source->GetToken(Background()));
  EXPECT_TRUE(t.access_token.starts_with("ya29.sts-")) << t.access_token;
  // With no impersonation URL the STS token is the final one, so the caller's scopes go into this
  // exchange in place of the platform scope.
  EXPECT_EQ(fake->LastStsForm()["scope"], "s1 s2");
  EXPECT_EQ(fake->LastStsForm()["subject_token"], "id-token-7");
  // The file's client_id and client_secret turn into HTTP Basic authentication on the STS request.
  EXPECT_EQ(fake->Requests().back().Header("Authorization"), "Basic Y2lkOmNzZWNyZXQ=");
}

TEST_F(AuthTest, ExternalAccountFailuresNameNoSecret) {
  TQ_ASSERT_OK_AND_ASSIGN(testing::TempDir dir, testing::TempDir::Create("gcp-ext"));
  // This text is never registered with the fake, so STS refuses it, and it is distinctive enough
  // to search for in the error.
  TQ_ASSERT_OK_AND_ASSIGN(std::string wrong, dir.Write("wrong", "not-accepted-secret"));
  TQ_ASSERT_OK_AND_ASSIGN(std::string json, dir.Write("j", R"({"other":"x"})"));
  auto file = [&](nlohmann::json source) {
    return nlohmann::json{{"type", "external_account"},
                          {"audience", kAudience},
                          {"subject_token_type", "urn:ietf:params:oauth:token-type:jwt"},
                          {"token_url", fake->StsUrl()},
                          {"credential_source", source}}
        .dump();
  };
  struct Case {
    std::string json, want;
  } cases[] = {
      {file({{"file", wrong}}), "400: invalid_grant The subject token is invalid."},
      {file({{"file", dir.Path() + "/missing"}}), "failed to open credential file"},
      {file({{"file", json}, {"format", {{"type", "json"}, {"subject_token_field_name", "t"}}}}),
       "subject_token_field_name not found"},
      {file({{"executable", {{"command", "/bin/true"}}}}), "executable and AWS sources"},
  };
  for (const auto& c : cases) {
    // Creation succeeds even for the missing file and the executable source, because the source is
    // first used in GetToken. So these errors reach the caller late, at the first token.
    TQ_ASSERT_OK_AND_ASSIGN(Credentials creds, CredentialsFromJSON(c.json, {"s"}, Transport({})));
    auto t = creds.token_source->GetToken(Background());
    ASSERT_FALSE(t.ok()) << c.want;
    EXPECT_NE(t.error().Text().find(c.want), std::string::npos) << t.error().Text();
    EXPECT_EQ(t.error().Text().find("not-accepted-secret"), std::string::npos);
  }
  // A required field that is absent is different: it fails at creation, before a token source
  // exists.
  auto incomplete =
      CredentialsFromJSON(R"({"type":"external_account","audience":"a"})", {}, Transport({}));
  ASSERT_FALSE(incomplete.ok());
  EXPECT_NE(incomplete.error().Text().find("missing subject_token_type"), std::string::npos);
}

// gcloud's login with --impersonate-service-account: the user's refresh
// token gives the caller's token, which asks for the target's through the
// delegates.
TEST_F(AuthTest, ImpersonatedServiceAccountFile) {
  // Parsed first so that it is nested as a JSON object; the raw text would become a quoted string.
  nlohmann::json user = nlohmann::json::parse(fake->NewAuthorizedUserFile("1//refresh-9"));
  nlohmann::json file = {{"type", "impersonated_service_account"},
                         {"service_account_impersonation_url",
                          ImpersonationUrl(*fake, "target@p1.iam.gserviceaccount.com")},
                         {"delegates", {"middle@p1.iam.gserviceaccount.com"}},
                         {"source_credentials", user}};
  TQ_ASSERT_OK_AND_ASSIGN(Credentials c, CredentialsFromJSON(file.dump(), {"s"}, Transport({})));
  TQ_ASSERT_OK_AND_ASSIGN(Token t, c.token_source->GetToken(Background()));
  EXPECT_TRUE(t.access_token.starts_with("ya29.impersonated-target@")) << t.access_token;
  auto requests = fake->Requests();
  // One request for each step: the refresh grant, then generateAccessToken with the token it gave.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/token");  // the refresh grant
  EXPECT_TRUE(requests[1].Header("Authorization").starts_with("Bearer ya29.user-"));
  // The file has no lifetime, so the "3600s" comes from the default of
  // CredentialsFile::token_lifetime_seconds.
  EXPECT_EQ(nlohmann::json::parse(requests[1].body),
            nlohmann::json({{"delegates", {"middle@p1.iam.gserviceaccount.com"}},
                            {"lifetime", "3600s"},
                            {"scope", {"s"}}}));
  // The source credentials may not be of the impersonated type themselves. The nesting is refused
  // at creation; longer chains are written in "delegates".
  nlohmann::json nested = file;
  nested["source_credentials"] = file;
  EXPECT_FALSE(CredentialsFromJSON(nested.dump(), {"s"}, Transport({})).ok());
}

}  // namespace
}  // namespace tq::gcp
