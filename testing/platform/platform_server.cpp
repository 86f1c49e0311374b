#include "testing/platform/platform_server.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <tuple>

#include "lib/yaml/yaml.h"

namespace tq::testing::platform {
namespace {

using json = nlohmann::json;

constexpr std::string_view kOwnerLabel = "corvane.io/ownedBy";
constexpr std::string_view kExchangeScope = "tessary:auth:exchange";

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Base64Url(std::string_view in) {
  std::string out;
  out.resize(4 * ((in.size() + 2) / 3) + 1);
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

std::optional<json> DecodeJwtClaims(std::string_view token) {
  auto d1 = token.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  auto d2 = token.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  std::string part(token.substr(d1 + 1, d2 - d1 - 1));
  for (char& c : part) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (part.size() % 4 != 0) part += '=';
  std::string out(part.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(part.data()),
                          static_cast<int>(part.size()));
  if (n < 0) return std::nullopt;
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '\0') out.pop_back();
  json claims = json::parse(out, nullptr, false);
  if (claims.is_discarded() || !claims.is_object()) return std::nullopt;
  return claims;
}

std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  RAND_bytes(buf.data(), static_cast<int>(buf.size()));
  std::string out;
  for (unsigned char b : buf) out += fmt::format("{:02x}", b);
  return out;
}

std::string NewUid() {
  std::string h = RandomHex(16);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

std::string NowRfc3339() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Go's duration text ("30m0s", "1h", "90s", "1.5h"); nullopt when bad.
std::optional<std::chrono::seconds> ParseDuration(std::string_view s) {
  if (s.empty()) return std::nullopt;
  double total = 0;
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
    if (start == i) return std::nullopt;
    double v = 0;
    try {
      v = std::stod(std::string(s.substr(start, i - start)));
    } catch (...) {
      return std::nullopt;
    }
    size_t ustart = i;
    while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) ++i;
    std::string_view unit = s.substr(ustart, i - ustart);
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

std::vector<std::string> Split(std::string_view path) {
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

Answer JsonAnswer(int status, const json& body) { return Answer::Json(status, body.dump()); }

Answer ErrorAnswer(int status, const std::string& message, const std::string& verb) {
  return JsonAnswer(status, json{{"code", status}, {"message", message}, {"verb", verb}});
}

Answer ValidationAnswer(const std::string& message, const std::vector<FieldError>& errors) {
  json fe = json::array();
  for (const auto& e : errors) {
    fe.push_back({{"field", e.field}, {"errCode", e.code}, {"message", e.message}});
  }
  return JsonAnswer(400, json{{"code", 400}, {"message", message}, {"fieldErrors", fe}});
}

std::string KindOfResource(std::string_view resource) {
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

json* FieldAt(json& obj, std::string_view path, bool create) {
  json* cur = &obj;
  size_t i = 0;
  while (true) {
    size_t j = path.find('.', i);
    std::string key(path.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (!cur->is_object()) {
      if (!create) return nullptr;
      *cur = json::object();
    }
    if (!cur->contains(key)) {
      if (!create) return nullptr;
      (*cur)[key] = json();
    }
    cur = &(*cur)[key];
    if (j == std::string_view::npos) return cur;
    i = j + 1;
  }
}

}  // namespace

std::string ResourceOfKind(std::string_view kind) {
  std::string k = Lower(kind);
  if (k.empty()) return k;
  auto vowel = [](char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; };
  if (k.size() > 1 && k.back() == 'y' && !vowel(k[k.size() - 2])) {
    return k.substr(0, k.size() - 1) + "ies";
  }
  if (k.ends_with("s") || k.ends_with("x") || k.ends_with("z") || k.ends_with("ch") ||
      k.ends_with("sh")) {
    return k + "es";
  }
  return k + "s";
}

struct PlatformServer::Impl {
  PlatformServer* self = nullptr;
  Options options;
  std::unique_ptr<FakeServer> fake;

  mutable std::mutex mu;
  using Key = std::tuple<std::string, std::string, std::string>;  // resource, ws, name
  std::map<Key, json> objects;
  std::map<std::tuple<std::string, std::string, std::string, std::string, std::string>, json>
      subresources;  // resource, ws, name, sub, subname
  std::map<Key, int> reads;
  std::map<std::string, std::pair<std::string, std::string>> kinds;  // resource -> apiVersion, kind
  std::map<std::string, std::string> tokens;                         // API token -> user
  std::map<std::string, std::string> refresh_tokens;                 // refresh token -> user
  std::map<std::string, std::string> exchange_tokens;                // access token -> user
  std::vector<StatusProgression> progressions;
  json server_info;
  long long version = 0;

  std::string NextVersion() { return std::to_string(++version); }

  void Learn(const std::string& resource, const json& obj) {
    if (!obj.is_object()) return;
    std::string api = obj.value("apiVersion", "");
    std::string kind = obj.value("kind", "");
    if (!kind.empty() && !kinds.count(resource)) kinds[resource] = {api, kind};
  }

  std::string IssueJwt(std::string_view user, std::chrono::seconds ttl, bool exchange) {
    json header = {{"alg", "RS256"}, {"typ", "JWT"}};
    long long now = static_cast<long long>(std::time(nullptr));
    json claims = {{"sub", user},         {"preferred_username", user},
                   {"iat", now},          {"exp", now + ttl.count()},
                   {"jti", RandomHex(8)}, {"iss", "tessary-local"}};
    if (exchange) claims["scopes"] = json::array({std::string(kExchangeScope)});
    return Base64Url(header.dump()) + "." + Base64Url(claims.dump()) + "." +
           Base64Url("local-signature-" + RandomHex(4));
  }

  static bool Expired(const std::string& token) {
    auto claims = DecodeJwtClaims(token);
    if (!claims || !claims->contains("exp") || !(*claims)["exp"].is_number()) return false;
    return (*claims)["exp"].get<double>() < static_cast<double>(std::time(nullptr));
  }

  static std::string Bearer(const RecordedRequest& r) {
    std::string h = r.Header("Authorization");
    if (h.size() > 7 && Lower(h.substr(0, 7)) == "bearer ") return h.substr(7);
    return "";
  }

  // The user behind the request's API token, or nullopt.
  std::optional<std::string> Caller(const RecordedRequest& r) {
    std::string token = Bearer(r);
    auto it = tokens.find(token);
    if (token.empty() || it == tokens.end() || Expired(token)) {
      if (!options.require_auth) return options.username;
      return std::nullopt;
    }
    return it->second;
  }

  json WhoAmI(const std::string& user) {
    json out = {{"username", user}, {"authMethod", "token"}, {"subjectKind", "User"}};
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
        if (std::get<0>(key) == "workspaces" && std::get<1>(key).empty()) {
          workspaces.push_back(std::get<2>(key));
        }
      }
    }
    if (!workspaces.empty()) out["workspaces"] = workspaces;
    return out;
  }

  Answer Session(const std::string& what, const RecordedRequest& r) {
    if (what == "login/methods" && r.method == "GET") {
      return JsonAnswer(200, options.login_methods);
    }
    if (what == "login" && r.method == "POST") {
      json body = json::parse(r.body, nullptr, false);
      std::string user = body.is_object() ? body.value("username", "") : "";
      std::string pass = body.is_object() ? body.value("password", "") : "";
      for (const auto& u : options.users) {
        if (!user.empty() && u.username == user && u.password == pass) {
          std::string token = IssueJwt(user, std::chrono::hours(1), false);
          std::string refresh = "refresh-" + RandomHex(16);
          tokens[token] = user;
          refresh_tokens[refresh] = user;
          auto claims = DecodeJwtClaims(token);
          return JsonAnswer(
              200,
              json{{"token", token}, {"refresh-token", refresh}, {"expires", (*claims)["exp"]}});
        }
      }
      return ErrorAnswer(401, "authentication denied", r.method);
    }
    if (what == "login/token" && r.method == "POST") {
      json body = json::parse(r.body, nullptr, false);
      std::string refresh = body.is_object() ? body.value("refresh-token", "") : "";
      auto it = refresh_tokens.find(refresh);
      if (refresh.empty() || it == refresh_tokens.end() || Bearer(r) != refresh) {
        return ErrorAnswer(401, "invalid refresh token", r.method);
      }
      std::string token = IssueJwt(it->second, std::chrono::hours(1), false);
      tokens[token] = it->second;
      auto claims = DecodeJwtClaims(token);
      return JsonAnswer(200, json{{"token", token}, {"expires", (*claims)["exp"]}});
    }
    if (what == "exchange" && r.method == "POST") {
      std::string access = Bearer(r);
      auto it = exchange_tokens.find(access);
      if (access.empty() || it == exchange_tokens.end() || Expired(access)) {
        return ErrorAnswer(401, "invalid access token", r.method);
      }
      auto ttl = ParseDuration(r.HasParam("ttl") ? r.Param("ttl") : "30m0s");
      if (!ttl) return ErrorAnswer(400, "invalid ttl", r.method);
      std::string token = IssueJwt(it->second, *ttl, false);
      tokens[token] = it->second;
      auto claims = DecodeJwtClaims(token);
      return JsonAnswer(200, json{{"token", token}, {"expires", (*claims)["exp"]}});
    }
    auto caller = Caller(r);
    if (!caller) return ErrorAnswer(401, "", r.method);
    if (what == "whoami" && r.method == "GET") return JsonAnswer(200, WhoAmI(*caller));
    if (what == "serverinfo" && r.method == "GET") return JsonAnswer(200, server_info);
    return ErrorAnswer(405, "", r.method);
  }

  void Progress(const Key& key, json& obj) {
    int n = ++reads[key];
    bool changed = false;
    for (const auto& p : progressions) {
      if (p.values.empty() || p.resource != std::get<0>(key) || p.workspace != std::get<1>(key)) {
        continue;
      }
      if (!p.name.empty() && p.name != "*" && p.name != std::get<2>(key)) continue;
      size_t step = static_cast<size_t>((n - 1) / std::max(1, p.reads_per_step));
      const std::string& value = p.values[std::min(step, p.values.size() - 1)];
      json* field = FieldAt(obj, p.field, true);
      if (*field != value) {
        *field = value;
        changed = true;
      }
    }
    if (changed) obj["metadata"]["resourceVersion"] = NextVersion();
  }

  json List(const std::string& resource, const std::string& ws, bool all_workspaces) {
    json items = json::array();
    for (auto& [key, obj] : objects) {
      if (std::get<0>(key) != resource) continue;
      if (!all_workspaces && std::get<1>(key) != ws) continue;
      items.push_back(obj);
    }
    std::string api = "v1", kind = KindOfResource(resource);
    if (auto it = kinds.find(resource); it != kinds.end()) {
      if (!it->second.first.empty()) api = it->second.first;
      kind = it->second.second;
    }
    return json{{"apiVersion", api},
                {"kind", kind + "List"},
                {"metadata", {{"resourceVersion", std::to_string(version)}}},
                {"items", items}};
  }

  // Fills in the server-managed metadata of an object about to be stored.
  Result<json> Prepare(const std::string& resource, const std::string& ws, json obj,
                       const std::string& url_name, const json* old, const RecordedRequest* r) {
    if (!obj.is_object()) return Error("the body is not a JSON object");
    json& meta = obj["metadata"];
    if (!meta.is_object()) meta = json::object();
    std::string name = meta.value("name", "");
    if (name.empty()) name = url_name;
    if (name.empty()) return Error("metadata.name");
    meta["name"] = name;
    if (!ws.empty()) {
      meta["namespace"] = "ws-" + ws;
    } else {
      meta.erase("namespace");
    }
    if (old != nullptr) {
      const json& om = (*old)["metadata"];
      meta["uid"] = om.value("uid", NewUid());
      meta["creationTimestamp"] = om.value("creationTimestamp", NowRfc3339());
      long long gen = om.value("generation", 1LL);
      if (obj.value("spec", json()) != old->value("spec", json())) ++gen;
      meta["generation"] = gen;
    } else {
      if (!meta.contains("uid")) meta["uid"] = NewUid();
      if (!meta.contains("creationTimestamp")) meta["creationTimestamp"] = NowRfc3339();
      meta["generation"] = 1;
    }
    if (r != nullptr && !r->Param("owner").empty()) {
      meta["labels"][std::string(kOwnerLabel)] = r->Param("owner");
    }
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

  Result<json> Store(const std::string& resource, const std::string& ws, json obj) {
    std::string url_name;
    TQ_ASSIGN_OR_RETURN(json prepared,
                        Prepare(resource, ws, std::move(obj), url_name, nullptr, nullptr));
    Learn(resource, prepared);
    prepared["metadata"]["resourceVersion"] = NextVersion();
    std::string name = prepared["metadata"]["name"];
    objects[{resource, ws, name}] = prepared;
    return prepared;
  }

  Answer OwnedResources(const RecordedRequest& r) {
    std::string owner = r.Param("owner"), ws = r.Param("workspace"), scope = r.Param("scope");
    json out = json::array();
    for (const auto& [key, obj] : objects) {
      const json* labels = nullptr;
      if (obj.contains("metadata") && obj["metadata"].contains("labels")) {
        labels = &obj["metadata"]["labels"];
      }
      if (labels == nullptr || !labels->is_object() ||
          labels->value(std::string(kOwnerLabel), "") != owner) {
        continue;
      }
      const std::string& ows = std::get<1>(key);
      bool in_scope = scope == "all" || (scope == "platform" && ows.empty()) ||
                      ((scope == "workspace" || scope.empty()) && ows == ws);
      if (!in_scope) continue;
      out.push_back(
          {{"name", std::get<2>(key)}, {"kind", obj.value("kind", "")}, {"workspace", ows}});
    }
    return JsonAnswer(200, out);
  }

  Answer Objects(const std::vector<std::string>& parts, const RecordedRequest& r) {
    // parts: [workspaces, ws, resource, ...] or [resource, ...]
    std::string ws;
    size_t at = 0;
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
        subresources.erase(skey);
        return JsonAnswer(200, json::object());
      }
      json body = r.body.empty() ? json::object() : json::parse(r.body, nullptr, false);
      if (body.is_discarded()) {
        return ValidationAnswer("invalid request",
                                {{"(root)", "invalidValue", "body is not JSON"}});
      }
      if (!dry_run) subresources[skey] = body;
      return JsonAnswer(200, body);
    }

    if (r.method == "GET") {
      if (name.empty()) return JsonAnswer(200, List(resource, ws, ws.empty()));
      auto it = objects.find(key);
      if (it == objects.end()) return ErrorAnswer(404, what + " not found", r.method);
      Progress(key, it->second);
      return JsonAnswer(200, it->second);
    }
    if (r.method == "DELETE") {
      if (name.empty()) return ErrorAnswer(405, "", r.method);
      auto it = objects.find(key);
      if (it == objects.end()) return ErrorAnswer(404, what + " not found", r.method);
      json old = it->second;
      if (!dry_run) {
        objects.erase(it);
        reads.erase(key);
        std::erase_if(subresources, [&](const auto& kv) {
          return std::get<0>(kv.first) == resource && std::get<1>(kv.first) == ws &&
                 std::get<2>(kv.first) == name;
        });
      }
      return JsonAnswer(200, old);
    }
    if (r.method != "POST" && r.method != "PUT") return ErrorAnswer(405, "", r.method);

    json body = json::parse(r.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      return ValidationAnswer("invalid request",
                              {{"(root)", "invalidValue", "the body must be a JSON object"}});
    }
    std::string body_name;
    if (body.contains("metadata") && body["metadata"].is_object()) {
      body_name = body["metadata"].value("name", "");
    }
    if (!name.empty() && !body_name.empty() && body_name != name) {
      return ValidationAnswer("invalid request", {{"metadata.name", "invalidValue",
                                                   "does not match the name in the path"}});
    }
    std::string final_name = body_name.empty() ? name : body_name;
    if (final_name.empty()) {
      return ValidationAnswer("invalid request",
                              {{"metadata.name", "required", "name is required"}});
    }
    key = Key{resource, ws, final_name};
    const std::string final_what = fmt::format("{} \"{}\"", resource, final_name);
    auto it = objects.find(key);
    const json* old = nullptr;
    if (r.method == "POST") {
      if (it != objects.end()) {
        return JsonAnswer(409, json{{"code", 409},
                                    {"message", final_what + " already exists"},
                                    {"dependents", json::array()}});
      }
    } else {
      if (it == objects.end()) return ErrorAnswer(404, final_what + " not found", r.method);
      old = &it->second;
      std::string sent = body["metadata"].value("resourceVersion", "");
      std::string current = (*old)["metadata"].value("resourceVersion", "");
      if (!sent.empty() && sent != current) {
        Answer a = ErrorAnswer(409, "the object has been modified, please try again", r.method);
        a.headers.push_back({"x-tessary-objectmodified", "true"});
        return a;
      }
    }
    auto prepared = Prepare(resource, ws, std::move(body), final_name, old, &r);
    if (!prepared) {
      return ValidationAnswer("invalid request",
                              {{"(root)", "invalidValue", prepared.error().Text()}});
    }
    json obj = std::move(prepared).value();
    if (dry_run) {
      obj["metadata"]["resourceVersion"] =
          old != nullptr ? (*old)["metadata"].value("resourceVersion", "") : "";
      return JsonAnswer(r.method == "POST" ? 201 : 200, obj);
    }
    Learn(resource, obj);
    obj["metadata"]["resourceVersion"] = NextVersion();
    objects[key] = obj;
    return JsonAnswer(r.method == "POST" ? 201 : 200, obj);
  }

  Answer Api(const RecordedRequest& r) {
    std::string_view path(r.path);
    if (!path.starts_with(kApiPrefix)) return ErrorAnswer(404, "no such path", r.method);
    auto parts = Split(path.substr(kApiPrefix.size()));
    if (parts.empty()) return ErrorAnswer(404, "no such path", r.method);
    std::lock_guard lock(mu);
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
    return Objects(parts, r);
  }

  Result<void> SeedValue(const json& doc) {
    if (doc.is_null()) return Ok();
    if (doc.is_array()) {
      for (const auto& item : doc) TQ_TRY(SeedValue(item));
      return Ok();
    }
    if (!doc.is_object()) return Error("seed: an entry is not an object");
    if (doc.contains("kinds") && doc["kinds"].is_object()) {
      for (const auto& [res, kind] : doc["kinds"].items()) {
        if (kind.is_string()) kinds[res] = {"", kind.get<std::string>()};
      }
    }
    if (doc.contains("serverinfo")) server_info.update(doc["serverinfo"], true);
    bool container = false;
    for (const char* list : {"objects", "items"}) {
      if (doc.contains(list)) {
        container = true;
        TQ_TRY(SeedValue(doc[list]));
      }
    }
    if (container || doc.contains("kinds") || doc.contains("serverinfo")) return Ok();
    if (doc.contains("object")) {
      std::string resource = doc.value("resource", "");
      const json& obj = doc["object"];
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
      if (ws.starts_with("ws-")) ws = ws.substr(3);
    }
    auto stored = Store(ResourceOfKind(kind), ws, doc);
    if (!stored) return stored.error().Wrap(fmt::format("seed: {}", kind));
    return Ok();
  }

  Answer Admin(const RecordedRequest& r);
};

namespace {

Result<json> ParseDocuments(std::string_view text) {
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return json();
  if (text[first] == '{' || text[first] == '[') {
    json doc = json::parse(text.begin(), text.end(), nullptr, false);
    if (!doc.is_discarded()) return doc;
  }
  // YAML documents, split on lines of exactly "---".
  json docs = json::array();
  std::string current;
  std::istringstream in{std::string(text)};
  std::string line;
  auto flush = [&]() -> Result<void> {
    if (current.find_first_not_of(" \t\r\n") != std::string::npos) {
      auto v = tq::yaml::ToValue(current);
      if (!v) return v.error().Wrap("seed");
      docs.push_back(*v);
    }
    current.clear();
    return Ok();
  };
  while (std::getline(in, line)) {
    if (line == "---" || line == "---\r") {
      TQ_TRY(flush());
    } else {
      current += line;
      current += '\n';
    }
  }
  TQ_TRY(flush());
  return docs;
}

Result<Fault> FaultFromJson(const json& j) {
  if (!j.is_object()) return Error("fault: not an object");
  Fault f;
  f.method = j.value("method", "*");
  f.path = j.value("path", "");
  f.status = j.value("status", 500);
  f.count = j.value("count", 1);
  f.message = j.value("message", "");
  f.object_modified = j.value("objectModified", false);
  if (j.contains("body"))
    f.body = j["body"].is_string() ? j["body"].get<std::string>() : j["body"].dump();
  if (j.contains("headers") && j["headers"].is_object()) {
    for (const auto& [k, v] : j["headers"].items()) {
      f.headers.emplace_back(k, v.is_string() ? v.get<std::string>() : v.dump());
    }
  }
  if (j.contains("fieldErrors") && j["fieldErrors"].is_array()) {
    for (const auto& e : j["fieldErrors"]) {
      f.field_errors.push_back(
          {e.value("field", ""), e.value("errCode", ""), e.value("message", "")});
    }
  }
  f.delay = std::chrono::milliseconds(static_cast<long long>(j.value("delaySeconds", 0.0) * 1000));
  if (f.path.empty()) return Error("fault: path is missing");
  if (f.count < 1) return Error("fault: count must be positive");
  return f;
}

}  // namespace

Answer PlatformServer::Impl::Admin(const RecordedRequest& r) {
  std::string what = r.path.substr(std::string_view("/_admin/").size());
  json body = r.body.empty() ? json() : json::parse(r.body, nullptr, false);
  if (what == "requests" && r.method == "GET") {
    json out = json::array();
    for (const auto& q : fake->Requests()) {
      json headers = json::object();
      for (const auto& [k, v] : q.headers) headers[k] = v;
      out.push_back({{"method", q.method},
                     {"path", q.path},
                     {"query", q.query},
                     {"headers", headers},
                     {"body", q.body}});
    }
    return JsonAnswer(200, out);
  }
  if (what == "requests" && r.method == "DELETE") {
    fake->ClearRequests();
    return JsonAnswer(200, json::object());
  }
  if (what == "objects" && r.method == "GET") {
    std::lock_guard lock(mu);
    json out = json::array();
    for (const auto& [key, obj] : objects) {
      out.push_back(
          {{"resource", std::get<0>(key)}, {"workspace", std::get<1>(key)}, {"object", obj}});
    }
    return JsonAnswer(200, out);
  }
  if (r.method != "POST") return ErrorAnswer(405, "", r.method);
  if (what == "seed") {
    auto docs = ParseDocuments(r.body);
    if (!docs) return ErrorAnswer(400, docs.error().Text(), r.method);
    std::lock_guard lock(mu);
    auto ok = SeedValue(*docs);
    if (!ok) return ErrorAnswer(400, ok.error().Text(), r.method);
    return JsonAnswer(200, json::object());
  }
  if (body.is_discarded()) return ErrorAnswer(400, "body is not JSON", r.method);
  if (what == "fault") {
    auto f = FaultFromJson(body);
    if (!f) return ErrorAnswer(400, f.error().Text(), r.method);
    self->AddFault(*f);
    return JsonAnswer(200, json::object());
  }
  if (what == "progress") {
    if (!body.is_object()) return ErrorAnswer(400, "progress: not an object", r.method);
    StatusProgression p;
    p.resource = body.value("resource", "");
    p.workspace = body.value("workspace", "");
    p.name = body.value("name", "");
    p.field = body.value("field", "status.status");
    p.reads_per_step = body.value("readsPerStep", 1);
    if (body.contains("values") && body["values"].is_array()) {
      for (const auto& v : body["values"]) {
        if (v.is_string()) p.values.push_back(v.get<std::string>());
      }
    }
    if (p.resource.empty() || p.values.empty()) {
      return ErrorAnswer(400, "progress: resource and values are required", r.method);
    }
    std::lock_guard lock(mu);
    progressions.push_back(std::move(p));
    return JsonAnswer(200, json::object());
  }
  if (what == "token") {
    if (!body.is_object()) return ErrorAnswer(400, "token: not an object", r.method);
    std::string user = body.value("username", options.username);
    std::lock_guard lock(mu);
    std::string token = body.value("token", "");
    if (token.empty()) {
      long long ttl = body.value("ttlSeconds", 3600LL);
      bool exchange = body.value("exchange", false);
      token = IssueJwt(user, std::chrono::seconds(ttl), exchange);
      (exchange ? exchange_tokens : tokens)[token] = user;
    } else {
      tokens[token] = user;
    }
    return JsonAnswer(200, json{{"token", token}});
  }
  return ErrorAnswer(404, "no such admin endpoint", r.method);
}

PlatformServer::PlatformServer() : impl_(std::make_unique<Impl>()) {}
PlatformServer::~PlatformServer() {
  if (impl_ && impl_->fake) impl_->fake->Stop();
}

Result<std::unique_ptr<PlatformServer>> PlatformServer::Start(Options options) {
  std::unique_ptr<PlatformServer> s(new PlatformServer());
  Impl& impl = *s->impl_;
  impl.options = std::move(options);
  for (const auto& t : impl.options.tokens) impl.tokens[t] = impl.options.username;
  impl.server_info = {{"version", {{"release", impl.options.release}, {"sha", impl.options.sha}}},
                      {"instanceIdentifier", impl.options.instance_identifier},
                      {"namespace", "tessary"},
                      {"features", json::object()}};
  FakeServer::Options fo;
  fo.tls = impl.options.tls;
  fo.port = impl.options.port;
  fo.unlogged_prefix = "/_admin/";
  TQ_ASSIGN_OR_RETURN(impl.fake, FakeServer::Start(fo));
  impl.self = s.get();
  impl.fake->Handle("*", "/_admin/*", [&impl](const RecordedRequest& r) { return impl.Admin(r); });
  impl.fake->SetFallback([&impl](const RecordedRequest& r) { return impl.Api(r); });
  return s;
}

std::string PlatformServer::Url() const { return impl_->fake->Url(); }
int PlatformServer::Port() const { return impl_->fake->Port(); }
FakeServer& PlatformServer::Fake() { return *impl_->fake; }
Result<std::string> PlatformServer::CaFile() { return impl_->fake->CaFile(); }

Result<void> PlatformServer::Seed(std::string_view text) {
  TQ_ASSIGN_OR_RETURN(json docs, ParseDocuments(text));
  std::lock_guard lock(impl_->mu);
  return impl_->SeedValue(docs);
}

Result<void> PlatformServer::SeedFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Errorf("seed: cannot read {}", path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return Seed(ss.str());
}

Result<std::string> PlatformServer::Put(std::string_view resource, std::string_view workspace,
                                        std::string_view object_json) {
  json obj = json::parse(object_json.begin(), object_json.end(), nullptr, false);
  if (obj.is_discarded()) return Error("put: not JSON");
  std::lock_guard lock(impl_->mu);
  TQ_ASSIGN_OR_RETURN(json stored,
                      impl_->Store(std::string(resource), std::string(workspace), obj));
  return stored.dump();
}

std::optional<std::string> PlatformServer::Get(std::string_view resource,
                                               std::string_view workspace,
                                               std::string_view name) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->objects.find({std::string(resource), std::string(workspace), std::string(name)});
  if (it == impl_->objects.end()) return std::nullopt;
  return it->second.dump();
}

