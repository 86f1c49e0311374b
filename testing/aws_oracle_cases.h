// Cases shared by the AWS unit tests and their botocore oracle tests: the
// signing rows and the credential-chain scenarios with their fakes.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/aws/client.h"
#include "lib/aws/credentials.h"
#include "lib/aws/signer.h"
#include "lib/base/strings.h"
#include "lib/base/time.h"
#include "testing/fake_server.h"
#include "testing/temp_dir.h"

namespace tq::aws::testcases {

// One scenario: the inputs a credential chain sees and the keys, token and region it should end
// with. Rows are filled by position, so a new field belongs at the end, with a default, or every
// row has to change.
struct ChainCase {
  std::string name;
  // Values may hold @CONTAINER, @IMDS or @SSO, which ChainWorld replaces with the URLs of its
  // running fakes.
  std::map<std::string, std::string> env;  // besides HOME
  // May hold @HOME, replaced by the temporary home directory when the file is written.
  std::string config;                      // ~/.aws/config
  std::string credentials;                 // ~/.aws/credentials
  // Expected; "@container" / "@imds" rows use the fakes' keys.
  std::string access_key, secret_key, token, region;
  // The rows below leave this at true.
  bool botocore = true;  // botocore resolves it the same way
};

// A credential_process script is written as ~/bin/creds (quoted path).
inline std::vector<ChainCase> ChainCases() {
  // Keys and region are resolved separately, which several rows rely on: in "environment beats the
  // default profile" the keys are AKENV from the environment while the region us-west-2 still
  // comes from the config file. An empty token or region in a row means that the result should be
  // empty too. The last SSO row sets the general AWS_ENDPOINT_URL where the other two set the
  // SSO-specific one, so both ways of redirecting the service are covered.
  return {
      {"environment keys with a token",
       {{"AWS_ACCESS_KEY_ID", "AKENV"},
        {"AWS_SECRET_ACCESS_KEY", "skenv"},
        {"AWS_SESSION_TOKEN", "tokenv"},
        {"AWS_DEFAULT_REGION", "eu-west-1"}},
       "",
       "",
       "AKENV",
       "skenv",
       "tokenv",
       "eu-west-1"},
      {"environment beats the default profile",
       {{"AWS_ACCESS_KEY_ID", "AKENV"}, {"AWS_SECRET_ACCESS_KEY", "skenv"}},
       "[default]\nregion = us-west-2\n",
       "[default]\naws_access_key_id = AKFILE\naws_secret_access_key = skfile\n",
       "AKENV",
       "skenv",
       "",
       "us-west-2"},
      {"default profile of the credentials file",
       {},
       "[default]\nregion = ap-south-1\n",
       "# comment\n[default]\naws_access_key_id = AKDEF\naws_secret_access_key = skdef\n"
       "aws_session_token = tokdef\n",
       "AKDEF",
       "skdef",
       "tokdef",
       "ap-south-1"},
      {"named profile with its region in the config file",
       {{"AWS_PROFILE", "dev"}},
       "[default]\nregion = us-east-1\n[profile dev]\nregion = eu-central-1\n"
       "s3 =\n  max_concurrent_requests = 10\n",
       "[default]\naws_access_key_id = AKDEF\naws_secret_access_key = skdef\n"
       "[dev]\naws_access_key_id = AKDEV\naws_secret_access_key = skdev\n",
       "AKDEV",
       "skdev",
       "",
       "eu-central-1"},
      {"keys in the config file only",
       {{"AWS_PROFILE", "cfg"}},
       "[profile cfg]\naws_access_key_id = AKCFG\naws_secret_access_key = skcfg\nregion = "
       "sa-east-1\n",
       "",
       "AKCFG",
       "skcfg",
       "",
       "sa-east-1"},
      {"AWS_DEFAULT_REGION beats the profile's region",
       {{"AWS_DEFAULT_REGION", "ca-central-1"}},
       "[default]\nregion = us-east-2\n",
       "[default]\naws_access_key_id = AK\naws_secret_access_key = sk\n",
       "AK",
       "sk",
       "",
       "ca-central-1"},
      {"credential_process by argv",
       {{"AWS_PROFILE", "proc"}},
       "[profile proc]\ncredential_process = \"@HOME/bin dir/creds\" --flag 'two words'\n"
       "region = eu-north-1\n",
       "",
       "AKPROC",
       "skproc",
       "tokproc",
       "eu-north-1"},
      {"container credentials",
       {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "@CONTAINER/creds"},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "Bearer ctoken"}},
       "",
       "",
       "AKCONTAINER",
       "skcontainer",
       "tokcontainer",
       ""},
      {"instance metadata (IMDSv2)",
       {{"AWS_EC2_METADATA_SERVICE_ENDPOINT", "@IMDS/"}},
       "",
       "",
       "AKIMDS",
       "skimds",
       "tokimds",
       ""},
      {"SSO profile through an sso-session section",
       {{"AWS_PROFILE", "sso"}, {"AWS_ENDPOINT_URL_SSO", "@SSO"}},
       "[profile sso]\nsso_session = my-sso\nsso_account_id = 111122223333\n"
       "sso_role_name = Dev\nregion = us-east-2\n"
       "[sso-session my-sso]\nsso_region = eu-west-1\n"
       "sso_start_url = https://start.example/start\n",
       "",
       "AKSSODEV",
       "sksso",
       "toksso-Dev",
       "us-east-2"},
      {"legacy SSO profile by its start URL",
       {{"AWS_PROFILE", "legacy"}, {"AWS_ENDPOINT_URL_SSO", "@SSO"}},
       "[profile legacy]\nsso_start_url = https://start.example/start\nsso_region = eu-west-1\n"
       "sso_account_id = 111122223333\nsso_role_name = Legacy\n",
       "",
       "AKSSOLEGACY",
       "sksso",
       "toksso-Legacy",
       ""},
      {"SSO profile beats keys in the credentials file",
       {{"AWS_PROFILE", "both"}, {"AWS_ENDPOINT_URL", "@SSO"}},
       "[profile both]\nsso_session = my-sso\nsso_account_id = 111122223333\n"
       "sso_role_name = Dev\n"
       "[sso-session my-sso]\nsso_region = eu-west-1\n"
       "sso_start_url = https://start.example/start\n",
       "[both]\naws_access_key_id = AKFILE\naws_secret_access_key = skfile\n",
       "AKSSODEV",
       "sksso",
       "toksso-Dev",
       ""},
  };
}

