/*
 * Runs TestHolds on one parsed object and checks its verdict for condition and JSONPath tests,
 * then the inputs that have to give an error rather than false. The rows pass their parts already
 * split at "=", so no command line, polling or server takes part. The whole table shares the
 * object, so a change to the JSON can shift several expectations at once.
 */
#include "cli/pkg/cmd/tq/wait/wait.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tq::cmd::wait {
namespace {

TEST(WaitTestsTest, ConditionsAndJsonPaths) {
  // The two Ready entries disagree, so the bare Ready row would turn false if the last entry won.
  // Synced and Count hold a JSON boolean and a number where the other statuses are strings.
  const auto object = nlohmann::json::parse(R"({"status":{"clusterID":"1234","n":0,"none":null,
    "conditions":[{"type":"Ready","status":"True"},{"type":"Ready","status":"False"},
                  {"type":"Synced","status":true},{"type":"Count","status":0},
                  {"type":"Odd\")].x","status":"t"}]}})");
  struct Case {
    std::vector<std::string> parts;
    bool holds;
  };
  const Case cases[] = {
      {{"condition", "Ready"}, true},  // the first entry of the type
      {{"condition", "Ready", "True"}, true},
      {{"condition", "Ready", "False"}, false},
      {{"Condition", "Synced"}, true},
      {{"condition", "Count"}, false},
      {{"condition", "Missing"}, false},
      {{"condition", "Missing", ""}, true},
      {{"condition", "ready"}, false},  // types compare exactly
      {{"condition", "Odd\")].x"}, true},
      {{"jsonpath", "{.status.clusterID}"}, true},
      {{"jsonpath", "{.status.clusterID}", "1234"}, true},
      {{"jsonpath", "{.status.clusterID}", "123"}, false},
      {{"jsonpath", "{.status.n}", "0"}, true},
      {{"jsonpath", "{.status.none}"}, false},
      {{"jsonpath", "{.status.missing}"}, false},
      {{"jsonpath", "{.status.conditions[*].type}", "Ready"}, true},
      // Unions give their alternatives in turn; a range of one value is
      // one result set, a range over nothing none.
      {{"jsonpath", "{.status.conditions[2,0].type}", "Synced"}, true},
      {{"jsonpath", "{.status.conditions[*]['status','type']}", "True"}, true},
      {{"jsonpath", "{range .status.conditions[2:3]}{.status}{end}", "true"}, true},
      {{"jsonpath", "{range .status.nope[*]}{.type}{end}"}, false},
  };
  for (const auto& c : cases) {
    auto r = TestHolds(c.parts, object);
    // Stops before the dereference below, since a failed result holds no bool.
    ASSERT_TRUE(r.ok()) << c.parts[1] << ": " << r.error().Text();
    EXPECT_EQ(*r, c.holds) << c.parts[1];
  }
  // The object has neither field, so the error comes from the two expressions in the template and
  // not from the values found.
  auto multiple = TestHolds({"jsonpath", "{.a}{.b}"}, object);
  ASSERT_FALSE(multiple.ok());
  EXPECT_EQ(multiple.error().Text(), "jsonpath references multiple values");
  // This range walks five conditions and is refused, while the [2:3] range in the table covers one
  // and is accepted.
  auto ranged = TestHolds({"jsonpath", "{range .status.conditions[*]}{.type}{end}"}, object);
  ASSERT_FALSE(ranged.ok());
  EXPECT_EQ(ranged.error().Text(), "jsonpath references multiple values");
  EXPECT_FALSE(TestHolds({"jsonpath", "{.a"}, object).ok()) << "a parse error ends the wait";
}

}  // namespace
}  // namespace tq::cmd::wait
