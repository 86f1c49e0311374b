/*
 * Implements the tool's helpers for downloads, temporary directories, random texts, file tests and
 * version sorting. Download is the involved one: it starts a fetch thread and watcher threads that
 * report into one mutex-guarded record, waits for the first result, then cancels and joins them
 * before it returns. MakeTempDir builds its names with RandomWithCharset, which draws from a
 * single generator seeded once per process.
 */
#include "loamstack-controller/pkg/utils/utils.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "lib/getter/getter.h"
#include "lib/os/file.h"
#include "lib/os/fs_path.h"
#include "lib/os/signal.h"
#include "pkg/utils/version/semver.h"

namespace tq::loamstack::utils {
namespace {

constexpr std::string_view kCharset =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::mt19937_64& Random() {
  static std::mt19937_64 rng(std::random_device{}());
  return rng;
}

}  // namespace

std::string RandomWithCharset(size_t length, std::string_view charset) {
  std::string out;
  // With no characters to draw from, size() - 1 would wrap round to the largest size_t and the
  // index would run past the end.
  if (charset.empty()) return out;
  // Both bounds are included: for the 62 characters of kCharset the index runs from 0 to 61.
  std::uniform_int_distribution<size_t> pick(0, charset.size() - 1);
  for (size_t i = 0; i < length; ++i) out += charset[pick(Random())];
  return out;
}

Result<std::string> MakeTempDir() {
  // When no directory was made, the next round tries a new random name. An error from MkdirNew
  // returns at once, so a missing or read-only parent does not use up the 100 attempts.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string p =
        os::PathString(os::FsPath(os::TempDir()) / ("lmctl-" + RandomWithCharset(10, kCharset)));
    TQ_ASSIGN_OR_RETURN(bool made, os::MkdirNew(p, 0700));
    if (made) return p;
  }
  return Errorf("could not make a temporary directory");
}

Result<bool> FileExists(const std::string& path) {
  std::error_code ec;
  auto st = std::filesystem::status(os::FsPath(path), ec);
  if (ec) {
    // A missing path, or one that runs through a plain file, is an answer and not a failure. Other
    // errors, such as a denied search permission, leave the question open and are returned.
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
      return false;
    }
    return Errorf("stat {}: {}", path, ec.message());
  }
  return !std::filesystem::is_directory(st);
}

Result<std::vector<std::string>> SortSemverVersions(const std::vector<std::string>& versions) {
  // The original text travels with its parsed version, so the caller gets v1.2 back as written and
  // not in a normalised form.
  std::vector<std::pair<::tq::utils::version::Version, std::string>> parsed;
  for (const auto& v : versions) {
    TQ_ASSIGN_OR_RETURN(auto p, ::tq::utils::version::ParseVersion(v));
    parsed.emplace_back(std::move(p), v);
  }
  // Stable sorting keeps texts that compare equal, such as v1.0.0 and 1.0.0, in their input order.
  std::stable_sort(parsed.begin(), parsed.end(), [](const auto& a, const auto& b) {
    return ::tq::utils::version::Compare(a.first, b.first) < 0;
  });
  std::vector<std::string> out;
  for (auto& [_, text] : parsed) out.push_back(std::move(text));
  return out;
}

Result<void> Download(const Context& ctx, std::string source, const std::string& dst) {
  std::error_code ec;
  std::string pwd = std::filesystem::current_path(ec).string();
  if (ec) return Errorf("getwd: {}", ec.message());
  // A leading scheme of 7 or 8 characters is cut off before the getter sees the source. A forced
  // form such as git::https does not start with http and passes unchanged.
  if (source.starts_with("http")) {
    if (source.starts_with("http://")) source.erase(0, 7);
    if (source.starts_with("https://")) source.erase(0, 8);
  }

  // The fetch runs on its own thread under a child context, so that a
  // signal or the caller's context can end it (and the git it runs).
  Context fetch_ctx = WithCancel(ctx);
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<void>> fetched;
    std::optional<int> signal;
  };
  auto shared = std::make_shared<Shared>();

  // The watcher lives only as long as the download: afterwards the
  // signals end the process again as usual.
  auto watcher = os::SignalWatcher::Start();
  std::jthread signals;
  // Without a signal watcher the download still runs; only the caller's context can then cut it
  // short.
  if (watcher.ok()) {
    // The thread uses a plain pointer to the watcher, so it must be joined before watcher is
    // destroyed.
    signals = std::jthread([shared, w = watcher->get()](std::stop_token stop) {
      auto sig = w->Wait(stop);
      if (!sig) return;
      std::lock_guard lock(shared->mu);
      shared->signal = *sig;
      shared->cv.notify_all();
    });
  }
  std::jthread fetch([shared, fetch_ctx, source, dst, pwd] {
    getter::Request req;
    req.src = source;
    req.dst = dst;
    req.pwd = pwd;
    req.ctx = fetch_ctx;
    Result<void> r = getter::Get(req);
    std::lock_guard lock(shared->mu);
    shared->fetched = std::move(r);
    shared->cv.notify_all();
  });
  std::jthread context_watch([shared, ctx](std::stop_token stop) {
    // Waiting in slices of 50 ms lets the loop notice a stop request, so the final join is not
    // held up until the context ends.
    while (!stop.stop_requested()) {
      if (ctx.WaitUntil(std::chrono::system_clock::now() + std::chrono::milliseconds(50))) {
        // Taking the mutex keeps this wake-up from falling between the waiter's test of
        // ctx.IsDone() and its going to sleep, where it would be lost.
        std::lock_guard lock(shared->mu);
        shared->cv.notify_all();
        return;
      }
    }
  });

  Result<void> outcome = Ok();
  {
    std::unique_lock lock(shared->mu);
    shared->cv.wait(lock, [&] { return shared->fetched || shared->signal || ctx.IsDone(); });
    // A finished fetch is looked at first, so its result stands even if a signal or the context's
    // end came at the same moment.
    if (shared->fetched) {
      if (!shared->fetched->ok())
        outcome = Errorf("failed to download the source: {}", shared->fetched->error().Text());
    } else if (shared->signal) {
      outcome = Errorf("received a signal, cancelling the download");
    } else {
      outcome = Errorf("download has timed out or cancelled the download");
    }
  }
  // Stop the fetch and wait for it, so nothing writes into the directory
  // after we return.
  fetch_ctx.Cancel();
  fetch.join();
  if (signals.joinable()) {
    signals.request_stop();
    signals.join();
  }
  context_watch.request_stop();
  context_watch.join();
  return outcome;
}

}  // namespace tq::loamstack::utils
