/*
 * Follows an object on the platform after a create, update or delete until it reaches the wanted
 * state. The option functions write into a WaitOpts, which Apply completes with defaults for the
 * creation, deletion and typed-object waits; WaitForReady takes plain parameters instead. The
 * creation and typed waits hand the statuses they read to a StatusJudge that lives for one wait,
 * and deletion looks for a 404. WaitForReady keeps a table with the last object read for each
 * document and renders those still not ready at the end.
 */
#include "cli/pkg/cmd/utils/wait.h"

#include <chrono>
#include <optional>
#include <thread>

#include "cli/pkg/cmd/utils/manifest.h"
#include "cli/pkg/cmd/utils/request.h"
#include "lib/base/clock.h"
#include "lib/base/gofmt.h"
#include "lib/base/retry.h"
#include "lib/base/strings.h"
#include "lib/json/json.h"
#include "lib/os/signal.h"
#include "pkg/apis/core/v1alpha1/references.h"
#include "pkg/client/client.h"
#include "pkg/client/errors.h"
#include "pkg/client/tqclient.h"
#include "pkg/schema/schema.h"
#include "pkg/utils/marshal/marshal.h"
#include "pkg/utils/retry/retry.h"

namespace tq::cmd::utils {
namespace {

namespace core = ::tq::apis::core::v1alpha1;
namespace retry = ::tq::utils::retry;

constexpr Duration kPollInterval = std::chrono::seconds(5);
// At one round every 5 seconds, this allows about 240 checks.
constexpr Duration kDefaultTimeout = std::chrono::minutes(20);
constexpr int kDefaultMaxTries = 5;

// Options run in list order, so the later of two that set the same field wins. Defaults are filled
// in afterwards, which means a timeout of zero waits 20 minutes here and does not skip the wait.
WaitOpts Apply(const WaitOptions& opts) {
  WaitOpts o;
  for (const auto& f : opts) f(o);
  if (o.timeout <= Duration::zero()) o.timeout = kDefaultTimeout;
  if (o.max_tries <= 0) o.max_tries = kDefaultMaxTries;
  return o;
}

CliProgressReporter Reporter(const WaitOpts& o) {
  if (o.writer != nullptr) return Progress({WithWriter(o.writer)});
  return Progress();
}

// Gives 0 for an error that carries no API answer. That matches none of the codes the callers
// compare with, so such an error counts as passing and the polling goes on.
int64_t StatusCode(const Error& err) {
  const client::APIError* api = client::AsAPIError(err);
  return api == nullptr ? 0 : api->code;
}

// The "Failure"/"Warning" tolerance shared by the creation and typed waits.
class StatusJudge {
 public:
  explicit StatusJudge(int max_tries) : max_tries_(max_tries) {}
  // Done, not yet, or the error that ends the wait.
  Result<bool> Judge(std::string_view status, std::string_view followup) {
    if (status == "Success") return true;
    if (status == "Failure" || status == "Warning") {
      // The count is compared before it is raised. With a limit of 5, six bad checks take it from
      // 0 to 6 and answer "not yet"; the seventh ends the wait with "after 6 status checks".
      if (failed_ > max_tries_) {
        return Errorf("resource has failed to provision after {} status checks", failed_);
      }
      ++failed_;
      return false;
    }
    // Ends the wait at first sight, with no tolerance. The payload keeps the typed error inside
    // the general one, which is how IsActionRequiredError recognizes it later.
    if (status == "ActionRequired") {
      ActionRequiredError e{fmt::format(
          "*** ACTION REQUIRED *** Resource provisioned as requested but action is now required "
          "from you, get status via $ {} -o yaml\n",
          followup)};
      return Error::WithPayload(e.Message, e);
    }
    // An empty or unlisted status means "not yet" and uses up none of the tolerance.
    return false;
  }

