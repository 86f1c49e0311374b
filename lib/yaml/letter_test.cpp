// The letter class behind map-key ordering, from the platform's own
// character tables.
#include <gtest/gtest.h>

#include "lib/yaml/internal.h"

namespace tq::yaml::internal {
namespace {

TEST(YamlLetter, NonAsciiClasses) {
  struct Case {
    uint32_t r;
    bool letter;
  };
  const Case cases[] = {
      {0xE9, true},     // e with acute
      {0xDF, true},     // sharp s
      {0x416, true},    // Cyrillic capital zhe
      {0x3B1, true},    // Greek alpha
      {0x4E2D, true},   // CJK ideograph
      {0xD7, false},    // multiplication sign
      {0xA0, false},    // no-break space
      {0x20AC, false},  // euro sign
      {0x2014, false},  // em dash
      {0xD800, false},  // a lone surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsNonAsciiLetter(c.r), c.letter) << std::hex << c.r;
  }
}

}  // namespace
}  // namespace tq::yaml::internal
