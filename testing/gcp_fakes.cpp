#include "testing/gcp_fakes.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <regex>

#include "lib/base/encoding.h"
#include "testing/gcp_fake_answers.h"

namespace tq::testing {
namespace {

using JsonDoc = nlohmann::json;

std::string FormDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::map<std::string, std::string> ParseForm(const std::string& body) {
  std::map<std::string, std::string> out;
  for (const std::string& kv : GcpSplit(body, '&')) {
    size_t eq = kv.find('=');
    if (eq == std::string::npos) continue;
    out[FormDecode(kv.substr(0, eq))] = FormDecode(kv.substr(eq + 1));
  }
  return out;
}

bool HasCondition(const JsonDoc& policy) {
  if (!policy.contains("bindings")) return false;
  for (const auto& b : policy["bindings"]) {
    if (b.contains("condition") && !b["condition"].is_null()) return true;
  }
  return false;
}

bool VerifyRS256(const std::string& public_pem, const std::string& data, const std::string& sig) {
  BIO* bio = BIO_new_mem_buf(public_pem.data(), static_cast<int>(public_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (key == nullptr) return false;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                             reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);
  return ok;
}

std::string Pem(EVP_PKEY* key, bool private_key) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (private_key) {
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  } else {
    PEM_write_bio_PUBKEY(bio, key);
  }
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

}  // namespace

Result<std::unique_ptr<GcpFake>> GcpFake::Start() {
  std::unique_ptr<GcpFake> f(new GcpFake());
  FakeServer::Options tls;
  tls.tls = true;
  TQ_ASSIGN_OR_RETURN(f->api_, FakeServer::Start(tls));
  TQ_ASSIGN_OR_RETURN(f->metadata_, FakeServer::Start());
  GcpFake* self = f.get();
  f->api_->SetFallback([self](const RecordedRequest& r) { return self->Serve(r); });
  f->metadata_->SetFallback([self](const RecordedRequest& r) { return self->ServeMetadata(r); });
  return f;
}

GcpFake::~GcpFake() {
  if (api_) api_->Stop();
  if (metadata_) metadata_->Stop();
}

std::string GcpFake::MetadataHost() const {
  return "127.0.0.1:" + std::to_string(metadata_->Port());
}

std::string GcpFake::NewServiceAccountKeyFile(const std::string& email,
                                              const std::string& project) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  std::string private_pem = Pem(key, true);
  std::string public_pem = Pem(key, false);
  EVP_PKEY_free(key);
  std::lock_guard<std::mutex> lock(mu_);
  public_keys_[email] = public_pem;
  JsonDoc file = {{"type", "service_account"},
                  {"project_id", project},
                  {"private_key_id", fmt::format("kid{}", ++counter_)},
                  {"private_key", private_pem},
                  {"client_email", email},
                  {"client_id", "1234567890"},
                  {"auth_uri", "https://accounts.google.com/o/oauth2/auth"},
                  {"token_uri", Url() + "/token"}};
  return file.dump(2);
}

std::string GcpFake::NewAuthorizedUserFile(const std::string& refresh_token) {
  std::lock_guard<std::mutex> lock(mu_);
  refresh_tokens_[refresh_token] = "user";
  JsonDoc file = {{"type", "authorized_user"},
                  {"client_id", "client-1.apps.googleusercontent.com"},
                  {"client_secret", "client-secret-1"},
                  {"refresh_token", refresh_token},
                  {"token_uri", Url() + "/token"}};
  return file.dump(2);
}

void GcpFake::AcceptToken(const std::string& token) {
  std::lock_guard<std::mutex> lock(mu_);
  tokens_.insert(token);
}

std::string GcpFake::LastGrantScopes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return last_scopes_;
}

void GcpFake::SetPageSize(int n) {
  std::lock_guard<std::mutex> lock(mu_);
  page_size_ = n;
}

void GcpFake::AddFault(GcpFault fault) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.push_back(std::move(fault));
}

void GcpFake::AddProject(const std::string& project_id) {
  std::lock_guard<std::mutex> lock(mu_);
  projects_.push_back(project_id);
}

void GcpFake::SetPolicy(const std::string& resource, JsonDoc policy) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!policy.contains("etag")) policy["etag"] = fmt::format("BwE{}", ++counter_);
  if (!policy.contains("version")) policy["version"] = HasCondition(policy) ? 3 : 1;
  policies_[resource] = std::move(policy);
}

JsonDoc GcpFake::Policy(const std::string& resource) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = policies_.find(resource);
  return it == policies_.end() ? JsonDoc::object() : it->second;
}

