/*
 * Tests for AWS sessions, ARN helpers and AWS error tests, run without the real AWS. Where a call
 * goes over HTTP, AWS_ENDPOINT_URL points the client at a local fake server, which is given its
 * answers first and asked afterwards which requests it received. Other cases replace the session
 * provider with a fixed answer, the log writer with a list of lines, or the environment lookup
 * with a map. The endpoint variable and the log writer belong to the whole process, so the tests
 * put them back once their calls are done.
 */
#include "pkg/utils/cloud/aws/session.h"

#include <gtest/gtest.h>

#include "lib/aws/credentials.h"
#include "lib/aws/iam.h"
#include "lib/base/log.h"
#include "lib/os/env.h"
#include "testing/fake_server.h"
#include "testing/temp_dir.h"

namespace tq::utils::cloud::aws {
namespace {

namespace awslib = ::tq::aws;

// The name is what follows the last slash, after trailing slashes are dropped: "a/b/" gives "b"
// and the role path "role/team/app" gives "app". The two edge rows fix the answers when no name is
// left: "." for empty input and "/" for slashes alone. Callers that test for an empty result would
// therefore miss both.
TEST(ARN, GetNameFromARN) {
  struct {
    std::string in, want;
  } cases[] = {
      {"", "."},
      {"///", "/"},
      {"a/b/", "b"},
      {"plain-name", "plain-name"},
      {"arn:aws:iam::123456789012:role/team/app", "app"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetNameFromARN(c.in), c.want) << c.in;
}

// The match on the resource is loose: "assumed-role/…" and even "rolex" count as roles. The shape
// of the ARN is strict, though: "role/admin" has no prefix, and "arn:aws:iam:role/x" has four
// colon-separated parts where six are needed, so both are refused.
TEST(ARN, IsARNRole) {
  struct {
    std::string in;
    bool want;
  } cases[] = {
      {"arn:aws:iam::123456789012:role/admin", true},
      {"arn:aws:sts::123456789012:assumed-role/admin/session", true},
      {"arn:aws:iam::123456789012:user/admin", false},
      {"role/admin", false},
      {"", false},
      {"arn:aws:iam::123456789012:rolex", true},
      {"arn:aws:iam:role/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsARNRole(c.in), c.want) << c.in;
}

// Two kinds of failure are kept apart by their text. A well-formed ARN with a bad account reports
// the account, while text that does not parse reports the whole input and the parser's reason. An
// account must be twelve digits: "12345" is too short, and "12345678901a" has the right length but
// ends in a letter.
TEST(ARN, GetAccountIDFromARN) {
  EXPECT_EQ(GetAccountIDFromARN("arn:aws:iam::123456789012:root").value(), "123456789012");
  auto short_id = GetAccountIDFromARN("arn:aws:iam::12345:root");
  ASSERT_FALSE(short_id.ok());
  EXPECT_EQ(short_id.error().Text(), "unexpected invalid account ID: \"12345\"");
  auto letters = GetAccountIDFromARN("arn:aws:iam::12345678901a:root");
  EXPECT_FALSE(letters.ok());
  auto bad = GetAccountIDFromARN("not-an-arn");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "unexpected invalid ARN: \"not-an-arn\": arn: invalid prefix");
}

// Each check runs on the bare error and on one wrapped in a longer message, since callers add
// context before they test the code.
TEST(AWSErrors, TestsWalkTheChain) {
  Error base =
      awslib::MakeError(awslib::AwsError{"NoSuchEntity", "role x not found", 404, "rid", ""});
  Error wrapped = base.Within("failed to get IAM role \"x\": " + base.Text());
  for (const Error& e : {base, wrapped}) {
    EXPECT_TRUE(IsAWSErr(e, "NoSuchEntity"));
    EXPECT_FALSE(IsAWSErr(e, "DeleteConflict"));
    // An empty message matches whatever the error says, so this form tests the code alone.
    EXPECT_TRUE(IsAWSErrWithMessage(e, "NoSuchEntity", ""));
    // IsAWSErrWithMessage searches the full error text, which includes the status code. isAWSErr
    // below looks at the service's message alone, so "not found" matches there and "status code"
    // does not.
    EXPECT_TRUE(IsAWSErrWithMessage(e, "NoSuchEntity", "status code: 404"));
    EXPECT_FALSE(IsAWSErrWithMessage(e, "NoSuchEntity", "other"));
    EXPECT_TRUE(isAWSErr(e, "NoSuchEntity", "not found"));
    EXPECT_FALSE(isAWSErr(e, "NoSuchEntity", "status code"));
    EXPECT_TRUE(IsAWSErrRequestFailureStatusCode(e, 404));
    EXPECT_FALSE(IsAWSErrRequestFailureStatusCode(e, 400));
  }
  Error client_side = awslib::MakeError("MissingRegion", "could not find region configuration");
  // An error raised in the client has no HTTP status, and asking for 0 must not match it by
  // accident.
  EXPECT_FALSE(IsAWSErrRequestFailureStatusCode(client_side, 0));
  // The code has to come from a typed AWS error; text that merely reads like one is not enough.
  EXPECT_FALSE(IsAWSErr(Error("NoSuchEntity: plain text"), "NoSuchEntity"));
}

// Pointer identity tells reuse from copying: the same region gives back the same session object,
// another region a new one. The original must keep its region, because other holders share it. The
// role and credentials go along unchanged.
TEST(SessionRecord, ForRegion) {
  Session s{Credentials{"sk", "ak", "123456789012"},
            GetSession({"sk", "ak", ""}, "eu-west-2", false), "arn:aws:iam::123456789012:role/r"};
  Session same = s.ForRegion("eu-west-2");
  EXPECT_EQ(same.session.get(), s.session.get());
  Session other = s.ForRegion("us-east-1");
  EXPECT_NE(other.session.get(), s.session.get());
  EXPECT_EQ(other.session->Region(), "us-east-1");
  EXPECT_EQ(s.session->Region(), "eu-west-2");
  EXPECT_EQ(other.role_arn, s.role_arn);
  EXPECT_EQ(other.credentials->AccessKeyID, "ak");

  Session none{std::nullopt, GetSession({"sk", "ak", ""}, "", false), ""};
  // An empty region equals an empty region, so asking for "" on a session without one also reuses
  // it.
  EXPECT_EQ(none.ForRegion("").session.get(), none.session.get());
  EXPECT_NE(none.ForRegion("eu-west-1").session.get(), none.session.get());
}

// Gives the same prepared answer to both provider calls and ignores their arguments, so a test
// controls just what GetAWSSession receives.
class FakeProvider : public common::CloudAccessSessionProvider {
 public:
  explicit FakeProvider(Result<std::any> answer) : answer_(std::move(answer)) {}
  Result<std::any> GetProviderSession(
      const Context&, std::string_view, std::string_view, const common::CloudAccessRole&,
      const std::vector<common::CloudAccessSessionOptionFunc>&) override {
    return answer_;
  }
  Result<std::any> GetProviderSessionForCredential(
      const Context&, std::string_view, std::string_view,
      const std::vector<common::CloudAccessSessionOptionFunc>&) override {
    return answer_;
  }

 private:
  Result<std::any> answer_;
};

TEST(GetAWSSession, Answers) {
  {
    // A provider that succeeds with an empty std::any means the account is not ready yet. The
    // sentinel must be the outermost error, so that callers can recognise it and wait.
    FakeProvider p{std::any()};
    auto r = GetAWSSession(Background(), p, "ns", "n", "role");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(IsTop(r.error(), ErrAccountNotReady));
    EXPECT_EQ(r.error().Text(), "Account not ready");
  }
  {
    // A filled std::any of another type is a different failure from an empty one, with its own
    // message.
    FakeProvider p{std::any(std::string("azure"))};
    auto r = GetAWSSession(Background(), p, "ns", "n", "role");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), "invalid session type returned");
  }
  {
    // The provider's own error comes through with its text unchanged.
    FakeProvider p{Error("no such config")};
    auto r = GetAWSSession(Background(), p, "ns", "n", "role");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), "no such config");
  }
  {
    Session s{std::nullopt, GetSession({"sk", "ak", ""}, "eu-west-2", false), "arn"};
    FakeProvider p{std::any(s)};
    auto r = GetAWSSession(Background(), p, "ns", "n", "role");
    ASSERT_TRUE(r.ok());
    // The record is copied through std::any, but the AWS session inside it is still the same
    // shared object.
    EXPECT_EQ(r->session.get(), s.session.get());
  }
}

