/*
 * Checks how server text is made fit to print: control characters and bytes that are not valid
 * UTF-8 become visible escapes, while tabs and well-formed UTF-8 pass through unchanged.
 */
#include "pkg/client/errors.h"

#include <gtest/gtest.h>

namespace tq::client {
namespace {

TEST(SanitizeServerTextTest, ControlsAreEscapedAndLongTextCut) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain text\n\tindented", "plain text\\x0a\tindented"},
      {"boom\r\nFAKE: SUCCESS", "boom\\x0d\\x0aFAKE: SUCCESS"},
      {"\x1b]0;pwned\x07 done", "\\x1b]0;pwned\\x07 done"},
      {"a\rb\x7f", "a\\x0db\\x7f"},
      {"bad \xff byte", "bad \\xff byte"},
      {"C1 \xc2\x9b"
       "31m",
       "C1 \\u009b31m"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeServerText(c.in), c.want) << c.in;
  EXPECT_EQ(SanitizeServerText("a\nb\rc", kMaxServerMessage, LineEnds::kKeep), "a\nb\\x0dc");

  // 10 << 20 is 10485760 bytes; the suffix counts the bytes dropped, and text of exactly the limit
  // gets no suffix.
  std::string huge(10 << 20, 'x');
  std::string cut = SanitizeServerText(huge);
  EXPECT_EQ(cut, std::string(kMaxServerMessage, 'x') + "... (" +
                     std::to_string(huge.size() - kMaxServerMessage) + " more bytes not shown)");
  EXPECT_EQ(SanitizeServerText(std::string(kMaxServerMessage, 'y')),
            std::string(kMaxServerMessage, 'y'));
}

}  // namespace
}  // namespace tq::client
