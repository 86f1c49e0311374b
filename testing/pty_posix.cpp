/*
 * Runs a child program on a pseudo-terminal and feeds what it writes into both a raw transcript
 * and a screen model. Start opens both ends of the terminal and records its mode before forking,
 * then the child makes the slave end its console. Output is read only inside Pump, which WaitFor
 * and Wait call in short slices, so the screen stands still between those calls. The slave handle
 * stays open here for the object's lifetime, which lets SttyAll read the mode even after the child
 * is gone.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "testing/pty.h"

namespace tq::testing {
namespace {

extern "C" char** environ;

std::vector<std::string> MergedEnv(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view kv(*e);
    auto name = kv.substr(0, kv.find('='));
    bool replaced = false;
    for (const auto& [k, v] : extra) replaced |= (k == name);
    // Inherited TESSARY_ variables are dropped, so the child sees one only if the caller passes it
    // in `extra`, which is appended unfiltered below.
    if (!replaced && !name.starts_with("TESSARY_")) env.emplace_back(kv);
  }
  for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
  return env;
}

}  // namespace

Result<std::unique_ptr<PtyProcess>> PtyProcess::Start(PtyOptions options) {
  if (options.argv.empty()) return Error("pty: no program");
  std::unique_ptr<PtyProcess> p(new PtyProcess());
  p->screen_ = VtScreen(options.rows, options.cols, false);
  p->master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (p->master_ < 0) return Errorf("posix_openpt: {}", std::strerror(errno));
  if (::grantpt(p->master_) != 0 || ::unlockpt(p->master_) != 0) {
    return Errorf("unlockpt: {}", std::strerror(errno));
  }
  char name[128];
  if (::ptsname_r(p->master_, name, sizeof name) != 0) return Error("ptsname failed");
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(options.rows);
  ws.ws_col = static_cast<unsigned short>(options.cols);
  ::ioctl(p->master_, TIOCSWINSZ, &ws);
  // O_NOCTTY keeps this terminal from becoming the harness's own controlling terminal.
  p->slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (p->slave_ < 0) return Errorf("open {}: {}", name, std::strerror(errno));

  auto mode = p->SttyAll();
  if (!mode.ok()) return mode.error();
  p->initial_mode_ = std::move(*mode);

  // Built before the fork, so the child only has to make system calls. The pointer arrays point
  // into `env` and `options.argv`, which must not change until execve.
  std::vector<std::string> env = MergedEnv(options.env);
  std::vector<char*> envp, argv;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (auto& a : options.argv) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) return Errorf("fork: {}", std::strerror(errno));
  if (pid == 0) {
    ::setsid();
    int fd = ::open(name, O_RDWR);  // becomes the controlling terminal
    if (fd < 0) ::_exit(127);
    ::ioctl(fd, TIOCSCTTY, 0);
    ::dup2(fd, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    // A descriptor of 0 to 2 is itself one of the standard streams and has to stay open.
    if (fd > 2) ::close(fd);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  p->pid_ = pid;
  return p;
}

PtyProcess::~PtyProcess() {
  // Once Wait has reaped the child its pid may be reused, so it must not be signalled again.
  if (pid_ > 0 && !exited_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
}

Result<void> PtyProcess::Send(std::string_view keys) {
  // A write may accept only part of the keys; the rest is sent on the next pass.
  while (!keys.empty()) {
    ssize_t n = ::write(master_, keys.data(), keys.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errorf("pty write: {}", std::strerror(errno));
    }
    keys.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Does at most one read of up to 4096 bytes; a time-out or a failed poll or read leaves the state
// unchanged.
void PtyProcess::Pump(int timeout_ms) {
  pollfd pfd{master_, POLLIN, 0};
  if (::poll(&pfd, 1, timeout_ms) <= 0) return;
  char buf[4096];
  ssize_t n = ::read(master_, buf, sizeof buf);
  if (n > 0) {
    output_.append(buf, static_cast<std::size_t>(n));
    screen_.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
  }
}

bool PtyProcess::WaitFor(const std::function<bool(const VtScreen&)>& done,
                         std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  // The screen is tested before the clock, so a condition that already holds succeeds even with a
  // zero timeout.
  while (!done(screen_)) {
    if (std::chrono::steady_clock::now() > end) return false;
    Pump(20);
  }
  return true;
}

bool PtyProcess::WaitForText(std::string_view text, std::chrono::milliseconds timeout) {
  return WaitFor([&](const VtScreen& s) { return s.Text().find(text) != std::string::npos; },
                 timeout);
}

void PtyProcess::Resize(int rows, int cols) {
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  ::ioctl(master_, TIOCSWINSZ, &ws);
  screen_.Resize(rows, cols);
}

void PtyProcess::Signal(int sig) {
  if (pid_ > 0 && !exited_) ::kill(pid_, sig);
}

int PtyProcess::Wait(std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!exited_) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      // Exit code 3 gives 3; death by SIGKILL (9) gives 128 + 9 = 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      exited_ = true;
      status_ = -1;
      return -1;
    }
    // Keeps draining while waiting, since a child blocked on a full terminal buffer would never
    // exit.
    Pump(20);
  }
  // At most 5 reads of 4096 bytes, 20480 in all.
  for (int i = 0; i < 5; ++i) Pump(10);  // what is still queued
  return status_;
}

// stty examines the terminal on its standard input, so the slave goes there and a pipe collects
// the text. The parent closes its write end first, or the read loop would never see end of file.
Result<std::string> PtyProcess::SttyAll() const {
  int out[2];
  if (::pipe(out) != 0) return Errorf("pipe: {}", std::strerror(errno));
  pid_t pid = ::fork();
  if (pid < 0) return Errorf("fork: {}", std::strerror(errno));
  if (pid == 0) {
    ::dup2(slave_, 0);
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::execlp("stty", "stty", "-a", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[1024];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return Error("stty -a failed");
  return text;
}

}  // namespace tq::testing
