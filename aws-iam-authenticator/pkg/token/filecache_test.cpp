/*
 * Tests the cache on real files in a temporary directory and, for failures that are hard to
 * provoke there, on files in memory with a scripted lock. The fixture routes the cache path, the
 * error stream and a hand-moved clock through env_, so expiry is tested without waiting. Counting
 * supplies the underlying credentials, and its call count shows whether a request got past the
 * cache. Where several processes, blocking or kills matter, the tests fork; a child reports by
 * exit code or pipe, because its own test failures would not reach the parent.
 */
#include "aws-iam-authenticator/pkg/token/filecache.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "lib/base/time.h"
#include "lib/os/process.h"
#include "testing/status_matchers.h"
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
    // The three values derive from one key, so "A" comes with "secret-A" and "token-A" and a test
    // can tell by the id who supplied a credential.
    return aws::Credentials{key_, "secret-" + key_, "token-" + key_, expires_, "Counting"};
  }
  int calls = 0;

 private:
  std::string key_;
  // Fixed at construction: later draws repeat the same expiry, even when the clock has passed it.
  std::optional<TimePoint> expires_;
};

// A lock that is taken or not as told, and remembers how it was asked.
struct LockState {
  bool take = true;
  // When set it wins over `take` and is returned on each attempt until it is cleared.
  std::optional<Error> error;
  bool held = false;
  std::vector<std::string> calls;  // "shared <interval>ms <limit>ms" or "exclusive ..."
};
class FakeLock : public filelock {
 public:
  explicit FakeLock(std::shared_ptr<LockState> s) : s_(std::move(s)) {}
  Result<bool> TryLockContext(const Context& ctx, std::chrono::milliseconds i) override {
    return Take(ctx, "exclusive", i);
  }
  Result<bool> TryRLockContext(const Context& ctx, std::chrono::milliseconds i) override {
    return Take(ctx, "shared", i);
  }
  void Unlock() override { s_->held = false; }

 private:
  Result<bool> Take(const Context& ctx, const char* mode, std::chrono::milliseconds i) {
    // The time left until the deadline, a little under the limit when it is read. With 998 ms
    // left, (998 + 50) / 100 * 100 gives 1000, so the recorded line does not depend on how fast
    // the test runs. A context without a deadline would show up as a large negative number.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        ctx.Deadline().value_or(TimePoint{}) - ctx.GetClock().Now());
    // Rounded to tenths of a second: the deadline started a moment ago.
    s_->calls.push_back(
        fmt::format("{} {}ms {}ms", mode, i.count(), (left.count() + 50) / 100 * 100));
    if (s_->error) return *s_->error;
    // A refused attempt also clears `held`, so writes made after it would be noted.
    s_->held = s_->take;
    return s_->take;
  }
  std::shared_ptr<LockState> s_;
};

// Files in memory; a write without the lock held is noted.
class MemFS : public filesystem {
 public:
  explicit MemFS(std::shared_ptr<LockState> lock) : lock_(std::move(lock)) {}
  // Path to content and permission bits. Tests edit it directly, for instance to change who may
  // read a file.
  std::map<std::string, std::pair<std::string, int>> files;
  std::optional<Error> stat_error, write_error;
  // Paths written, renamed to or removed while the lock was not held; it should stay empty.
  std::vector<std::string> unlocked;

  Result<void> MkdirAll(const std::string&, int) override { return Ok(); }
  Result<std::string> ReadFile(const std::string& path) override {
    auto it = files.find(path);
    if (it == files.end()) return Error("no such file");
    return it->second.first;
  }
  Result<std::optional<FileInfo>> Stat(const std::string& path) override {
    if (stat_error) return *stat_error;
    auto it = files.find(path);
    if (it == files.end()) return std::optional<FileInfo>();
    // Each entry counts as a regular file, so these tests exercise the privacy check but not the
    // file type check.
    return std::optional(FileInfo{true, it->second.second});
  }
  Result<void> WriteFile(const std::string& path, std::string_view data, int mode) override {
    // Noted before the error is considered, so that a write set to fail is still checked for its
    // lock.
    Note(path);
    if (write_error) return *write_error;
    files[path] = {std::string(data), mode};
    return Ok();
  }
  Result<void> Rename(const std::string& from, const std::string& to) override {
    Note(to);
    files[to] = files[from];
    files.erase(from);
    return Ok();
  }
  Result<void> Remove(const std::string& path) override {
    Note(path);
    files.erase(path);
    return Ok();
  }

