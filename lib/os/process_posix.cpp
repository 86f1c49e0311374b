/*
 * Starts a child with fork and execve, exchanges data with it and waits for its end. Run finds the
 * program through LookPath and prepares the pipes, arguments and environment before forking. The
 * parent then reads the status pipe to learn whether the program started, serves the standard
 * streams in one poll loop, and reaps the child last. Failures to start come back as errors; how
 * the program ended goes into ProcessResult, which StatusText puts into words.
 */
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/base/strings.h"
#include "lib/os/env.h"
#include "lib/os/process.h"

extern char** environ;

namespace tq::os {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a program passes; a directory fails even though its
  // execute bits may be set.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The reset to -1 makes a second close harmless and marks the end as finished, which Run's loop
// tests.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Pipe {
  int r = -1, w = -1;
  ~Pipe() {
    CloseFd(r);
    CloseFd(w);
  }
  Result<void> Open() {
    int fds[2];
    // Close-on-exec keeps these descriptors out of the new program; only the copies dup2 makes on
    // 0, 1 and 2 survive, as they lack the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return Errorf("pipe: {}", std::strerror(errno));
    r = fds[0];
    w = fds[1];
    return Ok();
  }
};

// Inherited entries whose name occurs in `extra` are left out, then `extra` is appended: with
// PATH=/bin inherited and PATH=/opt in `extra`, the child gets only PATH=/opt.
std::vector<std::string> ChildEnv(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& x : extra) {
      if (std::string_view(x).substr(0, x.find('=')) == name) replaced = true;
    }
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The pointers lead into the strings of `v`, which must outlive the result and stay unchanged.
// execve needs the closing null.
std::vector<char*> CStrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// A child that exits without reading its input must not end us with
// SIGPIPE: block it for this write and drop a pending one.
ssize_t WriteNoSigpipe(int fd, std::string_view data) {
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  ssize_t w = ::write(fd, data.data(), data.size());
  // The caller decides by write's errno, which sigtimedwait would overwrite (EAGAIN once nothing
  // is pending).
  int saved = errno;
  if (w < 0 && errno == EPIPE) {
    // A zero timeout takes what is pending without waiting. This has to precede restoring the
    // mask, or the signal would be delivered on unblocking.
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  errno = saved;
  return w;
}

}  // namespace