void GcpFake::InjectConcurrentWriters(const std::string& resource, int times) {
  std::lock_guard<std::mutex> lock(mu_);
  concurrent_writers_[resource] = times;
}

void GcpFake::GrantPermissions(std::set<std::string> granted) {
  std::lock_guard<std::mutex> lock(mu_);
  granted_ = std::move(granted);
}

JsonDoc GcpFake::AddServiceAccount(const std::string& project, const std::string& account_id,
                                   const std::string& display_name,
                                   const std::string& description) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string email = account_id + "@" + project + ".iam.gserviceaccount.com";
  JsonDoc a = {{"name", "projects/" + project + "/serviceAccounts/" + email},
               {"projectId", project},
               {"uniqueId", fmt::format("1{:020}", ++counter_)},
               {"email", email},
               {"displayName", display_name},
               {"etag", "MDEwMjE5MjA="},
               {"oauth2ClientId", "1"}};
  if (!description.empty()) a["description"] = description;
  accounts_[project].push_back(a);
  return a;
}

std::vector<JsonDoc> GcpFake::ServiceAccounts(const std::string& project) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = accounts_.find(project);
  return it == accounts_.end() ? std::vector<JsonDoc>{} : it->second;
}

void GcpFake::AddKey(const std::string& email, const std::string& key_id,
                     const std::string& key_type, const std::string& valid_after,
                     const std::string& valid_before) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string project = email.substr(email.find('@') + 1);
  project = project.substr(0, project.find('.'));
  keys_[email].push_back(
      {{"name", "projects/" + project + "/serviceAccounts/" + email + "/keys/" + key_id},
       {"validAfterTime", valid_after},
       {"validBeforeTime", valid_before},
       {"keyAlgorithm", "KEY_ALG_RSA_2048"},
       {"keyOrigin", "GOOGLE_PROVIDED"},
       {"keyType", key_type}});
}

std::vector<JsonDoc> GcpFake::Keys(const std::string& email) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = keys_.find(email);
  return it == keys_.end() ? std::vector<JsonDoc>{} : it->second;
}

void GcpFake::AddComputeResource(const std::string& collection, JsonDoc resource) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!resource.contains("selfLink")) {
    resource["selfLink"] =
        Url() + "/compute/v1/" + collection + "/" + resource.value("name", std::string());
  }
  compute_[collection].push_back(std::move(resource));
}

std::vector<JsonDoc> GcpFake::ComputeResources(const std::string& collection) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = compute_.find(collection);
  return it == compute_.end() ? std::vector<JsonDoc>{} : it->second;
}

void GcpFake::AddComputeOperation(const std::string& project, const std::string& region,
                                  JsonDoc op) {
  std::string coll = region.empty() ? "projects/" + project + "/global/operations"
                                    : "projects/" + project + "/regions/" + region + "/operations";
  std::lock_guard<std::mutex> lock(mu_);
  compute_[coll].push_back(std::move(op));
}

void GcpFake::FinishComputeOperation(const std::string& project, const std::string& region,
                                     const std::string& name) {
  std::string coll = region.empty() ? "projects/" + project + "/global/operations"
                                    : "projects/" + project + "/regions/" + region + "/operations";
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& op : compute_[coll]) {
    if (op.value("name", "") == name) op["status"] = "DONE";
  }
}

void GcpFake::AddGkeOperation(const std::string& name, std::vector<std::string> statuses,
                              const std::string& error) {
  std::lock_guard<std::mutex> lock(mu_);
  gke_ops_[name] = GkeOp{std::move(statuses), error, 0};
}

void GcpFake::AcceptSubjectToken(const std::string& subject_token, const std::string& audience) {
  std::lock_guard<std::mutex> lock(mu_);
  subject_tokens_[subject_token] = audience;
}

std::map<std::string, std::string> GcpFake::LastStsForm() const {
  std::lock_guard<std::mutex> lock(mu_);
  return last_sts_form_;
}

void GcpFake::SetIdentityToken(const std::string& token) {
  std::lock_guard<std::mutex> lock(mu_);
  identity_token_ = token;
}