 private:
  void Note(const std::string& path) {
    // A shared lock passes here as well, since FakeLock sets `held` for both kinds. That writes
    // use the exclusive one is shown by the recorded calls.
    if (!lock_->held) unlocked.push_back(path);
  }
  std::shared_ptr<LockState> lock_;
};

// Runs `body` in a child process and gives its exit code, or -1 when it
// had not ended within `limit` (it is killed then).
int ExitWithin(std::chrono::milliseconds limit, const std::function<int()>& body) {
  pid_t pid = ::fork();
  // _exit skips exit handlers and the flushing of buffers inherited from the parent, so the child
  // neither repeats its output nor goes on with the other tests.
  if (pid == 0) ::_exit(body());
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  // With WNOHANG, waitpid gives 0 while the child still runs, which lets the loop watch the
  // deadline every 5 ms. A child past it is killed and then reaped, so none is left behind.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // -2 means the child died of a signal of its own, which keeps a crash apart from the -1 of a
  // timeout.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

class FileCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<testing::TempDir>(testing::TempDir::Create().value());
    // Neither directory exists yet, so opening a provider has to create both.
    path_ = dir_->Path() + "/kube/cache/credentials.yaml";
    // Reads path_ at each call and reports other variables as unset, so the home directory of the
    // user running the tests plays no part. The file system and lock stay null in env_, which
    // selects the real ones.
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
    // Profile and role are the same for each caller, so the cluster alone tells entries apart.
    // env_ is passed as a copy, taken with whatever the test has changed so far.
    return NewFileCacheProvider(Background(), cluster, "default", "arn:aws:iam::1:role/r", c, env_);
  }

  std::unique_ptr<testing::TempDir> dir_;
  std::string path_;
  std::ostringstream err_;
  // The clock stands still until a test advances it; expiries count from 10:00, so 30 minutes is
  // stored as 10:30.
  FakeClock clock_{TimePoint(ParseRFC3339("2026-03-04T10:00:00Z").value())};
  CacheEnvironment env_;
};

TEST_F(FileCacheTest, FirstRetrieveCreatesAPrivateFileInAPrivateDirectory) {
  auto under = std::make_shared<Counting>("A", clock_.Now() + minutes(30));
  auto p = Open("c1", under);
  ASSERT_TRUE(p.ok()) << p.error().Text();
  EXPECT_EQ(err_.str(), "Cache file " + path_ + " does not exist.\n");
  // Opening has already made the directory, while the file itself waits for the first Retrieve.
  EXPECT_EQ(Mode(dir_->Path() + "/kube/cache"), 0700);
  auto got = (*p)->Retrieve(Background());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->access_key_id, "A");
  EXPECT_EQ(Mode(path_), 0600);
  // Compares the exact text, as other processes read this form: nested keys, record fields in
  // fixed order, and the expiration beside the credential, not in it.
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
  // A served entry must cause no write at all, not even one of the same content.
  EXPECT_EQ(Read(), before);
  EXPECT_FALSE((*q)->IsExpired());

  // Past the expiry the entry is refreshed.
  clock_.Advance(minutes(31));
  // At 10:31 the entry of 10:30 is past, and q has not drawn yet, so nothing else keeps it valid.
  EXPECT_TRUE((*q)->IsExpired());
  // Retrieve passes on what the provider gives without comparing its expiry to the clock; B's is
  // 10:30 too.
  EXPECT_EQ((*q)->Retrieve(Background())->access_key_id, "B");
  EXPECT_EQ(other->calls, 1);
}

