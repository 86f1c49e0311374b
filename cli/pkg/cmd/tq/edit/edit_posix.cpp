/*
 * While a RemoveOnTermination lives, SIGTERM and SIGHUP unlink its path before the process dies.
 * Constructor, destructor and handler share one static buffer, and an empty string there means
 * nothing is armed.
 */
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "cli/pkg/cmd/tq/edit/edit.h"
#include "lib/os/signal.h"

namespace tq::cmd::edit {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP};
// Read by the handler, so fixed storage: no allocation happens there.
char g_path[PATH_MAX];
struct sigaction g_old[2];

void RemoveAndDie(int sig) {
  if (g_path[0] != '\0') ::unlink(g_path);
  os::DieOfSignal(sig);
}

}  // namespace

const std::string_view kDefaultEditor = "vi";
const std::string_view kDefaultShell = "/bin/sh";

RemoveOnTermination::RemoveOnTermination(const std::string& path) {
  // A path that does not fit together with its NUL arms nothing.
  if (path.size() >= sizeof g_path) return;
  // Filled before the handlers go in, so neither can run against a half-written path.
  std::memcpy(g_path, path.c_str(), path.size() + 1);
  struct sigaction act {};
  act.sa_handler = RemoveAndDie;
  sigemptyset(&act.sa_mask);
  for (size_t i = 0; i < 2; ++i) ::sigaction(kSignals[i], &act, &g_old[i]);
}

RemoveOnTermination::~RemoveOnTermination() {
  if (g_path[0] == '\0') return;
  for (size_t i = 0; i < 2; ++i) ::sigaction(kSignals[i], &g_old[i], nullptr);
  g_path[0] = '\0';
}

}  // namespace tq::cmd::edit
