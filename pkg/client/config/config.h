// The client's configuration file: profiles, the servers they point at, the
// credentials they sign in with, feature gates and plug-in settings. One
// Config lives for the process and is rewritten whole on every change.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "pkg/apiserver/types/version.h"

namespace tq::client::config {

// A configuration file above this size is refused when read, and so is a
// save whose token fields hold more than kMaxTokenSize bytes each: a server
// issuing huge tokens must not make every later run slow or fail.
inline constexpr size_t kMaxConfigSize = size_t{8} << 20;
inline constexpr size_t kMaxTokenSize = size_t{1} << 20;

inline constexpr std::string_view kFeaturePermissionLearning = "permission_learning";
inline constexpr std::string_view kFeatureQuillon = "quillon";

// Tokens issued by the platform itself.
struct Identity {
  // A platform refresh token, or an exchangeable access token.
  std::string refresh_token;
  // The current platform API token (a JWT).
  std::string token;

  bool IsExchangeToken() const;
  // Empty counts as expired; an unreadable token is an error.
  Result<bool> IsExpired() const;
  bool operator==(const Identity&) const = default;
};

// Tokens of an external OpenID Connect identity provider.
struct OIDC {
  std::string access_token;
  std::string authorize_url;
  std::string client_id;
  std::string client_secret;
  std::string id_token;  // the token sent to the platform
  std::string refresh_token;
  std::string token_url;
  bool operator==(const OIDC&) const = default;
};

// One credentials entry; normally one of the three parts is set.
struct AuthInfo {
  std::optional<Identity> identity;
  std::optional<OIDC> oidc;
  // A static bearer token; present (even empty) makes a static-token entry.
  std::optional<std::string> token;
  bool operator==(const AuthInfo&) const = default;
};

struct Profile {
  std::string user;       // credentials entry name
  std::string server;     // server entry name
  std::string workspace;  // default workspace key
  bool operator==(const Profile&) const = default;
};

struct Server {
  std::string endpoint;        // base address, no trailing "/"
  std::string ca_certificate;  // PEM trusted besides the system roots
  bool operator==(const Server&) const = default;
};

struct LoamstackPlugin {
  std::vector<std::string> sources;
  bool operator==(const LoamstackPlugin&) const = default;
};

struct Plugins {
  std::optional<LoamstackPlugin> loamstack;
  bool operator==(const Plugins&) const = default;
};

class Config {
 public:
  std::map<std::string, AuthInfo> auth_infos;  // "users"
  std::string current_profile;
  std::map<std::string, Profile> profiles;
  std::map<std::string, Server> servers;
  std::string version;
  std::map<std::string, bool> feature_gates;
  Plugins plugins;
  // Built from the environment: lives in memory only, never written.
  bool ephemeral = false;

  // The content only; the snapshot does not count.
  bool operator==(const Config& o) const;

  // The content as last read from or written to the file. A save replaces
  // only what this process changed since then, so that a token another
  // process refreshed meanwhile is kept.
  const std::shared_ptr<const Config>& Snapshot() const { return snapshot_; }
  void MarkSaved() const;

  Result<void> IsValid() const { return Ok(); }
  // The current profile's credentials hold an exchangeable access token.
  bool IsAccessToken() const;
  bool IsFeatureEnabled(std::string_view name) const;
  static std::vector<std::string> ListFeatures();

  // "profile name already in use" when it exists; else CreateProfile and the
  // credentials entry of that name set to `auth`.
  Result<void> NewProfileWithAuth(const std::string& name, const std::string& endpoint,
                                  AuthInfo auth);
  // Creates or replaces the profile (user and server named after it) and its
  // server entry. For a secure endpoint on "localhost" the local server's
  // certificate is captured as the entry's CA.
  void CreateProfile(const std::string& name, const std::string& endpoint);
  std::vector<std::string> ListProfiles() const;

