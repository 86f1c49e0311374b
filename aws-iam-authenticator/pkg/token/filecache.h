// A credentials provider that keeps temporary AWS credentials in a YAML
// file shared by several processes, keyed by cluster, profile and role, so
// that consecutive token requests reuse them until they expire. Readers
// take a shared lock and the writer an exclusive one on the file itself;
// the writer rewrites it in place, as a rename would leave the other
// processes locking a file that no longer has the name.
#pragma once

#include <iosfwd>
#include <map>
#include <memory>
#include <string>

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

struct CacheEnvironment {
  os::EnvLookup env;            // null: the process environment
  std::ostream* err = nullptr;  // null: standard error
  Clock* clock = nullptr;       // null: the real clock
};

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
  // The underlying credentials cannot say whether they expired, so this is
  // whether the cached one has.
  bool IsExpired() const;
  TimePoint ExpiresAt() const { return cached_.Expiration; }

 private:
  std::shared_ptr<aws::CredentialsProvider> credentials_;
  cacheKey key_;
  cachedCredential cached_;
  CacheEnvironment env_;
};

Result<std::shared_ptr<FileCacheProvider>> NewFileCacheProvider(
    const Context& ctx, const std::string& cluster_id, const std::string& profile,
    const std::string& role_arn, std::shared_ptr<aws::CredentialsProvider> credentials,
    CacheEnvironment env = {});

}  // namespace tq::authenticator::token
