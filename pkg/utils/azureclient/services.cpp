/*
 * Turns calls on identities, AKS clusters, agent pools, versions, resource groups, providers,
 * features and SKUs into Azure Resource Manager requests. Each client class pairs a subscription
 * id with a BaseClient made for one service and API version, builds a path under that subscription
 * and hands a Call to SendJson for a JSON reply, to ListAll for records, or to Start for a Future
 * that WaitForCompletion finishes. The longest route produces a kube::RestConfig: a resource id is
 * parsed, the cluster read, its admin credentials fetched and the kubeconfig inside them decoded
 * into a CA and a token.
 */
#include "pkg/utils/azureclient/services.h"

#include <fmt/format.h>

#include <algorithm>

#include "lib/base/encoding.h"
#include "lib/base/strings.h"
#include "lib/yaml/yaml.h"
#include "pkg/utils/version/semver.h"

namespace tq::utils::azureclient {
namespace {

using ::tq::azure::BaseClient;
using ::tq::azure::Call;
using ::tq::azure::Future;
using ::tq::azure::NewCall;
using ::tq::azure::PathJoin;
using ::tq::azure::SendJson;

// Takes the Call by value and returns it, so a body can be wrapped around a fresh NewCall within
// one expression. The JSON is serialised here, so later changes to the record do not reach the
// request.
Call WithBody(Call c, const Json& body) {
  c.body = body.dump();
  return c;
}

// Every operation here is a plain request and reply through SendJson. No Future is involved, so
// there are no waiting variants.
class Identities : public UserAssignedIdentitiesClient {
 public:
  Identities(std::string_view sub, AuthorizerPtr a)
      : sub_(sub), c_(NewArmClient(sub, std::move(a), "msi", "2018-11-30")) {}
  std::string Path(std::string_view g, std::string_view n) const {
    return PathJoin({"subscriptions", sub_, "resourceGroups", g, "providers",
                     "Microsoft.ManagedIdentity", "userAssignedIdentities", n});
  }
  Result<Json> CreateOrUpdate(const Context& ctx, std::string_view g, std::string_view n,
                              const Json& identity) override {
    return SendJson(ctx, c_,
                    WithBody(NewCall("msi.UserAssignedIdentitiesClient", "CreateOrUpdate", "PUT",
                                     Path(g, n), {200, 201}),
                             identity));
  }
  // 204 is listed beside 200 so that a delete answered without content is not taken for a failure.
  Result<Json> Delete(const Context& ctx, std::string_view g, std::string_view n) override {
    return SendJson(
        ctx, c_,
        NewCall("msi.UserAssignedIdentitiesClient", "Delete", "DELETE", Path(g, n), {200, 204}));
  }
  Result<Json> Get(const Context& ctx, std::string_view g, std::string_view n) override {
    return SendJson(ctx, c_, NewCall("msi.UserAssignedIdentitiesClient", "Get", "GET", Path(g, n)));
  }

