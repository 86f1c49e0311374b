/*
 * Builds a logger from the values a context carries, finds the context's event recorder and holds
 * one process-wide identifier. Each value is looked up by its key type and adds a field only if
 * present. The recorder lookup logs through the same logger, so its warning shows which request
 * lacked a recorder.
 */
#include "pkg/common/log.h"

#include <mutex>
#include <shared_mutex>

namespace tq::common {
namespace {

// A function-local static is built on first use, so code running during static initialisation can
// already lock it.
std::shared_mutex& IdentifierMutex() {
  static std::shared_mutex mu;
  return mu;
}
std::string& IdentifierValue() {
  static std::string id;
  return id;
}

}  // namespace

Logger Log(const Context* ctx) {
  Logger log = BaseLogger();
  if (ctx == nullptr) return log;
  if (auto* v = ValueOf<LogKey<LogContext::kController>, std::string>(*ctx)) {
    log = log.WithField("controller", *v);
  }
  if (auto* v = ValueOf<LogKey<LogContext::kHandler>, std::string>(*ctx)) {
    log = log.WithField("handler", *v);
  }
  if (auto* v = ValueOf<LogKey<LogContext::kResource>, ResourceName>(*ctx)) {
    log = log.WithField("resource", v->namespace_ + "/" + v->name);
  }
  if (auto* v = ValueOf<LogKey<LogContext::kAPI>, APICall>(*ctx)) {
    log = log.WithField("api", v->method + ":" + v->path);
  }
  if (auto* v = ValueOf<LogKey<LogContext::kUser>, std::string>(*ctx)) {
    log = log.WithField("user", *v);
  }
  return log;
}

std::shared_ptr<EventRecorder> Recorder(const Context& ctx) {
  using Ptr = std::shared_ptr<EventRecorder>;
  // A null pointer stored under the key counts as no recorder, so callers can use the result
  // without a null check.
  if (auto* r = ValueOf<LogKey<LogContext::kRecorder>, Ptr>(ctx); r && *r) return *r;
  Log(ctx).Warn(
      "Event Recorder requested from context when no event recorder has been "
      "registered - no events will be logged");
  return std::make_shared<DiscardRecorder>();
}

void SetInstanceIdentifier(std::string id) {
  std::unique_lock lock(IdentifierMutex());
  IdentifierValue() = std::move(id);
}

// Returns a copy made under the shared lock, so a later set cannot change what the caller holds.
std::string InstanceIdentifier() {
  std::shared_lock lock(IdentifierMutex());
  return IdentifierValue();
}

}  // namespace tq::common