// The STS token exchange, as sts.googleapis.com answers it.
Answer GcpFake::ServeSts(const RecordedRequest& r) {
  auto form = ParseForm(r.body);
  std::lock_guard<std::mutex> lock(mu_);
  last_sts_form_ = form;
  auto bad = [](const std::string& code, const std::string& desc) {
    return Answer::Json(400, JsonDoc({{"error", code}, {"error_description", desc}}).dump());
  };
  if (form["grant_type"] != "urn:ietf:params:oauth:grant-type:token-exchange") {
    return bad("unsupported_grant_type", "Invalid grant_type: " + form["grant_type"]);
  }
  if (form["requested_token_type"] != "urn:ietf:params:oauth:token-type:access_token") {
    return bad("invalid_request", "Invalid requested_token_type");
  }
  if (form["subject_token_type"].rfind("urn:ietf:params:oauth:token-type:", 0) != 0) {
    return bad("invalid_request", "Invalid subject_token_type");
  }
  if (form["scope"].empty()) return bad("invalid_scope", "Invalid OAuth scope");
  auto it = subject_tokens_.find(form["subject_token"]);
  if (it == subject_tokens_.end()) return bad("invalid_grant", "The subject token is invalid.");
  if (it->second != form["audience"]) {
    return bad("invalid_target",
               "The target service indicated by the \"audience\" parameters "
               "is invalid.");
  }
  std::string token = fmt::format("ya29.sts-{}", ++counter_);
  tokens_.insert(token);
  return GcpOk({{"access_token", token},
                {"issued_token_type", "urn:ietf:params:oauth:token-type:access_token"},
                {"token_type", "Bearer"},
                {"expires_in", 3600}});
}

Answer GcpFake::Serve(const RecordedRequest& r) {
  if (r.path == "/token") return ServeToken(r);
  if (r.path == "/v1/token") return ServeSts(r);
  std::string auth = r.Header("Authorization");
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (auth.rfind("Bearer ", 0) != 0 || tokens_.count(auth.substr(7)) == 0) {
      return GcpError(401, "UNAUTHENTICATED", "Request had invalid authentication credentials.");
    }
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
      if ((it->method == "*" || it->method == r.method) &&
          r.path.find(it->path_part) != std::string::npos) {
        GcpFault f = *it;
        if (--it->times <= 0) faults_.erase(it);
        return GcpError(f.code, f.status, f.message);
      }
    }
  }
  const std::string& p = r.path;
  if (p.rfind("/compute/v1/", 0) == 0) return ServeCompute(r, p.substr(12));
  if (p.rfind("/v1beta1/", 0) == 0) return ServeGke(r, p.substr(9));
  if (p.rfind("/v1/projects/-/serviceAccounts/", 0) == 0 && p.ends_with(":generateAccessToken")) {
    std::string email = p.substr(31, p.size() - 31 - 20);
    JsonDoc body = JsonDoc::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.contains("scope") || body["scope"].empty()) {
      return GcpError(400, "INVALID_ARGUMENT", "Request contains an invalid argument.");
    }
    std::lock_guard<std::mutex> lock(mu_);
    std::string token = fmt::format("ya29.impersonated-{}-{}", email, ++counter_);
    tokens_.insert(token);
    return GcpOk({{"accessToken", token}, {"expireTime", "2031-01-01T00:00:00Z"}});
  }
  if (p.find("/serviceAccounts") != std::string::npos) return ServeIam(r, p.substr(4));
  if (p.rfind("/v1/", 0) == 0) return ServeCrm(r, p.substr(4));
  return GcpNotFound(p);
}

Answer GcpFake::ServeToken(const RecordedRequest& r) {
  auto form = ParseForm(r.body);
  std::lock_guard<std::mutex> lock(mu_);
  auto bad = [](const std::string& code, const std::string& desc) {
    return Answer::Json(400, JsonDoc({{"error", code}, {"error_description", desc}}).dump());
  };
  if (form["grant_type"] == "refresh_token") {
    if (refresh_tokens_.count(form["refresh_token"]) == 0) {
      return bad("invalid_grant", "Token has been expired or revoked.");
    }
    std::string token = fmt::format("ya29.user-{}", ++counter_);
    tokens_.insert(token);
    return GcpOk({{"access_token", token}, {"expires_in", 3599}, {"token_type", "Bearer"}});
  }
  if (form["grant_type"] != "urn:ietf:params:oauth:grant-type:jwt-bearer") {
    return bad("unsupported_grant_type", "Invalid grant_type: " + form["grant_type"]);
  }
  std::vector<std::string> parts = GcpSplit(form["assertion"], '.');
  if (parts.size() != 3) return bad("invalid_grant", "Invalid JWT: malformed");
  auto header = encoding::Base64Decode(parts[0], encoding::Base64::kRawURL);
  auto claims_text = encoding::Base64Decode(parts[1], encoding::Base64::kRawURL);
  auto sig = encoding::Base64Decode(parts[2], encoding::Base64::kRawURL);
  if (!header || !claims_text || !sig) return bad("invalid_grant", "Invalid JWT: encoding");
  JsonDoc h = JsonDoc::parse(*header, nullptr, false);
  JsonDoc c = JsonDoc::parse(*claims_text, nullptr, false);
  if (!h.is_object() || h.value("alg", "") != "RS256" || !c.is_object()) {
    return bad("invalid_grant", "Invalid JWT: header");
  }
  auto key = public_keys_.find(c.value("iss", ""));
  if (key == public_keys_.end()) return bad("invalid_grant", "Invalid JWT: unknown issuer");
  if (!VerifyRS256(key->second, parts[0] + "." + parts[1], *sig)) {
    return bad("invalid_grant", "Invalid JWT Signature.");
  }
  if (c.value("aud", "") != Url() + "/token") return bad("invalid_grant", "Invalid JWT: aud");
  if (!c.contains("exp") || !c.contains("iat") ||
      c["exp"].get<int64_t>() <= c["iat"].get<int64_t>() ||
      c["exp"].get<int64_t>() - c["iat"].get<int64_t>() > 3600) {
    return bad("invalid_grant", "Invalid JWT: Token must be a short-lived token");
  }
  if (c.value("scope", "").empty()) return bad("invalid_scope", "Invalid OAuth scope");
  last_scopes_ = c.value("scope", "");
  std::string token = fmt::format("ya29.sa-{}", ++counter_);
  tokens_.insert(token);
  return GcpOk({{"access_token", token}, {"expires_in", 3599}, {"token_type", "Bearer"}});
}

