// The kubeconfig file: a document model that keeps what it does not know,
// the KUBECONFIG list rules for reading a merged view and for choosing the
// file a change goes to, the lock file kubectl honours, and atomic writes.
//
//   auto paths = kube::KubeConfigPaths(os::ProcessEnv());
//   TQ_TRY(kube::ModifyKubeConfig(paths, [&](kube::KubeConfig& c) -> Result<void> {
//     c.SetEntry(kube::KubeConfig::kClusters, "prod", cluster_body);
//     c.SetCurrentContext("prod");
//     return Ok();
//   }));
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "lib/json/value.h"
#include "lib/os/env.h"

namespace tq::kube {

// Far above any real kubeconfig; a device or an endless file stops here.
inline constexpr size_t kMaxKubeConfigSize = size_t{64} << 20;

// One kubeconfig document. The named lists hold entries of the form
// {"name": N, "<body key>": {...}}, in file order; every other key
// (preferences, extensions, keys of later versions) is kept as read.
class KubeConfig {
 public:
  enum List { kClusters, kUsers, kContexts };

  // An empty config: apiVersion v1, kind Config, nothing else.
  KubeConfig();
  // Reads YAML or JSON text. Empty text (or only comments) is an empty
  // config; a document that is not a mapping, or a list key that holds no
  // list, is an error.
  static Result<KubeConfig> Parse(std::string_view text);
  // Parse of a file's content; a missing file is an error naming the path.
  // A regular file of at most kMaxKubeConfigSize bytes.
  static Result<KubeConfig> Load(const std::string& path);

  // The document as YAML (sorted keys, as kubectl's encoder writes them).
  std::string Serialize() const;

  const json::Value& Doc() const { return doc_; }
  json::Value& Doc() { return doc_; }

  std::string CurrentContext() const;
  void SetCurrentContext(const std::string& name);

  // The body ("cluster", "user" or "context" member) of the entry named
  // `name`, or nullptr. With duplicate names the last one counts, as in
  // kubectl.
  const json::Value* Entry(List list, std::string_view name) const;
  json::Value* Entry(List list, std::string_view name);
  // Replaces the body of the entry named `name` (keeping the entry's other
  // keys and its position) or appends a new entry. Duplicates of the name
  // are removed.
  void SetEntry(List list, const std::string& name, json::Value body);
  // Removes every entry named `name`; true when one existed.
  bool RemoveEntry(List list, std::string_view name);
  // Names in file order, each once.
  std::vector<std::string> Names(List list) const;

  // Copies every entry of `other` into this config, replacing same-named
  // entries; current-context is taken over when `other` sets one.
  void Merge(const KubeConfig& other);

  // The list key ("clusters", ...) and the body key ("cluster", ...).
  static const char* ListKey(List list);
  static const char* BodyKey(List list);

 private:
  json::Value doc_;
};

// The files a KUBECONFIG value names: references to other variables are
// expanded, the text is split on `separator` (':' here, ';' on Windows),
// empty parts dropped and repeats removed. Unset or empty after expansion:
// `<home>/.kube/config`.
std::vector<std::string> KubeConfigPaths(const os::EnvLookup& env, const std::string& home,
                                         char separator);
// The rule above over the process environment and this platform.
std::vector<std::string> KubeConfigPaths();

// The merged view of several kubeconfig files, with where each entry came
// from. Missing files are skipped; an unreadable or invalid file is an error.
// For every name, and for current-context, the first file that sets it wins.
struct MergedKubeConfig {
  KubeConfig config;
  std::vector<std::string> paths;
  std::vector<bool> exists;
  // The file each entry was taken from, by list and name.
  std::map<std::string, std::string> origin[3];

  // The directory relative paths of an entry are resolved against.
  std::string BaseDir(KubeConfig::List list, const std::string& name) const;
  // The file a new entry is written to: the first existing file, else the
  // last.
  std::string DefaultFile() const;
  // The file a change of this entry goes to: the one that holds it, else
  // DefaultFile().
  std::string FileFor(KubeConfig::List list, const std::string& name) const;
};
Result<MergedKubeConfig> LoadMergedKubeConfig(const std::vector<std::string>& paths);

// Writes `config` to `path` atomically (temporary file in the same
// directory, then a rename; a symbolic link is followed). A new file gets
// 0600 and missing directories 0755; an existing file keeps its mode.
Result<void> WriteKubeConfig(const std::string& path, const KubeConfig& config);

// kubectl's lock convention: while "<file>.lock" exists (created with
// O_EXCL), nobody else writes the file.
class KubeConfigLock {
 public:
  // Takes the locks of all `paths` (in sorted order, so two writers never
  // deadlock), retrying until `wait` has passed; then fails naming the lock
  // file. Missing directories are created (0755) to hold the lock. When a
  // lock is still taken after a second, `waiting` is told its file once.
  using WaitNotice = std::function<void(const std::string& lock_file)>;
  static Result<KubeConfigLock> Acquire(std::vector<std::string> paths,
                                        std::chrono::milliseconds wait = std::chrono::seconds(5),
                                        const WaitNotice& waiting = {});
  KubeConfigLock(KubeConfigLock&& other) noexcept;
  KubeConfigLock& operator=(KubeConfigLock&& other) noexcept;
  KubeConfigLock(const KubeConfigLock&) = delete;
  KubeConfigLock& operator=(const KubeConfigLock&) = delete;
  ~KubeConfigLock();
  void Release();

 private:
  KubeConfigLock() = default;
  std::vector<std::string> held_;
};

// Read-modify-write of the files `paths` name, under their locks: reads the
// merged view, lets `change` edit it, then writes each changed entry where
// kubectl would (the file that holds it, else the first existing file, else
// the last), removals to the file that held the entry, and current-context
// to the first file that sets one (else the default file). Files with no
// change are not touched. Nothing is written when `change` fails.
Result<void> ModifyKubeConfig(const std::vector<std::string>& paths,
                              const std::function<Result<void>(KubeConfig&)>& change,
                              std::chrono::milliseconds lock_wait = std::chrono::seconds(5),
                              const KubeConfigLock::WaitNotice& waiting = {});

}  // namespace tq::kube
