/*
 * Exercises DecodeLoginCallback alone with hand-built queries, then a live listener over loopback
 * HTTP with httplib in the browser's place. Each listener test starts its own CallbackListener,
 * sends its requests and only then calls Wait, directly or through DecidedToken, so the outcome
 * has to be recorded with nobody waiting. A FakeClock stands in for real time in those waits.
 */
#include "cli/pkg/cmd/tq/login/callback.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <chrono>
#include <thread>

#include "cli/pkg/cmd/tq/login/callback_testing.h"
#include "lib/base/encoding.h"
#include "testing/status_matchers.h"

namespace tq::cmd::login {
namespace {

// Adding 16 to MAX_WBITS makes zlib write a gzip header and trailer instead of the zlib ones. The
// buffer is sized from deflateBound plus some slack so that a single Z_FINISH call can take the
// whole input, and total_out then cuts off the unused tail.
std::string Gzip(std::string_view in) {
  z_stream zs{};
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, in.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

TEST(DecodeLoginCallback, Forms) {
  // The text after the closing brace is deliberate: decoding stops at the end of the first JSON
  // value and tolerates what follows.
  auto issued = DecodeLoginCallback(
      "token=" + encoding::Base64Encode(R"({"token":"t","refresh-token":"r"} trailing)"));
  TQ_ASSERT_OK(issued);
  ASSERT_TRUE(issued->issued_token);
  EXPECT_FALSE(issued->oidc_response);
  EXPECT_EQ(issued->issued_token->token, "t");
  EXPECT_EQ(issued->issued_token->refresh_token, "r");

  // Nothing in the query names the form; the gzip stream inside the base64 alone selects
  // oidc_response.
  auto oidc = DecodeLoginCallback(
      "token=" + encoding::Base64Encode(Gzip(R"({"id-token":"i","client-id":"c"})")));
  TQ_ASSERT_OK(oidc);
  ASSERT_TRUE(oidc->oidc_response);
  EXPECT_EQ(oidc->oidc_response->id_token, "i");
  EXPECT_EQ(oidc->oidc_response->client_id, "c");
}

TEST(DecodeLoginCallback, Errors) {
  // Bytes that make base64 with "+" and "/" (0xfb 0xff).
  std::string plus = encoding::Base64Encode("{\"token\":\"\xfb\xff\"}");
  // Guards the sample itself: without one of these characters the percent-encoded case below would
  // equal a valid query. Here the opening quote and the two raw bytes, 0x22 0xfb 0xff, encode to
  // "Iv7/", which supplies the slash.
  ASSERT_NE(plus.find_first_of("+/"), std::string::npos);
  std::string encoded_plus = plus;
  for (size_t i; (i = encoded_plus.find('+')) != std::string::npos;)
    encoded_plus.replace(i, 1, "%2B");
  for (size_t i; (i = encoded_plus.find('/')) != std::string::npos;)
    encoded_plus.replace(i, 1, "%2F");
  struct Case {
    std::string query;
    std::string want;  // prefix of the error
  };
  // An empty query has an error of its own, while a wrong key and an empty value share one.
  // Cutting the gzip at 12 bytes leaves its 10-byte header and two bytes of data, so the stream
  // ends early. The 2 MiB of spaces compress to little but unpack to twice kMaxCallbackPayload,
  // which shows that the limit applies to the decompressed size.
  const Case cases[] = {
      {"", "no token found in the authorization request"},
      {"code=1", "invalid token response from API server"},
      {"token=", "invalid token response from API server"},
      {"token=" + encoded_plus, "illegal base64 data at input byte"},
      {"token=" + encoding::Base64Encode(R"({"token":"t"})") + "&state=x",
       "illegal base64 data at input byte"},
      {"token=" + encoding::Base64Encode("not json"), "invalid character"},
      {"token=" + encoding::Base64Encode(Gzip("{}").substr(0, 12)), "unexpected EOF"},
      {"token=" + encoding::Base64Encode(Gzip(std::string(2 << 20, ' '))),
       "gzip: the decompressed token"},
  };
  for (const auto& c : cases) {
    auto r = DecodeLoginCallback(c.query);
    ASSERT_FALSE(r.ok()) << c.query;
    EXPECT_EQ(r.error().Text().rfind(c.want, 0), 0u) << c.query << ": " << r.error().Text();
  }
}

TEST(CallbackListener, TimesOutOnInjectedClock) {
  TQ_ASSERT_OK_AND_ASSIGN(auto listener, CallbackListener::Listen());
  FakeClock clock;
  TimePoint start = clock.Now();
  auto r = listener->Wait(clock, std::chrono::seconds(30));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "authorization request timed out waiting to complete");
  // The limit must be measured on the clock passed in, and the wait may overshoot it by less than
  // a second.
  EXPECT_GE(clock.Now() - start, std::chrono::seconds(30));
  EXPECT_LT(clock.Now() - start, std::chrono::seconds(31));
}

TEST(CallbackListener, OnlyTheRootPathDecides) {
  TQ_ASSERT_OK_AND_ASSIGN(auto listener, CallbackListener::Listen());
  httplib::Client http("127.0.0.1", listener->Port());
  auto icon = http.Get("/favicon.ico");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->status, 404);
  // The opener may call back before it returns: the handler must not wait
  // for the main thread.
  std::string query = "token=" + encoding::Base64Encode(R"({"token":"t1"})");
  auto page = http.Get("/?" + query);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("You are now logged in to the Tessary CLI"), std::string::npos);
  // A later callback still gets an answer over HTTP, but it must not replace the recorded token.
  auto again = http.Get("/?token=" + encoding::Base64Encode(R"({"token":"t2"})"));
  ASSERT_TRUE(again);
  EXPECT_EQ(DecidedToken(*listener), "t1") << "the first callback decides";
}

TEST(CallbackListener, ErrorIsWrapped) {
  TQ_ASSERT_OK_AND_ASSIGN(auto listener, CallbackListener::Listen());
  httplib::Client http("127.0.0.1", listener->Port());
  // A request for "/" without a query counts as a callback, so its failure is the recorded outcome
  // and ends the wait, unlike the 404 for an icon.
  auto r = http.Get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "") << "nothing written on error";
  FakeClock clock;
  auto got = listener->Wait(clock, std::chrono::seconds(30));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(),
            "trying to authorize the client: no token found in the authorization request");
}

}  // namespace
}  // namespace tq::cmd::login
