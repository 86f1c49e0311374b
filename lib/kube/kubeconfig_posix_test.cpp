// POSIX file modes and links of the kubeconfig writer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <thread>

#include "lib/kube/kubeconfig.h"
#include "testing/temp_dir.h"

namespace tq::kube {
namespace {

using testing::TempDir;

// Permission bits including set-id and sticky, of the file a link names. A failed stat gives -1,
// which equals no mode, so a missing file fails the comparison.
int ModeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return st.st_mode & 07777;
}

TEST(KubeConfigFiles, WriteModes) {
  auto dir = TempDir::Create();
  ASSERT_TRUE(dir);
  KubeConfig c;
  c.SetEntry(KubeConfig::kUsers, "u", {{"token", "secret"}});
  std::string fresh = dir->Path() + "/new/dir/config";
  ASSERT_TRUE(WriteKubeConfig(fresh, c));
  EXPECT_EQ(ModeOf(fresh), 0600);
  EXPECT_EQ(
      ModeOf(dir->Path() + "/new/dir"), 0755 & ~[] {
        // umask() reports the old mask only while setting a new one, so it is set to 0 and put
        // back at once. With a umask of 027 the expected mode is 0755 & ~027 = 0750.
        mode_t m = ::umask(0);
        ::umask(m);
        return static_cast<int>(m);
      }());
  auto existing = dir->Write("existing", "");
  ASSERT_TRUE(existing);
  ::chmod(existing->c_str(), 0640);
  ASSERT_TRUE(WriteKubeConfig(*existing, c));
  EXPECT_EQ(ModeOf(*existing), 0640);
  // A symbolic link stays a link; the file it names is replaced.
  std::string link = dir->Path() + "/link";
  ASSERT_EQ(::symlink(existing->c_str(), link.c_str()), 0);
  c.SetCurrentContext("x");
  ASSERT_TRUE(WriteKubeConfig(link, c));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  // Loading by the target's own path shows that the write went through the link.
  EXPECT_EQ(KubeConfig::Load(*existing)->CurrentContext(), "x");
}

}  // namespace
}  // namespace tq::kube
