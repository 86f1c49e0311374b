/*
 * Keeps the client's credentials, profiles, servers, feature gates and plugin settings in memory
 * and moves them to and from a YAML file. Loading parses the text into a node tree and hands it
 * down through one reader per type, while saving builds a second tree and emits it. A profile
 * holds just the names of a user and a server entry, so lookups go through the profile to the
 * other two maps. A loaded configuration carries a snapshot of what was read; a save takes a lock,
 * reads the file again and merges by comparing snapshot, memory and file, so changes of other
 * processes are kept. A configuration built from environment variables is marked ephemeral, and
 * saving it does nothing.
 */
#include "pkg/client/config/config.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/base/log.h"
#include "lib/http/client.h"
#include "lib/os/env.h"
#include "lib/os/file.h"
#include "lib/os/fs_path.h"
#include "lib/yaml/yaml.h"
#include "pkg/client/config/config_file.h"
#include "pkg/client/config/yaml_writer.h"
#include "pkg/utils/files/files.h"
#include "server/org/services/authentication/token.h"

namespace tq::client::config {
namespace {

namespace auth = ::tq::org::services::authentication;

// ---- Encoding ----

void AddString(YamlNode& map, const char* key, const std::string& v) {
  // An empty text is not written, so an empty field and a missing one read back the same.
  if (!v.empty()) map.Add(key, YamlNode::String(v));
}

// Whether identity and oidc get a node depends on the optional being set, not on its contents. The
// keys must match those in ReadIdentity, ReadOIDC and ReadAuthInfo, or a saved value is skipped on
// the next load.
YamlNode EncodeAuthInfo(const AuthInfo& a) {
  YamlNode n = YamlNode::Map();
  if (a.identity) {
    YamlNode& id = n.Add("identity", YamlNode::Map());
    AddString(id, "refresh-token", a.identity->refresh_token);
    AddString(id, "token", a.identity->token);
  }
  if (a.oidc) {
    YamlNode& o = n.Add("oidc", YamlNode::Map());
    AddString(o, "access-token", a.oidc->access_token);
    AddString(o, "authorize-url", a.oidc->authorize_url);
    AddString(o, "client-id", a.oidc->client_id);
    AddString(o, "client-secret", a.oidc->client_secret);
    AddString(o, "id-token", a.oidc->id_token);
    AddString(o, "refresh-token", a.oidc->refresh_token);
    AddString(o, "token-url", a.oidc->token_url);
  }
  // Goes around AddString: a token that is set but empty is still written, because for an optional
  // being set has a meaning of its own.
  if (a.token) n.Add("token", YamlNode::String(*a.token));
  return n;
}

// Sections are added in the order of these statements and entries in the sorted order of the maps,
// so equal configurations give the same tree.
YamlNode EncodeConfig(const Config& c) {
  YamlNode root = YamlNode::Map();
  if (!c.auth_infos.empty()) {
    YamlNode& users = root.Add("users", YamlNode::Map());
    for (const auto& [name, a] : c.auth_infos) users.Add(name, EncodeAuthInfo(a));
  }
  AddString(root, "current-profile", c.current_profile);
  if (!c.profiles.empty()) {
    YamlNode& profiles = root.Add("profiles", YamlNode::Map());
    for (const auto& [name, p] : c.profiles) {
      YamlNode& n = profiles.Add(name, YamlNode::Map());
      AddString(n, "user", p.user);
      AddString(n, "server", p.server);
      AddString(n, "workspace", p.workspace);
    }
  }
  if (!c.servers.empty()) {
    YamlNode& servers = root.Add("servers", YamlNode::Map());
    for (const auto& [name, s] : c.servers) {
      YamlNode& n = servers.Add(name, YamlNode::Map());
      AddString(n, "server", s.endpoint);
      AddString(n, "caCertificate", s.ca_certificate);
    }
  }
  AddString(root, "version", c.version);
  if (!c.feature_gates.empty()) {
    YamlNode& gates = root.Add("feature-gates", YamlNode::Map());
    for (const auto& [name, on] : c.feature_gates) gates.Add(name, YamlNode::Bool(on));
  }
  // A record is left out when all its fields are empty.
  if (c.plugins.loamstack) {
    YamlNode& plugins = root.Add("plugins", YamlNode::Map());
    YamlNode& l = plugins.Add("loamstack", YamlNode::Map());
    if (!c.plugins.loamstack->sources.empty()) {
      YamlNode& sources = l.Add("sources", YamlNode::Seq());
      for (const auto& s : c.plugins.loamstack->sources)
        sources.items.push_back(YamlNode::String(s));
    }
  }
  return root;
}

// ---- Decoding ----

// The parser's node; an alias reads as the node it stands for.
using RawNode = yaml::RawNode;
// A view that holds a reference into the parsed document, so the document has to outlive it.
// Aliases are resolved once in the constructor, which lets the readers ignore them.
struct Node {
  const RawNode& raw;
  explicit Node(const RawNode& n) : raw(n.Resolved()) {}
  bool IsNull() const { return raw.IsNull(); }
  bool IsScalar() const { return raw.kind == RawNode::Kind::kScalar; }
  bool IsMap() const { return raw.kind == RawNode::Kind::kMap; }
  bool IsSequence() const { return raw.kind == RawNode::Kind::kSeq; }
  // Copies the text, so values stored in a Config stay valid after the document is gone.
  std::string Scalar() const { return std::string(raw.value); }
};

// Used for error messages alone: whatever is neither a map nor a sequence is called a string,
// numbers included.
std::string KindTag(const Node& n) {
  if (n.IsMap()) return "!!map";
  if (n.IsSequence()) return "!!seq";
  return "!!str";
}

Error UnmarshalError(const Node& n, std::string_view into) {
  std::string what = KindTag(n);
  if (n.IsScalar()) what += " `" + n.Scalar() + "`";
  return Errorf("yaml: unmarshal errors:\n  line {}: cannot unmarshal {} into {}", n.raw.line + 1,
                what, into);
}

// Null leaves `out` as it was, which matters when decoding over a filled configuration. Other
// scalars are taken by their text, so an unquoted version 1.10 stays "1.10" and does not become a
// number.
Result<void> ReadString(const Node& n, std::string& out) {
  if (n.IsNull()) return Ok();
  if (!n.IsScalar()) return UnmarshalError(n, "string");
  out = n.Scalar();
  return Ok();
}

// Differs from ReadString on null: here it clears the value, since an optional can express "not
// set".
Result<void> ReadOptionalString(const Node& n, std::optional<std::string>& out) {
  if (n.IsNull()) {
    out.reset();
    return Ok();
  }
  if (!n.IsScalar()) return UnmarshalError(n, "string");
  out = n.Scalar();
  return Ok();
}

Result<void> ReadBool(const Node& n, bool& out) {
  if (n.IsNull()) return Ok();
  // Quoted text is never a truth value; plain or explicitly tagged is.
  if (n.IsScalar() && (n.raw.implicit || !n.raw.tag.empty())) {
    // The spelling has to match one entry exactly. "tRUE" or "1" is in neither list and ends in
    // the error below.
    static constexpr std::string_view kTrue[] = {"y",  "Y",  "yes",  "Yes",  "YES", "on",
                                                 "On", "ON", "true", "True", "TRUE"};
    static constexpr std::string_view kFalse[] = {"n",   "N",   "no",    "No",    "NO",   "off",
                                                  "Off", "OFF", "false", "False", "FALSE"};
    for (auto t : kTrue) {
      if (n.raw.value == t) {
        out = true;
        return Ok();
      }
    }
    for (auto f : kFalse) {
      if (n.raw.value == f) {
        out = false;
        return Ok();
      }
    }
  }
  return UnmarshalError(n, "bool");
}

// Calls `fn(key, value)` for every entry of a mapping; null is no entries.
template <class F>
Result<void> ForEachEntry(const Node& n, std::string_view into, F fn) {
  if (n.IsNull()) return Ok();
  if (!n.IsMap()) return UnmarshalError(n, into);
  const std::vector<RawNode*>& kids = n.raw.children;
  // Children alternate between key and value, so four children give the pairs (0,1) and (2,3). The
  // bound i + 1 keeps the access to the value inside the vector.
  for (size_t i = 0; i + 1 < kids.size(); i += 2) {
    const Node key(*kids[i]);
    if (!key.IsScalar()) return UnmarshalError(key, "string");
    // The first error stops the walk, with earlier entries already stored. New() then discards its
    // half-filled object, and DecodeJSONOver works on a copy.
    TQ_TRY(fn(key.Scalar(), Node(*kids[i + 1])));
  }
  return Ok();
}

// Named maps: a key given twice keeps the later value, entries of a map
// read over an existing one merge as the Go decoder merges them.
template <class T, class F>
Result<void> ReadNamedMap(const Node& n, std::string_view into, std::map<std::string, T>& out,
                          F read_one) {
  return ForEachEntry(n, into, [&](const std::string& key, const Node& v) -> Result<void> {
    // Looks up or creates the entry before the null check, so a name with nothing after it yields
    // a default entry ("dev:" gives an empty profile, a feature gate gives false). An entry that
    // already exists is left alone by null.
    T& entry = out[key];
    if (v.IsNull()) return Ok();
    return read_one(v, entry);
  });
}

// Like the readers below, accepts keys it does not know and skips them, so files with additional
// fields still load. Such fields have no place in the struct and are not written by a later save.
Result<void> ReadIdentity(const Node& n, Identity& id) {
  return ForEachEntry(n, "config.Identity",
                      [&](const std::string& k, const Node& v) -> Result<void> {
                        if (k == "refresh-token") return ReadString(v, id.refresh_token);
                        if (k == "token") return ReadString(v, id.token);
                        return Ok();
                      });
}

Result<void> ReadOIDC(const Node& n, OIDC& o) {
  return ForEachEntry(n, "config.OIDC", [&](const std::string& k, const Node& v) -> Result<void> {
    if (k == "access-token") return ReadString(v, o.access_token);
    if (k == "authorize-url") return ReadString(v, o.authorize_url);
    if (k == "client-id") return ReadString(v, o.client_id);
    if (k == "client-secret") return ReadString(v, o.client_secret);
    if (k == "id-token") return ReadString(v, o.id_token);
    if (k == "refresh-token") return ReadString(v, o.refresh_token);
    if (k == "token-url") return ReadString(v, o.token_url);
    return Ok();
  });
}

Result<void> ReadAuthInfo(const Node& n, AuthInfo& a) {
  return ForEachEntry(n, "config.AuthInfo",
                      [&](const std::string& k, const Node& v) -> Result<void> {
                        // Null removes the record. Otherwise an existing record is reused, so
                        // fields the input does not mention keep their values; a new one is
                        // created just when none is there.
                        if (k == "identity") {
                          if (v.IsNull()) {
                            a.identity.reset();
                            return Ok();
                          }
                          if (!a.identity) a.identity.emplace();
                          return ReadIdentity(v, *a.identity);
                        }
                        if (k == "oidc") {
                          if (v.IsNull()) {
                            a.oidc.reset();
                            return Ok();
                          }
                          if (!a.oidc) a.oidc.emplace();
                          return ReadOIDC(v, *a.oidc);
                        }
                        if (k == "token") return ReadOptionalString(v, a.token);
                        return Ok();
                      });
}

Result<void> ReadProfile(const Node& n, Profile& p) {
  return ForEachEntry(n, "config.Profile",
                      [&](const std::string& k, const Node& v) -> Result<void> {
                        if (k == "user") return ReadString(v, p.user);
                        if (k == "server") return ReadString(v, p.server);
                        if (k == "workspace") return ReadString(v, p.workspace);
                        return Ok();
                      });
}

// The file calls the endpoint "server" inside an entry of "servers" and spells "caCertificate" in
// camel case. EncodeConfig uses the same names, and both sides have to change together.
Result<void> ReadServer(const Node& n, Server& s) {
  return ForEachEntry(n, "config.Server", [&](const std::string& k, const Node& v) -> Result<void> {
    if (k == "server") return ReadString(v, s.endpoint);
    if (k == "caCertificate") return ReadString(v, s.ca_certificate);
    return Ok();
  });
}

Result<void> ReadPlugins(const Node& n, Plugins& p) {
  return ForEachEntry(
      n, "config.Plugins", [&](const std::string& k, const Node& v) -> Result<void> {
        if (k != "loamstack") return Ok();
        if (v.IsNull()) {
          p.loamstack.reset();
          return Ok();
        }
        if (!p.loamstack) p.loamstack.emplace();
        return ForEachEntry(v, "config.LoamstackPlugin",
                            [&](const std::string& lk, const Node& lv) -> Result<void> {
                              if (lk != "sources") return Ok();
                              auto& sources = p.loamstack->sources;
                              // The list is replaced, not extended, unlike the merging of maps.
                              // Clearing before the null check makes a null value an empty list.
                              sources.clear();
                              if (lv.IsNull()) return Ok();
                              if (!lv.IsSequence()) return UnmarshalError(lv, "[]string");
                              for (const RawNode* item : lv.raw.children) {
                                // Starts empty for every item, so a null in the list becomes an
                                // empty text.
                                std::string s;
                                TQ_TRY(ReadString(Node(*item), s));
                                sources.push_back(std::move(s));
                              }
                              return Ok();
                            });
      });
}

// The type names passed down appear in error messages only; they do not influence the decoding.
Result<void> ReadConfig(const Node& n, Config& c) {
  return ForEachEntry(n, "config.Config", [&](const std::string& k, const Node& v) -> Result<void> {
    if (k == "users")
      return ReadNamedMap(v, "map[string]*config.AuthInfo", c.auth_infos, ReadAuthInfo);
    if (k == "current-profile") return ReadString(v, c.current_profile);
    if (k == "profiles")
      return ReadNamedMap(v, "map[string]*config.Profile", c.profiles, ReadProfile);
    if (k == "servers") return ReadNamedMap(v, "map[string]*config.Server", c.servers, ReadServer);
    if (k == "version") return ReadString(v, c.version);
    if (k == "feature-gates") {
      return ReadNamedMap(v, "map[string]bool", c.feature_gates,
                          [](const Node& b, bool& out) { return ReadBool(b, out); });
    }
    if (k == "plugins") return ReadPlugins(v, c.plugins);
    return Ok();
  });
}

// try_emplace leaves a present gate alone, so it has to run after the file was read: a gate the
// file sets to false stays false, and only gates without an entry get their default.
void SetDefaultFeatureGates(Config& c) {
  c.feature_gates.try_emplace(std::string(kFeaturePermissionLearning), true);
  c.feature_gates.try_emplace(std::string(kFeatureQuillon), false);
}

std::string TrimOneSlash(std::string s) {
  if (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// ---- Certificate capture of a local secure server ----

bool CertificateNamesLocalhost(const std::string& pem) {
  // The memory BIO reads from the string without copying it, so `pem` must stay alive until the
  // BIO is freed.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return false;
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  // Freed before the result is checked, so both outcomes release it.
  BIO_free(bio);
  if (cert == nullptr) return false;
  bool found = false;
  // Returns a decoded structure that this function owns and frees below, or null if the
  // certificate lacks the extension.
  auto* names =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (names != nullptr) {
    for (int i = 0; i < sk_GENERAL_NAME_num(names) && !found; ++i) {
      const GENERAL_NAME* gn = sk_GENERAL_NAME_value(names, i);
      // The entry is a union, so dNSName may be read only once the type says DNS.
      if (gn->type != GEN_DNS) continue;
      const ASN1_STRING* s = gn->d.dNSName;
      // The length comes from the ASN.1 string rather than a terminator, so a name with a zero
      // byte inside is compared in full and does not match.
      std::string_view name(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                            static_cast<size_t>(ASN1_STRING_length(s)));
      found = name == "localhost";
    }
    GENERAL_NAMES_free(names);
  }
  X509_free(cert);
  return found;
}

// The certificate a secure server on localhost presents, as PEM, or empty.
std::string CaptureLocalCertificate(const std::string& endpoint) {
  constexpr std::string_view kScheme = "https://";
  if (!endpoint.starts_with(kScheme)) return "";
  std::string rest = endpoint.substr(kScheme.size());
  // Only the host part up to a path, query or user part decides.
  size_t end = rest.find_first_of("/?#");
  // Without a path or query `end` is npos, and substr then takes the whole rest.
  std::string hostport = rest.substr(0, end);
  std::string host = hostport;
  // Splits at the last colon: "localhost:8443" gives "localhost". Without a colon the whole text
  // is the host.
  size_t colon = hostport.rfind(':');
  if (colon != std::string::npos) host = hostport.substr(0, colon);
  if (host != "localhost") return "";

  auto log = BaseLogger();
  // The dial address is everything after the scheme, so a path after the
  // port, or no port at all, makes the connection fail.
  size_t dial_colon = rest.rfind(':');
  int port = 0;
  bool port_ok = dial_colon != std::string::npos && dial_colon + 1 < rest.size();
  if (port_ok) {
    for (size_t i = dial_colon + 1; i < rest.size(); ++i) {
      char c = rest[i];
      // The range is tested before the next digit is added, so the value stays at or below 65535 *
      // 10 + 9 = 655359 and cannot overflow however long the input is. A five-digit value such as
      // 99999 leaves the loop and is caught by the check after it.
      if (c < '0' || c > '9' || port > 65535) {
        port_ok = false;
        break;
      }
      port = port * 10 + (c - '0');
    }
  }
  if (!port_ok || port == 0 || port > 65535) {
    log.Debugf("failed to connect to {}: {}", rest, "invalid address");
    return "";
  }
  auto chain = http::FetchPeerCertificates(rest.substr(0, dial_colon), port);
  if (!chain) {
    log.Debugf("SSL handshake failed with {}: {}", rest, chain.error().Text());
    return "";
  }
  // The name is tested on the last certificate and the first is returned; with a self-signed
  // server both are the same one.
  if (chain->empty() || !CertificateNamesLocalhost(chain->back())) return "";
  return chain->front();
}

// Only files of earlier runs: a write in progress holds the lock and lives
// for milliseconds.
constexpr std::chrono::seconds kStaleTemporaryAge{60};
// Passed to LockFile as the longest wait for a lock that another process holds.
constexpr std::chrono::milliseconds kLockWait{30000};

// Three-way merge in which `out` already holds the entries of the file. With base {a:1, b:2}, ours
// {a:1, b:3} and a file of {a:9, b:2, c:4}, a is unchanged here and keeps 9, b becomes 3 and c is
// not looked at, giving {a:9, b:3, c:4}.
template <class T>
void MergeMap(const std::map<std::string, T>& base, const std::map<std::string, T>& ours,
              std::map<std::string, T>& out) {
  // Used as a set of the names in base or ours. Names found only in the file are not in it, which
  // is why they survive.
  std::map<std::string, bool> names;
  for (const auto& [k, v] : base) names[k] = true;
  for (const auto& [k, v] : ours) names[k] = true;
  for (const auto& [k, unused] : names) {
    auto b = base.find(k);
    auto o = ours.find(k);
    bool in_b = b != base.end(), in_o = o != ours.end();
    // Entries are compared and replaced as a whole. If two processes change different fields of
    // one entry, the one that saves last decides all of them.
    if (in_b && in_o && b->second == o->second) continue;  // unchanged here
    if (in_o) {
      out[k] = o->second;
    } else {
      // The name came from base or ours and is not in ours, so it was in base and has been deleted
      // since the load.
      out.erase(k);  // removed here
    }
  }
}

// Refuses to save tokens or secrets above the limit; a value of exactly kMaxTokenSize bytes
// passes. The error gives entry, field and size but not the value, so the secret stays out of
// messages.
Result<void> CheckTokenSizes(const Config& c) {
  auto check = [](const std::string& name, std::string_view field,
                  const std::string& v) -> Result<void> {
    if (v.size() <= kMaxTokenSize) return Ok();
    return Errorf("refusing to store the {} of {:?}: {} bytes exceed the limit of {} bytes", field,
                  name, v.size(), kMaxTokenSize);
  };
  for (const auto& [name, a] : c.auth_infos) {
    if (a.identity) {
      TQ_TRY(check(name, "refresh-token", a.identity->refresh_token));
      TQ_TRY(check(name, "token", a.identity->token));
    }
    if (a.oidc) {
      TQ_TRY(check(name, "access-token", a.oidc->access_token));
      TQ_TRY(check(name, "id-token", a.oidc->id_token));
      TQ_TRY(check(name, "refresh-token", a.oidc->refresh_token));
      TQ_TRY(check(name, "client-secret", a.oidc->client_secret));
    }
    if (a.token) TQ_TRY(check(name, "token", *a.token));
  }
  return Ok();
}

}  // namespace

// Leaves out snapshot_, which records what was last read or saved and is no setting itself.
// MergeMap and MergeChanges compare parts with the same kind of value equality.
bool Config::operator==(const Config& o) const {
  return auth_infos == o.auth_infos && current_profile == o.current_profile &&
         profiles == o.profiles && servers == o.servers && version == o.version &&
         feature_gates == o.feature_gates && plugins == o.plugins && ephemeral == o.ephemeral;
}

// Const so that UpdateConfig can call it on the object it was given. The copy drops its own
// snapshot; otherwise each save would keep all earlier ones alive in a chain.
void Config::MarkSaved() const {
  auto copy = std::make_shared<Config>(*this);
  copy->snapshot_.reset();
  snapshot_ = std::move(copy);
}

// Starts from the file's state and applies just what changed between `base` and `ours`. Single
// values follow the same rule as map entries, and the plugins count as one value.
Config MergeChanges(const Config& base, const Config& ours, const Config& theirs) {
  Config out = theirs;
  MergeMap(base.auth_infos, ours.auth_infos, out.auth_infos);
  MergeMap(base.profiles, ours.profiles, out.profiles);
  MergeMap(base.servers, ours.servers, out.servers);
  MergeMap(base.feature_gates, ours.feature_gates, out.feature_gates);
  if (ours.current_profile != base.current_profile) out.current_profile = ours.current_profile;
  if (ours.version != base.version) out.version = ours.version;
  if (!(ours.plugins == base.plugins)) out.plugins = ours.plugins;
  // EncodeConfig does not write this flag, so the value from the file says nothing and ours is
  // taken.
  out.ephemeral = ours.ephemeral;
  return out;
}

// Keeps the internal lock type out of the class declaration. The moves and the destructor are
// defined below this struct because unique_ptr needs the complete type to delete it.
struct ConfigLock::Held {
  std::unique_ptr<internal::HeldLock> lock;
};

ConfigLock::ConfigLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
ConfigLock::ConfigLock(ConfigLock&&) noexcept = default;
ConfigLock& ConfigLock::operator=(ConfigLock&&) noexcept = default;
ConfigLock::~ConfigLock() = default;

// Locks a separate ".lock" file beside the resolved target, not the configuration file, which is
// itself written while the lock is held. The lock belongs to the returned object, so the caller
// has to keep that object for as long as it needs protection.
Result<ConfigLock> ConfigLock::Acquire(const std::string& config_path) {
  TQ_ASSIGN_OR_RETURN(std::string target, os::ResolveWriteTarget(config_path));
  std::string dir = os::PathString(os::FsPath(target).parent_path());
  // The lock file lives in this directory, so it has to exist first; mode 0700 gives access to the
  // owner alone. A bare file name has no parent and needs no directory.
  if (!dir.empty()) TQ_TRY(os::MkdirAll(dir, 0700));
  TQ_ASSIGN_OR_RETURN(auto lock, internal::LockFile(target + ".lock", kLockWait));
  return ConfigLock(std::make_unique<Held>(Held{std::move(lock)}));
}

// A token that cannot be read counts as not exchangeable, so the error is dropped here.
bool Identity::IsExchangeToken() const {
  auto r = auth::IsExchangeToken(refresh_token);
  return r.ok() && *r;
}

// Passes a parse error on to the caller, because neither true nor false would be right for an
// unreadable token.
Result<bool> Identity::IsExpired() const { return auth::IsTokenExpired(token); }

// Goes from the current profile to its user entry; a missing link or an entry without an identity
// means no.
bool Config::IsAccessToken() const {
  auto p = profiles.find(current_profile);
  if (p == profiles.end()) return false;
  auto a = auth_infos.find(p->second.user);
  if (a == auth_infos.end() || !a->second.identity) return false;
  return a->second.identity->IsExchangeToken();
}

bool Config::IsFeatureEnabled(std::string_view name) const {
  auto it = feature_gates.find(std::string(name));
  // A gate without an entry counts as off, whatever its default would be.
  return it != feature_gates.end() && it->second;
}

// Has to name the same gates as SetDefaultFeatureGates; a new gate needs a line in both.
std::vector<std::string> Config::ListFeatures() {
  return {std::string(kFeaturePermissionLearning), std::string(kFeatureQuillon)};
}

Result<void> Config::NewProfileWithAuth(const std::string& name, const std::string& endpoint,
                                        AuthInfo auth) {
  // CreateProfile overwrites existing entries, so the check has to come first.
  if (HasProfile(name)) return Error("profile name already in use");
  CreateProfile(name, endpoint);
  auth_infos[name] = std::move(auth);
  return Ok();
}

// Uses one name for profile, user and server, which is why NewProfileWithAuth can store the
// credentials under the profile name. For an https endpoint on localhost this opens a network
// connection to fetch the certificate.
void Config::CreateProfile(const std::string& name, const std::string& endpoint) {
  std::string ca = CaptureLocalCertificate(endpoint);
  profiles[name] = Profile{.user = name, .server = name, .workspace = ""};
  servers[name] = Server{.endpoint = TrimOneSlash(endpoint), .ca_certificate = ca};
}

std::vector<std::string> Config::ListProfiles() const {
  std::vector<std::string> out;
  for (const auto& [name, p] : profiles) out.push_back(name);
  return out;
}

// An unknown name gives an empty profile; use FindProfile where the difference matters.
Profile Config::GetProfile(const std::string& name) const {
  auto it = profiles.find(name);
  return it == profiles.end() ? Profile{} : it->second;
}

// Empty means that the profile or its user entry is missing, "none" that the entry exists without
// credentials. If several kinds are set, the static token is reported first, then the identity,
// then oidc.
std::string Config::GetProfileAuthMethod(const std::string& name) const {
  auto p = profiles.find(name);
  if (p == profiles.end()) return "";
  auto a = auth_infos.find(p->second.user);
  if (a == auth_infos.end()) return "";
  if (a->second.token) return "token";
  if (a->second.identity) return "idtoken";
  if (a->second.oidc) return "oidc";
  return "none";
}

// Takes a profile name and has three outcomes: an empty Server for an unknown profile, nullopt if
// the profile names a server that does not exist, and otherwise a copy of the entry.
std::optional<Server> Config::GetServer(const std::string& name) const {
  auto p = profiles.find(name);
  if (p == profiles.end()) return Server{};
  auto s = servers.find(p->second.server);
  if (s == servers.end()) return std::nullopt;
  return s->second;
}

AuthInfo Config::GetAuthInfo(const std::string& name) const {
  auto p = profiles.find(name);
  if (p == profiles.end()) return AuthInfo{};
  auto a = auth_infos.find(p->second.user);
  return a == auth_infos.end() ? AuthInfo{} : a->second;
}

bool Config::HasAuth(const std::string& name) const {
  AuthInfo a = GetAuthInfo(name);
  // Tests whether a credential is set, not whether it has content: an empty static token counts.
  return a.token || a.identity || a.oidc;
}

// The pointer leads into the map and stays valid while other entries come and go, until this entry
// is erased, for example by RemoveProfile.
Profile* Config::FindProfile(const std::string& name) {
  auto it = profiles.find(name);
  return it == profiles.end() ? nullptr : &it->second;
}
// Expects the name of the server entry, while GetServer expects a profile name.
Server* Config::FindServer(const std::string& name) {
  auto it = servers.find(name);
  return it == servers.end() ? nullptr : &it->second;
}
// Expects the user name stored in the profile, not the profile name that GetAuthInfo takes.
AuthInfo* Config::FindAuthInfo(const std::string& name) {
  auto it = auth_infos.find(name);
  return it == auth_infos.end() ? nullptr : &it->second;
}

void Config::AddProfile(const std::string& name, Profile profile) {
  profiles[name] = std::move(profile);
}

void Config::AddServer(const std::string& name, Server server) {
  // Same form as in CreateProfile, so endpoints added either way are stored alike.
  server.endpoint = TrimOneSlash(std::move(server.endpoint));
  servers[name] = std::move(server);
}

void Config::AddAuthInfo(const std::string& name, AuthInfo auth) {
  auth_infos[name] = std::move(auth);
}

Result<void> Config::HasValidProfile(const std::string& name) const {
  if (name.empty()) return Error("no profile selected");
  if (!GetServer(name).has_value()) return Error("profile does not have a server endpoint");
  return Ok();
}

// Also removes the server and user entries the profile points to, even if another profile names
// them too. The profile goes last because its fields supply the keys for the two erases before it.
// current_profile is left as it is.
void Config::RemoveProfile(const std::string& name) {
  auto it = profiles.find(name);
  if (it == profiles.end()) return;
  servers.erase(it->second.server);
  auth_infos.erase(it->second.user);
  profiles.erase(it);
}

Result<std::string> Config::Encode() const { return EmitYaml(EncodeConfig(*this)); }

// Encodes the whole text before writing, so an encoding error leaves the stream untouched.
Result<void> Config::Update(std::ostream& out) const {
  TQ_ASSIGN_OR_RETURN(std::string text, Encode());
  out << text;
  if (!out) return Error("write of the configuration failed");
  return Ok();
}

// TESSARY_CONFIG comes first and the file in the home directory second; environment variables
// inside either are expanded.
std::string GetClientConfigurationPath() {
  std::string path = os::ExpandEnv(os::Getenv("TESSARY_CONFIG"));
  if (path.empty()) path = os::ExpandEnv(utils::files::UserHomeDir() + "/.tessary/config");
  std::error_code ec;
  // The overload with an error code does not throw; on failure the path is returned as it was
  // given. The file does not have to exist.
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) return path;
  // Works on the text alone: "/a/b/../c/" becomes "/a/c/" without following links, and the loop
  // then drops the trailing slash but keeps a lone "/".
  std::string out = abs.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

bool IsEphemeralConfig() {
  // Both variables are needed; a server without a token does not select this mode.
  return !os::Getenv("TESSARY_SERVER").empty() && !os::Getenv("TESSARY_TOKEN").empty();
}

// Builds a single "default" profile in memory. The ephemeral flag makes UpdateConfig return early,
// so the token from the environment is not written to disk.
Config CreateEphemeralConfiguration() {
  Config c;
  c.ephemeral = true;
  c.current_profile = "default";
  std::string server = os::Getenv("TESSARY_SERVER");
  std::string token = os::Getenv("TESSARY_TOKEN");
  Identity id;
  // An exchangeable token goes where the client looks for something to exchange, with the bearer
  // token left empty. Other tokens, unreadable ones included, are stored as the bearer token.
  if (auto x = auth::IsExchangeToken(token); x.ok() && *x) {
    id.refresh_token = token;
  } else {
    id.token = token;
  }
  // No certificate capture: the server entry trusts the system roots only.
  c.profiles["default"] = Profile{"default", "default", os::Getenv("TESSARY_WORKSPACE")};
  c.auth_infos["default"] = AuthInfo{id, std::nullopt, std::nullopt};
  c.servers["default"] = Server{TrimOneSlash(server), ""};
  return c;
}

// Has no snapshot, so a first save writes it as it is instead of merging.
Config DefaultConfig(std::string_view release) {
  Config c;
  c.version = std::string(release);
  SetDefaultFeatureGates(c);
  return c;
}

Result<Config> New(std::string_view yaml) {
  Config c;
  // Only the first document is read, as the Go decoder reads it.
  TQ_ASSIGN_OR_RETURN(yaml::RawDocument doc, yaml::RawDocument::Parse(yaml));
  // Empty input is an error and does not give a default configuration;
  // GetOrCreateClientConfiguration creates one only if the file is absent.
  if (doc.root() == nullptr) return Error("EOF");
  TQ_TRY(ReadConfig(Node(*doc.root()), c));
  SetDefaultFeatureGates(c);
  return c;
}

// Goes through the YAML text, so JSON has the same keys and leaves out the same empty fields.
Result<std::string> Config::ToJSON() const {
  TQ_ASSIGN_OR_RETURN(std::string yaml, Encode());
  return yaml::YAMLToJSON(yaml);
}

// Applies the input on top of the current values, and fields it does not mention stay. The work
// happens on a copy that replaces this object at the end, so an error leaves everything unchanged.
Result<void> Config::DecodeJSONOver(std::string_view json) {
  // JSON is YAML; quoted texts keep their "!" tag, so a text never passes
  // for a true/false value.
  Config next = *this;
  TQ_ASSIGN_OR_RETURN(yaml::RawDocument doc, yaml::RawDocument::Parse(json));
  if (doc.root() != nullptr) TQ_TRY(ReadConfig(Node(*doc.root()), next));
  // The snapshot still describes the last load or save, so the decoded values count as local
  // changes in the next merge.
  next.snapshot_ = snapshot_;
  *this = std::move(next);
  return Ok();
}

// Tells three cases apart: an error for a file that cannot be read or parsed, an empty optional
// for one that does not exist, and otherwise the configuration.
Result<std::optional<Config>> ReadConfigFile(const std::string& path) {
  bool exists = false;
  TQ_ASSIGN_OR_RETURN(std::string text, os::ReadRegularFile(path, kMaxConfigSize, exists));
  if (!exists) return std::optional<Config>();
  TQ_ASSIGN_OR_RETURN(Config c, New(text));
  // Taken after the defaults were filled in, so gates added by New() do not look like changes made
  // here.
  c.MarkSaved();
  return std::optional<Config>(std::move(c));
}

// Order matters: lock, read the file again, merge, check the sizes, write, and take the new
// snapshot last. A failure on the way returns before the snapshot changes, so the pending changes
// are still seen as changes by the next attempt.
Result<void> UpdateConfig(const Config& config, const std::string& path) {
  if (config.ephemeral) return Ok();
  TQ_ASSIGN_OR_RETURN(std::string target, os::ResolveWriteTarget(path));
  // Held until the function returns. Without it, another process could save between our read and
  // our write, and its changes would be lost.
  TQ_ASSIGN_OR_RETURN(ConfigLock lock, ConfigLock::Acquire(path));
  Config merged = config;
  // Without a snapshot there is nothing to compare with, so the configuration replaces the file as
  // a whole.
  if (config.Snapshot()) {
    // What another process saved since our read stays, unless we changed
    // the same entry. An unreadable file is replaced by ours.
    auto theirs = ReadConfigFile(target);
    if (theirs.ok() && theirs->has_value()) {
      merged = MergeChanges(*config.Snapshot(), config, **theirs);
    }
  }
  // Checks the merged result, so entries taken over from the file have to keep the limit too.
  TQ_TRY(CheckTokenSizes(merged));
  TQ_ASSIGN_OR_RETURN(std::string text, merged.Encode());
  // The same limit applies in ReadConfigFile, so a file written here can be loaded again.
  if (text.size() > kMaxConfigSize) {
    return Errorf("refusing to write {}: {} bytes exceed the limit of {} bytes", path, text.size(),
                  kMaxConfigSize);
  }
  os::RemoveStaleTemporaries(target, kStaleTemporaryAge);
  // Owner-only: the file holds refresh tokens and client secrets.
  TQ_TRY(os::WriteFileAtomic(target, text, 0600, 0700));
  // Records this object and not the merged result. Entries another process added are not copied
  // into memory, but they appear in neither snapshot nor object, so the next merge leaves them in
  // the file.
  config.MarkSaved();
  return Ok();
}

Result<Config> GetOrCreateClientConfiguration(std::string_view release) {
  std::string path = GetClientConfigurationPath();
  BaseLogger().WithField("path", path).Debug("using tessary configration file");
  // A file that exists but cannot be parsed ends here with an error, so it is not overwritten with
  // defaults.
  TQ_ASSIGN_OR_RETURN(auto loaded, ReadConfigFile(path));
  if (loaded) return std::move(*loaded);
  Config c = DefaultConfig(release);
  // The defaults are stored at once, and if that fails the caller gets the error instead of a
  // configuration that exists only in memory.
  TQ_TRY(UpdateConfig(c, path));
  return c;
}

}  // namespace tq::client::config