Answer GcpFake::ServeMetadata(const RecordedRequest& r) {
  if (r.Header("Metadata-Flavor") != "Google") {
    return Answer::Json(403, "Missing Metadata-Flavor:Google header.");
  }
  Answer a;
  a.headers.emplace_back("Metadata-Flavor", "Google");
  if (r.path == "/computeMetadata/v1/instance/service-accounts/default/token") {
    std::lock_guard<std::mutex> lock(mu_);
    std::string token = fmt::format("ya29.metadata-{}", ++counter_);
    tokens_.insert(token);
    a.body =
        JsonDoc({{"access_token", token}, {"expires_in", 3599}, {"token_type", "Bearer"}}).dump();
    return a;
  }
  if (r.path == "/computeMetadata/v1/instance/service-accounts/default/identity") {
    std::lock_guard<std::mutex> lock(mu_);
    if (identity_token_.empty() || r.Param("audience").empty()) {
      a.status = 400;
      return a;
    }
    a.content_type = "application/text";
    a.body = identity_token_;
    return a;
  }
  if (r.path == "/computeMetadata/v1/project/project-id") {
    a.content_type = "application/text";
    a.body = "metadata-project";
    return a;
  }
  if (r.path == "/") {
    a.content_type = "application/text";
    a.body = "computeMetadata/\n";
    return a;
  }
  a.status = 404;
  return a;
}

Answer GcpFake::Page(const std::vector<JsonDoc>& items, const RecordedRequest& r,
                     const std::string& key) {
  size_t start = r.HasParam("pageToken") ? std::stoul(r.Param("pageToken").substr(4)) : 0;
  size_t n = static_cast<size_t>(page_size_);
  JsonDoc doc = JsonDoc::object();
  JsonDoc list = JsonDoc::array();
  for (size_t i = start; i < items.size() && i < start + n; ++i) list.push_back(items[i]);
  if (!list.empty()) doc[key] = list;
  if (start + n < items.size()) doc["nextPageToken"] = fmt::format("page{}", start + n);
  return GcpOk(doc);
}

Answer GcpFake::GetPolicy(const std::string& resource, int version) {
  JsonDoc p =
      policies_.count(resource) ? policies_[resource] : JsonDoc({{"version", 1}, {"etag", "ACAB"}});
  if (version < 3 && HasCondition(p)) {
    // As the service does: conditions dropped and roles renamed.
    for (auto& b : p["bindings"]) {
      if (b.contains("condition")) {
        b.erase("condition");
        b["role"] = b["role"].get<std::string>() + "_withcond_2c5d";
      }
    }
    p["version"] = 1;
  }
  return GcpOk(p);
}

