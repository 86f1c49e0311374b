// The Azure subscription and tenant an onboarding command settles on when
// it may not ask (the questions themselves run on a terminal in the
// end-to-end tests).
#include "cli/pkg/cmd/tq/cloudidentity/login.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "cli/pkg/cmd/utils/progress.h"
#include "testing/azure_world.h"

namespace tq::cmd::cloudidentity {
namespace {

using ::testing::HasSubstr;

// Covers the path without questions: a known subscription, an empty one and one the login cannot
// see. All cases share one fake Azure that holds a single subscription.
TEST(GetOrSelectAzureAccount, WithoutChoosingTheGivenSubscriptionIsUsed) {
  tq::testing::AzureWorld w;
  w.fake->AddSubscription("sub-1", "tenant-1", "Development");
  std::ostringstream out;
  utils::CliProgressReporter r(&out);
  struct Case {
    std::string subscription;
    std::string tenant;  // empty: the error
    std::string error;
    // Whether the case may send any request at all.
    bool asks_azure;
  };
  const Case cases[] = {
      {"sub-1", "tenant-1", "", true},
      {"", "", "please specify an Azure subscription", false},
      {"sub-9", "",
       "could not determine tenant ID for subscription \"sub-9\": tenant not found after checking "
       "1 subscriptions",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subscription);
    // The fake keeps its log across cases, so without clearing it the requests of "sub-1" would
    // count against the empty subscription.
    w.fake->Server().ClearRequests();
    auto got = GetOrSelectAzureAccount(w.ctx, r, false, c.subscription, w.auth);
    if (c.tenant.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Text(), c.error);
    } else {
      ASSERT_TRUE(got.ok()) << got.error().Text();
      EXPECT_EQ(got->subscription_id, c.subscription);
      EXPECT_EQ(got->tenant_id, c.tenant);
    }
    // The empty subscription has to be refused before Azure is contacted, while an unknown one
    // needs a lookup to be found out.
    EXPECT_EQ(!w.fake->Server().Requests().empty(), c.asks_azure);
  }
  EXPECT_EQ(out.str(), "") << "nothing printed";
}

TEST(GetOrSelectAzureAccount, AListThatFailsIsNamed) {
  tq::testing::AzureWorld w;
  // The listing comes before any prompt, so this refusal ends the call even with `choose` set, and
  // the test needs no terminal.
  w.fake->Server().Enqueue("GET", "/subscriptions",
                           tq::testing::Answer::Json(403, R"({"error":{"code":"AuthorizationFailed",
                             "message":"no access"}})"));
  std::ostringstream out;
  utils::CliProgressReporter r(&out);
  auto got = GetOrSelectAzureAccount(w.ctx, r, true, "sub-1", w.auth);
  ASSERT_FALSE(got.ok());
  EXPECT_THAT(got.error().Text(), HasSubstr("unable to list subscriptions: "));
}

}  // namespace
}  // namespace tq::cmd::cloudidentity
