// gtest helpers for tq::Result: failures print the error text.
#pragma once

#include <gtest/gtest.h>

#include "lib/base/result.h"

namespace tq::testing {

template <class T>
::testing::AssertionResult IsOk(const Result<T>& r) {
  if (r.ok()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "error: " << r.error().Text();
}

// The error text of a failed result, or a marker for a success.
template <class T>
std::string ErrorText(const Result<T>& r) {
  return r.ok() ? std::string("(no error)") : r.error().Text();
}

}  // namespace tq::testing

#define TQ_ASSERT_OK(expr) ASSERT_TRUE(::tq::testing::IsOk(expr))
#define TQ_EXPECT_OK(expr) EXPECT_TRUE(::tq::testing::IsOk(expr))
// Declares `lhs` from the value of a result that must succeed.
#define TQ_ASSERT_OK_AND_ASSIGN(lhs, expr) \
  TQ_ASSERT_OK_AND_ASSIGN_IMPL(TQ_CONCAT(tq_assert_result_, __LINE__), lhs, expr)
#define TQ_ASSERT_OK_AND_ASSIGN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                                 \
  TQ_ASSERT_OK(tmp);                                 \
  lhs = std::move(tmp).value()
