/*
 * Joins a fixed list of row literals with the kind descriptions of their API groups to form one
 * table, built on first use and shared by the whole process. Lookups walk that table from the top
 * and return a copy of the first row that matches. Fetching object names resolves a word this way,
 * sends one GET for the row's path word and picks the names out of the JSON answer; two of the
 * completion functions wrap that step. ResourceImpl runs the same walks over the shared table or
 * its own rows and adds the feature gate check.
 */
#include "cli/pkg/cmd/utils/resources.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <cstdio>
#include <cstdlib>

#include "cli/pkg/cmd/errors/errors.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "lib/cli/command.h"
#include "lib/json/json.h"
#include "pkg/client/client.h"
#include "pkg/schema/schema.h"
#include "pkg/utils/inflect/inflect.h"
#include "pkg/utils/jsonpath/jsonpath.h"
#include "server/accountfactory/apis/accountfactory/v2beta1/group.h"
#include "server/app/apis/app/v2beta1/group.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/group.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/group.h"
#include "server/cloudinfra/dns/apis/dns/v2beta1/group.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/group.h"
#include "server/cloudresources/apis/cloudresources/v2beta1/group.h"
#include "server/config/apis/config/v1alpha1/group.h"
#include "server/org/apis/org/v2beta1/group.h"
#include "server/package/apis/package/v2beta1/group.h"
#include "server/policydelivery/apis/policydelivery/v1alpha1/group.h"

