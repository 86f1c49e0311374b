// The Windows half of lib/os against the real system calls (run under wine
// on the build machine): argument quoting read back by a child, batch files,
// child environments, atomic replacement, owner-only ACLs, the home and
// temporary directories.
#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "lib/os/browser.h"
#include "lib/os/env.h"
#include "lib/os/file.h"
#include "lib/os/fs_path.h"
#include "lib/os/home.h"
#include "lib/os/os_test.h"
#include "lib/os/process.h"
#include "lib/os/signal.h"
#include "lib/os/system.h"
#include "lib/os/winapi.h"

namespace tq::os {
namespace {

using ostest::Cmd;
using ostest::ReadAll;
using ostest::TempDirTest;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The end mark of a field. No argument used in these tests contains this byte, so empty arguments
// and those with spaces or quotes can be told apart in the child's output.
constexpr char kSep = '\x1f';

// This test program is also the child of the process tests: with
// TQ_OS_TEST_ECHO set it writes its arguments as the system parses its
// command line, its directory and TQ_OS_PROBE, each ended by kSep, to
// standard output (or to the file the variable names); with "cat" it copies
// its input to its output and says "err" on its error stream. Then it exits
// with TQ_OS_TEST_EXIT. It acts before the tests start.
const bool kIsChild = [] {
  // This runs while the program's globals are initialized, ahead of main and of the test
  // framework's reading of the command line. Without the variable it yields false and the tests go
  // on; each of the child's branches ends in ExitProcess and never returns here.
  auto echo = LookupEnv("TQ_OS_TEST_ECHO");
  if (!echo) return false;
  // Without TQ_OS_TEST_EXIT the child exits with 0, since atoi gives 0 for text without digits.
  const UINT code = static_cast<UINT>(std::atoi(Getenv("TQ_OS_TEST_EXIT").c_str()));
  if (*echo == "cat") {
    char buf[4096];
    DWORD n = 0, written = 0;
    // Once the parent closes its end of the pipe, ReadFile fails or delivers 0 bytes; either one
    // ends the copying.
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0) {
      WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), buf, n, &written, nullptr);
    }
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), "err\n", 4, &written, nullptr);
    ExitProcess(code);
  }
  if (*echo == "crt") {
    // One line through the C runtime's text mode, then its input copied
    // and a line in binary mode.
    std::fputs("text\n", stdout);
    // The line must leave the buffer while the stream is still in text mode. Flushed after the
    // switch, it would go out without the "\r" that the parent expects.
    std::fflush(stdout);
    SetBinaryStdStreams();
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) std::fwrite(buf, 1, n, stdout);
    std::fputs("binary\n", stdout);
    std::fflush(stdout);
    ExitProcess(code);
  }
  std::string out;
  int argc = 0;
  // The system's own parser splits the command line here, so the test does not depend on how the C
  // runtime would do it. The array is one block to be released with LocalFree, and the loop skips
  // entry 0, the program name.
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 1; i < argc; ++i) out += Narrow(argv[i]) + kSep;
  LocalFree(argv);
  wchar_t cwd[MAX_PATH];
  DWORD n = GetCurrentDirectoryW(MAX_PATH, cwd);
  out += Narrow(std::wstring_view(cwd, n)) + kSep;
  out += LookupEnv("TQ_OS_PROBE").value_or("<unset>") + kSep;
  // The value "1" sends the record to standard output; other values that get this far are taken as
  // the path of a file to write it to.
  if (*echo == "1") {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written,
              nullptr);
  } else {
    std::ofstream(FsPath(*echo), std::ios::binary) << out;
  }
  ExitProcess(code);
}();

// The path of this program, which the tests start again as their child. On failure the test is
// marked as failed and the path is empty.
std::string Self() {
  auto exe = Executable();
  EXPECT_TRUE(exe) << exe.error().Text();
  return exe.value_or("");
}

