/*
 * Tests the path checks at two levels: on literal JSON, where single comparison rules are easy to
 * isolate, and on real API kinds, where the templates serialise the object first. Expected errors
 * are compared as whole lists, so their order and number matter as well as their text.
 */
#include "serverinfra/apihandlers/validation.h"

#include <gtest/gtest.h>

#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetworkplan.h"

namespace tq::apihandlers {
namespace {

using FieldErrors = std::vector<apiserver::types::FieldError>;

// Turns "no error" into an empty list, so that passing and failing rows can be compared in the
// same way.
FieldErrors Of(const std::optional<ValidationError>& verr) {
  return verr ? verr->field_errors : FieldErrors{};
}

TEST(Immutable, ComparesTheTextFormOfEachPath) {
  struct Case {
    std::string name, old_json, new_json;
    std::vector<std::string> paths;
    FieldErrors want;
  };
  const FieldErrors none;
  // Values are compared by their text. An absent field reads as "", so it equals an empty string
  // but differs from an empty object, whose text is "{}". Errors follow the order of the path
  // list: "b", "a", "b" gives p.b and then p.a, with the repeat dropped.
  const std::vector<Case> cases = {
      {"no paths", R"({"a":1})", R"({"a":2})", {}, none},
      {"absent to empty text is no change", R"({})", R"({"s":""})", {"s"}, none},
      {"absent to empty object is a change",
       R"({})",
       R"({"o":{}})",
       {"o"},
       {{"p.o", "immutable", "field is immutable"}}},
      {"a map that gains a key",
       R"({"labels":{"a":"1"}})",
       R"({"labels":{"a":"1","b":"2"}})",
       {"labels"},
       {{"p.labels", "immutable", "field is immutable"}}},
      {"a dotted label key compares that label only",
       R"({"metadata":{"labels":{"corvane.io/clusterid":"a","x":"1"}}})",
       R"({"metadata":{"labels":{"corvane.io/clusterid":"b","x":"1"}}})",
       {R"(metadata.labels["corvane.io/clusterid"])", R"(metadata.labels["x"])"},
       {{R"(p.metadata.labels["corvane.io/clusterid"])", "immutable", "field is immutable"}}},
      {"two changes in list order, a repeated path once",
       R"({"a":1,"b":true})",
       R"({"a":2,"b":false})",
       {"b", "a", "b"},
       {{"p.b", "immutable", "field is immutable"}, {"p.a", "immutable", "field is immutable"}}},
      {"an array element by index",
       R"({"l":[{"m":"x"},{"m":"y"}]})",
       R"({"l":[{"m":"x"},{"m":"z"}]})",
       {"l[0].m", "l[1].m"},
       {{"p.l[1].m", "immutable", "field is immutable"}}},
      {"a path naming nothing never differs", R"({"a":1})", R"({"a":1})", {"zz.y"}, none},
  };
  for (const Case& c : cases) {
    // The "p." prefix shows up in the reported names but plays no part in the lookup.
    auto verr = ImmutableJSON("p.", c.old_json, c.new_json, c.paths);
    EXPECT_EQ(Of(verr), c.want) << c.name;
    if (verr) {
      EXPECT_EQ(verr->code, 400);
      EXPECT_EQ(verr->message, "immutable fields");
    }
  }
}

TEST(Immutable, ASerialisationFailureIsOneFieldError) {
  const FieldErrors want{{"object", "invalidType", "failed to parse resource"}};
  // A failure on either side is enough, and path "a" is then not compared. The text "boom" does
  // not reach the field error.
  EXPECT_EQ(Of(ImmutableJSON("", Error("boom"), std::string("{}"), {"a"})), want);
  EXPECT_EQ(Of(ImmutableJSON("", std::string("{}"), Error("boom"), {"a"})), want);
  EXPECT_EQ(Of(MustNotHaveJSON(Error("boom"), {"a"})), want);
}

TEST(Immutable, OnAKindWithTheIdentityLabel) {
  namespace compute = ::tq::apis::compute::v2beta1;
  compute::Cluster a, b;
  a.SetLabels({{"corvane.io/clusterid", "1"}});
  b.SetLabels({{"corvane.io/clusterid", "2"}});
  b.spec.plan = "other";
  // The workspace label is missing on both objects, so both sides read as "" and it adds no error.
  EXPECT_EQ(Of(Immutable("", a, b,
                         {"spec.plan", R"(metadata.labels["corvane.io/clusterid"])",
                          R"(metadata.labels["corvane.io/workspaceid"])"})),
            (FieldErrors{{"spec.plan", "immutable", "field is immutable"},
                         {R"(metadata.labels["corvane.io/clusterid"])", "immutable",
                          "field is immutable"}}));
  // "metadata" names a whole object, which is compared as its JSON text.
  EXPECT_FALSE(Immutable("", a, a, {"spec.plan", "metadata"}).has_value());
}

TEST(MustNotHave, PresenceOnly) {
  namespace networking = ::tq::apis::networking::v2beta1;
  const std::vector<std::string> paths = {"spec.template.providerDetails.azure",
                                          "spec.template.providerDetails.gcp"};
  networking::ClusterNetworkPlan plan;
  // A default plan has neither field, and a path that leads through missing parents counts as
  // absent.
  EXPECT_FALSE(MustNotHave(plan, paths).has_value());
  // Creates the provider details and an empty azure part within them. Being there is enough to be
  // reported, even with nothing filled in.
  plan.spec.template_.provider_details.emplace().azure.emplace();
  auto verr = MustNotHave(plan, paths);
  ASSERT_TRUE(verr.has_value());
  EXPECT_EQ(verr->message, "field cannot be set");
  EXPECT_EQ(verr->field_errors, (FieldErrors{{"spec.template.providerDetails.azure", "invalidValue",
                                              "field must not be defined"}}));
  // "a" is null and "b" is 0, yet both are present; "c" is missing and gives no error.
  EXPECT_EQ(Of(MustNotHaveJSON(std::string(R"({"a":null,"b":0})"), {"a", "b", "c"})),
            (FieldErrors{{"a", "invalidValue", "field must not be defined"},
                         {"b", "invalidValue", "field must not be defined"}}));
}

}  // namespace
}  // namespace tq::apihandlers
