/*
 * Runs the IAM client against a fake Google server and checks both what the client returns and
 * what it sends. A test seeds accounts or faults into `fake`, calls a client built by the fixture,
 * then compares the returned values, error texts and recorded requests. Request counts and
 * `Requests().back()` depend on what was called before, so those checks have to stay directly
 * after the call they examine.
 */
#include "pkg/utils/cloud/gcp/clients/iam/iam.h"

#include <gtest/gtest.h>

#include "testing/gcp_fixture.h"

namespace tq::utils::cloud::gcp::iam {
namespace {

using JsonDoc = nlohmann::json;

// Adds a client factory to the shared fixture. Seed accounts through `fake`, which the client's
// requests reach by way of Options().
class IAMClientTest : public ::tq::testing::gcp::GcpFakeTest {
 protected:
  std::shared_ptr<Interface> Client() {
    auto c = New(Background(), Options());
    // EXPECT is used because gtest's ASSERT macros need a function that returns void.
    EXPECT_TRUE(c.ok());
    return *c;
  }
};

// The client reads all pages even after a match, so the third Twin replaces the two found earlier.
TEST_F(IAMClientTest, AccountFoundByDisplayNameOverPages) {
  // Page size 2: [a, twin-1], [twin-2, b], [twin-3].
  fake->AddServiceAccount("p1", "acct-a", "A");
  JsonDoc first = fake->AddServiceAccount("p1", "twin-one", "Twin");
  JsonDoc second = fake->AddServiceAccount("p1", "twin-two", "Twin");
  fake->AddServiceAccount("p1", "acct-b", "twin");
  JsonDoc third = fake->AddServiceAccount("p1", "twin-three", "Twin");
  auto client = Client();
  TQ_ASSERT_OK_AND_ASSIGN(auto found, client->GetServiceAccount(Background(), "p1", "Twin"));
  ASSERT_TRUE(found.has_value());
  // A later page's match wins.
  EXPECT_EQ(found->email, third["email"]);
  // Count before the next lookup, which lists the accounts again and would add to the number.
  EXPECT_EQ(CountRequests("GET", "/serviceAccounts"), 3);
  TQ_ASSERT_OK_AND_ASSIGN(auto none, client->GetServiceAccount(Background(), "p1", "acct-a"));
  EXPECT_FALSE(none.has_value());  // by display name, not by id
  (void)first;
  (void)second;
}

// Within one page the rule is the reverse of that across pages: the first of two equal display
// names is returned.
TEST_F(IAMClientTest, FirstMatchOfAPage) {
  JsonDoc first = fake->AddServiceAccount("p1", "twin-one", "Twin");
  fake->AddServiceAccount("p1", "twin-two", "Twin");
  TQ_ASSERT_OK_AND_ASSIGN(auto found, Client()->GetServiceAccount(Background(), "p1", "Twin"));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->email, first["email"]);
}

TEST_F(IAMClientTest, RequestsAndTheirTexts) {
  JsonDoc a = fake->AddServiceAccount("p1", "acct-a", "A");
  std::string uid = a["uniqueId"];
  auto client = Client();
  // The key options passed here differ from the ones expected in the body below: the client sends
  // RSA 2048 and the credentials file type regardless of them.
  TQ_ASSERT_OK(client->CreateServiceAccountKey(Background(), "p1", uid,
                                               {"KEY_ALG_RSA_1024", "TYPE_PKCS12_FILE"}));
  auto r = fake->Requests().back();
  EXPECT_EQ(r.path, "/v1/projects/p1/serviceAccounts/" + uid + "/keys");
  EXPECT_EQ(JsonDoc::parse(r.body), JsonDoc({{"keyAlgorithm", "KEY_ALG_RSA_2048"},
                                             {"privateKeyType", "TYPE_GOOGLE_CREDENTIALS_FILE"}}));
  TQ_ASSERT_OK_AND_ASSIGN(auto keys, client->ListServiceAccountKeys(Background(), "p1", uid));
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_FALSE(fake->Requests().back().HasParam("keyTypes"));
  EXPECT_TRUE(keys[0].private_key_data.empty());  // only a create answer holds it

  // The fault's HTTP status and message show up in the error text, while its INVALID_ARGUMENT
  // status name does not. The client puts its own prefix in front.
  fake->AddFault({"POST", ":setIamPolicy", 1, 400, "INVALID_ARGUMENT", "bad"});
  auto set = client->SetServiceAccountIAMPolicy(Background(), "p1", uid, {});
  ASSERT_FALSE(set.ok());
  EXPECT_EQ(set.error().Text(), "unable to set service account policy: googleapi: Error 400: bad");

  // A failed lookup reports the list call, since an account is found by listing.
  fake->AddFault({"GET", "/serviceAccounts", 1, 403, "PERMISSION_DENIED", "no"});
  auto get = client->GetServiceAccount(Background(), "p1", "A");
  ASSERT_FALSE(get.ok());
  EXPECT_EQ(get.error().Text(), "unable to list service accounts: googleapi: Error 403: no");
}

}  // namespace
}  // namespace tq::utils::cloud::gcp::iam
