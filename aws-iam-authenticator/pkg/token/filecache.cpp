#include "aws-iam-authenticator/pkg/token/filecache.h"

#include <sys/stat.h>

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

std::string Text(const JsonDoc& j, const char* k) {
  auto it = j.find(k);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

os::LockOptions Lock(os::LockMode mode) {
  os::LockOptions o;
  o.mode = mode;
  o.interval = kCacheLockInterval;
  o.limit = kCacheLockLimit;
  o.create = mode == os::LockMode::kExclusive;
  o.file_mode = kCacheFileMode;
  return o;
}

}  // namespace

cachedCredential cacheFile::Get(const cacheKey& key) const {
  auto c = clusters.find(key.clusterID);
  if (c == clusters.end()) return {};
  auto p = c->second.find(key.profile);
  if (p == c->second.end()) return {};
  auto r = p->second.find(key.roleARN);
  if (r == p->second.end()) return {};
  return r->second;
}

void cacheFile::Put(const cacheKey& key, const cachedCredential& credential) {
  clusters[key.clusterID][key.profile][key.roleARN] = credential;
}

Result<std::string> EncodeCacheFile(const cacheFile& file) {
  using yaml::OrderedNode;
  OrderedNode root = OrderedNode::Map();
  OrderedNode& clusters = root.Add("clusters", OrderedNode::Map());
  for (const auto& [cluster, profiles] : file.clusters) {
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
  JsonDoc doc = JsonDoc::parse(json, nullptr, false);
  cacheFile out;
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
        const JsonDoc cred = entry.value("credential", JsonDoc::object());
        if (!cred.is_object()) return Errorf("the credential of {} is not a mapping", role);
        c.Credential.access_key_id = Text(cred, "accesskeyid");
        c.Credential.secret_access_key = Text(cred, "secretaccesskey");
        c.Credential.session_token = Text(cred, "sessiontoken");
        c.Credential.provider = Text(cred, "providername");
        std::string exp = Text(entry, "expiration");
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
      env_(std::move(env)) {
  if (!env_.env) env_.env = os::ProcessEnv();
}

bool FileCacheProvider::IsExpired() const { return cached_.IsExpired(ClockOf(env_)); }

Result<aws::Credentials> FileCacheProvider::Retrieve(const Context& ctx) {
  if (!cached_.IsExpired(ClockOf(env_))) return cached_.Credential;
  std::ostream& err = Err(env_);
  err << "No cached credential available.  Refreshing...\n";
  TQ_ASSIGN_OR_RETURN(aws::Credentials fresh, credentials_->Retrieve(ctx));
  if (!fresh.expires) {
    err << "Unable to cache credential: credentials of " << fresh.provider
        << " do not say when they expire\n";
    return fresh;
  }
  std::string path = CacheFilename(env_.env);
  auto locked = os::LockFile(ctx, path, Lock(os::LockMode::kExclusive));
  if (!locked) {
    err << "Unable to write lock file " << path << ": " << locked.error().Text() << "\n";
    return fresh;
  }
  cached_ = cachedCredential{fresh, *fresh.expires};
  cacheFile file;
  if (auto text = (*locked)->ReadAll()) {
    if (auto decoded = DecodeCacheFile(*text)) file = std::move(*decoded);
  }
  file.Put(key_, cached_);
  Result<void> wrote = Ok();
  if (auto text = EncodeCacheFile(file)) {
    wrote = (*locked)->Rewrite(*text);
  } else {
    wrote = text.error();
  }
  if (!wrote) {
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
  if (!env.env) env.env = os::ProcessEnv();
  std::string path = CacheFilename(env.env);
  cacheKey key{cluster_id, profile, role_arn};
  std::string dir = std::filesystem::path(path).parent_path().string();
  if (!dir.empty()) (void)os::MkdirAll(dir, kCacheDirMode);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      Err(env) << "Cache file " << path << " does not exist.\n";
      return std::make_shared<FileCacheProvider>(std::move(credentials), std::move(key),
                                                 cachedCredential{}, std::move(env));
    }
    return Errorf("couldn't stat cache file: {}", std::strerror(errno));
  }
#ifndef _WIN32
  if ((st.st_mode & kCachePrivacyMask) != 0) return Errorf("cache file {} is not private", path);
#endif
  auto locked = os::LockFile(ctx, path, Lock(os::LockMode::kShared));
  if (!locked) return Errorf("unable to read lock file {}: {}", path, locked.error().Text());
  auto text = (*locked)->ReadAll();
  if (!text) return Errorf("unable to open file {}: {}", path, text.error().Text());
  auto file = DecodeCacheFile(*text);
  if (!file) return Errorf("unable to parse file {}: {}", path, file.error().Text());
  return std::make_shared<FileCacheProvider>(std::move(credentials), std::move(key), file->Get(key),
                                             std::move(env));
}

}  // namespace tq::authenticator::token
