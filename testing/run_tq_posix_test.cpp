/*
 * Checks RunProcess against real /bin/sh children: the environment they see, input larger than a
 * pipe, both places where the time limit can strike, and programs that are missing or quit early.
 * Shell builds the options for the scripts, and each test then changes what it is about.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "testing/run_tq.h"
#include "testing/status_matchers.h"

namespace tq::testing {
namespace {

RunOptions Shell(std::string script) {
  RunOptions o;
  o.binary = "/bin/sh";
  o.args = {"-c", std::move(script)};
  o.timeout = std::chrono::seconds(20);
  return o;
}

TEST(RunTqTest, PrivateHomeConfigAndEnvironment) {
  // Put into the parent on purpose, to show that the child does not inherit it.
  setenv("TESSARY_TOKEN", "leaked", 1);
  // The form ${NAME-word} prints the word only when the name is unset, so an empty value would not
  // pass for a removed one.
  RunOptions o = Shell(
      "echo \"$HOME|$TESSARY_CONFIG|${TESSARY_TOKEN-unset}|$EXTRA|${DROPME-gone}\"; "
      "echo err >&2; exit 3");
  o.env = {{"EXTRA", "x"}, {"EXTRA", "y"}, {"DROPME", "1"}};
  o.unset_env = {"DROPME"};
  auto r = RunProcess(o);
  unsetenv("TESSARY_TOKEN");
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_EQ(r->err, "err\n");
  EXPECT_EQ(r->out, r->home + "|" + r->home + "/.tessary/config|unset|y|gone\n");
  ASSERT_TRUE(r->home_dir);
  EXPECT_EQ(access(r->home.c_str(), F_OK), 0);
  // Copied first, because the assignment below destroys the result that holds the path.
  std::string home = r->home;
  r = Error("drop");  // the last copy goes: the HOME goes with it
  EXPECT_NE(access(home.c_str(), F_OK), 0);
}

TEST(RunTqTest, StdinAndWorkingDirectory) {
  TQ_ASSERT_OK_AND_ASSIGN(TempDir dir, TempDir::Create());
  RunOptions o = Shell("pwd; wc -c");
  o.cwd = dir.Path();
  o.stdin_text = std::string(300000, 'a');  // more than a pipe holds
  TQ_ASSERT_OK_AND_ASSIGN(RunResult r, RunProcess(o));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, dir.Path() + "\n300000\n");
}

TEST(RunTqTest, TimeLimitKillsTheChild) {
  // The first script keeps its outputs open and times out in the poll loop. The second closes
  // them, so the limit must act while waiting for exit.
  for (const char* script : {"sleep 30", "exec >/dev/null 2>&1; sleep 30"}) {
    RunOptions o = Shell(script);
    o.timeout = std::chrono::milliseconds(300);
    auto start = std::chrono::steady_clock::now();
    auto r = RunProcess(o);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->timed_out) << script;
    EXPECT_EQ(r->signal, SIGKILL);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
}

TEST(RunTqTest, MissingProgramIsAnError) {
  RunOptions o;
  o.binary = "/nonexistent/tq";
  EXPECT_FALSE(RunProcess(o).ok());
  // A child that quits without reading its input does not hurt the caller.
  RunOptions quit = Shell("exit 0");
  // At 1 MiB the input cannot fit in the pipe, so the parent is still writing when the child goes.
  quit.stdin_text = std::string(1 << 20, 'x');
  auto r = RunProcess(quit);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->exit_code, 0);
}

}  // namespace
}  // namespace tq::testing