 private:
  std::string sub_;
  BaseClient c_;
};

// Parses "subscriptions/{s}/resourceGroups/{g}/providers/{ns}/{type}/{name}"
// (any case of the key words).
struct ParsedId {
  // The values keep the case they had in the id; only the key words are compared without regard to
  // case.
  std::string subscription, group, name;
};

// Splits on slashes and picks values by position.
// "/subscriptions/s1/resourceGroups/rg/providers/Microsoft.ContainerService/managedClusters/c1"
// gives eight parts, with s1 at index 1, rg at index 3 and c1 last at index 7.
Result<ParsedId> ParseResourceId(std::string_view id) {
  std::vector<std::string> parts;
  std::string cur;
  for (char ch : id) {
    if (ch == '/') {
      // Empty pieces are dropped, so a leading, trailing or doubled slash does not shift the
      // positions used below.
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += ch;
    }
  }
  // The final segment has no slash after it to trigger the push in the loop, so it is added here.
  if (!cur.empty()) parts.push_back(cur);
  // Lowers a copy of the left side only, so the right side must already be written in lower case.
  // The part itself stays as it was.
  auto eq = [](std::string a, std::string_view b) {
    std::transform(a.begin(), a.end(), a.begin(), ::tolower);
    return a == b;
  };
  // The size test comes first because it guards the indexing after it. Eight is the count for four
  // key-and-value steps: subscription, group, provider namespace and typed name.
  if (parts.size() < 8 || !eq(parts[0], "subscriptions") || !eq(parts[2], "resourcegroups") ||
      !eq(parts[4], "providers")) {
    return Errorf("parsing failed for {}. Invalid resource Id format", id);
  }
  return ParsedId{parts[1], parts[3], parts.back()};
}

// Create and delete only start the operation; there is no waiting form here, so the caller has to
// follow the returned Future.
class Clusters : public ManagedCluster {
 public:
  Clusters(std::string_view sub, AuthorizerPtr a)
      : sub_(sub), c_(NewArmClient(sub, std::move(a), "containerservice", "2021-10-01")) {}
  std::string Path(std::string_view g, std::string_view n) const {
    return PathJoin({"subscriptions", sub_, "resourceGroups", g, "providers",
                     "Microsoft.ContainerService", "managedClusters", n});
  }
  Result<Future> CreateOrUpdate(const Context& ctx, std::string_view g, std::string_view n,
                                const Json& cluster) override {
    return ::tq::azure::Start(ctx, c_,
                              WithBody(NewCall("containerservice.ManagedClustersClient",
                                               "CreateOrUpdate", "PUT", Path(g, n), {200, 201}),
                                       cluster));
  }
  Result<Future> Delete(const Context& ctx, std::string_view g, std::string_view n) override {
    return ::tq::azure::Start(ctx, c_,
                              NewCall("containerservice.ManagedClustersClient", "Delete", "DELETE",
                                      Path(g, n), {200, 202, 204}));
  }
  Result<Json> Get(const Context& ctx, std::string_view g, std::string_view n) override {
    return SendJson(ctx, c_,
                    NewCall("containerservice.ManagedClustersClient", "Get", "GET", Path(g, n)));
  }
  // Fetches the admin credentials and decodes them in one step. A failed request returns before
  // any decoding is tried.
  Result<ClusterAuth> GetAKSClusterAuthFromClusterName(const Context& ctx, std::string_view g,
                                                       std::string_view n,
                                                       std::string_view fqdn) override {
    TQ_ASSIGN_OR_RETURN(Json creds, ListClusterAdminCredentials(ctx, g, n, fqdn));
    return ClusterAuthFromCredentials(creds);
  }
  // Works in a fixed order, since each step feeds the next: the id gives group and name, the
  // cluster record gives the fqdn, and the fqdn goes into the credentials request. Any failure
  // ends the chain, and no partly filled config is returned.
  Result<kube::RestConfig> GetRestConfigFromAKSCluster(const Context& ctx,
                                                       std::string_view id) override {
    auto parsed = ParseResourceId(id);
    if (!parsed) return parsed.error().Wrap("failed to parse resource id");
    auto cluster = Get(ctx, parsed->group, parsed->name);
    if (!cluster) return cluster.error().Wrap("failed to get cluster");
    // The same name is used for the credentials request and for the host below, so the CA and
    // token are asked for under the server name the config will connect to.
    std::string fqdn = Str(*cluster, "properties", "fqdn");
    TQ_ASSIGN_OR_RETURN(ClusterAuth auth,
                        GetAKSClusterAuthFromClusterName(ctx, parsed->group, parsed->name, fqdn));
    kube::RestConfig cfg;
    cfg.host = "https://" + fqdn;
    cfg.bearer_token = auth.Token;
    cfg.ca_data = auth.CA;  // never without a CA: ClusterAuth refuses an empty one
    return cfg;
  }
  // Returns the reply document as it came, with the records still inside it. ListAll sends the
  // same request but returns the records themselves.
  Result<Json> List(const Context& ctx) override {
    return SendJson(ctx, c_,
                    NewCall("containerservice.ManagedClustersClient", "List", "GET",
                            PathJoin({"subscriptions", sub_, "providers",
                                      "Microsoft.ContainerService", "managedClusters"})));
  }
  Result<std::vector<Json>> ListAll(const Context& ctx) override {
    // The full qualification is needed: inside this class a bare ListAll would name the method
    // itself.
    return ::tq::azure::ListAll(
        ctx, c_,
        NewCall("containerservice.ManagedClustersClient", "List", "GET",
                PathJoin({"subscriptions", sub_, "providers", "Microsoft.ContainerService",
                          "managedClusters"})));
  }
  // Uses POST although it only reads, because Azure exposes this as an action on the cluster,
  // named by the last path segment. The reply carries the kubeconfigs that
  // ClusterAuthFromCredentials decodes and grants admin access, so it should not be logged.
  Result<Json> ListClusterAdminCredentials(const Context& ctx, std::string_view g,
                                           std::string_view n, std::string_view fqdn) override {
    Call call = NewCall("containerservice.ManagedClustersClient", "ListClusterAdminCredentials",
                        "POST", Path(g, n) + "/listClusterAdminCredential");
    // With an empty fqdn the parameter is left out and the choice of server name is Azure's.
    if (!fqdn.empty()) call.query["server-fqdn"] = {std::string(fqdn)};
    return SendJson(ctx, c_, call);
  }

