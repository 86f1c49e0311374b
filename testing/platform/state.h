// Internal to the local platform server and its area files: the stored
// state and the helpers that answer requests. Tests use platform_server.h.
#pragma once

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>

#include "lib/base/encoding.h"
#include "lib/base/strings.h"
#include "lib/base/time.h"
#include "lib/yaml/yaml.h"
#include "testing/platform/platform_server.h"

namespace tq::testing::platform {
namespace internal {

using JsonDoc = nlohmann::json;

// Prepare writes this label from the "owner" parameter and OwnedResources matches on it, so both
// must use the same key.
constexpr std::string_view kOwnerLabel = "corvane.io/ownedBy";
// The scope that IssueJwt puts into a token's "scopes" claim when its `exchange` argument is true.
constexpr std::string_view kExchangeScope = "tessary:auth:exchange";

inline std::string Lower(std::string_view s) { return strings::ToLower(s); }

inline std::string Base64Url(std::string_view in) {
  return encoding::Base64Encode(in, encoding::Base64::kRawURL);
}

// Decodes the text between the first two dots; the header and signature are not examined. Fewer
// than two dots, bad base64 or claims that are not a JSON object give nullopt.
inline std::optional<JsonDoc> DecodeJwtClaims(std::string_view token) {
  auto d1 = token.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  auto d2 = token.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  auto decoded = encoding::Base64DecodeLenient(token.substr(d1 + 1, d2 - d1 - 1), true);
  if (!decoded) return std::nullopt;
  const std::string& out = *decoded;
  // The last argument makes a syntax error return a discarded value instead of throwing, hence the
  // check that follows.
  JsonDoc claims = JsonDoc::parse(out, nullptr, false);
  if (claims.is_discarded() || !claims.is_object()) return std::nullopt;
  return claims;
}

// The text has two digits for each byte, so its length is twice `bytes`.
inline std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  RAND_bytes(buf.data(), static_cast<int>(buf.size()));
  return encoding::HexEncode(
      std::string_view(reinterpret_cast<const char*>(buf.data()), buf.size()));
}

// Cuts 32 random hex digits at 8, 12, 16 and 20 into the 8-4-4-4-12 layout of a UUID.
inline std::string NewUid() {
  std::string h = RandomHex(16);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

// Floored to whole seconds, so the timestamp is built from a time without a fraction.
inline std::string NowRfc3339() {
  return FormatRFC3339(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

// Go's duration text ("30m0s", "1h", "90s", "1.5h"); nullopt when bad.
inline std::optional<std::chrono::seconds> ParseDuration(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // Summed as a double so that fractions of several terms add up before the final cast drops the
  // rest: "1.5h" gives 5400, "1500ms" gives 1.
  double total = 0;
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
    // Each term must begin with a number, which also refuses a sign: "h" and "-5s" are both bad.
    if (start == i) return std::nullopt;
    double v = 0;
    // A run of dots without digits passes the scan above but makes std::stod throw.
    try {
      v = std::stod(std::string(s.substr(start, i - start)));
    } catch (...) {
      return std::nullopt;
    }
    size_t ustart = i;
    while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) ++i;
    std::string_view unit = s.substr(ustart, i - ustart);
    // A number with no unit leaves `unit` empty and ends in the last branch, so "30" and even "0"
    // are refused, as are units finer than "ms".
    if (unit == "h")
      total += v * 3600;
    else if (unit == "m")
      total += v * 60;
    else if (unit == "s")
      total += v;
    else if (unit == "ms")
      total += v / 1000;
    else
      return std::nullopt;
  }
  return std::chrono::seconds(static_cast<long long>(total));
}

// Empty segments are dropped, so leading, trailing and doubled slashes do not matter: "/a//b/"
// gives "a" and "b", and "/" gives an empty vector.
inline std::vector<std::string> Split(std::string_view path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

inline Answer JsonAnswer(int status, const JsonDoc& body) {
  return Answer::Json(status, body.dump());
}

inline Answer ErrorAnswer(int status, const std::string& message, const std::string& verb) {
  return JsonAnswer(status, JsonDoc{{"code", status}, {"message", message}, {"verb", verb}});
}

inline Answer ValidationAnswer(const std::string& message, const std::vector<FieldError>& errors) {
  JsonDoc fe = JsonDoc::array();
  for (const auto& e : errors) {
    fe.push_back({{"field", e.field}, {"errCode", e.code}, {"message", e.message}});
  }
  return JsonAnswer(400, JsonDoc{{"code", 400}, {"message", message}, {"fieldErrors", fe}});
}

// Guesses a singular kind from a plural resource: "policies" gives "Policy", "ingresses"
// "Ingress", "clusters" "Cluster". The longer endings must be tested before the plain "s". Only
// the first letter is raised, so "configmaps" gives "Configmap"; List therefore prefers an entry
// in `kinds`.
inline std::string KindOfResource(std::string_view resource) {
  std::string r(resource);
  if (r.ends_with("ies"))
    r = r.substr(0, r.size() - 3) + "y";
  else if (r.ends_with("sses") || r.ends_with("xes") || r.ends_with("ches") || r.ends_with("shes"))
    r = r.substr(0, r.size() - 2);
  else if (r.ends_with("s"))
    r.pop_back();
  if (!r.empty()) r[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(r[0])));
  return r;
}

// Follows a dotted path such as "status.phase" and returns a pointer into `obj`, usable while that
// part of the document stays in place. Without `create`, a missing step gives nullptr and nothing
// is changed. With it, the result is never null: a missing key is added as null, and a value in
// the way that is not an object is replaced by an empty one.
inline JsonDoc* FieldAt(JsonDoc& obj, std::string_view path, bool create) {
  JsonDoc* cur = &obj;
  size_t i = 0;
  while (true) {
    size_t j = path.find('.', i);
    std::string key(path.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (!cur->is_object()) {
      if (!create) return nullptr;
      *cur = JsonDoc::object();
    }
    if (!cur->contains(key)) {
      if (!create) return nullptr;
      (*cur)[key] = JsonDoc();
    }
    cur = &(*cur)[key];
    if (j == std::string_view::npos) return cur;
    i = j + 1;
  }
}

// One parsed API request as an area handler sees it.
struct ApiRequest {
  // A reference, so the recorded request must outlive this object.
  const RecordedRequest& r;
  std::vector<std::string> parts;  // path below the API prefix, split on "/"
  std::string workspace;           // from "workspaces/<ws>/", else empty
  // Without a workspace prefix this is the same as `parts`.
  std::vector<std::string> rest;   // parts after the workspace prefix
};

}  // namespace internal

using namespace internal;  // the helpers above, for the state below and the area files

// The whole stored state and the code that serves it. Api is the way in: it takes the lock, sends
// login and identity calls to Session, checks the caller, offers the request to the area handlers
// and leaves the rest to Objects. SeedValue fills the same maps through Store, and both Store and
// Objects pass new content through Prepare, so seeded and created objects get the same managed
// metadata.
struct PlatformServer::Impl {
  // An area handler: an answer, or nullopt to pass the request on. It runs
  // under `mu` after the caller's token was checked.
  using Route = std::function<std::optional<Answer>(Impl&, const internal::ApiRequest&)>;

  PlatformServer* self = nullptr;
  // Tried in this order; the first handler to return an answer ends the search.
  std::vector<Route> routes;
  Options options;
  std::unique_ptr<FakeServer> fake;

  // Api holds this for the rest of a request once the path is split. The mutex is not recursive,
  // so a route or a helper reached from Api must not lock it again.
  mutable std::mutex mu;
  using Key = std::tuple<std::string, std::string, std::string>;  // resource, ws, name
  // Platform-wide objects have an empty workspace in their key. The map is ordered, so List
  // returns items by workspace and then by name.
  std::map<Key, JsonDoc> objects;
  std::map<std::tuple<std::string, std::string, std::string, std::string, std::string>, JsonDoc>
      subresources;  // resource, ws, name, sub, subname
  // How often each object was fetched by name; Progress picks its step from this.
  std::map<Key, int> reads;
  // Gives List and Prepare the apiVersion and kind of a resource. A kind seeded by name alone has
  // an empty apiVersion.
  std::map<std::string, std::pair<std::string, std::string>> kinds;  // resource -> apiVersion, kind
  // A token is accepted by being found here, so each newly issued API token has to be entered.
  std::map<std::string, std::string> tokens;                         // API token -> user
  std::map<std::string, std::string> refresh_tokens;                 // refresh token -> user
  std::map<std::string, std::string> exchange_tokens;                // access token -> user
  std::vector<StatusProgression> progressions;
  std::set<Key> provisioning;  // created, "Success" from their next read
  JsonDoc server_info;
  JsonDoc idp_config = JsonDoc::object();
  JsonDoc cloud_access = JsonDoc::object();  // "meta" and "iam" by cloud, as seeded
  // One counter for all objects, so a larger resourceVersion means a later write, whichever object
  // it is on.
  long long version = 0;

  std::string NextVersion() { return std::to_string(++version); }

  // The first kind seen for a resource stays; later objects do not replace it. An entry seeded
  // without an apiVersion also counts as known, so it is not completed here.
  void Learn(const std::string& resource, const JsonDoc& obj) {
    if (!obj.is_object()) return;
    std::string api = obj.value("apiVersion", "");
    std::string kind = obj.value("kind", "");
    if (!kind.empty() && !kinds.count(resource)) kinds[resource] = {api, kind};
  }

  // Only builds the token. The caller must enter it in a token map before a request can use it.
  std::string IssueJwt(std::string_view user, std::chrono::seconds ttl, bool exchange) {
    JsonDoc header = {{"alg", "RS256"}, {"typ", "JWT"}};
    long long now = static_cast<long long>(std::time(nullptr));
    // The random "jti" keeps two tokens issued to one user in the same second apart, which matters
    // because the token text is the map key.
    JsonDoc claims = {{"sub", user},         {"preferred_username", user},
                      {"iat", now},          {"exp", now + ttl.count()},
                      {"jti", RandomHex(8)}, {"iss", "tessary-local"}};
    if (exchange) claims["scopes"] = JsonDoc::array({std::string(kExchangeScope)});
    // The workspaces the token speaks for, as the platform's tokens carry them.
    JsonDoc who = WhoAmI(std::string(user));
    // WhoAmI leaves the key out when there are no workspaces, while the claim is then an empty
    // array.
    claims["tq_workspaces"] = who.contains("workspaces") ? who["workspaces"] : JsonDoc::array();
    return Base64Url(header.dump()) + "." + Base64Url(claims.dump()) + "." +
           Base64Url("local-signature-" + RandomHex(4));
  }

  // A token without a readable numeric "exp", such as an opaque one, counts as not expired. The
  // comparison is strict, so a token still holds during the very second of its "exp".
  static bool Expired(const std::string& token) {
    auto claims = DecodeJwtClaims(token);
    if (!claims || !claims->contains("exp") || !(*claims)["exp"].is_number()) return false;
    return (*claims)["exp"].get<double>() < static_cast<double>(std::time(nullptr));
  }

  // The scheme is matched in any case, and "bearer " is seven characters long. Another scheme, or
  // nothing after the space, gives an empty string, which the callers treat as no token.
  static std::string Bearer(const RecordedRequest& r) {
    std::string h = r.Header("Authorization");
    if (h.size() > 7 && Lower(h.substr(0, 7)) == "bearer ") return h.substr(7);
    return "";
  }

  // The user behind the request's API token, or nullopt.
  std::optional<std::string> Caller(const RecordedRequest& r) {
    std::string token = Bearer(r);
    auto it = tokens.find(token);
    // With require_auth off, a missing, unknown or expired token stands for options.username; a
    // known token still names its own user. With it on, the same cases give nullopt and so a 401.
    if (token.empty() || it == tokens.end() || Expired(token)) {
      if (!options.require_auth) return options.username;
      return std::nullopt;
    }
    return it->second;
  }

  // A configured user with a workspace list gets that list. Anyone else gets each workspace object
  // now stored, so the answer changes as workspaces are created or deleted.
  JsonDoc WhoAmI(const std::string& user) {
    JsonDoc out = {{"username", user}, {"authMethod", "token"}, {"subjectKind", "User"}};
    std::vector<std::string> workspaces;
    bool found = false;
    for (const auto& u : options.users) {
      if (u.username == user && !u.workspaces.empty()) {
        workspaces = u.workspaces;
        found = true;
      }
    }
    if (!found) {
      for (const auto& [key, obj] : objects) {
        // Workspaces are themselves platform-wide objects, stored under ("workspaces", "", name).
        if (std::get<0>(key) == "workspaces" && std::get<1>(key).empty()) {
          workspaces.push_back(std::get<2>(key));
        }
      }
    }
    if (!workspaces.empty()) out["workspaces"] = workspaces;
    return out;
  }

  // Runs before the general caller check, because the login and exchange calls bring their own
  // credentials. A known path with the wrong method drops past them to Caller: GET on "login"
  // gives 401 without an accepted caller and 405 with one.
  Answer Session(const std::string& what, const RecordedRequest& r) {
    if (what == "login/methods" && r.method == "GET") {
      return JsonAnswer(200, options.login_methods);
    }
    if (what == "login" && r.method == "POST") {
      JsonDoc body = JsonDoc::parse(r.body, nullptr, false);
      // A discarded parse is not an object either, so a malformed body ends as empty credentials
      // and a 401.
      std::string user = body.is_object() ? body.value("username", "") : "";
      std::string pass = body.is_object() ? body.value("password", "") : "";
      for (const auto& u : options.users) {
        if (!user.empty() && u.username == user && u.password == pass) {
          std::string token = IssueJwt(user, std::chrono::hours(1), false);
          std::string refresh = "refresh-" + RandomHex(16);
          tokens[token] = user;
          refresh_tokens[refresh] = user;
          // The expiry is read back from the token, so "expires" and the "exp" claim cannot
          // differ.
          auto claims = DecodeJwtClaims(token);
          return JsonAnswer(
              200,
              JsonDoc{{"token", token}, {"refresh-token", refresh}, {"expires", (*claims)["exp"]}});
        }
      }
      return ErrorAnswer(401, "authentication denied", r.method);
    }
    if (what == "login/token" && r.method == "POST") {
      JsonDoc body = JsonDoc::parse(r.body, nullptr, false);
      std::string refresh = body.is_object() ? body.value("refresh-token", "") : "";
      auto it = refresh_tokens.find(refresh);
      // The refresh token must be sent twice, in the body and as the bearer token, and both must
      // match.
      if (refresh.empty() || it == refresh_tokens.end() || Bearer(r) != refresh) {
        return ErrorAnswer(401, "invalid refresh token", r.method);
      }
      // Only a new API token is issued; the refresh token stays in its map and can be used again.
      std::string token = IssueJwt(it->second, std::chrono::hours(1), false);
      tokens[token] = it->second;
      auto claims = DecodeJwtClaims(token);
      return JsonAnswer(200, JsonDoc{{"token", token}, {"expires", (*claims)["exp"]}});
    }
    if (what == "exchange" && r.method == "POST") {
      std::string access = Bearer(r);
      auto it = exchange_tokens.find(access);
      // Looked up in `exchange_tokens`, not in `tokens`: being a valid API token is not enough
      // here.
      if (access.empty() || it == exchange_tokens.end() || Expired(access)) {
        return ErrorAnswer(401, "invalid access token", r.method);
      }
      // The default applies only when the parameter is absent. An empty "ttl=" reaches
      // ParseDuration as "" and gives a 400.
      auto ttl = ParseDuration(r.HasParam("ttl") ? r.Param("ttl") : "30m0s");
      if (!ttl) return ErrorAnswer(400, "invalid ttl", r.method);
      std::string token = IssueJwt(it->second, *ttl, false);
      tokens[token] = it->second;
      auto claims = DecodeJwtClaims(token);
      return JsonAnswer(200, JsonDoc{{"token", token}, {"expires", (*claims)["exp"]}});
    }
    auto caller = Caller(r);
    if (!caller) return ErrorAnswer(401, "", r.method);
    if (what == "whoami" && r.method == "GET") return JsonAnswer(200, WhoAmI(*caller));
    if (what == "serverinfo" && r.method == "GET") return JsonAnswer(200, server_info);
    return ErrorAnswer(405, "", r.method);
  }

  // Applies the configured status changes to an object that is about to be returned by name.
  // Several progressions may match one object, and each sets its own field.
  void Progress(const Key& key, JsonDoc& obj) {
    // Counted from 1 and even when no progression matches, so a progression added later starts
    // from the reads already made.
    int n = ++reads[key];
    bool changed = false;
    for (const auto& p : progressions) {
      if (p.values.empty() || p.resource != std::get<0>(key) || p.workspace != std::get<1>(key)) {
        continue;
      }
      // An empty name or "*" covers each object of the resource in that workspace.
      if (!p.name.empty() && p.name != "*" && p.name != std::get<2>(key)) continue;
      // With reads_per_step 2 and values A, B, C, reads 1 and 2 give step 0 (A), 3 and 4 give B,
      // and 5 onwards give C, as the index is capped at the last value. The max avoids a division
      // by zero.
      size_t step = static_cast<size_t>((n - 1) / std::max(1, p.reads_per_step));
      const std::string& value = p.values[std::min(step, p.values.size() - 1)];
      JsonDoc* field = FieldAt(obj, p.field, true);
      // Compared first, so a read that stays on the same step leaves the resourceVersion alone.
      if (*field != value) {
        *field = value;
        changed = true;
      }
    }
    // One new version covers all fields changed by this read.
    if (changed) obj["metadata"]["resourceVersion"] = NextVersion();
  }

  // Objects of a resource as a list. `r` may carry "labelSelector"
  // (k=v, k==v, k!=v, k, !k; comma-separated, all must hold) and
  // "fieldSelector" (dotted.path=v or !=, comma-separated).
  JsonDoc List(const std::string& resource, const std::string& ws, bool all_workspaces,
               const RecordedRequest* r = nullptr) {
    JsonDoc items = JsonDoc::array();
    for (auto& [key, obj] : objects) {
      if (std::get<0>(key) != resource) continue;
      if (!all_workspaces && std::get<1>(key) != ws) continue;
      // Without a request there is nothing to filter by and each object of the resource is taken.
      if (r != nullptr && !Selected(obj, r->Param("labelSelector"), r->Param("fieldSelector"))) {
        continue;
      }
      // Listing does not go through Progress: an object appears as its last read by name left it,
      // and the read count stays the same.
      items.push_back(obj);
    }
    // Fallbacks for a resource whose kind has not been learned or seeded, for instance when its
    // list is still empty.
    std::string api = "v1", kind = KindOfResource(resource);
    if (auto it = kinds.find(resource); it != kinds.end()) {
      if (!it->second.first.empty()) api = it->second.first;
      kind = it->second.second;
    }
    return JsonDoc{{"apiVersion", api},
                   {"kind", kind + "List"},
                   {"metadata", {{"resourceVersion", std::to_string(version)}}},
                   {"items", items}};
  }

  // True when each term of both selectors holds. An empty selector has no terms and so lets every
  // object through.
  static bool Selected(const JsonDoc& obj, const std::string& labels, const std::string& fields) {
    auto terms = [](const std::string& text) {
      std::vector<std::string> out;
      size_t i = 0;
      while (i <= text.size()) {
        size_t j = text.find(',', i);
        if (j == std::string::npos) j = text.size();
        if (j > i) out.push_back(text.substr(i, j - i));
        i = j + 1;
      }
      return out;
    };
    // key, op ("=", "!=", "exists", "!exists"), value
    auto parse = [](const std::string& t) -> std::tuple<std::string, std::string, std::string> {
      // The order of these tests matters. Looking for "=" first would split "a!=b" into the key
      // "a!" and "a==b" into the value "=b".
      if (auto p = t.find("!="); p != std::string::npos)
        return {t.substr(0, p), "!=", t.substr(p + 2)};
      if (auto p = t.find("=="); p != std::string::npos)
        return {t.substr(0, p), "=", t.substr(p + 2)};
      if (auto p = t.find('='); p != std::string::npos)
        return {t.substr(0, p), "=", t.substr(p + 1)};
      // Reached only when the term has no "=", so a leading "!" here means that the label must be
      // absent.
      if (t.starts_with("!")) return {t.substr(1), "!exists", ""};
      return {t, "exists", ""};
    };
    const JsonDoc* lab = nullptr;
    if (obj.contains("metadata") && obj["metadata"].is_object() &&
        obj["metadata"].contains("labels") && obj["metadata"]["labels"].is_object()) {
      lab = &obj["metadata"]["labels"];
    }
    for (const auto& t : terms(labels)) {
      auto [k, op, v] = parse(t);
      // A label whose value is not a string counts as absent.
      bool has = lab != nullptr && lab->contains(k) && (*lab)[k].is_string();
      std::string val = has ? (*lab)[k].get<std::string>() : "";
      if (op == "exists" && !has) return false;
      if (op == "!exists" && has) return false;
      if (op == "=" && (!has || val != v)) return false;
      // An object without the label also satisfies "!=", as in Kubernetes.
      if (op == "!=" && has && val == v) return false;
    }
    for (const auto& t : terms(fields)) {
      auto [k, op, v] = parse(t);
      // FieldAt wants a document it may change, while `obj` is const, so the search runs on a
      // copy.
      JsonDoc copy = obj;
      JsonDoc* f = FieldAt(copy, k, false);
      std::string val;
      // A missing or null field compares as an empty string, so "spec.x=" selects objects without
      // it. Other values compare by their JSON text: 3 as "3", true as "true".
      if (f != nullptr)
        val = f->is_string() ? f->get<std::string>() : f->is_null() ? "" : f->dump();
      if (op == "=" && val != v) return false;
      if (op == "!=" && val == v) return false;
    }
    return true;
  }

  // Fills in the server-managed metadata of an object about to be stored.
  Result<JsonDoc> Prepare(const std::string& resource, const std::string& ws, JsonDoc obj,
                          const std::string& url_name, const JsonDoc* old,
                          const RecordedRequest* r) {
    if (!obj.is_object()) return Error("the body is not a JSON object");
    // Indexing adds a null "metadata" if the body has none, and the next line turns that into an
    // object.
    JsonDoc& meta = obj["metadata"];
    if (!meta.is_object()) meta = JsonDoc::object();
    std::string name = meta.value("name", "");
    // The name in the body comes before the one from the path; with neither, the object cannot be
    // stored.
    if (name.empty()) name = url_name;
    if (name.empty()) return Error("metadata.name");
    meta["name"] = name;
    if (!ws.empty()) {
      // The namespace follows from the workspace in the path, whatever the body says: "dev"
      // becomes "ws-dev". SeedValue takes the prefix off again.
      meta["namespace"] = "ws-" + ws;
    } else {
      // A platform-wide object has no namespace, so one sent by the client is removed.
      meta.erase("namespace");
    }
    // Clients send "creationTimestamp": null for a new object; the server
    // fills what is missing or null.
    auto text = [](const JsonDoc& m, const char* key, std::string fallback) {
      auto it = m.find(key);
      return it != m.end() && it->is_string() ? it->get<std::string>() : fallback;
    };
    // A stored predecessor means an update. Its uid and creation time are kept and those in the
    // body ignored, so a client cannot change an object's identity.
    if (old != nullptr) {
      // Stored objects have passed through here before, so "metadata" is present, as a const
      // lookup requires.
      const JsonDoc& om = (*old)["metadata"];
      meta["uid"] = text(om, "uid", NewUid());
      meta["creationTimestamp"] = text(om, "creationTimestamp", NowRfc3339());
      auto g = om.find("generation");
      long long gen = g != om.end() && g->is_number_integer() ? g->get<long long>() : 1;
      // Only a change of "spec" raises the generation: at 1, a changed spec gives 2, while new
      // labels or a new status leave 1.
      if (obj.value("spec", JsonDoc()) != old->value("spec", JsonDoc())) ++gen;
      meta["generation"] = gen;
    } else {
      // A new object may bring its own uid and creation time, which lets a seed fix them; the
      // generation starts at 1 regardless.
      meta["uid"] = text(meta, "uid", NewUid());
      meta["creationTimestamp"] = text(meta, "creationTimestamp", NowRfc3339());
      meta["generation"] = 1;
    }
    // The parameter overrides an owner label already in the body.
    if (r != nullptr && !r->Param("owner").empty()) {
      meta["labels"][std::string(kOwnerLabel)] = r->Param("owner");
    }
    // The platform names each cluster uniquely for its owning workspace.
    if (resource == "clusters" && !ws.empty()) {
      JsonDoc& notes = meta["annotations"];
      if (!notes.is_object()) notes = JsonDoc::object();
      // A name that was sent is kept. An update that omits the annotation gets it filled in again
      // from the object's name.
      if (!notes.contains("corvane.io/uniqueName")) notes["corvane.io/uniqueName"] = name;
    }
    // Fills in only what the body lacks. For a resource not in `kinds`, the gaps stay.
    if (obj.value("apiVersion", "").empty() || obj.value("kind", "").empty()) {
      if (auto it = kinds.find(resource); it != kinds.end()) {
        if (obj.value("apiVersion", "").empty() && !it->second.first.empty()) {
          obj["apiVersion"] = it->second.first;
        }
        if (obj.value("kind", "").empty()) obj["kind"] = it->second.second;
      }
    }
    return obj;
  }

  // Stores without a conflict check: an object already under the same key is replaced and treated
  // as new, with generation 1.
  Result<JsonDoc> Store(const std::string& resource, const std::string& ws, JsonDoc obj) {
    // Stays empty because there is no path to take a name from, so the object must carry
    // metadata.name.
    std::string url_name;
    TQ_ASSIGN_OR_RETURN(JsonDoc prepared,
                        Prepare(resource, ws, std::move(obj), url_name, nullptr, nullptr));
    Learn(resource, prepared);
    prepared["metadata"]["resourceVersion"] = NextVersion();
    std::string name = prepared["metadata"]["name"];
    objects[{resource, ws, name}] = prepared;
    return prepared;
  }

  Answer OwnedResources(const RecordedRequest& r) {
    std::string owner = r.Param("owner"), ws = r.Param("workspace"), scope = r.Param("scope");
    JsonDoc out = JsonDoc::array();
    for (const auto& [key, obj] : objects) {
      const JsonDoc* labels = nullptr;
      if (obj.contains("metadata") && obj["metadata"].contains("labels")) {
        labels = &obj["metadata"]["labels"];
      }
      if (labels == nullptr || !labels->is_object() ||
          labels->value(std::string(kOwnerLabel), "") != owner) {
        continue;
      }
      const std::string& ows = std::get<1>(key);
      // "all" takes every workspace and "platform" only objects without one. "workspace" or no
      // scope compares with the "workspace" parameter, which also means platform-wide objects when
      // that is empty. An unknown scope matches nothing.
      bool in_scope = scope == "all" || (scope == "platform" && ows.empty()) ||
                      ((scope == "workspace" || scope.empty()) && ows == ws);
      if (!in_scope) continue;
      out.push_back(
          {{"name", std::get<2>(key)}, {"kind", obj.value("kind", "")}, {"workspace", ows}});
    }
    return JsonAnswer(200, out);
  }

  // Create, read, update and delete for any resource, known or not. `parts` must not be empty, and
  // the caller holds `mu`. Area handlers may call this with a changed request to get the standard
  // behaviour.
  Answer Objects(const std::vector<std::string>& parts, const RecordedRequest& r) {
    // parts: [workspaces, ws, resource, ...] or [resource, ...]
    std::string ws;
    size_t at = 0;
    // Three segments are needed because "workspaces/dev" is the object "dev" of the resource
    // "workspaces", while "workspaces/dev/clusters" is a list inside it.
    if (parts.size() >= 3 && parts[0] == "workspaces") {
      ws = parts[1];
      at = 2;
    }
    const std::string& resource = parts[at];
    std::string name = parts.size() > at + 1 ? parts[at + 1] : "";
    std::string sub = parts.size() > at + 2 ? parts[at + 2] : "";
    std::string subname = parts.size() > at + 3 ? parts[at + 3] : "";
    if (parts.size() > at + 4) return ErrorAnswer(404, "no such path", r.method);
    const bool dry_run = r.Param("dryRun") == "All";
    Key key{resource, ws, name};
    const std::string what = fmt::format("{} \"{}\"", resource, name);

    if (!sub.empty()) {
      auto it = objects.find(key);
      // A sub-resource can be reached only while its parent object exists.
      if (it == objects.end()) return ErrorAnswer(404, what + " not found", r.method);
      auto skey = std::make_tuple(resource, ws, name, sub, subname);
      if (r.method == "GET") {
        auto s = subresources.find(skey);
        if (s == subresources.end()) {
          return ErrorAnswer(404, fmt::format("{} of {} not found", sub, what), r.method);
        }
        return JsonAnswer(200, s->second);
      }
      if (r.method == "DELETE") {
        // Removing a sub-resource that is not there also answers 200.
        subresources.erase(skey);
        return JsonAnswer(200, JsonDoc::object());
      }
      // Any method other than GET and DELETE arrives here and replaces the stored value whole,
      // without merging. An empty body is stored as {}.
      JsonDoc body = r.body.empty() ? JsonDoc::object() : JsonDoc::parse(r.body, nullptr, false);
      if (body.is_discarded()) {
        return ValidationAnswer("invalid request",
                                {{"(root)", "invalidValue", "body is not JSON"}});
      }
      if (!dry_run) subresources[skey] = body;
      return JsonAnswer(200, body);
    }

    if (r.method == "GET") {
      // With no workspace in the path the list spans all of them, so "clusters" returns the
      // clusters of every workspace.
      if (name.empty()) return JsonAnswer(200, List(resource, ws, ws.empty(), &r));
      auto it = objects.find(key);
      if (it == objects.end()) return ErrorAnswer(404, what + " not found", r.method);
      // Must run before the answer is built, so that the first read already shows the first
      // configured value.
      Progress(key, it->second);
      return JsonAnswer(200, it->second);
    }
    if (r.method == "DELETE") {
      if (name.empty()) return ErrorAnswer(405, "", r.method);
      auto it = objects.find(key);
      if (it == objects.end()) return ErrorAnswer(404, what + " not found", r.method);
      // Copied because the erase below destroys the stored object that the answer still has to
      // show.
      JsonDoc old = it->second;
      if (!dry_run) {
        objects.erase(it);
        // Without this, an object created again under the same name would begin in the middle of
        // its progression.
        reads.erase(key);
        // Sub-resources live in their own map and would otherwise reappear on a later object of
        // the same name.
        std::erase_if(subresources, [&](const auto& kv) {
          return std::get<0>(kv.first) == resource && std::get<1>(kv.first) == ws &&
                 std::get<2>(kv.first) == name;
        });
      }
      return JsonAnswer(200, old);
    }
    if (r.method != "POST" && r.method != "PUT") return ErrorAnswer(405, "", r.method);

    JsonDoc body = JsonDoc::parse(r.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      return ValidationAnswer("invalid request",
                              {{"(root)", "invalidValue", "the body must be a JSON object"}});
    }
    std::string body_name;
    if (body.contains("metadata") && body["metadata"].is_object()) {
      body_name = body["metadata"].value("name", "");
    }
    // Path and body may both give a name, but then they must agree.
    if (!name.empty() && !body_name.empty() && body_name != name) {
      return ValidationAnswer("invalid request", {{"metadata.name", "invalidValue",
                                                   "does not match the name in the path"}});
    }
    std::string final_name = body_name.empty() ? name : body_name;
    if (final_name.empty()) {
      return ValidationAnswer("invalid request",
                              {{"metadata.name", "required", "name is required"}});
    }
    // Built again because a POST to the collection has its name only in the body.
    key = Key{resource, ws, final_name};
    const std::string final_what = fmt::format("{} \"{}\"", resource, final_name);
    auto it = objects.find(key);
    // Stays null for a POST; this is how Prepare and the code below tell a create from an update.
    const JsonDoc* old = nullptr;
    if (r.method == "POST") {
      if (it != objects.end()) {
        return JsonAnswer(409, JsonDoc{{"code", 409},
                                       {"message", final_what + " already exists"},
                                       {"dependents", JsonDoc::array()}});
      }
    } else {
      if (it == objects.end()) return ErrorAnswer(404, final_what + " not found", r.method);
      old = &it->second;
      // Read before the body is moved into Prepare. An update without a resourceVersion is
      // unconditional; one that carries it succeeds only if it equals the stored version, so a
      // client working from an older copy gets a 409.
      std::string sent = body["metadata"].value("resourceVersion", "");
      std::string current = (*old)["metadata"].value("resourceVersion", "");
      if (!sent.empty() && sent != current) {
        Answer a = ErrorAnswer(409, "the object has been modified, please try again", r.method);
        // Tells this conflict apart from the 409 for an object that already exists.
        a.headers.push_back({"x-tessary-objectmodified", "true"});
        return a;
      }
    }
    // `old` points into `objects` and stays valid because nothing is inserted or erased before the
    // final store.
    auto prepared = Prepare(resource, ws, std::move(body), final_name, old, &r);
    if (!prepared) {
      return ValidationAnswer("invalid request",
                              {{"(root)", "invalidValue", prepared.error().Text()}});
    }
    JsonDoc obj = std::move(prepared).value();
    if (dry_run) {
      // A dry run takes no new version: an update shows the stored one and a create an empty
      // string. It returns before Learn, so `kinds` does not change either.
      obj["metadata"]["resourceVersion"] =
          old != nullptr ? (*old)["metadata"].value("resourceVersion", "") : "";
      return JsonAnswer(r.method == "POST" ? 201 : 200, obj);
    }
    Learn(resource, obj);
    if (old != nullptr) {
      // An update that changes nothing keeps the version, so clients can
      // tell "no changes" from "configured".
      JsonDoc a = obj, b = *old;
      // The version is left out of the comparison because the new object carries whatever the
      // client sent, or none. The uid and creation time came from the stored object and do not
      // differ.
      a["metadata"].erase("resourceVersion");
      b["metadata"].erase("resourceVersion");
      if (a == b) return JsonAnswer(200, *old);
    }
    obj["metadata"]["resourceVersion"] = NextVersion();
    // Overwrites what `old` points to, so `old` must not be read after this.
    objects[key] = obj;
    return JsonAnswer(r.method == "POST" ? 201 : 200, obj);
  }

  // The order is fixed: session calls come before the caller check because a client logging in has
  // no token yet, and the area handlers come before the generic routes because those accept any
  // resource name.
  Answer Api(const RecordedRequest& r) {
    std::string_view path(r.path);
    if (!path.starts_with(kApiPrefix)) return ErrorAnswer(404, "no such path", r.method);
    auto parts = Split(path.substr(kApiPrefix.size()));
    if (parts.empty()) return ErrorAnswer(404, "no such path", r.method);
    std::lock_guard lock(mu);
    // The first two segments, enough to recognise "login/methods" and "login/token".
    std::string joined = parts[0] + (parts.size() > 1 ? "/" + parts[1] : "");
    if ((parts.size() == 1 && (parts[0] == "whoami" || parts[0] == "serverinfo" ||
                               parts[0] == "login" || parts[0] == "exchange")) ||
        (parts.size() == 2 && (joined == "login/methods" || joined == "login/token"))) {
      return Session(parts.size() == 1 ? parts[0] : joined, r);
    }
    if (!Caller(r)) return ErrorAnswer(401, "", r.method);
    if (parts.size() == 1 && parts[0] == "ownedresources" && r.method == "GET") {
      return OwnedResources(r);
    }
    if (!routes.empty()) {
      internal::ApiRequest req{r, parts, "", parts};
      // Two segments are enough here, unlike in Objects. For "workspaces/dev" the workspace is
      // "dev" and `rest` is empty, so a handler must check the size of `rest` before indexing it.
      if (parts.size() >= 2 && parts[0] == "workspaces") {
        req.workspace = parts[1];
        req.rest.assign(parts.begin() + 2, parts.end());
      }
      for (const auto& route : routes) {
        // A handler may change state and still pass: Provision settles pending objects on a GET
        // and leaves the answer to Objects.
        if (auto a = route(*this, req)) return std::move(*a);
      }
    }
    return Objects(parts, r);
  }

  // Takes one entry, or arrays and wrappers of entries to any depth. Seeding stops at the first
  // error, and entries stored before it remain.
  Result<void> SeedValue(const JsonDoc& doc) {
    if (doc.is_null()) return Ok();
    if (doc.is_array()) {
      for (const auto& item : doc) TQ_TRY(SeedValue(item));
      return Ok();
    }
    if (!doc.is_object()) return Error("seed: an entry is not an object");
    if (doc.contains("kinds") && doc["kinds"].is_object()) {
      for (const auto& [res, kind] : doc["kinds"].items()) {
        // An explicit kind replaces a learned one, and with the empty apiVersion List reports
        // "v1".
        if (kind.is_string()) kinds[res] = {"", kind.get<std::string>()};
      }
    }
    // The true merges nested objects, so several seeds can each add part of the server info.
    if (doc.contains("serverinfo")) server_info.update(doc["serverinfo"], true);
    if (doc.contains("cloudaccess") && doc["cloudaccess"].is_object()) {
      for (const auto& [part, clouds] : doc["cloudaccess"].items()) {
        if (!clouds.is_object()) return Error("seed: cloudaccess." + part + " is not an object");
        // Merged one cloud at a time: a later seed replaces the whole entry of a cloud it names
        // and keeps the others.
        cloud_access[part].update(clouds);
      }
    }
    // Marks a document that only holds other entries, even when its list is empty. Without it, a
    // list document would go on to be stored as an object of its own kind.
    bool container = false;
    for (const char* list : {"objects", "items"}) {
      if (doc.contains(list)) {
        container = true;
        TQ_TRY(SeedValue(doc[list]));
      }
    }
    if (container || doc.contains("kinds") || doc.contains("serverinfo") ||
        doc.contains("cloudaccess")) {
      return Ok();
    }
    // The wrapped form, for an object whose resource or workspace is given from outside. The
    // wrapper's workspace decides, and Prepare rewrites the object's namespace to match.
    if (doc.contains("object")) {
      std::string resource = doc.value("resource", "");
      const JsonDoc& obj = doc["object"];
      // The resource may be omitted when the kind is enough to find it.
      if (resource.empty()) resource = ResourceOfKind(obj.value("kind", ""));
      if (resource.empty()) return Error("seed: an entry names no resource and no kind");
      auto stored = Store(resource, doc.value("workspace", ""), obj);
      if (!stored) return stored.error().Wrap("seed");
      return Ok();
    }
    std::string kind = doc.value("kind", "");
    if (kind.empty()) return Error("seed: an object has no kind");
    std::string ws;
    if (doc.contains("metadata") && doc["metadata"].is_object()) {
      ws = doc["metadata"].value("namespace", "");
      // "ws-dev" becomes "dev", since Prepare puts the prefix back; keeping it would store
      // "ws-ws-dev". A namespace without the prefix is taken as the workspace name itself.
      if (ws.starts_with("ws-")) ws = ws.substr(3);
    }
    auto stored = Store(ResourceOfKind(kind), ws, doc);
    if (!stored) return stored.error().Wrap(fmt::format("seed: {}", kind));
    return Ok();
  }

  Answer Admin(const RecordedRequest& r);
};

// Each area of the API that the generic object routes do not cover
// registers its handlers here (areas.cpp); a handler answers or passes.
void RegisterAreas(std::vector<PlatformServer::Impl::Route>& routes);
// A POST that an area has filled in, stored as the generic routes store it
// and, with Options::provision, moved on as the platform's controllers
// would (provision_routes.cpp).
Answer CreateObject(PlatformServer::Impl& s, const ApiRequest& req, const RecordedRequest& filled);
void RegisterAreaPaths(FakeServer& fake);

}  // namespace tq::testing::platform
