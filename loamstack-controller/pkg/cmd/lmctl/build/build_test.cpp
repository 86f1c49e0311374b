/*
 * Runs the build command from start to finish on module directories on disk, with scripted answers
 * in place of a terminal. The fixture points TMPDIR at a directory of its own, so that TearDown
 * can tell whether a build left its working directory behind. Progress text and the finished
 * resource land in separate string streams and are checked apart. Each test sets its answers
 * first, then runs a command made by the fixture.
 */
#include "loamstack-controller/pkg/cmd/lmctl/build/build.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "lib/os/env.h"
#include "loamstack-controller/pkg/cmd/factory.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::loamstack::cmd::build {
namespace {

namespace fs = std::filesystem;

const std::string kModule =
    TQ_SOURCE_DIR "/loamstack-controller/pkg/cmd/lmctl/build/testdata/module";

// A file that cannot be opened reads as empty text, so a missing golden file shows up as a
// mismatch.
std::string Slurp(const std::string& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Answers by question; records what was asked.
class ScriptedPrompter : public Prompter {
 public:
  std::map<std::string, std::string> answers;
  std::vector<InputQuestion> asked;
  Result<std::string> Input(const InputQuestion& q) override {
    // Recorded before the lookup, so a question without an answer is counted too.
    asked.push_back(q);
    auto it = answers.find(q.message);
    // An unscripted question acts like a user interrupt, so a changed question text makes the
    // build fail instead of passing unnoticed.
    if (it == answers.end()) return Error(kErrInterrupt);
    return it->second;
  }
  Result<std::string> Select(const SelectQuestion&) override { return Error(kErrInterrupt); }
  Result<size_t> Pick(const PickList&) override { return Error(kErrInterrupt); }
};

class BuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = testing::TempDir::Create("build-test");
    ASSERT_TRUE(dir.ok());
    tmp_.emplace(std::move(*dir));
    // Saved before the override. Unset and empty both end up as empty text, and TearDown then
    // unsets the variable in either case.
    old_ = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    (void)::tq::os::Setenv("TMPDIR", tmp_->Path().c_str());
    // Shared with the factory, so a test can still set answers and read the questions after the
    // factory is made.
    prompter_ = std::make_shared<ScriptedPrompter>();
    factory_ = NewFactory({[this](FactoryFields& f) {
      f.streams = {&in_, &out_, &err_};
      f.prompter = prompter_;
    }});
  }
  // Runs before the fixture's members are destroyed, so the temporary directory still exists and
  // can be listed.
  void TearDown() override {
    // No "lmctl-" directory outlives a build, whatever its outcome.
    for (const auto& e : fs::directory_iterator(tmp_->Path()))
      EXPECT_FALSE(e.path().filename().string().starts_with("lmctl-")) << e.path();
    if (old_.empty()) {
      (void)::tq::os::Unsetenv("TMPDIR");
    } else {
      (void)::tq::os::Setenv("TMPDIR", old_.c_str());
    }
  }
  // The command holds plain pointers to the fixture's factory and stream, so it must not outlive
  // the test.
  Command Make(std::string source) {
    Command c;
    c.factory = factory_.get();
    c.Name = "my-bucket";
    c.Source = std::move(source);
    c.Writer = &yaml_;
    return c;
  }

  // Optional because creating the directory can fail, which SetUp checks before filling it.
  std::optional<testing::TempDir> tmp_;
  std::string old_;
  std::istringstream in_;
  std::ostringstream out_, err_, yaml_;
  std::shared_ptr<ScriptedPrompter> prompter_;
  // Declared last and so destroyed first, before the streams it points to.
  std::unique_ptr<Factory> factory_;
};