TEST_F(FileCacheTest, AFileOthersMayReadIsRefused) {
  // Each mode leaves something under the mask 077: 044, 040, 004 and 001. The last shows that an
  // execute bit alone is enough.
  for (int mode : {0644, 0640, 0604, 0601}) {
    ASSERT_TRUE(dir_->Write("kube/cache/credentials.yaml", "clusters: {}\n").ok());
    // Set explicitly, so that the umask has no say in the mode under test.
    ASSERT_EQ(::chmod(path_.c_str(), mode), 0);
    auto p = Open("c1", std::make_shared<Counting>("A", clock_.Now()));
    ASSERT_FALSE(p.ok()) << mode;
    EXPECT_EQ(p.error().Text(), "cache file " + path_ + " is not private");
  }
  ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
  // The same content opens at 0600, so the mode was the sole reason for the refusals.
  EXPECT_TRUE(Open("c1", std::make_shared<Counting>("A", clock_.Now())).ok());
}

TEST_F(FileCacheTest, BadFilesAndCredentialsWithoutExpiry) {
  // The null check comes before any file access, so this leaves the directory empty for the steps
  // below.
  EXPECT_EQ(Open("c1", nullptr).error().Text(), "no underlying Credentials object provided");
  // The list is never closed, so the text fails as YAML before the shape of the cache is looked
  // at.
  ASSERT_TRUE(dir_->Write("kube/cache/credentials.yaml", "clusters: [1, 2\n").ok());
  ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
  auto bad = Open("c1", std::make_shared<Counting>("A", clock_.Now()));
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().Text().starts_with("unable to parse file " + path_ + ": "));

  // Empty text decodes to an empty cache, so unlike the broken file this one opens.
  ASSERT_TRUE(dir_->Write("kube/cache/credentials.yaml", "").ok());
  auto under = std::make_shared<Counting>("A", std::nullopt);
  auto p = Open("c1", under);
  ASSERT_TRUE(p.ok()) << p.error().Text();
  EXPECT_EQ((*p)->Retrieve(Background())->access_key_id, "A");
  EXPECT_NE(err_.str().find("Unable to cache credential: "), std::string::npos) << err_.str();
  // Without an expiry Retrieve returns before taking the lock, so the file is not touched.
  EXPECT_EQ(Read(), "");
  // Not kept in memory either.
  (void)(*p)->Retrieve(Background());
  EXPECT_EQ(under->calls, 2);
}

TEST_F(FileCacheTest, EntriesOfOtherClustersAndProcessesSurvive) {
  // Three processes write their own cluster's entry at once. On a busy
  // machine one of them can hold the lock past the one-second limit; this
  // test is about what the file keeps, so each waits as long as it takes.
  class Patient : public filelock {
   public:
    explicit Patient(std::unique_ptr<filelock> in) : in_(std::move(in)) {}
    Result<bool> TryLockContext(const Context&, std::chrono::milliseconds) override {
      // The context passed in is dropped because TakeLock has already put the one-second limit on
      // it. A fresh one allows a minute, and polling every 5 ms keeps the waits short.
      return in_->TryLockContext(WithTimeout(Background(), std::chrono::minutes(1)),
                                 std::chrono::milliseconds(5));
    }
    Result<bool> TryRLockContext(const Context&, std::chrono::milliseconds) override {
      return in_->TryRLockContext(WithTimeout(Background(), std::chrono::minutes(1)),
                                  std::chrono::milliseconds(5));
    }
    void Unlock() override { in_->Unlock(); }

   private:
    std::unique_ptr<filelock> in_;
  };
  env_.lock = [](const std::string& path) { return std::make_unique<Patient>(newFlock(path)); };
  std::vector<pid_t> children;
  // Depending on timing, a child may find the file missing, still empty after another's exclusive
  // lock created it, or already filled. Opening has to work in each case.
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
      // Both steps are folded into the exit code, which the parent checks below.
      bool ok = p.ok() && (*p)->Retrieve(Background()).ok();
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  // The parent is the third writer and races the children, which are not waited for until it is
  // done.
  auto mine = Open("c3", std::make_shared<Counting>("c3", clock_.Now() + minutes(9)));
  ASSERT_TRUE(mine.ok());
  ASSERT_TRUE((*mine)->Retrieve(Background()).ok());
  // Collected before the file is read, so that all three writes are over by then.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto file = DecodeCacheFile(Read());
  ASSERT_TRUE(file.ok()) << file.error().Text();
  for (const char* cluster : {"c1", "c2", "c3"}) {
    // The last writer had opened the cache without seeing all the others' entries, perhaps. They
    // survive because a refresh rereads the file under the exclusive lock.
    EXPECT_EQ(file->Get({cluster, "default", "arn:aws:iam::1:role/r"}).Credential.access_key_id,
              cluster)
        << Read();
  }
  // Cluster and profile exist but the role does not: the lookup gives the zero time.
  EXPECT_EQ(file->Get({"c1", "default", "other-role"}).Expiration, TimePoint{});
}