Answer GcpFake::PutPolicy(const std::string& resource, const JsonDoc& body) {
  if (!body.is_object() || !body.contains("policy") || !body["policy"].is_object()) {
    return GcpError(400, "INVALID_ARGUMENT", "Request contains an invalid argument.");
  }
  JsonDoc incoming = body["policy"];
  JsonDoc& stored = policies_[resource];
  if (stored.is_null()) stored = {{"version", 1}, {"etag", "ACAB"}};
  if (int& w = concurrent_writers_[resource]; w > 0) {
    --w;
    stored["bindings"].push_back(
        {{"role", "roles/viewer"},
         {"members", {fmt::format("user:writer{}@example.com", counter_)}}});
    stored["etag"] = fmt::format("BwE{}", ++counter_);
  }
  if (incoming.contains("etag") && incoming["etag"] != stored["etag"]) {
    return GcpError(409, "ABORTED", kConcurrentPolicyChange);
  }
  int version = incoming.value("version", 1);
  if (version < 3 && (HasCondition(stored) || HasCondition(incoming))) {
    return GcpError(400, "INVALID_ARGUMENT", "Request contains an invalid argument.");
  }
  if (incoming.contains("bindings")) {
    for (const auto& b : incoming["bindings"]) {
      if (b.value("members", JsonDoc::array()).empty()) {
        return GcpError(400, "INVALID_ARGUMENT", "Request contains an invalid argument.");
      }
    }
  }
  incoming["etag"] = fmt::format("BwE{}", ++counter_);
  incoming["version"] = version;
  stored = incoming;
  return GcpOk(stored);
}

Answer GcpFake::ServeCrm(const RecordedRequest& r, const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  if (path == "projects" && r.method == "GET") {
    std::vector<JsonDoc> items;
    for (const auto& id : projects_) {
      items.push_back({{"projectId", id}, {"name", id}, {"lifecycleState", "ACTIVE"}});
    }
    return Page(items, r, "projects");
  }
  size_t colon = path.rfind(':');
  if (colon == std::string::npos || r.method != "POST") return GcpNotFound(path);
  std::string resource = path.substr(0, colon);
  std::string verb = path.substr(colon + 1);
  JsonDoc body = r.body.empty() ? JsonDoc::object() : JsonDoc::parse(r.body, nullptr, false);
  if (verb == "getIamPolicy") {
    int version = 0;
    if (body.is_object() && body.contains("options")) {
      version = body["options"].value("requestedPolicyVersion", 0);
    }
    return GetPolicy(resource, version);
  }
  if (verb == "setIamPolicy") return PutPolicy(resource, body);
  if (verb == "testIamPermissions") {
    JsonDoc granted = JsonDoc::array();
    for (const auto& p : body.value("permissions", JsonDoc::array())) {
      if (!granted_ || granted_->count(p.get<std::string>())) granted.push_back(p);
    }
    JsonDoc doc = JsonDoc::object();
    if (!granted.empty()) doc["permissions"] = granted;
    return GcpOk(doc);
  }
  return GcpNotFound(path);
}

JsonDoc* GcpFake::FindAccount(const std::string& project, const std::string& id) {
  for (auto& [p, list] : accounts_) {
    if (project != "-" && p != project) continue;
    for (auto& a : list) {
      if (a["email"] == id || a["uniqueId"] == id) return &a;
    }
  }
  return nullptr;
}

