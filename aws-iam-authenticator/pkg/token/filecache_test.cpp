#include "aws-iam-authenticator/pkg/token/filecache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "lib/base/time.h"
#include "lib/os/process.h"
#include "testing/temp_dir.h"

namespace tq::authenticator::token {
namespace {

using std::chrono::minutes;

// Underlying credentials that count their calls.
class Counting : public aws::CredentialsProvider {
 public:
  Counting(std::string key, std::optional<TimePoint> expires) : key_(key), expires_(expires) {}
  Result<aws::Credentials> Retrieve(const Context&) override {
    ++calls;
    return aws::Credentials{key_, "secret-" + key_, "token-" + key_, expires_, "Counting"};
  }
  int calls = 0;

 private:
  std::string key_;
  std::optional<TimePoint> expires_;
};

class FileCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<testing::TempDir>(testing::TempDir::Create().value());
    path_ = dir_->Path() + "/kube/cache/credentials.yaml";
    env_.env = [this](std::string_view k) -> std::optional<std::string> {
      if (k == "AWS_IAM_AUTHENTICATOR_CACHE_FILE") return path_;
      return std::nullopt;
    };
    env_.err = &err_;
    env_.clock = &clock_;
  }
  int Mode(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
  }
  std::string Read() {
    std::ifstream f(path_);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  Result<std::shared_ptr<FileCacheProvider>> Open(const std::string& cluster,
                                                  std::shared_ptr<aws::CredentialsProvider> c) {
    return NewFileCacheProvider(Background(), cluster, "default", "arn:aws:iam::1:role/r", c, env_);
  }

  std::unique_ptr<testing::TempDir> dir_;
  std::string path_;
  std::ostringstream err_;
  FakeClock clock_{TimePoint(ParseRFC3339("2026-03-04T10:00:00Z").value())};
  CacheEnvironment env_;
};

TEST_F(FileCacheTest, FirstRetrieveCreatesAPrivateFileInAPrivateDirectory) {
  auto under = std::make_shared<Counting>("A", clock_.Now() + minutes(30));
  auto p = Open("c1", under);
  ASSERT_TRUE(p.ok()) << p.error().Text();
  EXPECT_EQ(err_.str(), "Cache file " + path_ + " does not exist.\n");
  EXPECT_EQ(Mode(dir_->Path() + "/kube/cache"), 0700);
  auto got = (*p)->Retrieve(Background());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->access_key_id, "A");
  EXPECT_EQ(Mode(path_), 0600);
  EXPECT_EQ(Read(),
            "clusters:\n  c1:\n    default:\n      arn:aws:iam::1:role/r:\n        credential:\n"
            "          accesskeyid: A\n          secretaccesskey: secret-A\n"
            "          sessiontoken: token-A\n          providername: Counting\n"
            "        expiration: \"2026-03-04T10:30:00Z\"\n");

  // A second process opening the file gets the entry without asking the
  // underlying credentials, and leaves the file alone.
  auto other = std::make_shared<Counting>("B", clock_.Now() + minutes(30));
  auto q = Open("c1", other);
  ASSERT_TRUE(q.ok()) << q.error().Text();
  std::string before = Read();
  auto again = (*q)->Retrieve(Background());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->access_key_id, "A");
  EXPECT_EQ(other->calls, 0);
  EXPECT_EQ(Read(), before);
  EXPECT_FALSE((*q)->IsExpired());

  // Past the expiry the entry is refreshed.
  clock_.Advance(minutes(31));
  EXPECT_TRUE((*q)->IsExpired());
  EXPECT_EQ((*q)->Retrieve(Background())->access_key_id, "B");
  EXPECT_EQ(other->calls, 1);
}

TEST_F(FileCacheTest, AFileOthersMayReadIsRefused) {
  for (int mode : {0644, 0640, 0604, 0601}) {
    ASSERT_TRUE(dir_->Write("kube/cache/credentials.yaml", "clusters: {}\n").ok());
    ASSERT_EQ(::chmod(path_.c_str(), mode), 0);
    auto p = Open("c1", std::make_shared<Counting>("A", clock_.Now()));
    ASSERT_FALSE(p.ok()) << mode;
    EXPECT_EQ(p.error().Text(), "cache file " + path_ + " is not private");
  }
  ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
  EXPECT_TRUE(Open("c1", std::make_shared<Counting>("A", clock_.Now())).ok());
}