TEST_F(FileCacheTest, AnExclusiveHolderMakesOpeningFailWithinTheLimit) {
  if (::access("/usr/bin/flock", X_OK) != 0) GTEST_SKIP() << "no flock program";
  ASSERT_TRUE(dir_->Write("kube/cache/credentials.yaml", "clusters: {}\n").ok());
  ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
  std::string ready = dir_->Path() + "/ready";
  std::thread holder([&] {
    os::Command c;
    // The lock is held by another program for 2 seconds, well past the limit. The marker file is
    // made from inside the locked command, so once it exists the lock is known to be held.
    c.argv = {"/usr/bin/flock", "-x", path_, "/bin/sh", "-c", "touch '" + ready + "'; sleep 2"};
    (void)os::Run(c);
  });
  // Waits at most 200 times 10 ms, so a holder that never starts cannot hang the test.
  for (int i = 0; i < 200 && ::access(ready.c_str(), F_OK) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  CacheEnvironment real = env_;
  real.clock = nullptr;
  auto start = std::chrono::steady_clock::now();
  auto p = NewFileCacheProvider(Background(), "c1", "default", "",
                                std::make_shared<Counting>("A", std::nullopt), real);
  // Measured before the join, which waits until the holder's sleep is over.
  auto took = std::chrono::steady_clock::now() - start;
  holder.join();
  ASSERT_FALSE(p.ok());
  EXPECT_TRUE(p.error().Text().starts_with("unable to read lock file " + path_ + ": "));
  // The limit of 1000 ms plus some slack, yet clearly less than the holder's 2 seconds: opening
  // gave up, it did not outwait the lock.
  EXPECT_LT(took, std::chrono::milliseconds(1300));
}

TEST_F(FileCacheTest, ExpiredOnlyWhenTheCacheAndTheUnderlyingCredentialsAre) {
  // Keys without expiry: expired until drawn, then never, though the cache
  // holds nothing.
  auto keys = std::make_shared<Counting>("K", std::nullopt);
  // Built directly, with an empty entry and without NewFileCacheProvider, so that the expiry rule
  // can be tested apart from what is in the file.
  FileCacheProvider forever(keys, {"c1", "default", "r"}, {}, env_);
  EXPECT_TRUE(forever.IsExpired());
  ASSERT_TRUE(forever.Retrieve(Background()).ok());
  // Keys without an expiry never reach the cached entry, so ExpiresAt stays zero although
  // IsExpired turns false.
  EXPECT_EQ(forever.ExpiresAt(), TimePoint{});
  EXPECT_FALSE(forever.IsExpired());

  // Credentials that expire: cached when drawn, expired once both are.
  auto session = std::make_shared<Counting>("S", clock_.Now() + minutes(5));
  FileCacheProvider expiring(session, {"c1", "default", "r"}, {}, env_);
  ASSERT_TRUE(expiring.Retrieve(Background()).ok());
  EXPECT_FALSE(expiring.IsExpired());
  clock_.Advance(minutes(6));
  // Drawn at 10:00 for 5 minutes; at 10:06 nothing valid is left.
  EXPECT_TRUE(expiring.IsExpired());

  // A valid entry of the file, the underlying credentials never drawn.
  cachedCredential entry{{"C", "secret-C", "", std::nullopt, "cache"}, clock_.Now() + minutes(9)};
  // The new provider keeps its own record of what was drawn, so the earlier draw from `session`
  // does not count for it.
  FileCacheProvider cached(session, {"c1", "default", "r"}, entry, env_);
  EXPECT_FALSE(cached.IsExpired());
  clock_.Advance(minutes(10));
  // The entry was made at 10:06 for 9 minutes and ends at 10:15; the clock now shows 10:16.
  EXPECT_TRUE(cached.IsExpired());
}

// The file system and the lock replaced: what each failure gives, and
// that every change is made under the lock.
TEST_F(FileCacheTest, ReplaceableFileSystemAndLock) {
  auto lock = std::make_shared<LockState>();
  auto fs = std::make_shared<MemFS>(lock);
  env_.fs = fs;
  // Each lock made shares the one state, so calls from all providers of this test gather in a
  // single list.
  env_.lock = [lock](const std::string&) { return std::make_unique<FakeLock>(lock); };
  cacheFile one;
  one.Put({"c1", "default", "arn:aws:iam::1:role/r"},
          {{"OLD", "s", "t", std::nullopt, "p"}, clock_.Now() + minutes(5)});
  // The file is seeded through the encoder, so the test does not depend on the YAML layout.
  fs->files[path_] = {EncodeCacheFile(one).value(), 0600};

  TQ_ASSERT_OK_AND_ASSIGN(auto p, Open("c1", std::make_shared<Counting>("A", clock_.Now())));
  EXPECT_EQ(p->Retrieve(Background())->access_key_id, "OLD");
  // A single shared lock, taken at opening: Retrieve answered from memory and asked for none.
  EXPECT_EQ(lock->calls, std::vector<std::string>{"shared 250ms 1000ms"});
  // The lock is released when opening returns, not kept for the provider's lifetime.
  EXPECT_FALSE(lock->held);

  // A journal left by a killed writer is newer than the file.
  cacheFile two;
  two.Put({"c1", "default", "arn:aws:iam::1:role/r"},
          {{"NEW", "s", "t", std::nullopt, "p"}, clock_.Now() + minutes(5)});
  // File and journal now disagree, OLD against NEW, so the id returned shows which of them was
  // read.
  fs->files[JournalFilename(path_)] = {EncodeCacheFile(two).value(), 0600};
  TQ_ASSERT_OK_AND_ASSIGN(auto q, Open("c1", std::make_shared<Counting>("A", clock_.Now())));
  EXPECT_EQ(q->Retrieve(Background())->access_key_id, "NEW");
  // One that others may read is not the writer's.
  fs->files[JournalFilename(path_)].second = 0644;
  TQ_ASSERT_OK_AND_ASSIGN(auto r, Open("c1", std::make_shared<Counting>("A", clock_.Now())));
  EXPECT_EQ(r->Retrieve(Background())->access_key_id, "OLD");
  // Made private again, so that the refresh below starts from the journal.
  fs->files[JournalFilename(path_)].second = 0600;

  // A refresh keeps the other entries, ends with the file alone and never
  // writes without the exclusive lock.
  clock_.Advance(minutes(6));
  // Drops the calls of the earlier openings, leaving those of the next provider to be compared.
  lock->calls.clear();
  auto fresh = std::make_shared<Counting>("FRESH", clock_.Now() + minutes(30));
  TQ_ASSERT_OK_AND_ASSIGN(auto w,
                          NewFileCacheProvider(Background(), "c2", "default", "x", fresh, env_));
  EXPECT_EQ(w->Retrieve(Background())->access_key_id, "FRESH");
  // Shared while opening, then exclusive for the refresh, as c2 has no entry yet.
  EXPECT_EQ(lock->calls,
            (std::vector<std::string>{"shared 250ms 1000ms", "exclusive 250ms 1000ms"}));
  EXPECT_TRUE(fs->unlocked.empty());
  EXPECT_EQ(fs->files.count(JournalFilename(path_)), 0u);
  // One file in all, so the partial copy is gone as well as the journal.
  EXPECT_EQ(fs->files.size(), 1u);
  auto now = DecodeCacheFile(fs->files[path_].first).value();
  // NEW and not OLD: the refresh started from the journal's content and carried it into the file.
  // The entry has expired by now, but a refresh replaces its own key and drops nothing else.
  EXPECT_EQ(now.Get({"c1", "default", "arn:aws:iam::1:role/r"}).Credential.access_key_id, "NEW");
  EXPECT_EQ(now.Get({"c2", "default", "x"}).Credential.access_key_id, "FRESH");

  struct Case {
    std::string name;
    std::function<void()> set;
    std::string open_error;     // of NewFileCacheProvider; empty: it opens
    std::string retrieve_line;  // printed by Retrieve
  } cases[] = {
      {"stat fails", [&] { fs->stat_error = Error("boom"); }, "couldn't stat cache file: boom", ""},
      {"shared lock not taken", [&] { lock->take = false; },
       "unable to read lock file " + path_ + ": the lock was not taken in time", ""},
      {"lock fails", [&] { lock->error = Error("no locks here"); },
       "unable to read lock file " + path_ + ": no locks here", ""},
      {"write fails", [&] { fs->write_error = Error("disk full"); }, "",
       "Unable to update credential cache " + path_ + ": disk full"},
  };
  for (const auto& c : cases) {
    // Undoes what the previous case set, so each one fails for its own reason alone.
    fs->stat_error.reset();
    fs->write_error.reset();
    lock->take = true;
    lock->error.reset();
    c.set();
    // Emptied so that the search below cannot match a line from an earlier case.
    err_.str("");
    auto u = std::make_shared<Counting>("U", clock_.Now() + minutes(30));
    auto opened = NewFileCacheProvider(Background(), "c3", "default", "x", u, env_);
    if (!c.open_error.empty()) {
      ASSERT_FALSE(opened.ok()) << c.name;
      EXPECT_EQ(opened.error().Text(), c.open_error) << c.name;
      // Without a provider there is no Retrieve to check.
      continue;
    }
    ASSERT_TRUE(opened.ok()) << c.name << ": " << opened.error().Text();
    // The failed write costs the caching, not the credential. It hits the partial copy, the first
    // thing written, so the stored file is unchanged.
    EXPECT_EQ((*opened)->Retrieve(Background())->access_key_id, "U") << c.name;
    EXPECT_NE(err_.str().find(c.retrieve_line), std::string::npos) << c.name << ": " << err_.str();
  }

  // The exclusive lock not taken: the fresh value is used, not kept.
  fs->write_error.reset();
  err_.str("");
  auto u = std::make_shared<Counting>("U", clock_.Now() + minutes(30));
  TQ_ASSERT_OK_AND_ASSIGN(auto v,
                          NewFileCacheProvider(Background(), "c4", "default", "x", u, env_));
  // Refused only from here on, since opening needed the shared lock.
  lock->take = false;
  EXPECT_EQ(v->Retrieve(Background())->access_key_id, "U");
  EXPECT_NE(err_.str().find("Unable to write lock file " + path_ + ": "), std::string::npos)
      << err_.str();
  (void)v->Retrieve(Background());
  // Drawn twice, because the fresh value is remembered only once the exclusive lock is held.
  EXPECT_EQ(u->calls, 2);
}

// A FIFO in the cache file's place (or the journal's) never blocks the
// reader or the writer: it is refused, and the token goes on without it.
TEST_F(FileCacheTest, AFifoInTheFilesPlaceIsRefusedWithoutWaiting) {
  // Made by hand, as nothing has been opened yet that would create the directories mkfifo needs.
  ASSERT_EQ(::mkdir((dir_->Path() + "/kube").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir_->Path() + "/kube/cache").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  // Opening a FIFO for reading can block until a writer comes, so the attempt runs in a child that
  // is killed after 5 seconds.
  int code = ExitWithin(std::chrono::seconds(5), [&] {
    auto p = Open("c1", std::make_shared<Counting>("A", clock_.Now() + minutes(5)));
    return !p.ok() && p.error().Text() == "cache file " + path_ + " is not a regular file" ? 0 : 1;
  });
  EXPECT_EQ(code, 0) << "-1: opening waited for a writer";

  // Made a FIFO after the provider was opened: the refresh still answers.
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  // With the path gone, this opens as a missing file. The provider keeps nothing open, so what
  // appears there later is met by the refresh.
  auto p = Open("c1", std::make_shared<Counting>("A", clock_.Now() + minutes(5)));
  ASSERT_TRUE(p.ok()) << p.error().Text();
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  // The child works on its own copies of the provider and err_, so the message has to be checked
  // in there; the parent's err_ never receives it.
  code = ExitWithin(std::chrono::seconds(5), [&] {
    auto got = (*p)->Retrieve(Background());
    return got.ok() && got->access_key_id == "A" &&
                   err_.str().find("Unable to write lock file " + path_) != std::string::npos
               ? 0
               : 1;
  });
  EXPECT_EQ(code, 0) << "-1: the refresh waited for a writer";

  // A FIFO as the journal is not read.
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  ASSERT_TRUE(dir_->Write("kube/cache/credentials.yaml", "clusters: {}\n").ok());
  ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
  // Private by its mode but not a regular file, so the type check is what turns it down, and the
  // plain file beside it is read.
  ASSERT_EQ(::mkfifo(JournalFilename(path_).c_str(), 0600), 0);
  code = ExitWithin(std::chrono::seconds(5), [&] {
    return Open("c1", std::make_shared<Counting>("A", clock_.Now())).ok() ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
}

// Writers killed at random points of rewriting a large cache: every reader
// afterwards gets the old content or the new, whole.
TEST_F(FileCacheTest, AKilledWriterLeavesTheOldOrTheNewContent) {
  // Large enough that writing it takes a while: one long secret.
  const std::string filler(256 << 10, 's');
  cacheFile big;
  // Its expiry does not matter, as this entry is never served. It gives the file its bulk, and its
  // secret of 262144 equal letters shows any damage.
  big.Put({"big", "default", "r"}, {{"AK", filler, "t", std::nullopt, "p"}, clock_.Now()});
  ASSERT_TRUE(dir_->Write("kube/cache/credentials.yaml", EncodeCacheFile(big).value()).ok());
  ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);

  // The writer says when it starts on the file itself.
  class Signalling : public filesystem {
   public:
    Signalling(int fd, std::string main) : fd_(fd), main_(std::move(main)) {}
    Result<void> MkdirAll(const std::string& p, int m) override { return os_->MkdirAll(p, m); }
    Result<std::string> ReadFile(const std::string& p) override { return os_->ReadFile(p); }
    Result<std::optional<FileInfo>> Stat(const std::string& p) override { return os_->Stat(p); }
    // One byte goes out just before the cache file itself is rewritten. By then the journal has
    // been renamed into place, so a kill after the signal can tear the file but not the journal.
    Result<void> WriteFile(const std::string& p, std::string_view d, int m) override {
      // The negation makes use of write's result, which a cast to void alone may not do well
      // enough to silence a warning.
      if (p == main_) (void)!::write(fd_, "w", 1);
      return os_->WriteFile(p, d, m);
    }
    Result<void> Rename(const std::string& f, const std::string& t) override {
      return os_->Rename(f, t);
    }
    Result<void> Remove(const std::string& p) override { return os_->Remove(p); }

   private:
    std::shared_ptr<filesystem> os_ = osFS();
    int fd_;
    std::string main_;
  };

  // How long writing that much takes here, so that the kills land while
  // the writer is at it.
  std::string text = EncodeCacheFile(big).value();
  auto t0 = std::chrono::steady_clock::now();
  // The temporary stream is flushed and closed at the end of this statement, so the measured time
  // includes both.
  std::ofstream(dir_->Path() + "/scratch") << text;
  auto write_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  // A fixed seed repeats the same random sequence, though where a kill lands still depends on the
  // machine.
  std::mt19937 rng(1234);
  // Empty at first, which matches what Get gives while no generation has been stored.
  std::string last;  // the key of the entry the last whole content holds
  int torn_chances = 0;
  for (int gen = 1; gen <= 22; ++gen) {
    // Each generation's key is longer, so that a mix of two contents
    // shifts every line after it.
    std::string key = "gen" + std::string(gen * 7, 'k');
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipefd[0]);
      std::ostringstream quiet;
      // Each generation runs an hour after the one before, while entries last 30 minutes. What
      // generation 1 stored at 11:00 ends at 11:30, so generation 2 at 12:00 has to refresh, and
      // therefore write.
      FakeClock later(clock_.Now() + std::chrono::hours(gen));
      CacheEnvironment e = env_;
      e.err = &quiet;
      e.clock = &later;
      e.fs = std::make_shared<Signalling>(pipefd[1], path_);
      auto p = NewFileCacheProvider(Background(), "a-c1", "default", "r",
                                    std::make_shared<Counting>(key, later.Now() + minutes(30)), e);
      bool ok = p.ok() && (*p)->Retrieve(Background()).ok();
      ::_exit(ok ? 0 : 1);
    }
    ::close(pipefd[1]);
    char c;
    // Gives one byte when the writer reaches the file, or 0 if the child ends without getting
    // there. The end of input can be seen because the parent has closed its own write end;
    // otherwise this could wait forever.
    bool started = ::read(pipefd[0], &c, 1) == 1;
    ::close(pipefd[0]);
    if (started) {
      // Waits between nothing and twice the measured write time, so that kills fall at the start,
      // in the middle and after the end of the write.
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::uniform_int_distribution<int64_t>(0, 2 * write_us)(rng)));
      ::kill(pid, SIGKILL);
      ++torn_chances;
    }
    int status = 0;
    // The child must be gone before the file is read, so that nothing changes it meanwhile. This
    // is also why reading without a lock will do here.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);

    auto file = readCacheWhileLocked(*osFS(), path_);
    ASSERT_TRUE(file.ok()) << file.error().Text();
    std::string got = file->Get({"a-c1", "default", "r"}).Credential.access_key_id;
    // Old or new are both right, depending on when the kill came; anything else would be a mix.
    EXPECT_TRUE(got == last || got == key) << "generation " << gen << ": " << got.size();
    // A mix of two contents would have cut or lengthened it.
    EXPECT_TRUE(file->Get({"big", "default", "r"}).Credential.secret_access_key == filler)
        << "generation " << gen;
    // The next generation is measured against what readers really saw, since its writer starts
    // from that same content.
    last = got;
  }
  // At least 11 of the 22 writers must have been caught at the file, or the test would pass
  // without having tried anything.
  EXPECT_GT(torn_chances, 10);
}

TEST(CacheFilename, FromTheVariableElseBelowHome) {
  // Keeps a variable that is set but empty apart from one that is not set, which the first check
  // below turns on.
  auto env = [](std::map<std::string, std::string> m) {
    return [m](std::string_view k) -> std::optional<std::string> {
      auto it = m.find(std::string(k));
      return it == m.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
  };
  // Set but empty still wins over HOME, so the result is an empty path.
  EXPECT_EQ(CacheFilename(env({{"AWS_IAM_AUTHENTICATOR_CACHE_FILE", ""}, {"HOME", "/h"}})), "");
  EXPECT_EQ(CacheFilename(env({{"HOME", "/home/u"}})),
            "/home/u/.kube/cache/aws-iam-authenticator/credentials.yaml");
  // Without a home the path is relative and has no leading separator, rather than starting at the
  // root.
  EXPECT_EQ(CacheFilename(env({})), ".kube/cache/aws-iam-authenticator/credentials.yaml");
}

}  // namespace
}  // namespace tq::authenticator::token