Answer GcpFake::ServeIam(const RecordedRequest& r, const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  // projects/{p}/serviceAccounts[/{id}[:verb | /keys[/{k}]]]
  std::vector<std::string> s = GcpSplit(path, '/');
  if (s.size() < 3 || s[0] != "projects") return GcpNotFound(path);
  const std::string& project = s[1];
  if (s.size() == 3) {
    if (r.method == "GET") return Page(accounts_[project], r, "accounts");
    JsonDoc body = JsonDoc::parse(r.body, nullptr, false);
    std::string id = body.is_object() ? body.value("accountId", "") : "";
    if (!std::regex_match(id, std::regex("[a-z][a-z0-9-]{4,28}[a-z0-9]"))) {
      return GcpError(400, "INVALID_ARGUMENT", "Request contains an invalid argument.");
    }
    std::string email = id + "@" + project + ".iam.gserviceaccount.com";
    if (FindAccount(project, email)) {
      return GcpError(
          409, "ALREADY_EXISTS",
          "Service account " + id + " already exists within project projects/" + project + ".");
    }
    JsonDoc a = {{"name", "projects/" + project + "/serviceAccounts/" + email},
                 {"projectId", project},
                 {"uniqueId", fmt::format("1{:020}", ++counter_)},
                 {"email", email},
                 {"displayName", body["serviceAccount"].value("displayName", "")},
                 {"etag", "MDEwMjE5MjA="}};
    if (body["serviceAccount"].contains("description")) {
      a["description"] = body["serviceAccount"]["description"];
    }
    accounts_[project].push_back(a);
    return GcpOk(a);
  }
  std::string id = s[3];
  std::string verb;
  if (size_t c = id.find(':'); c != std::string::npos) {
    verb = id.substr(c + 1);
    id = id.substr(0, c);
  }
  JsonDoc* account = FindAccount(project, id);
  if (account == nullptr) return GcpNotFound(path);
  std::string email = (*account)["email"];
  std::string name = (*account)["name"];
  if (s.size() == 4 && verb.empty() && r.method == "DELETE") {
    auto& list = accounts_[(*account)["projectId"].get<std::string>()];
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const JsonDoc& a) { return a["email"] == email; }),
               list.end());
    keys_.erase(email);
    policies_.erase(name);
    return GcpOk(JsonDoc::object());
  }
  if (s.size() == 4 && verb.empty() && r.method == "PATCH") {
    JsonDoc body = JsonDoc::parse(r.body, nullptr, false);
    if (!body.is_object() || !body.contains("serviceAccount") || !body.contains("updateMask")) {
      return GcpError(400, "INVALID_ARGUMENT", "Request contains an invalid argument.");
    }
    for (const std::string& field : GcpSplit(body["updateMask"].get<std::string>(), ',')) {
      if (field != "description" && field != "displayName") {
        return GcpError(400, "INVALID_ARGUMENT", "Request contains an invalid argument.");
      }
      (*account)[field] = body["serviceAccount"].value(field, "");
    }
    return GcpOk(*account);
  }
  if (s.size() == 4 && verb == "getIamPolicy") {
    int version = r.HasParam("options.requestedPolicyVersion")
                      ? std::stoi(r.Param("options.requestedPolicyVersion"))
                      : 0;
    return GetPolicy(name, version);
  }
  if (s.size() == 4 && verb == "setIamPolicy") {
    return PutPolicy(name, JsonDoc::parse(r.body, nullptr, false));
  }
  if (s.size() >= 5 && s[4] == "keys") {
    auto& keys = keys_[email];
    if (s.size() == 5 && r.method == "GET") {
      JsonDoc doc = JsonDoc::object();
      if (!keys.empty()) doc["keys"] = keys;
      return GcpOk(doc);
    }
    if (s.size() == 5 && r.method == "POST") {
      JsonDoc body = JsonDoc::parse(r.body, nullptr, false);
      if (!body.is_object() || body.value("keyAlgorithm", "") != "KEY_ALG_RSA_2048" ||
          body.value("privateKeyType", "") != "TYPE_GOOGLE_CREDENTIALS_FILE") {
        return GcpError(400, "INVALID_ARGUMENT", "Request contains an invalid argument.");
      }
      std::string key_id = fmt::format("{:040x}", ++counter_);
      JsonDoc file = {{"type", "service_account"},
                      {"project_id", project},
                      {"private_key_id", key_id},
                      {"private_key", "-----BEGIN PRIVATE KEY-----\nMIIfake" + key_id +
                                          "\n-----END PRIVATE KEY-----\n"},
                      {"client_email", email}};
      JsonDoc key = {{"name", name + "/keys/" + key_id},
                     {"validAfterTime", fmt::format("2026-06-01T00:00:{:02}Z", counter_ % 60)},
                     {"validBeforeTime", "9999-12-31T23:59:59Z"},
                     {"keyAlgorithm", "KEY_ALG_RSA_2048"},
                     {"keyOrigin", "GOOGLE_PROVIDED"},
                     {"keyType", "USER_MANAGED"}};
      keys.push_back(key);
      key["privateKeyType"] = "TYPE_GOOGLE_CREDENTIALS_FILE";
      key["privateKeyData"] = encoding::Base64Encode(file.dump());
      return GcpOk(key);
    }
    if (s.size() == 6 && r.method == "DELETE") {
      for (auto it = keys.begin(); it != keys.end(); ++it) {
        if ((*it)["name"].get<std::string>().ends_with("/keys/" + s[5])) {
          keys.erase(it);
          return GcpOk(JsonDoc::object());
        }
      }
      return GcpNotFound(path);
    }
  }
  return GcpNotFound(path);
}

namespace {

// "projects/p/global/networks/n" of a network link, whatever its host.
std::string NetworkPath(const std::string& link) {
  size_t at = link.find("projects/");
  return at == std::string::npos ? link : link.substr(at);
}

}  // namespace

std::string GcpFake::NetworkUser(const std::string& project, const std::string& network) const {
  const std::string want = "projects/" + project + "/global/networks/" + network;
  for (const auto& [coll, items] : compute_) {
    if (coll.rfind("projects/" + project + "/", 0) != 0) continue;
    for (const char* kind : {"/subnetworks", "/routers", "/firewalls", "/forwardingRules"}) {
      if (!coll.ends_with(kind)) continue;
      for (const auto& item : items) {
        if (NetworkPath(item.value("network", "")) == want) {
          return coll + "/" + item.value("name", "");
        }
      }
    }
  }
  return "";
}

