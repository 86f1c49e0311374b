/*
 * Turns embedded templates into the IAM, KMS and workload-identity documents that the AWS provider
 * hands out. A platform role is looked up in a table that names its CloudFormation file; the file
 * is parsed and the role's policy documents are marshalled under short keys. Workload-identity
 * documents are filled from a data object whose strings are escaped first, and the result must
 * parse as JSON before it is returned. A missing fixed asset or an unreadable role template stops
 * the program, while bad caller input comes back as an error.
 */
#include "server/cloudaccess/providers/aws/documents.h"

#include <fmt/format.h>

#include "lib/base/log.h"
#include "lib/json/json.h"
#include "lib/template/sprig.h"
#include "lib/template/template.h"
#include "pkg/utils/cloud/aws/session.h"
#include "pkg/utils/goformation/goformation.h"
#include "pkg/utils/json/json.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"
#include "server/cloudaccess/cloudaccess.h"
#include "server/cloudaccess/providers/aws/assets/templates.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"

namespace tq::server::cloudaccess::providers::aws {
namespace {

namespace ca = ::tq::apis::cloudaccess::v2beta1;

// One row of the role table: `role` is the exact name callers pass and also the middle part of the
// logical names looked up inside `file`.
struct Source {
  std::string_view role;
  std::string_view file;
};
// Several roles share one file, so a row picks the template and the role name then picks the
// resource in it. A role without a row gives an empty map, not an error.
constexpr Source kSources[] = {
    {"ClusterManager", "ProvisioningRoles.yaml"},  {"AccountManager", "ProvisioningRoles.yaml"},
    {"NetworkManager", "ProvisioningRoles.yaml"},  {"DNSZoneManager", "ProvisioningRoles.yaml"},
    {"RegistryManager", "ProvisioningRoles.yaml"}, {"AccountFactory", "MasterOrgRoles.yaml"},
    {"CostsManager", "CostsRoles.yaml"},           {"CloudInfo", "CostsRoles.yaml"},
};

// Shortens a policy name to its map key: "TessaryCostsRunPolicy" loses the suffix, then the
// prefix, and becomes "CostsRun". A name with neither part is kept as it is.
std::string DocumentKey(std::string_view name) {
  if (name.ends_with("Policy")) name.remove_suffix(6);
  if (name.starts_with("Tessary")) name.remove_prefix(7);
  return std::string(name);
}

// Collects a role's inline policies from the parsed template. For role "CloudInfo" it looks up the
// IAM role "TessaryCloudInfoRole", and a template without that role is an error.
Result<std::map<std::string, std::string>> ReadDocuments(std::string_view file,
                                                         std::string_view role) {
  TQ_ASSIGN_OR_RETURN(auto tpl, ParseYAMLThreadSafe(TemplateText(file)));
  std::string logical = fmt::format("Tessary{}Role", role);
  TQ_ASSIGN_OR_RETURN(auto iam_role, tpl.GetIAMRoleWithName(logical));
  std::map<std::string, std::string> docs;
  for (const auto& p : iam_role.policies) {
    // Two policies whose names shorten to the same key would share one entry, the later replacing
    // the earlier, so names within a role must differ after shortening.
    TQ_ASSIGN_OR_RETURN(docs[DocumentKey(p.policy_name)], json::Marshal(p.policy_document));
  }
  // A role with no inline policies keeps its permissions in a separate managed policy,
  // "Tessary<role>Policy". It is read only in this case, so a role that has both yields just the
  // inline ones.
  if (docs.empty()) {
    TQ_ASSIGN_OR_RETURN(auto managed,
                        tpl.GetIAMManagedPolicyWithName(fmt::format("Tessary{}Policy", role)));
    TQ_ASSIGN_OR_RETURN(docs[DocumentKey(managed.managed_policy_name)],
                        json::Marshal(managed.policy_document));
  }
  return docs;
}

// The text of `s` as it goes between the quotes of a JSON string, so that a
// value can never end the string it is put into.
std::string JsonStringContent(std::string_view s) {
  std::string out;
  json::AppendString(out, s, false);
  // AppendString writes the enclosing quotes too, so one character is cut at each end: a"b is
  // written as "a\"b" and returned as a\"b. Empty input is written as two quotes and gives an
  // empty string.
  return out.substr(1, out.size() - 2);
}

// Every string of `v` made safe to fill into a JSON string.
json::Value Escaped(const json::Value& v) {
  // Walks the value recursively and builds a new one, leaving the input as it was. Object keys are
  // copied unescaped, because the templates look fields up by them.
  if (v.is_string()) return JsonStringContent(v.get<std::string>());
  if (v.is_array()) {
    json::Value out = json::Value::array();
    for (const auto& e : v) out.push_back(Escaped(e));
    return out;
  }
  if (v.is_object()) {
    json::Value out = json::Value::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = Escaped(it.value());
    return out;
  }
  // Numbers, booleans and null have no quotes to break out of and pass through unchanged.
  return v;
}

// Fills a JSON template with escaped values; what comes out must parse.
Result<std::string> FillDocument(std::string_view text, const json::Value& data) {
  tmpl::Template t("content");
  // A template that names a key absent from the data must fail; otherwise a policy could be issued
  // with a filler text where a value belongs.
  TQ_TRY(t.Option("missingkey=error"));
  // The functions are registered before Parse, so that their names are known when the template
  // text is read.
  t.Funcs(tmpl::SprigFuncs());
  TQ_TRY(t.Parse(text));
  TQ_ASSIGN_OR_RETURN(std::string out, t.Execute(Escaped(data)));
  if (!json::Valid(out)) return Error("the filled policy is not valid JSON");
  return out;
}

}  // namespace

Result<std::string> OIDCProviderPath(std::string_view url) {
  auto bad = [&] {
    return Error(fmt::format(
        "unable to prepare workload identity trust policy - invalid OIDC URL \"{}\"", url));
  };
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return bad();
  std::string_view rest = url.substr(scheme + 3);
  // Queries, fragments, user info, quotes, backslashes and white space have no place in a provider
  // path, so they are refused rather than stripped.
  if (rest.find_first_of("?#@\"\\ \t\r\n") != std::string_view::npos) return bad();
  size_t slash = rest.find('/');
  // Without a slash `slash` is npos, so the host is all of the rest and the path stays empty.
  std::string_view host = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash);
  // The port is looked for in the host part only, so a colon in the path is left alone. In "h:x/p"
  // the port "x" is not numeric and the URL is refused.
  if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = host.substr(colon + 1);
    if (port.find_first_not_of("0123456789") != std::string_view::npos) return bad();
    host = host.substr(0, colon);
  }
  if (host.empty()) return bad();
  return std::string(host) + std::string(path);
}

