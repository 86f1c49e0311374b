// Running git's stand-in on Windows: its output and errors captured, its
// status, and cancellation that ends it and what it started.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "lib/getter/internal.h"
#include "lib/os/env.h"
#include "lib/os/file.h"
#include "lib/os/fs_path.h"
#include "lib/os/system.h"

namespace tq::getter::internal {
namespace {

// This program is also the child: TQ_GETTER_TEST=talk writes to both
// streams and exits 4; "hang" starts a second child that writes its process
// id to TQ_GETTER_TEST_PID, then both wait for ever.
const bool kIsChild = [] {
  auto mode = os::LookupEnv("TQ_GETTER_TEST");
  if (!mode) return false;
  DWORD n = 0;
  if (*mode == "talk") {
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "out;", 4, &n, nullptr);
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), "err;", 4, &n, nullptr);
    ExitProcess(4);
  }
  if (*mode == "hang") {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring line = GetCommandLineW();
    SetEnvironmentVariableW(L"TQ_GETTER_TEST", L"grandchild");
    CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  } else if (*mode == "grandchild") {
    std::ofstream(os::FsPath(os::Getenv("TQ_GETTER_TEST_PID"))) << GetCurrentProcessId();
  }
  Sleep(INFINITE);
  return true;
}();

TEST(RunWin32, CapturesBothStreamsAndTheStatus) {
  auto self = os::Executable();
  ASSERT_TRUE(self);
  auto r = RunCancellable({*self}, "", {"TQ_GETTER_TEST=talk"}, Background());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->exit_code, 4);
  EXPECT_EQ(r->err, "out;err;");
  auto missing = RunCancellable({"tq-no-such-git"}, "", {}, Background());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Text().find("executable file not found"), std::string::npos);
}

TEST(RunWin32, CancellingEndsTheChildAndWhatItStarted) {
  auto self = os::Executable();
  ASSERT_TRUE(self);
  auto dir = os::MakeTempDir("", "tq-getter-*");
  ASSERT_TRUE(dir);
  const std::string pid_file = *dir + "\\pid";
  Context ctx = WithCancel(Background());
  std::thread canceller([&] {
    // Once the grandchild is up.
    for (int i = 0; i < 500; ++i) {
      if (GetFileAttributesW(os::FsPath(pid_file).c_str()) != INVALID_FILE_ATTRIBUTES) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ctx.Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto r =
      RunCancellable({*self}, *dir, {"TQ_GETTER_TEST=hang", "TQ_GETTER_TEST_PID=" + pid_file}, ctx);
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled)) << r.error().Text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  DWORD pid = 0;
  std::ifstream(os::FsPath(pid_file)) >> pid;
  ASSERT_NE(pid, 0u) << "the grandchild never started";
  HANDLE grandchild = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (grandchild != nullptr) {
    EXPECT_EQ(WaitForSingleObject(grandchild, 5000), WAIT_OBJECT_0) << "the grandchild lives on";
    CloseHandle(grandchild);
  }
  (void)os::RemoveAll(*dir);
}

}  // namespace
}  // namespace tq::getter::internal
