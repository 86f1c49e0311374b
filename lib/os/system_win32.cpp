/*
 * Process, stream and host questions are answered through Win32 calls, and wide text goes through
 * Narrow before it is returned. The stream checks share Handle, which looks the handle up at each
 * call and keeps no copy.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <vector>

#include "lib/os/system.h"
#include "lib/os/winapi.h"

namespace tq::os {
namespace {

HANDLE Handle(StdStream s) {
  switch (s) {
    case StdStream::kStdin:
      return GetStdHandle(STD_INPUT_HANDLE);
    case StdStream::kStdout:
      return GetStdHandle(STD_OUTPUT_HANDLE);
    case StdStream::kStderr:
      return GetStdHandle(STD_ERROR_HANDLE);
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

Result<std::string> Executable() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return Errorf("executable path: {}", WindowsErrorText(GetLastError()));
    // A full buffer means the name was cut short.
    if (n < buf.size()) return Narrow(std::wstring_view(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

bool IsCharDevice(StdStream stream) { return GetFileType(Handle(stream)) == FILE_TYPE_CHAR; }

// Only a console has a console mode; the NUL device is a character device
// without one.
bool IsTerminal(StdStream stream) {
  DWORD mode = 0;
  return GetConsoleMode(Handle(stream), &mode) != 0;
}

void SetBinaryStdStreams() {
  for (FILE* f : {stdin, stdout, stderr}) {
    // Flushed before the switch, so that output already buffered is still written under the old
    // mode.
    std::fflush(f);
    (void)_setmode(_fileno(f), _O_BINARY);
  }
}

int ProcessId() { return static_cast<int>(GetCurrentProcessId()); }

std::string Hostname() {
  wchar_t buf[256];
  // The size counts characters, not bytes. On success the call sets n to the length without the
  // closing zero, as the view below needs.
  DWORD n = sizeof buf / sizeof buf[0];
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf, &n)) return "";
  return Narrow(std::wstring_view(buf, n));
}

}  // namespace tq::os
