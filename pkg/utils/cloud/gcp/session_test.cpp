/*
 * Checks how sessions are obtained and that they really authenticate requests. The provider test
 * uses a stub whose answer is fixed at construction, covering a value of the right type, one of a
 * wrong type and a provider error. The key test runs against a fake GCP server: it builds a
 * session from a key, lists projects with it, impersonates a second account from it and lists
 * projects again, comparing scopes and tokens with what the server recorded.
 */
#include "pkg/utils/cloud/gcp/session.h"

#include <gtest/gtest.h>

#include "pkg/utils/cloud/gcp/clients/cloudresource/cloudresource.h"
#include "testing/gcp_fixture.h"

namespace tq::utils::cloud::gcp {
namespace {

struct OtherSession {
  std::string region;
};

class Provider : public common::CloudAccessSessionProvider {
 public:
  explicit Provider(std::any answer) : answer_(std::move(answer)) {}
  Result<std::any> GetProviderSession(
      const Context&, std::string_view, std::string_view, const common::CloudAccessRole&,
      const std::vector<common::CloudAccessSessionOptionFunc>&) override {
    // Only this method honours `fail_`; the credential variant returns the stored answer
    // regardless.
    if (fail_) return Error("no session for you");
    return answer_;
  }
  Result<std::any> GetProviderSessionForCredential(
      const Context&, std::string_view, std::string_view,
      const std::vector<common::CloudAccessSessionOptionFunc>&) override {
    return answer_;
  }
  bool fail_ = false;

 private:
  std::any answer_;
};

TEST(GetGCPSessionTest, OnlyGCPSessions) {
  Credentials c;
  c.Project = "p1";
  Provider good{std::any(c)};
  TQ_ASSERT_OK_AND_ASSIGN(Credentials got,
                          GetGCPSession(Background(), good, "ws-a", "gcp-dev", {}));
  EXPECT_EQ(got.Project, "p1");

  // The expected message holds the demangled name including the anonymous namespace, so moving or
  // renaming the struct changes the text.
  Provider other{std::any(OtherSession{})};
  auto r = GetGCPSession(Background(), other, "ws-a", "gcp-dev", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(
      r.error().Text(),
      "invalid session type tq::utils::cloud::gcp::(anonymous namespace)::OtherSession returned");

  // The stored answer is valid here, so the error can come only from the flag, and it must arrive
  // with its text unaltered.
  Provider failing{std::any(c)};
  failing.fail_ = true;
  EXPECT_EQ(GetGCPSession(Background(), failing, "ws-a", "gcp-dev", {}).error().Text(),
            "no session for you");
}

class SessionTest : public ::tq::testing::gcp::GcpFakeTest {};

TEST_F(SessionTest, KeySessionAndImpersonation) {
  const std::string email = "tq-setup@p1.iam.gserviceaccount.com";
  std::string key = fake->NewServiceAccountKeyFile(email, "p1");
  ::tq::gcp::ClientOptions extra = {::tq::gcp::WithEndpoint(fake->Url()),
                                    ::tq::gcp::WithHTTPClient(Http())};
  TQ_ASSERT_OK_AND_ASSIGN(Credentials s, CredentialsFromServiceAccountKey("p1", key, extra));
  EXPECT_EQ(s.ServiceAccountEmail, email);
  fake->AddProject("p1");
  TQ_ASSERT_OK_AND_ASSIGN(auto crm, cloudresource::New(Background(), s.AuthOptions));
  TQ_ASSERT_OK(crm->ListProjects(Background()));
  // Read after ListProjects, by which time a token has been needed. The string is the scope list
  // joined by spaces, so reordering SessionScopes() fails here.
  EXPECT_EQ(fake->LastGrantScopes(),
            "https://www.googleapis.com/auth/cloud-platform "
            "https://www.googleapis.com/auth/userinfo.email "
            "https://www.googleapis.com/auth/siteverification");

  // `extra` is passed again because the new session's options start from it and not from those of
  // `s`; otherwise the second client would lack the fake's endpoint.
  TQ_ASSERT_OK_AND_ASSIGN(
      Credentials imp,
      ImpersonateServiceAccount(Background(), s, "target@p1.iam.gserviceaccount.com", extra));
  EXPECT_EQ(imp.ServiceAccountEmail, "target@p1.iam.gserviceaccount.com");
  TQ_ASSERT_OK_AND_ASSIGN(auto token, imp.TokenSource->GetToken(Background()));
  EXPECT_TRUE(
      token.access_token.starts_with("ya29.impersonated-target@p1.iam.gserviceaccount.com"));
  TQ_ASSERT_OK_AND_ASSIGN(auto crm2, cloudresource::New(Background(), imp.AuthOptions));
  TQ_ASSERT_OK(crm2->ListProjects(Background()));
  // The static source keeps handing out one token, so the last recorded request must carry exactly
  // the token read above, not one from the key.
  EXPECT_EQ(fake->Requests().back().Header("Authorization"), "Bearer " + token.access_token);
}

}  // namespace
}  // namespace tq::utils::cloud::gcp
