/*
 * Checks the generator without reaching AWS: a loopback server plays STS, lookups built from a map
 * replace the process environment, and string streams stand in for the terminal. Tests usually
 * build a session or an environment, ask for a token, then decode it back to its URL and inspect
 * the query, or look at the requests the server recorded. The remaining tests cover the JSON
 * output and the MFA prompt, which need no server.
 */
#include "aws-iam-authenticator/pkg/token/token.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "lib/aws/client.h"
#include "lib/aws/credentials.h"
#include "lib/aws/iam.h"
#include "lib/base/encoding.h"
#include "lib/base/time.h"
#include "lib/http/url.h"
#include "testing/fake_server.h"

namespace tq::authenticator::token {
namespace {

using Env = std::map<std::string, std::string>;

// Captures the map by value, so the lookup stays valid after the caller's map is gone. A key not
// in the map reads as unset, never from the real environment.
os::EnvLookup Lookup(Env env) {
  return [env](std::string_view k) -> std::optional<std::string> {
    auto it = env.find(std::string(k));
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
}

// Skips the prefix without checking it and decodes the rest; a token that does not decode gives an
// empty string.
std::string Url(const Token& t) {
  return encoding::Base64Decode(t.Token.substr(kTokenPrefix.size()), encoding::Base64::kRawURL)
      .value_or("");
}

// An STS on loopback answering GetCallerIdentity with `user_id` and
// AssumeRole with fixed keys.
class StsFake {
 public:
  explicit StsFake(std::string user_id) {
    server_ = testing::FakeServer::Start().value();
    // Both operations are POSTs to "/", so the form body tells them apart; whatever is not
    // AssumeRole gets the identity answer.
    server_->Handle("POST", "/", [user_id](const testing::RecordedRequest& r) {
      if (r.body.find("Action=AssumeRole") != std::string::npos) {
        return testing::Answer{
            200,
            {},
            "<AssumeRoleResponse><AssumeRoleResult><Credentials><AccessKeyId>AKROLE</AccessKeyId>"
            "<SecretAccessKey>S</SecretAccessKey><SessionToken>T</SessionToken>"
            "<Expiration>2030-01-01T00:00:00Z</Expiration></Credentials></AssumeRoleResult>"
            "</AssumeRoleResponse>",
            "text/xml"};
      }
      return testing::Answer{200,
                             {},
                             "<GetCallerIdentityResponse><GetCallerIdentityResult><Account>1"
                             "</Account><Arn>arn:aws:sts::1:assumed-role/r/s</Arn><UserId>" +
                                 user_id +
                                 "</UserId></GetCallerIdentityResult></GetCallerIdentityResponse>",
                             "text/xml"};
    });
  }
  // AWS_ENDPOINT_URL sends this session's STS calls to the fake, so the fake must outlive their
  // use. The base key AKBASE differs from the role's AKROLE, which lets a test see which of them
  // signed.
  std::shared_ptr<aws::Session> Session(Clock* clock = nullptr) {
    aws::Config c;
    c.region = "eu-west-2";
    c.credentials = std::make_shared<aws::StaticProvider>(aws::Credentials{"AKBASE", "SB"});
    c.env = Lookup({{"AWS_ENDPOINT_URL", server_->Url()}});
    c.clock = clock;
    return std::make_shared<aws::Session>(aws::Session::New(c));
  }
  // The RoleSessionName sent, or "<none>" when AssumeRole was not called.
  std::string RoleSessionName() const {
    // Reports the first AssumeRole request only, so a test that wants the name of a particular
    // call needs a fresh fake.
    for (const auto& r : server_->Requests()) {
      if (r.body.find("Action=AssumeRole") == std::string::npos) continue;
      auto q = http::ParseQuery(r.body).value();
      auto it = q.find("RoleSessionName");
      return it == q.end() || it->second.empty() ? "" : it->second[0];
    }
    return "<none>";
  }
  std::unique_ptr<testing::FakeServer> server_;
};

// With the clock frozen at 10:00:00, the expiry must read exactly 10:14:00. The signed header list
// is checked because the cluster binding rests on x-k8s-aws-id being part of it.
TEST(Token, BindsTheClusterAndLastsFourteenMinutes) {
  FakeClock clock(TimePoint(ParseRFC3339("2026-03-04T10:00:00Z").value()));
  StsFake sts("AIDA");
  GetTokenOptions o;
  o.ClusterID = "prod-1";
  o.Session = sts.Session(&clock);
  auto t = NewGenerator(false, false)->GetWithOptions(Background(), o);
  ASSERT_TRUE(t.ok()) << t.error().Text();
  EXPECT_EQ(FormatRFC3339(std::chrono::floor<std::chrono::seconds>(t->Expiration)),
            "2026-03-04T10:14:00Z");
  // Any of these characters would mean padded or standard base64 instead of the raw URL form.
  EXPECT_EQ(t->Token.find_first_of("=+/"), std::string::npos);
  std::string url = Url(*t);
  auto q = http::ParseQuery(url.substr(url.find('?') + 1)).value();
  EXPECT_EQ(q["X-Amz-Expires"], std::vector<std::string>{"0"});
  EXPECT_EQ(q["X-Amz-SignedHeaders"], std::vector<std::string>{"host;x-k8s-aws-id"});
  EXPECT_EQ(q["Action"], std::vector<std::string>{"GetCallerIdentity"});
  // Presigning sends nothing.
  EXPECT_TRUE(sts.server_->Requests().empty());
}

// The caching switch is on and a profile is named, yet the error is the one about the cluster id
// and no session is stored: the check comes before NewSession.
TEST(Token, EmptyClusterIdFailsBeforeAnySession) {
  auto gen = NewGenerator(false, true, {Lookup({{"AWS_PROFILE", "missing-profile"}})});
  GetTokenOptions o;
  auto t = gen->GetWithOptions(Background(), o);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().Text(), "ClusterID is required");
  EXPECT_EQ(o.Session, nullptr);
}

// Runs the naming rules against the fake: a forwarded name needs a caller id of exactly two parts,
// and with forwarding on the given SessionName is ignored even when nothing can be forwarded.
TEST(Token, SessionNameOfAnAssumedRole) {
  struct Case {
    // An empty want means that a generated name is expected, whose value depends on the time and
    // so cannot be listed.
    std::string name;
    bool forward;
    std::string user_id, session_name, want;
  };
  std::vector<Case> cases = {
      {"forwarded from the caller's id", true, "AROA1:alice", "given", "alice"},
      {"no colon: none forwarded, the given one ignored", true, "AIDA1", "given", ""},
      {"two colons: none forwarded", true, "AROA1:a:b", "given", ""},
      {"switch off: the given one", false, "AROA1:alice", "given", "given"},
  };
  for (const auto& c : cases) {
    // A new fake for each case keeps the recorded requests of earlier cases out of
    // RoleSessionName.
    StsFake sts(c.user_id);
    GetTokenOptions o;
    o.ClusterID = "c";
    o.AssumeRoleARN = "arn:aws:iam::1:role/r";
    o.SessionName = c.session_name;
    o.Session = sts.Session();
    auto t = NewGenerator(c.forward, false)->GetWithOptions(Background(), o);
    ASSERT_TRUE(t.ok()) << c.name << ": " << t.error().Text();
    // The token is signed with the role's keys.
    EXPECT_NE(Url(*t).find("X-Amz-Credential=AKROLE"), std::string::npos) << c.name;
    std::string sent = sts.RoleSessionName();
    if (c.want.empty()) {
      // STS needs some name: a generated one, never the given one.
      EXPECT_NE(sent, "<none>") << c.name;
      // Ruling out both known names leaves the time-based one without having to predict it.
      EXPECT_NE(sent, "given") << c.name;
      EXPECT_NE(sent, "alice") << c.name;
    } else {
      EXPECT_EQ(sent, c.want) << c.name;
    }
  }
}

// Region and the cache are applied in NewSession alone, so passing a session must bypass both: its
// region stays eu-west-2 although the options say us-east-1, and no handler is added to it.
TEST(Token, AGivenSessionIsUsedAsItIs) {
  StsFake sts("AIDA");
  auto session = sts.Session();
  std::ostringstream err;
  // Caching is on with a path that does not exist, so an attempt to open the cache could show up
  // as a warning in err.
  auto gen = NewGenerator(
      false, true,
      {Lookup({{"AWS_IAM_AUTHENTICATOR_CACHE_FILE", "/nonexistent/x"}}), nullptr, &err});
  GetTokenOptions o;
  o.ClusterID = "c";
  o.Region = "us-east-1";
  o.Session = session;
  auto t = gen->GetWithOptions(Background(), o);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(o.Session, session);
  EXPECT_EQ(session->Region(), "eu-west-2");
  EXPECT_TRUE(session->handlers.build.Names().empty());
  EXPECT_EQ(err.str(), "");  // no cache opened
}

// Leaves Session empty so that NewSession runs, then looks at what it left in the options: the
// user-agent handler, and a region that reaches the host name of the presigned URL.
TEST(Token, MadeSessionGetsTheUserAgentStepAndRegion) {
  std::ostringstream err;
  // Supplies the keys and points the configuration files at missing paths, with the metadata
  // service disabled, so the result does not depend on the machine running the test.
  auto gen = NewGenerator(false, false,
                          {Lookup({{"AWS_ACCESS_KEY_ID", "AK"},
                                   {"AWS_SECRET_ACCESS_KEY", "SK"},
                                   {"AWS_CONFIG_FILE", "/nonexistent/config"},
                                   {"AWS_SHARED_CREDENTIALS_FILE", "/nonexistent/credentials"},
                                   {"AWS_EC2_METADATA_DISABLED", "true"}}),
                           nullptr, &err});
  GetTokenOptions o;
  o.ClusterID = "c";
  o.Region = "ap-south-1";
  auto t = gen->GetWithOptions(Background(), o);
  ASSERT_TRUE(t.ok()) << t.error().Text();
  ASSERT_NE(o.Session, nullptr);
  EXPECT_EQ(o.Session->handlers.build.Names(), std::vector<std::string>{"authenticatorUserAgent"});
  EXPECT_NE(Url(*t).find("https://sts.ap-south-1.amazonaws.com/?"), std::string::npos);
}

TEST(Token, FormatJSONHonoursTheExecInfo) {
  // The extra 700 ms must vanish: the time is rounded down to 10:14:00, so the printed expiry is
  // never later than the real one.
  Token t{"k8s-aws-v1.abc",
          TimePoint(ParseRFC3339("2026-03-04T10:14:00Z").value()) + std::chrono::milliseconds(700)};
  struct Case {
    std::optional<std::string> info;
    std::string want;
  };
  // Compared as text and not as parsed JSON, so the order of the keys is part of what is checked.
  const std::string tail =
      R"("spec":{"interactive":false},"status":{"expirationTimestamp":"2026-03-04T10:14:00Z","token":"k8s-aws-v1.abc"}})";
  // An unset variable and unreadable text both give the default version, a named version is
  // echoed, and an object that names none leaves the key out.
  std::vector<Case> cases = {
      {std::nullopt,
       R"({"kind":"ExecCredential","apiVersion":"client.authentication.k8s.io/v1beta1",)" + tail},
      {R"({"apiVersion":"client.authentication.k8s.io/v1","kind":"ExecCredential"})",
       R"({"kind":"ExecCredential","apiVersion":"client.authentication.k8s.io/v1",)" + tail},
      {"not json",
       R"({"kind":"ExecCredential","apiVersion":"client.authentication.k8s.io/v1beta1",)" + tail},
      {R"({"kind":"ExecCredential"})", R"({"kind":"ExecCredential",)" + tail},
  };
  for (const auto& c : cases) {
    Env env;
    // Left out of the map when absent, so the unset variable is really tested and not an empty
    // one.
    if (c.info) env["KUBERNETES_EXEC_INFO"] = *c.info;
    EXPECT_EQ(NewGenerator(false, false, {Lookup(env)})->FormatJSON(t), c.want)
        << c.info.value_or("<unset>");
  }
}

// Blanks around the code are dropped, while a blank line, two words or the end of input are
// errors.
TEST(Token, MfaCodeFromOneWordOnALine) {
  struct Case {
    std::string input;
    bool ok;
    std::string want;
  };
  std::vector<Case> cases = {
      {"123456\n", true, "123456"},
      {"  654321  \n", true, "654321"},
      {"\n", false, ""},
      {"12 34\n", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream err;
    auto got = StdinStderrTokenProvider(in, err);
    // Holds for the failing inputs too, since the prompt is written before anything is read.
    EXPECT_EQ(err.str(), "Assume Role MFA token code: ");
    EXPECT_EQ(got.ok(), c.ok) << c.input;
    if (c.ok) {
      EXPECT_EQ(*got, c.want);
    }
  }
}

}  // namespace
}  // namespace tq::authenticator::token
