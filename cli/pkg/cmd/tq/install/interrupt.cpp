#include "cli/pkg/cmd/tq/install/interrupt.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "lib/os/file.h"
#include "lib/os/signal.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tq::cmd::install {

struct ResumeOnInterrupt::Impl {
  // Declared before the thread, so the thread is stopped and joined first.
  std::unique_ptr<os::SignalWatcher> watcher;
  std::jthread task;
};

ResumeOnInterrupt::ResumeOnInterrupt() : impl_(std::make_unique<Impl>()) {
  auto w = os::SignalWatcher::Start();
  if (!w) return;
  impl_->watcher = std::move(*w);
  impl_->task = std::jthread([watcher = impl_->watcher.get()](std::stop_token stop) {
    std::optional<int> sig = watcher->Wait(stop);
    if (!sig) return;
    // A half-written installation file (the secrets one among them) must
    // not stay behind as a temporary file.
    os::RemovePendingTemporaries();
    // Straight to the descriptor: the main thread may be inside a stream
    // write. The leading line end closes a progress line left open.
    const std::string line = std::string("\n") + kInterruptedLine + "\n";
#ifdef _WIN32
    (void)::_write(2, line.data(), static_cast<unsigned>(line.size()));
    std::_Exit(1);
#else
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
    // Ends the process as the signal would have, so a calling shell sees it.
    os::DieOfSignal(*sig);
#endif
  });
}

ResumeOnInterrupt::~ResumeOnInterrupt() = default;

}  // namespace tq::cmd::install
