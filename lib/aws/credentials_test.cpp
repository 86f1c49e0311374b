/*
 * Exercises the credential chain end to end: each chain test builds an environment, configuration
 * files or fake servers, resolves credentials through them, and compares the keys, the error text
 * or the number of requests. The table-driven tests hand a ChainCase to ChainWorld and read the
 * outcome as JSON from ResolveHere, while the caching and MFA tests call LoadSharedConfig directly
 * to control the clock or the code source. The last test checks the INI parser alone.
 */
#include "lib/aws/credentials.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "lib/aws/client.h"
#include "lib/base/strings.h"
#include "lib/base/time.h"
#include "testing/aws_oracle_cases.h"
#include "testing/fake_server.h"
#include "testing/temp_dir.h"

namespace tq::aws {
using testcases::ChainWorld;
using testcases::ResolveHere;

namespace {

// Runs the shared table of successful cases. All four values are compared as one JSON object, so a
// stray extra field, such as an "error" entry, fails the case as well as a wrong key.
TEST(CredentialChain, Scenarios) {
  // The credential_process fake is a shell script.
  constexpr bool kShell = !std::is_same_v<std::filesystem::path::value_type, wchar_t>;
  for (const auto& c : testcases::ChainCases()) {
    // The path type holds wchar_t on Windows, where a shell script can't be run as the process, so
    // that one case is left out there.
    if (!kShell && c.name == "credential_process by argv") continue;
    ChainWorld w(c);
    nlohmann::json want = {{"access_key", c.access_key},
                           {"secret_key", c.secret_key},
                           {"token", c.token},
                           {"region", c.region}};
    EXPECT_EQ(ResolveHere(w), want) << c.name;
  }
}

// Covers set-ups that must end in an error. Each `want` is a fragment looked for inside the
// message, so surrounding text may change without breaking the test.
TEST(CredentialChain, Failures) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string config, credentials, want;
  } cases[] = {
      {"unknown profile",
       {{"AWS_PROFILE", "nope"}},
       "",
       "",
       "failed to get shared config profile, nope"},
      {"malformed file", {}, "region = x\n", "", "key outside of any section"},
      {"source_profile loop",
       {{"AWS_PROFILE", "a"}},
       "[profile a]\nrole_arn = arn:aws:iam::1:role/a\nsource_profile = b\n"
       "[profile b]\nrole_arn = arn:aws:iam::1:role/b\nsource_profile = a\n",
       "",
       "source_profile loop"},
      {"nothing at all", {}, "", "", "NoCredentialProviders"},
      {"plain http container endpoint off the machine",
       {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://192.0.2.1/creds"}},
       "",
       "",
       "must use https or a loopback host"},
      {"sso_session naming no section",
       {{"AWS_PROFILE", "s"}},
       "[profile s]\nsso_session = gone\nsso_account_id = 1\nsso_role_name = Dev\n",
       "",
       "The specified sso-session does not exist: \"gone\""},
      {"SSO profile without its role",
       {{"AWS_PROFILE", "s"}},
       "[profile s]\nsso_start_url = https://start.example/start\nsso_region = eu-west-1\n"
       "sso_account_id = 1\n",
       "",
       "is missing required configuration: sso_role_name"},
      {"SSO session without a cached token",
       {{"AWS_PROFILE", "s"}},
       "[profile s]\nsso_session = other\nsso_account_id = 1\nsso_role_name = Dev\n"
       "[sso-session other]\nsso_region = eu-west-1\nsso_start_url = https://other.example/\n",
       "",
       "Token for other does not exist"},
      {"SSO token the portal refuses",
       {{"AWS_PROFILE", "s"}, {"AWS_ENDPOINT_URL_SSO", "@SSO"}},
       "[profile s]\nsso_session = my-sso\nsso_account_id = 999\nsso_role_name = Dev\n"
       "[sso-session my-sso]\nsso_region = eu-west-1\nsso_start_url = "
       "https://start.example/start\n",
       "",
       "run aws sso login"},
  };
  for (const auto& c : cases) {
    // The expected credentials stay blank because the loop checks nothing but the error.
    testcases::ChainCase cc{c.name, c.env, c.config, c.credentials, "", "", "", "", false};
    ChainWorld w(cc);
    auto got = ResolveHere(w);
    // A case that resolves after all ends the whole test here, since there is no message to
    // search; a wrong message only fails its own case and the loop goes on.
    ASSERT_TRUE(got.contains("error")) << c.name << ": " << got.dump();
    EXPECT_NE(got["error"].get<std::string>().find(c.want), std::string::npos)
        << c.name << ": " << got["error"];
  }
}

// Counts requests to a fake container endpoint to see when the cache is used. The answer expires
// at 00:10 and the fake clock starts at 00:00, so the second retrieval falls outside the
// five-minute margin and must not reach the server.
TEST(CredentialChain, CachedUntilCloseToExpiry) {
  auto server = testing::FakeServer::Start().value();
  int calls = 0;
  server->Handle("GET", "/creds", [&](const testing::RecordedRequest&) {
    ++calls;
    return testing::Answer::Json(
        200,
        R"({"AccessKeyId":"A","SecretAccessKey":"S","Token":"T","Expiration":"2030-01-01T00:10:00Z"})");
  });
  FakeClock clock(TimePoint(ParseRFC3339("2030-01-01T00:00:00Z").value()));
  // The missing home directory and the disabled metadata service keep the machine's own AWS set-up
  // out of the result, leaving the container endpoint as the source.
  std::map<std::string, std::string> env{
      {"AWS_CONTAINER_CREDENTIALS_FULL_URI", server->Url() + "/creds"},
      {"AWS_EC2_METADATA_DISABLED", "true"},
      {"HOME", "/nonexistent"}};
  ChainOptions o;
  o.env = [env](std::string_view k) -> std::optional<std::string> {
    auto it = env.find(std::string(k));
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  // The chain keeps a plain pointer to this clock, so the clock has to outlive `shared`, and
  // advancing it later changes what the cache sees.
  o.clock = &clock;
  auto shared = LoadSharedConfig(o).value();
  ASSERT_TRUE(shared.credentials->Retrieve(Background()).ok());
  ASSERT_TRUE(shared.credentials->Retrieve(Background()).ok());
  EXPECT_EQ(calls, 1);
  // The clock now reads 00:06, four minutes before expiry, so the cached entry is due for renewal
  // although it is still valid.
  clock.Advance(std::chrono::minutes(6));  // within five minutes of expiry
  ASSERT_TRUE(shared.credentials->Retrieve(Background()).ok());
  EXPECT_EQ(calls, 2);
}

// A role profile with an MFA device asks the code source once per
// assumption and sends the serial and the code; without a source it fails.
TEST(CredentialChain, RoleWithMfaSerialAsksForTheCode) {
  auto server = testing::FakeServer::Start().value();
  server->Handle("POST", "/", [](const testing::RecordedRequest&) {
    return testing::Answer{200,
                           {},
                           "<AssumeRoleResponse><AssumeRoleResult><Credentials>"
                           "<AccessKeyId>AR</AccessKeyId><SecretAccessKey>SR</SecretAccessKey>"
                           "<SessionToken>TR</SessionToken>"
                           "<Expiration>2030-01-01T01:00:00Z</Expiration></Credentials>"
                           "</AssumeRoleResult></AssumeRoleResponse>",
                           "text/xml"};
  });
  auto dir = testing::TempDir::Create().value();
  std::string config =
      *dir.Write("config",
                 "[profile admin]\nrole_arn = arn:aws:iam::1:role/a\nsource_profile = base\n"
                 "mfa_serial = arn:aws:iam::1:mfa/me\nregion = eu-west-2\n");
  std::string creds =
      *dir.Write("credentials", "[base]\naws_access_key_id = AK\naws_secret_access_key = SK\n");
  // AWS_ENDPOINT_URL sends the STS call to the fake server. The `base` profile holds static keys,
  // so getting the source credentials costs no request of its own.
  std::map<std::string, std::string> env{{"AWS_CONFIG_FILE", config},
                                         {"AWS_SHARED_CREDENTIALS_FILE", creds},
                                         {"AWS_PROFILE", "admin"},
                                         {"AWS_ENDPOINT_URL", server->Url()},
                                         {"AWS_EC2_METADATA_DISABLED", "true"}};
  auto lookup = [env](std::string_view k) -> std::optional<std::string> {
    auto it = env.find(std::string(k));
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  int asked = 0;
  ChainOptions o;
  o.env = lookup;
  o.mfa_token_provider = [&]() -> Result<std::string> {
    ++asked;
    return std::string("123456");
  };
  auto got = LoadSharedConfig(o).value().credentials->Retrieve(Background());
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got->access_key_id, "AR");
  EXPECT_EQ(asked, 1);
  auto reqs = server->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The request body is form-encoded, which is why the colons and the slash of the serial number
  // appear as %3A and %2F.
  EXPECT_NE(reqs[0].body.find("SerialNumber=arn%3Aaws%3Aiam%3A%3A1%3Amfa%2Fme"), std::string::npos)
      << reqs[0].body;
  EXPECT_NE(reqs[0].body.find("TokenCode=123456"), std::string::npos) << reqs[0].body;

  // Loading again builds a new chain, so the role credentials obtained above can't be served from
  // its cache and the missing code source comes to light.
  o.mfa_token_provider = nullptr;
  auto refused = LoadSharedConfig(o).value().credentials->Retrieve(Background());
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().Text().find("AssumeRoleTokenProvider"), std::string::npos);
}

// An expired cached token must be recognised locally: the error says so and the portal's request
// list stays empty.
TEST(CredentialChain, ExpiredSsoTokenIsNotSent) {
  testcases::ChainCase c;
  for (const auto& k : testcases::ChainCases()) {
    if (k.name == "SSO profile through an sso-session section") c = k;
  }
  // Guards against the borrowed case being renamed in the shared table, which would otherwise
  // leave `c` blank and test something else.
  ASSERT_FALSE(c.name.empty());
  ChainWorld w(c);
  // Replaces the cached token with one that expired in 2020. It has to be written after ChainWorld
  // has set up the home directory and before the chain is resolved.
  std::ofstream(w.home.Path() + "/.aws/sso/cache/0ad374308c5a4e22f723adf10145eafad7c4031c.json")
      << R"({"accessToken": "session-token", "expiresAt": "2020-01-01T00:00:00Z"})";
  auto got = ResolveHere(w);
  ASSERT_TRUE(got.contains("error")) << got.dump();
  EXPECT_NE(got["error"].get<std::string>().find("has expired"), std::string::npos) << got;
  EXPECT_TRUE(w.sso->Requests().empty());
}

// In the config file "[profile a]" becomes "a", while an sso-session section must not turn up
// under its bare name, where it could be taken for a profile. An unclosed header and a line
// without "=" are both errors.
TEST(Ini, Sections) {
  auto f = ParseIni("[profile a]\nx = 1\n[default]\ny=2\n[sso-session s]\nz = 3\n", true).value();
  EXPECT_EQ(f.at("a").at("x"), "1");
  EXPECT_EQ(f.at("default").at("y"), "2");
  EXPECT_FALSE(f.contains("s"));
  auto c = ParseIni("[profile a]\nx = 1\n", false).value();
  EXPECT_TRUE(c.contains("profile a"));  // the credentials file has no prefix
  EXPECT_FALSE(ParseIni("[broken\n", true).ok());
  EXPECT_FALSE(ParseIni("[a]\njust words\n", true).ok());
}

}  // namespace
}  // namespace tq::aws