// Splits at the end marks. A field counts only once its mark is seen, so text after the last mark
// is dropped, and two marks in a row give an empty field: "ab", mark, mark becomes "ab" and "".
std::vector<std::string> Fields(const std::string& out) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] == kSep) {
      parts.push_back(out.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// The arguments a child received (the two last fields are its directory
// and probe).
std::vector<std::string> ArgsOf(const std::string& out) {
  auto f = Fields(out);
  // Output with fewer than two fields did not come from a complete record and is left as it is,
  // which also keeps the subtraction from wrapping below zero.
  if (f.size() >= 2) f.resize(f.size() - 2);
  return f;
}

TEST(SystemWin32, BinaryStdStreamsPassBytesAsTheyAre) {
  // These bytes are the ones that text mode changes: "\r\n" would be read as "\n", 0x1a would end
  // the input, and "\n" would be written as "\r\n". The first line of the output still has its
  // "\r" because it was written before the switch.
  const std::string in = "a\r\nb\x1a c\n";
  auto r = os::Run(Cmd({Self()}).In(in).Out().Env("TQ_OS_TEST_ECHO=crt"));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->out, "text\r\n" + in + "binary\n");
}

TEST(ProcessWin32, ArgumentsReachTheChildExactly) {
  // Windows hands a process one command line and not a list, so each argument has to survive
  // joining and parsing. Backslashes are the hard part: they are literal except in front of a
  // quote, so one that ends a quoted argument would otherwise escape the closing quote.
  const std::vector<std::string> tricky = {
      "plain",
      "",
      "two words",
      "quote\"inside",
      "trailing backslash\\",
      "trailing\\",
      "\\\\server\\share\\",
      "back\\\\slashes\\\"then quote",
      "tab\there",
      "  ",
      "\"",
      "\\\"",
      "caf\xc3\xa9 \xe2\x82\xac",
      "%PATH% & | < > ^ ( )",
      "$(id) ;rm",
  };
  std::vector<std::string> argv = {Self()};
  argv.insert(argv.end(), tricky.begin(), tricky.end());
  auto r = os::Run(Cmd(argv).Out().Env("TQ_OS_TEST_ECHO=1"));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(ArgsOf(r->out), tricky);
}

// What follows "cmd /C" is cmd's own command line: its quotes and
// operators work as typed there.
TEST(ProcessWin32, CmdReadsTheLineAfterSlashC) {
  auto r = os::Run(Cmd({"cmd", "/C", "\"" + Self() + "\" \"a b\" c & echo after"})
                       .Out()
                       .Env("TQ_OS_TEST_ECHO=1"));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->exit_code, 0);
  // The output of echo follows the child's last end mark, so the text is cut there before it is
  // split. The "&" was cmd's operator: the child saw two arguments, and a second command ran.
  const std::string echoed = r->out.substr(0, r->out.find("after"));
  EXPECT_EQ(ArgsOf(echoed), (std::vector<std::string>{"a b", "c"}));
  EXPECT_THAT(r->out, HasSubstr("after"));
}

TEST(ProcessWin32, QuotingOfOneArgument) {
  // Quotes are added only where needed: "a\" stays bare, but "a b\" is quoted and its last
  // backslash doubled so that the closing quote still closes. In a\"b the backslash is doubled and
  // the quote gets one of its own, which makes three backslashes before the quote.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a", "a"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\", "a\\"},
      {"a b\\", "\"a b\\\\\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteWindowsArg(c.in), c.want) << c.in;
}

TEST_F(TempDirTest, ChildEnvironmentDirectoryAndStatus) {
  // Our own value differs from the child's, so the checks below can tell which one the child saw
  // and that ours was not overwritten.
  ASSERT_TRUE(Setenv("TQ_OS_PROBE", "parent"));
  // Names compare without case: the child gets one variable, ours stays.
  auto r = os::Run(Cmd({Self()})
                       .Out()
                       .Dir(dir_)
                       .Env("TQ_OS_TEST_ECHO=1")
                       .Env("tq_os_probe=child \xc3\xa9")
                       .Env("TQ_OS_TEST_EXIT=3"));
  ASSERT_TRUE(r) << r.error().Text();
  auto f = Fields(r->out);
  // No arguments were passed, so the record consists of the directory and the probe alone.
  ASSERT_EQ(f.size(), 2u) << r->out;
  // Compares the directories themselves and not their spelling, since Windows may write one path
  // in several ways, for example with short names or another case.
  EXPECT_TRUE(std::filesystem::equivalent(FsPath(f[0]), FsPath(dir_))) << f[0];
  EXPECT_EQ(f[1], "child \xc3\xa9");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->Success());
  EXPECT_EQ(StatusText(*r), "exit status 3");
  EXPECT_EQ(Getenv("TQ_OS_PROBE"), "parent");
  EXPECT_EQ(LookupEnv("TQ_OS_TEST_ECHO"), std::nullopt) << "the child's variables stay its own";
  ASSERT_TRUE(Unsetenv("TQ_OS_PROBE"));
}

