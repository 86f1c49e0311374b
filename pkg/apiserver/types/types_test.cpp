/*
 * Fixes the exact texts and JSON of validation errors, dependency violations and wire records, and
 * checks the provider catalogue and the version text. Several tests build one value up step by
 * step, so their expected counts rest on the calls before them. The version test also changes
 * process-wide state, namely the time zone and an accessor.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "lib/os/env.h"
#include "pkg/apiserver/types/idp.h"
#include "pkg/apiserver/types/validation.h"
#include "pkg/apiserver/types/version.h"
#include "pkg/apiserver/types/wire.h"

namespace tq::apiserver::types {
namespace {

TEST(ValidationError, Texts) {
  Error e{400, "invalid network", {}};
  // Without field errors the message still shows.
  EXPECT_EQ(e.Text(), "invalid network");
  EXPECT_EQ(ErrPlatformOnlyOperation().Text(),
            "operations on this resource can only be performed by Tessary");
  // With no message and no field errors, a general text with the code takes over.
  EXPECT_EQ(Error{}.Text(), "validation failed (code 0)");
  // Adding returns the error itself, which allows chaining. An entry for "(root)" is printed below
  // without its field name.
  e.AddFieldError("spec.layout.mode", std::string(kErrCodeInvalidValue), "must be auto or manual")
      .AddFieldError("(root)", std::string(kErrCodeNotAllowed), "routes are not allowed");
  EXPECT_EQ(e.Text(),
            "invalid network:\n"
            " * spec.layout.mode: must be auto or manual\n"
            " * routes are not allowed\n");
  EXPECT_EQ(e.ToError().Text(), e.Text());
  // An empty list of field errors is written as null, not left out.
  EXPECT_EQ(*json::Encode(Error{400, "m", {}}), R"({"code":400,"message":"m","fieldErrors":null})");
  EXPECT_EQ(
      *json::Encode(e.field_errors[0]),
      R"({"field":"spec.layout.mode","errCode":"invalidValue","message":"must be auto or manual"})");
}

TEST(ValidationError, Builders) {
  Error e{400, "bad", {}};
  // WithFieldError() skips an entry that is already present, so the identical second call leaves
  // the count at 1.
  e.AddFieldError("a", "required", "x").WithFieldError("a", "required", "x");
  EXPECT_EQ(e.field_errors.size(), 1u);
  // The formatting variants do not look for duplicates: both calls add an entry, and 1 becomes 3.
  e.AddFieldErrorf("b", "required", "{} missing", "b")
      .WithFieldErrorf("b", "required", "{} missing", "b");
  EXPECT_EQ(e.field_errors.size(), 3u);
  EXPECT_TRUE(e.HasErrors());
  EXPECT_TRUE(e.ContainsFieldError("b"));
  EXPECT_FALSE(e.ContainsFieldError("c"));
  EXPECT_TRUE(e.IsPresent({"a", "required", "x"}));
  EXPECT_FALSE(e.HasValidationError({"a", "required", "y"}));

  Error other{400, "o", {{"a", "required", "x"}, {"c", "notAllowed", "z"}}};
  // "a" is already present and only "c" is new, so 3 becomes 4. The null pointer in the next call
  // is ignored.
  e.Append(&other);
  e.Append(nullptr);
  EXPECT_EQ(e.field_errors.size(), 4u);
  e.Append(&e);  // appending itself adds nothing
  EXPECT_EQ(e.field_errors.size(), 4u);

  Error target{400, "t", {}};
  EXPECT_FALSE(target.AddFieldErrorsIfPresent(tq::Error("plain")));
  // A validation error without field errors has nothing to add, so the answer is false, as for a
  // plain error.
  EXPECT_FALSE(target.AddFieldErrorsIfPresent(Error{400, "none", {}}.ToError()));
  EXPECT_TRUE(target.AddFieldErrorsIfPresent(other.ToError()));
  EXPECT_TRUE(target.AddFieldErrorsIfPresent(other.ToError()));  // no de-duplication
  // Both calls added the same two entries, hence 2 + 2 = 4.
  EXPECT_EQ(target.field_errors.size(), 4u);
}

// Objects marked as system are hidden while at least one other dependent remains. If none remains,
// the given message is dropped for the waiting text, which also serves an empty list. A dependent
// without a workspace is shown as kind and name alone, as in "Stage/prod".
TEST(DependencyViolation, Texts) {
  struct Case {
    const char* name;
    ErrDependencyViolation v;
    const char* want;
  } cases[] = {
      {"colon trimmed",
       {"cannot delete network::", {{"Cluster", "c1", "dev", false}}},
       "cannot delete network:\n * Cluster/dev/c1\n"},
      {"default message, system ones left out",
       {"", {{"Stage", "prod", "", false}, {"Secret", "s", "dev", true}}},
       "the following objects need to be deleted first:\n * Stage/prod\n"},
      {"all system",
       {"ignored", {{"Secret", "s", "dev", true}, {"Role", "r", "", true}}},
       "waiting for the following objects to be deleted by Tessary:\n"
       " * Secret/dev/s\n * Role/r\n"},
      {"none", {"m", {}}, "waiting for the following objects to be deleted by Tessary:\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.Text(), c.want) << c.name;
  // The JSON keeps the message as given, with both colons, and lists every dependent with its
  // system flag; trimming affects only Text().
  EXPECT_EQ(*json::Encode(cases[0].v),
            R"({"message":"cannot delete network::","dependents":[{"kind":"Cluster","name":"c1",)"
            R"("workspace":"dev","system":false}]})");
}

TEST(WireRecords, PresenceAndKeys) {
  LoginResponse lr;
  lr.issued_token = IssuedToken{"", "tok", 0};
  // The missing response is written as null, while the token's empty and zero members are left
  // out.
  EXPECT_EQ(*json::Encode(lr), R"({"OIDCResponse":null,"IssuedToken":{"token":"tok"}})");

  ServerInfo si;
  EXPECT_EQ(*json::Encode(si),
            R"({"version":{"release":"","sha":""},"instanceIdentifier":"","namespace":""})");
  si.api_groups = {{"org.corvane.io", "v2beta1"}};
  // The first 52 characters end just after the "v of the version, enough to show that the keys
  // inside a group are capitalised.
  EXPECT_EQ(json::Encode(si)->substr(0, 52),
            R"({"apiGroups":[{"Group":"org.corvane.io","Version":"v)");
  // Only the exact text "true" switches a feature on; other common spellings and a missing name
  // count as off.
  for (const char* v : {"True", "yes", "1"}) {
    si.features["f"] = v;
    EXPECT_FALSE(si.IsFeatureEnabled("f")) << v;
  }
  EXPECT_FALSE(si.IsFeatureEnabled("missing"));
  si.features["f"] = "true";
  EXPECT_TRUE(si.IsFeatureEnabled("f"));

  CostEstimate ce;
  // Zero costs are real values here and are written, and the unset time becomes null.
  EXPECT_EQ(*json::Encode(ce), R"({"minCost":0,"typicalCost":0,"maxCost":0,"preparedAt":null})");

  ApplicationDeploymentRequest adr;
  adr.app_env = "dev";
  adr.image_tags["web"] = "v1";
  // The unset components appear as null, while the other unset members are left out.
  EXPECT_EQ(*json::Encode(adr),
            R"({"appEnv":"dev","components":null,"componentImageTags":{"web":"v1"}})");

  std::string who =
      R"({"authMethod":"oidc","username":"u","workspaces":["dev"],"tessaryGroups":["admin"],)"
      R"("workspaceGroups":{"dev":["devs"]},"subjectKind":"User"})";
  auto w = json::DecodeAs<WhoAmI>(who);
  ASSERT_TRUE(w.ok());
  // Encoding must give back the same text, so each key has to survive decoding and keep its order.
  EXPECT_EQ(*json::Encode(*w), who);
}

TEST(IdentityProviders, ConfigAndCatalogue) {
  Config c;
  c.provider = "auth0";
  c.provider_parameters["tenant"] = "t";
  c.required_idp_groups = {"g"};
  // Provider type, parameters and required groups do not count as content; the user claim added
  // next does.
  EXPECT_TRUE(c.Empty());
  c.user_claims = {"email"};
  EXPECT_FALSE(c.Empty());

  const auto& p = IdentityProviders();
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0].type, "auth0");
  EXPECT_EQ(p[2].name, "Azure AD");
  EXPECT_EQ(p[3].admin_path, "/tessary/admin/auth");
  EXPECT_EQ(p[1].default_config.user_claims,
            (std::vector<std::string>{"preferred_username", "email", "name", "username"}));
  EXPECT_EQ(p[0].server_url_parameters.at("region").pattern, "^[a-z]+$");
  for (const auto& d : p) EXPECT_NE(d.guide.find("/oauth/callback"), std::string_view::npos);
}

TEST(Version, Text) {
  (void)::tq::os::Setenv("TZ", "UTC");
  // Makes the C library take up the new TZ, so that the expected day does not depend on the
  // machine's zone.
  tzset();
  // 2023-08-31 12:00 UTC.
  EXPECT_EQ(FormatTQVersion("v2.3.2", "abcdef12", "1693483200"),
            "v2.3.2 (git+sha: abcdef12, built: 31-08-2023)");
  // A leading digit is not enough: the whole text must be a number of seconds.
  EXPECT_EQ(FormatTQVersion("v1", "x", "1 day"), "unable to parse compiled time");
  EXPECT_EQ(FormatTQVersion("v1", "x", ""), "unable to parse compiled time");
  EXPECT_EQ(GetTQVersion(), FormatTQVersion(TQRelease(), TQGitSHA(), TQBuildTime()));
  SetTQMajorMinorVersionAccessor([] { return std::string("2.3"); });
  EXPECT_EQ(TQMajorMinorVersion(), "2.3");
  // Removes the accessor again, so that it does not stay in place for tests that run later in the
  // process.
  SetTQMajorMinorVersionAccessor(nullptr);
}

}  // namespace
}  // namespace tq::apiserver::types