TEST_F(BuildTest, WritesTheResource) {
  // The quotes around the variable name belong to the question, which formats the name with {:?};
  // the keys must match the full text.
  prompter_->answers = {
      {"What should the value be for \"bucket_name\"?", "logs"},
      {"What name should the cloud resource secrets be called?", "bucket-secrets"}};
  Command c = Make(kModule);
  c.Provider = "aws";
  c.EnableDefaults = true;
  TQ_ASSERT_OK(c.Run(Background()));
  std::string want = Slurp(kModule + "/../module.golden.yaml");
  // The golden file holds the word SOURCE where the module path goes, since that path depends on
  // the checkout. Each pass replaces its 6 letters until none is left, which relies on the path
  // not containing the word.
  for (size_t k; (k = want.find("SOURCE")) != std::string::npos;) want.replace(k, 6, kModule);
  EXPECT_EQ(yaml_.str(), want);
  // Variables are asked for before the secret name, which fixes the two positions; the assertion
  // guards the indexing below.
  ASSERT_EQ(prompter_->asked.size(), 2u);
  EXPECT_EQ(prompter_->asked[0].help, "Name of the bucket");
  EXPECT_EQ(prompter_->asked[1].default_value, "my-bucket");
  EXPECT_EQ(prompter_->asked[1].help,
            "This resource produces outputs which will be stored in the kubernetes secret");
  EXPECT_NE(out_.str().find("Successfully downloaded the terraform module: " + kModule),
            std::string::npos);
  EXPECT_NE(out_.str().find("Successfully parsed the terraform module"), std::string::npos);
}

TEST_F(BuildTest, DefaultsOffAndNoProvider) {
  // An empty answer is a valid value and must reach the resource as quoted empty text.
  prompter_->answers = {{"What should the value be for \"bucket_name\"?", ""},
                        {"What name should the cloud resource secrets be called?", "s"}};
  Command c = Make(kModule);
  TQ_ASSERT_OK(c.Run(Background()));
  std::string y = yaml_.str();
  EXPECT_TRUE(y.starts_with("---\n"));
  EXPECT_NE(y.find("    name: NEEDS_VALUE\n"), std::string::npos);
  EXPECT_NE(y.find("    bucket_name: \"\"\n"), std::string::npos);
  // With defaults off, none of these names may appear in the resource.
  EXPECT_EQ(y.find("region"), std::string::npos);
  EXPECT_EQ(y.find("settings"), std::string::npos);
  EXPECT_EQ(y.find("optional_null"), std::string::npos);
}

TEST_F(BuildTest, EmptyModuleHasNoVariablesOrSecret) {
  fs::path mod = fs::path(tmp_->Path()) / "empty";
  fs::create_directories(mod);
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // build reads it.
  std::ofstream(mod / "main.tf") << "# nothing\n";
  Command c = Make(mod.string());
  TQ_ASSERT_OK(c.Run(Background()));
  EXPECT_EQ(yaml_.str().find("variables"), std::string::npos);
  EXPECT_EQ(yaml_.str().find("writeConnectionSecretToRef"), std::string::npos);
  // No answers are scripted either, so any question would already have failed the run.
  EXPECT_TRUE(prompter_->asked.empty());
}

TEST_F(BuildTest, Failures) {
  // Both required arguments are checked before a temporary directory is made, the name first.
  Command none = Make(kModule);
  none.Name.clear();
  EXPECT_EQ(none.Run(Background()).error().Text(), "missing required argument: \"name\"");
  Command nosrc = Make("");
  EXPECT_EQ(nosrc.Run(Background()).error().Text(), "missing required argument: \"source\"");

  // The path does not exist, so the download fails after the working directory was made; TearDown
  // then confirms that it was removed.
  Command gone = Make((fs::path(tmp_->Path()) / "nope").string());
  auto r = gone.Run(Background());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Text().starts_with("failed to download the source: ")) << r.error().Text();

  fs::path bad = fs::path(tmp_->Path()) / "bad";
  fs::create_directories(bad);
  // Terraform does not allow a variable's default to refer to another variable, so the download
  // succeeds and the parse reports the error.
  std::ofstream(bad / "main.tf") << "variable \"a\" {\n  default = var.b\n}\n";
  Command broken = Make(bad.string());
  r = broken.Run(Background());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Text().starts_with("failed to load terraform module: "))
      << r.error().Text();

  // An interrupted question ends the build, and nothing is written.
  Command asked = Make(kModule);
  r = asked.Run(Background());
  ASSERT_FALSE(r.ok());
  // The prompter's error must come through the build still recognisable, so that callers can tell
  // an interrupt from a failure.
  EXPECT_TRUE(Is(r.error(), kErrInterrupt));
  EXPECT_EQ(yaml_.str(), "");
}

}  // namespace
}  // namespace tq::loamstack::cmd::build
