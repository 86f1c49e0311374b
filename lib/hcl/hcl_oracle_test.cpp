// The reader against terraform itself, offline: `terraform show -json` of
// a saved plan gives each variable's description, default and sensitive
// flag and the outputs; `terraform validate -json` of a wrapper that calls
// the module without arguments names exactly the required variables.
// Types are not compared: terraform prints them normalised, the reader
// keeps them as written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "lib/hcl/hcl.h"
#include "lib/os/process.h"
#include "testing/temp_dir.h"

namespace tq::hcl {
namespace {

namespace fs = std::filesystem;

// Runs the terraform binary inside dir with both output streams captured. The environment keeps
// the user's CLI configuration out and stops prompts, so a missing variable fails the command
// instead of waiting for input. Callers test ok() before they touch the result.
struct Terraform {
  std::string dir;
  Result<os::ProcessResult> Run(std::vector<std::string> args) const {
    os::Command c;
    c.argv = {"terraform"};
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    c.dir = dir;
    c.capture_stdout = c.capture_stderr = true;
    c.extra_env = {"TF_CLI_CONFIG_FILE=/dev/null", "CHECKPOINT_DISABLE=1", "TF_IN_AUTOMATION=1",
                   "TF_INPUT=0"};
    return os::Run(c);
  }
};

// Rewrites each number in v as a double, in place and at every depth, so the comparison doesn't
// hinge on which side read a number as an integer: 1000 and 1e3 both end as 1000.0. Strings,
// booleans and nulls stay as they are.
void Doubles(json::Value& v) {
  if (v.is_number()) {
    v = v.get<double>();
  } else if (v.is_structured()) {
    for (auto& x : v) Doubles(x);
  }
}

TEST(HclOracle, TerraformAgreesOnVariablesAndOutputs) {
  if (!os::LookPath("terraform").ok()) GTEST_SKIP() << "terraform is not installed";
  auto tmp = testing::TempDir::Create("hcl-oracle");
  ASSERT_TRUE(tmp.ok());
  fs::path mod = fs::path(tmp->Path()) / "mod";
  // Terraform writes its working directory and the plan file p next to the configuration, so the
  // module is copied and the source tree stays unchanged.
  fs::copy(TQ_SOURCE_DIR "/lib/hcl/testdata/module", mod, fs::copy_options::recursive);
  Module m = LoadModule(mod.string());
  ASSERT_FALSE(m.HasErrors()) << m.DiagnosticsText();

  Terraform tf{mod.string()};
  auto init = tf.Run({"init", "-backend=false", "-input=false", "-no-color"});
  ASSERT_TRUE(init.ok() && init->Success()) << (init.ok() ? init->out + init->err : "");
  std::vector<std::string> plan = {"plan", "-input=false", "-no-color", "-out=p"};
  for (const auto& [name, v] : m.variables) {
    // With input off, plan stops on an unset variable, so required ones need a value: "x" for a
    // string and 1 otherwise, which also suits a variable without a type.
    if (v.required) plan.push_back("-var=" + name + "=" + (v.type == "string" ? "x" : "1"));
  }
  auto planned = tf.Run(plan);
  ASSERT_TRUE(planned.ok() && planned->Success())
      << (planned.ok() ? planned->out + planned->err : "");
  auto shown = tf.Run({"show", "-json", "p"});
  ASSERT_TRUE(shown.ok() && shown->Success());
  json::Value doc = json::Value::parse(shown->out);
  const json::Value& root = doc["configuration"]["root_module"];

  const json::Value& vars = root["variables"];
  EXPECT_EQ(vars.size(), m.variables.size());
  for (const auto& [name, v] : m.variables) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(vars.contains(name));
    const json::Value& want = vars[name];
    EXPECT_EQ(v.description, want.value("description", ""));
    EXPECT_EQ(v.sensitive, want.value("sensitive", false));
    json::Value got = v.default_value.value_or(json::Value(nullptr));
    // A missing default and a written null both become null here; the validate step below is what
    // tells those two apart.
    json::Value expected = want.contains("default") ? want["default"] : json::Value(nullptr);
    Doubles(got);
    Doubles(expected);
    EXPECT_EQ(got, expected);
  }
  std::set<std::string> outputs, want_outputs;
  for (const auto& [name, o] : m.outputs) {
    outputs.insert(name);
    EXPECT_EQ(o.sensitive, root["outputs"][name].value("sensitive", false)) << name;
    EXPECT_EQ(o.description, root["outputs"][name].value("description", "")) << name;
  }
  for (auto it = root["outputs"].begin(); it != root["outputs"].end(); ++it)
    want_outputs.insert(it.key());
  EXPECT_EQ(outputs, want_outputs);

  // A call without arguments: terraform names each required variable.
  fs::path wrapper = fs::path(tmp->Path()) / "wrapper";
  // The wrapper sits beside mod so that the relative source ../mod resolves.
  fs::create_directories(wrapper);
  { std::ofstream(wrapper / "main.tf") << "module \"m\" {\n  source = \"../mod\"\n}\n"; }
  Terraform wrap{wrapper.string()};
  init = wrap.Run({"init", "-backend=false", "-input=false", "-no-color"});
  ASSERT_TRUE(init.ok() && init->Success()) << (init.ok() ? init->out + init->err : "");
  auto validated = wrap.Run({"validate", "-json", "-no-color"});
  // Success() isn't asserted: validate exits with a failure when arguments are missing, yet still
  // prints the JSON that is read here.
  ASSERT_TRUE(validated.ok());
  json::Value diags = json::Value::parse(validated->out)["diagnostics"];
  std::set<std::string> required, want_required;
  for (const auto& d : diags) {
    if (d.value("summary", "") != "Missing required argument") continue;
    std::string detail = d.value("detail", "");
    // The name is the first quoted word of the detail. Without a quote, a is npos, a + 1 wraps to
    // 0 and b is npos as well, so the one assertion covers both searches.
    size_t a = detail.find('"'), b = detail.find('"', a + 1);
    ASSERT_NE(b, std::string::npos) << detail;
    want_required.insert(detail.substr(a + 1, b - a - 1));
  }
  for (const auto& [name, v] : m.variables) {
    if (v.required) required.insert(name);
  }
  EXPECT_EQ(required, want_required);
}

}  // namespace
}  // namespace tq::hcl