Result<std::string> LookPath(const std::string& name) {
  if (name.empty()) return Errorf("exec: no command");
  if (name.find('/') != std::string::npos) {
    if (IsExecutableFile(name)) return name;
    return Errorf("exec: \"{}\": {}", name, std::strerror(errno ? errno : ENOENT));
  }
  const std::string path = Getenv("PATH");
  std::string_view rest = path;
  for (;;) {
    // An empty entry means the current directory: for "ls", PATH=/bin::/opt tries /bin/ls, ./ls
    // and /opt/ls. At the last entry `end` is npos and substr takes the rest.
    size_t end = rest.find(':');
    std::string_view dir = rest.substr(0, end);
    // Built by appending: GCC 12 warns falsely on assigning "." to a
    // string that may be empty (-Wstringop-overflow).
    std::string candidate;
    candidate.append(dir.empty() ? std::string_view(".") : dir).append("/").append(name);
    if (IsExecutableFile(candidate)) return candidate;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return Errorf("exec: \"{}\": executable file not found in $PATH", name);
}

Result<ProcessResult> Run(const Command& cmd) {
  if (cmd.argv.empty()) return Errorf("exec: no command");
  TQ_ASSIGN_OR_RETURN(std::string program, LookPath(cmd.argv[0]));

  Pipe in, out, err, status;
  if (cmd.stdin_data) TQ_TRY(in.Open());
  if (cmd.capture_stdout) TQ_TRY(out.Open());
  if (cmd.capture_stderr) TQ_TRY(err.Open());
  // Reports a failed exec back to us (closed by exec on success).
  TQ_TRY(status.Open());

  // Built before the fork because allocating memory is not async-signal-safe in the child.
  std::vector<std::string> args = cmd.argv;
  std::vector<char*> argv = CStrings(args);
  std::vector<std::string> env_strings = ChildEnv(cmd.extra_env);
  std::vector<char*> envp = CStrings(env_strings);

  // Ignored before the fork, so no signal slips in between; restored when
  // this function returns, after the child is reaped.
  struct IgnoredSignals {
    // Set only after both old actions are saved, so the destructor never installs the empty
    // initial ones.
    bool active = false;
    struct sigaction old_int {
    }, old_quit{};
    ~IgnoredSignals() {
      if (!active) return;
      ::sigaction(SIGINT, &old_int, nullptr);
      ::sigaction(SIGQUIT, &old_quit, nullptr);
    }
  } ignored;
  if (cmd.ignore_interrupts) {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    ::sigaction(SIGINT, &ign, &ignored.old_int);
    ::sigaction(SIGQUIT, &ign, &ignored.old_quit);
    ignored.active = true;
  }

  pid_t pid = ::fork();
  if (pid < 0) return Errorf("fork: {}", std::strerror(errno));
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    if (cmd.ignore_interrupts) {
      // An ignored signal stays ignored across exec, so the child must reset it itself.
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      sigemptyset(&dfl.sa_mask);
      ::sigaction(SIGINT, &dfl, nullptr);
      ::sigaction(SIGQUIT, &dfl, nullptr);
    }
    if (in.r >= 0) ::dup2(in.r, STDIN_FILENO);
    if (out.w >= 0) ::dup2(out.w, STDOUT_FILENO);
    if (err.w >= 0) ::dup2(err.w, STDERR_FILENO);
    int report[2] = {0, 0};  // {1 for chdir or 2 for exec, errno}
    if (!cmd.dir.empty() && ::chdir(cmd.dir.c_str()) != 0) {
      report[0] = 1;
    } else {
      ::execve(program.c_str(), argv.data(), envp.data());
      report[0] = 2;
    }
    // Reached only when chdir or execve failed; errno is taken before write can change it.
    report[1] = errno;
    ssize_t ignored = ::write(status.w, report, sizeof report);
    (void)ignored;
    ::_exit(127);
  }
  CloseFd(in.r);
  CloseFd(out.w);
  CloseFd(err.w);
  // Our copy of the write end must go, or the read below would never see end of file after a
  // successful exec.
  CloseFd(status.w);

  int report[2] = {0, 0};
  ssize_t got;
  do {
    // Blocks until exec closes the child's end (0 bytes: started) or a full report arrives
    // (failed).
    got = ::read(status.r, report, sizeof report);
  } while (got < 0 && errno == EINTR);
  if (got == sizeof report) {
    int ws;
    // The child is exiting after its report; reap it so that no zombie remains.
    while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    if (report[0] == 1) return Errorf("chdir {}: {}", cmd.dir, std::strerror(report[1]));
    return Errorf("fork/exec {}: {}", program, std::strerror(report[1]));
  }

  ProcessResult result;
  std::string_view to_write = cmd.stdin_data ? std::string_view(*cmd.stdin_data) : "";
  // With empty input there is nothing to poll for, and closing at once gives the child end of
  // file.
  if (in.w >= 0 && to_write.empty()) CloseFd(in.w);
  // A blocking write of more than the pipe has room for would stall here while the child's output
  // goes unread.
  if (in.w >= 0) ::fcntl(in.w, F_SETFL, O_NONBLOCK);
  // Feed and drain together so that a chatty child never blocks on a full pipe.
  while (in.w >= 0 || out.r >= 0 || err.r >= 0) {
    pollfd fds[3];
    int n = 0;
    if (in.w >= 0) fds[n++] = {in.w, POLLOUT, 0};
    if (out.r >= 0) fds[n++] = {out.r, POLLIN, 0};
    if (err.r >= 0) fds[n++] = {err.r, POLLIN, 0};
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      // poll also sets POLLHUP and POLLERR unasked, so a closed pipe gets to the read or write
      // that notices it.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in.w) {
        ssize_t w = WriteNoSigpipe(in.w, to_write);
        if (w > 0) to_write.remove_prefix(static_cast<size_t>(w));
        // Closing after the last byte tells the child its input is over. A broken pipe ends the
        // feeding too, without failing Run.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || to_write.empty()) CloseFd(in.w);
        continue;
      }
      char buf[8192];
      ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      bool is_out = fds[i].fd == out.r;
      if (r <= 0) {
        CloseFd(is_out ? out.r : err.r);
        continue;
      }
      (is_out ? result.out : result.err).append(buf, static_cast<size_t>(r));
    }
  }
  // The pipes may close before the child exits, so this can still block.
  int ws = 0;
  while (::waitpid(pid, &ws, 0) < 0) {
    if (errno != EINTR) return Errorf("wait: {}", std::strerror(errno));
  }
  if (WIFSIGNALED(ws)) {
    result.exit_code = -1;
    result.signal = WTERMSIG(ws);
  } else {
    result.exit_code = WEXITSTATUS(ws);
  }
  return result;
}

std::string StatusText(const ProcessResult& result) {
  // Signal 9, which strsignal calls "Killed" on Linux, becomes "signal: killed".
  if (result.signal != 0) {
    const char* name = ::strsignal(result.signal);
    std::string text = name ? name : fmt::format("signal {}", result.signal);
    if (!text.empty()) text[0] = strings::AsciiLower(text[0]);
    return "signal: " + text;
  }
  return fmt::format("exit status {}", result.exit_code);
}

}  // namespace tq::os