 private:
  int max_tries_;
  // Not reset by other statuses, so bad checks add up even when they do not follow one another.
  int failed_ = 0;
};

// Reads the inner text of {"status": {"status": "Success"}}. A missing or wrongly typed step gives
// "", which the judge takes as "not yet", so a new object without a status is no error.
std::string StatusText(const json::Value& object) {
  if (!object.is_object()) return "";
  auto status = object.find("status");
  if (status == object.end() || !status->is_object()) return "";
  auto text = status->find("status");
  return text != status->end() && text->is_string() ? text->get<std::string>() : "";
}

// What one round of the readiness wait knows about a document.
struct ObjWithStatus {
  std::string key;                        // display name
  std::unique_ptr<core::Object> current;  // absent: not a platform kind
  // Without a typed object there is no status to wait for, so it counts as ready. A typed object
  // that has no status yet does not.
  bool IsReady() const {
    if (!current) return true;
    const core::CommonStatus* s = current->GetCommonStatus();
    return s != nullptr && s->status == "Success";
  }
  std::string Status() const {
    const core::CommonStatus* s = current ? current->GetCommonStatus() : nullptr;
    return s == nullptr ? "" : std::string(s->status);
  }
};

// The document's object as read now, as its typed object. A kind the
// platform stores but does not model gives the decoder's Secret error.
Result<std::unique_ptr<core::Object>> GetLatestObject(client::Interface& c, ResourceDocument& doc,
                                                      const core::WorkspaceKey& workspace,
                                                      const Context& ctx) {
  auto req = ClientWithResource(c, doc.resource);
  TQ_TRY(SetNamespaceForRequest(req, doc, workspace));
  req.Context(ctx).Name(doc.object.GetName());
  if (auto r = req.Get().Error(); !r) {
    return r.error().Within("failed to get latest object: " + r.error().Text());
  }
  // Fields the typed form lacks are not refused: the server may know more
  // than this client.
  TQ_ASSIGN_OR_RETURN(schema::Decoded d, schema::DecodeJSON(req.Body()));
  if (d.IsPlatform()) return std::move(d.object);
  // These core kinds get a fixed error value that WaitForReady can match and accept, apart from
  // real decoding failures.
  if (d.form == schema::Form::kBuiltin && d.gvk.group.empty() && d.gvk.version == "v1" &&
      (d.gvk.kind == "Secret" || d.gvk.kind == "ConfigMap")) {
    return Error(schema::ErrSecretSupportedByAPI);
  }
  if (!d.registered) {
    return Errorf("no kind \"{}\" is registered for version \"{}\"", d.gvk.kind,
                  d.gvk.GetGroupVersion().String());
  }
  return Error("unable to parse object as a Tessary CRD");
}

// Chooses the kind of line from the status; a missing status prints as not yet ready. It only
// reports: a "Failure" shown here does not stop WaitForReady, which keeps polling that object
// until its deadline.
void PrintObjStatus(CliProgressReporter& r, const std::string& name, const core::Object& object) {
  const core::CommonStatus* s = object.GetCommonStatus();
  std::string status = s ? std::string(s->status) : "";
  std::string message = s ? s->message : "";
  if (status == "Success") {
    r.Success("Resource ready {}: {}", name, message);
  } else if (status == "Failure" || status == "Error") {
    r.Error("Resource error {}: {}", name, message);
  } else if (status == "ActionRequired") {
    r.Warn("Resource requires intervention {}: {}", name, message);
  } else {
    r.Step("Resource not yet ready {}: {}", name, message);
  }
}

}  // namespace

WaitOptionFunc WithNoWait(bool nowait) {
  return [nowait](WaitOpts& o) { o.nowait = nowait; };
}
WaitOptionFunc WithCreate() {
  return [](WaitOpts& o) { o.use_create = true; };
}
WaitOptionFunc WithCreateOption(bool use_create) {
  return [use_create](WaitOpts& o) { o.use_create = use_create; };
}
WaitOptionFunc WithForce(bool force) {
  return [force](WaitOpts& o) { o.force = force; };
}
WaitOptionFunc WithTimeout(Duration timeout) {
  return [timeout](WaitOpts& o) { o.timeout = timeout; };
}
WaitOptionFunc WithMaxTries(int max_tries) {
  return [max_tries](WaitOpts& o) { o.max_tries = max_tries; };
}
WaitOptionFunc WithContext(Context ctx) {
  return [ctx](WaitOpts& o) { o.ctx = ctx; };
}
// Keeps the pointer, so the flag must live until the wait returns.
WaitOptionFunc WithWritten(bool* written) {
  return [written](WaitOpts& o) { o.written = written; };
}

WaitOptionFunc WithOutcome(WaitOutcome* outcome) {
  return [outcome](WaitOpts& o) { o.outcome = outcome; };
}

bool IsActionRequiredError(const Error& err) { return As<ActionRequiredError>(err) != nullptr; }

// Checks the payload, probes for an existing object, writes, then polls. An error from the payload
// checks or the probe returns before the write is sent; later errors can come from the write or
// from the waiting, and the written flag tells these apart.
Result<void> WaitForCreation(client::RestInterface& req, const WaitOptions& opts) {
  WaitOpts o = Apply(opts);
  const auto& payload = req.GetPayload();
  if (!payload || payload->empty()) return Error("missing object");
  auto parsed = json::Parse(*payload);
  if (!parsed || !parsed->is_object() || !parsed->contains("metadata") ||
      !(*parsed)["metadata"].is_object()) {
    return Error("object does not implement metav1.Object");
  }
  kube::Unstructured object(std::move(*parsed));
  if (object.GetKind().empty() || object.GetAPIVersion().empty()) {
    return Error("object is not a runtime.Object");
  }
  const std::string name = object.GetName();
  const std::string kind = object.GetKind();
  const std::string self = GetUnstructuredSelfLink(object);
  req.Context(o.ctx);

  json::Value scratch;
  auto probe = req.Duplicate();
  // The probe is a plain GET: no body, and the caller's result untouched.
  probe.RawPayload("").Result(&scratch).Context(o.ctx).Name(name);
  TQ_ASSIGN_OR_RETURN(bool exists, probe.Exists());
  if (exists) {
    if (!o.force) {
      return Errorf("{} Resource {} already exists, please edit instead", IconWarn, Quote(self));
    }
    // A POST would ask for a second object of the same name, so an allowed overwrite goes out as a
    // PUT even when creation was requested.
    o.use_create = false;
  }

  if (o.use_create) {
    TQ_TRY(req.Create().Error());
  } else {
    TQ_TRY(req.Name(name).Update().Error());
  }
  // Set before any polling, so it stays true if the wait itself fails.
  if (o.written != nullptr) *o.written = true;
  // Secrets report no status: nothing to wait for.
  if (kind == "Secret") o.nowait = true;

  // Used on the successful returns only; an error leaves the caller's outcome as it was.
  auto ended = [&o](WaitOutcome how) {
    if (o.outcome != nullptr) *o.outcome = how;
    return Ok();
  };
  CliProgressReporter out = Reporter(o);
  if (o.nowait) {
    if (!o.quiet) out.Printf("{} Successfully requested the resource {}\n", IconGood, Quote(self));
    return ended(WaitOutcome::kRequested);
  }
  if (!o.quiet) {
    out.Printf("{} Waiting for resource {} to provision (background with ctrl-c)\n", IconPending,
               Quote(self));
  }
  // For kind "Cluster", name "c1" and workspace "dev" this gives "tq get cluster c1 -w dev". A
  // parameter the request does not hold is left out.
  std::string followup = "tq get " + strings::ToLower(kind);
  if (auto n = req.HasParameter("name")) followup += " " + *n;
  if (auto ws = req.HasParameter("workspace")) followup += " -w " + *ws;

  StatusJudge judge(o.max_tries);
  json::Value current;
  auto check = [&]() -> Result<bool> {
    // The request still carries the object that was written, so the payload is cleared before it
    // is reused as a GET.
    req.RawPayload("").Name(name).Result(&current);
    // Emptied before each read, so an answer without a body cannot leave the previous round's
    // status to be judged again.
    current = json::Value();
    auto r = req.Get().Error();
    if (!r) {
      int64_t code = StatusCode(r.error());
      // Waiting will not cure a refused login, a missing permission or a disallowed method, so
      // these end the wait. Other failures, a 404 among them, count as "not yet" and are tried
      // again.
      if (code == 401 || code == 403 || code == 405) return r.error();
      return false;
    }
    return judge.Judge(StatusText(current), followup);
  };
  auto waited = retry::WaitUntilComplete(o.ctx, o.timeout, kPollInterval, check);
  if (waited) {
    if (!o.quiet)
      out.Printf("{} Successfully provisioned the resource: {}\n", IconGood, Quote(name));
    return ended(WaitOutcome::kReady);
  }
  const Error& err = waited.error();
  // The time limit arrives here as well as a cancellation, and neither fails the command. The line
  // is printed even when quiet is set, since it tells the user how to follow up.
  if (Is(err, retry::ErrCancelled)) {
    out.Printf("\nOperation will background, get status via $ {}\n", followup);
    return ended(WaitOutcome::kBackground);
  }
  // Returned without the "unable to provision" prefix, so its advice stands alone.
  if (IsActionRequiredError(err)) return err;
  return err.Within(fmt::format("unable to provision resource: {}, check status via: {} - err - {}",
                                Quote(name), followup, err.Text()));
}

Result<void> WaitForDeletion(client::RestInterface& req, const std::string& name,
                             const WaitOptions& opts) {
  WaitOpts o = Apply(opts);
  req.Context(o.ctx).Name(name);
  // A refused DELETE returns here, before any polling and before signals are caught.
  TQ_TRY(req.Delete().Error());
  CliProgressReporter out = Reporter(o);
  if (o.nowait) {
    if (!o.quiet) {
      out.Printf("{} Successfully requested resource {} to be deleted\n", IconGood, Quote(name));
    }
    return Ok();
  }
  // A derived context, so an interrupt stops this wait without cancelling the caller's own
  // context.
  Context ctx = WithCancel(o.ctx);
  Result<void> waited = Ok();
  {
    // The watcher lives exactly as long as the polling: declared before the
    // thread, so the thread is stopped and joined first. It starts before
    // the waiting line, so an interrupt right after the line is caught.
    std::unique_ptr<os::SignalWatcher> watcher;
    // If the watcher cannot start, the deletion is still polled, only without catching signals;
    // the thread object then stays empty.
    if (auto w = os::SignalWatcher::Start()) watcher = std::move(*w);
    std::jthread task;
    if (watcher) {
      task = std::jthread([&watcher, ctx](std::stop_token stop) {
        if (watcher->Wait(stop)) ctx.Cancel();
      });
    }
    if (!o.quiet) out.Printf("{} Waiting for resource {} to delete\n", IconPending, Quote(name));
    req.Context(ctx);
    auto check = [&]() -> Result<bool> {
      req.RawPayload("");
      auto r = req.Get().Error();
      // The reverse of the creation check: a successful GET means the object is still there, and
      // 404 is the goal. A 401 or 403 ends the wait with an error, while others, such as a 500,
      // are tried again.
      if (r) return false;
      int64_t code = StatusCode(r.error());
      if (code == 404) return true;
      if (code == 401 || code == 403) return r.error();
      return false;
    };
    waited = retry::WaitUntilComplete(ctx, o.timeout, kPollInterval, check);
  }
  // The polling context may be cancelled by now, so the request gets the caller's context back for
  // later use.
  req.Context(o.ctx);
  if (waited) {
    if (!o.quiet) out.Printf("{} Resource {} has been deleted\n", IconGood, Quote(name));
    return Ok();
  }
  // An interrupt or the end of the time: the platform finishes on its own.
  if (Is(waited.error(), retry::ErrCancelled)) return Ok();
  return waited;
}

Result<void> WaitForObjectSuccess(const Context& ctx, CliProgressReporter* r, client::TQClient& c,
                                  const core::Object& object, const WaitOptions& opts) {
  WaitOpts o = Apply(opts);
  const std::string path(object.APIPath());
  const std::string& name = object.GetName();
  if (o.nowait) {
    if (!o.quiet && r) r->Success("Successfully requested the resource {}/{}", path, name);
    return Ok();
  }
  if (!o.quiet && r) {
    r->Step("Waiting for resource {}/{} to provision (background with ctrl-c)", path, name);
  }
  std::string followup = fmt::format("tq get {} {}", path, name);
  // An object without a namespace gets no -w part.
  if (!object.GetNamespace().empty()) followup += " -w " + core::Workspace(object);

  StatusJudge judge(o.max_tries);
  auto key = client::ObjectKeyFromObject(object);
  auto check = [&]() -> Result<bool> {
    // Each read fills a new clone, which gives Get an object of the right concrete type and leaves
    // the caller's object unchanged.
    auto copy = object.Clone();
    auto got = c.Get(ctx, key, *copy);
    if (!got) {
      int64_t code = StatusCode(got.error());
      if (code == 401 || code == 403 || code == 405) return got.error();
      return false;
    }
    const core::CommonStatus* s = copy->GetCommonStatus();
    // An object with no status yet is polled again without asking the judge.
    if (s == nullptr) return false;
    return judge.Judge(std::string(s->status), followup);
  };
  // The polling sleeps on the options' context; each read runs under the
  // caller's.
  auto waited = retry::WaitUntilComplete(o.ctx, o.timeout, kPollInterval, check);
  if (waited) {
    if (!o.quiet && r) r->Success("Successfully provisioned the resource: {}/{}", path, name);
    return Ok();
  }
  const Error& err = waited.error();
  if (Is(err, retry::ErrCancelled)) {
    // Only a null reporter silences this line; quiet does not.
    if (r) {
      r->Printf(
          "\nResource {}/{} has not yet reached success status, operation will continue in the "
          "background, get status via $ {}\n",
          path, name, followup);
    }
    return Ok();
  }
  if (IsActionRequiredError(err)) return err;
  return err.Within(
      fmt::format("unable to provision resource: {}/{}, check status via: {} - err - {}", path,
                  name, followup, err.Text()));
}

Result<void> WaitForReady(client::Interface& c, CliProgressReporter* r,
                          const std::vector<std::shared_ptr<ResourceDocument>>& documents,
                          const core::WorkspaceKey& workspace, Duration timeout, bool show_progress,
                          std::string_view output, const Context& ctx) {
  if (timeout == Duration::zero()) return Ok();
  // Lives to the end of the function because `out` may refer to it.
  CliProgressReporter fallback = Progress();
  CliProgressReporter& out = r ? *r : fallback;
  Clock& clock = ctx.GetClock();
  // Measured on the clock that the polling sleeps on, so a test clock moves both together.
  const TimePoint deadline = clock.Now() + timeout;
  // One entry per document (not per display name, which changes once the
  // namespace is filled in).
  std::vector<std::optional<ObjWithStatus>> table(documents.size());
  auto ready = [&](size_t i) { return table[i].has_value() && table[i]->IsReady(); };
  // A slot that was never filled counts as not ready. With no documents there are no slots, so
  // this is true at once and the wait succeeds.
  auto all_ready = [&] {
    for (size_t i = 0; i < table.size(); ++i) {
      if (!ready(i)) return false;
    }
    return true;
  };
  // True while the output stands at the end of a row of dots, so the next full line needs a line
  // break first.
  bool dots_open = false;
  auto close_dots = [&] {
    if (dots_open) out.Println("");
    dots_open = false;
  };

  out.Step("Waiting up to {} for resources to be ready...", FormatDuration(timeout));
  // Ends when all are ready or the time is up, looked at before and after
  // each round; the end of the context during a wait ends it too.
  bool cut = false;
  auto polled = PollWithPolicy(
      ctx, clock, RetryPolicy::Poll(kPollInterval), Error("not ready"),
      [&](int attempt) -> Result<bool> {
        // Every round after the first follows a dot printed by the round before.
        if (attempt > 0 && show_progress) dots_open = true;
        // True here means "stop polling", not "ready". The code after the poll asks all_ready
        // again to tell success from a timeout.
        if (clock.Now() > deadline || all_ready()) return true;
        for (size_t i = 0; i < documents.size(); ++i) {
          // Ready documents are not read again, so readiness once seen holds for the rest of the
          // wait.
          if (ready(i)) continue;
          ResourceDocument& doc = *documents[i];
          auto latest = GetLatestObject(c, doc, workspace, ctx);
          ObjWithStatus entry;
          // An accepted Secret or ConfigMap leaves the entry without an object, which makes it
          // ready. Any other failed read leaves the round as an error, so a 404 is not tolerated
          // here as it is in the creation wait.
          if (latest) {
            entry.current = std::move(*latest);
          } else if (!Is(latest.error(), schema::ErrSecretSupportedByAPI)) {
            return latest.error().Within("failed to decode object: " + latest.error().Text());
          }
          // Taken after the read, because reading can fill in the namespace that the display name
          // shows.
          entry.key = DisplayNameObject(doc.object);
          // Prints a document when first seen and then only when its status changes; a new message
          // under the same status stays unprinted.
          if (show_progress && entry.current &&
              (!table[i] || table[i]->Status() != entry.Status())) {
            close_dots();
            PrintObjStatus(out, entry.key, *entry.current);
          }
          table[i] = std::move(entry);
        }
        if (clock.Now() > deadline || all_ready()) return true;
        if (show_progress) out.Printf(".");
        return false;
      },
      {.wait_cut = [&](const Error& slept, int) {
        // Marks an error that came from the pause between rounds. Such an end goes on to the final
        // report below, while a failed read is returned as it is.
        cut = true;
        return slept;
      }});
  if (!polled && !cut) return polled.error();

  if (all_ready()) {
    if (show_progress) {
      close_dots();
      out.Success("All resources are ready");
    }
    return Ok();
  }
  std::string format(output);
  if (format.empty() || format == "table") format = "yaml";
  for (auto& entry : table) {
    // Skips documents that were never read, have no typed object or are ready, since they leave
    // nothing to report.
    if (!entry || !entry->current || entry->IsReady()) continue;
    if (show_progress) {
      close_dots();
      PrintObjStatus(out, entry->key, *entry->current);
    }
    // A rendering failure is printed and the loop goes on, so the other objects are still shown
    // and the final error stays the same.
    if (auto rendered = RenderObject(out, *entry->current, format); !rendered) {
      out.Error("Failed to render object: {}", rendered.error().Text());
    }
    if (show_progress) out.Println("");
  }
  return Errorf("not all resources ready after {}", FormatDuration(timeout));
}

Result<void> RenderObject(CliProgressReporter& r, const core::Object& object,
                          std::string_view format) {
  std::string text;
  if (format == "yaml") {
    auto encoded = ::tq::utils::marshal::EncodeRuntimeObjectToYAML(object);
    if (!encoded) return Errorf("failed to encode object to yaml: {}", encoded.error().Text());
    text = std::move(*encoded);
  } else if (format == "json") {
    auto encoded = ::tq::utils::marshal::EncodeRuntimeObjectToJSON(object);
    if (!encoded) return Errorf("failed to encode object to json: {}", encoded.error().Text());
    text = std::move(*encoded);
  } else {
    return Errorf("invalid output format (must be json or yaml): {}", format);
  }
  // Println ends the line itself, so trailing newlines are cut: "a: 1\n\n" prints as one line with
  // no blank ones after it.
  std::string_view body = text;
  while (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  // Passed as an argument and not as the format, because braces in JSON would be read as
  // placeholders.
  r.Println("{}", body);
  return Ok();
}

}  // namespace tq::cmd::utils
