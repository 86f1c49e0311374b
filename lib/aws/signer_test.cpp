// The signer against the table botocore produced (testdata/sigv4.json,
// written by testdata/gen_sigv4.py at a fixed time).
#include "lib/aws/signer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "lib/base/time.h"
#include "testing/aws_oracle_cases.h"

namespace tq::aws {
using testcases::SignRow;
namespace {

// A missing file reads as empty text, which makes parse throw, so the test fails instead of
// passing without data.
nlohmann::json LoadTable(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return nlohmann::json::parse(ss.str());
}

}  // namespace

namespace {

TEST(SigV4, MatchesBotocoreTable) {
  auto table = LoadTable(std::string(TQ_SOURCE_DIR) + "/lib/aws/testdata/sigv4.json");
  // An empty table would let the loop pass without checking anything.
  ASSERT_GE(table.size(), 1u);
  for (const auto& row : table) {
    EXPECT_EQ(SignRow(row), row["expect"]) << row["name"];
  }
}

// Signs one request twice, first with a session token and then without, as happens when
// credentials change between attempts. No trace of the first signing may remain.
TEST(SigV4, SigningAgainReplacesTheOldSignature) {
  http::Request req;
  req.url = "https://example.amazonaws.com/";
  Credentials with_token{"AK", "SK", "TOKEN", {}, ""};
  Credentials without{"AK", "SK", "", {}, ""};
  TimePoint now(ParseRFC3339("2026-01-02T03:04:05Z").value());
  SignV4(req, with_token, "svc", "us-east-1", now);
  SignV4(req, without, "svc", "us-east-1", now);
  EXPECT_FALSE(req.headers.Has("X-Amz-Security-Token"));
  EXPECT_EQ(req.headers.Values("Authorization").size(), 1u);
  // The comma after x-amz-date matters: it proves that the signed list ends there and the old
  // token header is not in it.
  EXPECT_NE(req.headers.Value("Authorization").find("SignedHeaders=host;x-amz-date,"),
            std::string::npos);
}

// Covers the slash with and without keep_slash, characters that other encoders often leave alone,
// and a two-byte UTF-8 character.
TEST(SigV4, UriEncode) {
  struct Case {
    std::string in;
    bool keep_slash;
    std::string want;
  } cases[] = {
      {"a b/c~_.-", false, "a%20b%2Fc~_.-"},
      {"a b/c", true, "a%20b/c"},
      {"tag:Name*+", false, "tag%3AName%2A%2B"},
      {"\xc3\xa9", false, "%C3%A9"},
  };
  for (const auto& c : cases) EXPECT_EQ(UriEncode(c.in, c.keep_slash), c.want) << c.in;
}

}  // namespace
}  // namespace tq::aws
