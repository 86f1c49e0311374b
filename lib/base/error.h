// Error values in the style of the platform: lower-case phrases, context in
// front of the cause ("context: cause"), sentinel identities and typed
// payloads that callers can look for anywhere along the chain.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

namespace tq {

// A named identity that errors can carry; compared by address.
class Sentinel {
 public:
  explicit constexpr Sentinel(std::string_view text) : text_(text) {}
  Sentinel(const Sentinel&) = delete;
  Sentinel& operator=(const Sentinel&) = delete;
  std::string_view Text() const { return text_; }

 private:
  std::string_view text_;
};

class Error {
 public:
  // An error whose text is `message`.
  explicit Error(std::string message);
  // An error that is the sentinel itself (its text is the sentinel's).
  Error(const Sentinel& sentinel);  // NOLINT: implicit on purpose
  // An error carrying `payload` as a typed value; its text is `message`.
  template <class T>
  static Error WithPayload(std::string message, T payload);

  // The full text: own message, then ": " and the cause's text when wrapped.
  std::string Text() const;
  // Only the outermost message, without the cause.
  const std::string& Message() const { return impl_->message; }
  const Error* Cause() const { return impl_->cause.get(); }
  const Sentinel* Identity() const { return impl_->sentinel; }

  // Wraps this error as the cause of a new one with `context` in front.
  Error Wrap(std::string context) const;
  // Same as Wrap but with an identity on the new outer error.
  Error WrapAs(const Sentinel& sentinel, std::string context) const;
  // A new error whose text is exactly `message` but that still has this
  // error as its cause for Is/As (Go's %w placed inside a longer text).
  Error Within(std::string message) const;

  // The payload of this error alone (no chain walk), or nullptr.
  template <class T>
  const T* Payload() const {
    if (!impl_->payload || *impl_->payload_type != typeid(T)) return nullptr;
    return static_cast<const T*>(impl_->payload.get());
  }

 private:
  struct Impl {
    std::string message;
    std::shared_ptr<const Error> cause;
    const Sentinel* sentinel = nullptr;
    std::shared_ptr<const void> payload;
    const std::type_info* payload_type = nullptr;
    bool text_includes_cause = false;  // Within(): cause is not appended
  };
  explicit Error(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

template <class T>
Error Error::WithPayload(std::string message, T payload) {
  auto impl = std::make_shared<Impl>();
  impl->message = std::move(message);
  impl->payload = std::make_shared<const T>(std::move(payload));
  impl->payload_type = &typeid(T);
  return Error(std::shared_ptr<const Impl>(std::move(impl)));
}

// True when `err` or any error in its cause chain carries `sentinel`.
bool Is(const Error& err, const Sentinel& sentinel);
// True when only the outermost error carries `sentinel`.
bool IsTop(const Error& err, const Sentinel& sentinel);
// The first payload of type T along the chain, or nullptr.
template <class T>
const T* As(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (const T* p = e->Payload<T>()) return p;
  }
  return nullptr;
}

inline Error Wrap(const Error& err, std::string context) { return err.Wrap(std::move(context)); }

// fmt-style constructors: Errorf("no such %s", x).
template <class... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
Error Wrapf(const Error& err, fmt::format_string<Args...> f, Args&&... args) {
  return err.Wrap(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace tq

template <>
struct fmt::formatter<tq::Error> : fmt::formatter<std::string> {
  auto format(const tq::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.Text(), ctx);
  }
};
