// The generated completion scripts in real shells, calling back into this
// test program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/cli/completion.h"
#include "lib/cli/completion_test.h"

namespace tq::cli {
namespace {

namespace fs = std::filesystem;
using completion_test::TestProgram;

// Runs as the completion program when the shell scripts call back into the
// test binary (see ShellTest::SetUpTestSuite); skipped otherwise.
TEST(CliTestProgram, Run) {
  // The wrapper script exports this count before it re-runs the test binary; in an ordinary test
  // run it is unset and the case skips itself.
  const char* argc = std::getenv("TQ_CLI_ARGC");
  if (argc == nullptr) GTEST_SKIP() << "only run by the shell tests";
  Args args;
  // The words arrive as TQ_CLI_ARG_0, TQ_CLI_ARG_1 and so on, because the real command line is
  // taken up by the gtest filter. Empty words must keep their place: the last one is the word
  // under the cursor and is often empty.
  for (int i = 0; i < std::atoi(argc); ++i) {
    const char* a = std::getenv(("TQ_CLI_ARG_" + std::to_string(i)).c_str());
    args.push_back(a ? a : "");
  }
  auto root = TestProgram();
  std::ostringstream out, err;
  root->SetOut(&out);
  root->SetErr(&err);
  // The output is buffered and then written to descriptors 3 and 4, which the wrapper ties to the
  // caller's standard output and error. Descriptors 1 and 2 go to /dev/null there, so gtest's own
  // report can't mix with the candidates.
  bool ok = root->Execute(args).ok();
  std::string o = out.str(), e = err.str();
  (void)!write(3, o.data(), o.size());
  (void)!write(4, e.data(), e.size());
  // Leaves at once, so gtest prints no result and the calling script gets the command's own
  // outcome as exit status.
  std::_Exit(ok ? 0 : 1);
}

// Runs the command through popen, and so through sh, and returns its standard output. The exit
// status is dropped, so callers add 2>&1 to make a shell's complaints show up in the compared
// text.
std::string Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return "popen failed";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Single quotes for a shell word.
std::string Sq(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
    // and the quote reopened: it's becomes 'it'\''s'. This also lets a script that already holds
    // quoted words be quoted again as a whole.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Sorting makes the comparison independent of the order in which a shell lists its candidates. A
// final newline adds no empty line, and empty text gives an empty list.
std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Shares one temporary directory between the shell tests: bin holds the testprog wrapper the
// scripts call, and work holds a.yaml, b.txt and the directory sub for the file name cases.
class ShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes that run at the same time out of each other's
    // directories.
    dir_ = new fs::path(fs::temp_directory_path() / ("tq_cli_shell_" + std::to_string(getpid())));
    fs::create_directories(*dir_ / "bin");
    fs::create_directories(*dir_ / "work" / "sub");
    std::ofstream(*dir_ / "work" / "a.yaml") << "x";
    std::ofstream(*dir_ / "work" / "b.txt") << "x";
    // The link gives an absolute path, which the wrapper needs because the shells change directory
    // before they complete.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    fs::path prog = *dir_ / "bin" / "testprog";
    // Turns a call into numbered variables: testprog __complete get "" exports ARG_0 as
    // __complete, ARG_1 as get, an empty ARG_2 and a count of 3. Redirections apply from left to
    // right, so 3 and 4 must copy the caller's streams before 1 and 2 are sent to /dev/null.
    std::ofstream(prog) << "#!/bin/sh\n"
                           "i=0\n"
                           "for a in \"$@\"; do export \"TQ_CLI_ARG_$i=$a\"; "
                           "i=$((i+1)); done\n"
                           "export TQ_CLI_ARGC=$i\n"
                           // The program runs its one case, whatever share
                           // of the cases the test run was given.
                           "unset GTEST_TOTAL_SHARDS GTEST_SHARD_INDEX\n"
                           "exec "
                        << Sq(self)
                        << " --gtest_filter=CliTestProgram.Run 3>&1 4>&2 "
                           ">/dev/null 2>/dev/null\n";
    // The stream creates the file without execute permission, and the shells find testprog through
    // PATH.
    chmod(prog.c_str(), 0755);
  }
  static void TearDownTestSuite() {
    // The error code overload keeps a failed cleanup from throwing.
    std::error_code ec;
    fs::remove_all(*dir_, ec);
    delete dir_;
  }
  static std::string Bin() { return (*dir_ / "bin").string(); }
  static std::string Work() { return (*dir_ / "work").string(); }
  static fs::path* dir_;
};
fs::path* ShellTest::dir_ = nullptr;

// Sets by hand the variables bash fills in before it calls a completion function, calls that
// function and prints COMPREPLY. There is no skip as for fish and zsh, so bash must be installed.
TEST_F(ShellTest, Bash) {
  struct Case {
    std::string line;
    std::vector<std::string> words;  // as bash splits the line
    std::vector<std::string> want;   // COMPREPLY, sorted
  };
  // Bash breaks words at "=" by default, so --output=y is three words and the reply is just yaml,
  // not --output=yaml. The extension filter still offers the directory sub, and beav finds nothing
  // because that command is hidden.
  const Case cases[] = {
      {"testprog ge", {"testprog", "ge"}, {"get"}},
      {"testprog get cl", {"testprog", "get", "cl"}, {"clusterplans", "clusters"}},
      {"testprog -w dev get clusters ",
       {"testprog", "-w", "dev", "get", "clusters", ""},
       {"c1-dev", "c2-dev"}},
      {"testprog get -o ", {"testprog", "get", "-o", ""}, {"json", "table", "yaml"}},
      {"testprog get --output=y", {"testprog", "get", "--output", "=", "y"}, {"yaml"}},
      {"testprog get --output=", {"testprog", "get", "--output", "="}, {"json", "table", "yaml"}},
      {"testprog get --w", {"testprog", "get", "--w"}, {"--workspace"}},
      {"testprog beav", {"testprog", "beav"}, {}},
      {"testprog edit ", {"testprog", "edit", ""}, {"a.yaml", "b.txt", "sub"}},
      {"testprog apply -f ", {"testprog", "apply", "-f", ""}, {"a.yaml", "sub"}},
      {"testprog apply --file=", {"testprog", "apply", "--file", "="}, {"a.yaml", "sub"}},
      {"testprog logs --dir ", {"testprog", "logs", "--dir", ""}, {"sub"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string words;
    for (const auto& w : c.words) words += Sq(w) + " ";
    std::string script = "export PATH=" + Sq(Bin()) +
                         ":\"$PATH\"\n"
                         "source <(testprog completion bash) || exit 1\n"
                         "cd " +
                         Sq(Work()) +
                         "\n"
                         "COMP_LINE=" +
                         Sq(c.line) +
                         "\n"
                         "COMP_POINT=${#COMP_LINE}\n"
                         "COMP_WORDS=(" +
                         words +
                         ")\n"
                         "COMP_CWORD=" +
                         std::to_string(c.words.size() - 1) +
                         "\n"
                         "__testprog_complete\n"
                         "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    // The startup files are left out so that a user's settings can't change the result.
    std::string got = Shell("bash --norc --noprofile -c " + Sq(script) + " 2>&1");
    std::vector<std::string> lines = SortedLines(got);
    // With an empty COMPREPLY, printf still prints one blank line, which would not match an empty
    // list.
    lines.erase(std::remove(lines.begin(), lines.end(), ""), lines.end());
    EXPECT_EQ(lines, c.want) << got;
  }
}

// Asks fish's own engine through "complete -C", so the results are whole tokens: --output=yaml
// rather than yaml, and directories with a slash at the end.
TEST_F(ShellTest, Fish) {
  // "command -v" prints nothing when the shell is not found.
  if (Shell("command -v fish").empty()) GTEST_SKIP() << "fish not installed";
  struct Case {
    std::string line;
    std::vector<std::string> want;  // sorted "candidate\tdescription"
  };
  const Case cases[] = {
      {"testprog ge", {"get\tGets things"}},
      {"testprog get cl", {"clusterplans\tPlans", "clusters\tClusters"}},
      {"testprog -w dev get clusters ", {"c1-dev", "c2-dev"}},
      {"testprog get -o ", {"json", "table", "yaml"}},
      {"testprog get --output=y", {"--output=yaml"}},
      {"testprog get --w", {"--workspace\tThe workspace"}},
      {"testprog set tls-config -", {"--email\tThe email", "-e\tThe email"}},
      {"testprog apply -f ", {"a.yaml", "sub/"}},
      {"testprog logs --dir ", {"sub/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string script = "set -x PATH " + Sq(Bin()) +
                         " $PATH; testprog completion fish | source; cd " + Sq(Work()) +
                         "; complete -C " + Sq(c.line);
    std::string got = Shell("fish --no-config -c " + Sq(script) + " 2>&1");
    EXPECT_EQ(SortedLines(got), c.want) << got;
  }
}

TEST_F(ShellTest, Zsh) {
  if (Shell("command -v zsh").empty()) GTEST_SKIP() << "zsh not installed";
  // The completion system's functions are stubs that print what they were
  // given, so the script runs outside an interactive shell.
  struct Case {
    std::vector<std::string> words;
    std::string want;
  };
  // The order counts here, since the output is compared unsorted. For --output=y all three formats
  // are expected: the script passes them on unfiltered, and the stubbed _describe does no matching
  // of its own.
  const Case cases[] = {
      {{"testprog", "ge"}, "describe get:Gets things\n"},
      {{"testprog", "get", ""}, "describe clusters:Clusters clusterplans:Plans\n"},
      {{"testprog", "get", "--output=y"}, "compset -P 1 *=\ndescribe json yaml table\n"},
      {{"testprog", "apply", "-f", ""}, "_files -g *.(yaml|yml)\n"},
      {{"testprog", "logs", "--dir", ""}, "_files -/\n"},
      {{"testprog", "edit", ""}, "_files \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.back());
    std::string words;
    for (const auto& w : c.words) words += Sq(w) + " ";
    // CURRENT is the full word count because zsh arrays start at 1, where bash's COMP_CWORD is one
    // less. The _describe stub drops three arguments and prints the array whose name comes next.
    std::string script = "export PATH=" + Sq(Bin()) +
                         ":\"$PATH\"\n"
                         "compdef() { : }\n"
                         "compset() { print -r -- \"compset $*\" }\n"
                         "_files() { print -r -- \"_files $*\" }\n"
                         "_describe() { shift 3; print -r -- \"describe ${(@P)1}\" }\n"
                         "source <(testprog completion zsh) || exit 1\n"
                         "words=(" +
                         words +
                         ")\n"
                         "CURRENT=" +
                         std::to_string(c.words.size()) +
                         "\n"
                         "PREFIX=" +
                         Sq(c.words.back()) +
                         "\n"
                         "_testprog\n";
    EXPECT_EQ(Shell("zsh -f -c " + Sq(script) + " 2>&1"), c.want);
  }
}

}  // namespace
}  // namespace tq::cli
