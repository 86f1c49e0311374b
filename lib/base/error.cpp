/*
 * Builds errors as chains: each wrapping makes a new outer error that holds the old one as its
 * cause and leaves it unchanged. Text joins the messages along the chain, while Is searches it for
 * a sentinel.
 */
#include "lib/base/error.h"

namespace tq {

Error::Error(std::string message) {
  auto impl = std::make_shared<Impl>();
  impl->message = std::move(message);
  impl_ = std::move(impl);
}

Error::Error(const Sentinel& sentinel) {
  auto impl = std::make_shared<Impl>();
  impl->message = std::string(sentinel.Text());
  // The address is the identity, so the sentinel must outlive the errors made from it.
  impl->sentinel = &sentinel;
  impl_ = std::move(impl);
}

std::string Error::Text() const {
  // An error made by Within already has the cause's words in its message; adding them again would
  // repeat them.
  if (!impl_->cause || impl_->text_includes_cause) return impl_->message;
  std::string out = impl_->message;
  out += ": ";
  out += impl_->cause->Text();
  return out;
}

Error Error::Wrap(std::string context) const {
  auto impl = std::make_shared<Impl>();
  impl->message = std::move(context);
  impl->cause = std::make_shared<const Error>(*this);
  return Error(std::shared_ptr<const Impl>(std::move(impl)));
}

Error Error::WrapAs(const Sentinel& sentinel, std::string context) const {
  auto impl = std::make_shared<Impl>();
  impl->message = std::move(context);
  impl->cause = std::make_shared<const Error>(*this);
  impl->sentinel = &sentinel;
  return Error(std::shared_ptr<const Impl>(std::move(impl)));
}

Error Error::Within(std::string message) const {
  auto impl = std::make_shared<Impl>();
  impl->message = std::move(message);
  impl->cause = std::make_shared<const Error>(*this);
  impl->text_includes_cause = true;
  return Error(std::shared_ptr<const Impl>(std::move(impl)));
}

bool Is(const Error& err, const Sentinel& sentinel) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    // Compares addresses, not texts: two sentinels with equal wording stay different.
    if (e->Identity() == &sentinel) return true;
  }
  return false;
}

bool IsTop(const Error& err, const Sentinel& sentinel) { return err.Identity() == &sentinel; }

}  // namespace tq