// Log lines of the base logger while alive.
class CaptureLog {
 public:
  // The writer holds a pointer to this object, so the destructor has to replace it before the
  // members go away. It installs a plain stderr writer, not whatever was set before.
  CaptureLog() {
    BaseLogOutput()->SetWriter([this](std::string_view l) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(l);
    });
  }
  ~CaptureLog() {
    BaseLogOutput()->SetWriter(
        [](std::string_view l) { fprintf(stderr, "%.*s\n", int(l.size()), l.data()); });
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  // Guards lines_, which the log writer appends to and Lines() copies.
  std::mutex mu_;
  std::vector<std::string> lines_;
};

constexpr char kThrottled[] =
    "<ErrorResponse><Error><Type>Sender</Type><Code>Throttling</Code><Message>Rate exceeded"
    "</Message></Error><RequestId>r1</RequestId></ErrorResponse>";

TEST(SessionRetries, ThrottledRequestIsRetriedThirteenTimesWithOneWarningEach) {
  auto server = testing::FakeServer::Start().value();
  (void)::tq::os::Setenv("AWS_ENDPOINT_URL", server->Url().c_str());
  FakeClock clock;
  for (bool retries : {true, false}) {
    server->ClearRequests();
    // Fourteen answers cover the first attempt plus thirteen retries, so the longer pass uses up
    // the queue exactly.
    server->Enqueue("POST", "/", testing::Answer{400, {}, kThrottled, "text/xml"}, 14);
    CaptureLog log;
    AwsSession s = GetSession({"sk", "ak", ""}, "eu-west-2", retries);
    // The fake clock goes in before the first call, so that the delays between retries are
    // measured on it and not in real time.
    s->MutableConfig().clock = &clock;
    auto r = awslib::IAM(s).GetRole(Background(), "x");
    (void)::tq::os::Unsetenv("AWS_ENDPOINT_URL");
    ASSERT_FALSE(r.ok());
    // When the retries run out, the last service error is what the caller gets, with its code
    // intact.
    EXPECT_TRUE(IsAWSErr(r.error(), "Throttling"));
    int warnings = 0;
    for (const auto& l : log.Lines()) {
      if (l.find("retryable error (Throttling: Rate exceeded") != std::string::npos &&
          l.find("from iam/GetRole - will retry after delay of ") != std::string::npos) {
        ++warnings;
      }
    }
    if (retries) {
      EXPECT_EQ(server->Requests().size(), 14u);
      EXPECT_EQ(warnings, 13);
    } else {
      // The client still retries here, but without the logging policy it does so silently: four
      // requests are one attempt and three retries.
      EXPECT_EQ(warnings, 0);
      EXPECT_EQ(server->Requests().size(), 4u);  // the client's default of three retries
    }
    (void)::tq::os::Setenv("AWS_ENDPOINT_URL", server->Url().c_str());
  }
  (void)::tq::os::Unsetenv("AWS_ENDPOINT_URL");
}

