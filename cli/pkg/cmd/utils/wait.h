// The waits: the platform accepts an object at once and reconciles it
// later, so commands that create, update or delete poll the object every
// 5 seconds and tell the user what happens. Every wait sleeps on the clock
// of its context (the background context unless WithContext says
// otherwise), so tests of 20-minute waits take no real time.
//
//   auto req = f.ClientWithWorkspaceResource("dev", row);
//   req.Payload(cluster);
//   TQ_TRY(WaitForCreation(req, {WithNoWait(no_wait), WithForce(force)}));
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/pkg/cmd/utils/progress.h"
#include "lib/base/context.h"
#include "lib/base/result.h"

namespace tq::kube {
class Unstructured;
}
namespace tq::apis::core::v1alpha1 {
class Object;
struct WorkspaceKey;
}  // namespace tq::apis::core::v1alpha1
namespace tq::client {
class Interface;
class RestInterface;
class TQClient;
}  // namespace tq::client

namespace tq::cmd::utils {

struct ResourceDocument;

// How a wait that returned success ended: the object reported "Success",
// it was only requested (no waiting), or the wait stopped at its time limit
// or cancellation while the platform goes on.
enum class WaitOutcome { kReady, kRequested, kBackground };

// The options of WaitForCreation, WaitForDeletion and WaitForObjectSuccess;
// every wait starts from these zero values.
struct WaitOpts {
  bool force = false;              // an existing object may be overwritten
  bool nowait = false;             // send and do not poll
  Duration timeout{0};             // polling limit; zero or less: 20 minutes
  bool use_create = false;         // send with POST instead of PUT
  std::ostream* writer = nullptr;  // wait lines; null: the process factory's writer
  bool quiet = false;              // no progress lines of the wait's own
  int max_tries = 0;               // tolerated "Failure"/"Warning" checks; zero or less: 5
  Context ctx;                     // the clock and cancellation of the polling
  WaitOutcome* outcome = nullptr;  // set on success, when asked for
  bool* written = nullptr;         // set once the platform accepted the write
};
using WaitOptionFunc = std::function<void(WaitOpts&)>;
using WaitOptions = std::vector<WaitOptionFunc>;

WaitOptionFunc WithNoWait(bool nowait);
WaitOptionFunc WithCreate();
WaitOptionFunc WithCreateOption(bool use_create);
WaitOptionFunc WithForce(bool force);
WaitOptionFunc WithTimeout(Duration timeout);
WaitOptionFunc WithMaxTries(int max_tries);
// The context whose clock the polling sleeps on and whose end stops it.
WaitOptionFunc WithContext(Context ctx);
// Where a successful wait says how it ended: callers that announce
// readiness must not do so for kRequested or kBackground.
WaitOptionFunc WithOutcome(WaitOutcome* outcome);
// Tells callers that undo work on failure whether the object was stored
// before the wait failed.
WaitOptionFunc WithWritten(bool* written);

// The object was accepted but needs something from the user; callers
// replace it with their own advice.
struct ActionRequiredError {
  std::string Message;
  const std::string& Text() const { return Message; }
};
bool IsActionRequiredError(const Error& err);

// Sends the request's payload (PUT to its name, POST when creation is
// asked for) and polls the object until "Success". An existing object is
// refused unless forced. Secrets are never polled. At the time limit the
// follow-up command is printed and the wait succeeds with the outcome
// kBackground. No signal is caught.
// The request is left named and without payload.
Result<void> WaitForCreation(client::RestInterface& req, const WaitOptions& opts = {});

// Sends DELETE for `name` and polls until a GET answers 404. While it
// polls, an interrupt or terminate signal ends the wait quietly with
// success; the signals are no longer caught once it returns.
Result<void> WaitForDeletion(client::RestInterface& req, const std::string& name,
                             const WaitOptions& opts = {});

// Polls an existing typed object through the typed client; lines go
// through `r` (none when null).
Result<void> WaitForObjectSuccess(const Context& ctx, CliProgressReporter* r, client::TQClient& c,
                                  const apis::core::v1alpha1::Object& object,
                                  const WaitOptions& opts = {});

// Polls every document's object until each reports "Success" or the
// timeout passes; then prints the objects not ready in `output` ("table"
// or empty: YAML) and fails with "not all resources ready after %v".
// Objects the platform stores but does not model (Secrets, ConfigMaps)
// count as ready once read. A timeout of zero returns at once.
Result<void> WaitForReady(client::Interface& c, CliProgressReporter* r,
                          const std::vector<std::shared_ptr<ResourceDocument>>& documents,
                          const apis::core::v1alpha1::WorkspaceKey& workspace, Duration timeout,
                          bool show_progress, std::string_view output,
                          const Context& ctx = Background());

// The object as "yaml" or "json" through the reporter's plain line.
Result<void> RenderObject(CliProgressReporter& r, const apis::core::v1alpha1::Object& object,
                          std::string_view format);

}  // namespace tq::cmd::utils