namespace tq::cmd::utils {

namespace {

namespace core = ::tq::apis::core::v1alpha1;

// The four columns that recur.
Column N() { return {"Name", "metadata.name", ""}; }
// The format "age" is what makes ConvertColumnsToRender attach the age formatter. Without it the
// raw timestamp is shown, as in the Time column of AuditEvent, which reads the same path.
Column A() { return {"Age", "metadata.creationTimestamp", "age"}; }
Column S() { return {"Status", "status.status", ""}; }
Column D() { return {"Description", "spec.description", ""}; }
// For columns used by a single row or a few. Leaving out the format shows the raw value; the "0"
// of the %age columns is not a format the converter knows, so it has the same effect.
Column C(std::string name, std::string path, std::string format = "") {
  return {std::move(name), std::move(path), std::move(format)};
}

// The backslash keeps the dot inside the key, so the path has three keys: metadata, annotations
// and corvane.io/enabled. This object is constructed during static initialization, so the table
// must not be requested from another file's static initializer.
const Column kEnabled{"Enabled", R"(metadata.annotations.corvane\.io/enabled)", ""};

// The API groups the rows name; group, version and scope come from each
// kind's own description.
using KindsFunc = std::vector<const core::KindInfo*> (*)();
// Only the function's address is stored here; the group's kinds are fetched when BuildTable calls
// it. Several rows can share one group, and each row then searches that group's list for its own
// kind.
constexpr KindsFunc kPolicy = &apis::policydelivery::v1alpha1::Kinds;
constexpr KindsFunc kNetworking = &apis::networking::v2beta1::Kinds;
constexpr KindsFunc kCloudAccess = &apis::cloudaccess::v2beta1::Kinds;
constexpr KindsFunc kAccountFactory = &apis::accountfactory::v2beta1::Kinds;
constexpr KindsFunc kCompute = &apis::compute::v2beta1::Kinds;
constexpr KindsFunc kDNS = &apis::dns::v2beta1::Kinds;
constexpr KindsFunc kPackage = &apis::package::v2beta1::Kinds;
constexpr KindsFunc kOrg = &apis::org::v2beta1::Kinds;
constexpr KindsFunc kConfig = &apis::config::v1alpha1::Kinds;
constexpr KindsFunc kApp = &apis::app::v2beta1::Kinds;
constexpr KindsFunc kCloudResources = &apis::cloudresources::v2beta1::Kinds;
// ConfigMap and Secret: built-in kinds without a description here.
constexpr KindsFunc kCore = nullptr;

// Rows are filled by position, so the order of these fields must match the literals in BuildTable,
// and a new field belongs at the end with a default. The views point at string literals and are
// copied into strings before the table is returned.
struct Row {
  std::string_view kind, name, cli_name, short_name;
  KindsFunc group;
  std::vector<Column> printer;
  std::string_view api_name = "";
  std::string_view scope = "";  // when the kind's namespacing does not say it
};

// Row order is part of the behaviour: listings and completion follow it, and the earlier row wins
// when two rows answer to the same word. This runs inside the initializer of the static in
// ResourceTypes, so nothing called from here may ask for that table.
std::vector<Resource> BuildTable() {
  // Escaping both the dot and the slash names the single label key corvane.io/ownercluster below
  // metadata.labels.
  const std::string_view cluster_label = R"(metadata.labels.corvane\.io\/ownercluster)";
  // An empty name is filled with the lower-cased kind.
  std::vector<Row> rows = {
      {"AccessRole", "accessrole", "role", "role", kPolicy, {N(), D(), S(), kEnabled, A()}},
      {"GlobalAccessRole",
       "globalaccessrole",
       "globalrole",
       "",
       kPolicy,
       {N(), C("Description", "spec.accessRoleTemplate.description"), S(), kEnabled, A()}},
      {"AccessRoleBinding", "accessrolebinding", "", "", kPolicy, {N(), S(), A()}},
      {"AccessPolicy", "accesspolicy", "", "", kPolicy, {N(), D(), kEnabled, A()}},
      {"GlobalAccessPolicy",
       "globalaccesspolicy",
       "",
       "",
       kPolicy,
       {N(), C("Description", "spec.accessPolicyTemplate.description"), S(), kEnabled, A()}},
      {"AssignableNetwork",
       "assignablenetwork",
       "",
       "",
       kNetworking,
       {N(), C("Cloud", "spec.provider"), A()}},
      {"ConfigMap", "configmap", "", "cm", kCore, {N(), A()}},
      {"CloudAccessConfig",
       "",
       "",
       "",
       kCloudAccess,
       {N(), C("Provider", "spec.cloud"), S(), C("Identifier", "spec.identifier"), A()}},
      {"CloudIdentity",
       "",
       "",
       "",
       kCloudAccess,
       {N(), S(), C("Verified", "status.verified"), A()}},
      {"CloudOrg",
       "cloudorg",
       "",
       "",
       kAccountFactory,
       {N(), C("Provider", "spec.cloud"), S(), C("Identifier", "spec.identifier"), A()}},
      {"ManagedCloudAccount", "managedcloudaccount", "", "", kAccountFactory, {N(), S(), A()}},
      {"Cluster",
       "cluster",
       "",
       "cs",
       kCompute,
       {C("Provider", "spec.provider"), C("Plan", "spec.plan"), S(), A()}},
      {"ClusterPolicy",
       "clusterpolicy",
       "",
       "",
       kPolicy,
       {N(), S(), C("Cluster", R"(spec.target.cluster.matchLabels.corvane\.io/name)"), A()}},
      {"GlobalClusterPolicy", "globalclusterpolicy", "", "", kPolicy, {N(), S(), A()}},
      {"ContainerRegistry", "containerregistry", "", "", kCompute, {N(), S(), A()}},
      {"GlobalContainerRegistry", "globalcontainerregistry", "", "", kCompute, {N(), S(), A()}},
      {"DNSZone",
       "dnszone",
       "",
       "",
       kDNS,
       {N(), C("Provider", "spec.provider"), C("domain", "spec.domain"), S()}},
      {"GlobalDNSZone",
       "globaldnszone",
       "",
       "",
       kDNS,
       {N(), C("Provider", "spec.provider"), C("domain", "spec.domain"), S()}},
      {"Package", "", "", "", kPackage, {N(), S(), A(), C("Version", "spec.version")}},
      {"PackageRelease",
       "",
       "",
       "",
       kPackage,
       {N(), C("Cluster", "spec.clusterRef.name"), S(), A()}},
      {"PackageUpdate",
       "",
       "",
       "",
       kPackage,
       {N(), C("Cluster", std::string(cluster_label)), S(), A()}},
      {"Repository", "", "", "", kPackage, {N(), S(), A()}},
      {"RepositoryRelease",
       "",
       "",
       "",
       kPackage,
       {N(), C("Cluster", "spec.clusterRef.name"), S(), A()}},
      {"KubernetesUpdate",
       "kubernetesupdate",
       "",
       "ku",
       kCompute,
       {N(), C("Cluster Name", std::string(cluster_label)), S(),
        C("%age", "status.estimatedPercentageComplete", "0"), A()}},
      {"NamespaceClaim",
       "namespaceclaim",
       "",
       "",
       kCompute,
       {C("Namespace", "spec.name"), C("Claim", "metadata.name"), C("Cluster", "spec.cluster.name"),
        S(), A()}},
      {"ClusterNetwork",
       "",
       "",
       "",
       kNetworking,
       {N(), C("Cloud access", "spec.cloudAccessConfigRef.name"), S(), A()}},
      {"NodePool",
       "nodepool",
       "",
       "",
       kCompute,
       {N(), C("Cluster", std::string(cluster_label)),
        C("Cloud Resource Name", "spec.cloudResourceName"), S(), A()}},
      {"NodePoolUpdate",
       "nodepoolupdate",
       "",
       "npu",
       kCompute,
       {N(), C("NodePool name", "spec.nodePoolToUpdate"), S(),
        C("%age", "status.estimatedPercentageComplete", "0"), A()}},
      {"ClusterPlan",
       "clusterplan",
       "",
       "",
       kCompute,
       {N(), C("Summary", "spec.summary"), C("Cloud", "spec.template.provider"), A()}},
      {"ClusterNetworkPlan",
       "",
       "",
       "",
       kNetworking,
       {N(), C("Summary", "spec.summary"), C("Cloud", "spec.template.provider"), A()}},
      {"PeeringRule",
       "peeringrule",
       "",
       "",
       kNetworking,
       {N(), C("Type", "spec.connection.type"), A()}},
      {"Peering", "peering", "", "peers", kNetworking, {N(), S(), A()}},
      {"QuotaLimit", "quotalimit", "", "ql", kCompute, {N(), S(), A()}},
      {"Secret",
       "secret",
       "",
       "",
       kCore,
       {N(), C("Type", R"(metadata.annotations.corvane\.io/type)"),
        C("Description", R"(metadata.annotations.corvane\.io/description)"), A()}},
      {"Stage", "stage", "", "", kOrg, {N(), D(), A()}},
      {"WorkloadIdentity", "workloadidentity", "", "", kCloudAccess, {N(), S(), A()}},
      {"CostImport", "costimport", "", "", kConfig, {N(), C("Cloud", "spec.cloud"), S(), A()}},
      {"AuditEvent",
       "audit",
       "",
       "",
       kOrg,
       {C("Time", "metadata.creationTimestamp"), C("Operation", "spec.operation"),
        C("URI", "spec.resourceURI"), C("User", "spec.user"), C("Workspace", "spec.workspace"),
        C("Result", "spec.responseCode"), A()},
       "",
       kAnyScope},
      {"Channel",
       "channel",
       "",
       "ch",
       kOrg,
       {N(), A(), C("AKS", "status.versions.AKS.kubernetes"),
        C("EKS", "status.versions.EKS.kubernetes"), C("GKE", "status.versions.GKE.kubernetes")}},
      {"Identity", "identity", "", "ident", kOrg, {N()}, "identities"},
      {"Workspace", "workspace", "", "workspace", kOrg, {N(), D(), S(), A()}},
      {"WorkspaceAccessToken", "", "", "wat", kOrg, {N(), D(), A()}},
      {"PlatformAccessToken", "", "", "pat", kOrg, {N(), D(), A()}},
      {"User",
       "user",
       "",
       "",
       kOrg,
       {N(), C("Username", "spec.username"), C("Disabled", "spec.disabled"), A()}},
      {"TessaryGroup", "tessarygroup", "tessarygroup", "tqgrp", kOrg, {N(), D(), A()}},
      {"TessaryRole", "tessaryrole", "tessaryrole", "tqrole", kOrg, {N(), D(), A()}},
      {"TessaryRoleBinding",
       "tessaryrolebinding",
       "tessaryrolebinding",
       "tqrolebinding",
       kOrg,
       {N(), C("Role", "spec.roleRef.name"), C("Subject(s)", "spec.subjects", "subjects"), A()}},
      {"WorkspaceRoleBinding",
       "workspacerolebinding",
       "workspacerolebinding",
       "wsrolebinding",
       kOrg,
       {N(), C("Role", "spec.roleRef.name"), C("Subject(s)", "spec.subjects", "subjects"), A()}},
      {"WorkspaceGroup", "workspacegroup", "workspacegroup", "wsgroup", kOrg, {N(), D(), A()}},
      {"Application", "application", "", "app", kApp, {N(), A()}},
      {"AppComponent",
       "appcomponent",
       "",
       "component",
       kApp,
       {N(), C("Application", "spec.application"), C("Component name", "spec.name"),
        C("Type", "spec.type"), A()}},
      {"AppEnv",
       "appenv",
       "",
       "",
       kApp,
       {N(), C("Application", "spec.application"), C("Environment name", "spec.name"),
        C("Cluster", "spec.clusterRef.name"), C("Namespace", "spec.namespace"), A()}},
      {"CloudResourcePlan",
       "cloudresourceplan",
       "",
       "",
       kCloudResources,
       {N(), C("Cloud", "spec.cloud"), C("Source", "spec.template.source"),
        C("Revision", "spec.template.revision"), A()}},
  };
  // The finished rows own their strings, so nothing in them refers back to the local row list.
  std::vector<Resource> table;
  table.reserve(rows.size());
  for (Row& r : rows) {
    Resource res;
    // The fill-in turns CloudIdentity into "cloudidentity". A given name replaces it entirely:
    // AuditEvent is named "audit", so "auditevent" is not a word that finds it.
    res.name = r.name.empty() ? strings::ToLower(r.kind) : std::string(r.name);
    res.cli_name = std::string(r.cli_name);
    res.api_name = std::string(r.api_name);
    res.short_name = std::string(r.short_name);
    res.kind = std::string(r.kind);
    res.printer = std::move(r.printer);
    // This test must come before r.group() below, because kCore is a null function pointer and
    // calling it would be undefined. Version and scope are set by hand since there is no
    // description to read them from.
    if (r.group == kCore) {
      res.group_version = "v1";
      res.scope = std::string(kWorkspaceScope);
      // The factories are real functions that return null, not empty std::function objects, so a
      // caller can call them for any row of this table and has to check only the result.
      res.type = [] { return std::unique_ptr<core::Object>(); };
      res.list_type = [] { return std::unique_ptr<core::ObjectList>(); };
      table.push_back(std::move(res));
      continue;
    }
    const core::KindInfo* info = nullptr;
    // The vector returned by the group lives only for this loop, while info is read after it, so
    // the descriptions themselves must outlive the vector. If a group listed the same kind twice,
    // the last one would win.
    for (const core::KindInfo* k : r.group()) {
      if (k->kind == r.kind) info = k;
    }
    // Stopping here means that a misspelt kind or a wrong group shows up on the first use of the
    // table, whichever row was asked for.
    if (info == nullptr)
      StopOnDefect(fmt::format("resource type {} has no kind description", r.kind));
    res.group_version = info->APIVersion();
    // An explicit scope wins over the description. AuditEvent needs this: its kind is not
    // namespaced, which would give "global", but the row says "*" so that it can be read with or
    // without a workspace.
    res.scope = !r.scope.empty()   ? std::string(r.scope)
                : info->namespaced ? std::string(kWorkspaceScope)
                                   : std::string(kGlobalScope);
    // The type registry is built on the first call, not with the table.
    kube::GroupVersionKind gvk = info->GVK();
    // The group, version and kind are captured by value because the function outlives this loop. A
    // kind the type registry does not know, or one without a constructor, gives null, so callers
    // must check the result.
    res.type = [gvk]() -> std::unique_ptr<core::Object> {
      const schema::KindEntry* e = schema::GetScheme().Lookup(gvk);
      return e != nullptr && e->new_object != nullptr ? e->new_object(gvk.kind) : nullptr;
    };
    res.list_type = [gvk]() -> std::unique_ptr<core::ObjectList> {
      const schema::KindEntry* e = schema::GetScheme().Lookup(gvk);
      return e != nullptr && e->new_list != nullptr ? e->new_list(gvk.kind) : nullptr;
    };
    table.push_back(std::move(res));
  }
  return table;
}

// A row without a gate is visible whatever the gates say. For a gated row an empty gate function
// counts as off; calling it without the check would throw std::bad_function_call.
bool Visible(const Resource& r, const FeatureGateFunc& gates) {
  return r.feature_gate.empty() || (gates && gates(r.feature_gate));
}

// Passing null for gates does more than show gated rows: it also makes a row without any name be
// skipped quietly, where a call with gates ends the process. Completion uses the null form,
// Names() the other.
std::vector<std::string> KindWords(const std::vector<Resource>& rows,
                                   const FeatureGateFunc* gates) {
  std::vector<std::string> out;
  for (const Resource& r : rows) {
    if (gates != nullptr && !Visible(r, *gates)) continue;
    if (!r.cli_name.empty()) {
      out.push_back(r.cli_name);
    } else if (!r.name.empty()) {
      out.push_back(r.name);
    } else if (gates != nullptr) {
      StopOnDefect("resource does not have a name");
    }
  }
  return out;
}

// A flag that cannot be read gives an empty workspace, the same as one left unset.
// LookupResourceNames accepts that for every scope, so completion also works on commands without
// the flag.
std::string WorkspaceFlag(cli::Command& cmd) {
  auto ws = cmd.GetString("workspace");
  return ws ? *ws : std::string();
}

}  // namespace

// The precision argument is needed because a string_view need not end in a null character.
// std::exit does not unwind the stack, so destructors of the callers' local objects do not run.
void StopOnDefect(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::exit(1);
}

// The language guarantees that a function-local static is initialized once even when threads race
// for the first call. The reference stays valid until the process ends, and the table is never
// changed after it is built.
const std::vector<Resource>& ResourceTypes() {
  static const std::vector<Resource> table = BuildTable();
  return table;
}

const std::vector<std::string>& StrippedAnnotations() {
  static const std::vector<std::string> keys = {
      "corvane.io/changed",     "corvane.io/createdBy",   "corvane.io/dependenciesUpdated",
      "corvane.io/lastApplied", "corvane.io/lastUpdated", "corvane.io/lastUpdatedBy",
      "corvane.io/revision"};
  return keys;
}

// The stored path word serves names whose plural is given by hand, as Identity does with
// "identities". For the others the plural is worked out at each call, for example "accesspolicy"
// to "accesspolicies".
std::string Resource::GetAPIName() const {
  return api_name.empty() ? ::tq::utils::inflect::Pluralize(name) : api_name;
}

// The row's own name is not in the list. AccessRole gives accessroles, role, roles. Workspace has
// a short name equal to its name and gives only workspaces. Peering has the short name "peers",
// which is already its own plural, so the duplicate check leaves peerings, peers.
std::vector<std::string> Resource::GetAliases() const {
  std::vector<std::string> out = {GetAPIName()};
  if (!short_name.empty() && short_name != name) {
    out.push_back(short_name);
    std::string plural = ::tq::utils::inflect::Pluralize(short_name);
    bool present = false;
    for (const auto& a : out) present = present || a == plural;
    if (!present) out.push_back(std::move(plural));
  }
  return out;
}

// Kinds of the core group have no group part, so ConfigMap gives "v1/configmap".
std::string Resource::String() const { return group_version + "/" + name; }

// The object is written by hand so that the key order is fixed and empty values can be left out.
// The two factories have no JSON form and are not written. No path through this function returns
// an error.
Result<std::string> Resource::MarshalJSON() const {
  std::string out = "{";
  bool first = true;
  // Writes the comma before every key but the first, so a skipped field leaves no stray comma.
  // Each key must go through here, including "printer", whose value is appended separately.
  auto key = [&](std::string_view k) {
    if (!first) out += ',';
    first = false;
    json::AppendString(out, k);
    out += ':';
  };
  auto text = [&](std::string_view k, const std::string& v, bool always = false) {
    if (v.empty() && !always) return;
    key(k);
    json::AppendString(out, v);
  };
  text("name", name);
  text("cliName", cli_name);
  text("apiName", api_name, true);
  text("shortName", short_name);
  text("groupVersion", group_version);
  text("kind", kind);
  text("scope", scope);
  if (!printer.empty()) {
    key("printer");
    out += '[';
    for (std::size_t i = 0; i < printer.size(); ++i) {
      if (i > 0) out += ',';
      out += '{';
      // Each column needs its own first-key flag, since the outer one is already false by now.
      bool f = true;
      for (auto [k, v] : {std::pair<std::string_view, const std::string*>{"name", &printer[i].name},
                          {"path", &printer[i].path},
                          {"format", &printer[i].format}}) {
        // A column without a format therefore has only "name" and "path".
        if (v->empty()) continue;
        if (!f) out += ',';
        f = false;
        json::AppendString(out, k);
        out += ':';
        json::AppendString(out, *v);
      }
      out += '}';
    }
    out += ']';
  }
  text("featureFlag", feature_gate);
  out += '}';
  return out;
}

// Both forms of the word are tried on one row before moving to the next, so row order counts for
// more than which form matched. "ROLES" becomes "roles", then "role", and hits the first row. The
// path word is not compared, so a plural is found only when its singular, or the plural itself, is
// a name, short name or CLI name.
Result<Resource> LookupResourceIn(const std::vector<Resource>& rows, std::string_view word) {
  const std::string lowered = strings::ToLower(word);
  const std::string singular = ::tq::utils::inflect::Singularize(lowered);
  // An empty word would otherwise match every row's empty short name.
  for (const Resource& r : rows) {
    if (lowered.empty()) break;
    for (const std::string* candidate : {&singular, &lowered}) {
      // An empty singular would equal the empty short name or CLI name that many rows have.
      if (candidate->empty()) continue;
      if (*candidate == r.name || *candidate == r.short_name || *candidate == r.cli_name) {
        return r;
      }
    }
  }
  // The word is logged because the returned error does not carry it.
  BaseLogger().WithField("name", lowered).Debug("no resource type found");
  return Error(errors::ErrUnknownResourceType);
}

Result<Resource> LookupResource(std::string_view word) {
  return LookupResourceIn(ResourceTypes(), word);
}

// Unlike LookupResource this takes neither plurals, short names nor CLI names: "CLUSTER" is found,
// "cs" ends the process. It is meant for kinds fixed in the code, not for typed words.
// StopOnDefect does not return, hence no value after the loop.
Resource MustGetResource(std::string_view kind) {
  const std::string lowered = strings::ToLower(kind);
  for (const Resource& r : ResourceTypes()) {
    if (strings::ToLower(r.name) == lowered) return r;
  }
  StopOnDefect("resource type was not found");
}

// An unknown word fails before any request is sent. Feature gates play no part here.
Result<std::vector<std::string>> LookupResourceNames(client::Interface& client,
                                                     std::string_view word,
                                                     std::string_view workspace) {
  TQ_ASSIGN_OR_RETURN(Resource r, LookupResource(word));
  client::RestInterface req = client.Request();
  req.Resource(r.GetAPIName());
  // A workspace-scoped kind always passes the workspace on, even an empty one, which gives a path
  // across all workspaces such as /clusters. A kind of any scope does so only when one is given:
  // "audit" with "dev" reads workspaces/dev/audits. For a global kind the argument is ignored.
  if (r.IsScoped(kWorkspaceScope) || (r.IsScoped(kAnyScope) && !workspace.empty())) {
    req.Workspace(std::string(workspace));
  }
  req.Get();
  // The request's failure has to be returned before the body is read, otherwise an error answer
  // would look like an empty list.
  TQ_TRY(req.Error());
  const std::string& body = req.Body();
  std::vector<std::string> names;
  auto items = ::tq::utils::jsonpath::GetBytes(body, "items");
  // An answer without an items array counts as no objects, not as a failure.
  if (!items.IsArray()) return names;
  for (const auto& item : items.Array()) {
    auto name = item.Get("metadata.name");
    // Items without a usable name are dropped, so the result can be shorter than the answer's
    // list.
    if (name.type != ::tq::jsonpath::Type::kString) continue;
    if (!name.str.empty()) names.push_back(name.str);
  }
  return names;
}

// The word list is fetched each time completion runs, not when the function is created. An empty f
// gives the error directive rather than an exception.
cli::CompletionFunc AutoCompleteFunc(std::function<Result<std::vector<std::string>>()> f) {
  return [f = std::move(f)](cli::Command&, const std::vector<std::string>&,
                            std::string_view) -> cli::Completions {
    auto words = f ? f() : Result<std::vector<std::string>>(Error("no word list"));
    if (!words) return {{}, cli::kCompError};
    return {std::move(*words), cli::kCompNoFileComp};
  };
}

// The returned function shares ownership of the client, so it can outlive the caller's pointer. It
// ignores the earlier arguments and the text typed so far and returns every name unfiltered.
cli::CompletionFunc AutoCompleteResourceNames(std::shared_ptr<client::Interface> client,
                                              std::string word) {
  return [client = std::move(client), word = std::move(word)](
             cli::Command& cmd, const std::vector<std::string>&,
             std::string_view) -> cli::Completions {
    if (!client) return {{}, cli::kCompError};
    auto names = LookupResourceNames(*client, word, WorkspaceFlag(cmd));
    if (!names) return {{}, cli::kCompError};
    return {std::move(*names), cli::kCompNoFileComp};
  };
}

cli::CompletionFunc AutoCompleteResourceKindAndName(std::shared_ptr<client::Interface> client) {
  return [client = std::move(client)](cli::Command& cmd, const std::vector<std::string>& args,
                                      std::string_view) -> cli::Completions {
    // Kind words come from the table alone, so this step works without a client and sends no
    // request.
    if (args.empty()) return {KindWords(ResourceTypes(), nullptr), cli::kCompNoFileComp};
    if (args.size() == 1) {
      if (!client) return {{}, cli::kCompError};
      auto names = LookupResourceNames(*client, args[0], WorkspaceFlag(cmd));
      if (!names) return {{}, cli::kCompError};
      return {std::move(*names), cli::kCompNoFileComp};
    }
    // From the third argument on there is nothing to offer, but the directive still keeps the
    // shell from suggesting file names.
    return {{}, cli::kCompNoFileComp};
  };
}

// Formats are compared exactly: "age" gives a relative age, while "Age" or "0" adds no formatter.
// Names and paths are not checked here; an empty header is reported later, when the renderer takes
// the column. The clock is passed on as a plain pointer and stays the caller's.
std::vector<render::PrinterColumnFunc> ConvertColumnsToRender(const std::vector<Column>& columns,
                                                              const Clock* clock) {
  std::vector<render::PrinterColumnFunc> out;
  out.reserve(columns.size());
  for (const Column& c : columns) {
    std::vector<render::PrinterColumnFormatter> formatters;
    if (c.format == "age") {
      formatters.push_back(render::Age(clock));
    } else if (c.format == "subjects") {
      formatters.push_back(render::Subjects());
    } else if (c.format == "workspace") {
      formatters.push_back(render::NamespaceWorkspace());
    }
    out.push_back(render::Column(c.name, c.path, std::move(formatters)));
  }
  return out;
}

namespace {

// gates_ is never empty once the constructor has run, so the methods use it without a check. The
// client may be null: lookups in the table still work, and only fetching object names fails.
class ResourceImpl final : public Resources {
 public:
  // With `shared`, the process table, built at the first lookup: a run that
  // looks nothing up never builds it.
  ResourceImpl(bool shared, std::vector<Resource> own, std::shared_ptr<client::Interface> client,
               FeatureGateFunc gates)
      : own_(std::move(own)),
        shared_(shared),
        client_(std::move(client)),
        gates_(std::move(gates)) {
    if (!gates_) {
      // The configuration at the time of each lookup.
      gates_ = [c = client_](std::string_view name) {
        if (!c) return false;
        const auto& m = c->Config().feature_gates;
        auto it = m.find(std::string(name));
        return it != m.end() && it->second;
      };
    }
  }

