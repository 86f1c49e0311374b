/*
 * Checks the choice of settings path, a save and load through the file store, and line output. The
 * steps depend on their order: the environment variables are process-wide, and each read sees the
 * file left by the save before it.
 */
#include "loamstack-controller/pkg/cmd/factory.h"

#include <gtest/gtest.h>

#include <sstream>

#include "lib/os/env.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::loamstack::cmd {
namespace {

TEST(Factory, ConfigPathAndFileStore) {
  (void)::tq::os::Setenv("LMCTL_CONFIG", "");
  (void)::tq::os::Setenv("HOME", "/home/x");
  EXPECT_EQ(ConfigPath(), "/home/x/.lmctl/config.yaml");
  (void)::tq::os::Setenv("LMCTL_CONFIG", "/etc/l.yaml");
  EXPECT_EQ(ConfigPath(), "/etc/l.yaml");
  (void)::tq::os::Unsetenv("LMCTL_CONFIG");

  TQ_ASSERT_OK_AND_ASSIGN(auto dir, testing::TempDir::Create("factory"));
  // The "sub" directory does not exist yet, so the first read must report nothing found and the
  // first save must create it.
  auto store = NewFileConfig(dir.Path() + "/sub/config.yaml");
  std::ostringstream out;
  auto f = NewFactory({[&](FactoryFields& ff) {
    ff.cfg = store;
    ff.streams.out = &out;
  }});
  TQ_ASSERT_OK_AND_ASSIGN(auto none, f->GetConfig());
  EXPECT_FALSE(none.found);
  EXPECT_TRUE(none.config.sources.empty());

  TQ_ASSERT_OK(f->SaveConfig(Config{"", {"terraform://a", "github.com/b"}}));
  // An empty workflow is still written, as quoted empty text.
  EXPECT_EQ(*dir.Read("sub/config.yaml"),
            "workflow: \"\"\nsources:\n- terraform://a\n- github.com/b\n");
  TQ_ASSERT_OK_AND_ASSIGN(auto found, f->GetConfig());
  EXPECT_TRUE(found.found);
  EXPECT_EQ(found.config.sources, (std::vector<std::string>{"terraform://a", "github.com/b"}));
  TQ_ASSERT_OK(f->SaveConfig(Config{"w", {}}));
  EXPECT_EQ(*dir.Read("sub/config.yaml"), "workflow: w\n");

  // Println adds its own newline to the one in the format, hence two in the output.
  f->Println("{} and {}\n", "a", 1);
  EXPECT_EQ(out.str(), "a and 1\n\n");
}

}  // namespace
}  // namespace tq::loamstack::cmd
