/*
 * Exercises the account factory kinds through their public behaviour: fixture round trips, account
 * naming, workspace allocation, and a CloudOrg used as a cloud account. Most checks are tables of
 * inputs with the expected result in the last column, so a new rule is usually one more row. The
 * CloudOrg test is sequential instead: its later assertions depend on roles and identities set by
 * the earlier ones.
 */
#include "server/accountfactory/apis/accountfactory/v2beta1/types.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/json/json.h"
#include "testing/golden_kinds.h"

namespace tq::apis::accountfactory::v2beta1 {
namespace {

const std::filesystem::path kDir = std::filesystem::path(TQ_SOURCE_DIR) /
                                   "server/accountfactory/apis/accountfactory/v2beta1/testdata";

TEST(AccountFactoryKinds, GoldenFixturesRoundTrip) {
  // A fatal assertion, so a kind added or dropped stops the test here until the count is updated
  // on purpose.
  ASSERT_EQ(Kinds().size(), 2u);
  for (const core::KindInfo* info : Kinds()) {
    SCOPED_TRACE(info->kind);
    testing::CheckKindRoundTrip(kDir, info->kind, New, [&](core::Object& obj, std::string_view) {
      EXPECT_FALSE(obj.DefaultsToSuccess());
    });
    // NewList is given the item kind, not the list kind's name, and the list must still report the
    // item's resource path.
    EXPECT_EQ(NewList(info->kind)->ObjectType()->APIPath(), info->resource);
  }
}

TEST(AccountFactoryKinds, NameAccount) {
  struct Case {
    std::string prefix, suffix, key, want;
  };
  // Empty prefix and suffix vanish together with their dash, but an empty key does not: "org", ""
  // and "dev" give "org--dev".
  const Case cases[] = {{"org", "dev", "apps", "org-apps-dev"}, {"", "dev", "apps", "apps-dev"},
                        {"org", "", "apps", "org-apps"},        {"", "", "apps", "apps"},
                        {"org", "dev", "", "org--dev"},         {"", "", "", ""}};
  for (const Case& c : cases) {
    // Positional initialisation: the suffix comes before the prefix, the reverse of the order in
    // Case.
    CloudAccountNamingRule rule{"ignored", "ignored", {"dev"}, c.suffix, c.prefix};
    EXPECT_EQ(rule.NameAccount(core::WorkspaceKey(c.key)), c.want);
  }
}

TEST(AccountFactoryKinds, AllocatedToWorkspace) {
  struct Case {
    std::string ns, type;
    core::WorkspaceKeys listed;
    std::string key;
    bool want;
  };
  // Type "all" admits every key tried. Otherwise the org's own workspace passes ("ws-admin" owns
  // "admin"), and the list counts only for type "workspaces", matched with case: "Dev" is not
  // "dev".
  const Case cases[] = {
      {"ws-admin", "all", {}, "dev", true},
      {"", "all", {}, "", true},
      {"ws-admin", "workspaces", {}, "admin", true},
      {"ws-admin", "workspaces", {}, "dev", false},
      {"ws-admin", "workspaces", {"dev"}, "dev", true},
      {"ws-admin", "workspaces", {"dev"}, "Dev", false},
      {"ws-admin", "", {"dev"}, "dev", false},
      {"ws-admin", "other", {}, "admin", true},
      {"", "", {}, "", true},
      {"", "", {}, "dev", false},
  };
  for (const Case& c : cases) {
    CloudOrg org;
    org.SetNamespace(c.ns);
    org.spec.allocation.type = c.type;
    org.spec.allocation.workspaces = c.listed;
    EXPECT_EQ(org.AllocatedToWorkspace(core::WorkspaceKey(c.key)), c.want)
        << c.ns << " " << c.type << " " << c.key;
  }
}

TEST(AccountFactoryKinds, OrgAsCloudAccount) {
  CloudOrg org;
  org.spec.stages = {"dev", "prod"};
  org.spec.account_identifier = "acct";
  org.spec.org_identifier = "org";
  ca::CloudAccountOrOrg& account = org;
  EXPECT_EQ(account.Stage(), "");
  EXPECT_EQ(account.Identifier(), "acct");
  EXPECT_EQ(account.OrgIdentifier(), "org");

  EXPECT_TRUE(account.SetAssumeProviderRole("AccountManager", "arn:1"));
  // The setters report whether something changed; repeating the same value returns false and must
  // not add a second role entry.
  EXPECT_FALSE(account.SetAssumeProviderRole("AccountManager", "arn:1"));
  EXPECT_EQ(org.spec.roles.size(), 1u);
  EXPECT_TRUE(account.SetDeployedRoleHash("AccountManager", "h"));
  EXPECT_EQ(org.spec.roles[0].assume_provider_role, "arn:1");
  EXPECT_EQ(org.spec.roles[0].deployed_resource_hash, "h");

  // A second entry with the same name shows that lookups settle on the first one, index 0, for
  // both writing and reading.
  org.spec.roles.push_back({"AccountManager", "second", "", ""});
  org.GetRole("AccountManager")->cloud_resource_name = "first";
  EXPECT_EQ(account.GetRoles()[0].cloud_resource_name, "first");
  EXPECT_EQ(ca::GetRoleCloudResourceName(&account, "AccountManager"), "first");

  org.spec.identity_cred = {"ws-admin", "aws"};
  EXPECT_FALSE(account.SetIdentity({"ws-admin", "aws"}));
  EXPECT_TRUE(account.SetIdentity({"ws-admin", "aws2"}));
  EXPECT_EQ(org.GetIdentity(), (ca::CloudIdentityReference{"ws-admin", "aws2"}));

  // The cloud organisation's readiness condition.
  core::Condition c;
  c.type = std::string(kConditionIdentityValid);
  c.status = "True";
  org.status.common.conditions = {c};
  EXPECT_TRUE(org.status.common.InCondition(kConditionIdentityValid));
}

TEST(AccountFactoryKinds, ProviderDetailsCarryOneMember) {
  CloudOrgProviderDetails d;
  d.type = "AWS";
  // Only the engaged member may appear in the JSON, yet its empty strings are still written out.
  d.aws.emplace();
  EXPECT_EQ(*json::Encode(d),
            R"({"type":"AWS","aws":{"ssoUser":{"email":"","firstName":"","lastName":""},)"
            R"("ouName":"","region":""}})");
}

}  // namespace
}  // namespace tq::apis::accountfactory::v2beta1
