/*
 * Creates, updates, deletes, waits for and inspects cluster objects through a generic client, and
 * finds the kubeconfig that such a client is built from. Objects travel as untyped JSON, so fields
 * are read with defaults and missing parts count as empty. The writing functions look the stored
 * object up first or react to a conflict, then create, patch or replace it. The waits poll through
 * one shared retry helper under the caller's context, and several of them set that context on the
 * client, which makes the client shared state while a wait runs. The readiness checks look once
 * and do not wait.
 */
#include "pkg/utils/kubernetes/kubernetes.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "lib/base/clock.h"
#include "lib/base/encoding.h"
#include "lib/base/gofmt.h"
#include "lib/base/retry.h"
#include "lib/kube/kubeconfig.h"
#include "lib/kube/status.h"
#include "pkg/utils/files/files.h"

namespace tq::utils::kubernetes {
namespace {

using JsonDoc = nlohmann::json;

const kube::GroupVersionKind kCRD{"apiextensions.k8s.io", "v1", "CustomResourceDefinition"};
const kube::GroupVersionKind kAPIService{"apiregistration.k8s.io", "v1", "APIService"};
const kube::GroupVersionKind kServiceAccount{"", "v1", "ServiceAccount"};
const kube::GroupVersionKind kSecret{"", "v1", "Secret"};
const kube::GroupVersionKind kService{"", "v1", "Service"};

std::string DataKey(const JsonDoc& data, const char* key) {
  // A missing key, a value that is not text and text that does not decode all give an empty
  // string, so callers cannot tell them apart. The contains test also matters because reading an
  // absent key from a const JSON object is undefined.
  if (!data.is_object() || !data.contains(key) || !data[key].is_string()) return "";
  auto d = encoding::Base64Decode(data[key].get<std::string>());
  return d ? *d : "";
}

bool HasCondition(const Unstructured& obj, const char* type) {
  // value() returns a new object, and binding it to a const reference keeps it alive for the rest
  // of the function.
  const JsonDoc& st = obj.Object().value("status", JsonDoc::object());
  if (!st.is_object() || !st.contains("conditions") || !st["conditions"].is_array()) return false;
  for (const auto& c : st["conditions"]) {
    // The status is the text "True", not a JSON boolean; "False" and "Unknown" both count as not
    // met.
    if (c.value("type", "") == type && c.value("status", "") == "True") return true;
  }
  return false;
}

// The server's own parts of an object, never sent in a merge patch.
JsonDoc WithoutServerFields(JsonDoc obj, bool namespace_spec) {
  if (!obj.is_object()) return obj;
  // Both sides of the comparison go through this. A uid held only by the stored object would
  // otherwise appear in the patch as a null, which asks for its removal.
  obj.erase("status");
  // A Namespace spec carries finalizers that the server fills in, so a desired object without them
  // must not lead to their removal.
  if (namespace_spec) obj.erase("spec");
  if (obj.contains("metadata") && obj["metadata"].is_object()) {
    for (const char* f :
         {"uid", "resourceVersion", "creationTimestamp", "generation", "managedFields", "selfLink",
          "deletionTimestamp", "deletionGracePeriodSeconds"}) {
      obj["metadata"].erase(f);
    }
  }
  return obj;
}

// A Service update keeps what the server allocated unless the caller asks
// for other values.
void KeepAllocated(JsonDoc& desired, const JsonDoc& stored) {
  if (!stored.contains("spec") || !stored["spec"].is_object()) return;
  const JsonDoc& ss = stored["spec"];
  // A non-const lookup adds a null when the key is absent, and the next line turns that into an
  // object.
  JsonDoc& ds = desired["spec"];
  if (!ds.is_object()) ds = JsonDoc::object();
  for (const char* f :
       {"clusterIP", "clusterIPs", "ipFamilies", "ipFamilyPolicy", "healthCheckNodePort"}) {
    // Absent, null and empty text all mean that the caller asked for nothing. An explicit value
    // such as "None" for clusterIP is left alone.
    if (ss.contains(f) && (!ds.contains(f) || ds[f].is_null() || ds[f] == "")) ds[f] = ss[f];
  }
  // A merge patch replaces a list as a whole, so node ports left out of the desired list would be
  // lost. They are copied over port by port instead.
  if (!ds.contains("ports") || !ds["ports"].is_array() || !ss.contains("ports")) return;
  for (auto& p : ds["ports"]) {
    if (p.contains("nodePort")) continue;
    for (const auto& sp : ss["ports"]) {
      // Ports are paired by name and number. A stored "http" port 80 with node port 30080 passes
      // 30080 on to a desired "http" port 80 without one; if the number changes to 81, nothing is
      // copied.
      bool same =
          p.value("name", "") == sp.value("name", "") && p.value("port", 0) == sp.value("port", 0);
      if (same && sp.contains("nodePort")) p["nodePort"] = sp["nodePort"];
    }
  }
}

std::string KindKey(const kube::GroupVersionKind& gvk) {
  // Gives "Service" for the core group and "Deployment.apps" for a named one, so equal kinds in
  // different groups stay apart.
  return gvk.group.empty() ? gvk.kind : gvk.kind + "." + gvk.group;
}

Unstructured Blank(const Unstructured& like) {
  // Carries just the identity, enough for a lookup, so that reading the stored object cannot
  // overwrite the caller's.
  Unstructured u;
  u.SetGroupVersionKind(like.GetGroupVersionKind());
  u.SetName(like.GetName());
  if (!like.GetNamespace().empty()) u.SetNamespace(like.GetNamespace());
  return u;
}

void CopyVersion(Unstructured& to, const Unstructured& from, bool generation) {
  const JsonDoc& m = from.Object()["metadata"];
  // An update sent with the stored resourceVersion is refused by the server if the object has
  // changed since it was read, so a concurrent write is not silently overwritten.
  if (m.contains("resourceVersion"))
    to.Object()["metadata"]["resourceVersion"] = m["resourceVersion"];
  if (generation && m.contains("generation"))
    to.Object()["metadata"]["generation"] = m["generation"];
}

Result<Unstructured> Recreate(Client& client, const Unstructured& obj) {
  // The old object has to go first because its name is still taken. DeleteIfExists also succeeds
  // if someone else has already removed it.
  TQ_TRY(DeleteIfExists(client, obj));
  Unstructured fresh = obj;
  // The caller may have copied the stored version into the object, and the server refuses a create
  // request that carries one.
  fresh.Object()["metadata"].erase("resourceVersion");
  return client.Create(fresh);
}

}  // namespace

Result<std::unique_ptr<Client>> NewRuntimeClient(const kube::RestConfig& config) {
  auto c = Client::New(config);
  if (!c) return c.error().Within("failed creating kubernetes runtime client: " + c.error().Text());
  // Discovery runs here so that an API server that cannot answer shows up as a construction error
  // rather than at the first request. NewKubeClient leaves this step out.
  if (auto r = (*c)->Discover(); !r) {
    return r.error().Within("failed to create mapper for client: " + r.error().Text());
  }
  return c;
}

kube::RestConfig RestConfigFromSecret(const Unstructured& secret) {
  const JsonDoc& data = secret.Object().value("data", JsonDoc::object());
  kube::RestConfig c;
  // Missing entries leave the field empty and raise no error here, so a bad secret is noticed only
  // when a client is built from the result or used.
  c.host = DataKey(data, "endpoint");
  c.bearer_token = DataKey(data, "token");
  c.ca_data = DataKey(data, "ca.crt");
  return c;
}

Result<std::unique_ptr<Client>> NewRuntimeClientFromConfigSecret(const Unstructured& secret) {
  return NewRuntimeClient(RestConfigFromSecret(secret));
}

Result<std::unique_ptr<Client>> NewKubeClient(const kube::RestConfig& config) {
  return Client::New(config);
}

std::string GetKubeConfigPath() {
  auto paths = kube::KubeConfigPaths();
  auto merged = kube::LoadMergedKubeConfig(paths);
  if (merged) return merged->DefaultFile();
  // If the files cannot be loaded, the first candidate path is still returned, which gives
  // GetOrCreateKubeConfig a place to create one.
  return paths.front();
}

Result<std::string> GetOrCreateKubeConfig() {
  std::string path = GetKubeConfigPath();
  TQ_TRY(files::EnsureFileExists(path));
  return path;
}

Result<kube::RestConfig> GetCurrentKubeConfig() {
  // The file is put in place before loading, so a first run without any kubeconfig reaches the
  // loader with a file to read.
  TQ_TRY(GetOrCreateKubeConfig());
  return kube::LoadRestConfig();
}

Result<std::string> GetCurrentKubeContext() {
  std::string path = GetKubeConfigPath();
  auto paths = kube::KubeConfigPaths();
  bool any = false;
  for (const auto& p : paths) {
    auto e = files::FileExists(p);
    // One existing file among the candidates is enough; a failed existence check counts as absent.
    any = any || (e && *e);
  }
  // Checked before the merge so that having no file at all gives a clear error naming the default
  // path. Unlike GetCurrentKubeConfig, this function creates nothing.
  if (!any) {
    return Errorf("stat {}: no such file or directory", path);
  }
  TQ_ASSIGN_OR_RETURN(auto merged, kube::LoadMergedKubeConfig(paths));
  return merged.config.CurrentContext();
}

namespace {

Result<void> WaitAllReady(const Context& parent, Client& client, const kube::GroupVersionKind& gvk,
                          const char* condition, Duration limit) {
  // The limit applies only when the caller set no deadline. With a parent deadline 30 seconds away
  // and a limit of 5 minutes, the wait ends after 30 seconds.
  Context ctx = parent.Deadline() ? parent : WithTimeout(parent, limit);
  client.SetContext(ctx);
  // Runs on each way out, including the early returns hidden in the macros, so the client does not
  // keep a context whose deadline has passed. The client is left with an empty context, not with
  // the one it had before.
  struct Restore {
    Client& c;
    ~Restore() { c.SetContext(Context()); }
  } restore{client};
  // The list is taken once, so objects created later are not waited for. An empty list succeeds at
  // once.
  TQ_ASSIGN_OR_RETURN(JsonDoc list, client.List(gvk, ""));
  for (const auto& item : list["items"]) {
    std::string name = item["metadata"].value("name", "");
    // Objects are waited for one after another under the same context, so time spent on the first
    // is no longer available to the rest.
    TQ_TRY(PollWithPolicy(
        ctx, ctx.GetClock(), RetryPolicy::Poll(std::chrono::seconds(1)), Error("not ready"),
        [&](int) -> Result<bool> {
          // Checked before the request so that a cancelled wait ends with the context's own error.
          TQ_TRY(ctx.Err());
          auto got = client.Get(gvk, "", name);
          // An object that is not found counts as not ready yet and is polled again; other errors
          // are returned.
          if (!got && !kube::IsNotFound(got.error())) return got.error();
          return got && HasCondition(*got, condition);
        },
        {.wait_cut = [&](const Error& slept, int) {
          return slept.Wrap(fmt::format("waiting for {} {} to be {}", gvk.kind, name, condition));
        }}));
  }
  return Ok();
}

}  // namespace

Result<void> WaitForAllCRDReady(const Context& ctx, Client& client, Duration limit) {
  return WaitAllReady(ctx, client, kCRD, "Established", limit);
}

Result<void> WaitForAllAPIServiceReady(const Context& ctx, Client& client, Duration limit) {
  return WaitAllReady(ctx, client, kAPIService, "Available", limit);
}

Result<void> WaitOnKubeAPI(const Context& ctx, Client& client, Duration interval,
                           Duration timeout) {
  Clock& clock = ctx.GetClock();
  auto end = clock.Now() + timeout;
  client.SetContext(ctx);
  // Ends before a wait that would pass the end, not at it.
  const Error timed_out("timed out waiting for the condition");
  return PollWithPolicy(ctx, clock, RetryPolicy::Poll(interval), timed_out,
                        [&](int) -> Result<bool> {
                          auto r = client.Raw("GET", "/healthz");
                          if (r && r->status == 200) return true;
                          // With an interval of 3 seconds and a timeout of 10, a failed attempt at
                          // 7 seconds still allows another, since 10 is not past the end, while
                          // one at 9 seconds gives up, since 12 is.
                          if (clock.Now() + interval > end) return timed_out;
                          return false;
                        });
}

Result<Unstructured> WaitForServiceAccountToken(const Context& ctx, Client& client,
                                                const std::string& ns, const std::string& name,
                                                Duration timeout) {
  std::optional<Unstructured> found;
  TQ_TRY(PollWithPolicy(ctx, ctx.GetClock(), RetryPolicy::Poll(std::chrono::seconds(1), timeout),
                        Errorf("timeout after: {} waiting for service account: {}/{} secrets",
                               FormatDuration(timeout), ns, name),
                        [&](int) -> Result<bool> {
                          auto sa = client.Get(kServiceAccount, ns, name);
                          // Errors of either lookup, not just a missing object, count as not there
                          // yet, so a lasting failure surfaces as the timeout message.
                          if (!sa) return false;
                          const JsonDoc& secrets = sa->Object().value("secrets", JsonDoc::array());
                          if (!secrets.is_array() || secrets.empty()) return false;
                          // Only the first secret listed on the account is looked at.
                          auto secret = client.Get(kSecret, ns, secrets[0].value("name", ""));
                          if (!secret) return false;
                          found = std::move(*secret);
                          return true;
                        }));
  // The poll reports success only after found has been filled, so reading it here is valid.
  return std::move(*found);
}

Result<bool> GetIfExists(Client& client, Unstructured& obj) {
  auto got = client.Get(obj.GetGroupVersionKind(), obj.GetNamespace(), obj.GetName());
  if (got) {
    // The argument serves as both key and result: it is overwritten with the stored object when
    // found, and left untouched when missing or on error.
    obj = std::move(*got);
    return true;
  }
  if (kube::IsNotFound(got.error())) return false;
  return got.error();
}

Result<bool> DeleteIfExistsWithResult(Client& client, const Unstructured& obj) {
  auto r = client.Delete(obj.GetGroupVersionKind(), obj.GetNamespace(), obj.GetName());
  if (r) return true;
  // A missing object is the state the caller wanted, so it is reported as false rather than as an
  // error.
  if (kube::IsNotFound(r.error())) return false;
  return r.error();
}

Result<void> DeleteIfExists(Client& client, const Unstructured& obj) {
  auto r = DeleteIfExistsWithResult(client, obj);
  if (!r) return r.error();
  return Ok();
}

Result<Unstructured> CreateOrUpdate(Client& client, Unstructured obj) {
  kube::GroupVersionKind gvk = obj.GetGroupVersionKind();
  std::string key = KindKey(gvk);
  // These three kinds are replaced in full by an update; the others are changed by a merge patch.
  if (key == "Secret" || key == "ConfigMap" || key == "Deployment.apps") {
    return CreateOrForceUpdate(client, std::move(obj));
  }
  Unstructured stored = Blank(obj);
  TQ_ASSIGN_OR_RETURN(bool exists, GetIfExists(client, stored));
  if (!exists) return client.Create(obj);
  CopyVersion(obj, stored, false);
  JsonDoc desired = obj.Object();
  // Has to run before the patch is computed, or the allocated addresses and ports missing from the
  // desired object would be patched away.
  if (key == "Service") KeepAllocated(desired, stored.Object());
  bool ns_kind = key == "Namespace";
  // The patch goes from stored to desired: changed fields are set, and fields found only in the
  // stored object become null, which removes them. If the store has replicas 2 and the caller 3,
  // the patch carries just replicas 3.
  JsonDoc patch = kube::CreateMergePatch(WithoutServerFields(stored.Object(), ns_kind),
                                         WithoutServerFields(desired, ns_kind));
  auto patched =
      client.Patch(gvk, obj.GetNamespace(), obj.GetName(), kube::kMergePatch, patch.dump());
  // Some fields cannot change on an existing object, and the server answers with an Invalid error
  // that says so in its text. Both signs are required before deleting, since an ordinary
  // validation error must not cost the stored object. The recreated object has a new uid.
  if (!patched && kube::IsInvalid(patched.error()) &&
      patched.error().Text().find("immutable") != std::string::npos) {
    return Recreate(client, obj);
  }
  return patched;
}

Result<Unstructured> CreateOrForceUpdate(Client& client, Unstructured obj) {
  const JsonDoc& m = obj.Object()["metadata"];
  // With only a generateName the server picks the name, so there is nothing to look up and each
  // call creates another object.
  if (obj.GetName().empty() && !m.value("generateName", "").empty()) return client.Create(obj);
  Unstructured stored = Blank(obj);
  TQ_ASSIGN_OR_RETURN(bool exists, GetIfExists(client, stored));
  if (!exists) return client.Create(obj);
  CopyVersion(obj, stored, true);
  return client.Update(obj);
}

Result<Unstructured> CreateIfNotExist(Client& client, Unstructured obj,
                                      const kube::WriteOptions& options) {
  Unstructured copy = obj;
  TQ_ASSIGN_OR_RETURN(bool exists, GetIfExists(client, copy));
  // An existing object is returned as stored, without being compared with the one passed in.
  if (exists) return copy;
  return client.Create(obj, options);
}

Result<Unstructured> CreateOrUpdateSecret(Client& client, Unstructured secret) {
  auto created = client.Create(secret);
  if (created) return created;
  // Creating comes first and the lookup only follows a conflict, which saves a request when the
  // secret is new. Any other failure is returned.
  if (!kube::IsAlreadyExists(created.error())) return created.error();
  Unstructured stored = secret;
  auto got = client.Get(secret.GetGroupVersionKind(), secret.GetNamespace(), secret.GetName());
  if (!got) return got.error();
  stored = std::move(*got);
  // Taken from the copy just read, so a change made between that read and the update is refused by
  // the server.
  CopyVersion(secret, stored, true);
  return client.Update(secret);
}

Result<void> EnsureNamespace(Client& client, Unstructured* ns) {
  if (ns == nullptr) return Error("no namespace defined");
  // The kind is written into the caller's own object, so it need not be set beforehand.
  ns->SetAPIVersion("v1");
  ns->SetKind("Namespace");
  Unstructured stored = Blank(*ns);
  TQ_ASSIGN_OR_RETURN(bool exists, GetIfExists(client, stored));
  if (!exists) {
    auto r = client.Create(*ns);
    if (!r) return r.error();
    return Ok();
  }
  const JsonDoc& m = stored.Object()["metadata"];
  // A namespace being deleted still exists but accepts no new objects, so it is reported as a 410
  // status error instead of being patched.
  if (m.contains("deletionTimestamp") && !m["deletionTimestamp"].is_null()) {
    kube::Status s;
    s.type_meta = {"Status", "v1"};
    s.status = kube::kStatusFailure;
    s.code = 410;
    s.reason = kube::kReasonExpired;
    s.message = "namespace terminating";
    return kube::NewStatusError(std::move(s));
  }
  // Only the labels and annotations given are added or changed: those that
  // others put on a shared namespace (istio-injection=enabled) stay.
  JsonDoc meta = JsonDoc::object();
  for (const char* key : {"labels", "annotations"}) {
    const JsonDoc& want = ns->Object()["metadata"].value(key, JsonDoc::object());
    const JsonDoc& have = m.value(key, JsonDoc::object());
    if (!want.is_object()) continue;
    for (const auto& [k, v] : want.items()) {
      // Key and value are compared, so the patch holds just the differences. With a stored label
      // a=1 and wanted labels a=1 and b=2, only b is sent.
      if (!have.is_object() || !have.contains(k) || have[k] != v) meta[key][k] = v;
    }
  }
  // Nothing differs, so no request is made and repeated calls leave the namespace as it is.
  if (meta.empty()) return Ok();
  JsonDoc patch = {{"metadata", meta}};
  auto r =
      client.Patch(ns->GetGroupVersionKind(), "", ns->GetName(), kube::kMergePatch, patch.dump());
  if (!r) return r.error();
  return Ok();
}

Result<void> EnsureOwnerReference(Unstructured& obj, const Unstructured& owner,
                                  bool block_owner_deletion) {
  std::string ons = obj.GetNamespace(), wns = owner.GetNamespace();
  // Two namespaced objects must share a namespace, because the garbage collector does not follow
  // owners across namespaces.
  if (!ons.empty() && !wns.empty() && ons != wns) {
    return Errorf(
        "failed to set owner reference, namespaced objects must specify cluster-scoped owners, "
        "or namespaced owners in the same namespace. (object namespace: {}, owner namespace: {})",
        ons, wns);
  }
  // Two forms are allowed here: a namespaced object with an owner in the same namespace or
  // cluster-scoped, and a cluster-scoped object with a cluster-scoped owner. What remains is a
  // cluster-scoped object with a namespaced owner, which is refused.
  if (!ons.empty() || wns.empty()) {
    AddOwnerReference(obj, owner, block_owner_deletion);
    return Ok();
  }
  return Errorf(
      "failed to set owner reference, cluster-scoped objects must specify cluster-scoped owners "
      "(owner namespace: {})",
      wns);
}

void AddOwnerReference(Unstructured& obj, const Unstructured& owner, bool block_owner_deletion) {
  // Makes repeated calls harmless. An entry that is already there is kept as it is, even if the
  // blocking flag now differs.
  if (HasOwnerReference(obj, owner)) return;
  JsonDoc& refs = obj.Object()["metadata"]["ownerReferences"];
  if (!refs.is_array()) refs = JsonDoc::array();
  refs.push_back({{"apiVersion", owner.GetAPIVersion()},
                  {"kind", owner.GetKind()},
                  {"name", owner.GetName()},
                  {"uid", owner.Object()["metadata"].value("uid", "")},
                  {"blockOwnerDeletion", block_owner_deletion}});
}

bool HasOwnerReference(const Unstructured& obj, const Unstructured& owner) {
  const JsonDoc& m = obj.Object().value("metadata", JsonDoc::object());
  if (!m.contains("ownerReferences") || !m["ownerReferences"].is_array()) return false;
  std::string uid = owner.Object().value("metadata", JsonDoc::object()).value("uid", "");
  for (const auto& r : m["ownerReferences"]) {
    // Owners are matched by uid alone, so an owner deleted and recreated under the same name
    // counts as a different one.
    if (r.value("uid", "") == uid) return true;
  }
  return false;
}

std::string GetRuntimeSelfLink(const Unstructured& obj) {
  kube::GroupVersionKind gvk = obj.GetGroupVersionKind();
  std::string kind = gvk.kind;
  for (auto& c : kind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A Deployment named web gives "apps/v1/deployment/web" and a Service gives
  // "core/v1/service/web". The namespace is not part of the text.
  return fmt::format("{}/{}/{}/{}", gvk.group.empty() ? "core" : gvk.group, gvk.version, kind,
                     obj.GetName());
}

std::string GetUnstructuredSelfLink(const Unstructured& obj) { return GetRuntimeSelfLink(obj); }

Result<bool> CheckDeploymentMinReplicas(Client& client, const std::string& ns,
                                        const std::string& name) {
  Unstructured d;
  d.SetGroupVersionKind({"apps", "v1", "Deployment"});
  d.SetNamespace(ns);
  d.SetName(name);
  TQ_ASSIGN_OR_RETURN(bool exists, GetIfExists(client, d));
  if (!exists) return false;
  const JsonDoc& st = d.Object().value("status", JsonDoc::object());
  if (!st.is_object() || !st.contains("conditions")) return false;
  for (const auto& c : st["conditions"]) {
    if (c.value("reason", "") != "MinimumReplicasAvailable") continue;
    // The first condition with this reason decides. The counts are checked as well, and a count
    // absent from the status reads as 0 and so as not ready.
    return c.value("status", "") == "True" && st.value("readyReplicas", 0) > 0 &&
           st.value("availableReplicas", 0) > 0;
  }
  return false;
}

Result<bool> CheckServiceMinEndpoints(Client& client, const std::string& ns,
                                      const std::string& name, int minimum) {
  Unstructured e;
  e.SetGroupVersionKind({"", "v1", "Endpoints"});
  e.SetNamespace(ns);
  e.SetName(name);
  TQ_ASSIGN_OR_RETURN(bool exists, GetIfExists(client, e));
  if (!exists) return false;
  const JsonDoc& subsets = e.Object().value("subsets", JsonDoc::array());
  // Without any subset the answer is false even when the minimum is 0.
  if (!subsets.is_array() || subsets.empty()) return false;
  const JsonDoc& addrs = subsets[0].value("addresses", JsonDoc::array());
  // The addresses of the first subset are counted: two of them satisfy a minimum of 2 but not of
  // 3.
  return addrs.is_array() && static_cast<int>(addrs.size()) >= minimum;
}

Result<bool> CheckServiceExposed(Client& client, const std::string& ns, const std::string& name) {
  Unstructured s;
  s.SetGroupVersionKind(kService);
  s.SetNamespace(ns);
  s.SetName(name);
  TQ_ASSIGN_OR_RETURN(bool exists, GetIfExists(client, s));
  if (!exists) return false;
  const JsonDoc& st = s.Object().value("status", JsonDoc::object());
  const JsonDoc& lb =
      st.is_object() ? st.value("loadBalancer", JsonDoc::object()) : JsonDoc::object();
  const JsonDoc& ingress =
      lb.is_object() ? lb.value("ingress", JsonDoc::array()) : JsonDoc::array();
  if (!ingress.is_array() || ingress.empty()) return false;
  // Load balancers publish either a host name or an IP address, so one of them on the first entry
  // is enough.
  return !ingress[0].value("hostname", "").empty() || !ingress[0].value("ip", "").empty();
}

Result<std::vector<Unstructured>> ListServices(Client& client, const std::string& ns) {
  TQ_ASSIGN_OR_RETURN(JsonDoc list, client.List(kService, ns));
  std::vector<Unstructured> out;
  // The items are moved out of the list, which is not used again. A response without items gives
  // an empty vector.
  for (auto& item : list["items"]) out.emplace_back(std::move(item));
  return out;
}

Result<std::vector<Unstructured>> ListServicesByTypes(Client& client, const std::string& ns,
                                                      const std::vector<std::string>& types) {
  // No types means no matches, so the request is skipped.
  if (types.empty()) return std::vector<Unstructured>{};
  TQ_ASSIGN_OR_RETURN(auto all, ListServices(client, ns));
  std::vector<Unstructured> out;
  for (auto& s : all) {
    std::string type = s.Object().value("spec", JsonDoc::object()).value("type", "");
    // Matches are moved out of the full list in their original order. A service without a type
    // reads as an empty text and matches only if that was asked for.
    if (std::find(types.begin(), types.end(), type) != types.end()) out.push_back(std::move(s));
  }
  return out;
}

}  // namespace tq::utils::kubernetes
