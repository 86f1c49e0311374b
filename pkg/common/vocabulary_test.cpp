/*
 * Checks the shared definitions through the one umbrella header, so a part dropped from that
 * header breaks the build here. Two tests walk tables of cases and print the input on a mismatch.
 * The feature test changes one role record step by step, so its later checks depend on the earlier
 * assignments. Expected names, hashes and error texts are written out in full, which makes a
 * changed prefix or hash input show up as a failure.
 */
#include "pkg/common/vocabulary.h"

#include <gtest/gtest.h>

namespace tq::common {
namespace {

// The mixed-case inputs show that lookup ignores letter case. A provider can be accepted and still
// have no known cloud: "unmanaged" gives "unknown" with ok true, while "kind" gives an empty cloud
// with ok false.
TEST(Vocabulary, ProvidersAndUniqueNames) {
  struct Case {
    const char* in;
    const char* cloud;
    bool ok;
  } cases[] = {{"eks", "aws", true},
               {"AKS", "azure", true},
               {"gKe", "gcp", true},
               {"unmanaged", "unknown", true},
               {"TESSARY", "unknown", true},
               {"kind", "", false},
               {"", "", false}};
  for (const auto& c : cases) {
    auto [cloud, ok] = GetCloudProviderFromClusterProvider(c.in);
    EXPECT_EQ(cloud, c.cloud) << c.in;
    EXPECT_EQ(ok, c.ok) << c.in;
  }
  using apis::core::v1alpha1::WorkspaceKey;
  EXPECT_EQ(ParseUniqueName("dev.c1", WorkspaceKey("def")),
            std::make_pair(WorkspaceKey("dev"), std::string("c1")));
  // Without a dot the whole text is the name and the fallback workspace applies.
  EXPECT_EQ(ParseUniqueName("c1", WorkspaceKey("def")),
            std::make_pair(WorkspaceKey("def"), std::string("c1")));
  // Two dots are not split at either one: the text stays whole and falls back to "def", unlike
  // "dev.c1" with its single dot.
  EXPECT_EQ(ParseUniqueName("a.b.c", WorkspaceKey("def")),
            std::make_pair(WorkspaceKey("def"), std::string("a.b.c")));
}

TEST(Vocabulary, FeaturesAndRoles) {
  EXPECT_EQ(CloudAccessFeatures().size(), 8u);
  CloudAccessFeature audit{std::string(kFeatureCostsAudit)};
  EXPECT_EQ(audit.Meta().title, "Cost Audit");
  EXPECT_TRUE(audit.ApplicableToAccountType("organization"));
  EXPECT_TRUE(audit.ApplicableToAccountType("linked"));
  EXPECT_FALSE(CloudAccessFeature("AccountAutomation").ApplicableToAccountType("linked"));
  // An unregistered feature applies to no account type tried here and yields an empty title
  // instead of failing.
  EXPECT_FALSE(CloudAccessFeature("Nope").ApplicableToAccountType("linked"));
  EXPECT_TRUE(CloudAccessFeature("Nope").Meta().title.empty());

  CloudAccessRole role("Provisioning");
  EXPECT_EQ(role.GetIAMName(), "tq-Provisioning");
  // The service account name lowercases the role and appends the argument, whereas the IAM name
  // above keeps the capital P.
  EXPECT_EQ(role.GetServiceAccountName("dev"), "tessary-provisioning-dev");

  CloudAccessRoleInfo info;
  EXPECT_EQ(info.PermissionsHash(), "d41d8cd98f00b204e9800998ecf8427e");  // MD5 of ""
  // The pairs are given as b, a, yet the hash below is that of "a1b2", so input order must not
  // affect it.
  info.permissions = {{"b", "2"}, {"a", "1"}};
  EXPECT_EQ(info.PermissionsHash(), "f2e49af795161e14acf9d9245473a368");  // MD5 of "a1b2"
  CloudAccessRoleInfo same;
  same.permissions = {{"a", "1"}, {"b", "2"}};
  EXPECT_EQ(info.PermissionsHash(), same.PermissionsHash());
  CloudAccessRoleInfo joined;
  joined.permissions = {{"a1b2", ""}};  // same concatenated text "a1b2"
  EXPECT_EQ(info.PermissionsHash(), joined.PermissionsHash());
  info.feature = {CloudAccessFeature("Provisioning")};
  EXPECT_TRUE(info.RequiredForFeature("Provisioning"));
  // Feature names, unlike provider names, are compared with regard to letter case.
  EXPECT_FALSE(info.RequiredForFeature("provisioning"));
  // Empty lists must encode as null, not as [], and the field order is part of the expected text.
  EXPECT_EQ(
      *json::Encode(CloudAccessRoleInfo{}),
      R"({"name":"","role":"","permissions":null,"providerRoleRequired":false,"feature":null})");

  CloudAccessSessionOpts opts;
  // Each option sets its own field, so applying them in turn must keep what the earlier ones set.
  for (const auto& o : {SessionWithRegion("eu-west-1"), SessionWithWorkspace({"dev"}),
                        SessionWithImplicitRetries(false)}) {
    o.ApplyToOptions(opts);
  }
  EXPECT_EQ(opts.region, "eu-west-1");
  EXPECT_EQ(opts.workspace, "dev");
  EXPECT_EQ(opts.implicit_retries, false);
}

// The workspace key rows bracket the length: two and six characters fail, three and five pass.
// "abc\n" guards against a match that stops before a trailing newline. Only the label value rule
// is shown accepting empty text.
TEST(Vocabulary, NameRules) {
  struct Case {
    NameRule rule;
    const char* text;
    bool ok;
  } cases[] = {
      {NameRule::kWorkspaceKey, "abc", true},
      {NameRule::kWorkspaceKey, "a1b2c", true},
      {NameRule::kWorkspaceKey, "ab", false},
      {NameRule::kWorkspaceKey, "abcdef", false},
      {NameRule::kWorkspaceKey, "1abc", false},
      {NameRule::kWorkspaceKey, "Abc", false},
      {NameRule::kWorkspaceKey, "abc\n", false},
      {NameRule::kLabelKey, "corvane.io/name", true},
      {NameRule::kLabelKey, "app", true},
      {NameRule::kLabelKey, "a", false},
      {NameRule::kLabelKey, "-x.io/name", false},
      {NameRule::kLabelValue, "", true},
      {NameRule::kLabelValue, "v1.2_x", true},
      {NameRule::kLabelValue, "-v", false},
      {NameRule::kName, "my-name", true},
      {NameRule::kName, "x", false},
      {NameRule::kSubjectName, "joe+1@corp.io", true},
      {NameRule::kSubjectName, "jo", false},
      {NameRule::kSubjectName, "a b c", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesNameRule(c.rule, c.text), c.ok) << static_cast<int>(c.rule) << " " << c.text;
  }
}

TEST(Vocabulary, StandardErrors) {
  Error e = Error(ErrNotFound).Wrap("provider x");
  // Wrapping puts text in front but keeps the identity, so callers can still test for the wrapped
  // error.
  EXPECT_TRUE(Is(e, ErrNotFound));
  EXPECT_FALSE(Is(e, ErrForbidden));
  EXPECT_EQ(e.Text(), "provider x: requested object does not exist");
  // These pin the last entry of each list, so appending a key means updating the test.
  EXPECT_EQ(kTessaryAnnotations.back(), "packages.corvane.io/version");
  EXPECT_EQ(kTessaryLabels.back(), "packages.corvane.io/name");
}

}  // namespace
}  // namespace tq::common
