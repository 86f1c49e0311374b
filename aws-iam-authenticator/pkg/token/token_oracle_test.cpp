// Tokens against the reference implementations: botocore's presigned URL
// at a frozen time, byte for byte, and the AWS command line's token but for
// its time (and its 60 s expiry, where ours is 0).
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "aws-iam-authenticator/pkg/token/token.h"
#include "lib/aws/client.h"
#include "lib/aws/credentials.h"
#include "lib/aws/iam.h"
#include "lib/base/encoding.h"
#include "lib/base/strings.h"
#include "lib/base/time.h"
#include "lib/http/url.h"
#include "lib/os/process.h"

namespace tq::authenticator::token {
namespace {

// Builds a session from fixed keys and region, so that both sides of a comparison sign with the
// same input. The clock is held by pointer and must outlive the session; null leaves the generator
// on the context's clock.
std::shared_ptr<aws::Session> StaticSession(const std::string& token, Clock* clock) {
  aws::Config c;
  c.region = "eu-west-2";
  aws::Credentials creds;
  creds.access_key_id = "AKID";
  creds.secret_access_key = "SECRET";
  creds.session_token = token;
  c.credentials = std::make_shared<aws::StaticProvider>(creds);
  // Finds no variable at all, so the environment of the test process cannot change the session.
  c.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  c.clock = clock;
  return std::make_shared<aws::Session>(aws::Session::New(c));
}

// Undoes the token's encoding to get the presigned URL back. Text that does not decode gives an
// empty string, which then fails the caller's comparison.
std::string Decode(const std::string& token) {
  EXPECT_TRUE(token.starts_with(kTokenPrefix));
  return encoding::Base64Decode(token.substr(kTokenPrefix.size()), encoding::Base64::kRawURL)
      .value_or("");
}

// Runs the text as a shell command, so it may be a whole probe and not just a program name. Output
// is captured to keep it out of the test log.
bool Have(const std::string& program) {
  os::Command probe;
  probe.argv = {"/bin/sh", "-c", program};
  probe.capture_stdout = probe.capture_stderr = true;
  auto r = os::Run(probe);
  return r && r->Success();
}

TEST(TokenOracle, PresignedUrlEqualsBotocoresByteForByte) {
  if (!Have("/usr/bin/python3 -c 'import botocore'")) GTEST_SKIP() << "no python3-botocore";
  // The second token holds "/", "+" and "=", which must be percent-encoded in the query, so a
  // difference in escaping shows up.
  for (std::string session_token : {"", "TOKEN/with+chars="}) {
    // The same instant is passed to the script below; the signature depends on it, so the two must
    // be changed together.
    FakeClock clock(TimePoint(ParseRFC3339("2026-01-02T03:04:05Z").value()));
    auto gen = NewGenerator(false, false);
    GetTokenOptions o;
    o.ClusterID = "my-cluster";
    o.Session = StaticSession(session_token, &clock);
    auto t = gen->GetWithOptions(Background(), o);
    ASSERT_TRUE(t.ok()) << t.error().Text();
    os::Command cmd;
    cmd.argv = {"/usr/bin/python3",
                std::string(TQ_SOURCE_DIR) + "/aws-iam-authenticator/pkg/token/testdata/presign.py",
                "AKID",
                "SECRET",
                session_token,
                "eu-west-2",
                "my-cluster",
                "2026-01-02T03:04:05"};
    cmd.capture_stdout = cmd.capture_stderr = true;
    auto run = os::Run(cmd);
    ASSERT_TRUE(run && run->Success()) << (run ? run->err : run.error().Text());
    std::string want(strings::TrimSpace(run->out));
    EXPECT_EQ(Decode(t->Token), want);
    // Encoding the expected URL again checks the prefix and the alphabet as well, which comparing
    // decoded text would not.
    EXPECT_EQ(t->Token,
              std::string(kTokenPrefix) + encoding::Base64Encode(want, encoding::Base64::kRawURL));
  }
}

// The query of a presigned URL without what depends on the time.
std::map<std::string, std::string> Timeless(const std::string& url) {
  auto q = url.find('?');
  std::map<std::string, std::string> out;
  out["base"] = url.substr(0, q);
  auto query = http::ParseQuery(url.substr(q + 1)).value();
  for (const auto& [k, vs] : query) {
    // The signature covers the date and the expiry, so it differs whenever either of them does and
    // has to go too.
    if (k == "X-Amz-Date" || k == "X-Amz-Signature" || k == "X-Amz-Expires") continue;
    std::string v = vs.empty() ? "" : vs[0];
    if (k == "X-Amz-Credential") {
      std::vector<std::string> parts = strings::Split(v, "/");
      // A credential reads key/date/region/service/aws4_request; dropping the second part leaves
      // the key and the rest of the scope comparable.
      if (parts.size() > 1) parts.erase(parts.begin() + 1);  // the date
      v = strings::Join(parts, "/");
    }
    out[k] = v;
  }
  return out;
}

TEST(TokenOracle, MatchesTheAwsCommandLineButForTime) {
  if (!Have("command -v aws")) GTEST_SKIP() << "no aws command";
  os::Command cmd;
  // Uses the same keys, region and cluster as the call to GetWithSTS below, and points both
  // configuration files at /dev/null so that the user's own settings stay out.
  cmd.argv = {"/bin/sh", "-c",
              "AWS_ACCESS_KEY_ID=AKID AWS_SECRET_ACCESS_KEY=SECRET AWS_SESSION_TOKEN=TOKEN "
              "AWS_DEFAULT_REGION=eu-west-2 AWS_CONFIG_FILE=/dev/null "
              "AWS_SHARED_CREDENTIALS_FILE=/dev/null aws eks get-token --cluster-name my-cluster "
              "--output json"};
  cmd.capture_stdout = cmd.capture_stderr = true;
  auto run = os::Run(cmd);
  // An installed command that cannot produce a token skips the test instead of failing it.
  if (!run || !run->Success()) GTEST_SKIP() << "aws eks get-token failed offline";
  auto doc = nlohmann::json::parse(run->out);
  std::string theirs = Decode(doc["status"]["token"].get<std::string>());
  auto t = NewGenerator(false, false)
               ->GetWithSTS(Background(), "my-cluster", aws::STS(StaticSession("TOKEN", nullptr)));
  ASSERT_TRUE(t.ok()) << t.error().Text();
  std::string ours = Decode(t->Token);
  EXPECT_EQ(Timeless(ours), Timeless(theirs));
  // Timeless drops the expiry, so it is checked here; the trailing "&" makes the match cover the
  // whole value.
  EXPECT_NE(ours.find("X-Amz-Expires=0&"), std::string::npos);
  // Both last 14 minutes.
  auto exp = ParseRFC3339(doc["status"]["expirationTimestamp"].get<std::string>()).value();
  auto ours_exp = std::chrono::floor<std::chrono::seconds>(t->Expiration);
  // The two tokens are made one after the other, so their expiries differ by the running time; 30
  // s leaves room for that.
  EXPECT_LT(std::chrono::abs(ours_exp - exp), std::chrono::seconds(30));
}

}  // namespace
}  // namespace tq::authenticator::token