TEST(ProcessWin32, InputOutputAndErrorsTogether) {
  // More than a pipe holds each way, fed and drained together.
  std::string big(3 << 20, 'x');
  // The line feeds would expose a translation of line ends on the way: each would gain a "\r", and
  // the size would no longer match.
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = '\n';
  auto copied = os::Run(
      Cmd({Self()}).In(big).Out().Err().Env("TQ_OS_TEST_ECHO=cat").Env("TQ_OS_TEST_EXIT=7"));
  ASSERT_TRUE(copied) << copied.error().Text();
  EXPECT_EQ(copied->out.size(), big.size());
  // A plain comparison inside EXPECT_TRUE keeps a failure from printing two strings of 3 MiB.
  EXPECT_TRUE(copied->out == big);
  EXPECT_EQ(copied->err, "err\n");
  EXPECT_EQ(copied->exit_code, 7);
  // A child that reads none of a large input does not hang us.
  auto ignored =
      os::Run(Cmd({Self()}).In(std::string(4 << 20, 'x')).Out().Env("TQ_OS_TEST_ECHO=1"));
  ASSERT_TRUE(ignored) << ignored.error().Text();
  EXPECT_TRUE(ignored->Success());
}

TEST_F(TempDirTest, StartFailures) {
  auto missing = os::Run(Cmd({"tq-no-such-program-xyz"}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(),
            "exec: \"tq-no-such-program-xyz\": executable file not found in %PATH%");
  EXPECT_FALSE(os::Run(Cmd({})));
  // The program exists and just the directory is missing, so the error has to name the directory;
  // otherwise the failure would look like a missing program.
  auto bad_dir = os::Run(Cmd({Self()}).Dir(dir_ + "\\no\\such").Env("TQ_OS_TEST_ECHO=1"));
  ASSERT_FALSE(bad_dir);
  EXPECT_THAT(bad_dir.error().Text(), HasSubstr("chdir " + dir_ + "\\no\\such"));
}

TEST_F(TempDirTest, LookPathUsesPathextButNotTheCurrentDirectory) {
  const std::string bin = dir_ + "\\bin";
  ASSERT_TRUE(MkdirAll(bin, 0700));
  ASSERT_TRUE(WriteFileAtomic(bin + "\\tqtool.cmd", "@echo tool %1\r\n", 0644));
  // Windows' own program search also looks in the current directory. This working executable lies
  // there and not on PATH, so LookPath must report it as not found.
  ASSERT_TRUE(CopyFileW(Widen(Self()).c_str(), Widen(dir_ + "\\planted.exe").c_str(), FALSE));
  const std::string old_path = Getenv("PATH");
  wchar_t old_cwd[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, old_cwd);
  ASSERT_TRUE(Setenv("PATH", bin + ";" + old_path));
  SetCurrentDirectoryW(Widen(dir_).c_str());
  // Both lookups run while dir_ is the current directory. The old one comes back before the first
  // check that could leave the test, and Windows would not let the fixture delete a directory that
  // is still the current one.
  auto tool = LookPath("tqtool");
  auto planted = LookPath("planted");
  SetCurrentDirectoryW(old_cwd);
  // The current directory is restored by now but PATH still holds bin, so this start can find
  // tqtool through PATH and nothing else.
  auto ran = os::Run(Cmd({"tqtool", "x y"}).Out());
  ASSERT_TRUE(Setenv("PATH", old_path));
  ASSERT_TRUE(tool) << tool.error().Text();
  // The extension comes from PATHEXT and may differ in case from the name on disk, so the two
  // paths are compared as files.
  EXPECT_TRUE(std::filesystem::equivalent(FsPath(*tool), FsPath(bin + "\\tqtool.cmd")));
  EXPECT_FALSE(planted) << "found in the current directory: " << *planted;
  ASSERT_TRUE(ran) << ran.error().Text();
  // A batch file's %1 keeps the quotes around its argument, which is why they are part of the
  // expected text.
  EXPECT_THAT(ran->out, HasSubstr("tool \"x y\""));
}

TEST_F(TempDirTest, BatchFilesRefuseWhatCmdWouldRead) {
  const std::string script = dir_ + "\\args.cmd";
  ASSERT_TRUE(WriteFileAtomic(script, "@echo [%1][%2]\r\n", 0644));
  // Each argument arrives as one quoted word, so "&" stays text.
  auto ok = os::Run(Cmd({script, "a b", "c&d"}).Out());
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_THAT(ok->out, HasSubstr("[\"a b\"][\"c&d\"]"));
  // Quotes do not help against these: cmd expands percent signs inside quotes too, a quote in the
  // text ends the quoted word, and a line feed ends the command. Run has to refuse them with an
  // error instead of starting the script.
  for (std::string bad : {"50%", "%PATH%", "say \"hi\"", "line\nfeed"}) {
    auto r = os::Run(Cmd({script, bad}).Out());
    ASSERT_FALSE(r) << bad;
    EXPECT_THAT(r.error().Text(), HasSubstr("cannot be passed to a batch file safely"));
  }
}

// The DACL of a file or directory: protected, and the SIDs it grants.
struct Acl {
  bool is_protected = false;
  std::vector<std::string> sids;
};

// Reads the DACL of a path for comparison. If it cannot be read, the test is marked as failed and
// the result is empty and unprotected.
Acl AclOf(const std::string& path) {
  Acl acl;
  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL dacl = nullptr;
  if (GetNamedSecurityInfoW(Widen(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    ADD_FAILURE() << "no security information for " << path;
    return acl;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  acl.is_protected = (control & SE_DACL_PROTECTED) != 0;
  // The DACL points into the security descriptor, so that is freed only after the loop. A null
  // DACL, which in Windows means no restriction at all, also gives an empty list of SIDs here.
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    // The SID is stored inside the entry and starts at SidStart, so the address of that field is
    // the SID. Entries that deny access have the same layout, and their SIDs would be listed too.
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    wchar_t* sid = nullptr;
    if (ConvertSidToStringSidW(&allowed->SidStart, &sid)) {
      acl.sids.push_back(Narrow(sid));
      LocalFree(sid);
    }
  }
  LocalFree(sd);
  return acl;
}

std::string CurrentUserSid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  // The first call has no buffer and is there to learn the size; the second fills a buffer of that
  // size.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  GetTokenInformation(token, TokenUser, buf.data(), size, &size);
  CloseHandle(token);
  wchar_t* sid = nullptr;
  // The Sid pointer leads into buf, so the buffer must live until the conversion is done. The
  // string that comes back is a separate block for LocalFree.
  ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid);
  std::string out = Narrow(sid);
  LocalFree(sid);
  return out;
}

std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(FsPath(dir))) {
    names.push_back(PathString(e.path().filename()));
  }
  // A directory iterator promises no order; sorting makes the list comparable with a fixed one.
  std::sort(names.begin(), names.end());
  return names;
}

