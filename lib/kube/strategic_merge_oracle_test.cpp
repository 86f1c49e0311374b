// Strategic merge patches applied here and by kubectl's own patch code
// (`kubectl patch --local`) give the same object.
#include <gtest/gtest.h>

#include "lib/kube/strategic_merge.h"
#include "lib/os/process.h"
#include "testing/temp_dir.h"

namespace tq::kube {
namespace {

using json::Value;

// The template holds a list of each sort the cases need: containers, env and volumes keyed by
// name, ports keyed by containerPort, args as a plain list, and finalizers as a set of scalars.
// The strategy carries a rollingUpdate block so that $retainKeys has something to clear.
const char* kDeployment = R"({"apiVersion":"apps/v1","kind":"Deployment",
  "metadata":{"name":"d","finalizers":["a","b"],"labels":{"x":"1"}},
  "spec":{"strategy":{"type":"RollingUpdate","rollingUpdate":{"maxSurge":1}},
    "template":{"metadata":{"labels":{"app":"d"}},"spec":{
      "containers":[
        {"name":"app","image":"app:1","ports":[{"containerPort":80},{"containerPort":443}],
         "env":[{"name":"A","value":"1"},{"name":"B","value":"2"}]},
        {"name":"side","image":"side:1","args":["-a","-b"]}],
      "volumes":[{"name":"v","emptyDir":{}},{"name":"w","secret":{"secretName":"s"}}]}}}})";

const char* kService = R"({"apiVersion":"v1","kind":"Service","metadata":{"name":"s"},
  "spec":{"selector":{"app":"d"},"ports":[{"port":80,"targetPort":8080},{"port":443}]}})";

// `object` must name its apiVersion and kind, since the schema is looked up from them. `name`
// becomes the suffix of the gtest name, so it has to be unique and made of letters and digits.
struct Case {
  std::string name;
  const char* object;
  std::string patch;
};

class StrategicMergeOracle : public ::testing::TestWithParam<Case> {};

TEST_P(StrategicMergeOracle, MatchesKubectl) {
  if (!os::LookPath("kubectl")) GTEST_SKIP() << "kubectl not installed";
  const Case& c = GetParam();
  // `dir` has to stay in scope until kubectl has run, because the object file lives in it.
  auto dir = testing::TempDir::Create();
  ASSERT_TRUE(dir);
  auto file = dir->Write("obj.json", c.object);
  ASSERT_TRUE(file);
  os::Command cmd;
  // With --local kubectl patches the file's content itself and prints the result, so no cluster is
  // needed.
  cmd.argv = {"kubectl",   "patch", "--local", "-f", *file,  "--type",
              "strategic", "-o",    "json",    "-p", c.patch};
  cmd.capture_stdout = cmd.capture_stderr = true;
  // Points at a path that this test does not create, which keeps the developer's own kubeconfig
  // out of the run.
  cmd.extra_env.push_back("KUBECONFIG=" + dir->Path() + "/none");
  auto run = os::Run(cmd);
  // Covers only a failure to run the command at all; a refusal by kubectl shows in the exit
  // status, which is looked at further down.
  ASSERT_TRUE(run) << run.error().Text();

  Value obj = Value::parse(c.object);
  const PatchSchema* schema =
      BuiltinPatchSchema(obj["apiVersion"].get<std::string>(), obj["kind"].get<std::string>());
  ASSERT_NE(schema, nullptr);
  auto ours = StrategicMergePatch(obj, Value::parse(c.patch), *schema);
  // When kubectl refuses a patch, ours must fail as well, but the two error texts are not
  // compared. `ours` is dereferenced only if the expectation fails, and then it does hold a value.
  if (!run->Success()) {
    EXPECT_FALSE(ours) << "kubectl refused the patch: " << run->err << "\nours: " << ours->dump(1);
    return;
  }
  ASSERT_TRUE(ours) << ours.error().Text() << "\nkubectl: " << run->out;
  // Both sides are compared as parsed JSON, so kubectl's indentation plays no part, while the
  // order of list entries does.
  EXPECT_EQ(*ours, Value::parse(run->out))
      << "ours: " << ours->dump(1) << "\nkubectl: " << run->out;
}

// No wanted object is written down, as kubectl's output is the expectation. In DeleteAndOrder, for
// example, "side" is deleted, "new" is added, and the order directive puts it ahead of "app",
// giving new, app. In NestedListsByTheirKeys port 80 goes and 8080 joins 443. The last two cases
// are there for the refusal branch.
INSTANTIATE_TEST_SUITE_P(
    Patches, StrategicMergeOracle,
    ::testing::Values(
        Case{"ContainersMergeByName", kDeployment,
             R"({"spec":{"template":{"spec":{"containers":[{"name":"app","image":"app:2"},
                 {"name":"new","image":"n"}]}}}})"},
        Case{"DeleteAndOrder", kDeployment,
             R"({"spec":{"template":{"spec":{
                 "$setElementOrder/containers":[{"name":"new"},{"name":"app"}],
                 "containers":[{"name":"new","image":"n"},{"name":"side","$patch":"delete"}]}}}})"},
        Case{"NestedListsByTheirKeys", kDeployment,
             R"({"spec":{"template":{"spec":{"containers":[{"name":"app",
                 "env":[{"name":"B","$patch":"delete"},{"name":"C","value":"3"}],
                 "$setElementOrder/ports":[{"containerPort":443},{"containerPort":8080}],
                 "ports":[{"containerPort":8080},{"containerPort":80,"$patch":"delete"}]}]}}}})"},
        Case{"ScalarListsAndNulls", kDeployment,
             R"({"metadata":{"$deleteFromPrimitiveList/finalizers":["a"],"finalizers":["c"],
                 "labels":{"x":null,"y":"2"}},
                 "spec":{"template":{"spec":{"containers":[{"name":"side","args":["-c"]}]}}}})"},
        Case{"RetainKeys", kDeployment,
             R"({"spec":{"strategy":{"$retainKeys":["type"],"type":"Recreate","rollingUpdate":null},
                 "template":{"spec":{"volumes":[{"name":"v","$retainKeys":["configMap","name"],
                 "configMap":{"name":"cm"}}]}}}})"},
        Case{"ReplaceDirectives", kDeployment,
             R"({"metadata":{"labels":{"$patch":"replace","z":"9"}},
                 "spec":{"template":{"spec":{"volumes":[{"name":"only","emptyDir":{}},
                 {"$patch":"replace"}]}}}})"},
        Case{"ServicePortsByPort", kService,
             R"({"spec":{"$setElementOrder/ports":[{"port":443},{"port":80}],
                 "ports":[{"port":80,"targetPort":9090,"name":"http"}]}})"},
        Case{"NewListWithDirectives", kService,
             R"({"spec":{"$setElementOrder/ports":[{"port":1}],"ports":[{"port":1}],
                 "$setElementOrder/externalIPs":["1.2.3.4"],"externalIPs":["1.2.3.4"]}})"},
        Case{"MissingMergeKeyIsRefused", kDeployment,
             R"({"spec":{"template":{"spec":{"containers":[{"image":"x"}]}}}})"},
        Case{"UnknownDirectiveIsRefused", kDeployment,
             R"({"spec":{"template":{"spec":{"containers":[{"name":"app","$patch":"nope"}]}}}})"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tq::kube
