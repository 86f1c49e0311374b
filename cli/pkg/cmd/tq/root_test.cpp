#include "cli/pkg/cmd/tq/root.h"

#include <gtest/gtest.h>

#include <sstream>

#include "testing/scoped_env.h"
#include "testing/status_matchers.h"

namespace tq::cmd {
namespace {

using ::tq::testing::ScopedEnv;

// The root's children are declared by name and aliases before they are
// made: each declared word must reach the command that really bears it, in
// a tree where nothing else has been made yet.
TEST(RootCommand, EveryChildIsFoundByItsOwnNameAndAliases) {
  ScopedEnv server("TESSARY_SERVER", "http://127.0.0.1:9");
  ScopedEnv token("TESSARY_TOKEN", "t");
  std::istringstream in;
  std::ostringstream out, err;
  TQ_ASSERT_OK_AND_ASSIGN(auto all, NewTessaryCommand(in, out, err));
  ASSERT_GT(all->Commands().size(), 30u);
  for (const auto& child : all->Commands()) {
    std::vector<std::string> words = child->Aliases();
    words.insert(words.begin(), child->Name());
    for (const auto& word : words) {
      TQ_ASSERT_OK_AND_ASSIGN(auto fresh, NewTessaryCommand(in, out, err));
      cli::Command* found = fresh->FindChild(word);
      ASSERT_NE(found, nullptr) << word;
      EXPECT_EQ(found->Name(), child->Name()) << word;
      EXPECT_EQ(found->Aliases(), child->Aliases()) << word;
      EXPECT_EQ(found->Parent(), fresh.get()) << word;
    }
  }
}

}  // namespace
}  // namespace tq::cmd
