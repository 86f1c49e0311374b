/*
 * Tests the enablement edits on two levels: the JSON text functions by comparing exact strings,
 * and the typed calls by running them against the harness's server. The text tests are tables of
 * inputs and wanted results, so a new edge case is one more row. The fixture starts the harness
 * before its test, which seeds two objects and then inspects the typed object handed to each call.
 */
#include "cli/pkg/cmd/utils/enablement/enablement.h"

#include <gtest/gtest.h>

#include "cli/pkg/cmd/utils/resources.h"
#include "pkg/apis/core/v1alpha1/object.h"
#include "testing/command_harness.h"

namespace tq::cmd::utils::enablement {
namespace {

// The results are compared as whole texts, not as parsed values, since a parsed comparison would
// hide changes in spacing and key order.
TEST(SetEnabledAnnotation, ChangesOnlyTheAnnotation) {
  struct Case {
    std::string_view in;
    bool enable;
    std::string_view want;
  };
  const Case cases[] = {
      // No metadata, no annotations, a null block: the annotation is made.
      {R"({"kind":"GlobalAccessPolicy"})", false,
       R"({"kind":"GlobalAccessPolicy","metadata":{"annotations":{"corvane.io/enabled":"false"}}})"},
      {R"({"metadata":{"name":"g1"}})", true,
       R"({"metadata":{"name":"g1","annotations":{"corvane.io/enabled":"true"}}})"},
      {R"({"metadata":{"name":"g1","annotations":null}})", true,
       R"({"metadata":{"name":"g1","annotations":{"corvane.io/enabled":"true"}}})"},
      // An existing value is replaced; other annotations, unknown fields,
      // order and spacing stay.
      {R"({"metadata": {"annotations": {"a": "1", "corvane.io/enabled": "true"}}, "spec": {"future": [1, 2]}})",
       false,
       R"({"metadata": {"annotations": {"a": "1", "corvane.io/enabled": "false"}}, "spec": {"future": [1, 2]}})"},
      {R"({"metadata":{"annotations":{"corvane.io/enabled":"true"}}})", true,
       R"({"metadata":{"annotations":{"corvane.io/enabled":"true"}}})"},
  };
  for (const Case& c : cases) {
    auto out = SetEnabledAnnotation(c.in, c.enable);
    // Stops the test here on failure, because the next line dereferences the result.
    ASSERT_TRUE(out.ok()) << c.in << ": " << out.error().Text();
    EXPECT_EQ(*out, c.want) << c.in;
  }
}

// The inputs fail at different steps: "" and "{" are not valid JSON, the array, the string and
// null are valid but no objects, and the last one is an object whose metadata is a text, so no
// annotations can be set inside it.
TEST(SetEnabledAnnotation, RefusesWhatIsNoObject) {
  for (std::string_view bad : {"", "[]", "\"x\"", "{", "null", R"({"metadata":"text"})"}) {
    EXPECT_FALSE(SetEnabledAnnotation(bad, true).ok()) << bad;
  }
}

// The row with the text "true" pins down that only a JSON boolean disables a user.
TEST(UserDisabled, ReadsAndSetsTheFlag) {
  struct Case {
    std::string_view in;
    bool disabled;
  };
  const Case cases[] = {
      {R"({"spec":{"disabled":true}})", true},
      {R"({"spec":{"disabled":false}})", false},
      {R"({"spec":{}})", false},
      {R"({})", false},
      {R"({"spec":{"disabled":"true"}})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(UserDisabled(c.in), c.disabled) << c.in;

  auto set = SetUserDisabled(R"({"spec":{"username":"u1","x":{"y":1}}})", true);
  ASSERT_TRUE(set.ok());
  // A flag that was absent is added as the last key of the spec, after the unknown field "x".
  EXPECT_EQ(*set, R"({"spec":{"username":"u1","x":{"y":1},"disabled":true}})");
  // Feeds the first result back in, to show that an existing flag is replaced in its place and not
  // added a second time.
  auto cleared = SetUserDisabled(*set, false);
  ASSERT_TRUE(cleared.ok());
  EXPECT_EQ(*cleared, R"({"spec":{"username":"u1","x":{"y":1},"disabled":false}})");
  EXPECT_FALSE(SetUserDisabled("[1]", true).ok());
}

class EnableTyped : public tq::testing::CommandHarness {
 protected:
  void SetUp() override { StartHarness({.server = tq::testing::NoAuth()}); }
};

// The enable commands hand the registry row's typed object in: the answer
// is read into it and it leaves with the new state, for a workspace kind and
// a platform-wide one.
TEST_F(EnableTyped, ReadsTheAnswerIntoTheRowsTypedObject) {
  // The policy is seeded in namespace "ws-dev" while the call below names the workspace "dev", so
  // the prefix must be added on the way. Neither object has annotations at first, so the value
  // checked at the end can come only from the switch.
  ASSERT_TRUE(server_
                  ->Seed(R"({"items":[
    {"apiVersion":"policydelivery.corvane.io/v1alpha1","kind":"AccessPolicy",
     "metadata":{"name":"p1","namespace":"ws-dev"},"spec":{"description":"d"}},
    {"apiVersion":"policydelivery.corvane.io/v1alpha1","kind":"GlobalAccessPolicy",
     "metadata":{"name":"g1"},"spec":{}}]})")
                  .ok());
  struct Case {
    const char* kind;
    const char* workspace;  // empty: platform-wide
    const char* name;
    bool enable;
  } cases[] = {{"AccessPolicy", "dev", "p1", false}, {"GlobalAccessPolicy", "", "g1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    auto object = MustGetResource(c.kind).type();
    ASSERT_NE(object, nullptr);
    // An empty workspace text selects the platform-wide call, which takes its last two arguments
    // in the other order.
    auto r = *c.workspace != '\0'
                 ? EnableOrDisableForWorkspace(*factory_, c.workspace, c.kind, object.get(),
                                               c.enable, c.name)
                 : EnableOrDisable(*factory_, c.kind, object.get(), c.name, c.enable);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(object->Info().kind, c.kind);
    EXPECT_EQ(object->GetName(), c.name);
    // `at` throws when the annotation is missing, so a mirror step left out fails the test instead
    // of comparing an empty text.
    EXPECT_EQ(object->GetAnnotations().at("corvane.io/enabled"), c.enable ? "true" : "false");
  }
}

}  // namespace
}  // namespace tq::cmd::utils::enablement
