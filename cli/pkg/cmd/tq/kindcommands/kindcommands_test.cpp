#include "cli/pkg/cmd/tq/kindcommands/kindcommands.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cli/pkg/cmd/tq/delete/delete.h"
#include "cli/pkg/cmd/tq/get/get.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "testing/command_harness.h"

namespace tq::cmd::kindcommands {
namespace {

class KindCommandsTest : public tq::testing::CommandHarness {
 protected:
  void SetUp() override { StartHarness({.server = tq::testing::NoAuth()}); }
};

// Every word `tq api-resources` lists for a row (its short name) and the
// row's path word reach the same child of get and of delete, the kinds with
// commands of their own too.
TEST_F(KindCommandsTest, EveryRowWordReachesTheRowsChild) {
  auto get = get::NewCmdGet(*factory_);
  auto del = del::NewCmdDelete(*factory_);
  struct Verb {
    cli::Command* cmd;
    std::vector<std::string_view> without;  // kinds the verb has no child for
  } verbs[] = {{get.get(), {}}, {del.get(), {"AuditEvent"}}};
  for (const Verb& v : verbs) {
    for (const utils::Resource& row : utils::ResourceTypes()) {
      if (std::find(v.without.begin(), v.without.end(), row.kind) != v.without.end()) continue;
      SCOPED_TRACE(v.cmd->Name() + " " + row.kind);
      cli::Command* by_path = v.cmd->FindChild(row.GetAPIName());
      ASSERT_NE(by_path, nullptr);
      for (const std::string& word : row.GetAliases()) {
        EXPECT_EQ(v.cmd->FindChild(word), by_path) << word;
      }
      if (!row.short_name.empty()) {
        EXPECT_EQ(v.cmd->FindChild(row.short_name), by_path);
      }
    }
  }
  // The short name of the cluster row reaches the cluster listing.
  cli::Command* cs = get->FindChild("cs");
  ASSERT_NE(cs, nullptr);
  EXPECT_EQ(cs->Name(), "cluster");
}

}  // namespace
}  // namespace tq::cmd::kindcommands
