// The context logger: the base logger with the request's named fields, and
// the event recorder a context carries.
#pragma once

#include <memory>
#include <string>

#include "lib/base/context.h"
#include "lib/base/log.h"
#include "pkg/common/recorder.h"

namespace tq::common {

// Keys of the values a request context carries for logging.
enum class LogContext {
  kController = 0,
  kResource = 1,
  kAPI = 2,
  kUser = 3,
  kRecorder = 4,
  kHandler = 5
};
template <LogContext K>
struct LogKey {};

// The resource being handled: logged "namespace/name".
struct ResourceName {
  std::string namespace_;
  std::string name;
};

// The API request being served: logged "method:path".
struct APICall {
  std::string path;
  std::string method;
};

// Any value under a key; the logger uses only values of the expected type.
template <LogContext K, class T>
Context WithLogValue(const Context& ctx, T value) {
  return WithValue<LogKey<K>>(ctx, std::move(value));
}
inline Context WithController(const Context& ctx, std::string name) {
  return WithLogValue<LogContext::kController>(ctx, std::move(name));
}
inline Context WithHandler(const Context& ctx, std::string name) {
  return WithLogValue<LogContext::kHandler>(ctx, std::move(name));
}
inline Context WithResource(const Context& ctx, ResourceName r) {
  return WithLogValue<LogContext::kResource>(ctx, std::move(r));
}
inline Context WithAPICall(const Context& ctx, APICall call) {
  return WithLogValue<LogContext::kAPI>(ctx, std::move(call));
}
inline Context WithUser(const Context& ctx, std::string user) {
  return WithLogValue<LogContext::kUser>(ctx, std::move(user));
}
inline Context WithRecorder(const Context& ctx, std::shared_ptr<EventRecorder> r) {
  return WithLogValue<LogContext::kRecorder>(ctx, std::move(r));
}

// The base logger with the context's fields: "controller", "handler",
// "resource", "api", "user" (those present, in that order).
Logger Log(const Context* ctx);
inline Logger Log(const Context& ctx) { return Log(&ctx); }

// The context's event recorder, or (with a warning) one that drops events.
std::shared_ptr<EventRecorder> Recorder(const Context& ctx);

// The process-wide identifier of the platform installation; empty until set.
void SetInstanceIdentifier(std::string id);
std::string InstanceIdentifier();

}  // namespace tq::common