// Another process reading the old file (an editor, a scanner) holds the
// replacement up for a moment, not off: it is retried.
TEST_F(TempDirTest, AtomicReplaceWaitsOutABriefReader) {
  const std::string path = dir_ + "\\a\\b\\config";
  ASSERT_TRUE(WriteFileAtomic(path, "one", 0600, 0700));
  EXPECT_EQ(ReadAll(path), "one");
  // The handle shares reading and writing but not deletion, so as long as it is open, Windows
  // refuses to replace or delete the file.
  HANDLE reader = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  char buf[8] = {};
  DWORD n = 0;
  // The handle stays open for about 150 ms while the main thread is already trying to replace the
  // file, so the write succeeds only if it keeps trying. The read comes late on purpose: it must
  // still find the old content.
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ReadFile(reader, buf, sizeof buf, &n, nullptr);
    CloseHandle(reader);
  });
  auto replaced = WriteFileAtomic(path, "two", 0600);
  // The join comes before the assertions because they read buf and n, which the thread writes, and
  // because leaving the test with a thread still joinable would end the program.
  closer.join();
  ASSERT_TRUE(replaced) << replaced.error().Text();
  EXPECT_EQ(std::string(buf, n), "one");
  EXPECT_EQ(ReadAll(path), "two");
  EXPECT_EQ(Listing(dir_ + "\\a\\b"), std::vector<std::string>{"config"});
}