Result<std::string> WebIdentityTrustPolicy(std::string_view account_id, std::string_view oidc,
                                           std::string_view sa_namespace,
                                           std::string_view sa_name) {
  // The four keys are the names the template reads. A key renamed here but not there makes the
  // fill fail, because missing keys are errors.
  json::Value data = json::Value::object();
  data["OIDC"] = oidc;
  data["AccountID"] = account_id;
  data["SANamespace"] = sa_namespace;
  data["SAName"] = sa_name;
  return FillDocument(TemplateText("WorkloadIdentityClusterTrustPolicy.json.tpl"), data);
}

std::string_view TemplateText(std::string_view name) {
  auto text = assets::Template(name);
  if (!text) {
    BaseLogger().Fatalf("embedded asset does not exist {} - {}", name, "file does not exist");
  }
  return *text;
}

std::map<std::string, std::string> GetPolicyDocumentsForRole(std::string_view role) {
  // Handled before the table because the value is the raw YAML template, not policy JSON taken out
  // of one.
  if (role == "AccountManagerForProvider") {
    return {{std::string(role), std::string(TemplateText("AccountManagerForStackSets.yaml"))}};
  }
  for (const auto& s : kSources) {
    if (s.role != role) continue;
    auto docs = ReadDocuments(s.file, role);
    // The table and the templates are both built in, so a failure here is a mistake in the program
    // and not in the caller's input.
    if (!docs) {
      BaseLogger().Fatalf("error trying to get role policies by invalid name - {}",
                          docs.error().Text());
    }
    return std::move(*docs);
  }
  return {};
}

Result<std::string> GetTessaryKmsSecretsKeyPolicyTemplate(std::string_view account_id,
                                                          std::string_view trusted_arn) {
  if (account_id.empty() || trusted_arn.empty()) {
    return Errorf(
        "must specify an account id '{}' for IAM permissions and a specific IAM ARN '{}' to "
        "trust for use",
        account_id, trusted_arn);
  }
  // Account ids are compared by length, so "123" stops here before the ARN is parsed.
  if (account_id.size() < 12) return Errorf("invalid aws account specified - {}", account_id);
  if (auto arn = utils::cloud::aws::ParseARN(trusted_arn); !arn) {
    return Error(
        fmt::format("unexpected invalid ARN: \"{}\": {}", trusted_arn, arn.error().Text()));
  }
  // Each value is escaped for the string it lands in, so neither can add
  // or change a statement.
  std::string text(TemplateText("KmsSecretsKeyPolicy.json"));
  // The placeholders are filled from left to right: the first pass takes the account id's, the
  // second finds the next one for the ARN. The order of this list must therefore match the
  // template.
  for (std::string_view v : {account_id, trusted_arn}) {
    size_t at = text.find("%s");
    text.replace(at, 2, JsonStringContent(v));
  }
  return text;
}

