/*
 * Checks how a command's flags and arguments reach an options record and in what order a handler's
 * steps run. Each DefaultRunFunc case builds a small command tree, executes it with an argument
 * list and looks at what the child's run function left behind. The filling tests call FillOptions
 * on a local record, while the handler tests hand DefaultRunFunc a shared Counting object and read
 * its counters afterwards. RequireName and NotEmpty are called directly, without a tree.
 */
#include "cli/pkg/cmd/utils/run.h"

#include <gtest/gtest.h>

#include "pkg/apis/core/v1alpha1/references.h"

namespace tq::cmd::utils {
namespace {

// A root with the global flags and one child whose run fills `fill`.
struct Tree {
  std::unique_ptr<cli::Command> root = std::make_unique<cli::Command>("tq");
  cli::Command* child = nullptr;

  // The global flags are persistent on the root, so the child accepts them too, while --name
  // belongs to the child alone. The fill function often captures a local record by reference, so
  // that record must be declared before the tree and outlive it.
  explicit Tree(std::function<void(cli::Command&, const cli::Args&)> fill) {
    auto& f = root->PersistentFlags();
    f.Bool("force", "", false, "");
    f.String("workspace", "w", "default-ws", "");
    f.String("output", "o", "table", "");
    f.Bool("no-wait", "", false, "");
    f.Bool("show-headers", "", true, "");
    f.String("profile", "", "", "");
    auto c = std::make_unique<cli::Command>("thing");
    c->Flags().String("name", "", "", "");
    c->SetRun(std::move(fill));
    child = root->AddCommand(std::move(c));
    root->SetSilenceUsage();
    root->SetSilenceErrors();
  }
};

// The starting values show which fields get written: "from-flag" must be replaced even by an empty
// name, "kept" must survive when no dash arguments are given, and Headers starts false so that the
// flag's default of true is visible.
struct NameOnly : DefaultHandler {
  std::string Name = "from-flag";
  std::vector<std::string> Args;
  std::vector<std::string> DashArgs = {"kept"};
  bool Force = false;
  bool Headers = false;
  bool NoWait = false;
  std::string Output;
  apis::core::v1alpha1::WorkspaceKey Workspace;
  std::vector<std::string> FlagsChanged;
};

TEST(DefaultRunFunc, FillsNameOnlyRecord) {
  struct Case {
    std::vector<std::string> argv;
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> dash_args;
  };
  // The name comes from the first positional argument, not from --name: with "--name n1 pos" it is
  // "pos", and with --name alone it is empty. With only "-- a", the name falls back to the first
  // argument after the dashes while Args stays empty.
  const Case cases[] = {
      {{"thing"}, "", {}, {"kept"}},
      {{"thing", "--name", "n1"}, "", {}, {"kept"}},
      {{"thing", "--name", "n1", "pos"}, "pos", {"pos"}, {"kept"}},
      {{"thing", "a", "b", "--", "c"}, "a", {"a", "b"}, {"c"}},
      {{"thing", "--", "a"}, "a", {}, {"a"}},
  };
  for (const auto& c : cases) {
    NameOnly o;
    Tree t([&](cli::Command& cmd, const cli::Args& args) { FillOptions(o, cmd, args); });
    ASSERT_TRUE(t.root->Execute(c.argv).ok());
    EXPECT_EQ(o.Name, c.name) << c.argv.size();
    EXPECT_EQ(o.Args, c.args);
    EXPECT_EQ(o.DashArgs, c.dash_args);
  }
}

TEST(DefaultRunFunc, GlobalFlagsAndChangedNames) {
  NameOnly o;
  Tree t([&](cli::Command& cmd, const cli::Args& args) { FillOptions(o, cmd, args); });
  ASSERT_TRUE(t.root
                  ->Execute({"thing", "-w", "team", "--force", "-o", "yaml", "--show-headers=false",
                             "--no-wait", "--name", "x"})
                  .ok());
  EXPECT_TRUE(o.Force);
  EXPECT_FALSE(o.Headers);
  EXPECT_TRUE(o.NoWait);
  EXPECT_EQ(o.Output, "yaml");
  EXPECT_EQ(o.Workspace, "team");
  // The expected names are in alphabetical order, not in the order typed, and include the child's
  // own flag beside the global ones.
  EXPECT_EQ(o.FlagsChanged, (std::vector<std::string>{"force", "name", "no-wait", "output",
                                                      "show-headers", "workspace"}));
}

TEST(DefaultRunFunc, DefaultsWhenNothingGiven) {
  NameOnly o;
  Tree t([&](cli::Command& cmd, const cli::Args& args) { FillOptions(o, cmd, args); });
  ASSERT_TRUE(t.root->Execute({"thing"}).ok());
  EXPECT_TRUE(o.Headers);
  EXPECT_EQ(o.Output, "table");
  EXPECT_EQ(o.Workspace, "default-ws");
  // Defaults fill the fields but do not count as changed flags.
  EXPECT_TRUE(o.FlagsChanged.empty());
}

struct WithPath : DefaultHandler {
  std::string TessaryPath;
  tq::Context Context;
  bool NonInteractive = false;
};

TEST(DefaultRunFunc, ProcessFacts) {
  WithPath o;
  Tree t([&](cli::Command& cmd, const cli::Args& args) { FillOptions(o, cmd, args); });
  ASSERT_TRUE(t.root->Execute({"thing"}).ok());
  EXPECT_FALSE(o.TessaryPath.empty());
  EXPECT_EQ(o.TessaryPath.front(), '/');
  EXPECT_FALSE(o.Context.IsDone());
}

struct Counting : RunHandler {
  int validated = 0;
  int ran = 0;
  std::optional<Error> validate_error;
  Result<void> Validate() override {
    ++validated;
    if (validate_error) return *validate_error;
    return Ok();
  }
  Result<void> Run() override {
    ++ran;
    return Ok();
  }
};

TEST(DefaultRunFunc, ValidateFailureStopsBeforeRun) {
  auto o = std::make_shared<Counting>();
  o->validate_error = Error("bad input");
  Tree t(DefaultRunFunc(o));
  try {
    (void)t.root->Execute({"thing"});
    // Reached only when Execute returns normally. Ending the process shows up here as a thrown
    // ExitRequest, which lets the test read the exit code.
    FAIL() << "expected the process to end";
  } catch (const ExitRequest& e) {
    EXPECT_EQ(e.code, 1);
  }
  EXPECT_EQ(o->validated, 1);
  EXPECT_EQ(o->ran, 0);
}

TEST(DefaultRunFunc, RunsValidateThenRun) {
  auto o = std::make_shared<Counting>();
  Tree t(DefaultRunFunc(o));
  ASSERT_TRUE(t.root->Execute({"thing"}).ok());
  EXPECT_EQ(o->validated, 1);
  EXPECT_EQ(o->ran, 1);
}

TEST(RunHelpers, RequireNameAndNotEmpty) {
  cli::Command cmd("thing", "Does a thing");
  cmd.SetRun([](cli::Command&, const cli::Args&) {});
  std::ostringstream out;
  cmd.SetOut(&out);
  EXPECT_TRUE(RequireName(cmd, {"one"}).ok());
  for (const cli::Args& args : {cli::Args{}, cli::Args{"a", "b"}}) {
    // Emptied each round, so the usage text found below was printed by this call and not by the
    // one before.
    out.str("");
    auto r = RequireName(cmd, args);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), "name is missing");
    EXPECT_NE(out.str().find("Usage:"), std::string::npos);
  }
  EXPECT_EQ(NotEmpty("").error().Text(), "cannot be empty");
  EXPECT_TRUE(NotEmpty("x").ok());
}

}  // namespace
}  // namespace tq::cmd::utils