TEST_F(TempDirTest, AtomicWriteOverADirectoryFailsAndCleansUp) {
  ASSERT_TRUE(MkdirAll(dir_ + "\\target\\x", 0700));
  auto r = WriteFileAtomic(dir_ + "\\target", "data");
  ASSERT_FALSE(r);
  // Refused before anything is written, so no temporary file is left.
  EXPECT_EQ(r.error().Text(), "write " + dir_ + "\\target: not a regular file");
  EXPECT_EQ(Listing(dir_), std::vector<std::string>{"target"});
}

// Whether the file system keeps a DACL that is set (wine keeps them only
// where it can store extended attributes).
bool KeepsAcls(const std::string& dir) {
  const std::string probe = dir + "\\acl-probe";
  if (!WriteFileAtomic(probe, "", 0644)) return false;
  PSECURITY_DESCRIPTOR sd = nullptr;
  // The string describes a protected DACL with a single entry that allows Everyone full access.
  // This differs from what a new file would normally inherit, so reading it back shows that it was
  // stored.
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;WD)", SDDL_REVISION_1,
                                                            &sd, nullptr)) {
    return false;
  }
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  std::wstring wprobe = Widen(probe);
  // The protected flag has to be passed along with the DACL, or the entries of the parent
  // directory would be merged in. The DACL lies inside sd, which is therefore freed only after
  // this call.
  DWORD set = SetNamedSecurityInfoW(wprobe.data(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, dacl, nullptr);
  LocalFree(sd);
  Acl acl = AclOf(probe);
  DeleteFileW(wprobe.c_str());
  // A successful set is not enough, since a file system may accept a DACL and not keep it; what
  // was read back must match too. S-1-1-0 is the SID of Everyone.
  return set == ERROR_SUCCESS && acl.is_protected &&
         acl.sids == std::vector<std::string>{"S-1-1-0"};
}

