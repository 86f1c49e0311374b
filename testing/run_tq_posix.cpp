/*
 * Starts child processes and collects how they ended. RunProcess prepares the environment and
 * arguments, forks, then feeds stdin and drains both outputs in one poll loop before it reaps the
 * child, with a single deadline over both stages. ServerProcess instead leaves its child running
 * after reading one line from it, and Stop signals and reaps it later. Everything that allocates
 * is done before the fork, since the child may do little before exec.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "testing/run_tq.h"

extern char** environ;

namespace tq::testing {
namespace {

// Filters only what is inherited; the caller can still set any of these names through options.env.
bool DroppedFromParent(std::string_view name) {
  if (name.starts_with("TESSARY_")) return true;
  static constexpr std::string_view kDropped[] = {"HOME",        "http_proxy", "https_proxy",
                                                  "all_proxy",   "no_proxy",   "HTTP_PROXY",
                                                  "HTTPS_PROXY", "ALL_PROXY",  "NO_PROXY"};
  for (auto d : kDropped) {
    if (name == d) return true;
  }
  return false;
}

// Resetting to -1 makes repeated calls harmless and marks the pipe as done for the poll loop.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

Result<RunResult> RunProcess(RunOptions options) {
  if (options.binary.empty()) return Error("run: no program given");
  // Writing stdin to a child that already quit must not kill the test.
  static std::once_flag once;
  // Ignoring the signal holds for the whole process and turns such a write into an EPIPE error. An
  // ignored signal stays ignored across exec, so the child restores the default.
  std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });

  RunResult result;
  if (options.home.empty()) {
    TQ_ASSIGN_OR_RETURN(TempDir dir, TempDir::Create("tq-home"));
    result.home_dir = std::make_shared<TempDir>(std::move(dir));
    options.home = result.home_dir->Path();
  }
  result.home = options.home;
  result.config = options.config.empty() ? options.home + "/.tessary/config" : options.config;

  // The environment, as NAME=value texts.
  std::vector<std::pair<std::string, std::string>> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name(entry.substr(0, eq));
    if (DroppedFromParent(name)) continue;
    env.emplace_back(std::move(name), std::string(entry.substr(eq + 1)));
  }
  // Removes before adding, so each name set appears once and the last value wins: EXTRA=x then
  // EXTRA=y leaves only y.
  auto set = [&env](const std::string& name, const std::string& value) {
    std::erase_if(env, [&](const auto& kv) { return kv.first == name; });
    env.emplace_back(name, value);
  };
  set("HOME", options.home);
  set("TESSARY_CONFIG", result.config);
  for (const auto& [k, v] : options.env) set(k, v);
  // Runs last, so it removes even names set by options.env or the defaults.
  for (const auto& name : options.unset_env) {
    std::erase_if(env, [&](const auto& kv) { return kv.first == name; });
  }
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  // Pointers are taken only once env_text is complete, because growing the vector would move the
  // strings. The same goes for argv_text below.
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text;
  argv_text.push_back(options.binary);
  for (const auto& a : options.args) argv_text.push_back(a);
  std::vector<char*> argv;
  for (auto& s : argv_text) argv.push_back(s.data());
  argv.push_back(nullptr);

  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  // Close-on-exec matters most for stdin: a child that kept a copy of the writing end would never
  // see the end of its own input. The copies made by dup2 do not carry the flag.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    for (int* p : {in, out, err}) {
      CloseFd(p[0]);
      CloseFd(p[1]);
    }
    return Errorf("run: pipe: {}", std::strerror(errno));
  }
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
  pid_t pid = fork();
  if (pid < 0) {
    for (int* p : {in, out, err}) {
      CloseFd(p[0]);
      CloseFd(p[1]);
    }
    return Errorf("run: fork: {}", std::strerror(errno));
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    signal(SIGPIPE, SIG_DFL);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The directory changes before exec, so a relative program path is resolved from the new one.
    if (cwd != nullptr && chdir(cwd) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The parent must drop the child's ends, or its reads from the outputs would never reach the
  // end.
  CloseFd(in[0]);
  CloseFd(out[1]);
  CloseFd(err[1]);
  if (options.on_start) options.on_start(static_cast<int>(pid));
  // A blocking write could hang both sides: the parent waiting for room in stdin while the child
  // waits for its output to be read.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  // With no input the child sees the end of its stdin at once.
  if (options.stdin_text.empty()) CloseFd(in[1]);

  size_t written = 0;
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  char buf[65536];
  while (out[0] >= 0 || err[0] >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // Output read so far is kept. The flag also makes the wait below block, which is fine once
      // the child is killed.
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    int n = 0;
    // Closed pipes are left out of fds, so positions vary. With stdout closed, stderr is at 0 and
    // stdin at 1; an index of -1 means not polled.
    int idx_out = -1, idx_err = -1, idx_in = -1;
    if (out[0] >= 0) {
      idx_out = n;
      fds[n++] = {out[0], POLLIN, 0};
    }
    if (err[0] >= 0) {
      idx_err = n;
      fds[n++] = {err[0], POLLIN, 0};
    }
    if (in[1] >= 0) {
      idx_in = n;
      fds[n++] = {in[1], POLLOUT, 0};
    }
    // Waits at most a second at a time, after which the deadline is checked again.
    int rc =
        poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<long>(left.count(), 1000)));
    if (rc < 0 && errno != EINTR) break;
    if (rc <= 0) continue;
    auto drain = [&](int idx, int& fd, std::string& sink) {
      // Any event leads to a read, a hang-up included: data still in the pipe comes out first, and
      // a read of 0 then closes it.
      if (idx < 0 || fds[idx].revents == 0) return;
      ssize_t got = read(fd, buf, sizeof buf);
      if (got > 0) {
        sink.append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        CloseFd(fd);
      }
    };
    drain(idx_out, out[0], result.out);
    drain(idx_err, err[0], result.err);
    if (idx_in >= 0 && fds[idx_in].revents != 0) {
      // The child no longer reads its input, so the rest of it is dropped without failing the run.
      if (fds[idx_in].revents & (POLLERR | POLLHUP)) {
        CloseFd(in[1]);
      } else {
        ssize_t put =
            write(in[1], options.stdin_text.data() + written, options.stdin_text.size() - written);
        // A write may take only part of the text, and the next round goes on from there. Closing
        // after the last byte is what tells the child its input has ended.
        if (put > 0) written += static_cast<size_t>(put);
        if ((put < 0 && errno != EAGAIN && errno != EINTR) ||
            written == options.stdin_text.size()) {
          CloseFd(in[1]);
        }
      }
    }
  }
  CloseFd(in[1]);
  CloseFd(out[0]);
  CloseFd(err[0]);
  // The child may have closed its outputs and still run: the limit holds.
  int status = 0;
  while (true) {
    // Before the deadline this only asks and then sleeps 2 ms, so the limit can still be enforced.
    // After a kill from the poll loop it blocks until the child is reaped.
    pid_t done = waitpid(pid, &status, result.timed_out ? 0 : WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return Errorf("run: wait: {}", std::strerror(errno));
    if (done == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        result.timed_out = true;
        kill(pid, SIGKILL);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
    // A program may itself exit with 127, so this counts as a failed exec only when nothing was
    // printed and the file is not executable.
    if (result.exit_code == 127 && !result.timed_out && result.out.empty() && result.err.empty() &&
        access(options.binary.c_str(), X_OK) != 0) {
      return Errorf("run: cannot execute {}", options.binary);
    }
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

Result<std::unique_ptr<ServerProcess>> ServerProcess::Start(const std::string& program,
                                                            const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return Errorf("pipe: {}", std::strerror(errno));
  std::unique_ptr<ServerProcess> p(new ServerProcess());
  p->pid_ = fork();
  if (p->pid_ < 0) {
    close(out[0]);
    close(out[1]);
    return Errorf("fork: {}", std::strerror(errno));
  }
  if (p->pid_ == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // With the parent's copy closed, the read below ends if the child quits without printing a line.
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  constexpr std::string_view kPrefix = "listening on ";
  // Returning here destroys `p`, whose destructor stops and reaps the child.
  if (!line.starts_with(kPrefix)) return Errorf("{} did not start: {}", program, line);
  p->url_ = line.substr(kPrefix.size());
  return p;
}

int ServerProcess::Stop() {
  // Also guards kill: a pid of -1 would signal every process it may, and 0 the caller's own group.
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  // The number may be reused once the child is reaped, so a later Stop must not signal it.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ServerProcess::~ServerProcess() { Stop(); }

}  // namespace tq::testing