// A peering half is ACTIVE once the peer network holds the half pointing
// back, INACTIVE otherwise; removing one half leaves the other INACTIVE.
Answer GcpFake::ChangePeering(const std::string& project, JsonDoc& network, const std::string& verb,
                              const JsonDoc& body) {
  const std::string self_path =
      "projects/" + project + "/global/networks/" + network.value("name", "");
  auto peer_of = [&](const JsonDoc& peering) -> JsonDoc* {
    std::vector<std::string> p = GcpSplit(NetworkPath(peering.value("network", "")), '/');
    if (p.size() != 5) return nullptr;
    auto coll = compute_.find("projects/" + p[1] + "/global/networks");
    if (coll == compute_.end()) return nullptr;
    for (auto& n : coll->second) {
      if (n.value("name", "") == p[4]) return &n;
    }
    return nullptr;
  };
  auto back_half = [&](JsonDoc& peer) -> JsonDoc* {
    if (!peer.contains("peerings")) return nullptr;
    for (auto& h : peer["peerings"]) {
      if (NetworkPath(h.value("network", "")) == self_path) return &h;
    }
    return nullptr;
  };
  JsonDoc& halves = network["peerings"];
  if (!halves.is_array()) halves = JsonDoc::array();
  if (verb == "addPeering") {
    JsonDoc half = body.value("networkPeering", JsonDoc::object());
    if (!half.contains("name") && body.contains("name")) half["name"] = body["name"];
    if (!half.contains("network") && body.contains("peerNetwork")) {
      half["network"] = body["peerNetwork"];
    }
    if (half.value("name", "").empty() || half.value("network", "").empty()) {
      return GcpError(400, "INVALID_ARGUMENT", "Invalid value for field 'networkPeering'.",
                      "invalid");
    }
    for (const auto& h : halves) {
      if (h.value("name", "") == half["name"]) {
        return GcpError(400, "FAILED_PRECONDITION",
                        fmt::format("There is already a peering named '{}' on network '{}'.",
                                    half["name"].get<std::string>(), self_path),
                        "alreadyExists");
      }
    }
    half["state"] = "INACTIVE";
    half["stateDetails"] = "Waiting for peer network to connect.";
    halves.push_back(half);
    JsonDoc& mine = halves.back();
    if (JsonDoc* peer = peer_of(mine); peer != nullptr) {
      if (JsonDoc* back = back_half(*peer); back != nullptr) {
        mine["state"] = (*back)["state"] = "ACTIVE";
        mine["stateDetails"] = (*back)["stateDetails"] = "Connected.";
      }
    }
    return Answer::Json(200, "{}");
  }
  const std::string name = body.value("name", "");
  for (auto h = halves.begin(); h != halves.end(); ++h) {
    if (h->value("name", "") != name) continue;
    if (JsonDoc* peer = peer_of(*h); peer != nullptr) {
      if (JsonDoc* back = back_half(*peer); back != nullptr) {
        (*back)["state"] = "INACTIVE";
        (*back)["stateDetails"] = "Peer network was removed.";
      }
    }
    halves.erase(h);
    return Answer::Json(200, "{}");
  }
  return GcpError(400, "INVALID_ARGUMENT",
                  fmt::format("There is no peering named '{}' on network '{}'.", name, self_path),
                  "invalid");
}