  Result<std::vector<Resource>> List() override {
    std::vector<Resource> out;
    for (const Resource& r : Rows()) {
      if (Visible(r, gates_)) out.push_back(r);
    }
    return out;
  }

  // The names are fetched before the pattern is compiled, so a bad pattern still costs a request,
  // and an unknown word is reported ahead of it.
  Result<std::vector<std::string>> LookResourceNamesWithFilter(std::string_view word,
                                                               std::string_view workspace,
                                                               std::string_view pattern) override {
    TQ_ASSIGN_OR_RETURN(auto names, LookupResourceNames(word, workspace));
    // The length is passed along because the pattern need not end in a null character. Quiet keeps
    // RE2 from logging a pattern that does not compile; the error goes to the caller instead.
    RE2 re(re2::StringPiece(pattern.data(), pattern.size()), RE2::Quiet);
    if (!re.ok()) return Error(re.error());
    std::vector<std::string> out;
    for (auto& n : names) {
      if (RE2::PartialMatch(n, re)) out.push_back(std::move(n));
    }
    return out;
  }

  Result<Resource> Lookup(std::string_view word) override {
    TQ_ASSIGN_OR_RETURN(Resource r, LookupResourceIn(Rows(), word));
    // The gate is checked after the walk, so a hidden row also hides a later row that answers to
    // the same word. The error is the one for an unknown word, which does not reveal that the row
    // exists.
    if (!Visible(r, gates_)) return Error(errors::ErrUnknownResourceType);
    return r;
  }

