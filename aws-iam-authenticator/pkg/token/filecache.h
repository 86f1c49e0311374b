// A credentials provider that keeps temporary AWS credentials in a YAML
// file shared by several processes, keyed by cluster, profile and role, so
// that consecutive token requests reuse them until they expire. Readers
// take a shared lock and the writer an exclusive one on the file itself;
// the writer rewrites it in place, as a rename would leave the other
// processes locking a file that no longer has the name. So that a writer
// killed midway leaves a whole file, the new content is first made whole
// beside it (the journal, "<file>.journal"), which readers prefer while it
// exists; the journal goes once the file itself is rewritten.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/aws/credentials.h"
#include "lib/base/clock.h"
#include "lib/os/env.h"

namespace tq::authenticator::token {

inline constexpr int kCacheDirMode = 0700;
inline constexpr int kCacheFileMode = 0600;
inline constexpr int kCachePrivacyMask = 077;
inline constexpr std::chrono::milliseconds kCacheLockLimit{1000};
inline constexpr std::chrono::milliseconds kCacheLockInterval{250};

struct cacheKey {  // NOLINT: the record's own name
  std::string clusterID;
  std::string profile;
  std::string roleARN;
};

struct cachedCredential {  // NOLINT
  aws::Credentials Credential;
  TimePoint Expiration{};  // zero: empty, always expired
  bool IsExpired(Clock& clock) const { return Expiration < clock.Now(); }
};

// The whole file: cluster id, then profile, then role ARN.
struct cacheFile {  // NOLINT
  std::map<std::string, std::map<std::string, std::map<std::string, cachedCredential>>> clusters;
  // An empty credential when any level is missing.
  cachedCredential Get(const cacheKey& key) const;
  void Put(const cacheKey& key, const cachedCredential& credential);
};

// YAML form: sorted map keys, record fields in their order.
Result<std::string> EncodeCacheFile(const cacheFile& file);
Result<cacheFile> DecodeCacheFile(std::string_view text);

// What Stat tells of a path.
struct FileInfo {
  bool regular = false;
  int mode = 0;  // permission bits
};

// The file-system calls of the cache, replaceable in tests.
class filesystem {  // NOLINT: the record's own name
 public:
  virtual ~filesystem() = default;
  virtual Result<void> MkdirAll(const std::string& path, int mode) = 0;
  // A FIFO or device in the file's place is an error, never a wait.
  virtual Result<std::string> ReadFile(const std::string& path) = 0;
  // Nothing when the path does not exist (links followed).
  virtual Result<std::optional<FileInfo>> Stat(const std::string& path) = 0;
  // Writes in place: the new content first, then the file shrunk to it.
  virtual Result<void> WriteFile(const std::string& path, std::string_view data, int mode) = 0;
  virtual Result<void> Rename(const std::string& from, const std::string& to) = 0;
  // A missing path is no error.
  virtual Result<void> Remove(const std::string& path) = 0;
};
// The operating system's calls.
std::shared_ptr<filesystem> osFS();  // NOLINT

// An advisory lock on one path, shared or exclusive, tried at `interval`
// until the context ends: true when taken.
class filelock {  // NOLINT
 public:
  virtual ~filelock() = default;
  virtual Result<bool> TryLockContext(const Context& ctx, std::chrono::milliseconds interval) = 0;
  virtual Result<bool> TryRLockContext(const Context& ctx, std::chrono::milliseconds interval) = 0;
  virtual void Unlock() = 0;
};
using FileLockFactory = std::function<std::unique_ptr<filelock>(const std::string& path)>;
// Locks the file itself (created 0600 for an exclusive lock when missing).
std::unique_ptr<filelock> newFlock(const std::string& path);  // NOLINT

struct CacheEnvironment {
  os::EnvLookup env;               // null: the process environment
  std::ostream* err = nullptr;     // null: standard error
  Clock* clock = nullptr;          // null: the real clock
  std::shared_ptr<filesystem> fs;  // null: osFS()
  FileLockFactory lock;            // null: newFlock
};

// The journal beside the cache file (see the top of this file).
std::string JournalFilename(const std::string& path);
// The cache as readers see it, under their lock: the journal when one is
// there, else the file; a missing file gives an empty cache.
Result<cacheFile> readCacheWhileLocked(filesystem& fs, const std::string& path);  // NOLINT
// Replaces the cache under the writer's lock, so that a kill at any point
// leaves readers the old or the new content.
Result<void> writeCacheWhileLocked(filesystem& fs, const std::string& path,  // NOLINT
                                   const cacheFile& file);

// AWS_IAM_AUTHENTICATOR_CACHE_FILE when set (even empty), else
// .kube/cache/aws-iam-authenticator/credentials.yaml below the home
// directory (HOME; USERPROFILE on Windows).
std::string CacheFilename(const os::EnvLookup& env);

class FileCacheProvider : public aws::CredentialsProvider {
 public:
  FileCacheProvider(std::shared_ptr<aws::CredentialsProvider> credentials, cacheKey key,
                    cachedCredential cached, CacheEnvironment env);
  // The cached credential while it is valid, else fresh ones from the
  // underlying credentials, written back to the file. Cache problems are
  // reported on the error stream, never returned.
  Result<aws::Credentials> Retrieve(const Context& ctx) override;
  // Expired only when the cached credential has expired and so have the
  // underlying credentials: those are expired until first drawn, then
  // when what they gave says it expired (never, for keys without expiry).
  bool IsExpired() const;
  TimePoint ExpiresAt() const { return cached_.Expiration; }

 private:
  std::shared_ptr<aws::CredentialsProvider> credentials_;
  cacheKey key_;
  cachedCredential cached_;
  CacheEnvironment env_;
  // What the underlying credentials gave last, when they were drawn.
  std::optional<aws::Credentials> drawn_;
};

Result<std::shared_ptr<FileCacheProvider>> NewFileCacheProvider(
    const Context& ctx, const std::string& cluster_id, const std::string& profile,
    const std::string& role_arn, std::shared_ptr<aws::CredentialsProvider> credentials,
    CacheEnvironment env = {});

}  // namespace tq::authenticator::token