bool ValidZoneIDs(std::string_view zone_ids) {
  if (zone_ids.empty()) return true;
  size_t start = 0;
  while (true) {
    size_t comma = zone_ids.find(',', start);
    // For the last entry `comma` is npos and the oversized count is clamped to the end. In
    // "/hostedzone/Z1,hostedzone/Z2" the first comma is at 14, so the second entry starts at 15.
    std::string_view id = zone_ids.substr(start, comma - start);
    if (id.starts_with('/')) id.remove_prefix(1);
    // An empty entry fails here too, which rules out a trailing comma; only a wholly empty list is
    // accepted.
    if (!id.starts_with("hostedzone/")) return false;
    id.remove_prefix(11);
    if (id.empty() ||
        id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") != std::string_view::npos) {
      return false;
    }
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

Result<std::string> GetWorkloadIdentityTrustPolicy(const ca::WorkloadIdentity& wi,
                                                   const apis::compute::v2beta1::Cluster& cluster,
                                                   const ca::CloudAccessConfig& cfg) {
  const auto& eks = cluster.status.provider_status.eks;
  if (!eks || eks->oidc.empty()) {
    return Error(
        "unable to prepare workload identity trust policy - no OIDC URL defined on the "
        "cluster");
  }
  // Returned without wrapping, since this error already carries the trust policy wording.
  TQ_ASSIGN_OR_RETURN(std::string oidc, OIDCProviderPath(eks->oidc));
  const auto& sa = wi.spec.cluster_service_account;
  auto out = WebIdentityTrustPolicy(cfg.spec.identifier, oidc, sa ? sa->namespace_ : "",
                                    sa ? sa->name : "");
  if (!out) return Wrapf(out.error(), "unable to compile template for trust policy");
  return out;
}

Result<std::string> GetWorkloadIdentityRolePolicy(const ca::WorkloadIdentity& wi,
                                                  const apis::compute::v2beta1::Cluster& cluster,
                                                  const ca::CloudAccessConfig& cfg) {
  const std::string& role = wi.spec.role;
  // "None" is answered before the template lookup, as it stands for a role without a policy
  // document.
  if (role == ca::kRoleNone) return std::string();
  // The role name comes from the workload identity, so this asks the assets directly: an unknown
  // name must be an error here, where TemplateText would stop the program.
  auto text = assets::Template(fmt::format("WorkloadIdentityRole-{}.json.tpl", role));
  if (!text) {
    return Errorf(
        "unable to load template for role {}: open templates/WorkloadIdentityRole-{}"
        ".json.tpl: file does not exist",
        role, role);
  }
  json::Value data = json::Value::object();
  auto c = utils::jsonutil::ToMap(cluster);
  if (!c) return Wrapf(c.error(), "failed to JSON encode cluster when preparing role {}", role);
  auto a = utils::jsonutil::ToMap(cfg);
  if (!a) {
    return Wrapf(a.error(), "failed to JSON encode cloud access config when preparing role {}",
                 role);
  }
  auto w = utils::jsonutil::ToMap(wi);
  if (!w) {
    return Wrapf(w.error(), "failed to JSON encode workload identity when preparing role {}", role);
  }
  data["Cluster"] = std::move(*c);
  data["Account"] = std::move(*a);
  data["WorkloadIdentity"] = std::move(*w);
  data["ClusterCloudResourceName"] = cluster.spec.cloud_resource_name;
  // Parameters go in last and replace the entries above: with ClusterCloudResourceName set to
  // "c2", a cluster named "c1" is filled in as "c2".
  for (const auto& [k, v] : wi.spec.role_parameters) data[k] = v;
  if (auto z = wi.spec.role_parameters.find("ZoneIDs");
      z != wi.spec.role_parameters.end() && !ValidZoneIDs(z->second)) {
    // The list is escaped for the message as well, which keeps a value with a line break on one
    // line.
    return Errorf("unable to compile role template for role {}: invalid hosted zone ids \"{}\"",
                  role, JsonStringContent(z->second));
  }
  auto out = FillDocument(*text, data);
  if (!out) return Wrapf(out.error(), "unable to compile role template for role {}", role);
  return out;
}

}  // namespace tq::server::cloudaccess::providers::aws