TEST_F(TempDirTest, PrivateModesBecomeOwnerOnlyAcls) {
  // Wine keeps no DACL: it turns one into the Unix mode and reads that back
  // as the owner's, SYSTEM's and Everyone's entries.
  const bool exact = KeepsAcls(dir_);
  const std::string user = CurrentUserSid(), everyone = "S-1-1-0";
  // The call also creates the directory "private", with 0700, so one write covers the ACL of a new
  // directory and of a new file.
  ASSERT_TRUE(WriteFileAtomic(dir_ + "\\private\\secret", "s", 0600, 0700));
  ASSERT_TRUE(WriteFileAtomic(dir_ + "\\shared", "s", 0644, 0755));
  auto tmp = WriteTempFile(dir_, "edit-*.yaml", "x: 1\n");
  ASSERT_TRUE(tmp) << tmp.error().Text();
  // The temporary file and the fixture's directory were made without naming a mode, and they must
  // be as private as the two with 0600 and 0700.
  for (const std::string& p : {dir_ + "\\private", dir_ + "\\private\\secret", *tmp, dir_}) {
    Acl acl = AclOf(p);
    // Where DACLs are kept, the current user must be the one entry and nothing may be inherited.
    // Elsewhere the check is weaker: the user is listed and Everyone is not.
    if (exact) {
      EXPECT_TRUE(acl.is_protected) << p;
      EXPECT_EQ(acl.sids, std::vector<std::string>{user}) << p;
    } else {
      EXPECT_THAT(acl.sids, ::testing::Contains(user)) << p;
      EXPECT_THAT(acl.sids, Not(::testing::Contains(everyone))) << p;
    }
  }
  // A mode for others keeps what the directory hands down.
  if (exact) {
    EXPECT_FALSE(AclOf(dir_ + "\\shared").is_protected);
  } else {
    EXPECT_THAT(AclOf(dir_ + "\\shared").sids, ::testing::Contains(everyone));
  }
}

TEST_F(TempDirTest, TempFilesAndDirectories) {
  const std::string tmp = TempDir();
  EXPECT_FALSE(tmp.empty());
  // Callers join names with "\\", so a backslash at the end would give two in a row.
  EXPECT_NE(tmp.back(), '\\');
  EXPECT_THAT(dir_, StartsWith(tmp + "\\tq-os-test-"));
  auto a = WriteTempFile(dir_, "edit-*.yaml", "x: 1\n");
  auto b = WriteTempFile(dir_, "edit-*.yaml", "");
  // An empty directory stands for TempDir(), and a pattern without a star keeps its text at the
  // front of the name.
  auto c = WriteTempFile("", "tq-os-plain", "");
  ASSERT_TRUE(a && b && c);
  EXPECT_NE(*a, *b);
  EXPECT_THAT(*a, StartsWith(dir_ + "\\edit-"));
  EXPECT_THAT(*a, ::testing::EndsWith(".yaml"));
  EXPECT_THAT(*c, StartsWith(tmp + "\\tq-os-plain"));
  EXPECT_EQ(ReadAll(*a), "x: 1\n");
  EXPECT_FALSE(WriteTempFile(dir_ + "\\missing", "x*", "data"));
  // This file lies in the shared temporary directory, outside dir_, so the fixture would not
  // remove it.
  DeleteFileW(Widen(*c).c_str());
}

