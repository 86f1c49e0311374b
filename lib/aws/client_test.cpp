/*
 * Checks the AWS client layer: which endpoint and signing region are chosen, how error answers are
 * read, and how calls page, retry, log and encode. Plain functions run against tables of cases.
 * The ClientTest cases send requests to a fake server, which the fixture makes the endpoint
 * through AWS_ENDPOINT_URL. Such a test queues its answers in the order they are to be served,
 * makes the call, and then inspects the requests the server recorded, the waits the fake clock
 * collected or the text gathered in log_.
 */
#include "lib/aws/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "lib/aws/credentials.h"
#include "lib/aws/iam.h"
#include "lib/base/gofmt.h"
#include "lib/base/strings.h"
#include "testing/fake_server.h"
#include "testing/scoped_env.h"

namespace tq::aws {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The table fixes several rules. kIAM ignores the caller's region and signs for us-east-1, while
// kSTS is global only when the region is empty. An override from the environment replaces the URL
// but not the signing region, and loses its trailing slash. The variable of one service beats the
// general one, and leaves other services alone: the KMS variable does not move kIAM.
TEST(Endpoints, Resolution) {
  struct Case {
    const Service* service;
    std::string region;
    std::map<std::string, std::string> env;
    std::string url, signing_region;
  } cases[] = {
      {&kIAM, "eu-west-2", {}, "https://iam.amazonaws.com", "us-east-1"},
      {&kIAM, "", {}, "https://iam.amazonaws.com", "us-east-1"},
      {&kOrganizations, "", {}, "https://organizations.us-east-1.amazonaws.com", "us-east-1"},
      {&kSTS, "", {}, "https://sts.amazonaws.com", "us-east-1"},
      {&kSTS, "eu-west-2", {}, "https://sts.eu-west-2.amazonaws.com", "eu-west-2"},
      {&kKMS, "eu-west-2", {}, "https://kms.eu-west-2.amazonaws.com", "eu-west-2"},
      {&kEC2, "cn-north-1", {}, "https://ec2.cn-north-1.amazonaws.com.cn", "cn-north-1"},
      {&kKMS,
       "eu-west-2",
       {{"AWS_ENDPOINT_URL", "http://127.0.0.1:1/"}},
       "http://127.0.0.1:1",
       "eu-west-2"},
      {&kKMS,
       "eu-west-2",
       {{"AWS_ENDPOINT_URL", "http://127.0.0.1:1"}, {"AWS_ENDPOINT_URL_KMS", "http://127.0.0.1:2"}},
       "http://127.0.0.1:2",
       "eu-west-2"},
      {&kIAM,
       "",
       {{"AWS_ENDPOINT_URL_KMS", "http://127.0.0.1:2"}},
       "https://iam.amazonaws.com",
       "us-east-1"},
  };
  for (const auto& c : cases) {
    auto ep = ResolveEndpoint(*c.service, c.region, testing::MapEnv(c.env));
    // This has to be an ASSERT, since the next lines read through ep and must not run on an error.
    ASSERT_TRUE(ep.ok()) << c.service->id << " " << c.region;
    EXPECT_EQ(ep->url, c.url) << c.service->id << " " << c.region;
    EXPECT_EQ(ep->signing_region, c.signing_region) << c.service->id;
  }
  // For these services an endpoint override is not enough: the URL is known, but there is still no
  // region to sign for, so an empty region has to fail with MissingRegion.
  for (const Service* s : {&kKMS, &kEC2, &kCloudFormation, &kEKS, &kELB}) {
    auto ep =
        ResolveEndpoint(*s, "", testing::MapEnv({{"AWS_ENDPOINT_URL", "http://127.0.0.1:1"}}));
    ASSERT_FALSE(ep.ok()) << s->id;
    EXPECT_EQ(FindAwsError(ep.error())->code, "MissingRegion");
  }
}

TEST(Errors, ParsedFromEachProtocol) {
  struct Case {
    std::string name;
    // The cases fill this as status, body, an error type and a request id that came outside the
    // body, and a flag that is true for the JSON protocols.
    ProtocolAnswer in;
    std::string code, message, request_id;
  } cases[] = {
      {"query",
       {404,
        "<ErrorResponse "
        "xmlns=\"https://iam.amazonaws.com/doc/2010-05-08/\"><Error><Type>Sender</Type>"
        "<Code>NoSuchEntity</Code><Message>The role with name x cannot be found.</Message></Error>"
        "<RequestId>r-1</RequestId></ErrorResponse>",
        "", "", false},
       "NoSuchEntity",
       "The role with name x cannot be found.",
       "r-1"},
      {"ec2",
       {400,
        "<Response><Errors><Error><Code>DependencyViolation</Code><Message>has "
        "dependencies</Message>"
        "</Error></Errors><RequestID>r-2</RequestID></Response>",
        "", "", false},
       "DependencyViolation",
       "has dependencies",
       "r-2"},
      {"json",
       {400,
        R"({"__type":"com.amazonaws.kms#NotFoundException","message":"Alias x is not found."})", "",
        "r-3", true},
       "NotFoundException",
       "Alias x is not found.",
       "r-3"},
      {"rest-json header",
       {404, R"({"message":"No cluster found for name: c1."})",
        "ResourceNotFoundException:http://internal.amazon.com/", "r-4", true},
       "ResourceNotFoundException",
       "No cluster found for name: c1.",
       "r-4"},
      {"empty body", {503, "", "", "", false}, "Service Unavailable", "", ""},
      {"html body",
       {502, "<html>bad gateway", "", "", false},
       "Bad Gateway",
       "<html>bad gateway",
       ""},
  };
  for (const auto& c : cases) {
    AwsError e = ParseErrorAnswer(c.in);
    EXPECT_EQ(e.code, c.code) << c.name;
    EXPECT_EQ(e.message, c.message) << c.name;
    EXPECT_EQ(e.request_id, c.request_id) << c.name;
    EXPECT_EQ(e.status_code, c.in.status) << c.name;
  }
  AwsError e{"NoSuchEntity", "gone", 404, "r-1", ""};
  EXPECT_EQ(e.Text(), "NoSuchEntity: gone\n\tstatus code: 404, request id: r-1");
}

// Gives each test its own server, clock, log and session, so queued answers and recorded requests
// do not leak from one test to another.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = testing::FakeServer::Start().value();
    Config c;
    c.region = "eu-west-2";
    c.credentials = std::make_shared<StaticProvider>(Credentials{"AKID", "SECRET", "", {}, ""});
    // The session looks variables up in this map, so AWS settings on the machine running the tests
    // do not change the outcome.
    c.env = testing::MapEnv({{"AWS_ENDPOINT_URL", server_->Url()}});
    // Retry waits go to this clock, where a test can read them back with Sleeps().
    c.clock = &clock_;
    c.logger = [this](std::string_view l) { log_ += l; };
    session_ = std::make_shared<Session>(Session::New(c));
  }
  // Members are destroyed in reverse order, so session_ must stay last: its config holds a pointer
  // to clock_ and a callback that writes to log_.
  std::unique_ptr<testing::FakeServer> server_;
  FakeClock clock_;
  std::string log_;
  std::shared_ptr<Session> session_;
};

