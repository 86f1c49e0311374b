/*
 * Checks the zero-value test and the critical mark on errors.
 */
#include "pkg/utils/misc/misc.h"

#include <gtest/gtest.h>

#include <string>

namespace tq::utils::misc {
namespace {

struct Record {
  std::string name;
  bool enabled = false;
  int count = 0;
  // IsEmpty compares with a value-initialised record, so its type needs this operator.
  bool operator==(const Record&) const = default;
};

TEST(IsEmptyTest, ZeroValues) {
  EXPECT_TRUE(IsEmpty(Record{}));
  EXPECT_TRUE(IsEmpty(Record{"", false, 0}));
  EXPECT_FALSE(IsEmpty(Record{"x", false, 0}));
  EXPECT_FALSE(IsEmpty(Record{"", true, 0}));
}

TEST(CriticalErrorTest, KeepsTextAndCause) {
  Error inner = Error(kErrValueNotFound).Wrap("reading spec");
  Error e = NewCriticalError(inner);
  EXPECT_EQ(e.Text(), "reading spec: value not found");
  ASSERT_TRUE(IsCritical(e));
  EXPECT_TRUE(Is(As<CriticalError>(e)->err, kErrValueNotFound));
  // The mark is found through a further wrap.
  EXPECT_TRUE(IsCritical(e.Wrap("outer")));
  // Marking builds a new error and leaves the inner one unmarked.
  EXPECT_FALSE(IsCritical(inner));
}

}  // namespace
}  // namespace tq::utils::misc
