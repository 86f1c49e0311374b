/*
 * Runs one external program until it exits or the context ends. The child reads from /dev/null and
 * writes both outputs into one pipe; a single loop then watches the context, drains the pipe and
 * polls for the exit, so none of the three waits long on another. A cancelled run returns an
 * error, a finished one its exit code and the text collected.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/getter/internal.h"

extern char** environ;

namespace tq::getter::internal {

Result<RunResult> RunCancellable(const std::vector<std::string>& argv, const std::string& dir,
                                 const std::vector<std::string>& extra_env, const Context& ctx) {
  if (argv.empty()) return Errorf("no program given");
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Errorf("pipe: {}", std::strerror(errno));

  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& x : extra_env) {
      // The "=" is part of the comparison, so "PATH=" doesn't match "PATHEXT=". Inherited entries
      // of the same name are dropped, leaving the child one value.
      if (entry.substr(0, entry.find('=') + 1) == std::string_view(x).substr(0, x.find('=') + 1))
        replaced = true;
    }
    if (!replaced) env_store.emplace_back(entry);
  }
  env_store.insert(env_store.end(), extra_env.begin(), extra_env.end());
  // These point into env_store and argv_store, which must not change until the spawn is done.
  std::vector<char*> envp, args;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_store = argv;
  for (auto& a : argv_store) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that ending it also ends git's helpers.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // While the parent held the write end, reading would never reach the end of the pipe.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return Errorf("exec: {:?}: {}", argv[0], std::strerror(rc));
  }

  RunResult result;
  bool open = true;
  bool killed = false;
  int status = 0;
  while (true) {
    if (!killed && ctx.IsDone()) {
      // The negative pid addresses the whole group, whose id is the child's pid.
      kill(-pid, SIGKILL);
      killed = true;
    }
    if (open) {
      pollfd p{fds[0], POLLIN, 0};
      int n = poll(&p, 1, 50);
      if (n > 0) {
        char buf[4096];
        ssize_t got = read(fds[0], buf, sizeof buf);
        if (got > 0) {
          // Text past about 1 MiB is read and dropped; left unread, it would fill the pipe and
          // block the child.
          if (result.err.size() < (1 << 20)) result.err.append(buf, static_cast<size_t>(got));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
          open = false;
        }
      }
    } else {
      usleep(20000);
    }
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) break;
  }
  // Collects what was still in the pipe at exit. The zero timeout keeps a surviving helper that
  // holds the pipe open from blocking this.
  while (open) {
    pollfd p{fds[0], POLLIN, 0};
    char buf[4096];
    ssize_t got = poll(&p, 1, 0) > 0 ? read(fds[0], buf, sizeof buf) : 0;
    if (got <= 0) break;
    if (result.err.size() < (1 << 20)) result.err.append(buf, static_cast<size_t>(got));
  }
  close(fds[0]);
  if (killed) {
    Result<void> err = ctx.Err();
    return err.ok() ? Error(ErrCanceled) : err.error();
  }
  // A child ended by a signal has no exit code and reports -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace tq::getter::internal