TEST_F(TempDirTest, RemoveAllTakesReadOnlyFiles) {
  ASSERT_TRUE(WriteFileAtomic(dir_ + "\\sub\\ro", "x", 0644));
  // DeleteFileW refuses a file with the read-only attribute, so RemoveAll has to deal with that
  // attribute to get rid of the directory.
  SetFileAttributesW(Widen(dir_ + "\\sub\\ro").c_str(), FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(RemoveAll(dir_ + "\\sub"));
  EXPECT_EQ(GetFileAttributesW(Widen(dir_ + "\\sub").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(RemoveAll(dir_ + "\\sub")) << "a missing path is no error";
}

TEST(EnvWin32, ProcessAndRuntimeCopiesAgree) {
  ASSERT_TRUE(Setenv("TQ_OS_W", "\xc3\xa9t\xc3\xa9"));
  EXPECT_EQ(LookupEnv("TQ_OS_W"), std::optional<std::string>("\xc3\xa9t\xc3\xa9"));
  EXPECT_EQ(LookupEnv("tq_os_w"), LookupEnv("TQ_OS_W")) << "names compare without case";
  // Libraries read the C runtime's copy.
  ASSERT_NE(std::getenv("TQ_OS_W"), nullptr);
  // The empty value is checked in the process environment alone, because the C runtime takes
  // setting a variable to empty text as removing it. After Unsetenv neither copy may have the
  // variable.
  ASSERT_TRUE(Setenv("TQ_OS_W", ""));
  EXPECT_EQ(LookupEnv("TQ_OS_W"), std::optional<std::string>(""));
  ASSERT_TRUE(Unsetenv("TQ_OS_W"));
  EXPECT_EQ(LookupEnv("TQ_OS_W"), std::nullopt);
  EXPECT_EQ(std::getenv("TQ_OS_W"), nullptr);
  // "=" separates name and value in the environment, so a name that contains it is refused.
  // Unsetting a name that was never set counts as success.
  EXPECT_FALSE(Setenv("A=B", "x"));
  EXPECT_TRUE(Unsetenv("TQ_OS_NEVER_SET"));
}

TEST(HomeWin32, DriveAndPathElseProfile) {
  struct Saved {
    std::string name;
    std::optional<std::string> value;
  };
  // HomeDir reads the real process environment, so the three variables are recorded first. An
  // optional keeps "not set" apart from "set to empty text", and each is brought back the same way
  // at the end.
  std::vector<Saved> saved;
  for (const char* n : {"HOMEDRIVE", "HOMEPATH", "USERPROFILE"}) saved.push_back({n, LookupEnv(n)});
  struct Case {
    std::optional<std::string> drive, path, profile;
    std::string want;
  } cases[] = {
      {"D:", "\\Users\\a", "E:\\p", "D:\\Users\\a"},  {"D:", "", "E:\\p", "D:"},
      {std::nullopt, std::nullopt, "E:\\p", "E:\\p"}, {"", "", "E:\\p", "E:\\p"},
      {std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const std::pair<const char*, const std::optional<std::string>*> vars[] = {
        {"HOMEDRIVE", &c.drive}, {"HOMEPATH", &c.path}, {"USERPROFILE", &c.profile}};
    for (const auto& [name, v] : vars) {
      // The table's nullopt removes the variable, so settings of an earlier case or of the machine
      // cannot leak into this one.
      ASSERT_TRUE(*v ? Setenv(name, **v) : Unsetenv(name));
    }
    EXPECT_EQ(HomeDir(), c.want);
  }
  for (const auto& s : saved) {
    ASSERT_TRUE(s.value ? Setenv(s.name, *s.value) : Unsetenv(s.name));
  }
}

TEST(SystemWin32, ExecutableAndNonConsoleStreams) {
  EXPECT_THAT(Self(), ::testing::EndsWith("tq_lib_os_test.exe"));
  // The null device is a character device but no console.
  HANDLE old = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(nul, INVALID_HANDLE_VALUE);
  SetStdHandle(STD_INPUT_HANDLE, nul);
  // The answers are stored and checked only after the real standard input is back, so no failing
  // check can leave the process reading from a handle that is about to be closed.
  bool chr = IsCharDevice(StdStream::kStdin);
  bool term = IsTerminal(StdStream::kStdin);
  HANDLE r = nullptr, w = nullptr;
  // A pipe is the opposite case to the null device: it is neither a console nor a character
  // device.
  CreatePipe(&r, &w, nullptr, 0);
  SetStdHandle(STD_INPUT_HANDLE, r);
  bool pipe_chr = IsCharDevice(StdStream::kStdin);
  SetStdHandle(STD_INPUT_HANDLE, old);
  CloseHandle(nul);
  CloseHandle(r);
  CloseHandle(w);
  EXPECT_TRUE(chr);
  EXPECT_FALSE(term);
  EXPECT_FALSE(pipe_chr);
}

TEST_F(TempDirTest, BrowserRunsTheSystemHandlerWithTheAddressAlone) {
  // SYSTEMROOT names the handler's folder; a copy of this program stands in
  // for rundll32 and records what it was given.
  ASSERT_TRUE(MkdirAll(dir_ + "\\System32", 0700));
  ASSERT_TRUE(
      CopyFileW(Widen(Self()).c_str(), Widen(dir_ + "\\System32\\rundll32.exe").c_str(), FALSE));
  const std::string record = dir_ + "\\args";
  const std::string old_root = Getenv("SYSTEMROOT");
  ASSERT_TRUE(Setenv("SYSTEMROOT", dir_));
  // The child inherits this variable and, as the value is a path, writes its record to that file.
  // It has no effect on this process, whose own check ran at startup.
  ASSERT_TRUE(Setenv("TQ_OS_TEST_ECHO", record));
  auto opened = OpenBrowser("http://127.0.0.1:1/a b?x=1&y=%PATH%");
  // From here the child exits with 1 but still writes its record first, replacing that of the call
  // before. OpenBrowser has to wait for the handler to be able to report this status.
  ASSERT_TRUE(Setenv("TQ_OS_TEST_EXIT", "1"));
  auto failed = OpenBrowser("https://example.invalid/");
  ASSERT_TRUE(Unsetenv("TQ_OS_TEST_EXIT"));
  // This address is not for the web and must be turned down before a program is started. The exit
  // status is back to 0 by now, so a start would have succeeded and shown up in the checks below.
  auto refused = OpenBrowser("file:///C:/Windows/System32/calc.exe");
  ASSERT_TRUE(Unsetenv("TQ_OS_TEST_ECHO"));
  ASSERT_TRUE(Setenv("SYSTEMROOT", old_root));
  ASSERT_TRUE(opened) << opened.error().Text();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "rundll32: exit status 1");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().Text(), HasSubstr("not a web address"));
  // The record is still that of the second call, which shows that the refused one started nothing.
  // Its two fields are the handler's entry point and the address, with nothing added.
  EXPECT_EQ(ArgsOf(ReadAll(record)),
            (std::vector<std::string>{"url.dll,FileProtocolHandler", "https://example.invalid/"}));
}

TEST(SignalWin32, StopsOnRequestAndOneWatcherAtATime) {
  auto w = SignalWatcher::Start();
  ASSERT_TRUE(w) << w.error().Text();
  EXPECT_FALSE(SignalWatcher::Start());
  // Starts with a value, so the nullopt below can come from Wait alone.
  std::optional<int> got = 0;
  {
    std::jthread t([&](std::stop_token st) { got = (*w)->Wait(st); });
    // Gives the thread time to get into Wait, so that the stop request made at the end of the
    // scope has a waiting thread to wake.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(got, std::nullopt);
  // Gives up the one watcher allowed at a time; without this the next Start would fail like the
  // second one above.
  w->reset();
  EXPECT_TRUE(SignalWatcher::Start());
}

// Ctrl-C reaches a process only through a console: under a terminal
// (ctest's Console tests), the watcher gets it as SIGINT and the process
// lives on.
TEST(ConsoleSignalWin32, CtrlCIsDeliveredAsAnInterrupt) {
  // An existing console is used if there is one, otherwise a new one is made. If that fails too,
  // the test is skipped, unless the environment says that a console must be there.
  if (GetConsoleWindow() == nullptr && !AllocConsole()) {
    // The run under a terminal sets TQ_REQUIRE_CONSOLE.
    if (std::getenv("TQ_REQUIRE_CONSOLE") != nullptr) FAIL() << "no console";
    GTEST_SKIP() << "needs a console (the *Console* tests run under a terminal too)";
  }
  auto w = SignalWatcher::Start();
  ASSERT_TRUE(w) << w.error().Text();
  std::optional<int> got;
  {
    std::jthread t([&](std::stop_token st) { got = (*w)->Wait(st); });
    // Group 0 means the processes that share this console. Windows runs the handler on a thread of
    // its own, perhaps after this call has returned, so the stop request is held back for up to
    // 200 times 10 ms, or 2 seconds; sent at once, it could end Wait before the event arrives.
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    for (int i = 0; i < 200 && !got; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    t.request_stop();
  }
  EXPECT_EQ(got, std::optional<int>(kSigInt));
}

}  // namespace
}  // namespace tq::os
