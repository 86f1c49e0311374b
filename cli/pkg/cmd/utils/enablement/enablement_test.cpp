#include "cli/pkg/cmd/utils/enablement/enablement.h"

#include <gtest/gtest.h>

namespace tq::cmd::utils::enablement {
namespace {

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
    ASSERT_TRUE(out.ok()) << c.in << ": " << out.error().Text();
    EXPECT_EQ(*out, c.want) << c.in;
  }
}

TEST(SetEnabledAnnotation, RefusesWhatIsNoObject) {
  for (std::string_view bad : {"", "[]", "\"x\"", "{", "null", R"({"metadata":"text"})"}) {
    EXPECT_FALSE(SetEnabledAnnotation(bad, true).ok()) << bad;
  }
}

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
  EXPECT_EQ(*set, R"({"spec":{"username":"u1","x":{"y":1},"disabled":true}})");
  auto cleared = SetUserDisabled(*set, false);
  ASSERT_TRUE(cleared.ok());
  EXPECT_EQ(*cleared, R"({"spec":{"username":"u1","x":{"y":1},"disabled":false}})");
  EXPECT_FALSE(SetUserDisabled("[1]", true).ok());
}

}  // namespace
}  // namespace tq::cmd::utils::enablement