TEST_F(ClientTest, ListsFollowMarkerPages) {
  // Builds one page of the listing; names is a comma-separated list, and an empty marker leaves
  // the Marker element out, as on a last page.
  auto page = [](std::string names, bool truncated, std::string marker) {
    std::string body =
        "<ListAttachedRolePoliciesResponse><ListAttachedRolePoliciesResult><AttachedPolicies>";
    for (const auto& n : strings::Split(names, ",")) {
      body += "<member><PolicyName>" + n + "</PolicyName><PolicyArn>arn:aws:iam::aws:policy/" + n +
              "</PolicyArn></member>";
    }
    body += "</AttachedPolicies><IsTruncated>" + std::string(truncated ? "true" : "false") +
            "</IsTruncated>" + (marker.empty() ? "" : "<Marker>" + marker + "</Marker>") +
            "</ListAttachedRolePoliciesResult></ListAttachedRolePoliciesResponse>";
    return testing::Answer{200, {}, body, "text/xml"};
  };
  server_->Enqueue("POST", "/", page("a,b", true, "m1"));
  server_->Enqueue("POST", "/", page("c", false, ""));
  auto got = IAM(session_).ListAttachedRolePolicies(Background(), "r").value();
  // Three entries prove that both pages were joined; the ASSERT also guards the index 2 below.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].PolicyArn, "arn:aws:iam::aws:policy/c");
  auto reqs = server_->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The first request must not send a marker at all, and the second must repeat the "m1" that the
  // first page returned.
  EXPECT_THAT(reqs[0].body, Not(HasSubstr("Marker")));
  EXPECT_THAT(reqs[1].body, HasSubstr("Marker=m1"));
}