  Result<Resource> LookupKind(std::string_view kind) override {
    for (const Resource& r : Rows()) {
      if (r.kind == kind) return r;
    }
    return Error(errors::ErrUnknownResourceType);
  }

  Result<std::vector<std::string>> LookupResourceNames(std::string_view word,
                                                       std::string_view workspace) override {
    if (!client_) return Error("no client provided");
    // The qualified name is required: inside the class the plain name finds this member, not the
    // free function.
    return ::tq::cmd::utils::LookupResourceNames(*client_, word, workspace);
  }

  // A row hidden by its gate ends the process just as an unknown word does.
  Resource MustLookup(std::string_view word) override {
    auto r = Lookup(word);
    if (!r) StopOnDefect(r.error().Text());
    return *std::move(r);
  }

  Result<std::vector<std::string>> Names() override { return KindWords(Rows(), &gates_); }

 private:
  std::vector<Resource> own_;
  // Returns a reference, so walking the rows copies nothing; the methods copy only the rows they
  // hand out.
  const std::vector<Resource>& Rows() const { return shared_ ? ResourceTypes() : own_; }
  bool shared_;
  std::shared_ptr<client::Interface> client_;
  FeatureGateFunc gates_;
};

}  // namespace

std::unique_ptr<Resources> NewResources(std::shared_ptr<client::Interface> client,
                                        FeatureGateFunc gates) {
  // The empty vector is a placeholder: with the shared flag set, Rows() never reads it.
  return std::make_unique<ResourceImpl>(true, std::vector<Resource>{}, std::move(client),
                                        std::move(gates));
}

std::unique_ptr<Resources> NewResourcesForTable(std::vector<Resource> rows,
                                                std::shared_ptr<client::Interface> client,
                                                FeatureGateFunc gates) {
  return std::make_unique<ResourceImpl>(false, std::move(rows), std::move(client),
                                        std::move(gates));
}

}  // namespace tq::cmd::utils
