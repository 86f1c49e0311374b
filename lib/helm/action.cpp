/*
 * Carries out install, upgrade, rollback, uninstall and status for chart releases against a
 * cluster. A chart is rendered to manifest text and hooks, Build maps that text to Resource
 * entries, and these are created, patched or deleted through the client that Configuration opens
 * on demand. Release records track the progress: install, upgrade and rollback store a pending
 * record before they touch the release's resources and then mark it deployed or failed.
 * Configuration holds the shared client, record storage, capabilities and clock, so Init or
 * SetClientOnly must come before a Run call uses them.
 */
#include "lib/helm/action.h"

#include <re2/re2.h>

#include <algorithm>
#include <set>

#include "lib/base/clock.h"
#include "lib/base/retry.h"
#include "lib/base/semver.h"
#include "lib/base/strings.h"
#include "lib/helm/engine.h"
#include "lib/helm/internal.h"
#include "lib/json/json.h"
#include "lib/kube/client.h"
#include "lib/kube/rest_config.h"
#include "lib/kube/status.h"
#include "lib/kube/strategic_merge.h"
#include "lib/yaml/yaml.h"

namespace tq::helm {

// Builds a new error from the text of `err` with a ChartFault payload, the mark IsChartFault looks
// for. The code below wraps faults in templates, manifests and dependencies this way and passes
// cluster errors on unmarked, so callers can tell the two apart.
Error AsChartFault(const Error& err) { return Error::WithPayload(err.Text(), ChartFault{}); }
bool IsChartFault(const Error& err) { return As<ChartFault>(err) != nullptr; }

using namespace ::tq::strings;  // NOLINT
namespace {

using json::Value;
using std::chrono::nanoseconds;

constexpr std::string_view kNotesSuffix = "NOTES.txt";
constexpr auto kPollInterval = std::chrono::seconds(2);

// Walks nested objects key by key and falls back to `def` when a step is not an object, a key is
// absent or the final value is not a number. With {"spec", "replicas"} and a default of 1, an
// object without a spec gives 1.
int64_t Int(const Value& v, std::initializer_list<const char*> path, int64_t def) {
  const Value* cur = &v;
  for (const char* k : path) {
    if (!cur->is_object()) return def;
    auto it = cur->find(k);
    if (it == cur->end()) return def;
    cur = &*it;
  }
  return cur->is_number() ? cur->get<int64_t>() : def;
}

// One object of a manifest, mapped to its API resource.
struct Resource {
  // The object as it will be sent; SetMetadata and Build change it in place, while the manifest
  // text in the release record stays as rendered.
  kube::Unstructured obj;
  kube::APIResource api;
  std::string ns, name, kind;
  // Identity used to match objects between two manifests. The API version is left out, so a
  // Deployment moved from apps/v1beta1 to apps/v1 still has the key "apps/Deployment/prod/web" and
  // is updated rather than deleted and created anew. Core kinds start with an empty group, as in
  // "/Service/prod/web".
  std::string Key() const { return api.group + "/" + kind + "/" + ns + "/" + name; }
  std::string Describe() const {
    return fmt::format("{} {} in namespace {}", kind, internal::Quote(name), internal::Quote(ns));
  }
};
using ResourceList = std::vector<Resource>;

// Turns manifest text into resources and stops at the first document that fails. Malformed
// documents are marked as chart faults; failures to connect or to map a kind are not, since they
// depend on the cluster.
Result<ResourceList> Build(Configuration& cfg, std::string_view manifest) {
  ResourceList out;
  for (auto& doc : SplitManifests(manifest)) {
    auto v = yaml::ToValue(doc);
    if (!v) return AsChartFault(Wrap(v.error(), "error parsing"));
    // A document holding nothing but comments or blank lines parses to null and is skipped.
    if (v->is_null()) continue;
    if (!v->is_object()) return AsChartFault(Error("error parsing: the document is not an object"));
    kube::Unstructured u(std::move(*v));
    auto gvk = u.GetGroupVersionKind();
    if (gvk.kind.empty() || gvk.version.empty()) {
      return AsChartFault(
          Errorf("error validating data: apiVersion or kind not set in {}", u.GetName()));
    }
    // The client is asked for inside the loop, so a manifest without objects gives an empty list
    // even when there is no cluster connection.
    TQ_ASSIGN_OR_RETURN(kube::Client * c, cfg.Client());
    auto api = c->ResourceFor(gvk);
    if (!api) {
      return Errorf(
          "resource mapping not found for name: {} namespace: {} from \"\": {}\nensure CRDs are "
          "installed first",
          internal::Quote(u.GetName()), internal::Quote(u.GetNamespace()), api.error().Text());
    }
    Resource r{u, *api, u.GetNamespace(), u.GetName(), gvk.kind};
    // The namespace is settled here because Key, Get and Delete use r.ns. A namespaced object
    // without one takes the configured namespace, in the object too; for a cluster-scoped kind
    // r.ns is emptied, so a stray namespace in the manifest cannot make two keys of one object
    // differ.
    if (api->namespaced && r.ns.empty()) {
      r.ns = cfg.Namespace();
      r.obj.SetNamespace(r.ns);
    } else if (!api->namespaced) {
      r.ns.clear();
    }
    out.push_back(std::move(r));
  }
  return out;
}

// Stamps the objects with the label and the two annotations that CheckOwnership later looks for on
// live objects. It must run before they are sent, or a later install or upgrade could not
// recognise them as belonging to this release. Missing or malformed maps are replaced by empty
// ones first.
void SetMetadata(ResourceList& list, const std::string& name, const std::string& ns) {
  for (auto& r : list) {
    Value& meta = r.obj.Object()["metadata"];
    if (!meta.is_object()) meta = Value::object();
    if (!meta["labels"].is_object()) meta["labels"] = Value::object();
    if (!meta["annotations"].is_object()) meta["annotations"] = Value::object();
    meta["labels"]["app.kubernetes.io/managed-by"] = "Helm";
    meta["annotations"]["meta.helm.sh/release-name"] = name;
    meta["annotations"]["meta.helm.sh/release-namespace"] = ns;
  }
}

Result<void> RequireValue(const Value& m, const std::string& k, const std::string& v) {
  auto it = m.is_object() ? m.find(k) : m.end();
  if (!m.is_object() || it == m.end())
    return Errorf("missing key {}: must be set to {}", internal::Quote(k), internal::Quote(v));
  // A value that is not a string is read as empty text and so fails the comparison with the
  // nonempty values that must be there.
  std::string actual = it->is_string() ? it->get<std::string>() : "";
  if (actual != v)
    return Errorf("key {} must equal {}: current value is {}", internal::Quote(k),
                  internal::Quote(v), internal::Quote(actual));
  return Ok();
}

// Checks the three marks set by SetMetadata and gathers the failures into one message, so a user
// sees each wrong or missing mark at once instead of one per attempt.
Result<void> CheckOwnership(const Value& obj, const std::string& name, const std::string& ns) {
  const Value meta = obj.value("metadata", Value::object());
  const Value labels = meta.value("labels", Value::object());
  const Value ann = meta.value("annotations", Value::object());
  std::string err;
  if (auto r = RequireValue(labels, "app.kubernetes.io/managed-by", "Helm"); !r)
    err += "; label validation error: " + r.error().Text();
  if (auto r = RequireValue(ann, "meta.helm.sh/release-name", name); !r)
    err += "; annotation validation error: " + r.error().Text();
  if (auto r = RequireValue(ann, "meta.helm.sh/release-namespace", ns); !r)
    err += "; annotation validation error: " + r.error().Text();
  if (!err.empty()) return Error("invalid ownership metadata" + err);
  return Ok();
}

// Resources that exist already: those of this release are adopted, any
// other is refused.
Result<ResourceList> ExistingResourceConflict(Configuration& cfg, const ResourceList& list,
                                              const std::string& name, const std::string& ns) {
  TQ_ASSIGN_OR_RETURN(kube::Client * c, cfg.Client());
  ResourceList adopt;
  for (const auto& r : list) {
    auto live = c->Get(r.obj.GetGroupVersionKind(), r.ns, r.name);
    if (!live) {
      // An object that is not there yet is no conflict; it is left out of the result and will be
      // created.
      if (kube::IsNotFound(live.error())) continue;
      return Wrap(live.error(), "could not get information about the resource " + r.Describe());
    }
    if (auto own = CheckOwnership(live->Object(), name, ns); !own) {
      return Errorf("{} exists and cannot be imported into the current release: {}", r.Describe(),
                    own.error().Text());
    }
    // What is returned is the chart's own version of the object, not the live one. Callers use it
    // as the "original" in UpdateAll, where original and target then agree, so the patch removes
    // no field and only brings differing live fields to the target's values.
    adopt.push_back(r);
  }
  return adopt;
}

// Stops at the first failure and leaves the objects created before it in the cluster.
Result<void> CreateAll(Configuration& cfg, const ResourceList& list) {
  TQ_ASSIGN_OR_RETURN(kube::Client * c, cfg.Client());
  for (const auto& r : list) {
    auto res = c->Create(r.obj);
    if (!res) return res.error();
  }
  return Ok();
}

// Tries the whole list even after a failure and returns what went wrong. An object that is already
// gone counts as deleted, so a repeated run does not fail on work done earlier.
std::vector<Error> DeleteAll(Configuration& cfg, const ResourceList& list) {
  std::vector<Error> errs;
  auto c = cfg.Client();
  if (!c) return {c.error()};
  for (const auto& r : list) {
    kube::DeleteOptions opts;
    // With background propagation the API server removes the object itself first and dependents,
    // such as a Deployment's pods, are collected afterwards.
    opts.propagation_policy = "Background";
    auto res = (*c)->Delete(r.obj.GetGroupVersionKind(), r.ns, r.name, opts);
    if (!res && !kube::IsNotFound(res.error())) errs.push_back(res.error());
  }
  return errs;
}

std::string JoinErrors(const std::vector<Error>& errs) {
  std::string s;
  for (const auto& e : errs) s += (s.empty() ? "" : "; ") + e.Text();
  return s;
}

// Searches by Key, so API version and content play no part. The pointer returned refers into
// `list` and is valid only while that list is unchanged; null means no match.
const Resource* Find(const ResourceList& list, const Resource& r) {
  for (const auto& x : list)
    if (x.Key() == r.Key()) return &x;
  return nullptr;
}

struct Patch {
  std::string_view type;
  Value body;  // empty: nothing to change
};

// Built-in kinds take a strategic merge patch, so lists keyed by name (or
// port, or path) keep the entries other writers added; other kinds a JSON
// merge patch. A patch that would leave the live object as it is (one that
// only restates an order) is not sent.
Result<Patch> UpgradePatch(const Value& original, const Value& live, const Value& target) {
  // The schema is chosen from the target's apiVersion and kind; null means the kind has no
  // built-in schema and lists can only be replaced whole.
  const kube::PatchSchema* schema = kube::BuiltinPatchSchema(json::StringAt(target, "apiVersion"),
                                                             json::StringAt(target, "kind"));
  if (schema == nullptr) {
    return Patch{kube::kMergePatch, ThreeWayMergePatch(original, live, target)};
  }
  TQ_ASSIGN_OR_RETURN(Value body,
                      kube::CreateThreeWayStrategicMergePatch(original, target, live, *schema));
  if (!body.empty()) {
    // The patch is applied to the live object in memory to see whether it has an effect. If the
    // outcome equals the live object, the body is emptied, which UpdateAll reads as nothing to
    // send.
    TQ_ASSIGN_OR_RETURN(Value after, kube::StrategicMergePatch(live, body, *schema));
    if (after == live) body = Value::object();
  }
  return Patch{kube::kStrategicMergePatch, std::move(body)};
}

// Brings the cluster from `original` to `target`: absent objects are created, present ones patched
// or replaced, and objects found in `original` alone are deleted at the end. With original {A, B}
// and target {B, C}, B is patched, C is created if absent, and then A is deleted.
Result<void> UpdateAll(Configuration& cfg, const ResourceList& original, const ResourceList& target,
                       bool force) {
  TQ_ASSIGN_OR_RETURN(kube::Client * c, cfg.Client());
  std::vector<std::string> update_errors;
  for (const auto& t : target) {
    auto gvk = t.obj.GetGroupVersionKind();
    auto live = c->Get(gvk, t.ns, t.name);
    if (!live) {
      // A failed lookup or create ends the run at once, whereas failed patches and replacements
      // are gathered so that the remaining objects are still attempted.
      if (!kube::IsNotFound(live.error()))
        return Wrap(live.error(), "could not get information about the resource");
      auto created = c->Create(t.obj);
      if (!created) return Wrap(created.error(), "failed to create resource");
      cfg.Log(
          fmt::format("Created a new {} called {} in {}", t.kind, internal::Quote(t.name), t.ns));
      continue;
    }
    const Resource* orig = Find(original, t);
    // An object that is live but has no original would be changed without knowing which fields the
    // release set. Callers therefore append the objects approved by ExistingResourceConflict to
    // `original` first.
    if (orig == nullptr) {
      return Errorf("no {} with the name {} found", t.kind, internal::Quote(t.name));
    }
    if (force) {
      // Works on a copy so that the target keeps no resourceVersion. The live version is sent
      // along because the API server then refuses the update with a conflict if someone changed
      // the object after it was read.
      kube::Unstructured replace = t.obj;
      replace.Object()["metadata"]["resourceVersion"] =
          live->Object()["metadata"].value("resourceVersion", "");
      auto res = c->Update(replace);
      if (!res) update_errors.push_back(Wrap(res.error(), "failed to replace object").Text());
      continue;
    }
    auto patch = UpgradePatch(orig->obj.Object(), live->Object(), t.obj.Object());
    if (!patch) {
      update_errors.push_back(
          Wrapf(patch.error(), "cannot patch {} with kind {}", internal::Quote(t.name), t.kind)
              .Text());
      continue;
    }
    if (patch->body.empty()) {
      cfg.Log(fmt::format("Looks like there are no changes for {} {}", t.kind,
                          internal::Quote(t.name)));
      continue;
    }
    auto res = c->Patch(gvk, t.ns, t.name, patch->type, patch->body.dump());
    if (!res) {
      update_errors.push_back(
          Wrapf(res.error(), "cannot patch {} with kind {}", internal::Quote(t.name), t.kind)
              .Text());
    }
  }
  // Returning here keeps the deletions below from running after a failed update, so objects
  // dropped from the chart stay while the new state is incomplete.
  if (!update_errors.empty()) return Error(Join(update_errors, " && "));
  for (const auto& o : original) {
    if (Find(target, o) != nullptr) continue;
    auto live = c->Get(o.obj.GetGroupVersionKind(), o.ns, o.name);
    // Clean-up does not fail the operation: an object that cannot be read is passed over, and a
    // failed delete is just logged.
    if (!live) continue;
    auto ann = live->GetAnnotations();
    // The policy is read from the live object, so an annotation added in the cluster after the
    // last deployment also protects it.
    if (ann["helm.sh/resource-policy"] == "keep") continue;
    kube::DeleteOptions opts;
    opts.propagation_policy = "Background";
    auto d = c->Delete(o.obj.GetGroupVersionKind(), o.ns, o.name, opts);
    if (!d) cfg.Log("Failed to delete " + o.name + ", err: " + d.error().Text());
  }
  return Ok();
}

// Whether a live object is ready, as the tool's waiter judges it.
Result<bool> IsReady(const Value& obj, const std::string& kind, bool with_jobs) {
  // Replaces a missing status by an empty object, so the counts below fall back to their defaults
  // for an object that no controller has handled yet.
  const Value status = obj.value("status", Value::object());
  // Returns the status text of the first condition of that type, or empty text if there is none,
  // which equals neither "True" nor "False".
  auto condition = [&](const std::string& type) -> std::string {
    for (const auto& c : status.value("conditions", Value::array())) {
      if (c.is_object() && c.value("type", "") == type) return c.value("status", "");
    }
    return "";
  };
  auto replicas = [&]() { return Int(obj, {"spec", "replicas"}, 1); };
  // How many replicas may be missing while the workload still counts as ready. A percentage is
  // rounded down: "25%" of 10 is 250 / 100 = 2. Without a setting it is 1 for a DaemonSet and a
  // quarter of the total otherwise, so 3 replicas tolerate none missing. A string without a
  // percent sign gives 0.
  auto max_unavailable = [&](int64_t total) -> int64_t {
    const Value* mu = nullptr;
    const Value spec = obj.value("spec", Value::object());
    // Deployments keep this setting under `strategy`, DaemonSets under `updateStrategy`; the first
    // one present is used.
    Value strategy = spec.value("strategy", spec.value("updateStrategy", Value::object()));
    Value ru = strategy.value("rollingUpdate", Value::object());
    if (ru.contains("maxUnavailable")) mu = &ru["maxUnavailable"];
    if (mu == nullptr) return kind == "DaemonSet" ? 1 : total / 4;
    if (mu->is_number()) return mu->get<int64_t>();
    if (mu->is_string()) {
      std::string s = mu->get<std::string>();
      if (!s.empty() && s.back() == '%') {
        return total * std::atoll(s.substr(0, s.size() - 1).c_str()) / 100;
      }
    }
    return 0;
  };
  if (kind == "Pod") return condition("Ready") == "True";
  if (kind == "Job") {
    // Unless the caller asked to wait for jobs, a Job counts as ready as soon as it exists.
    if (!with_jobs) return true;
    int64_t backoff = Int(obj, {"spec", "backoffLimit"}, 6);
    // With the default limit of 6 the seventh failed pod makes this an error instead of "not ready
    // yet", as the Job will not recover by waiting.
    if (Int(status, {"failed"}, 0) > backoff) return Error("job is failed");
    return Int(status, {"succeeded"}, 0) >= Int(obj, {"spec", "completions"}, 1);
  }
  if (kind == "Deployment") {
    // A paused Deployment does not roll out, so waiting for updated replicas could last until the
    // timeout.
    if (obj.value("spec", Value::object()).value("paused", false)) return true;
    // With 4 replicas and no setting, 4 - 4 / 4 = 3 must be both ready and updated. The generation
    // check comes with it because, until the controller has observed the newest spec, the counts
    // in status still describe the previous one.
    int64_t want = replicas() - max_unavailable(replicas());
    return Int(status, {"observedGeneration"}, 0) >= Int(obj, {"metadata", "generation"}, 0) &&
           Int(status, {"readyReplicas"}, 0) >= want && Int(status, {"updatedReplicas"}, 0) >= want;
  }
  if (kind == "StatefulSet") {
    int64_t want = replicas();
    return Int(status, {"readyReplicas"}, 0) >= want && Int(status, {"updatedReplicas"}, 0) >= want;
  }
  if (kind == "DaemonSet") {
    // The total comes from status, since a DaemonSet has no replica count in its spec. For 5
    // scheduled nodes and the default tolerance of 1, 4 must be ready and updated.
    int64_t desired = Int(status, {"desiredNumberScheduled"}, 0);
    return Int(status, {"numberReady"}, 0) >= desired - max_unavailable(desired) &&
           Int(status, {"updatedNumberScheduled"}, 0) >= desired - max_unavailable(desired);
  }
  if (kind == "ReplicaSet" || kind == "ReplicationController")
    return Int(status, {"readyReplicas"}, 0) >= replicas();
  if (kind == "PersistentVolumeClaim") return json::StringAt(status, {"phase"}) == "Bound";
  if (kind == "Service") {
    std::string type = json::StringAt(obj, {"spec", "type"});
    // An ExternalName service is a DNS alias and gets no cluster IP, so this test has to come
    // before the one for an empty clusterIP. A headless service passes that one because its
    // clusterIP is the text "None".
    if (type == "ExternalName") return true;
    if (json::StringAt(obj, {"spec", "clusterIP"}).empty()) return false;
    if (type == "LoadBalancer") {
      // With external IPs given there is no need to wait for a balancer address. Indexing a const
      // object needs the key to exist; `spec` does, because the type was read from it.
      if (!obj["spec"].value("externalIPs", Value::array()).empty()) return true;
      Value ing = status.value("loadBalancer", Value::object()).value("ingress", Value());
      return ing.is_array() && !ing.empty();
    }
    return true;
  }
  if (kind == "CustomResourceDefinition") {
    // Rejected names end the wait as well: the definition conflicts with another one and waiting
    // would not establish it.
    return condition("Established") == "True" || condition("NamesAccepted") == "False";
  }
  // Kinds without a rule above are ready once they exist.
  return true;
}

// Polls until `done` answers true, the timeout passes ("context deadline
// exceeded", as the tool's waiter says) or the context ends.
Result<void> Poll(Configuration& cfg, const Context& ctx, nanoseconds timeout,
                  const std::function<Result<bool>()>& done, const Error& timeout_error) {
  return PollWithPolicy(ctx, cfg.clock(), RetryPolicy::Poll(kPollInterval, timeout), timeout_error,
                        [&](int) -> Result<bool> {
                          // The context is checked before each attempt so that a cancelled
                          // operation sends no further requests to the cluster.
                          TQ_TRY(ctx.Err());
                          return done();
                        });
}

// Each round starts again at the head of the list and ends at the first resource that is not
// ready. Success therefore means that the whole list was ready within one round, not that each
// resource was ready at some time. The timeout covers the list as a whole.
Result<void> WaitReady(Configuration& cfg, const Context& ctx, const ResourceList& list,
                       nanoseconds timeout, bool with_jobs) {
  cfg.Log(fmt::format("beginning wait for {} resources with timeout of {}s", list.size(),
                      std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
  return Poll(
      cfg, ctx, timeout,
      [&]() -> Result<bool> {
        TQ_ASSIGN_OR_RETURN(kube::Client * c, cfg.Client());
        for (const auto& r : list) {
          auto live = c->Get(r.obj.GetGroupVersionKind(), r.ns, r.name);
          if (!live) {
            // An object not visible yet is worth another round; other lookup errors are handed to
            // Poll.
            if (kube::IsNotFound(live.error())) return false;
            return live.error();
          }
          TQ_ASSIGN_OR_RETURN(bool ready, IsReady(live->Object(), r.kind, with_jobs));
          if (!ready) {
            cfg.Log(fmt::format("{} is not ready", r.Describe()));
            return false;
          }
        }
        return true;
      },
      Error(ErrDeadlineExceeded));
}

// Hooks: Jobs until complete, Pods until they succeed; others at once.
Result<void> WatchUntilReady(Configuration& cfg, const Context& ctx, const ResourceList& list,
                             nanoseconds timeout) {
  // Resources are watched one after another, each with the full timeout, so a hook with two Jobs
  // and a timeout of 300s can take up to about 600s.
  for (const auto& r : list) {
    if (r.kind != "Job" && r.kind != "Pod") continue;
    TQ_TRY(Poll(
        cfg, ctx, timeout,
        [&]() -> Result<bool> {
          TQ_ASSIGN_OR_RETURN(kube::Client * c, cfg.Client());
          auto live = c->Get(r.obj.GetGroupVersionKind(), r.ns, r.name);
          if (!live) return kube::IsNotFound(live.error()) ? Result<bool>(false) : live.error();
          const Value& o = live->Object();
          if (r.kind == "Pod") {
            std::string phase = json::StringAt(o, {"status", "phase"});
            if (phase == "Failed") return Errorf("pod {} failed", r.name);
            return phase == "Succeeded";
          }
          // If there are no conditions yet the default is null, which iterates as an empty
          // sequence, and the Job counts as unfinished.
          for (const auto& c2 : o.value("status", Value::object()).value("conditions", Value())) {
            // A condition counts only while its status is "True"; a "Failed" entry with status
            // "False" does not fail the hook.
            if (!c2.is_object() || c2.value("status", "") != "True") continue;
            if (c2.value("type", "") == "Complete") return true;
            if (c2.value("type", "") == "Failed")
              return Errorf("job {} failed: {}", r.name, c2.value("reason", ""));
          }
          return false;
        },
        Error("timed out waiting for the condition")));
  }
  return Ok();
}

// Done when no object of the list can be found any more. A delete request may be accepted while
// finalizers still hold the object, so code that reuses the names must wait here first.
Result<void> WaitForDelete(Configuration& cfg, const Context& ctx, const ResourceList& list,
                           nanoseconds timeout) {
  return Poll(
      cfg, ctx, timeout,
      [&]() -> Result<bool> {
        TQ_ASSIGN_OR_RETURN(kube::Client * c, cfg.Client());
        for (const auto& r : list) {
          auto live = c->Get(r.obj.GetGroupVersionKind(), r.ns, r.name);
          if (live) return false;
          if (!kube::IsNotFound(live.error())) return live.error();
        }
        return true;
      },
      Error(ErrDeadlineExceeded));
}

bool HasPolicy(const Hook& h, std::string_view policy) {
  return std::find(h.delete_policies.begin(), h.delete_policies.end(), policy) !=
         h.delete_policies.end();
}

Result<void> DeleteHookByPolicy(Configuration& cfg, const Context& ctx, const Hook& h,
                                std::string_view policy, nanoseconds timeout) {
  // Never delete CRDs this way.
  if (h.kind == "CustomResourceDefinition" || !HasPolicy(h, policy)) return Ok();
  // The objects are rebuilt from the hook's manifest, so this also removes leftovers of an earlier
  // run under the same names. Waiting for them to vanish lets the create that may follow succeed
  // instead of meeting an existing object.
  TQ_ASSIGN_OR_RETURN(auto list, Build(cfg, h.manifest));
  auto errs = DeleteAll(cfg, list);
  if (!errs.empty()) return Error(JoinErrors(errs));
  return WaitForDelete(cfg, ctx, list, timeout);
}

// Stores the record on a best-effort basis: a failure is logged and does not replace the outcome
// of the operation being recorded.
void RecordRelease(Configuration& cfg, const Release& r) {
  if (auto u = cfg.Releases()->Update(r); !u) {
    cfg.Log("warning: Failed to update release " + r.name + ": " + u.error().Text());
  }
}

// Runs the release's hooks for one event in sequence, each to completion before the next starts.
// Lower weights go first and names break ties: weights 5, -1, 0 run as -1, 0, 5. The first failure
// ends the sequence. Progress is written into `rel`, which callers go on to store.
Result<void> ExecHook(Configuration& cfg, const Context& ctx, Release& rel,
                      const std::string& event, nanoseconds timeout) {
  // These point into rel.hooks, so last_run and the default policy land in the release itself; the
  // vector must not be resized while they are in use.
  std::vector<Hook*> hooks;
  for (auto& h : rel.hooks)
    if (std::find(h.events.begin(), h.events.end(), event) != h.events.end()) hooks.push_back(&h);
  std::stable_sort(hooks.begin(), hooks.end(), [](const Hook* a, const Hook* b) {
    if (a->weight != b->weight) return a->weight < b->weight;
    return a->name < b->name;
  });
  for (size_t i = 0; i < hooks.size(); ++i) {
    Hook& h = *hooks[i];
    // A hook without a policy gets one that clears out the previous run's object, as a fixed name
    // could otherwise be created just once.
    if (h.delete_policies.empty()) h.delete_policies = {"before-hook-creation"};
    TQ_TRY(DeleteHookByPolicy(cfg, ctx, h, "before-hook-creation", timeout));
    auto list = Build(cfg, h.manifest);
    if (!list)
      return Wrapf(list.error(), "unable to build kubernetes object for {} hook {}", event, h.path);
    // Stored as "Running" before anything is created, so an interrupted operation leaves a trace
    // of the hook it was in. The "Unknown" set afterwards stays in memory until the create or the
    // watch decides the phase.
    h.last_run = HookExecution{NowText(cfg.Now()), "", "Running"};
    RecordRelease(cfg, rel);
    h.last_run.phase = "Unknown";
    if (auto c = CreateAll(cfg, *list); !c) {
      h.last_run.completed_at = NowText(cfg.Now());
      h.last_run.phase = "Failed";
      return Wrapf(c.error(), "warning: Hook {} {} failed", event, h.path);
    }
    auto w = WatchUntilReady(cfg, ctx, *list, timeout);
    h.last_run.completed_at = NowText(cfg.Now());
    if (!w) {
      h.last_run.phase = "Failed";
      // On failure this hook is cleaned up under its hook-failed policy, and the hooks before it,
      // which did succeed, under hook-succeeded. An error from that clean-up is returned in place
      // of the hook's own.
      if (auto d = DeleteHookByPolicy(cfg, ctx, h, "hook-failed", timeout); !d) return d.error();
      for (size_t j = 0; j < i; ++j)
        TQ_TRY(DeleteHookByPolicy(cfg, ctx, *hooks[j], "hook-succeeded", timeout));
      return w.error();
    }
    h.last_run.phase = "Succeeded";
  }
  // Hooks that succeeded are removed after the last one has finished, since a later hook may use
  // what an earlier one created, such as a service account. The loop runs backwards: with 3 hooks
  // it visits 2, 1, 0, and the test before the decrement keeps the unsigned index from wrapping.
  for (size_t i = hooks.size(); i-- > 0;)
    TQ_TRY(DeleteHookByPolicy(cfg, ctx, *hooks[i], "hook-succeeded", timeout));
  return Ok();
}

struct Rendered {
  std::vector<Hook> hooks;
  std::string manifest;
  std::string notes;
};

Result<Rendered> RenderResources(Configuration& cfg, const Chart& chart, const Value& top,
                                 const Capabilities& caps, bool interact, bool include_crds) {
  // Works in a fixed order: check the version constraint, render the files, take out the notes,
  // split the rest into hooks and ordinary objects, and join the latter into one manifest. Nothing
  // is created in the cluster here.
  Rendered out;
  std::string kv = json::StringAt(chart.metadata, {"kubeVersion"});
  if (!kv.empty()) {
    auto cons = semver::Constraints::Parse(kv);
    auto ver = semver::Parse(caps.kube_version);
    // The constraint is enforced only if both it and the cluster version can be parsed.
    if (cons && ver && !cons->Check(*ver)) {
      return AsChartFault(
          Errorf("chart requires kubeVersion: {} which is incompatible with Kubernetes {}", kv,
                 caps.kube_version));
    }
  }
  RenderOptions ro;
  // A render that failed while asking the cluster is the cluster's failure.
  bool asked = false;
  // Without `interact` no lookup function is set here, so neither the connection nor the objects
  // of a cluster reach the templates.
  if (interact) {
    ro.lookup = [&cfg, &asked](const std::string& api_version, const std::string& kind,
                               const std::string& ns, const std::string& name) -> Result<Value> {
      // Set before the client is requested, so a failed connection already counts as having asked
      // the cluster.
      asked = true;
      TQ_ASSIGN_OR_RETURN(kube::Client * c, cfg.Client());
      TQ_ASSIGN_OR_RETURN(auto gv, kube::ParseGroupVersion(api_version));
      kube::GroupVersionKind gvk{gv.group, gv.version, kind};
      auto api = c->ResourceFor(gvk);
      if (!api) {
        return Wrapf(api.error(), "unable to get apiresource from unstructured: {}/{}, Kind={}",
                     gv.group, gv.version, kind);
      }
      // A cluster-scoped kind has no namespace, so the one a template passed is dropped.
      std::string scope = api->namespaced ? ns : "";
      if (!name.empty()) {
        auto obj = c->Get(gvk, scope, name);
        if (!obj) {
          // A missing object is an ordinary answer and becomes an empty object, which templates
          // can test for. An empty name asks for a list instead.
          if (kube::IsNotFound(obj.error())) return Value::object();
          return obj.error();
        }
        return obj->Object();
      }
      return c->List(gvk, scope);
    };
  }
  auto files = Render(chart, top, ro);
  if (!files) return asked ? files.error() : AsChartFault(files.error());
  std::string notes_name = chart.name + "/templates/NOTES.txt";
  // Notes are plain text and must be removed before SortManifests reads the files as manifests.
  // Those of the top chart are kept; for a chart "web", "web/templates/NOTES.txt" is kept and
  // "web/charts/db/templates/NOTES.txt" is dropped. Erasing returns the next iterator, so the loop
  // advances by hand only in the other branch.
  for (auto it = files->begin(); it != files->end();) {
    if (it->first.size() >= kNotesSuffix.size() &&
        it->first.compare(it->first.size() - kNotesSuffix.size(), kNotesSuffix.size(),
                          kNotesSuffix) == 0) {
      if (it->first == notes_name) out.notes = it->second;
      it = files->erase(it);
    } else {
      ++it;
    }
  }
  auto sorted = SortManifests(*files, SortOrder::kInstall);
  if (!sorted) return AsChartFault(sorted.error());
  // CRDs go ahead of the sorted objects because objects of the new kinds depend on them.
  if (include_crds) {
    for (const auto& crd : chart.CRDFiles())
      out.manifest += "---\n# Source: " + crd.name + "\n" + crd.data + "\n";
  }
  for (const auto& m : sorted->generic)
    out.manifest += "---\n# Source: " + m.name + "\n" + m.content + "\n";
  // Hooks are kept apart from the manifest, so UpdateAll and uninstall's deletion do not handle
  // them; ExecHook and the delete policies do.
  out.hooks = std::move(sorted->hooks);
  return out;
}

// Creates the CRDs and then waits for the new ones together. It has to finish before the chart's
// own objects are built, as Build fails for a kind the API server does not serve yet.
Result<void> InstallCRDs(Configuration& cfg, const Context& ctx, const std::vector<File>& crds) {
  ResourceList created;
  for (const auto& f : crds) {
    TQ_ASSIGN_OR_RETURN(auto list, Build(cfg, f.data));
    TQ_ASSIGN_OR_RETURN(kube::Client * c, cfg.Client());
    for (auto& r : list) {
      auto res = c->Create(r.obj);
      if (!res) {
        // An existing CRD is left exactly as it is and is not waited for either.
        if (kube::IsAlreadyExists(res.error())) {
          cfg.Log("CRD " + r.name + " is already present. Skipping.");
          continue;
        }
        return Wrapf(res.error(), "failed to install CRD {}", f.name);
      }
      created.push_back(r);
    }
  }
  if (!created.empty()) {
    // A CRD's kind can be used once it is established, which IsReady checks. Discovery data is
    // then reset so that the next mapping sees the new kinds; with no CRD created, both steps are
    // skipped.
    TQ_TRY(WaitReady(cfg, ctx, created, std::chrono::seconds(60), false));
    TQ_ASSIGN_OR_RETURN(kube::Client * c, cfg.Client());
    c->ResetDiscovery();
  }
  return Ok();
}

std::string MergeDescription(const std::string& given, const std::string& def) {
  return given.empty() ? def : given;
}

}  // namespace

Result<void> ValidateReleaseName(const std::string& name) {
  // Compiled on the first call and kept for the life of the process.
  static const re2::RE2* re =
      new re2::RE2(R"(^[a-z0-9]([-a-z0-9]*[a-z0-9])?(\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*$)");
  if (name.empty()) return Error("no name provided");
  // Lowercase letters, digits, dashes and dots pass, but each part between dots must start and end
  // with a letter or digit: "web-1.eu" passes, while "-web", "Web" and "a..b" do not. A name of 53
  // characters is accepted, one of 54 is not.
  if (name.size() > 53 || !re2::RE2::FullMatch(name, *re)) {
    return Error(
        "invalid release name, must match regex "
        "^[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*$ and the length must "
        "not be longer than 53");
  }
  return Ok();
}

json::Value ThreeWayMergePatch(const json::Value& original, const json::Value& live,
                               const json::Value& target) {
  // Builds a JSON merge patch, in which null deletes a key. With original {a:1, b:2}, live {a:1,
  // b:2, c:3} and target {a:5} it gives {b:null, a:5}; c stays, as this release did not set it.
  Value patch = Value::object();
  static const Value kEmpty = Value::object();
  const Value& o = original.is_object() ? original : kEmpty;
  const Value& l = live.is_object() ? live : kEmpty;
  for (auto it = o.begin(); it != o.end(); ++it) {
    // Deletes a key only if the release set it before, no longer wants it, and it is still there
    // to delete.
    if (!target.contains(it.key()) && l.contains(it.key())) patch[it.key()] = nullptr;
  }
  if (!target.is_object()) return patch;
  for (auto it = target.begin(); it != target.end(); ++it) {
    auto lv = l.find(it.key());
    // Objects on both sides are compared field by field, so fields that others added inside them
    // survive. Anything else, arrays included, is replaced whole when it differs. An empty
    // sub-patch is left out, so an empty result means there is nothing to change.
    if (it->is_object() && lv != l.end() && lv->is_object()) {
      auto ov = o.find(it.key());
      Value sub = ThreeWayMergePatch(ov != o.end() ? *ov : kEmpty, *lv, *it);
      if (!sub.empty()) patch[it.key()] = std::move(sub);
    } else if (lv == l.end() || *lv != *it) {
      patch[it.key()] = *it;
    }
  }
  return patch;
}

// --- Configuration

Result<void> Configuration::Init(std::shared_ptr<RESTClientGetter> getter, std::string ns,
                                 const std::string& driver, LogFunc log) {
  getter_ = std::move(getter);
  // The cached client and capabilities came from the previous getter and must not outlive it.
  client_.reset();
  caps_.reset();
  namespace_ = std::move(ns);
  log_ = std::move(log);
  // A clock set before Init is kept; otherwise the real one is used.
  if (clock_ == nullptr) clock_ = &RealClock();
  // Both functions capture `this`, so the configuration must stay at its address as long as its
  // storage is in use. The client is requested when a driver calls the source, so Init itself does
  // not connect.
  ClientSource source = [this]() { return Client(); };
  NowFunc now = [this]() { return Now(); };
  if (driver.empty() || driver == "secret" || driver == "secrets") {
    releases_ = std::make_unique<Storage>(NewSecretsDriver(source, namespace_, now));
  } else if (driver == "configmap" || driver == "configmaps") {
    releases_ = std::make_unique<Storage>(NewConfigMapsDriver(source, namespace_, now));
  } else if (driver == "memory") {
    // An existing memory store is kept across calls, because a new one would lose the records of
    // earlier operations.
    if (!releases_ || releases_->driver().Name() != "Memory")
      releases_ = std::make_unique<Storage>(NewMemoryDriver(namespace_));
  } else if (driver == "sql") {
    return Error(
        "unsupported driver \"sql\": release records are kept in secrets, configmaps or memory");
  } else {
    return Errorf("unknown driver {}", internal::Quote(driver));
  }
  return Ok();
}

// Swaps in an empty memory store and drops the connection. From then on Client() fails, so
// operations that need the cluster return an error instead of reaching it.
void Configuration::SetClientOnly(const std::string& ns) {
  releases_ = std::make_unique<Storage>(NewMemoryDriver(ns));
  getter_.reset();
  client_.reset();
}

// Connects on first use and hands out the same client afterwards. The configuration owns it; the
// pointer becomes invalid when Init or SetClientOnly resets it.
Result<kube::Client*> Configuration::Client() {
  if (client_) return client_.get();
  if (!getter_) return Error("no cluster connection: the render is client-only");
  TQ_ASSIGN_OR_RETURN(client_, getter_->ToDiscoveryClient());
  return client_.get();
}

Result<void> Configuration::IsReachable() {
  TQ_ASSIGN_OR_RETURN(kube::Client * c, Client());
  auto v = c->ServerVersion();
  if (!v) return Wrap(v.error(), "Kubernetes cluster unreachable");
  return Ok();
}

Result<Capabilities> Configuration::GetCapabilities() {
  // Kept until the next Init, so kinds added later do not show up. Install::Run therefore creates
  // its CRDs before it asks.
  if (caps_) return *caps_;
  TQ_ASSIGN_OR_RETURN(kube::Client * c, Client());
  auto v = c->ServerVersion();
  if (!v) return Wrap(v.error(), "could not get server version from Kubernetes");
  Capabilities caps;
  caps.kube_version = v->value("gitVersion", "");
  if (auto d = c->Discover(); !d)
    return Wrap(d.error(), "could not get apiVersions from Kubernetes");
  std::set<std::string> seen;
  for (const auto& r : c->KnownResources()) {
    // Templates can test for a version or for a kind within it, so both forms are listed:
    // "apps/v1" and "apps/v1/Deployment", or "v1" and "v1/Pod" for the core group. The set removes
    // repeats while the vector keeps the order in which they were first seen.
    std::string gv = r.group.empty() ? r.version : r.group + "/" + r.version;
    if (seen.insert(gv).second) caps.api_versions.push_back(gv);
    std::string gvk = gv + "/" + r.kind;
    if (seen.insert(gvk).second) caps.api_versions.push_back(gvk);
  }
  caps_ = caps;
  return caps;
}

void Configuration::Log(const std::string& line) const {
  if (log_) log_(line);
}

TimePoint Configuration::Now() const { return (clock_ ? *clock_ : RealClock()).Now(); }

// --- Install

Result<Release> Install::Run(const Context& ctx, const Chart& chart_in, const Value& values) {
  // A client-only render skips the probe, as it has to work without a cluster.
  if (!client_only) TQ_TRY(cfg_.IsReachable());
  if (auto v = ValidateReleaseName(release_name); !v)
    return Wrapf(v.error(), "release name {}", internal::Quote(release_name));
  // Must come before the first use of the releases, so that a client-only run looks at an empty
  // memory store instead of the cluster's records.
  if (client_only) cfg_.SetClientOnly(namespace_);
  if (!dry_run) {
    auto h = cfg_.Releases()->History(release_name);
    if (h && !h->empty()) {
      auto last = std::max_element(h->begin(), h->end(), [](const Release& a, const Release& b) {
        return a.version < b.version;
      });
      // The newest revision decides. With `replace`, the name can be taken over after an uninstall
      // that kept its history or after a failed release; a deployed or pending one still blocks
      // it.
      bool reusable = replace && (last->info.status == kStatusUninstalled ||
                                  last->info.status == kStatusFailed);
      if (!reusable) return Error("cannot re-use a name that is still in use");
    }
  }
  // Dependencies are processed on a clone, so the caller's chart stays as it was passed.
  auto chart = chart_in.Clone();
  if (auto d = ProcessDependencies(*chart, values); !d) return AsChartFault(d.error());
  bool interact = !dry_run;
  auto crds = chart->CRDFiles();
  if (!client_only && !skip_crds && !crds.empty()) {
    if (dry_run) {
      cfg_.Log(
          "WARNING: This chart or one of its subcharts contains CRDs. Rendering may fail or "
          "contain inaccuracies.");
    } else {
      // Done before capabilities are read and templates rendered, so that both see the new kinds
      // and Build can map objects of them.
      TQ_TRY(InstallCRDs(cfg_, ctx, crds));
    }
  }
  Capabilities caps;
  if (client_only) {
    caps = client_capabilities;
  } else {
    TQ_ASSIGN_OR_RETURN(caps, cfg_.GetCapabilities());
  }
  ReleaseOptions ro{release_name, namespace_, 1, false, true};
  auto top = ToRenderValues(*chart, values, ro, caps);
  if (!top) return AsChartFault(top.error());
  Release rel;
  rel.name = release_name;
  rel.namespace_ = namespace_;
  rel.chart = chart;
  rel.config = values.is_object() ? values : Value::object();
  rel.version = 1;
  rel.info.first_deployed = rel.info.last_deployed = NowText(cfg_.Now());
  // Lookups are allowed for a real install alone; a dry run or client-only render gets no cluster
  // data.
  TQ_ASSIGN_OR_RETURN(auto rendered, RenderResources(cfg_, *chart, *top, caps,
                                                     interact && !client_only, include_crds));
  rel.hooks = std::move(rendered.hooks);
  rel.manifest = std::move(rendered.manifest);
  rel.info.notes = std::move(rendered.notes);
  rel.info.status = kStatusPendingInstall;
  rel.info.description = "Initial install underway";
  // Returns before Build, which needs a cluster to map kinds to resources.
  if (client_only) {
    rel.info.description = "Dry run complete";
    return rel;
  }
  TQ_ASSIGN_OR_RETURN(auto resources, Build(cfg_, rel.manifest));
  SetMetadata(resources, rel.name, rel.namespace_);
  // Checked before the release record is stored, so a foreign object of the same name ends the
  // install without leaving a release behind.
  auto conflict = ExistingResourceConflict(cfg_, resources, rel.name, rel.namespace_);
  if (!conflict) return Wrap(conflict.error(), "Unable to continue with install");
  ResourceList adopt = std::move(*conflict);
  // A dry run with a cluster gets this far on purpose: unknown kinds and ownership conflicts are
  // reported, while nothing has been written.
  if (dry_run) {
    rel.info.description = "Dry run complete";
    return rel;
  }
  // Comes before the record is stored, because the secrets and configmaps drivers are set up with
  // this namespace and need it to exist. A namespace that is already there is fine.
  if (create_namespace) {
    TQ_ASSIGN_OR_RETURN(kube::Client * c, cfg_.Client());
    kube::Unstructured ns(
        Value{{"apiVersion", "v1"},
              {"kind", "Namespace"},
              {"metadata", {{"name", namespace_}, {"labels", {{"name", namespace_}}}}}});
    auto res = c->Create(ns);
    if (!res && !kube::IsAlreadyExists(res.error())) return res.error();
  }
  if (replace) {
    auto hist = cfg_.Releases()->History(rel.name);
    if (hist && !hist->empty()) {
      auto last = *std::max_element(
          hist->begin(), hist->end(),
          [](const Release& a, const Release& b) { return a.version < b.version; });
      // Continues the numbering of the earlier history: after an uninstalled revision 3 the new
      // one is 4. The uninstalled record becomes superseded, while a failed one keeps its status.
      rel.version = last.version + 1;
      if (last.info.status != kStatusFailed) {
        last.info.status = kStatusSuperseded;
        last.info.description = "superseded by new release";
        TQ_TRY(cfg_.Releases()->Update(last));
      }
    }
  }
  // The pending record is stored before hooks and objects are created, so an interrupted install
  // can still be seen and uninstalled.
  TQ_TRY(cfg_.Releases()->Create(rel));
  // Gathers the steps that change the cluster so that a failure in one of them leads to the single
  // place below that marks the release failed.
  auto perform = [&]() -> Result<void> {
    if (!disable_hooks) {
      if (auto h = ExecHook(cfg_, ctx, rel, "pre-install", timeout); !h)
        return Error("failed pre-install: " + h.error().Text());
    }
    // With nothing to adopt, plain creation is enough. Otherwise UpdateAll patches the adopted
    // objects and creates the rest; as `adopt` is drawn from `resources`, its deletion step finds
    // nothing to remove.
    if (adopt.empty() && !resources.empty()) {
      TQ_TRY(CreateAll(cfg_, resources));
    } else if (!resources.empty()) {
      TQ_TRY(UpdateAll(cfg_, adopt, resources, false));
    }
    if (wait) TQ_TRY(WaitReady(cfg_, ctx, resources, timeout, wait_for_jobs));
    if (!disable_hooks) {
      if (auto h = ExecHook(cfg_, ctx, rel, "post-install", timeout); !h)
        return Error("failed post-install: " + h.error().Text());
    }
    return Ok();
  };
  if (auto p = perform(); !p) {
    rel.info.status = kStatusFailed;
    rel.info.description =
        fmt::format("Release {} failed: {}", internal::Quote(release_name), p.error().Text());
    RecordRelease(cfg_, rel);
    return p.error();
  }
  rel.info.status = kStatusDeployed;
  rel.info.description = MergeDescription(description, "Install complete");
  // The objects are in place by now, so a failure to store the final status is logged and the
  // install still succeeds.
  if (auto u = cfg_.Releases()->Update(rel); !u)
    cfg_.Log("failed to record the release: " + u.error().Text());
  return rel;
}

// --- Upgrade

Result<Release> Upgrade::Run(const Context& ctx, const std::string& name, const Chart& chart_in,
                             const Value& values) {
  TQ_TRY(cfg_.IsReachable());
  if (!ValidateReleaseName(name)) return Errorf("release name is invalid: {}", name);
  // Two records matter from here on: `last` gives the new revision number, `current` is the state
  // to compare against. If revision 3 is deployed and 4 failed, current is 3 and the upgrade
  // becomes 5.
  auto last = cfg_.Releases()->Last(name);
  if (!last) {
    if (Is(last.error(), ErrReleaseNotFound))
      return Error(ErrNoDeployedReleases)
          .Within(internal::Quote(name) + " has no deployed releases");
    return last.error();
  }
  if (IsPending(last->info.status)) return Error(ErrPending);
  Release current;
  if (last->info.status == kStatusDeployed) {
    current = *last;
  } else {
    auto dep = cfg_.Releases()->Deployed(name);
    if (dep) {
      current = *dep;
    } else if (Is(dep.error(), ErrNoDeployedReleases) &&
               (last->info.status == kStatusFailed || last->info.status == kStatusSuperseded)) {
      current = *last;
    } else {
      return dep.error();
    }
  }
  Value vals = values.is_object() ? values : Value::object();
  // With no values and neither option set, the stored values are taken over whole. With
  // reuse_values the given keys are laid over the stored ones at the top level, so a given key
  // replaces the entire stored value under it. Otherwise the given values stand alone.
  if (!reset_values && !reuse_values && vals.empty()) {
    cfg_.Log(
        fmt::format("copying values from {} (v{}) to new release.", current.name, current.version));
    vals = current.config;
  } else if (reuse_values) {
    Value merged = current.config;
    for (auto it = vals.begin(); it != vals.end(); ++it) merged[it.key()] = it.value();
    vals = merged;
  }
  auto chart = chart_in.Clone();
  if (auto d = ProcessDependencies(*chart, vals); !d) return AsChartFault(d.error());
  int revision = last->version + 1;
  ReleaseOptions ro{name, current.namespace_, revision, true, false};
  TQ_ASSIGN_OR_RETURN(Capabilities caps, cfg_.GetCapabilities());
  auto top = ToRenderValues(*chart, vals, ro, caps);
  if (!top) return AsChartFault(top.error());
  // The last argument leaves the chart's CRDs out of the manifest; an upgrade does not install
  // them either.
  TQ_ASSIGN_OR_RETURN(auto rendered, RenderResources(cfg_, *chart, *top, caps, !dry_run, false));
  Release up;
  up.name = name;
  up.namespace_ = current.namespace_;
  up.chart = chart;
  up.config = vals;
  up.info.first_deployed = current.info.first_deployed;
  up.info.last_deployed = NowText(cfg_.Now());
  up.info.status = kStatusPendingUpgrade;
  up.info.description = "Preparing upgrade";
  up.info.notes = rendered.notes;
  up.version = revision;
  up.manifest = rendered.manifest;
  up.hooks = rendered.hooks;
  up.labels = last->labels;
  cfg_.Releases()->max_history = max_history;

  // This manifest is the "original" of the three-way patch, which lets UpdateAll tell fields the
  // release once set from those added by others.
  auto current_res = Build(cfg_, current.manifest);
  if (!current_res)
    return Wrap(current_res.error(),
                "unable to build kubernetes objects from current release manifest");
  auto target = Build(cfg_, up.manifest);
  if (!target)
    return Wrap(target.error(), "unable to build kubernetes objects from new release manifest");
  SetMetadata(*target, up.name, up.namespace_);
  // Objects new to this revision must be absent from the cluster or already carry this release's
  // marks. Those found are appended to the current list, because UpdateAll refuses a live object
  // that has no original.
  ResourceList to_create;
  for (const auto& r : *target)
    if (Find(*current_res, r) == nullptr) to_create.push_back(r);
  auto adopt = ExistingResourceConflict(cfg_, to_create, up.name, up.namespace_);
  if (!adopt) return Wrap(adopt.error(), "Unable to continue with update");
  for (auto& r : *adopt) current_res->push_back(r);
  if (dry_run) {
    up.info.description = MergeDescription(description, "Dry run complete");
    return up;
  }
  TQ_TRY(cfg_.Releases()->Create(up));
  // Marks the new revision failed, stores it and hands the error back, so the failing steps below
  // can return it directly.
  auto fail = [&](const Error& err) -> Error {
    up.info.status = kStatusFailed;
    up.info.description = fmt::format("Upgrade {} failed: {}", internal::Quote(name), err.Text());
    RecordRelease(cfg_, up);
    return err;
  };
  if (!disable_hooks) {
    if (auto h = ExecHook(cfg_, ctx, up, "pre-upgrade", timeout); !h)
      return fail(Error("pre-upgrade hooks failed: " + h.error().Text()));
  }
  if (auto u = UpdateAll(cfg_, *current_res, *target, force); !u) {
    // The previous revision is stored with its status unchanged, so a deployed one remains the
    // base for the next attempt.
    RecordRelease(cfg_, current);
    return fail(u.error());
  }
  if (wait) {
    if (auto w = WaitReady(cfg_, ctx, *target, timeout, wait_for_jobs); !w) {
      RecordRelease(cfg_, current);
      return fail(w.error());
    }
  }
  if (!disable_hooks) {
    if (auto h = ExecHook(cfg_, ctx, up, "post-upgrade", timeout); !h)
      return fail(Error("post-upgrade hooks failed: " + h.error().Text()));
  }
  // The old revision is retired before the new one is marked deployed, so that two revisions are
  // not deployed at once when both writes succeed. A failure of the first write is logged, a
  // failure of the second is returned.
  current.info.status = kStatusSuperseded;
  RecordRelease(cfg_, current);
  up.info.status = kStatusDeployed;
  up.info.description = MergeDescription(description, "Upgrade complete");
  TQ_TRY(cfg_.Releases()->Update(up));
  return up;
}

// --- Rollback

Result<void> Rollback::Run(const Context& ctx, const std::string& name) {
  TQ_TRY(cfg_.IsReachable());
  cfg_.Releases()->max_history = max_history;
  if (!ValidateReleaseName(name))
    return Errorf("prepareRollback: Release name is invalid: {}", name);
  if (version < 0) return Error("invalid release revision");
  TQ_ASSIGN_OR_RETURN(Release current, cfg_.Releases()->Last(name));
  // Version 0 means the revision before the newest: from 5 it is 4. From revision 1 it would be 0,
  // which the history check below rejects.
  int previous = version == 0 ? current.version - 1 : version;
  TQ_ASSIGN_OR_RETURN(auto history, cfg_.Releases()->History(name));
  bool exists = std::any_of(history.begin(), history.end(),
                            [&](const Release& r) { return r.version == previous; });
  if (!exists) return Errorf("release has no {} version", previous);
  cfg_.Log(
      fmt::format("rolling back {} (current: v{}, target: v{})", name, current.version, previous));
  TQ_ASSIGN_OR_RETURN(Release prev, cfg_.Releases()->Get(name, previous));
  // A rollback adds a revision instead of reviving the old one: going from 5 back to 3 creates
  // revision 6 with the chart, values, manifest and hooks of 3. Nothing is rendered again, so the
  // old manifest is applied as it was stored.
  Release target;
  target.name = name;
  target.namespace_ = current.namespace_;
  target.chart = prev.chart;
  target.config = prev.config;
  target.info.first_deployed = current.info.first_deployed;
  target.info.last_deployed = NowText(cfg_.Now());
  target.info.status = kStatusPendingRollback;
  target.info.notes = prev.info.notes;
  target.info.description = fmt::format("Rollback to {}", previous);
  target.version = current.version + 1;
  target.labels = prev.labels;
  target.manifest = prev.manifest;
  target.hooks = prev.hooks;
  // A dry run has checked that the revision exists and ends before the first write.
  if (dry_run) return Ok();
  TQ_TRY(cfg_.Releases()->Create(target));
  TQ_ASSIGN_OR_RETURN(auto cur_res, Build(cfg_, current.manifest));
  TQ_ASSIGN_OR_RETURN(auto tgt_res, Build(cfg_, target.manifest));
  if (!disable_hooks) TQ_TRY(ExecHook(cfg_, ctx, target, "pre-rollback", timeout));
  SetMetadata(tgt_res, target.name, target.namespace_);
  // The current manifest is the original here, so objects added since the target revision are
  // deleted and fields added since are removed.
  if (auto u = UpdateAll(cfg_, cur_res, tgt_res, force); !u) {
    std::string msg =
        fmt::format("Rollback {} failed: {}", internal::Quote(name), u.error().Text());
    cfg_.Log("warning: " + msg);
    current.info.status = kStatusSuperseded;
    target.info.status = kStatusFailed;
    target.info.description = msg;
    RecordRelease(cfg_, current);
    RecordRelease(cfg_, target);
    return u.error();
  }
  if (wait) {
    if (auto w = WaitReady(cfg_, ctx, tgt_res, timeout, wait_for_jobs); !w) {
      target.info.status = kStatusFailed;
      target.info.description =
          fmt::format("Release {} failed: {}", internal::Quote(name), w.error().Text());
      RecordRelease(cfg_, current);
      RecordRelease(cfg_, target);
      return Wrapf(w.error(), "release {} failed", name);
    }
  }
  if (!disable_hooks) TQ_TRY(ExecHook(cfg_, ctx, target, "post-rollback", timeout));
  // The deployed revision need not be the newest: with 3 deployed and 4 failed, a rollback has to
  // retire 3. Finding none is fine, since the release may have had failed revisions only.
  auto deployed = cfg_.Releases()->DeployedAll(name);
  if (!deployed && !Is(deployed.error(), ErrNoDeployedReleases)) return deployed.error();
  if (deployed) {
    for (auto& r : *deployed) {
      r.info.status = kStatusSuperseded;
      RecordRelease(cfg_, r);
    }
  }
  target.info.status = kStatusDeployed;
  return cfg_.Releases()->Update(target);
}

// --- Uninstall

Result<std::string> Uninstall::Run(const Context& ctx, const std::string& name) {
  TQ_TRY(cfg_.IsReachable());
  if (!ValidateReleaseName(name)) return Errorf("uninstall: Release name is invalid: {}", name);
  auto rels = cfg_.Releases()->History(name);
  if (!rels) return Wrap(rels.error(), "uninstall: Release not loaded: " + name);
  // Sorted by revision so that the last element is the newest, which is the one whose objects are
  // removed.
  std::sort(rels->begin(), rels->end(),
            [](const Release& a, const Release& b) { return a.version < b.version; });
  Release rel = rels->back();
  // Deletes the records oldest first and stops at the first failure, so the newest one is the last
  // to go and a repeated uninstall can still find it.
  auto purge = [&]() -> Result<void> {
    for (const auto& r : *rels) TQ_TRY(cfg_.Releases()->Delete(r.name, r.version));
    return Ok();
  };
  // The objects are gone already after an uninstall that kept its history. All that is left to do
  // is drop the records, and asking to keep them again is an error.
  if (rel.info.status == kStatusUninstalled) {
    if (!keep_history) {
      if (auto p = purge(); !p) return Wrap(p.error(), "uninstall: Failed to purge the release");
      return std::string();
    }
    return Errorf("the release named {} is already deleted", internal::Quote(name));
  }
  rel.info.status = kStatusUninstalling;
  rel.info.deleted = NowText(cfg_.Now());
  rel.info.description = "Deletion in progress (or silently failed)";
  if (!disable_hooks) TQ_TRY(ExecHook(cfg_, ctx, rel, "pre-delete", timeout));
  // Stored once more after the hooks, since with hooks disabled or none matching nothing has yet
  // recorded the uninstalling status. A failure here does not stop the deletion.
  if (auto u = cfg_.Releases()->Update(rel); !u)
    cfg_.Log("uninstall: Failed to store updated release: " + u.error().Text());
  auto sorted = SortManifests({{"manifest", rel.manifest}}, SortOrder::kUninstall);
  if (!sorted) {
    return Wrap(sorted.error(), "corrupted release record. You must manually delete the resources");
  }
  std::string kept;
  std::string to_delete;
  for (const auto& m : sorted->generic) {
    auto doc = yaml::ToValue(m.content);
    // Here the policy is read from the stored manifest, whereas UpdateAll reads it from the live
    // object. Kept objects are listed for the user and left out of the text to delete.
    std::string policy =
        doc ? json::StringAt(*doc, {"metadata", "annotations", "helm.sh/resource-policy"}) : "";
    if (policy == "keep") {
      kept += "[" + m.kind + "] " + m.metadata_name + "\n";
      continue;
    }
    // The separator lets Build split the joined text into documents again.
    to_delete += "\n---\n" + m.content;
  }
  auto resources = Build(cfg_, to_delete);
  if (!resources) return Wrap(resources.error(), "unable to build kubernetes objects for delete");
  auto errs = DeleteAll(cfg_, *resources);
  // Returning here leaves the records in place with status uninstalling, so the command can be run
  // again; objects already deleted do not count as errors then.
  if (!errs.empty()) {
    cfg_.Log("uninstall: Failed to delete release: " + JoinErrors(errs));
    return Errorf("failed to delete release: {}", name);
  }
  if (!kept.empty()) kept = "These resources were kept due to the resource policy:\n" + kept;
  // From here on the deletion has been accepted, so failures are gathered rather than returned,
  // and the history is still purged or updated.
  if (wait) {
    if (auto w = WaitForDelete(cfg_, ctx, *resources, timeout); !w) errs.push_back(w.error());
  }
  if (!disable_hooks) {
    if (auto h = ExecHook(cfg_, ctx, rel, "post-delete", timeout); !h) errs.push_back(h.error());
  }
  rel.info.status = kStatusUninstalled;
  rel.info.description = "Uninstallation complete";
  if (!keep_history) {
    if (auto p = purge(); !p)
      errs.push_back(Wrap(p.error(), "uninstall: Failed to purge the release"));
  } else if (auto u = cfg_.Releases()->Update(rel); !u) {
    errs.push_back(Wrap(u.error(), "uninstall: Failed to update release"));
  }
  // Gathered failures take precedence over the list of kept objects, which is returned on full
  // success alone.
  if (!errs.empty()) {
    return Errorf("uninstallation completed with {} error(s): {}", errs.size(), JoinErrors(errs));
  }
  return kept;
}

// --- Status

Result<Release> Status::Run(const std::string& name) {
  TQ_TRY(cfg_.IsReachable());
  if (!ValidateReleaseName(name))
    return Errorf("releaseContent: Release name is invalid: {}", name);
  // Zero or a negative version asks for the newest revision.
  if (version <= 0) return cfg_.Releases()->Last(name);
  return cfg_.Releases()->Get(name, version);
}

}  // namespace tq::helm
