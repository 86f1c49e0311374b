// The AWS tests skip, saying why, where no moto server can run.
#include <gtest/gtest.h>

#include "testing/aws_fakes.h"

namespace tq::testing {
namespace {

TEST(MotoServerWin32, AbsentWithAReason) {
  std::string why;
  EXPECT_EQ(MotoServer::Shared(&why), nullptr);
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(MotoServer::Shared(nullptr), nullptr);
}

}  // namespace
}  // namespace tq::testing