// The SSO token cache as `aws sso login` leaves it: files named by the SHA-1
// of the session name (sso-session profiles) or of the start URL (legacy).
inline const std::map<std::string, std::string>& SsoTokens() {
  // Built on first use and kept until the program ends, so the returned reference stays valid. The
  // token values must match those the SSO fake in ChainWorld compares with.
  static const std::map<std::string, std::string> tokens = {
      {"0ad374308c5a4e22f723adf10145eafad7c4031c", "session-token"},  // "my-sso"
      {"58b18e2cde391127c3492e1eba984431065982b0", "legacy-token"},   // the start URL
  };
  return tokens;
}

// Fakes of the container endpoint and the instance metadata service, and a
// HOME with the scenario's files.
struct ChainWorld {
  // All three fakes start for each scenario, including those that use none of them, because the
  // replacement loop in the constructor asks each for its URL.
  std::unique_ptr<testing::FakeServer> container, imds, sso;
  testing::TempDir home = testing::TempDir::Create().value();
  std::map<std::string, std::string> env;

  // The fakes start first, then the files are written, and the environment is filled last since it
  // needs the URLs and the home path. The object must outlive any credential lookup, as the fakes
  // and files go away with it.
  explicit ChainWorld(const ChainCase& c) {
    container = testing::FakeServer::Start().value();
    container->Handle("GET", "/creds", [](const testing::RecordedRequest& r) {
      // The expected value is the one the container row puts in AWS_CONTAINER_AUTHORIZATION_TOKEN,
      // so a chain that forgets to send it gets 401 and no keys.
      if (r.Header("Authorization") != "Bearer ctoken") return testing::Answer::Json(401, "{}");
      return testing::Answer::Json(
          200,
          R"({"AccessKeyId":"AKCONTAINER","SecretAccessKey":"skcontainer","Token":"tokcontainer","Expiration":"2099-01-01T00:00:00Z"})");
    });
    imds = testing::FakeServer::Start().value();
    imds->Handle("PUT", "/latest/api/token", [](const testing::RecordedRequest& r) {
      testing::Answer a;
      // IMDSv2 requires the caller to ask for a token lifetime. A request without that header gets
      // 400, although the body is the same.
      a.status = r.Header("X-aws-ec2-metadata-token-ttl-seconds").empty() ? 400 : 200;
      a.body = "IMDSTOKEN";
      a.content_type = "text/plain";
      return a;
    });
    imds->Handle(
        "GET", "/latest/meta-data/iam/security-credentials/*",
        [](const testing::RecordedRequest& r) {
          testing::Answer a;
          a.content_type = "text/plain";
          // Checked for both the role listing and the keys, so a client that skips the token step
          // fails at its first read.
          if (r.Header("X-aws-ec2-metadata-token") != "IMDSTOKEN") {
            a.status = 401;
            return a;
          }
          // The lookup takes two steps: the path ending in a slash answers with the role name
          // "role1", and the path with that name added answers with the keys. The handler does not
          // check the name, so any last segment gets the same keys.
          if (r.path.ends_with("/")) {
            a.body = "role1";
          } else {
            a.body =
                R"({"Code":"Success","Type":"AWS-HMAC","AccessKeyId":"AKIMDS","SecretAccessKey":"skimds","Token":"tokimds","Expiration":"2099-01-01T00:00:00Z","LastUpdated":"2026-01-01T00:00:00Z"})";
          }
          return a;
        });
    // The SSO portal's GetRoleCredentials: the session's token for Dev, the
    // start URL's token for Legacy.
    sso = testing::FakeServer::Start().value();
    sso->Handle("GET", "/federation/credentials", [](const testing::RecordedRequest& r) {
      std::string role = r.Param("role_name");
      // Ties each role to one cache file: Dev is reachable with the token stored under the session
      // name, and any other role needs the one stored under the start URL. A chain that reads the
      // wrong file therefore gets 401.
      std::string want = role == "Dev" ? "session-token" : "legacy-token";
      if (r.Header("x-amz-sso_bearer_token") != want || r.Param("account_id") != "111122223333") {
        return testing::Answer::Json(401, R"({"message":"Session token not found or invalid"})");
      }
      // The role is worked into the keys so that a test can tell which one was asked for: "Dev"
      // gives AKSSODEV and toksso-Dev, "Legacy" gives AKSSOLEGACY and toksso-Legacy. The expiry is
      // in milliseconds and needs the 64-bit type; it falls at the start of 2100.
      return testing::Answer::Json(
          200, nlohmann::json{{"roleCredentials",
                               {{"accessKeyId", "AKSSO" + strings::ToUpper(role)},
                                {"secretAccessKey", "sksso"},
                                {"sessionToken", "toksso-" + role},
                                {"expiration", int64_t{4102444800000}}}}}
                   .dump());
    });
    std::string h = home.Path();
    // Creates the parent directories too. This has to happen before the writes, because
    // std::ofstream does not create directories and would fail silently.
    std::filesystem::create_directories(h + "/.aws/sso/cache");
    for (const auto& [file, token] : SsoTokens()) {
      // The stream is a temporary, so the file is flushed and closed at the end of the statement
      // and is complete before anything reads it.
      std::ofstream(h + "/.aws/sso/cache/" + file + ".json") << nlohmann::json{
          {"accessToken", token},
          {"expiresAt", "2099-01-01T00:00:00Z"},
          {"region", "eu-west-1"},
          {"startUrl", "https://start.example/start"}}.dump();
    }
    std::filesystem::create_directories(h + "/.aws");
    // The space in the name is deliberate: the credential_process row quotes this path, and a
    // parser that splits on every space would not find the program.
    std::filesystem::create_directories(h + "/bin dir");
    // The config needs the real path because credential_process names a program under the home
    // directory. The credentials file below is written as given, so @HOME has no meaning there.
    std::ofstream(h + "/.aws/config") << strings::ReplaceAll(c.config, "@HOME", h);
    std::ofstream(h + "/.aws/credentials") << c.credentials;
    std::string script = h + "/bin dir/creds";
    // Prints keys only when the arguments arrive as --flag and the single word 'two words'. If the
    // quotes were not honoured, $2 would be "'two", the script would exit with 3 and the row would
    // fail.
    std::ofstream(script) << "#!/bin/sh\n"
                             "[ \"$1\" = --flag ] && [ \"$2\" = 'two words' ] || exit 3\n"
                             "echo '{\"Version\": 1, \"AccessKeyId\": \"AKPROC\", "
                             "\"SecretAccessKey\": \"skproc\", \"SessionToken\": \"tokproc\"}'\n";
    // A newly created file is not executable, and the chain runs this one directly by its path.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // The home by the POSIX and by the Windows rule.
    env["HOME"] = h;
    env["USERPROFILE"] = h;
    bool remote = false;
    // Copies each pair, since the scenario is const and the value is rewritten. "@IMDS/" becomes
    // the fake's URL with a trailing slash, so that row also checks that joining the metadata path
    // copes with one.
    for (auto [k, v] : c.env) {
      v = strings::ReplaceAll(v, "@CONTAINER", container->Url());
      v = strings::ReplaceAll(v, "@IMDS", imds->Url());
      v = strings::ReplaceAll(v, "@SSO", sso->Url());
      // Set only by a scenario that names its own metadata endpoint. The rest, the container row
      // included, run with metadata lookups disabled.
      remote |= k == "AWS_EC2_METADATA_SERVICE_ENDPOINT";
      // Runs after the home variables are set, so a scenario that names HOME itself would override
      // them.
      env[k] = v;
    }
    // Nothing here may reach the real metadata address.
    if (!remote) env["AWS_EC2_METADATA_DISABLED"] = "true";
  }
  // Captures a copy of the map, so the function stays usable after this object is gone and does
  // not see later changes to env. An unset name gives nullopt, which differs from a variable set
  // to an empty string.
  os::EnvLookup Lookup() const {
    return [env = env](std::string_view k) -> std::optional<std::string> {
      auto it = env.find(std::string(k));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
  }
};

// Runs the chain of this library in a ChainWorld and gives the result as JSON, a form that can be
// compared with the output of another implementation. Failures become an object with just "error",
// whether loading the files or fetching the keys went wrong, so a caller should look for that key
// first.
inline nlohmann::json ResolveHere(const ChainWorld& w) {
  ChainOptions o;
  o.env = w.Lookup();
  auto shared = LoadSharedConfig(o);
  if (!shared) return {{"error", shared.error().Text()}};
  // The fakes are contacted here at the latest, so w must still be alive.
  auto c = shared->credentials->Retrieve(Background());
  if (!c) return {{"error", c.error().Text()}};
  return {{"access_key", c->access_key_id},
          {"secret_key", c->secret_access_key},
          {"token", c->session_token},
          {"region", shared->region}};
}

// Signs one row of the table and gives what botocore recorded for it.
inline nlohmann::json SignRow(const nlohmann::json& row) {
  http::Request req;
  req.method = row["method"];
  req.url = row["url"];
  req.body = row["body"];
  // Headers are stored in the row as [name, value] pairs in a list, which keeps their order and
  // allows a name to occur twice; a JSON object would lose both.
  for (const auto& h : row["headers"]) req.headers.Add(h[0], h[1]);
  Credentials creds{row["access_key"], row["secret_key"], row["token"], {}, ""};
  // Signs at the recorded time and not at the current one. The time is part of the signature, so
  // the clock would make each run differ from the table.
  TimePoint now(ParseRFC3339(row["time"].get<std::string>()).value());
  // Starts as an empty object, so the result is {} and not null if no header is copied below.
  nlohmann::json got = nlohmann::json::object();
  // A presigned row carries its signature in the URL and gives just "url"; other rows give
  // headers. The "expires" field is read for presigned rows alone, so the others may leave it out.
  if (row["presign"].get<bool>()) {
    got["url"] =
        PresignV4(req, creds, row["service"].get<std::string>(), row["region"].get<std::string>(),
                  now, std::chrono::seconds(row["expires"].get<int>()));
  } else {
    SignV4(req, creds, row["service"].get<std::string>(), row["region"].get<std::string>(), now);
    // SignV4 adds its results to req, so they are read back from there. A header that is absent is
    // left out of the result: a row signed without a session token should have no
    // X-Amz-Security-Token entry, and an empty one would not compare equal.
    for (const char* k : {"Authorization", "X-Amz-Date", "X-Amz-Security-Token"}) {
      if (req.headers.Has(k)) got[k] = req.headers.Value(k);
    }
  }
  return got;
}

}  // namespace tq::aws::testcases
