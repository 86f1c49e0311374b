/*
 * Process and host facts come straight from system calls, and the stream checks share Fd, which
 * turns a StdStream into a descriptor number.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "lib/os/system.h"

namespace tq::os {
namespace {

int Fd(StdStream s) {
  switch (s) {
    case StdStream::kStdin:
      return STDIN_FILENO;
    case StdStream::kStdout:
      return STDOUT_FILENO;
    case StdStream::kStderr:
      return STDERR_FILENO;
  }
  return -1;
}

}  // namespace

Result<std::string> Executable() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return Errorf("executable path: {}", std::strerror(errno));
    // readlink adds no zero and does not tell when it cut the path, so a result that fills the
    // buffer counts as cut: 4096 bytes from a buffer of 4096 lead to another try with 8192.
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

bool IsCharDevice(StdStream stream) {
  struct stat st;
  if (::fstat(Fd(stream), &st) != 0) return false;
  return S_ISCHR(st.st_mode);
}

bool IsTerminal(StdStream stream) { return ::isatty(Fd(stream)) == 1; }

void SetBinaryStdStreams() {}

int ProcessId() { return static_cast<int>(::getpid()); }

std::string Hostname() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return "";
  return host;
}

}  // namespace tq::os