Answer GcpFake::ServeCompute(const RecordedRequest& r, const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> s = GcpSplit(path, '/');
  // The regions list (AddComputeResource under "projects/p/regions").
  if (s.size() == 3 && s[0] == "projects" && s[2] == "regions" && r.method == "GET") {
    return Page(compute_["projects/" + s[1] + "/regions"], r, "items");
  }
  if (s.size() < 4 || s[0] != "projects") return GcpNotFound(path);
  const std::string project = s[1];
  auto op = [&](const std::string& type, const std::string& target) {
    return GcpOk({{"kind", "compute#operation"},
                  {"name", fmt::format("operation-{}", ++counter_)},
                  {"operationType", type},
                  {"status", "RUNNING"},
                  {"targetLink", target}});
  };
  if (s[2] == "aggregated" && s.size() == 4 && r.method == "GET") {
    const std::string& kind = s[3];
    std::vector<std::pair<std::string, JsonDoc>> all;
    std::string prefix = "projects/" + project + "/";
    for (const auto& [coll, items] : compute_) {
      if (coll.rfind(prefix, 0) != 0 || !coll.ends_with("/" + kind)) continue;
      std::string scope = coll.substr(prefix.size(), coll.size() - prefix.size() - kind.size() - 1);
      for (const auto& item : items) all.emplace_back(scope, item);
    }
    size_t start = r.HasParam("pageToken") ? std::stoul(r.Param("pageToken").substr(4)) : 0;
    size_t n = static_cast<size_t>(page_size_);
    JsonDoc scopes = JsonDoc::object();
    for (size_t i = start; i < all.size() && i < start + n; ++i) {
      scopes[all[i].first][kind].push_back(all[i].second);
    }
    JsonDoc doc = {{"kind", "compute#aggregatedList"}, {"items", scopes}};
    if (start + n < all.size()) doc["nextPageToken"] = fmt::format("page{}", start + n);
    return GcpOk(doc);
  }
  size_t coll_len = s[2] == "global" ? 4 : 5;  // projects/p/global/c or projects/p/regions/r/c
  if (s.size() < coll_len) return GcpNotFound(path);
  std::string collection;
  for (size_t i = 0; i < coll_len; ++i) collection += (i ? "/" : "") + s[i];
  auto& items = compute_[collection];
  std::string kind = s[coll_len - 1];
  if (s.size() == coll_len) {
    if (r.method == "GET") {
      std::vector<JsonDoc> list = items;
      if (kind == "operations" && r.HasParam("filter")) {
        std::smatch m;
        std::string f = r.Param("filter");
        std::string type;
        if (std::regex_search(f, m, std::regex("operationType: (\\w+)"))) type = m[1];
        std::set<std::string> statuses;
        static const std::regex kStatus("status: (\\w+)");
        for (std::sregex_iterator it(f.begin(), f.end(), kStatus), end; it != end; ++it) {
          statuses.insert((*it)[1]);
        }
        list.clear();
        for (const auto& o : items) {
          if ((type.empty() || o.value("operationType", "") == type) &&
              (statuses.empty() || statuses.count(o.value("status", "")))) {
            list.push_back(o);
          }
        }
      }
      return Page(list, r, "items");
    }
    if (r.method == "POST") {
      JsonDoc body = JsonDoc::parse(r.body, nullptr, false);
      if (!body.is_object() || !body.contains("name")) {
        return GcpError(400, "INVALID_ARGUMENT", "Invalid value for field 'resource.name'",
                        "invalid");
      }
      for (const auto& it : items) {
        if (it["name"] == body["name"]) {
          return GcpError(409, "ALREADY_EXISTS",
                          fmt::format("The resource '{}/{}' already exists", collection,
                                      body["name"].get<std::string>()),
                          "alreadyExists");
        }
      }
      body["selfLink"] =
          Url() + "/compute/v1/" + collection + "/" + body["name"].get<std::string>();
      // What Compute fills in: a regional resource's region link, and an
      // external address's IP.
      if (s[2] == "regions")
        body["region"] = Url() + "/compute/v1/projects/" + project + "/regions/" + s[3];
      if (kind == "addresses" && !body.contains("address")) {
        body["address"] = fmt::format("34.1.{}.{}", (counter_ / 250) % 250, counter_ % 250 + 1);
      }
      items.push_back(body);
      return op("insert", body["selfLink"]);
    }
    return GcpNotFound(path);
  }
  std::string name = s[coll_len];
  auto it = std::find_if(items.begin(), items.end(),
                         [&](const JsonDoc& j) { return j.value("name", "") == name; });
  std::string item_path = collection + "/" + name;
  if (it == items.end()) return GcpNotFound(item_path);
  std::string self = (*it)["selfLink"];
  if (s.size() == coll_len + 2 && r.method == "POST" && kind == "networks" &&
      (s.back() == "addPeering" || s.back() == "removePeering")) {
    JsonDoc body = JsonDoc::parse(r.body, nullptr, false);
    if (!body.is_object()) return GcpError(400, "INVALID_ARGUMENT", "Invalid JSON payload.");
    if (Answer refused = ChangePeering(project, *it, s.back(), body); refused.status != 200) {
      return refused;
    }
    return op(s.back(), self);
  }
  if (s.size() != coll_len + 1) return GcpNotFound(path);
  if (r.method == "GET") return GcpOk(*it);
  if (r.method == "DELETE") {
    if (kind == "networks") {
      if (std::string user = NetworkUser(project, name); !user.empty()) {
        return GcpError(
            400, "FAILED_PRECONDITION",
            fmt::format("The network resource '{}' is already being used by '{}'", item_path, user),
            "resourceInUseByAnotherResource");
      }
    }
    items.erase(it);
    return op("delete", self);
  }
  if (r.method == "PUT") {
    JsonDoc body = JsonDoc::parse(r.body, nullptr, false);
    body["selfLink"] = self;
    *it = body;
    return op("update", self);
  }
  return GcpNotFound(path);
}

}  // namespace tq::testing