TEST(GetSessionFromConfig, UserAgentHandlerRunsFirstAndNamesTheProduct) {
  auto server = testing::FakeServer::Start().value();
  server->Enqueue("POST", "/",
                  testing::Answer{200,
                                  {},
                                  "<GetCallerIdentityResponse><GetCallerIdentityResult><Account>"
                                  "123456789012</Account></GetCallerIdentityResult>"
                                  "</GetCallerIdentityResponse>",
                                  "text/xml"});
  (void)::tq::os::Setenv("AWS_ENDPOINT_URL", server->Url().c_str());
  AwsSession s = GetSession({"sk", "ak", ""}, "", false);
  s->handlers.build.PushFront("other", [](awslib::Request&) {});
  // The handler pushed to the front above belongs to the first session. A new session starts with
  // its own list, whose front is again the User-Agent handler.
  s = GetSession({"sk", "ak", ""}, "", false);
  EXPECT_EQ(s->handlers.build.Names().front(), "corvaneAwsAgent");
  auto id = awslib::STS(s).GetCallerIdentity(Background());
  (void)::tq::os::Unsetenv("AWS_ENDPOINT_URL");
  ASSERT_TRUE(id.ok()) << id.error().Text();
  EXPECT_EQ(id->Account, "123456789012");
  ASSERT_EQ(server->Requests().size(), 1u);
  EXPECT_NE(server->Requests()[0].Header("User-Agent").find("tessary/"), std::string::npos);
  // The session has no region, yet the STS call succeeds: its signature scope falls back to
  // us-east-1.
  EXPECT_NE(server->Requests()[0].Header("Authorization").find("/us-east-1/sts/aws4_request"),
            std::string::npos);
}

