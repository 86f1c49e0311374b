/*
 * Checks how an editor setting becomes an argument list. Each case feeds a fake environment
 * through DefaultEnvEditor and passes the result to EditorArgs. Plain settings are split at every
 * single space, so two blanks give an empty argument; those with quotes or backslashes go whole to
 * a shell, with the path quoted for it.
 */
#include "cli/pkg/cmd/tq/edit/edit.h"

#include <gtest/gtest.h>

#include <map>

#include "testing/scoped_env.h"

namespace tq::cmd::edit {
namespace {

// Highest priority first; a variable that is set but empty is passed over.
const std::vector<std::string> kNames = {"TESSARY_EDITOR", "KUBE_EDITOR", "EDITOR"};

TEST(EditorTest, CommandLines) {
  using Args = std::vector<std::string>;
  struct Case {
    std::map<std::string, std::string> env;
    Args want;
  };
  const std::string p = "/tmp/tq-edit-1";
  const Case cases[] = {
      {{}, {std::string(kDefaultEditor), p}},
      {{{"EDITOR", "vim"}}, {"vim", p}},
      {{{"EDITOR", "code --wait"}}, {"code", "--wait", p}},
      {{{"EDITOR", "a  b"}}, {"a", "", "b", p}},
      {{{"TESSARY_EDITOR", "t"}, {"KUBE_EDITOR", "k"}, {"EDITOR", "e"}}, {"t", p}},
      {{{"TESSARY_EDITOR", ""}, {"KUBE_EDITOR", "k"}, {"EDITOR", "e"}}, {"k", p}},
      {{{"EDITOR", "\"my editor\" -w"}, {"SHELL", "/bin/bash"}},
       {"/bin/bash", "-c", "\"my editor\" -w '" + p + "'"}},
      {{{"EDITOR", "C:\\Program Files\\ed.exe -n"}, {"SHELL", "cmd"}},
       {"cmd", "/C", "C:\\Program Files\\ed.exe -n \"" + p + "\""}},
      {{{"EDITOR", "ed 'x'"}}, {std::string(kDefaultShell), "-c", "ed 'x' '" + p + "'"}},
  };
  for (const auto& c : cases) {
    auto editor = DefaultEnvEditor(testing::MapEnv(c.env), kNames);
    EXPECT_EQ(EditorArgs(editor, p), c.want) << (c.want.empty() ? "" : c.want.back());
  }
  // A path the shell would expand stays literal.
  auto shell =
      DefaultEnvEditor(testing::MapEnv({{"EDITOR", "ed 'x'"}, {"SHELL", "/bin/sh"}}), kNames);
  // The quote in "it's" closes the quoted string, adds an escaped quote and opens a new one.
  EXPECT_EQ(EditorArgs(shell, "/tmp/$(rm)/it's").back(), "ed 'x' '/tmp/$(rm)/it'\\''s'");
}

}  // namespace
}  // namespace tq::cmd::edit
