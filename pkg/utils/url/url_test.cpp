/*
 * Runs IsValidURL over a table of accepted and refused texts, printing the input when a result
 * differs.
 */
#include "pkg/utils/url/url.h"

#include <gtest/gtest.h>

namespace tq::utils::url {
namespace {

TEST(IsValidURLTest, Table) {
  struct Case {
    const char* in;
    bool want;
  } cases[] = {
      {"https://tessary", true},
      {"https://api.my-platform.example.com", true},
      {"http://127.0.0.1:8080/api/", true},
      {"https://api.example.com:443", true},
      {"10.0.0.1", true},
      {"10.0.0.1:8443", true},
      {"api.example.com", false},
      {"ftp://api.example.com", false},
      {"https://", false},
      // Both ends are anchored: no stray text before or after.
      {"https://x;anything", false},
      {"https://x y", false},
      {"junk 1.2.3.4", false},
      {"1.2.3.4 junk", false},
      {"1.2.3.4:", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidURL(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tq::utils::url
