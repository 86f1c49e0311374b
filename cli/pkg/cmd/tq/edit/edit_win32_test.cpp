// The Windows editor defaults, and an editor command line run for real:
// through "cmd /C" when it needs a shell.
#include <windows.h>
// After windows.h.
#include <gtest/gtest.h>
#include <shellapi.h>

#include <fstream>
#include <map>
#include <sstream>

#include "cli/pkg/cmd/tq/edit/edit.h"
#include "lib/os/env.h"
#include "lib/os/file.h"
#include "lib/os/fs_path.h"
#include "lib/os/process.h"
#include "lib/os/system.h"
#include "lib/os/winapi.h"
#include "testing/scoped_env.h"

namespace tq::cmd::edit {
namespace {

// With TQ_EDIT_TEST_RECORD set this program stands in for an editor: it
// writes its arguments, one a line, to that file and exits.
const bool kIsEditor = [] {
  auto record = os::LookupEnv("TQ_EDIT_TEST_RECORD");
  if (!record) return false;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::ofstream out(os::FsPath(*record), std::ios::binary);
  for (int i = 1; i < argc; ++i) out << os::Narrow(argv[i]) << "\n";
  out.close();
  LocalFree(argv);
  ExitProcess(0);
}();

const std::vector<std::string> kEditorEnvNames = {"TESSARY_EDITOR", "KUBE_EDITOR", "EDITOR"};

TEST(EditorWin32, NotepadAndCmdByDefault) {
  using Args = std::vector<std::string>;
  const std::string p = "C:\\Users\\a b\\AppData\\Local\\Temp\\tq-edit-1.yaml";
  EXPECT_EQ(EditorArgs(DefaultEnvEditor(testing::MapEnv({}), kEditorEnvNames), p),
            (Args{"notepad", p}));
  EXPECT_EQ(EditorArgs(DefaultEnvEditor(testing::MapEnv({{"EDITOR", "C:\\tools\\ed.exe -w"}}),
                                        kEditorEnvNames),
                       p),
            (Args{"cmd", "/C", "C:\\tools\\ed.exe -w \"" + p + "\""}));
}

TEST(EditorWin32, AShellEditorRunsThroughCmdWithThePathAsOneArgument) {
  auto self = os::Executable();
  ASSERT_TRUE(self) << self.error().Text();
  auto dir = os::MakeTempDir("", "tq edit test *");
  ASSERT_TRUE(dir) << dir.error().Text();
  const std::string record = *dir + "\\args";
  const std::string file = *dir + "\\object one.yaml";
  // A quoted program path with blanks is what makes the editor need cmd.
  auto editor =
      DefaultEnvEditor(testing::MapEnv({{"EDITOR", "\"" + *self + "\" --wait"}}), kEditorEnvNames);
  ASSERT_TRUE(editor.shell);
  os::Command cmd;
  cmd.argv = EditorArgs(editor, file);
  cmd.extra_env = {"TQ_EDIT_TEST_RECORD=" + record};
  cmd.ignore_interrupts = true;
  auto r = os::Run(cmd);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->exit_code, 0);
  std::ifstream in(os::FsPath(record), std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "--wait\n" + file + "\n");
  in.close();
  (void)os::RemoveAll(*dir);
}

}  // namespace
}  // namespace tq::cmd::edit