void PlatformServer::AddFault(const Fault& f) {
  std::string path = f.path;
  if (!path.starts_with("/")) path = std::string(kApiPrefix) + "/" + path;
  Answer a;
  a.status = f.status;
  a.headers = f.headers;
  a.delay = f.delay;
  if (f.object_modified) a.headers.push_back({"x-tessary-objectmodified", "true"});
  if (f.body) {
    a.body = *f.body;
  } else if (f.status == 400) {
    a.body = ValidationAnswer(f.message, f.field_errors).body;
  } else if (f.status == 409 && !f.object_modified) {
    a.body = json{{"code", 409}, {"message", f.message}, {"dependents", json::array()}}.dump();
  } else {
    a.body = json{{"code", f.status}, {"message", f.message}}.dump();
  }
  impl_->fake->Enqueue(f.method.empty() ? "*" : f.method, path, a, f.count);
}

void PlatformServer::AddProgression(StatusProgression p) {
  std::lock_guard lock(impl_->mu);
  impl_->progressions.push_back(std::move(p));
}

void PlatformServer::AddToken(std::string token, std::string username) {
  std::lock_guard lock(impl_->mu);
  impl_->tokens[std::move(token)] = username.empty() ? impl_->options.username : username;
}

std::string PlatformServer::IssueToken(std::string_view username, std::chrono::seconds ttl,
                                       bool exchange) {
  std::lock_guard lock(impl_->mu);
  std::string token = impl_->IssueJwt(username, ttl, exchange);
  (exchange ? impl_->exchange_tokens : impl_->tokens)[token] = std::string(username);
  return token;
}

std::vector<RecordedRequest> PlatformServer::Requests() const { return impl_->fake->Requests(); }
void PlatformServer::ClearRequests() { impl_->fake->ClearRequests(); }

}  // namespace tq::testing::platform