 private:
  std::string sub_;
  BaseClient c_;
};

// Pools live beneath a cluster, so each path needs group, cluster and pool. Create and delete have
// both a starting form and a waiting one built on top of it.
class AgentPools : public AgentPoolsClient {
 public:
  AgentPools(std::string_view sub, AuthorizerPtr a)
      : sub_(sub), c_(NewArmClient(sub, std::move(a), "containerservice", "2021-10-01")) {}
  std::string Path(std::string_view g, std::string_view cl, std::string_view p) const {
    return PathJoin({"subscriptions", sub_, "resourceGroups", g, "providers",
                     "Microsoft.ContainerService", "managedClusters", cl, "agentPools", p});
  }
  Result<Future> CreateOrUpdate(const Context& ctx, std::string_view g, std::string_view cl,
                                std::string_view p, const Json& record) override {
    return ::tq::azure::Start(ctx, c_,
                              WithBody(NewCall("containerservice.AgentPoolsClient",
                                               "CreateOrUpdate", "PUT", Path(g, cl, p), {200, 201}),
                                       record));
  }
  // Reuses CreateOrUpdate, so both forms send the same request. If the start fails, its error is
  // returned and no waiting happens; otherwise the call blocks until the operation completes or
  // the wait fails.
  Result<void> CreateOrUpdateAndWait(const Context& ctx, std::string_view g, std::string_view cl,
                                     std::string_view p, const Json& record) override {
    TQ_ASSIGN_OR_RETURN(Future f, CreateOrUpdate(ctx, g, cl, p, record));
    TQ_TRY(::tq::azure::WaitForCompletion(ctx, c_, f));
    return Ok();
  }
  Result<Future> Delete(const Context& ctx, std::string_view g, std::string_view cl,
                        std::string_view p) override {
    return ::tq::azure::Start(ctx, c_,
                              NewCall("containerservice.AgentPoolsClient", "Delete", "DELETE",
                                      Path(g, cl, p), {200, 202, 204}));
  }
  Result<void> DeleteAndWait(const Context& ctx, std::string_view g, std::string_view cl,
                             std::string_view p) override {
    // A pool that could not be asked to go leaves no Future to wait on, so the error returns from
    // here.
    TQ_ASSIGN_OR_RETURN(Future f, Delete(ctx, g, cl, p));
    TQ_TRY(::tq::azure::WaitForCompletion(ctx, c_, f));
    return Ok();
  }
  Result<Json> Get(const Context& ctx, std::string_view g, std::string_view cl,
                   std::string_view p) override {
    return SendJson(ctx, c_,
                    NewCall("containerservice.AgentPoolsClient", "Get", "GET", Path(g, cl, p)));
  }

