/*
 * Checks how wrapped errors render and how sentinels and payloads are found down the cause chain,
 * then how a Result passes the first failure up through nested calls.
 */
#include "lib/base/error.h"

#include <gtest/gtest.h>

#include "lib/base/result.h"

namespace tq {
namespace {

constexpr Sentinel kNotFound("not found");

struct Payload {
  int code;
};

Result<int> Half(int x) {
  if (x % 2 != 0) return Errorf("{} is odd", x);
  return x / 2;
}

// For 6 the first Half gives 3 and the second fails with "3 is odd"; that error leaves unchanged,
// with no context added.
Result<int> Quarter(int x) {
  TQ_ASSIGN_OR_RETURN(int h, Half(x));
  TQ_ASSIGN_OR_RETURN(int q, Half(h));
  return q;
}

TEST(Error, WrapRendersContextThenCause) {
  Error e = Error(kNotFound).Wrap("get cluster").Wrap("apply");
  EXPECT_EQ(e.Text(), "apply: get cluster: not found");
  EXPECT_EQ(e.Message(), "apply");
  EXPECT_TRUE(Is(e, kNotFound));
  EXPECT_FALSE(IsTop(e, kNotFound));
  EXPECT_TRUE(IsTop(Error(kNotFound), kNotFound));
}

TEST(Error, WithinKeepsTextButChain) {
  Error e = Error(kNotFound).Within("lookup failed (not found)");
  EXPECT_EQ(e.Text(), "lookup failed (not found)");
  EXPECT_TRUE(Is(e, kNotFound));
}

TEST(Error, PayloadFoundAlongChain) {
  Error e = Error::WithPayload("boom", Payload{7}).Wrap("outer");
  ASSERT_NE(As<Payload>(e), nullptr);
  EXPECT_EQ(As<Payload>(e)->code, 7);
  EXPECT_EQ(As<int>(e), nullptr);
  // Payload looks at the outer error alone, so it finds nothing where As walked down to the 7.
  EXPECT_EQ(e.Payload<Payload>(), nullptr);
}

TEST(Result, PropagatesFirstError) {
  EXPECT_EQ(*Quarter(8), 2);
  auto r = Quarter(6);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "3 is odd");
  Result<void> v = Ok();
  EXPECT_TRUE(v.ok());
  Result<void> s = kNotFound;
  EXPECT_TRUE(Is(s.error(), kNotFound));
}

}  // namespace
}  // namespace tq
