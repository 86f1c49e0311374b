/*
 * Pins down the JSON form and the small accessor rules of the cloud access API types. The fixture
 * tests decode stored text, encode it again and compare the two, while the other tests build
 * objects in memory and check what setters, lookups and readiness queries answer. Most of the
 * latter are tables of cases run through one loop, each case starting from a fresh object or
 * overwriting the field under test. Expected JSON is compared as exact text, so key order and the
 * choice between null, an empty string and a left-out key are part of the contract.
 */
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/json/json.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/iam.h"
#include "testing/golden_kinds.h"

namespace tq::apis::cloudaccess::v2beta1 {
namespace {

const std::filesystem::path kDir =
    std::filesystem::path(TQ_SOURCE_DIR) / "server/cloudaccess/apis/cloudaccess/v2beta1/testdata";

std::string Fixture(std::string_view name, std::string_view variant) {
  return testing::GoldenFixture(kDir, name, variant);
}

TEST(CloudAccessKinds, GoldenFixturesRoundTrip) {
  // Checked before the loop, since an empty list would let the loop pass without testing anything.
  // Adding a kind means raising this number.
  ASSERT_EQ(Kinds().size(), 3u);
  for (const core::KindInfo* info : Kinds()) {
    SCOPED_TRACE(info->kind);
    testing::CheckKindRoundTrip(
        kDir, info->kind, New, [&](core::Object& obj, std::string_view variant) {
          // No defaults in this group: the status reads as stored.
          EXPECT_FALSE(obj.DefaultsToSuccess());
          EXPECT_NE(obj.GetCommonStatus(), nullptr);
          // Outside the "full" variant the kind must stay empty, so neither New nor decoding may
          // fill it in from the kind that was asked for.
          EXPECT_EQ(obj.GroupVersionKind().kind, variant == "full" ? info->kind : "");
        });
    EXPECT_EQ(NewList(info->kind)->ObjectType()->APIPath(), info->resource);
  }
}

TEST(CloudAccessKinds, IAMRequestSendsEveryKey) {
  GetRolesIAMRequest req;
  req.name = "aws-dev";
  req.workspace = "dev";
  req.provider = "aws";
  // Strings that were never set, such as defaultRegion, are still sent, as "" and not as null.
  EXPECT_EQ(*json::Encode(req),
            R"({"name":"aws-dev","workspace":"dev","provider":"aws","roleNameOverrides":null,)"
            R"("defaultRegion":"","identifier":"","orgIdentifier":"","features":null,"stage":""})")
      << "empty overrides and features are null, never left out";
  // With one entry each, the same two keys turn from null into an object and an array and keep
  // their places in the text.
  req.role_name_overrides = {{"DNS", "my-dns"}};
  req.features = {"DNS"};
  EXPECT_EQ(*json::Encode(req),
            R"({"name":"aws-dev","workspace":"dev","provider":"aws",)"
            R"("roleNameOverrides":{"DNS":"my-dns"},"defaultRegion":"","identifier":"",)"
            R"("orgIdentifier":"","features":["DNS"],"stage":""})");
}

TEST(CloudAccessKinds, IAMAnswerRoundTrip) {
  for (std::string_view variant : {"full", "min"}) {
    std::string text = Fixture("iam", variant);
    // Strict decoding rejects keys the types do not know, so a fixture key without a matching
    // field fails here instead of being dropped silently.
    auto answer = json::DecodeAs<CloudAccessConfigAndIAM>(text, {.strict = true});
    ASSERT_TRUE(answer.ok()) << answer.error().Text();
    EXPECT_EQ(*json::Encode(*answer), text) << variant;
  }
  // The ASSERT in the loop leaves the test when this fixture does not decode, so the result can be
  // dereferenced here without another check.
  auto answer = *json::DecodeAs<CloudAccessConfigAndIAM>(Fixture("iam", "full"));
  const auto& gcp = answer.iam->gcp->iam.at(0);
  // The account's e-mail arrives twice, under different keys.
  EXPECT_EQ(gcp.service_account.email, gcp.bindings.display_name);
  EXPECT_EQ(answer.cloud_access_config->spec.roles.at(0).role, "ClusterManager");
}

TEST(CloudAccessKinds, IAMDocumentSetters) {
  // The uneven spaces and the line break are deliberate: parsing and rewriting the document would
  // change these bytes, and the comparison below would notice.
  const std::string spaced = "{ \"Version\": \"2012-10-17\",\n  \"Statement\": [] }";
  AWSPolicy policy;
  ASSERT_TRUE(policy.SetPolicyDocument(spaced).ok());
  EXPECT_EQ(policy.policy_document.bytes, spaced);  // kept unparsed
  // An empty string clears the stored document, which then encodes as null, so the key stays
  // present with a valid JSON value.
  ASSERT_TRUE(policy.SetPolicyDocument("").ok());
  EXPECT_EQ(*json::Encode(policy),
            R"({"description":"","path":"","policyName":"","policyDocument":null})");

  AWSRole role;
  ASSERT_TRUE(role.SetAssumePolicyDocument(spaced).ok());
  // Runs after a non-empty document was stored, so it shows that the old bytes are cleared and not
  // merely that a new role starts empty.
  ASSERT_TRUE(role.SetAssumePolicyDocument("").ok());
  EXPECT_TRUE(role.assume_role_policy_document.empty());

  AzureRoleDefinition def;
  def.SetPermissions("[1]");
  EXPECT_EQ(def.permissions.bytes, "[1]");
  def.SetPermissions("");
  EXPECT_TRUE(def.permissions.empty());

  // A document that is not JSON fails at encoding, not when stored.
  ASSERT_TRUE(policy.SetPolicyDocument("{not json").ok());
  EXPECT_FALSE(json::Encode(policy).ok());
}

// The setters share one rule: find the first entry whose role matches exactly and write one field
// of it, or append a new entry with the other fields empty. The returned bool tells whether the
// list changed.
TEST(CloudAccessKinds, RoleUpsert) {
  using Setter = bool (CloudAccessConfig::*)(std::string_view, std::string_view);
  struct Step {
    Setter set;
    std::string_view role, value;
    bool changed;
  };
  struct Case {
    std::string name;
    std::vector<CloudAccessConfigRole> start;
    std::vector<Step> steps;
    std::vector<CloudAccessConfigRole> want;
  };
  const Setter name = &CloudAccessConfig::SetCloudResourceName;
  const Setter assume = &CloudAccessConfig::SetAssumeProviderRole;
  const Setter hash = &CloudAccessConfig::SetDeployedRoleHash;
  // Row fields are role, cloud resource name, assumed provider role and deployed hash. In the last
  // case, setting the assumed role of "A" fills the third field in place, while the hash for "C"
  // finds no entry and appends {"C", "", "", "h"}. Appending counts as a change even when the
  // value is empty, so the first call for "B" gives true and the repeat gives false.
  const std::vector<Case> cases = {
      {"append then no change",
       {},
       {{name, "DNSZoneManager", "tq-dns", true}, {name, "DNSZoneManager", "tq-dns", false}},
       {{"DNSZoneManager", "tq-dns", "", ""}}},
      {"exact role names",
       {{"ClusterManager", "cm", "", ""}},
       {{name, "clustermanager", "x", true}},
       {{"ClusterManager", "cm", "", ""}, {"clustermanager", "x", "", ""}}},
      {"only the first duplicate changes",
       {{"A", "1", "", ""}, {"A", "2", "", ""}},
       {{name, "A", "3", true}},
       {{"A", "3", "", ""}, {"A", "2", "", ""}}},
      {"other fields kept",
       {{"A", "cm", "arn", ""}},
       {{hash, "A", "h1", true}},
       {{"A", "cm", "arn", "h1"}}},
      {"empty value still appends",
       {},
       {{assume, "B", "", true}, {assume, "B", "", false}},
       {{"B", "", "", ""}}},
      {"entry keeps its place",
       {{"A", "", "", ""}, {"B", "", "", ""}},
       {{assume, "A", "arn", true}, {hash, "C", "h", true}},
       {{"A", "", "arn", ""}, {"B", "", "", ""}, {"C", "", "", "h"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CloudAccessConfig cfg;
    cfg.spec.roles = c.start;
    // The steps of a case run on the same config, so a later step sees what an earlier one stored;
    // repeating a call is how the unchanged result is reached.
    for (const Step& s : c.steps) EXPECT_EQ((cfg.*s.set)(s.role, s.value), s.changed);
    EXPECT_EQ(cfg.spec.roles, c.want);
  }
}

TEST(CloudAccessKinds, RoleLookups) {
  CloudAccessConfig cfg;
  cfg.spec.roles = {{"A", "first", "", ""}, {"A", "second", "", ""}, {"B", "", "", ""}};
  ASSERT_NE(cfg.GetRole("A"), nullptr);
  EXPECT_EQ(cfg.GetRole("A")->cloud_resource_name, "first");
  EXPECT_EQ(cfg.GetRole("C"), nullptr);
  // GetRole hands out a pointer into the stored list, not a copy: a write through it must show up
  // both in GetRoles and in the encoded JSON.
  cfg.GetRole("A")->assume_provider_role = "arn:x";
  EXPECT_EQ(cfg.GetRoles()[0].assume_provider_role, "arn:x");
  EXPECT_NE(cfg.MarshalJSON()->find(R"("assumeProviderRole":"arn:x")"), std::string::npos);

  struct Case {
    const CloudAccountOrOrg* account;
    std::string_view role, want;
  };
  // A null account, a role that is absent and a role with no resource name all give "", so a
  // caller cannot tell these apart from the answer.
  const Case cases[] = {{nullptr, "A", ""}, {&cfg, "A", "first"}, {&cfg, "B", ""}, {&cfg, "Z", ""}};
  for (const Case& c : cases) EXPECT_EQ(GetRoleCloudResourceName(c.account, c.role), c.want);
}

TEST(CloudAccessKinds, Readiness) {
  CloudAccessConfigStatus st;
  // "F" has only the first flag set and is ready; "G" has only the second and is not.
  st.features["F"] = {true, false, {}};
  st.features["G"] = {false, true, {}};
  st.roles["R"] = {"Valid", ""};
  // The state is compared with case: "Valid" is ready, "valid" is not.
  st.roles["L"] = {"valid", ""};
  st.roles["I"] = {"Invalid", ""};
  struct Case {
    std::string_view name;
    bool feature, role;
  };
  // Each name is asked of both queries, which shows that features and roles are looked up
  // separately: "F" is ready as a feature but not as a role. A name found in neither is not ready.
  const Case cases[] = {{"F", true, false},  {"G", false, false}, {"R", false, true},
                        {"L", false, false}, {"I", false, false}, {"none", false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(st.FeatureReady(c.name), c.feature) << c.name;
    EXPECT_EQ(st.RoleReady(c.name), c.role) << c.name;
  }
  EXPECT_FALSE(CloudAccessConfigStatus{}.FeatureReady("F"));
}

TEST(CloudAccessKinds, IdentityAndReferences) {
  struct Case {
    CloudIdentityReference stored, given;
    bool changed;
  };
  // A difference in either part counts as a change. Equal references do not, even when both are
  // empty.
  const Case cases[] = {{{"ws-admin", "aws"}, {"ws-admin", "aws"}, false},
                        {{"ws-admin", "aws"}, {"ws-dev", "aws"}, true},
                        {{"ws-admin", "aws"}, {"ws-admin", "gcp"}, true},
                        {{"", ""}, {"", ""}, false}};
  for (const Case& c : cases) {
    CloudAccessConfig cfg;
    cfg.spec.identity_cred = c.stored;
    EXPECT_EQ(cfg.SetIdentity(c.given), c.changed);
    EXPECT_EQ(cfg.GetIdentity(), c.given);
  }
  // Group, version and kind are filled in even for an empty reference; only the last two fields
  // come from the reference itself.
  EXPECT_EQ(CloudIdentityReference{}.GetOwnership(),
            (core::Ownership{"cloudaccess.corvane.io", "v2beta1", "CloudIdentity", "", ""}));
  EXPECT_EQ(
      (CloudAccessConfigReference{"ws-dev", "c"}.GetOwnership()),
      (core::Ownership{"cloudaccess.corvane.io", "v2beta1", "CloudAccessConfig", "ws-dev", "c"}));
  CloudAccessConfig cfg;
  cfg.SetNamespace("ws-dev");
  cfg.SetName("c");
  EXPECT_EQ(cfg.GetReference(), (CloudAccessConfigReference{"ws-dev", "c"}));
  EXPECT_EQ(cfg.GetNamespacedName(), (NamespacedName{"ws-dev", "c"}));
}

// An unset flag is left out of the JSON while false is written, so "not checked yet" and "checked
// and failed" stay distinct through a round trip. A plain bool would merge them.
TEST(CloudAccessKinds, CloudIdentityVerifiedHasThreeStates) {
  struct Case {
    std::optional<bool> verified;
    std::string_view status_json;
  };
  const Case cases[] = {{std::nullopt, R"("status":{"status":""})"},
                        {true, R"("status":{"status":"","verified":true})"},
                        {false, R"("status":{"status":"","verified":false})"}};
  for (const Case& c : cases) {
    CloudIdentity id;
    id.status.verified = c.verified;
    std::string text = *id.MarshalJSON();
    // The closing brace in the searched text matters: in the unset case it proves that no verified
    // key follows the inner status.
    EXPECT_NE(text.find(c.status_json), std::string::npos) << text;
    CloudIdentity back;
    ASSERT_TRUE(back.UnmarshalJSON(text).ok());
    EXPECT_EQ(back.status.verified, c.verified);
  }
}

TEST(CloudAccessKinds, WorkloadIdentityRoleValid) {
  struct Case {
    std::string_view role;
    bool ok;
  };
  // Letter case is ignored but punctuation is not, so "externaldns" passes and "External-DNS"
  // fails. "NONE" is an accepted role, whereas an empty string is an error.
  const Case cases[] = {{"ExternalDNS", true},
                        {"externaldns", true},
                        {"CLUSTERAUTOSCALER", true},
                        {"certmanager", true},
                        {"NONE", true},
                        {"terraformexecutor", true},
                        {"External-DNS", false},
                        {"", false}};
  for (const Case& c : cases) {
    auto r = WorkloadIdentityRole(std::string(c.role)).Valid();
    EXPECT_EQ(r.ok(), c.ok) << c.role;
    if (!r.ok()) {
      EXPECT_EQ(r.error().Text(), "unknown workload identity role: " + std::string(c.role));
    }
  }
  // String gives back the spelling it was built with; ignoring case applies to validation and does
  // not normalise the value.
  EXPECT_EQ(WorkloadIdentityRole("CertManager").String(), "CertManager");
}

TEST(CloudAccessKinds, WorkloadIdentityNameAndReadiness) {
  WorkloadIdentity wi;
  wi.SetNamespace("ws-mgmt");
  wi.SetName("ebs");
  // Without an explicit name the result is namespace and name joined by a hyphen. A name in the
  // spec replaces the whole of it, with no namespace put in front.
  EXPECT_EQ(wi.CloudResourceName(), "ws-mgmt-ebs");
  wi.spec.cloud_resource_name = "mgmt-ebs-csi-driver";
  EXPECT_EQ(wi.CloudResourceName(), "mgmt-ebs-csi-driver");

  // Negative polarity turns the meaning of the status round, so "False" is then the good state.
  auto cond = [](std::string status, bool negative) {
    core::Condition c;
    c.type = "Ready";
    c.status = std::move(status);
    c.negative_polarity = negative;
    return c;
  };
  struct Case {
    core::Conditions conditions;
    bool ready;
  };
  // Having no conditions means not ready, as does "Unknown". A "True" does not make up for an
  // earlier "False" of the same type.
  const Case cases[] = {{{}, false},
                        {{cond("True", false)}, true},
                        {{cond("False", false), cond("True", false)}, false},
                        {{cond("False", true)}, true},
                        {{cond("Unknown", false)}, false}};
  for (const Case& c : cases) {
    wi.status.common.conditions = c.conditions;
    EXPECT_EQ(wi.IsReady(), c.ready);
  }
}

TEST(CloudAccessKinds, ProviderDetailsPresence) {
  WorkloadIdentityProviderDetails d;
  d.type = "GCP";
  // The emplaced value has nothing set, yet its presence alone must be encoded, as {} and not by
  // dropping the key.
  d.gcp.emplace();
  EXPECT_EQ(*json::Encode(d), R"({"type":"GCP","gcp":{}})");
  EXPECT_FALSE(json::DecodeAs<WorkloadIdentityProviderDetails>(R"({"type":"GCP","gcp":{"x":1}})",
                                                               {.strict = true})
                   .ok());
  // Even without strict mode a wrong JSON type is an error: an array cannot stand in for the gcp
  // object.
  EXPECT_FALSE(json::DecodeAs<WorkloadIdentityProviderDetails>(R"({"gcp":[]})").ok());
}

}  // namespace
}  // namespace tq::apis::cloudaccess::v2beta1
