/*
 * Checks three-way patches by making one and then applying it to the live object, so that creation
 * and application are tested against each other without kubectl. Most tests build small
 * Deployments that differ only in their container list and compare the patched object with a
 * wanted one. Where the form of the patch matters, it is compared or inspected too. The remaining
 * tests cover entries that lack their merge key and the lookup of schemas by kind.
 */
#include "lib/kube/strategic_merge.h"

#include <gtest/gtest.h>

namespace tq::kube {
namespace {

using json::Value;

// Builds a Deployment around the JSON text of a container list. `extra` is spliced into metadata
// right after the name, so a non-empty one has to begin with a comma.
Value Pod(const std::string& containers, const std::string& extra = "") {
  return Value::parse(R"({"apiVersion":"apps/v1","kind":"Deployment","metadata":{"name":"d")" +
                      extra + R"(},"spec":{"template":{"spec":{"containers":)" + containers +
                      "}}}}");
}

// The lookup result is dereferenced unchecked, which holds as long as Deployment stays a built-in
// kind; a nullptr here would crash the tests rather than fail them.
const PatchSchema& DeploymentSchema() { return *BuiltinPatchSchema("apps/v1", "Deployment"); }

// The live object after the three-way patch of (original, modified, live).
Value Upgrade(const Value& original, const Value& modified, const Value& live,
              Value* patch_out = nullptr) {
  // `live` serves twice: the patch is computed against it and then applied to it, as when nobody
  // writes to the object in between.
  auto patch = CreateThreeWayStrategicMergePatch(original, modified, live, DeploymentSchema());
  // EXPECT rather than ASSERT, because gtest's fatal assertions work only in functions returning
  // void. The explicit return below keeps a failed result from being dereferenced.
  EXPECT_TRUE(patch) << patch.error().Text();
  if (!patch) return nullptr;
  if (patch_out != nullptr) *patch_out = *patch;
  auto out = StrategicMergePatch(live, *patch, DeploymentSchema());
  EXPECT_TRUE(out) << out.error().Text() << "\npatch: " << patch->dump();
  return out ? *out : Value();
}

// An entry is removed only if the original had it and the modified list lacks it. In the env case
// B meets both conditions and goes, while X is found only in the live object and stays; `tty` and
// `stdin` follow the same rule one level up.
TEST(StrategicMerge, ThreeWayKeepsOtherWritersEntriesAndDropsRemovedOnes) {
  struct Case {
    std::string name, original, modified, live, want;
  };
  // In the drift case original and modified are equal, so a patch made from those two alone would
  // be empty and leave "hotfix" in place. It passes only because values are also compared with the
  // live object.
  const std::vector<Case> cases = {
      {"a container another writer added survives, one the chart removed goes",
       R"([{"name":"app","image":"a:1"},{"name":"old","image":"o"}])",
       R"([{"name":"app","image":"a:2"}])",
       R"([{"name":"app","image":"a:1"},{"name":"old","image":"o"},{"name":"mesh","image":"m"}])",
       R"([{"name":"app","image":"a:2"},{"name":"mesh","image":"m"}])"},
      {"env merges by name; a field the chart dropped goes, the live one stays",
       R"([{"name":"app","env":[{"name":"A","value":"1"},{"name":"B","value":"2"}],"tty":true}])",
       R"([{"name":"app","env":[{"name":"A","value":"1"},{"name":"C","value":"3"}]}])",
       R"([{"name":"app","env":[{"name":"A","value":"1"},{"name":"B","value":"2"},)"
       R"({"name":"X","value":"injected"}],"tty":true,"stdin":true}])",
       R"([{"name":"app","env":[{"name":"A","value":"1"},{"name":"C","value":"3"},)"
       R"({"name":"X","value":"injected"}],"stdin":true}])"},
      {"the chart's new order wins; the other writer's entry stays before b",
       R"([{"name":"a"},{"name":"b"}])", R"([{"name":"b"},{"name":"a"}])",
       R"([{"name":"a"},{"name":"side"},{"name":"b"}])",
       R"([{"name":"side"},{"name":"b"},{"name":"a"}])"},
      {"drift on a chart field is set back", R"([{"name":"app","image":"a:1"}])",
       R"([{"name":"app","image":"a:1"}])", R"([{"name":"app","image":"hotfix"}])",
       R"([{"name":"app","image":"a:1"}])"},
      {"ports merge by number; a plain list (args) is replaced",
       R"([{"name":"app","ports":[{"containerPort":80}],"args":["-a"]}])",
       R"([{"name":"app","ports":[{"containerPort":8080}],"args":["-b"]}])",
       R"([{"name":"app","ports":[{"containerPort":80},{"containerPort":9090}],"args":["-a","-x"]}])",
       R"([{"name":"app","ports":[{"containerPort":8080},{"containerPort":9090}],"args":["-b"]}])"},
  };
  for (const auto& c : cases) {
    Value got = Upgrade(Pod(c.original), Pod(c.modified), Pod(c.live));
    EXPECT_EQ(got, Pod(c.want)) << c.name << "\ngot: " << got.dump();
  }
}

// Finalizer "a" is in the original but not in the modified list, so it is named for deletion. "b"
// is already live and appears only in the order directive, and "other" belongs to someone else and
// survives.
TEST(StrategicMerge, DirectivesAsTheServerReadsThem) {
  // A switch to Recreate clears rollingUpdate through $retainKeys even
  // though the original never named it; finalizers are a merged set.
  Value original = Value::parse(
      R"({"metadata":{"name":"d","finalizers":["a","b"]},"spec":{"strategy":{"type":"RollingUpdate"}}})");
  Value modified = Value::parse(
      R"({"metadata":{"name":"d","finalizers":["b"]},"spec":{"strategy":{"type":"Recreate"}}})");
  Value live = Value::parse(
      R"({"metadata":{"name":"d","finalizers":["a","b","other"],"uid":"u"},)"
      R"("spec":{"strategy":{"type":"RollingUpdate","rollingUpdate":{"maxSurge":"25%"}}},)"
      R"("status":{"replicas":1}})");
  Value patch;
  Value got = Upgrade(original, modified, live, &patch);
  // The patch is compared exactly: metadata.name is left out because it already matches, and
  // rollingUpdate is cleared by $retainKeys alone, with no null for it.
  EXPECT_EQ(patch,
            Value::parse(R"({"metadata":{"$deleteFromPrimitiveList/finalizers":["a"],)"
                         R"("$setElementOrder/finalizers":["b"]},)"
                         R"("spec":{"strategy":{"$retainKeys":["type"],"type":"Recreate"}}})"))
      << patch.dump();
  // uid and status appear in neither chart version, so they must come through untouched.
  EXPECT_EQ(got,
            Value::parse(R"({"metadata":{"name":"d","finalizers":["b","other"],"uid":"u"},)"
                         R"("spec":{"strategy":{"type":"Recreate"}},"status":{"replicas":1}})"))
      << got.dump();
}

TEST(StrategicMerge, ConvergedObjectIsLeftAsItIs) {
  Value chart = Pod(R"([{"name":"app","image":"a","env":[{"name":"A","value":"1"}]}])");
  // The live object gets fields that the chart does not name, such as a server would add; these
  // must not count as a difference.
  Value live = chart;
  live["metadata"]["resourceVersion"] = "7";
  live["spec"]["template"]["spec"]["containers"][0]["terminationMessagePath"] = "/dev/x";
  auto patch = CreateThreeWayStrategicMergePatch(chart, chart, live, DeploymentSchema());
  ASSERT_TRUE(patch) << patch.error().Text();
  EXPECT_TRUE(patch->empty()) << patch->dump();
  // With another writer's entry the patch still restates the order, which
  // changes nothing (callers skip such a patch).
  live["spec"]["template"]["spec"]["containers"].push_back(Value{{"name", "mesh"}});
  // The chart lists only "app" while the live list now has "mesh" too, so the lists differ and an
  // order directive is written. Applying it must still give back the same object, with "mesh" in
  // its place after "app".
  patch = CreateThreeWayStrategicMergePatch(chart, chart, live, DeploymentSchema());
  ASSERT_TRUE(patch) << patch.error().Text();
  EXPECT_FALSE(patch->empty());
  auto applied = StrategicMergePatch(live, *patch, DeploymentSchema());
  ASSERT_TRUE(applied) << applied.error().Text();
  EXPECT_EQ(*applied, live);
}

// The error comes while the patch is being created: an entry with only an image cannot be matched
// to a live one, so no patch is returned.
TEST(StrategicMerge, EntriesWithoutTheirMergeKeyAreRefused) {
  auto patch =
      CreateThreeWayStrategicMergePatch(Pod(R"([{"name":"a"}])"), Pod(R"([{"image":"x"}])"),
                                        Pod(R"([{"name":"a"}])"), DeploymentSchema());
  ASSERT_FALSE(patch);
  EXPECT_NE(patch.error().Text().find("does not contain declared merge key: name"),
            std::string::npos)
      << patch.error().Text();
}

// A definition of a custom resource gets nullptr just like an instance of one, so callers must
// check for it before using the schema.
TEST(StrategicMerge, OnlyBuiltInKindsHaveASchema) {
  EXPECT_NE(BuiltinPatchSchema("v1", "ConfigMap"), nullptr);
  EXPECT_NE(BuiltinPatchSchema("batch/v1", "CronJob"), nullptr);
  EXPECT_EQ(BuiltinPatchSchema("example.com/v1", "Widget"), nullptr);
  EXPECT_EQ(BuiltinPatchSchema("apiextensions.k8s.io/v1", "CustomResourceDefinition"), nullptr);
}

}  // namespace
}  // namespace tq::kube
