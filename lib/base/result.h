// Result<T>: a value or an Error. Our own small type rather than
// std::expected so the same code also builds with clang 14 (fuzz builds),
// whose libstdc++ <expected> is not available.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "lib/base/error.h"

namespace tq {

namespace detail {
// Ends the process in every build, unlike an assert. A null err means that the error of a
// successful result was asked for.
[[noreturn]] inline void BadResultAccess(const Error* err) {
  std::fprintf(stderr, "fatal: value of a failed result: %s\n",
               err ? err->Text().c_str() : "(no error)");
  std::abort();
}
}  // namespace detail

// Index 0 of the variant is the value and index 1 the error; all tests go by index, not by type.
template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  // A default-made result is a success holding a default T, not an error.
  Result() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}        // NOLINT
  Result(const Sentinel& s) : v_(std::in_place_index<1>, Error(s)) {}  // NOLINT
  // Takes whatever T can be built from, explicit constructors included, so a function can return
  // the bare value. Result is excluded to leave copies and moves to their own constructors; Error
  // and Sentinel, so that returning one is a failure even where T could be built from it.
  template <class U = T>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Result> &&
           !std::is_same_v<std::remove_cvref_t<U>, Error> &&
           !std::is_same_v<std::remove_cvref_t<U>, Sentinel>) Result(U&& v)
      : v_(std::in_place_index<0>, std::forward<U>(v)) {}  // NOLINT

  bool has_value() const { return v_.index() == 0; }
  bool ok() const { return v_.index() == 0; }
  // Tells success, not the value: a Result<bool> holding false still tests true.
  explicit operator bool() const { return v_.index() == 0; }

  T& value() & {
    Check();
    return std::get<0>(v_);
  }
  const T& value() const& {
    Check();
    return std::get<0>(v_);
  }
  // The reference points into this result, so it must be used or moved from before a temporary
  // result dies.
  T&& value() && {
    Check();
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  // Inside the function *this is an lvalue; without the move the copying overload would be picked.
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Copies the value out, and the caller's alt is evaluated even when it is not needed.
  template <class U>
  T value_or(U&& alt) const& {
    return has_value() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(alt));
  }

  const Error& error() const& {
    if (has_value()) detail::BadResultAccess(nullptr);
    return std::get<1>(v_);
  }
  Error&& error() && {
    if (has_value()) detail::BadResultAccess(nullptr);
    return std::get<1>(std::move(v_));
  }

 private:
  void Check() const {
    if (!has_value()) detail::BadResultAccess(&std::get<1>(v_));
  }
  std::variant<T, Error> v_;
};

// With no value to store, only the error is kept, and an empty optional means success.
template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;
  Result() = default;
  Result(Error e) : err_(std::move(e)) {}        // NOLINT
  Result(const Sentinel& s) : err_(Error(s)) {}  // NOLINT

  bool has_value() const { return !err_.has_value(); }
  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return !err_.has_value(); }
  void value() const {
    if (err_) detail::BadResultAccess(&*err_);
  }
  const Error& error() const& {
    if (!err_) detail::BadResultAccess(nullptr);
    return *err_;
  }
  Error&& error() && {
    if (!err_) detail::BadResultAccess(nullptr);
    // Moving the error out leaves the optional engaged, so the result still reports failure.
    return std::move(*err_);
  }

 private:
  std::optional<Error> err_;
};

// Success of a Result<void>.
inline Result<void> Ok() { return {}; }

}  // namespace tq

#define TQ_CONCAT_INNER(a, b) a##b
#define TQ_CONCAT(a, b) TQ_CONCAT_INNER(a, b)

// Returns the error of `expr` from the enclosing function.
#define TQ_TRY(expr)                                               \
  do {                                                             \
    auto&& tq_try_result_ = (expr);                                \
    if (!tq_try_result_) return std::move(tq_try_result_).error(); \
  } while (0)

// Declares or assigns `lhs` from the value of `expr`, or returns its error.
#define TQ_ASSIGN_OR_RETURN(lhs, expr) \
  TQ_ASSIGN_OR_RETURN_IMPL(TQ_CONCAT(tq_result_, __LINE__), lhs, expr)
// Expands to several statements so that a variable declared by lhs stays in scope afterwards; it
// therefore cannot be the body of an if without braces. Two uses on one line in the same scope
// would clash over the temporary's name.
#define TQ_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                             \
  if (!tmp) return std::move(tmp).error();       \
  lhs = std::move(tmp).value()
