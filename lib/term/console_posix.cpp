/*
 * Connects the key reader and the drawing code to standard input and output on POSIX systems.
 * Input is polled with a time limit and handed on in chunks of raw bytes; output is written until
 * nothing is left.
 */
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/term/term.h"

namespace tq::term {
namespace {

class FdInput : public KeySource {
 public:
  // An empty chunk means that nothing came yet, after a timeout or a signal; the true flag marks
  // the end of input. A negative timeout makes poll wait without limit.
  Result<Chunk> Read(int timeout_ms) override {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms);
    if (r < 0) {
      if (errno == EINTR) return Chunk{};
      return Errorf("reading the console: {}", std::strerror(errno));
    }
    if (r == 0) return Chunk{};
    char buf[256];
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) return Chunk{};
      return Errorf("reading the console: {}", std::strerror(errno));
    }
    if (n == 0) return Chunk{"", true};
    return Chunk{std::string(buf, static_cast<std::size_t>(n)), false};
  }
  bool IsConsole() const override { return true; }
};

class FdOutput : public Output {
 public:
  Result<void> Write(std::string_view bytes) override {
    // write may take only part of the bytes, so the rest is sent again.
    while (!bytes.empty()) {
      ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return Errorf("writing the console: {}", std::strerror(errno));
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  int Width() const override { return ConsoleWidth(); }
};

}  // namespace

KeySource& ConsoleInput() {
  static FdInput in;
  return in;
}

Output& ConsoleOutput() {
  static FdOutput out;
  return out;
}

int ConsoleWidth() {
  // Standard input is asked second, for when the output is redirected. A width of 0 means unknown,
  // which Frame::Draw takes as 80.
  for (int fd : {STDOUT_FILENO, STDIN_FILENO}) {
    struct winsize ws {};
    if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  }
  return 0;
}

bool StdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

bool EnableVirtualTerminalOutput() { return false; }

}  // namespace tq::term
