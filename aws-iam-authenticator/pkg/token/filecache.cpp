/*
 * Serves AWS credentials from a shared YAML file and draws new ones from an underlying provider
 * once the stored entry has expired. NewFileCacheProvider checks the file and copies one entry out
 * of it under a shared lock; Retrieve answers from that copy in memory until it expires. A refresh
 * takes the exclusive lock, rereads the whole file, replaces its own entry and writes everything
 * back, so entries added by other processes since opening are kept. The two WhileLocked functions
 * take no lock themselves: the caller must hold one around them. When opening, a failed stat, lock
 * or read is returned, while Retrieve reports cache trouble on the error stream.
 */
#include "aws-iam-authenticator/pkg/token/filecache.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

#include "lib/base/time.h"
#include "lib/os/file.h"
#include "lib/os/file_lock.h"
#include "lib/yaml/yaml.h"

namespace tq::authenticator::token {
namespace {

using JsonDoc = nlohmann::json;

std::ostream& Err(const CacheEnvironment& e) { return e.err ? *e.err : std::cerr; }
Clock& ClockOf(const CacheEnvironment& e) { return e.clock ? *e.clock : RealClock(); }

// A missing key and a value that is not a string both give "", so a numeric field reads as empty
// instead of failing the whole decode.
std::string Text(const JsonDoc& j, const char* k) {
  auto it = j.find(k);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Far more than any number of clusters, profiles and roles needs.
constexpr size_t kCacheReadLimit = 64u << 20;

class OsFS : public filesystem {
 public:
  Result<void> MkdirAll(const std::string& path, int mode) override {
    return os::MkdirAll(path, mode);
  }
  Result<std::string> ReadFile(const std::string& path) override {
    // A missing file comes back from ReadRegularFile as success with `exists` false; it is turned
    // into an error here, worded like a failed open.
    bool exists = false;
    TQ_ASSIGN_OR_RETURN(std::string text, os::ReadRegularFile(path, kCacheReadLimit, exists));
    if (!exists) return Errorf("open {}: {}", path, std::strerror(ENOENT));
    return text;
  }
  Result<std::optional<FileInfo>> Stat(const std::string& path) override {
    std::error_code ec;
    auto st = std::filesystem::status(path, ec);
    if (ec) {
      // A missing path can show as this error code or, below, as the type not_found. Both give an
      // empty optional, so callers can tell absence from a stat that failed.
      if (ec == std::errc::no_such_file_or_directory) return std::optional<FileInfo>();
      return Error(ec.message());
    }
    if (st.type() == std::filesystem::file_type::not_found) return std::optional<FileInfo>();
    // The mask drops the setuid, setgid and sticky bits: 04600 is reported as 0600.
    return std::optional(FileInfo{st.type() == std::filesystem::file_type::regular,
                                  static_cast<int>(st.permissions()) & 0777});
  }
  Result<void> WriteFile(const std::string& path, std::string_view data, int mode) override {
    return os::RewriteFile(path, data, mode);
  }
  Result<void> Rename(const std::string& from, const std::string& to) override {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (ec) return Errorf("rename {} {}: {}", from, to, ec.message());
    return Ok();
  }
  Result<void> Remove(const std::string& path) override {
    std::error_code ec;
    // Removing a missing path sets no error code. writeCacheWhileLocked relies on this, as there
    // is normally no partial file to clear.
    std::filesystem::remove(path, ec);
    if (ec) return Errorf("remove {}: {}", path, ec.message());
    return Ok();
  }
};

// Owning held_ is holding the lock: resetting the pointer releases it, so Unlock may be called
// again, or without a lock, to no effect.
class Flock : public filelock {
 public:
  explicit Flock(std::string path) : path_(std::move(path)) {}
  Result<bool> TryLockContext(const Context& ctx, std::chrono::milliseconds interval) override {
    return Take(ctx, interval, os::LockMode::kExclusive);
  }
  Result<bool> TryRLockContext(const Context& ctx, std::chrono::milliseconds interval) override {
    return Take(ctx, interval, os::LockMode::kShared);
  }
  void Unlock() override { held_.reset(); }

 private:
  Result<bool> Take(const Context& ctx, std::chrono::milliseconds interval, os::LockMode mode) {
    held_.reset();
    os::LockOptions o;
    o.mode = mode;
    o.interval = interval;
    // Until the context ends.
    o.limit = std::chrono::hours(24 * 365);
    // Turns the absolute deadline into the time left, measured on the context's own clock: a
    // deadline of 10:00:01.0 seen at 10:00:00.2 leaves 800 ms.
    if (auto deadline = ctx.Deadline()) {
      o.limit =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - ctx.GetClock().Now());
    }
    // A shared lock does not create the file, so looking for a cache leaves no empty one behind.
    // The first refresh depends on the exclusive lock creating it.
    o.create = mode == os::LockMode::kExclusive;
    o.file_mode = kCacheFileMode;
    // A failed LockFile returns its error from here, so this class answers true or an error.
    // TakeLock still handles false for other filelock implementations.
    TQ_ASSIGN_OR_RETURN(held_, os::LockFile(ctx, path_, o));
    return true;
  }

  std::string path_;
  std::unique_ptr<os::LockedFile> held_;
};

filesystem& FsOf(const CacheEnvironment& e) { return *e.fs; }

// Windows has no such mode bits; the file's place in the profile is its
// privacy there.
bool IsPrivate(const FileInfo& info) {
#ifdef _WIN32
  (void)info;
  return true;
#else
  // Any bit for group or others disqualifies the file: 0600 & 077 is 0, while 0640 gives 040 and
  // 0601 gives 001.
  return (info.mode & kCachePrivacyMask) == 0;
#endif
}

// Takes the lock within the cache's limit; the error says why not.
Result<std::unique_ptr<filelock>> TakeLock(const Context& ctx, const CacheEnvironment& e,
                                           const std::string& path, bool exclusive) {
  std::unique_ptr<filelock> lock = e.lock(path);
  Context limited = WithTimeout(ctx, kCacheLockLimit);
  auto taken = exclusive ? lock->TryLockContext(limited, kCacheLockInterval)
                         : lock->TryRLockContext(limited, kCacheLockInterval);
  // A lock can be missed with an error or with a plain false; both become an Error, so callers
  // have one thing to test. On success the lock is returned held, and releasing it is up to the
  // caller.
  if (!taken) return std::move(taken).error();
  if (!*taken) return Error("the lock was not taken in time");
  return lock;
}

// Releases the lock on every way out.
struct Unlocker {
  // Borrowed, not owned: the unique_ptr holding the lock must be declared before the Unlocker, so
  // that it is destroyed after it.
  filelock* lock;
  ~Unlocker() { lock->Unlock(); }
};

// Fills in what is null and leaves the rest, so running it twice does no harm:
// NewFileCacheProvider needs the defaults before the constructor applies them again. A null err or
// clock stays null and is resolved at each use by Err and ClockOf.
CacheEnvironment WithDefaults(CacheEnvironment e) {
  if (!e.env) e.env = os::ProcessEnv();
  if (!e.fs) e.fs = osFS();
  if (!e.lock) e.lock = newFlock;
  return e;
}

}  // namespace

std::shared_ptr<filesystem> osFS() { return std::make_shared<OsFS>(); }

std::unique_ptr<filelock> newFlock(const std::string& path) {
  return std::make_unique<Flock>(path);
}

std::string JournalFilename(const std::string& path) { return path + ".journal"; }

Result<cacheFile> readCacheWhileLocked(filesystem& fs, const std::string& path) {
  // A journal is whole (it is renamed into place) and newer than the file.
  // One that others may read is not the writer's.
  std::string from = path;
  auto journal = fs.Stat(JournalFilename(path));
  // A failed stat, a missing journal, one that is not a regular file and one open to others all
  // fall back to the cache file itself.
  if (journal && *journal && (*journal)->regular && IsPrivate(**journal)) {
    from = JournalFilename(path);
  }
  auto text = fs.ReadFile(from);
  // The message names the path really read, which may be the journal.
  if (!text) return Errorf("unable to open file {}: {}", from, text.error().Text());
  auto file = DecodeCacheFile(*text);
  if (!file) return Errorf("unable to parse file {}: {}", from, file.error().Text());
  return file;
}

Result<void> writeCacheWhileLocked(filesystem& fs, const std::string& path, const cacheFile& file) {
  // Encoding comes first, so that a failure there leaves the disk untouched.
  TQ_ASSIGN_OR_RETURN(std::string text, EncodeCacheFile(file));
  std::string journal = JournalFilename(path);
  std::string partial = journal + ".tmp";
  // Clears what a writer killed before its rename may have left.
  TQ_TRY(fs.Remove(partial));
  TQ_TRY(fs.WriteFile(partial, text, kCacheFileMode));
  // The order matters. Until this rename readers use the old file; after it they use the journal,
  // which is already complete. Only then may the file be overwritten, since a kill during that
  // write leaves it torn with a whole journal beside it.
  TQ_TRY(fs.Rename(partial, journal));
  TQ_TRY(fs.WriteFile(path, text, kCacheFileMode));
  // Last, once the file holds the same text. If an earlier step fails after the rename, the
  // journal stays and readers go on using it.
  return fs.Remove(journal);
}

// Uses find at each level, so asking for an unknown key inserts nothing. The default credential
// returned then counts as expired, which sends Retrieve to the underlying provider.
cachedCredential cacheFile::Get(const cacheKey& key) const {
  auto c = clusters.find(key.clusterID);
  if (c == clusters.end()) return {};
  auto p = c->second.find(key.profile);
  if (p == c->second.end()) return {};
  auto r = p->second.find(key.roleARN);
  if (r == p->second.end()) return {};
  return r->second;
}

// Creates the levels that are missing and replaces an entry with the same three keys; its
// neighbours stay as they are.
void cacheFile::Put(const cacheKey& key, const cachedCredential& credential) {
  clusters[key.clusterID][key.profile][key.roleARN] = credential;
}

Result<std::string> EncodeCacheFile(const cacheFile& file) {
  using yaml::OrderedNode;
  OrderedNode root = OrderedNode::Map();
  OrderedNode& clusters = root.Add("clusters", OrderedNode::Map());
  for (const auto& [cluster, profiles] : file.clusters) {
    // Add's result must be bound as a reference: children added to a copy would not reach the
    // tree.
    OrderedNode& c = clusters.Add(cluster, OrderedNode::Map());
    for (const auto& [profile, roles] : profiles) {
      OrderedNode& p = c.Add(profile, OrderedNode::Map());
      for (const auto& [role, cred] : roles) {
        OrderedNode& r = p.Add(role, OrderedNode::Map());
        OrderedNode& v = r.Add("credential", OrderedNode::Map());
        v.Add("accesskeyid", OrderedNode::String(cred.Credential.access_key_id));
        v.Add("secretaccesskey", OrderedNode::String(cred.Credential.secret_access_key));
        v.Add("sessiontoken", OrderedNode::String(cred.Credential.session_token));
        v.Add("providername", OrderedNode::String(cred.Credential.provider));
        // Written beside the credential, not inside it. Credential.expires has no field of its own
        // in the file; DecodeCacheFile sets it again from this value.
        r.Add("expiration",
              OrderedNode::String(FormatRFC3339Nano(
                  std::chrono::time_point_cast<std::chrono::nanoseconds>(cred.Expiration))));
      }
    }
  }
  return yaml::MarshalOrdered(root);
}

Result<cacheFile> DecodeCacheFile(std::string_view text) {
  TQ_ASSIGN_OR_RETURN(std::string json, yaml::YAMLToJSON(text));
  // With exceptions off, text that does not parse gives a discarded value, which is neither null
  // nor an object and so ends at the mapping check below.
  JsonDoc doc = JsonDoc::parse(json, nullptr, false);
  cacheFile out;
  // An empty file ends up here and counts as an empty cache, not as an error.
  if (doc.is_null()) return out;
  if (!doc.is_object()) return Error("the cache is not a mapping");
  auto clusters = doc.find("clusters");
  if (clusters == doc.end() || clusters->is_null()) return out;
  if (!clusters->is_object()) return Error("clusters is not a mapping");
  for (const auto& [cluster, profiles] : clusters->items()) {
    if (!profiles.is_object()) return Errorf("cluster {} is not a mapping", cluster);
    for (const auto& [profile, roles] : profiles.items()) {
      if (!roles.is_object()) return Errorf("profile {} is not a mapping", profile);
      for (const auto& [role, entry] : roles.items()) {
        if (!entry.is_object()) return Errorf("role {} is not a mapping", role);
        cachedCredential c;
        // An entry without a credential gets empty fields, whereas an explicit null is not an
        // object and is rejected.
        const JsonDoc cred = entry.value("credential", JsonDoc::object());
        if (!cred.is_object()) return Errorf("the credential of {} is not a mapping", role);
        c.Credential.access_key_id = Text(cred, "accesskeyid");
        c.Credential.secret_access_key = Text(cred, "secretaccesskey");
        c.Credential.session_token = Text(cred, "sessiontoken");
        c.Credential.provider = Text(cred, "providername");
        std::string exp = Text(entry, "expiration");
        // Without an expiration the entry keeps the zero time and so counts as expired. One that
        // is present but cannot be parsed fails the whole decode.
        if (!exp.empty()) {
          TQ_ASSIGN_OR_RETURN(SysNanos t, ParseRFC3339Nano(exp));
          c.Expiration = std::chrono::time_point_cast<TimePoint::duration>(t);
          c.Credential.expires = c.Expiration;
        }
        out.clusters[cluster][profile][role] = std::move(c);
      }
    }
  }
  return out;
}

std::string CacheFilename(const os::EnvLookup& env) {
  if (auto v = env("AWS_IAM_AUTHENTICATOR_CACHE_FILE")) return *v;
#ifdef _WIN32
  std::string home = env("USERPROFILE").value_or("");
  const char* sep = "\\";
#else
  std::string home = env("HOME").value_or("");
  const char* sep = "/";
#endif
  std::string path = home;
  for (const char* part : {".kube", "cache", "aws-iam-authenticator", "credentials.yaml"}) {
    // Adds a separator only where one is needed: "/home/u" gives "/home/u/.kube", "/" gives
    // "/.kube", and an empty home gives the relative ".kube".
    if (!path.empty() && path.back() != sep[0]) path += sep;
    path += part;
  }
  return path;
}

FileCacheProvider::FileCacheProvider(std::shared_ptr<aws::CredentialsProvider> credentials,
                                     cacheKey key, cachedCredential cached, CacheEnvironment env)
    : credentials_(std::move(credentials)),
      key_(std::move(key)),
      cached_(std::move(cached)),
      env_(WithDefaults(std::move(env))) {}

bool FileCacheProvider::IsExpired() const {
  Clock& clock = ClockOf(env_);
  // True until this provider has drawn once, so that until then the cached entry alone decides.
  // Drawn keys without an expiry make it false for good.
  bool underlying_expired =
      !drawn_ || (drawn_->expires.has_value() && *drawn_->expires < clock.Now());
  return cached_.IsExpired(clock) && underlying_expired;
}

Result<aws::Credentials> FileCacheProvider::Retrieve(const Context& ctx) {
  // Answers from memory without rereading the file, so a newer entry written by another process
  // goes unnoticed until this one expires.
  if (!cached_.IsExpired(ClockOf(env_))) return cached_.Credential;
  std::ostream& err = Err(env_);
  err << "No cached credential available.  Refreshing...\n";
  // Drawn before the lock is taken, so a slow provider does not keep other processes waiting. Its
  // failure is the one error Retrieve returns.
  TQ_ASSIGN_OR_RETURN(aws::Credentials fresh, credentials_->Retrieve(ctx));
  // Recorded before the expiry check, as IsExpired must also know of keys that are never cached.
  drawn_ = fresh;
  if (!fresh.expires) {
    err << "Unable to cache credential: credentials of " << fresh.provider
        << " do not say when they expire\n";
    return fresh;
  }
  std::string path = CacheFilename(env_.env);
  auto locked = TakeLock(ctx, env_, path, true);
  if (!locked) {
    err << "Unable to write lock file " << path << ": " << locked.error().Text() << "\n";
    return fresh;
  }
  Unlocker unlock{locked->get()};
  // Set once the lock is held but before the write: a failed write still leaves the credential
  // reusable in memory, while a missed lock makes the next call draw again.
  cached_ = cachedCredential{fresh, *fresh.expires};
  cacheFile file;
  // Reads again under the exclusive lock, since others may have written after opening. When the
  // read fails, the new file starts with this entry alone.
  if (auto read = readCacheWhileLocked(FsOf(env_), path)) file = std::move(*read);
  file.Put(key_, cached_);
  if (auto wrote = writeCacheWhileLocked(FsOf(env_), path, file); !wrote) {
    err << "Unable to update credential cache " << path << ": " << wrote.error().Text() << "\n";
  } else {
    err << "Updated cached credential\n";
  }
  return fresh;
}

Result<std::shared_ptr<FileCacheProvider>> NewFileCacheProvider(
    const Context& ctx, const std::string& cluster_id, const std::string& profile,
    const std::string& role_arn, std::shared_ptr<aws::CredentialsProvider> credentials,
    CacheEnvironment env) {
  if (!credentials) return Error("no underlying Credentials object provided");
  env = WithDefaults(std::move(env));
  filesystem& fs = FsOf(env);
  std::string path = CacheFilename(env.env);
  cacheKey key{cluster_id, profile, role_arn};
  std::string dir = std::filesystem::path(path).parent_path().string();
  // A failure here does not stop the opening; a bare file name has no directory to make.
  if (!dir.empty()) (void)fs.MkdirAll(dir, kCacheDirMode);
  auto st = fs.Stat(path);
  if (!st) return Errorf("couldn't stat cache file: {}", st.error().Text());
  // With nothing to read, no lock is taken; the provider starts with an expired entry and the
  // first refresh creates the file.
  if (!*st) {
    Err(env) << "Cache file " << path << " does not exist.\n";
    return std::make_shared<FileCacheProvider>(std::move(credentials), std::move(key),
                                               cachedCredential{}, std::move(env));
  }
  // A FIFO or device would block or feed the reader; only a file is a cache.
  if (!(*st)->regular) return Errorf("cache file {} is not a regular file", path);
  if (!IsPrivate(**st)) return Errorf("cache file {} is not private", path);
  auto locked = TakeLock(ctx, env, path, false);
  if (!locked) return Errorf("unable to read lock file {}: {}", path, locked.error().Text());
  Unlocker unlock{locked->get()};
  TQ_ASSIGN_OR_RETURN(cacheFile file, readCacheWhileLocked(fs, path));
  // std::move(key) is only a cast at this point. The key is moved from inside make_shared, after
  // file.Get(key) has been evaluated.
  return std::make_shared<FileCacheProvider>(std::move(credentials), std::move(key), file.Get(key),
                                             std::move(env));
}

}  // namespace tq::authenticator::token
