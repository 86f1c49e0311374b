#include "cli/pkg/cmd/utils/get_row.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "cli/pkg/cmd/utils/factory.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "cli/pkg/cmd/utils/run.h"
#include "lib/jsonpath/gjson.h"
#include "pkg/utils/render/render.h"

namespace tq::cmd::utils {

namespace render = ::tq::utils::render;

namespace {

// Below this the check after the last byte costs less than a thread.
constexpr size_t kWatchFrom = 256 << 10;
// The thread is woken once this much more has arrived.
constexpr size_t kWakeEvery = 128 << 10;

}  // namespace

struct JsonAsItArrives::Check {
  // With the lock held: waits for a running check, then forgets the text.
  void Forget(std::unique_lock<std::mutex>& lock) {
    idle.wait(lock, [this] { return !busy; });
    base = nullptr;
    size = woken_at = 0;
    state = jsonpath::ValidState();
  }

  void Loop() {
    std::unique_lock lock(mu);
    size_t fed = 0;
    const char* fed_base = nullptr;
    for (;;) {
      wake.wait(lock,
                [&] { return stop || (base != nullptr && (base != fed_base || size > fed)); });
      if (stop) return;
      const char* at = base;
      const size_t n = size;
      busy = true;
      lock.unlock();
      state.Feed(std::string_view(at, n));
      lock.lock();
      busy = false;
      fed = n;
      fed_base = at;
      idle.notify_all();
    }
  }

  std::mutex mu;
  std::condition_variable wake, idle;
  std::thread thread;
  const char* base = nullptr;
  size_t size = 0, woken_at = 0;
  bool busy = false, stop = false;
  jsonpath::ValidState state;
};

JsonAsItArrives::JsonAsItArrives() : check_(std::make_unique<Check>()) {}

JsonAsItArrives::~JsonAsItArrives() { Stop(); }

void JsonAsItArrives::Grow(std::string_view body) {
  Check& c = *check_;
  std::unique_lock lock(c.mu);
  if (c.stop || (c.base == nullptr && body.size() < kWatchFrom)) return;
  if (body.data() != c.base) {
    // Another text: what was checked is not this one.
    c.Forget(lock);
    c.base = body.data();
  }
  c.size = body.size();
  if (!c.thread.joinable()) {
    // Called from the transfer's C callbacks: nothing may be thrown out.
    try {
      c.thread = std::thread([&c] { c.Loop(); });
    } catch (const std::system_error&) {
      c.stop = true;  // Finish checks the whole text
    }
  } else if (c.size - c.woken_at >= kWakeEvery) {
    c.woken_at = c.size;
    lock.unlock();
    c.wake.notify_one();
  }
}

void JsonAsItArrives::Reset() {
  std::unique_lock lock(check_->mu);
  check_->Forget(lock);
}

void JsonAsItArrives::Stop() {
  Check& c = *check_;
  {
    std::lock_guard lock(c.mu);
    if (c.stop) return;
    c.stop = true;
  }
  c.wake.notify_one();
  if (c.thread.joinable()) c.thread.join();
}

bool JsonAsItArrives::Finish(std::string_view all) {
  Stop();
  const Check& c = *check_;
  if (c.base == nullptr || all.data() != c.base || all.size() < c.size) {
    return jsonpath::Valid(all);
  }
  return check_->state.Finish(all);
}

Result<void> GetAndRenderRow(Factory& f, std::string_view row_name, const std::string& name,
                             const std::string& output, bool headers) {
  Resource row = f.Resources().MustLookup(row_name);
  JsonAsItArrives check;
  auto req = f.ClientWithResource(row);
  if (!name.empty()) req.Name(name);
  if (output != "yaml") req.WatchBody(&check);
  TQ_TRY(req.Get().Error());
  return RenderAnswer(f.Writer(), req.TakeBody(), ConvertColumnsToRender(row.printer), output,
                      headers, name.empty(), &check);
}

Result<void> GetAndRenderWithRow(Factory& f, const Resource& row, client::RestInterface& req,
                                 const std::string& output, bool headers, bool all_workspaces,
                                 bool list) {
  // The request outlives the check: it is let go before the check goes.
  JsonAsItArrives check;
  if (output != "yaml") req.WatchBody(&check);
  auto got = req.Get().Error();
  req.WatchBody(nullptr);
  TQ_TRY(got);
  std::vector<Column> columns = row.printer;
  if (all_workspaces) columns.push_back({"Workspace", "metadata.namespace", "workspace"});
  return RenderAnswer(f.Writer(), req.TakeBody(), ConvertColumnsToRender(columns), output, headers,
                      list, &check);
}

Result<void> RenderAnswer(std::ostream& out, std::string body,
                          std::vector<render::PrinterColumnFunc> columns, const std::string& output,
                          bool headers, bool list, JsonAsItArrives* check) {
  auto renderer = render::Render();
  renderer->Writer(&out)
      .ShowHeaders(headers)
      .Format(output)
      .Resource([&body]() -> Result<std::string> { return std::move(body); })
      .Printer(std::move(columns));
  if (list) renderer->Foreach("items");
  if (check == nullptr) return renderer->Do();
  renderer->Validity([check](std::string_view text) { return check->Finish(text); });
  auto done = renderer->Do();
  // Before the renderer lets the text go (a YAML answer is never judged).
  check->Stop();
  return done;
}

}  // namespace tq::cmd::utils