 private:
  std::string sub_;
  BaseClient c_;
};

// Turns a display name into the short form used in request paths: "West US 2" becomes "westus2".
// Only the space character is removed; other characters stay, lowered where they have a lower
// case.
std::string NormaliseLocation(std::string_view loc) {
  std::string out;
  for (char ch : loc) {
    if (ch == ' ') continue;
    // The cast to unsigned char matters because std::tolower is undefined for negative values,
    // which a plain char can hold.
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  return out;
}

// ResolveKubernetesVersion builds on ListKubernetesVersions, which builds on ListOrchestrators.
// Each call goes back to Azure, as no list is kept between calls.
class Orchestrators : public ContainerServices {
 public:
  Orchestrators(std::string_view sub, AuthorizerPtr a)
      : sub_(sub), c_(NewArmClient(sub, std::move(a), "containerservice", "2020-06-01")) {}
  // The location goes into the path exactly as given, so a display name must be normalised first,
  // as ListKubernetesVersions does. An empty type leaves the filter out.
  Result<Json> ListOrchestrators(const Context& ctx, std::string_view location,
                                 std::string_view type) override {
    Call call = NewCall("containerservice.ContainerServicesClient", "ListOrchestrators", "GET",
                        PathJoin({"subscriptions", sub_, "providers", "Microsoft.ContainerService",
                                  "locations", location, "orchestrators"}));
    if (!type.empty()) call.query["resource-type"] = {std::string(type)};
    return SendJson(ctx, c_, call);
  }
  // Returns the released Kubernetes versions in the order of the reply, without sorting or
  // removing duplicates.
  Result<std::vector<std::string>> ListKubernetesVersions(const Context& ctx,
                                                          std::string_view location) override {
    auto doc = ListOrchestrators(ctx, NormaliseLocation(location), "managedClusters");
    // The message quotes the location as the caller wrote it, not the normalised form that was
    // sent.
    if (!doc) return doc.error().Wrap(fmt::format("failed to list AKS versions in {:?}", location));
    // A reply without a properties object is an error, whereas a missing orchestrators array
    // further down only means an empty list. Callers can therefore get success with no versions.
    if (!doc->is_object() || !doc->contains("properties") || !(*doc)["properties"].is_object()) {
      return Error("failed to get AKS orchestrator version profile properties");
    }
    std::vector<std::string> out;
    const Json& props = (*doc)["properties"];
    auto it = props.find("orchestrators");
    if (it == props.end() || !it->is_array()) return out;
    for (const Json& o : *it) {
      std::string type = Str(o, "orchestratorType");
      std::transform(type.begin(), type.end(), type.begin(), ::tolower);
      std::string version = Str(o, "orchestratorVersion");
      // The type is checked before the value is read, since get<bool> on another type would fail.
      // An entry without isPreview, or with a value that is not a boolean, counts as released.
      bool preview = o.is_object() && o.contains("isPreview") && o["isPreview"].is_boolean() &&
                     o["isPreview"].get<bool>();
      // For example, of Kubernetes entries 1.27.3, 1.28.0 and 1.29.0 with isPreview true on the
      // last, only the first two are kept. An entry with no version string is dropped too.
      if (type == "kubernetes" && !version.empty() && !preview) out.push_back(version);
    }
    return out;
  }
  // Picks from the versions ListKubernetesVersions lets through, so a preview version is not
  // chosen even when the prefix names it exactly.
  Result<std::string> ResolveKubernetesVersion(const Context& ctx, std::string_view location,
                                               std::string_view prefix) override {
    auto versions = ListKubernetesVersions(ctx, location);
    if (!versions) return versions.error().Wrap("failed to fetch all AKS versions");
    auto found = version::FindLatestWithPrefix(*versions, std::string(prefix));
    if (!found)
      return found.error().Wrap(fmt::format("failed to resolve AKS version {:?}", prefix));
    // An empty string stands for no match here and is turned into an error, so a successful result
    // is never empty.
    if (found->empty()) {
      return Errorf("no version found with prefix {:?} in location {:?}", prefix, location);
    }
    return *found;
  }

 private:
  std::string sub_;
  BaseClient c_;
};

class Groups : public GroupsClient {
 public:
  Groups(std::string_view sub, AuthorizerPtr a)
      : sub_(sub), c_(NewArmClient(sub, std::move(a), "resources", "2020-06-01")) {}
  // The key word is lower case here but mixed case in ListResources; Resource Manager matches it
  // either way.
  std::string Path(std::string_view n) const {
    return PathJoin({"subscriptions", sub_, "resourcegroups", n});
  }
  Result<Json> CreateOrUpdate(const Context& ctx, std::string_view n, const Json& g) override {
    return SendJson(
        ctx, c_,
        WithBody(NewCall("resources.GroupsClient", "CreateOrUpdate", "PUT", Path(n), {200, 201}),
                 g));
  }
  // Success means the deletion was started. Deleting a group also deletes the resources inside it,
  // so callers should check its contents first. An empty force leaves forceDeletionTypes out of
  // the query.
  Result<Future> Delete(const Context& ctx, std::string_view n, std::string_view force) override {
    Call call = NewCall("resources.GroupsClient", "Delete", "DELETE", Path(n), {200, 202});
    if (!force.empty()) call.query["forceDeletionTypes"] = {std::string(force)};
    return ::tq::azure::Start(ctx, c_, call);
  }
  // Blocks until the whole group is gone or the wait fails. A refused start returns at once with
  // the error from Delete.
  Result<void> DeleteAndWait(const Context& ctx, std::string_view n,
                             std::string_view force) override {
    TQ_ASSIGN_OR_RETURN(Future f, Delete(ctx, n, force));
    TQ_TRY(::tq::azure::WaitForCompletion(ctx, c_, f));
    return Ok();
  }
  Result<Json> Get(const Context& ctx, std::string_view n) override {
    return SendJson(ctx, c_, NewCall("resources.GroupsClient", "Get", "GET", Path(n)));
  }
  // Bounded by the duration asked for (nothing in the system calls it).
  Result<Json> GetWithTimeOut(const Context& ctx, std::string_view n, Duration timeout) override {
    // Derived from ctx, so the new limit applies to this one request and leaves the caller's
    // context as it was.
    Context bounded = WithTimeout(ctx, timeout);
    auto r = Get(bounded, n);
    // Runs after Get has returned, so it cannot cut the request short. It ends the bounded context
    // now instead of leaving it to run until the timeout, on success and on failure alike.
    bounded.Cancel();
    return r;
  }
  // Lists what the group contains. The records are in the form CountForeignResources takes, with
  // id and tags at the top level.
  Result<std::vector<Json>> ListResources(const Context& ctx, std::string_view n) override {
    return ::tq::azure::ListAll(
        ctx, c_,
        NewCall("resources.Client", "ListByResourceGroup", "GET",
                PathJoin({"subscriptions", sub_, "resourceGroups", n, "resources"})));
  }

 private:
  std::string sub_;
  BaseClient c_;
};

// Acts on resource provider namespaces of the subscription, so there is no resource group in the
// paths.
class Providers : public ProvidersClient {
 public:
  Providers(std::string_view sub, AuthorizerPtr a)
      : sub_(sub), c_(NewArmClient(sub, std::move(a), "resources", "2020-06-01")) {}
  Result<Json> Get(const Context& ctx, std::string_view ns, std::string_view expand) override {
    Call call = NewCall("resources.ProvidersClient", "Get", "GET",
                        PathJoin({"subscriptions", sub_, "providers", ns}));
    if (!expand.empty()) call.query["$expand"] = {std::string(expand)};
    return SendJson(ctx, c_, call);
  }
  // The reply only confirms the request. Registration goes on in Azure afterwards, and its state
  // has to be read back with Get.
  Result<Json> Register(const Context& ctx, std::string_view ns) override {
    return SendJson(ctx, c_,
                    NewCall("resources.ProvidersClient", "Register", "POST",
                            PathJoin({"subscriptions", sub_, "providers", ns, "register"})));
  }

 private:
  std::string sub_;
  BaseClient c_;
};

class Features : public FeaturesClient {
 public:
  Features(std::string_view sub, AuthorizerPtr a)
      : sub_(sub), c_(NewArmClient(sub, std::move(a), "features", "2015-12-01")) {}
  // The word providers appears twice on purpose: the first names Microsoft.Features, the second
  // the namespace that owns the feature. For ns "Microsoft.Compute" and feature "F" the path ends
  // in Microsoft.Features/providers/Microsoft.Compute/features/F.
  std::string Path(std::string_view ns, std::string_view f) const {
    return PathJoin(
        {"subscriptions", sub_, "providers", "Microsoft.Features", "providers", ns, "features", f});
  }
  Result<Json> Get(const Context& ctx, std::string_view ns, std::string_view f) override {
    return SendJson(ctx, c_, NewCall("features.Client", "Get", "GET", Path(ns, f)));
  }
  // Register and Unregister are POST actions on the feature's own path, so the verb is appended
  // after Path has joined the segments.
  Result<Json> Register(const Context& ctx, std::string_view ns, std::string_view f) override {
    return SendJson(ctx, c_,
                    NewCall("features.Client", "Register", "POST", Path(ns, f) + "/register"));
  }
  Result<Json> Unregister(const Context& ctx, std::string_view ns, std::string_view f) override {
    return SendJson(ctx, c_,
                    NewCall("features.Client", "Unregister", "POST", Path(ns, f) + "/unregister"));
  }

 private:
  std::string sub_;
  BaseClient c_;
};

class Skus : public ResourceSkusClient {
 public:
  Skus(std::string_view sub, AuthorizerPtr a)
      : sub_(sub), c_(NewArmClient(sub, std::move(a), "compute", "2019-04-01")) {}
  // An empty filter is left out of the query, which asks for every SKU the subscription can see.
  // That list is long, so a filter saves time and memory.
  Result<std::vector<Json>> ListWithFilter(const Context& ctx, std::string_view filter) override {
    Call call =
        NewCall("compute.ResourceSkusClient", "List", "GET",
                PathJoin({"subscriptions", sub_, "providers", "Microsoft.Compute", "skus"}));
    if (!filter.empty()) call.query["$filter"] = {std::string(filter)};
    return ::tq::azure::ListAll(ctx, c_, call);
  }

 private:
  std::string sub_;
  BaseClient c_;
};

}  // namespace

// Unwraps two layers of Base64. The first kubeconfig's value decodes to YAML, and the CA inside
// that YAML is Base64 again, while the token is plain text. Only the first kubeconfig, cluster and
// user are read; contexts are not consulted. Each missing piece gives its own error, so a returned
// ClusterAuth has both a CA and a token.
Result<ClusterAuth> ClusterAuthFromCredentials(const Json& creds) {
  // Points into creds instead of copying the array; null means the field is absent or is not an
  // array.
  const Json* list = nullptr;
  if (creds.is_object() && creds.contains("kubeconfigs") && creds["kubeconfigs"].is_array()) {
    list = &creds["kubeconfigs"];
  }
  // Both cases must be ruled out before element 0 is read below.
  if (!list || list->empty()) return Error("the API did not return any Kubernetes configurations");
  auto raw = encoding::Base64Decode(Str((*list)[0], "value"));
  if (!raw) return raw.error().Wrap("failed to decode Kubernetes configuration");
  auto doc = yaml::ToValue(*raw);
  if (!doc) return doc.error().Wrap("failed to decode Kubernetes configuration");
  // Refers to the value held in doc, so doc has to stay alive for as long as kc is used.
  const Json& kc = *doc;
  if (!kc.is_object() || !kc.contains("clusters") || !kc["clusters"].is_array() ||
      kc["clusters"].empty()) {
    return Error("no cluster found in Kubernetes configuration");
  }
  std::string ca_b64 = Str(kc["clusters"][0], "cluster", "certificate-authority-data");
  auto ca = encoding::Base64Decode(ca_b64);
  // The text is tested as well as the decoded bytes, so an absent CA, bad Base64 and an empty
  // result all end here. Letting one through would give callers a config with nothing to verify
  // the server against.
  if (ca_b64.empty() || !ca || ca->empty()) return Error("CA certificate is missing or invalid");
  // Checked after the CA, so a kubeconfig lacking both is reported as a CA problem.
  if (!kc.contains("users") || !kc["users"].is_array() || kc["users"].empty()) {
    return Error("no user found in Kubernetes configuration");
  }
  std::string token = Str(kc["users"][0], "user", "token");
  // A user entry that authenticates in another way, such as by client certificate, has no token
  // and is refused here.
  if (token.empty()) return Error("client token is missing");
  return ClusterAuth{*ca, token};
}

// As with the other factories here, the caller owns the client and gets it as the interface, since
// the class itself is local to this file. No request is sent until a method is called.
std::unique_ptr<UserAssignedIdentitiesClient> NewUserAssignedIdentitiesClient(
    std::string_view subscription_id, AuthorizerPtr authorizer) {
  return std::make_unique<Identities>(subscription_id, std::move(authorizer));
}
std::unique_ptr<ManagedCluster> NewManagedClusterClient(std::string_view subscription_id,
                                                        AuthorizerPtr authorizer) {
  return std::make_unique<Clusters>(subscription_id, std::move(authorizer));
}
std::unique_ptr<AgentPoolsClient> NewAgentPoolsClient(std::string_view subscription_id,
                                                      AuthorizerPtr authorizer) {
  return std::make_unique<AgentPools>(subscription_id, std::move(authorizer));
}
std::unique_ptr<ContainerServices> NewContainerServiceClient(std::string_view subscription_id,
                                                             AuthorizerPtr authorizer) {
  return std::make_unique<Orchestrators>(subscription_id, std::move(authorizer));
}
std::unique_ptr<GroupsClient> NewGroupsClient(std::string_view subscription_id,
                                              AuthorizerPtr authorizer) {
  return std::make_unique<Groups>(subscription_id, std::move(authorizer));
}

// Counts the resources that are neither covered by own nor tagged as managed. With own holding
// ".../virtualNetworks/net", the resources net and net/subnets/a are covered, while an untagged
// net2 counts, giving 1. An empty resource list gives 0.
size_t CountForeignResources(const std::vector<Json>& resources,
                             const std::vector<std::string>& own) {
  size_t foreign = 0;
  for (const Json& r : resources) {
    // Resource Manager ids compare without regard to case.
    const std::string id = strings::ToLower(Str(r, "id"));
    const bool ours = std::any_of(own.begin(), own.end(), [&](const std::string& o) {
      const std::string mine = strings::ToLower(o);
      // The slash is added before the prefix test so that net covers its children but not net2.
      // Empty entries in own are skipped; otherwise the prefix would be a lone "/", which matches
      // any id starting with a slash.
      return !mine.empty() && (id == mine || id.rfind(mine + "/", 0) == 0);
    });
    // Looks for the exact text "true"; another value, including "True", does not mark the
    // resource. The type of tags is checked first because it can be null or absent.
    const bool marked =
        r.contains("tags") && r["tags"].is_object() && Str(r["tags"], "tessary-managed") == "true";
    // Either sign is enough to leave a resource out, so one that is in own needs no tag.
    if (!ours && !marked) ++foreign;
  }
  return foreign;
}
std::unique_ptr<ProvidersClient> NewProvidersClient(std::string_view subscription_id,
                                                    AuthorizerPtr authorizer) {
  return std::make_unique<Providers>(subscription_id, std::move(authorizer));
}
std::unique_ptr<FeaturesClient> NewFeaturesClient(std::string_view subscription_id,
                                                  AuthorizerPtr authorizer) {
  return std::make_unique<Features>(subscription_id, std::move(authorizer));
}
std::unique_ptr<ResourceSkusClient> NewResourceSkusClient(std::string_view subscription_id,
                                                          AuthorizerPtr authorizer) {
  return std::make_unique<Skus>(subscription_id, std::move(authorizer));
}

// Runs before any subscription is chosen, so the client is made with an empty one and the path is
// not placed under a subscription.
Result<std::vector<Json>> ListSubscriptions(const Context& ctx, AuthorizerPtr authorizer) {
  BaseClient c = NewArmClient("", std::move(authorizer), "subscriptions", "2019-11-01");
  // The client is a local, which works because ListAll returns the collected records and not
  // something that still needs the client.
  return ::tq::azure::ListAll(ctx, c,
                              NewCall("subscriptions.Client", "List", "GET", "/subscriptions"));
}

// Builds a client for this one call. The subscription is given twice, once to the client and once
// in the path, and both must be the same.
Result<std::vector<Json>> ListLocations(const Context& ctx, std::string_view subscription_id,
                                        AuthorizerPtr authorizer) {
  BaseClient c =
      NewArmClient(subscription_id, std::move(authorizer), "subscriptions", "2019-11-01");
  return ::tq::azure::ListAll(
      ctx, c,
      NewCall("subscriptions.Client", "ListLocations", "GET",
              PathJoin({"subscriptions", std::string(subscription_id), "locations"})));
}

}  // namespace tq::utils::azureclient