TEST_F(FileCacheTest, BadFilesAndCredentialsWithoutExpiry) {
  EXPECT_EQ(Open("c1", nullptr).error().Text(), "no underlying Credentials object provided");
  ASSERT_TRUE(dir_->Write("kube/cache/credentials.yaml", "clusters: [1, 2\n").ok());
  ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
  auto bad = Open("c1", std::make_shared<Counting>("A", clock_.Now()));
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().Text().starts_with("unable to parse file " + path_ + ": "));

  ASSERT_TRUE(dir_->Write("kube/cache/credentials.yaml", "").ok());
  auto under = std::make_shared<Counting>("A", std::nullopt);
  auto p = Open("c1", under);
  ASSERT_TRUE(p.ok()) << p.error().Text();
  EXPECT_EQ((*p)->Retrieve(Background())->access_key_id, "A");
  EXPECT_NE(err_.str().find("Unable to cache credential: "), std::string::npos) << err_.str();
  EXPECT_EQ(Read(), "");
  // Not kept in memory either.
  (void)(*p)->Retrieve(Background());
  EXPECT_EQ(under->calls, 2);
}

TEST_F(FileCacheTest, EntriesOfOtherClustersAndProcessesSurvive) {
  // Three processes write their own cluster's entry at once.
  std::vector<pid_t> children;
  for (const char* cluster : {"c1", "c2"}) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::ostringstream quiet;
      CacheEnvironment e = env_;
      e.err = &quiet;
      auto p =
          NewFileCacheProvider(Background(), cluster, "default", "arn:aws:iam::1:role/r",
                               std::make_shared<Counting>(cluster, clock_.Now() + minutes(9)), e);
      bool ok = p.ok() && (*p)->Retrieve(Background()).ok();
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  auto mine = Open("c3", std::make_shared<Counting>("c3", clock_.Now() + minutes(9)));
  ASSERT_TRUE(mine.ok());
  ASSERT_TRUE((*mine)->Retrieve(Background()).ok());
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto file = DecodeCacheFile(Read());
  ASSERT_TRUE(file.ok()) << file.error().Text();
  for (const char* cluster : {"c1", "c2", "c3"}) {
    EXPECT_EQ(file->Get({cluster, "default", "arn:aws:iam::1:role/r"}).Credential.access_key_id,
              cluster)
        << Read();
  }
  EXPECT_EQ(file->Get({"c1", "default", "other-role"}).Expiration, TimePoint{});
}

TEST_F(FileCacheTest, AnExclusiveHolderMakesOpeningFailWithinTheLimit) {
  if (::access("/usr/bin/flock", X_OK) != 0) GTEST_SKIP() << "no flock program";
  ASSERT_TRUE(dir_->Write("kube/cache/credentials.yaml", "clusters: {}\n").ok());
  ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
  std::string ready = dir_->Path() + "/ready";
  std::thread holder([&] {
    os::Command c;
    c.argv = {"/usr/bin/flock", "-x", path_, "/bin/sh", "-c", "touch '" + ready + "'; sleep 2"};
    (void)os::Run(c);
  });
  for (int i = 0; i < 200 && ::access(ready.c_str(), F_OK) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  CacheEnvironment real = env_;
  real.clock = nullptr;
  auto start = std::chrono::steady_clock::now();
  auto p = NewFileCacheProvider(Background(), "c1", "default", "",
                                std::make_shared<Counting>("A", std::nullopt), real);
  auto took = std::chrono::steady_clock::now() - start;
  holder.join();
  ASSERT_FALSE(p.ok());
  EXPECT_TRUE(p.error().Text().starts_with("unable to read lock file " + path_ + ": "));
  EXPECT_LT(took, std::chrono::milliseconds(1300));
}

TEST(CacheFilename, FromTheVariableElseBelowHome) {
  auto env = [](std::map<std::string, std::string> m) {
    return [m](std::string_view k) -> std::optional<std::string> {
      auto it = m.find(std::string(k));
      return it == m.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
  };
  EXPECT_EQ(CacheFilename(env({{"AWS_IAM_AUTHENTICATOR_CACHE_FILE", ""}, {"HOME", "/h"}})), "");
  EXPECT_EQ(CacheFilename(env({{"HOME", "/home/u"}})),
            "/home/u/.kube/cache/aws-iam-authenticator/credentials.yaml");
  EXPECT_EQ(CacheFilename(env({})), ".kube/cache/aws-iam-authenticator/credentials.yaml");
}

}  // namespace
}  // namespace tq::authenticator::token
