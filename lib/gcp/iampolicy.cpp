/*
 * Translates between the IAM records and the JSON of three Google APIs, and makes one request per
 * call. Each call builds its path and body, sends them through the Service it is given, and turns
 * the answer into a record with the helpers here. Scalar fields are read leniently, while policy
 * bindings and string lists are checked strictly. Changing a policy safely means reading it,
 * editing that record and writing it back, because the record carries the etag and the fields this
 * code does not model.
 */
#include "lib/gcp/iampolicy.h"

#include <fmt/format.h>

#include "lib/base/time.h"

namespace tq::gcp {
namespace {

// Reads a scalar as text without ever failing on its type: a missing key, null or a list gives "".
// Integers are accepted too, so 123 becomes "123". On a `doc` that is not an object, find() gives
// end(), so the result is again "".
std::string Str(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<int64_t>());
  return "";
}

// Missing and null both mean an empty list, since Google's JSON leaves empty lists out. Unlike
// Str, a wrong type is an error: silently skipping a member would change the meaning of a policy.
Result<std::vector<std::string>> Strings(const nlohmann::json& doc, const char* key) {
  std::vector<std::string> out;
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return out;
  if (!it->is_array()) return Errorf("field {:?} is not a list", key);
  for (const auto& v : *it) {
    if (!v.is_string()) return Errorf("field {:?} holds a value that is not text", key);
    out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace

// Starts from `other`, so fields such as auditConfigs go back as they were read, then sets the
// modelled fields over them. A zero version or empty etag is left out. With an etag, the service
// can refuse the write if the policy changed since it was read; without one, that protection is
// lost.
nlohmann::json PolicyToJson(const Policy& p) {
  nlohmann::json doc = p.other.is_object() ? p.other : nlohmann::json::object();
  if (p.version != 0) doc["version"] = p.version;
  nlohmann::json bindings = nlohmann::json::array();
  for (const Binding& b : p.bindings) {
    nlohmann::json jb = {{"role", b.role}, {"members", b.members}};
    // The condition is passed on untouched. Dropping it would turn a conditional grant into an
    // unconditional one.
    if (!b.condition.is_null()) jb["condition"] = b.condition;
    bindings.push_back(std::move(jb));
  }
  // An empty list is sent: it is how every binding is withdrawn.
  doc["bindings"] = std::move(bindings);
  if (!p.etag.empty()) doc["etag"] = p.etag;
  return doc;
}

// Malformed bindings or members fail the whole read. A policy is written back whole, so anything
// dropped here would be withdrawn by the next write.
Result<Policy> PolicyFromJson(const nlohmann::json& doc) {
  if (!doc.is_object()) return Error("policy is not a JSON object");
  Policy p;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    // Everything not modelled is kept in `other`. The three modelled keys are excluded so that
    // PolicyToJson cannot send a stale copy, for example an old etag after the caller cleared it.
    if (it.key() != "version" && it.key() != "bindings" && it.key() != "etag") {
      p.other[it.key()] = it.value();
    }
  }
  if (auto v = doc.find("version"); v != doc.end() && v->is_number_integer()) p.version = *v;
  p.etag = Str(doc, "etag");
  if (auto b = doc.find("bindings"); b != doc.end() && !b->is_null()) {
    if (!b->is_array()) return Error("policy bindings are not a list");
    for (const auto& jb : *b) {
      if (!jb.is_object()) return Error("policy binding is not an object");
      Binding binding;
      binding.role = Str(jb, "role");
      TQ_ASSIGN_OR_RETURN(binding.members, Strings(jb, "members"));
      if (auto c = jb.find("condition"); c != jb.end()) binding.condition = *c;
      p.bindings.push_back(std::move(binding));
    }
  }
  return p;
}

// Empty strings and a false `disabled` are left out, so the document cannot tell "unset" from "set
// to empty". An account with only a display name gives {"displayName": "..."}.
nlohmann::json ServiceAccountToJson(const ServiceAccount& a) {
  nlohmann::json doc = nlohmann::json::object();
  auto put = [&](const char* k, const std::string& v) {
    if (!v.empty()) doc[k] = v;
  };
  put("name", a.name);
  put("projectId", a.project_id);
  put("uniqueId", a.unique_id);
  put("email", a.email);
  put("displayName", a.display_name);
  put("description", a.description);
  if (a.disabled) doc["disabled"] = true;
  return doc;
}

// Cannot fail: missing or mistyped fields keep their empty defaults, so a caller that depends on
// one, such as `email`, has to check it.
ServiceAccount ServiceAccountFromJson(const nlohmann::json& doc) {
  ServiceAccount a;
  a.name = Str(doc, "name");
  a.project_id = Str(doc, "projectId");
  a.unique_id = Str(doc, "uniqueId");
  a.email = Str(doc, "email");
  a.display_name = Str(doc, "displayName");
  a.description = Str(doc, "description");
  if (auto d = doc.find("disabled"); d != doc.end() && d->is_boolean()) a.disabled = *d;
  return a;
}

// `private_key_data` is kept as the base64 text the API sends and is not decoded here.
ServiceAccountKey ServiceAccountKeyFromJson(const nlohmann::json& doc) {
  ServiceAccountKey k;
  k.name = Str(doc, "name");
  k.key_algorithm = Str(doc, "keyAlgorithm");
  k.private_key_type = Str(doc, "privateKeyType");
  k.private_key_data = Str(doc, "privateKeyData");
  k.valid_after_time = Str(doc, "validAfterTime");
  k.valid_before_time = Str(doc, "validBeforeTime");
  k.key_type = Str(doc, "keyType");
  if (auto d = doc.find("disabled"); d != doc.end() && d->is_boolean()) k.disabled = *d;
  return k;
}

namespace {

// "v1/projects/<id>" or "v1/organizations/<id>".
std::string CrmResource(const std::string& resource) {
  // rfind with position 0 matches only at the start. "organizations/12" leads to
  // "v1/organizations/12" and "my-proj" to "v1/projects/my-proj". Pass a project as its bare id,
  // because "projects/" is added here.
  if (resource.rfind("organizations/", 0) == 0) return "v1/" + ResourcePath(resource);
  return "v1/projects/" + PathSegment(resource);
}

}  // namespace

Result<Policy> GetIamPolicy(const Service& crm, const Context& ctx, const std::string& resource,
                            int requested_version) {
  // The body is sent even when no version is asked for, as an empty object. With the default
  // version it is {"options": {"requestedPolicyVersion": 3}}.
  nlohmann::json body = nlohmann::json::object();
  if (requested_version != 0) body["options"] = {{"requestedPolicyVersion", requested_version}};
  TQ_ASSIGN_OR_RETURN(nlohmann::json doc,
                      crm.Call(ctx, "POST", CrmResource(resource) + ":getIamPolicy", {}, &body));
  return PolicyFromJson(doc);
}

// Replaces the entire policy, so `policy` must hold every binding that is to remain. The result is
// the policy as the service answers it; use its etag, not the old one, for a further write.
Result<Policy> SetIamPolicy(const Service& crm, const Context& ctx, const std::string& resource,
                            const Policy& policy) {
  nlohmann::json body = {{"policy", PolicyToJson(policy)}};
  TQ_ASSIGN_OR_RETURN(nlohmann::json doc,
                      crm.Call(ctx, "POST", CrmResource(resource) + ":setIamPolicy", {}, &body));
  return PolicyFromJson(doc);
}

Result<std::vector<std::string>> TestIamPermissions(const Service& crm, const Context& ctx,
                                                    const std::string& project,
                                                    const std::vector<std::string>& permissions) {
  nlohmann::json body = {{"permissions", permissions}};
  TQ_ASSIGN_OR_RETURN(
      nlohmann::json doc,
      crm.Call(ctx, "POST", CrmResource(project) + ":testIamPermissions", {}, &body));
  // When the caller holds none of the permissions the answer has no such field, and the result is
  // an empty list, not an error.
  return Strings(doc, "permissions");
}

// An empty `next_page_token` in the result marks the last page. Passing it back in would start
// again from the first page.
Result<ProjectsPage> ListProjects(const Service& crm, const Context& ctx,
                                  const std::string& page_token) {
  Query q;
  if (!page_token.empty()) q.emplace_back("pageToken", page_token);
  TQ_ASSIGN_OR_RETURN(nlohmann::json doc, crm.Call(ctx, "GET", "v1/projects", q));
  ProjectsPage page;
  page.next_page_token = Str(doc, "nextPageToken");
  // A page without projects may lack the field altogether; it still succeeds with an empty list
  // and keeps its token.
  if (auto it = doc.find("projects"); it != doc.end() && it->is_array()) {
    for (const auto& p : *it) {
      page.projects.push_back(
          {Str(p, "projectId"), Str(p, "name"), Str(p, "projectNumber"), Str(p, "lifecycleState")});
    }
  }
  return page;
}

Result<ServiceAccountsPage> ListServiceAccounts(const Service& iam, const Context& ctx,
                                                const std::string& parent,
                                                const std::string& page_token) {
  Query q;
  if (!page_token.empty()) q.emplace_back("pageToken", page_token);
  TQ_ASSIGN_OR_RETURN(nlohmann::json doc,
                      iam.Call(ctx, "GET", "v1/" + ResourcePath(parent) + "/serviceAccounts", q));
  ServiceAccountsPage page;
  page.next_page_token = Str(doc, "nextPageToken");
  if (auto it = doc.find("accounts"); it != doc.end() && it->is_array()) {
    for (const auto& a : *it) page.accounts.push_back(ServiceAccountFromJson(a));
  }
  return page;
}

// `account_id` is the short id the new account is to get and travels beside the account. The full
// name, email and unique id are assigned by the service, so take them from the returned record.
Result<ServiceAccount> CreateServiceAccount(const Service& iam, const Context& ctx,
                                            const std::string& parent,
                                            const std::string& account_id,
                                            const ServiceAccount& account) {
  nlohmann::json body = {{"accountId", account_id},
                         {"serviceAccount", ServiceAccountToJson(account)}};
  TQ_ASSIGN_OR_RETURN(
      nlohmann::json doc,
      iam.Call(ctx, "POST", "v1/" + ResourcePath(parent) + "/serviceAccounts", {}, &body));
  return ServiceAccountFromJson(doc);
}

Result<void> DeleteServiceAccount(const Service& iam, const Context& ctx, const std::string& name) {
  // The answer's document is of no use; only a failure is passed on.
  TQ_TRY(iam.Call(ctx, "DELETE", "v1/" + ResourcePath(name)));
  return {};
}

// The path comes from `account.name`, which must therefore be the full resource name. A masked
// field that is empty in `account` is absent from the body, because ServiceAccountToJson omits it.
Result<ServiceAccount> PatchServiceAccount(const Service& iam, const Context& ctx,
                                           const ServiceAccount& account,
                                           const std::string& update_mask) {
  nlohmann::json body = {{"serviceAccount", ServiceAccountToJson(account)},
                         {"updateMask", update_mask}};
  TQ_ASSIGN_OR_RETURN(nlohmann::json doc,
                      iam.Call(ctx, "PATCH", "v1/" + ResourcePath(account.name), {}, &body));
  return ServiceAccountFromJson(doc);
}

Result<Policy> GetServiceAccountIamPolicy(const Service& iam, const Context& ctx,
                                          const std::string& name, int requested_version) {
  Query q;
  if (requested_version != 0) {
    // IAM takes the version as a query parameter here, while GetIamPolicy above puts it in the
    // body; the POST itself has no body.
    q.emplace_back("options.requestedPolicyVersion", std::to_string(requested_version));
  }
  TQ_ASSIGN_OR_RETURN(nlohmann::json doc,
                      iam.Call(ctx, "POST", "v1/" + ResourcePath(name) + ":getIamPolicy", q));
  return PolicyFromJson(doc);
}

// As with SetIamPolicy, the whole policy is replaced. It governs who may use or manage this
// account, not what the account itself may do.
Result<Policy> SetServiceAccountIamPolicy(const Service& iam, const Context& ctx,
                                          const std::string& name, const Policy& policy) {
  nlohmann::json body = {{"policy", PolicyToJson(policy)}};
  TQ_ASSIGN_OR_RETURN(
      nlohmann::json doc,
      iam.Call(ctx, "POST", "v1/" + ResourcePath(name) + ":setIamPolicy", {}, &body));
  return PolicyFromJson(doc);
}

// Has no page token: the keys come in one answer. They carry metadata without private key
// material.
Result<std::vector<ServiceAccountKey>> ListServiceAccountKeys(const Service& iam,
                                                              const Context& ctx,
                                                              const std::string& name) {
  TQ_ASSIGN_OR_RETURN(nlohmann::json doc,
                      iam.Call(ctx, "GET", "v1/" + ResourcePath(name) + "/keys"));
  std::vector<ServiceAccountKey> keys;
  if (auto it = doc.find("keys"); it != doc.end() && it->is_array()) {
    for (const auto& k : *it) keys.push_back(ServiceAccountKeyFromJson(k));
  }
  return keys;
}

// The returned record is the only chance to keep the private key; if it is lost, a new key has to
// be created.
Result<ServiceAccountKey> CreateServiceAccountKey(const Service& iam, const Context& ctx,
                                                  const std::string& name,
                                                  const std::string& key_algorithm,
                                                  const std::string& private_key_type) {
  nlohmann::json body = {{"keyAlgorithm", key_algorithm}, {"privateKeyType", private_key_type}};
  TQ_ASSIGN_OR_RETURN(nlohmann::json doc,
                      iam.Call(ctx, "POST", "v1/" + ResourcePath(name) + "/keys", {}, &body));
  return ServiceAccountKeyFromJson(doc);
}

Result<void> DeleteServiceAccountKey(const Service& iam, const Context& ctx,
                                     const std::string& key_name) {
  TQ_TRY(iam.Call(ctx, "DELETE", "v1/" + ResourcePath(key_name)));
  return {};
}

Result<Token> GenerateAccessToken(const Service& iamcredentials, const Context& ctx,
                                  const std::string& email,
                                  const std::vector<std::string>& scopes) {
  nlohmann::json body = {{"scope", scopes}};
  // "-" stands for the project, which the service works out from the account's email.
  TQ_ASSIGN_OR_RETURN(nlohmann::json doc,
                      iamcredentials.Call(ctx, "POST",
                                          "v1/projects/-/serviceAccounts/" + PathSegment(email) +
                                              ":generateAccessToken",
                                          {}, &body));
  Token t;
  t.access_token = Str(doc, "accessToken");
  // The answer names no token type; these are OAuth bearer tokens.
  t.token_type = "Bearer";
  if (t.access_token.empty()) return Error("generateAccessToken: answer has no accessToken");
  // A missing expireTime leaves `expiry` at its default. One that is present but unreadable fails
  // the call, so a token is not returned with its stated expiry silently lost.
  if (std::string exp = Str(doc, "expireTime"); !exp.empty()) {
    auto when = ParseRFC3339(exp);
    if (!when) return when.error().Wrap("generateAccessToken: expireTime");
    t.expiry = TimePoint(*when);
  }
  return t;
}

}  // namespace tq::gcp