TEST_F(ClientTest, RetriesKeepTheBodyAndSignAgain) {
  std::string token = NewIdempotencyToken();
  // The pattern is that of a random (version 4) UUID: the third group starts with 4 and the fourth
  // with 8, 9, a or b.
  EXPECT_TRUE(
      RE2::FullMatch(token, "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))
      << token;
  EXPECT_NE(token, NewIdempotencyToken());
  // The 500 makes the first attempt fail in a way that is worth retrying; the second answer lets
  // the call succeed.
  server_->Enqueue("POST", "/", testing::Answer{500, {}, "", "text/plain"});
  server_->Enqueue("POST", "/", testing::Answer{200, {}, "<CreateStackSetResponse/>", "text/xml"});
  ASSERT_TRUE(CallQuery(*session_, Background(), kCloudFormation, "CreateStackSet",
                        {{"StackSetName", "s"}, {"ClientRequestToken", token}})
                  .ok());
  auto reqs = server_->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // Equal bodies mean that the retry carries the same ClientRequestToken, which is how the service
  // can tell a repeat from a second order.
  EXPECT_EQ(reqs[0].body, reqs[1].body);
  EXPECT_THAT(reqs[1].body, HasSubstr("ClientRequestToken=" + token));
  EXPECT_EQ(clock_.Sleeps().size(), 1u);
  // The retry has to carry a signature too, scoped to the region and service of the call.
  EXPECT_THAT(reqs[1].Header("Authorization"), HasSubstr("/eu-west-2/cloudformation/aws4_request"));
}

TEST_F(ClientTest, NonRetryableErrorsAreNotRetried) {
  // One answer is enough, because a 400 with this code must end the call after the first attempt.
  server_->Enqueue("POST", "/",
                   testing::Answer{400,
                                   {},
                                   R"({"__type":"NotFoundException","message":"no"})",
                                   "application/x-amz-json-1.1"});
  auto r = CallJson(*session_, Background(), kKMS, "DescribeKey", {{"KeyId", "alias/x"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(FindAwsError(r.error())->code, "NotFoundException");
  EXPECT_EQ(server_->Requests().size(), 1u);
  EXPECT_EQ(server_->Requests()[0].Header("X-Amz-Target"), "TrentService.DescribeKey");
  EXPECT_EQ(server_->Requests()[0].Header("Content-Type"), "application/x-amz-json-1.1");
}

TEST(DefaultRetryPolicy, RetriesThrottlingServerAndTransportFailures) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    Error err;
    bool retried;
    Duration lo, hi;  // the first wait
  } cases[] = {
      {"throttled", MakeError(AwsError{"Throttling", "slow down", 400, "r", "", {}}), true,
       milliseconds(500), milliseconds(1000)},
      {"429", MakeError(AwsError{"TooMany", "", 429, "r", "", {}}), true, milliseconds(500),
       milliseconds(1000)},
      {"500", MakeError(AwsError{"InternalFailure", "", 500, "r", "", {}}), true, milliseconds(30),
       milliseconds(60)},
      {"transport", MakeError("RequestError", "send request failed"), true, milliseconds(30),
       milliseconds(60)},
      {"501", MakeError(AwsError{"NotImplemented", "", 501, "r", "", {}}), false, {}, {}},
      {"cancelled", MakeError("RequestCanceled", "request context canceled"), false, {}, {}},
      {"not found", MakeError(AwsError{"NoSuchEntity", "", 404, "r", "", {}}), false, {}, {}},
      {"not an AWS error", Error("signing failed"), false, {}, {}},
  };
  RetryPolicy p = DefaultRetryPolicy();
  // The count of attempts includes the first try, while the argument counts retries: 13 retries
  // make 14 attempts. A negative count is raised to zero retries, which leaves one attempt.
  EXPECT_EQ(p.attempts, 4);
  EXPECT_EQ(DefaultRetryPolicy(13).attempts, 14);
  EXPECT_EQ(DefaultRetryPolicy(-2).attempts, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(p.IsPermanent(c.err), !c.retried);
    // Permanent errors have no wait to check; their lo and hi are zero.
    if (!c.retried) continue;
    Duration d = p.delay(c.err, 0);
    EXPECT_GE(d, c.lo);
    EXPECT_LE(d, c.hi);
    // Late retries wait long, at most 300 s.
    EXPECT_LE(p.delay(c.err, 40), std::chrono::seconds(300));
    // 8192 is 2 to the 13th, so the wait must have grown as if doubled 13 times, unless the cap
    // comes first. From 30 ms that is 245.76 s, which is the lower bound; from 500 ms it would be
    // 4096 s, so the bound is the cap and the wait must be exactly 300 s.
    EXPECT_GE(p.delay(c.err, 40), std::min<Duration>(c.lo * 8192, std::chrono::seconds(300)));
  }
}

TEST_F(ClientTest, AReplacedPolicyDecidesAndOnRetrySeesEachRetry) {
  std::vector<std::string> seen;
  // This is a reference into the live session, so the changes below apply to calls made through
  // session_ afterwards.
  Config& c = session_->MutableConfig();
  c.retry = RetryPolicy::Attempts(3, BackoffPolicy::Constant(std::chrono::seconds(2)));
  // The callback refers to the local vector seen, so the session must not send anything after this
  // test has returned.
  c.on_retry = [&](const Request& r, Duration d) {
    seen.push_back(fmt::format("{} {} {}", r.operation, r.retry_count, FormatDuration(d)));
  };
  // Every error is retried under this policy, even one the default gives up on.
  for (int i = 0; i < 3; ++i) {
    // Three answers for three attempts; the last one supplies the error that the call returns.
    server_->Enqueue("POST", "/",
                     testing::Answer{400,
                                     {},
                                     R"({"__type":"NotFoundException","message":"no"})",
                                     "application/x-amz-json-1.1"});
  }
  auto r = CallJson(*session_, Background(), kKMS, "DescribeKey", {{"KeyId", "alias/x"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(FindAwsError(r.error())->code, "NotFoundException");
  EXPECT_EQ(server_->Requests().size(), 3u);
  // Three attempts have only two waits between them; there is none after the last failure.
  EXPECT_EQ(clock_.Sleeps(),
            (std::vector<Duration>{std::chrono::seconds(2), std::chrono::seconds(2)}));
  // The callback runs before the count goes up, so the first retry reports 0.
  EXPECT_EQ(seen, (std::vector<std::string>{"DescribeKey 0 2s", "DescribeKey 1 2s"}));
}

TEST_F(ClientTest, BodyLogsHoldNoSecrets) {
  session_->MutableConfig().log_level = LogLevel::kDebugWithBody;
  // The copy is taken after the log level was raised, so the new session logs bodies too and keeps
  // the same logger, clock and endpoint. Only the credentials differ: they add a session token
  // that must not reach the log.
  Config c = session_->GetConfig();
  c.credentials =
      std::make_shared<StaticProvider>(Credentials{"AKID", "SECRET", "SESSIONTOKEN1", {}, ""});
  auto s = std::make_shared<Session>(Session::New(c));
  server_->Enqueue(
      "POST", "/",
      testing::Answer{
          200,
          {},
          "<CreateAccessKeyResponse><CreateAccessKeyResult><AccessKey><UserName>u</UserName>"
          "<AccessKeyId>AKIANEW</AccessKeyId><Status>Active</Status>"
          "<SecretAccessKey>wJalrXUtnFEMIsecretvalue</SecretAccessKey></AccessKey>"
          "</CreateAccessKeyResult></CreateAccessKeyResponse>",
          "text/xml"});
  auto key = IAM(s).CreateAccessKey(Background(), "u");
  ASSERT_TRUE(key.ok()) << key.error().Text();
  // Hiding applies to the log only; the caller still gets the real key.
  EXPECT_EQ(key->SecretAccessKey, "wJalrXUtnFEMIsecretvalue");
  server_->Enqueue(
      "POST", "/",
      testing::Answer{
          200,
          {},
          "<AssumeRoleResponse><AssumeRoleResult><Credentials><AccessKeyId>ASIA1</AccessKeyId>"
          "<SecretAccessKey>assumedsecretvalue</SecretAccessKey><SessionToken>assumedtoken"
          "</SessionToken><Expiration>2030-01-01T00:00:00Z</Expiration></Credentials>"
          "</AssumeRoleResult></AssumeRoleResponse>",
          "text/xml"});
  ASSERT_TRUE(CallQuery(*s, Background(), kSTS, "AssumeRole", {{"RoleArn", "arn"}}).ok());
  // Without this check the test would also pass if nothing had been logged.
  EXPECT_THAT(log_, HasSubstr("CreateAccessKey"));
  // These cover secrets in two answers, the session token of the caller, and the signature of the
  // request.
  for (std::string secret : {"wJalrXUtnFEMIsecretvalue", "assumedsecretvalue", "assumedtoken",
                             "SESSIONTOKEN1", "Signature="}) {
    EXPECT_THAT(log_, Not(HasSubstr(secret))) << secret;
  }
}

TEST(QueryBody, AwsPercentEncoding) {
  // Action and Version come first, then the parameters in the order given. A space becomes %20
  // rather than '+', a slash is escaped, and '~' and '.' stay as they are.
  EXPECT_EQ(EncodeQueryBody(kIAM, "GetRole", {{"RoleName", "a b/c"}, {"Tags.member.1.Key", "k~"}}),
            "Action=GetRole&Version=2010-05-08&RoleName=a%20b%2Fc&Tags.member.1.Key=k~");
}

}  // namespace
}  // namespace tq::aws
