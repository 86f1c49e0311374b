/*
 * Switches the terminal on standard input to raw mode while a RawMode lives, and puts the saved
 * mode back from the destructor or from a handler for fatal signals. The handler has no access to
 * the object, so it works from globals: the saved mode, and g_active, which says whether there is
 * a mode to restore. Those globals hold one state, so a second Enable is refused while the first
 * object lives.
 */
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "lib/os/signal.h"
#include "lib/term/raw.h"
#include "lib/term/term.h"

namespace tq::term {
namespace {

// What a fatal signal's handler needs to put the console back.
struct termios g_saved;
std::atomic<bool> g_active{false};

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
struct sigaction g_old[sizeof(kSignals) / sizeof(kSignals[0])];

extern "C" void RestoreAndDie(int sig) {
  // The exchange lets the restore run once, even if another of the signals interrupts this
  // handler. POSIX lists tcsetattr and write as async-signal-safe.
  if (g_active.exchange(false)) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
    ssize_t ignored = ::write(STDOUT_FILENO, kShowCursor.data(), kShowCursor.size());
    (void)ignored;
  }
  os::DieOfSignal(sig);
}

}  // namespace

struct RawMode::Impl {
  struct termios saved {};
};

RawMode::RawMode(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<RawMode>> RawMode::Enable() {
  if (::isatty(STDIN_FILENO) != 1) return Error("standard input is not a terminal");
  if (g_active.load()) return Error("the console is already in raw mode");
  auto impl = std::make_unique<Impl>();
  if (::tcgetattr(STDIN_FILENO, &impl->saved) != 0) {
    return Errorf("reading the terminal mode: {}", std::strerror(errno));
  }
  struct termios raw = impl->saved;
  raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  // Without ISIG, Ctrl-C arrives as byte 3 and raises no SIGINT; without ICANON, bytes arrive
  // before Enter is pressed.
  raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  // Output processing stays on, so a line feed also returns the carriage.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;

  // The saved mode must be in place before the flag and the handlers, since a signal may arrive as
  // soon as they are set.
  g_saved = impl->saved;
  g_active.store(true);
  struct sigaction sa {};
  sa.sa_handler = RestoreAndDie;
  sigemptyset(&sa.sa_mask);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &sa, &g_old[i]);

  if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
    // The sigaction calls below may overwrite errno.
    int e = errno;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
      ::sigaction(kSignals[i], &g_old[i], nullptr);
    g_active.store(false);
    return Errorf("setting the terminal mode: {}", std::strerror(e));
  }
  return std::unique_ptr<RawMode>(new RawMode(std::move(impl)));
}

RawMode::~RawMode() {
  g_active.store(false);
  ::tcsetattr(STDIN_FILENO, TCSANOW, &impl_->saved);
  for (std::size_t i = 0; i < std::size(kSignals); ++i)
    ::sigaction(kSignals[i], &g_old[i], nullptr);
}

}  // namespace tq::term