  // Copies; an empty record when missing (nothing stored).
  Profile GetProfile(const std::string& name) const;
  // "token", "idtoken", "oidc" or "none"; empty when profile or entry is missing.
  std::string GetProfileAuthMethod(const std::string& name) const;
  // The profile's server entry: empty when the profile is missing, nullopt
  // when it names a server that does not exist.
  std::optional<Server> GetServer(const std::string& name) const;
  AuthInfo GetAuthInfo(const std::string& name) const;
  bool HasAuth(const std::string& name) const;

  // Entries in place, for changing them; nullptr when missing.
  Profile* FindProfile(const std::string& name);
  Server* FindServer(const std::string& name);
  AuthInfo* FindAuthInfo(const std::string& name);

  void AddProfile(const std::string& name, Profile profile);
  // Drops one trailing "/" of the endpoint.
  void AddServer(const std::string& name, Server server);
  void AddAuthInfo(const std::string& name, AuthInfo auth);
  Result<void> HasValidProfile(const std::string& name) const;
  bool HasProfile(const std::string& name) const { return profiles.contains(name); }
  bool HasServer(const std::string& name) const { return servers.contains(name); }
  bool HasAuthInfo(const std::string& name) const { return auth_infos.contains(name); }
  void RemoveServer(const std::string& name) { servers.erase(name); }
  void RemoveUserInfo(const std::string& name) { auth_infos.erase(name); }
  // Also removes the server and credentials entries the profile names.
  void RemoveProfile(const std::string& name);

  // The configuration as one YAML document, keys in record order.
  Result<std::string> Encode() const;
  Result<void> Update(std::ostream& out) const;
  // The JSON form (same keys as the file, empty values left out).
  Result<std::string> ToJSON() const;
  // Decodes JSON over this configuration: values present overwrite,
  // nothing is removed.
  Result<void> DecodeJSONOver(std::string_view json);

 private:
  mutable std::shared_ptr<const Config> snapshot_;
};

// The exclusive lock of one configuration file: "<file>.lock" beside the
// file the path finally names. Every save takes it; a reader that must see
// the newest tokens (the kubectl plug-in) holds it over read, refresh and
// save. Taking it again in the same process nests.
class ConfigLock {
 public:
  static Result<ConfigLock> Acquire(const std::string& config_path);
  ConfigLock(ConfigLock&&) noexcept;
  ConfigLock& operator=(ConfigLock&&) noexcept;
  ~ConfigLock();

 private:
  struct Held;
  explicit ConfigLock(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

// The content of `ours` where it differs from `base`, else that of `theirs`,
// entry by entry (credentials, profiles, servers, gates by name).
Config MergeChanges(const Config& base, const Config& ours, const Config& theirs);

// TESSARY_CONFIG with environment references expanded, else ".tessary/config"
// under the home directory; made absolute against the working directory.
std::string GetClientConfigurationPath();
// Reads the configuration file at `path` (a regular file of at most
// kMaxConfigSize bytes); nullopt when there is none. The result remembers
// what it read (Snapshot).
Result<std::optional<Config>> ReadConfigFile(const std::string& path);
// Reads the file at GetClientConfigurationPath, or writes a default one
// there first when there is none.
Result<Config> GetOrCreateClientConfiguration(
    std::string_view release = apiserver::types::TQRelease());
// Decodes YAML and fills in the default feature gates. No document: "EOF".
Result<Config> New(std::string_view yaml);
// Writes atomically (temporary file and rename), owner-only: file 0600 in a
// 0700 directory. A failed write leaves the old file. Under the file's lock
// the file is read again and merged (MergeChanges against the snapshot). A
// link is written through: its final target is replaced, the link stays.
// Temporary files of killed runs beside it are removed. An ephemeral
// configuration is never written (success, nothing touched).
Result<void> UpdateConfig(const Config& config, const std::string& path);
// TESSARY_SERVER and TESSARY_TOKEN are both set and not empty.
bool IsEphemeralConfig();
// The in-memory configuration from TESSARY_SERVER, TESSARY_TOKEN and
// TESSARY_WORKSPACE: one profile, server and credentials entry, all named
// "default"; no version, gates or plug-ins.
Config CreateEphemeralConfiguration();

// A configuration as written on first use.
Config DefaultConfig(std::string_view release = apiserver::types::TQRelease());

}  // namespace tq::client::config
