/*
 * Turns SIGINT and SIGTERM into bytes on a pipe that a thread can wait on. Start publishes the
 * pipe's write end in a process-wide atomic and installs the handler, which writes the signal
 * number there for Wait to read. A second pipe wakes Wait when a stop is requested. Wait must have
 * returned before the watcher is destroyed, as the destructor closes both pipes.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "lib/os/signal.h"

namespace tq::os {
namespace {

// Write end of the active watcher's pipe, read by the handler.
std::atomic<int> g_signal_write_fd{-1};

extern "C" void OnSignal(int sig) {
  // The interrupted code may be about to check errno, so the write must not alter it.
  int saved = errno;
  int fd = g_signal_write_fd.load();
  if (fd >= 0) {
    unsigned char b = static_cast<unsigned char>(sig);
    ssize_t ignored = ::write(fd, &b, 1);
    (void)ignored;
  }
  errno = saved;
}

}  // namespace

void DieOfSignal(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

struct SignalWatcher::Impl {
  int sig_r = -1, sig_w = -1;
  int wake_r = -1, wake_w = -1;
  struct sigaction old_int {
  }, old_term{};
};

SignalWatcher::SignalWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<SignalWatcher>> SignalWatcher::Start() {
  auto impl = std::make_unique<Impl>();
  int s[2], w[2];
  if (::pipe2(s, O_CLOEXEC | O_NONBLOCK) != 0) return Errorf("pipe: {}", std::strerror(errno));
  if (::pipe2(w, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(s[0]);
    ::close(s[1]);
    return Errorf("pipe: {}", std::strerror(errno));
  }
  impl->sig_r = s[0];
  impl->sig_w = s[1];
  impl->wake_r = w[0];
  impl->wake_w = w[1];
  // Succeeds only while the slot holds -1, which limits the process to one watcher; done before
  // the handler that reads it is installed.
  int expected = -1;
  if (!g_signal_write_fd.compare_exchange_strong(expected, impl->sig_w)) {
    for (int fd : {s[0], s[1], w[0], w[1]}) ::close(fd);
    return Errorf("signal watcher: already watching");
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, &impl->old_int);
  ::sigaction(SIGTERM, &sa, &impl->old_term);
  return std::unique_ptr<SignalWatcher>(new SignalWatcher(std::move(impl)));
}

SignalWatcher::~SignalWatcher() {
  ::sigaction(SIGINT, &impl_->old_int, nullptr);
  ::sigaction(SIGTERM, &impl_->old_term, nullptr);
  // Unpublished after the old handlers return and before the close, so a later signal cannot write
  // to a reused descriptor number.
  g_signal_write_fd.store(-1);
  for (int fd : {impl_->sig_r, impl_->sig_w, impl_->wake_r, impl_->wake_w}) ::close(fd);
}

std::optional<int> SignalWatcher::Wait(std::stop_token stop) {
  std::stop_callback wake(stop, [this] {
    char b = 0;
    ssize_t ignored = ::write(impl_->wake_w, &b, 1);
    (void)ignored;
  });
  for (;;) {
    unsigned char b;
    // Read before the stop check, so a signal already queued wins over a stop.
    if (::read(impl_->sig_r, &b, 1) == 1) return static_cast<int>(b);
    if (stop.stop_requested()) return std::nullopt;
    pollfd fds[2] = {{impl_->sig_r, POLLIN, 0}, {impl_->wake_r, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return std::nullopt;
  }
}

}  // namespace tq::os
