/*
 * Checks the completion protocol inside the test process, without a shell. Each request runs
 * through Execute on a newly built TestProgram tree, with both output streams captured and
 * compared as exact text. The number after the colon is the directive a command or flag callback
 * chose, for example 4 for kCompNoFileComp. A request that can't be resolved still succeeds as a
 * command and reports its error on standard error.
 */
#include "lib/cli/completion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/cli/completion_test.h"

namespace tq::cli {
namespace {

namespace fs = std::filesystem;

using completion_test::TestProgram;

struct Answer {
  std::string out, err;
};

// Builds a new tree for each request, because parsing leaves values and changed marks in the flags
// that would leak into the next one. Execute must succeed even where the test expects an error
// line.
Answer Complete(const Args& args) {
  auto root = TestProgram();
  std::ostringstream out, err;
  root->SetOut(&out);
  root->SetErr(&err);
  EXPECT_TRUE(root->Execute(args));
  return {out.str(), err.str()};
}

TEST(Complete, Protocol) {
  struct Case {
    Args args;
    std::string out;
  };
  // Command and flag names are narrowed to the typed prefix, but a callback's answers are printed
  // as they come: --output=y still lists json, yaml and table, and the shell does the matching.
  // With :8 the lines are file extensions, not candidates.
  const Case cases[] = {
      // Visible children in name order, with help but not hidden ones.
      {{"__complete", ""},
       "apply\tApplies manifests\ncompletion\tScripts\nedit\tEdits a file\n"
       "get\tGets things\nhelp\tHelp about any command\nlogs\tShows logs\n"
       "set\tSets things\n:4\n"},
      {{"__completeNoDesc", "g"}, "get\n:4\n"},
      {{"__complete", "--debug", "g"}, "get\tGets things\n:4\n"},
      {{"__complete", "-w", "dev", "g"}, "get\tGets things\n:4\n"},
      {{"__complete", "get", ""}, "clusters\tClusters\nclusterplans\tPlans\n:4\n"},
      {{"__complete", "get", "--", ""}, "clusters\tClusters\nclusterplans\tPlans\n:4\n"},
      {{"__complete", "get", "-w", "dev", "clusters", ""}, "c1-dev\nc2-dev\n:4\n"},
      {{"__complete", "get", "clusters", "x", ""}, ":4\n"},
      // Flag values: "-o <x>", "--output=<x>", "-Ao=<x>".
      {{"__complete", "get", "-o", ""}, "json\nyaml\ntable\n:4\n"},
      {{"__complete", "get", "--output=y"}, "json\nyaml\ntable\n:4\n"},
      {{"__complete", "get", "-Ao=j"}, "json\nyaml\ntable\n:4\n"},
      // A flag without completion: the shell's file names.
      {{"__complete", "get", "-w", ""}, ":0\n"},
      {{"__complete", "apply", "-f", ""}, "yaml\nyml\n:8\n"},
      {{"__complete", "logs", "--dir", ""}, ":16\n"},
      // Flag names: inherited then local, each in name order.
      {{"__complete", "get", "-"},
       "--debug\tTrace logging\n--output\tOutput format\n-o\tOutput format\n"
       "--workspace\tThe workspace\n-w\tThe workspace\n--all\tAll workspaces\n"
       "-A\tAll workspaces\n--help\thelp for get\n-h\thelp for get\n:4\n"},
      {{"__complete", "get", "-A", "--w"}, "--workspace\tThe workspace\n:4\n"},
      // Required flags are offered first.
      {{"__complete", "set", "tls-config", "-"}, "--email\tThe email\n-e\tThe email\n:4\n"},
      {{"__complete", "set", "tls-config", ""}, "--email\tThe email\n-e\tThe email\n:0\n"},
      {{"__complete", "help", "g"}, "get\tGets things\n:4\n"},
      {{"__complete", "get", "--help", ""}, ":4\n"},
      {{"__complete", "edit", ""}, ":0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Answer a = Complete(c.args);
    EXPECT_EQ(a.out, c.out);
  }
}

// Errors must stay off standard output, where the scripts would take them for candidates; there
// only the default directive :0 remains.
TEST(Complete, ErrorsAndSummaryOnStderr) {
  Answer a = Complete({"__complete", "get", "-o", ""});
  EXPECT_EQ(a.err, "Completion ended with directive: NoFileComp\n");
  a = Complete({"__complete", "nosuch", ""});
  EXPECT_EQ(a.out, ":0\n");
  EXPECT_EQ(a.err,
            "[Error] unable to find a command for arguments: [nosuch]\n"
            "Completion ended with directive: Default\n");
  a = Complete({"__complete", "get", "--nope", ""});
  EXPECT_EQ(a.out, ":0\n");
  // Only the first line is compared, so whatever follows the parse error is left open.
  EXPECT_EQ(a.err.substr(0, a.err.find('\n')),
            "[Error] error while parsing flags from args [--nope]: unknown flag: "
            "--nope");
  EXPECT_EQ(DirectiveNames(kCompNoSpace | kCompNoFileComp), "NoSpace, NoFileComp");
}

TEST(Complete, RegisterNeedsAFlag) {
  auto root = TestProgram();
  auto r = root->RegisterFlagCompletionFunc("nope", nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "RegisterFlagCompletionFunc: flag 'nope' does not exist");
  // TestProgram has already given this flag a function; a second registration, here with a null
  // one, has to be refused.
  EXPECT_FALSE(root->RegisterFlagCompletionFunc("output", nullptr));
  // Inherited flags can get their completion on a child.
  EXPECT_TRUE(root->FindChild("get")->RegisterFlagCompletionFunc(
      "workspace", [](Command&, const Args&, std::string_view) { return Completions{}; }));
}

}  // namespace
}  // namespace tq::cli
