/*
 * Pins the exact wording of the command errors and checks that an error made from a record can
 * give that record back. The cases build each record, turn it into an Error and compare its text.
 */
#include "cli/pkg/cmd/errors/errors.h"

#include <gtest/gtest.h>

namespace tq::cmd::errors {
namespace {

TEST(CommandErrors, Texts) {
  struct Case {
    Error err;
    std::string want;
  };
  // ErrInvalidParameter appears twice because an empty message selects the general "invalid
  // parameter" opening, while a given one replaces it.
  const Case cases[] = {
      {ErrProfileInvalid{{"profile does not exist"}, "ci"}.ToError(),
       R"("ci" profile does not exist)"},
      {ErrInvalidParameter{"key", "missing", ""}.ToError(),
       R"(invalid parameter: "key", value: "missing")"},
      {ErrInvalidParameter{"value", "a=b=c", "invalid entry"}.ToError(),
       R"(invalid entry, field: "value", value: "a=b=c")"},
      {ErrResourceNotFound{"web", "Application"}.ToError(), R"(Application: "web" not found)"},
      {ErrConflict{{"profile name is already taken, please choose another name"}}.ToError(),
       "conflict: profile name is already taken, please choose another name"},
      {ErrConfigInvalid{{"invalid config: profile: \"x\" does not exist"}}.ToError(),
       "invalid config: profile: \"x\" does not exist"},
      {ErrCustom{"anything"}.ToError(), "anything"},
      {Error(ErrWorkspaceRequired), "resource is workspace scoped and requires a workspace name"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.err.Text(), c.want);
}

TEST(CommandErrors, ProfileInvalidKeepsItsRecord) {
  Error err = ErrProfileInvalid{{"authentication method not supported"}, "ci"}.ToError();
  // The record is fetched by its type and gives the bare profile name, so a caller need not cut it
  // out of the text.
  const auto* rec = err.Payload<ErrProfileInvalid>();
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->Profile(), "ci");
}

TEST(CommandErrors, GCPDefaultCredentials) {
  // Wrapped and with more text behind the phrase, to show that the match is not on the whole
  // message.
  EXPECT_TRUE(IsGCPApplicationDefaultCredentialsError(
      Error("google: could not find default credentials. See ...").Wrap("setup")));
  EXPECT_FALSE(IsGCPApplicationDefaultCredentialsError(Error("permission denied")));
}

}  // namespace
}  // namespace tq::cmd::errors
