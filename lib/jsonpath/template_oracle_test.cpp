// Templates evaluated here and by kubectl (`kubectl get -o jsonpath=`) over
// the same object, which the fake API server serves to kubectl. (With
// missing keys allowed, an index past the end of a list gives nothing
// here; kubectl fails on it.)
#include <gtest/gtest.h>

#include "lib/jsonpath/template.h"
#include "lib/os/process.h"
#include "testing/kube/api_server.h"
#include "testing/temp_dir.h"

namespace tq::jsonpath {
namespace {

using json::Value;
using testing::kube::FakeApiServer;

// The three containers have two, one and no ports, so nested ranges and ports[0] meet both present
// and missing keys. Two of the three conditions are True, so the filter template has something to
// keep and something to drop.
const char* kPod = R"({"apiVersion":"v1","kind":"Pod",
  "metadata":{"name":"web","namespace":"default"},
  "spec":{"containers":[
    {"name":"app","image":"app:1","ports":[{"containerPort":80},{"containerPort":443}]},
    {"name":"mesh","image":"proxy","ports":[{"containerPort":15090}]},
    {"name":"tail","image":"tail"}]},
  "status":{"phase":"Running","conditions":[
    {"type":"Ready","status":"True"},{"type":"Scheduled","status":"True"},
    {"type":"Initialized","status":"False"}]}})";

class TemplateOracle : public ::testing::Test {
 protected:
  // A skip or a failed ASSERT here returns from SetUp early, and gtest then does not run the test
  // body, so the body may rely on api_ and kubeconfig_ being set.
  void SetUp() override {
    if (!os::LookPath("kubectl")) GTEST_SKIP() << "kubectl not installed";
    auto api = FakeApiServer::Start();
    ASSERT_TRUE(api) << api.error().Text();
    api_ = std::move(*api);
    api_->AddToken("tok", "admin");
    ASSERT_TRUE(api_->Put(Value::parse(kPod)));
    auto dir = testing::TempDir::Create();
    ASSERT_TRUE(dir);
    dir_.emplace(std::move(*dir));
    // The kubeconfig must carry the token registered above, or the server would not know the
    // caller kubectl claims to be.
    auto kc = dir_->Write("kubeconfig", api_->KubeConfigYaml({{"token", "tok"}}, "default"));
    ASSERT_TRUE(kc);
    kubeconfig_ = *kc;
  }

  std::unique_ptr<FakeApiServer> api_;
  std::optional<testing::TempDir> dir_;
  std::string kubeconfig_;
};

TEST_F(TemplateOracle, RangesAndUnionsMatchKubectl) {
  const char* templates[] = {
      "{.metadata.name}",
      "{range .spec.containers[*]}{.name}:{.image}{\"\\n\"}{end}",
      "{range .spec.containers[*]}{.name}[{range .ports[*]}{.containerPort},{end}]{end}",
      "{range .spec.nope[*]}{.x}{end}done",
      "{range .status.conditions[?(@.status==\"True\")]}{.type} {end}",
      "{range .spec.containers[*]}{.name} {end}{.metadata.namespace}",
      "{range}{.metadata.name}{end}",
      "{.spec.containers[0,2].name}",
      "{.spec.containers[*]['name','image']}",
      "{.spec.containers[0,1].ports[0].containerPort}",
      "{.spec.containers[-1:,0].name}",
      "{range .spec.containers[0,1]}{.ports[*].containerPort};{end}",
      "{.metadata.name}{end}",
  };
  // Our side evaluates the object as the server holds it, not kPod, so a field changed on storing
  // cannot cause a difference.
  auto live = api_->Object("", "pods", "default", "web");
  ASSERT_TRUE(live);
  for (const char* t : templates) {
    os::Command cmd;
    cmd.argv = {"kubectl", "--kubeconfig", kubeconfig_, "get",
                "pod",     "web",          "-o",        std::string("jsonpath=") + t};
    cmd.capture_stdout = cmd.capture_stderr = true;
    auto run = os::Run(cmd);
    ASSERT_TRUE(run) << run.error().Text();
    auto tmpl = Template::Parse("main", t);
    // Parse and execution errors land in the same Result, since kubectl reports either one as a
    // failed run.
    Result<std::string> ours =
        tmpl ? tmpl->AllowMissingKeys(true).Execute(*live) : Result<std::string>(tmpl.error());
    // A refusal by kubectl must be matched by one here, and there is then no output to compare.
    if (!run->Success()) {
      EXPECT_FALSE(ours) << t << ": kubectl refused it (" << run->err << "), ours: " << *ours;
      continue;
    }
    ASSERT_TRUE(ours) << t << ": " << ours.error().Text();
    // Compared without trimming, so trailing spaces and separators count as well.
    EXPECT_EQ(*ours, run->out) << t;
  }
}

}  // namespace
}  // namespace tq::jsonpath