TEST(GetSessionFromConfig, BuildFailureIsKeptAndReturnedByTheFirstCall) {
  auto dir = testing::TempDir::Create().value();
  std::string bad = dir.Path() + "/config";
  FILE* f = fopen(bad.c_str(), "w");
  fputs("region = eu-west-2\n", f);  // a key outside of any section
  fclose(f);
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> env;
    std::string want;
  } cases[] = {
      {"malformed file", {{"AWS_CONFIG_FILE", bad}}, "failed to load shared config file"},
      {"unknown profile",
       {{"AWS_CONFIG_FILE", dir.Path() + "/none"}, {"AWS_PROFILE", "nope"}},
       "SharedConfigProfileNotExistsError"},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> env(c.env.begin(), c.env.end());
    // Points the credentials file at a path that does not exist, so that a file on the developer's
    // machine cannot change the outcome.
    env["AWS_SHARED_CREDENTIALS_FILE"] = dir.Path() + "/none";
    awslib::Config config;
    // Replaces the environment lookup for this configuration: names missing from the map read as
    // unset, whatever the process has. The map is captured by copy, so the function does not
    // depend on the loop's variable.
    config.env = [env](std::string_view k) -> std::optional<std::string> {
      auto it = env.find(std::string(k));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    AwsSession s = GetSessionFromConfig(config, false);
    ASSERT_TRUE(s->BuildError().has_value()) << c.name;
    EXPECT_NE(s->BuildError()->Text().find(c.want), std::string::npos) << s->BuildError()->Text();
    auto r = awslib::STS(s).GetCallerIdentity(Background());
    ASSERT_FALSE(r.ok());
    // GetSessionFromConfig returns a session even when building fails, so a caller that skips
    // BuildError() still meets the same error at its first call.
    EXPECT_EQ(r.error().Text(), s->BuildError()->Text());
    EXPECT_TRUE(config.logger != nullptr);  // written into the record given
  }
}

// KMS has no global endpoint to fall back on, unlike the STS call above. The missing region must
// be noticed before anything is sent, which the empty request list proves.
TEST(Session, RegionalServiceWithoutRegionFailsBeforeSending) {
  auto server = testing::FakeServer::Start().value();
  (void)::tq::os::Setenv("AWS_ENDPOINT_URL", server->Url().c_str());
  AwsSession s = GetSession({"sk", "ak", ""}, "", false);
  auto r =
      awslib::CallJson(*s, Background(), awslib::kKMS, "DescribeKey", nlohmann::json::object());
  (void)::tq::os::Unsetenv("AWS_ENDPOINT_URL");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(IsAWSErr(r.error(), "MissingRegion"));
  EXPECT_TRUE(server->Requests().empty());
}

}  // namespace
}  // namespace tq::utils::cloud::aws
