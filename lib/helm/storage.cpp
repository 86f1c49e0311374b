/*
 * Keeps release records, one per name and version, either as Kubernetes objects in a cluster or in
 * a map in process memory. Storage turns a release into a key and a set of labels and hands the
 * work to whichever Driver it holds. Both drivers report an empty match as ErrReleaseNotFound
 * rather than an empty list, and the Storage lookups build on that. Creating a record first trims
 * the release's history when a limit is set, so the old records go before the new one is written.
 */
#include "lib/helm/storage.h"

#include <algorithm>

#include "lib/base/encoding.h"
#include "lib/base/strings.h"
#include "lib/helm/internal.h"
#include "lib/kube/client.h"
#include "lib/kube/status.h"

namespace tq::helm {

using namespace ::tq::strings;  // NOLINT
namespace {

using json::Value;

// Labels the driver writes itself. FromObject leaves them out of Release::labels, so a release
// that is read and written back does not carry old bookkeeping values along as if a user had set
// them.
const char* const kSystemLabels[] = {"name",    "owner",     "status",
                                     "version", "createdAt", "modifiedAt"};

// Joins the pairs in key order with commas, which a label selector reads as "and": {name: web,
// owner: helm} gives "name=web,owner=helm". An empty map gives an empty selector, which filters
// nothing out.
std::string Selector(const std::map<std::string, std::string>& labels) {
  std::string s;
  for (const auto& [k, v] : labels) {
    if (!s.empty()) s += ",";
    s += k + "=" + v;
  }
  return s;
}

// Secrets and ConfigMaps differ only in how the record is held.
class ObjectDriver : public Driver {
 public:
  ObjectDriver(bool secrets, ClientSource client, std::string ns, NowFunc now)
      : secrets_(secrets), client_(std::move(client)), ns_(std::move(ns)), now_(std::move(now)) {}

  std::string Name() const override { return secrets_ ? "Secret" : "ConfigMap"; }

  Result<Release> Get(const std::string& key) override {
    // The client is asked for on each call, so a failure to obtain one surfaces here and not when
    // the driver is built.
    TQ_ASSIGN_OR_RETURN(kube::Client * c, client_());
    auto obj = c->Get(Gvk(), ns_, key);
    if (!obj) {
      // Storage and its callers test for ErrReleaseNotFound, so the API's own not-found error is
      // translated; other errors keep their cause under a message.
      if (kube::IsNotFound(obj.error())) return Error(ErrReleaseNotFound);
      return Wrap(obj.error(), "get: failed to get \"" + key + "\"");
    }
    return FromObject(obj->Object());
  }

  Result<std::vector<Release>> Query(const std::map<std::string, std::string>& labels) override {
    TQ_ASSIGN_OR_RETURN(kube::Client * c, client_());
    kube::ListOptions lo;
    lo.label_selector = Selector(labels);
    auto list = c->List(Gvk(), ns_, lo);
    if (!list) return Wrap(list.error(), "query: failed to query with labels");
    std::vector<Release> out;
    for (const auto& item : (*list)["items"]) {
      auto r = FromObject(item);
      if (!r) continue;  // an unreadable record is skipped, as the tool does
      out.push_back(std::move(*r));
    }
    // Reached when nothing matched and also when every match was unreadable.
    if (out.empty()) return Error(ErrReleaseNotFound);
    return out;
  }

  Result<void> Create(const std::string& key, const Release& r) override {
    TQ_ASSIGN_OR_RETURN(kube::Client * c, client_());
    auto labels = Labels(r);
    // Set after Labels() has run, so a user label of the same name cannot replace it.
    labels["createdAt"] = std::to_string(UnixNow());
    TQ_ASSIGN_OR_RETURN(Value obj, ToObject(key, r, labels));
    auto res = c->Create(kube::Unstructured(std::move(obj)));
    if (!res) {
      if (kube::IsAlreadyExists(res.error())) return Error(ErrReleaseExists);
      return Wrap(res.error(), "create: failed to create");
    }
    return Ok();
  }

  Result<void> Update(const std::string& key, const Release& r) override {
    TQ_ASSIGN_OR_RETURN(kube::Client * c, client_());
    auto labels = Labels(r);
    labels["modifiedAt"] = std::to_string(UnixNow());
    TQ_ASSIGN_OR_RETURN(Value obj, ToObject(key, r, labels));
    auto res = c->Update(kube::Unstructured(std::move(obj)));
    if (!res) return Wrap(res.error(), "update: failed to update");
    return Ok();
  }

  // The record is read first because the caller gets the deleted release back. One that is missing
  // or does not decode returns its error here, and nothing is deleted.
  Result<Release> Delete(const std::string& key) override {
    TQ_ASSIGN_OR_RETURN(Release r, Get(key));
    TQ_ASSIGN_OR_RETURN(kube::Client * c, client_());
    auto res = c->Delete(Gvk(), ns_, key);
    if (!res) return res.error();
    return r;
  }

 private:
  // The empty group is the Kubernetes core API group, where both kinds live.
  kube::GroupVersionKind Gvk() const { return {"", "v1", secrets_ ? "Secret" : "ConfigMap"}; }

  // Whole seconds, with the fraction cut off, since the value is stored as label text.
  int64_t UnixNow() const {
    return std::chrono::duration_cast<std::chrono::seconds>(now_().time_since_epoch()).count();
  }

  // User labels go in first and the driver's own overwrite them. Queries select on name, owner and
  // status, so a user label must not be able to hide a record or move it to another release.
  std::map<std::string, std::string> Labels(const Release& r) const {
    std::map<std::string, std::string> l = r.labels;
    l["name"] = r.name;
    l["owner"] = "helm";
    l["status"] = r.info.status;
    l["version"] = std::to_string(r.version);
    return l;
  }

  Result<Value> ToObject(const std::string& key, const Release& r,
                         const std::map<std::string, std::string>& labels) const {
    TQ_ASSIGN_OR_RETURN(std::string data, EncodeRelease(r));
    Value obj = Value::object();
    obj["apiVersion"] = "v1";
    obj["kind"] = secrets_ ? "Secret" : "ConfigMap";
    obj["metadata"] = Value{{"name", key}, {"namespace", ns_}, {"labels", labels}};
    // The API carries Secret data as base64, so the encoded release gets one more layer here.
    // ConfigMap data holds plain strings and takes the text as it is. FromObject must undo exactly
    // the same layers.
    if (secrets_) {
      obj["type"] = "helm.sh/release.v1";
      obj["data"] = Value{{"release", encoding::Base64Encode(data)}};
    } else {
      obj["data"] = Value{{"release", data}};
    }
    return obj;
  }

  // Reverses ToObject. The shape is checked before the read, so an object lacking a string under
  // data.release gives an error. Labels come from the object's metadata, and values that are not
  // strings are passed over.
  Result<Release> FromObject(const Value& obj) const {
    auto data = obj.find("data");
    if (data == obj.end() || !data->is_object() || !data->contains("release") ||
        !(*data)["release"].is_string()) {
      return Error("release record without data");
    }
    std::string text = (*data)["release"].get<std::string>();
    if (secrets_) {
      TQ_ASSIGN_OR_RETURN(text, encoding::Base64Decode(text));
    }
    TQ_ASSIGN_OR_RETURN(Release r, DecodeRelease(text));
    if (auto meta = obj.find("metadata"); meta != obj.end()) {
      if (auto l = meta->find("labels"); l != meta->end() && l->is_object()) {
        for (auto it = l->begin(); it != l->end(); ++it) {
          bool system = std::find(std::begin(kSystemLabels), std::end(kSystemLabels), it.key()) !=
                        std::end(kSystemLabels);
          if (!system && it->is_string()) r.labels[it.key()] = it->get<std::string>();
        }
      }
    }
    return r;
  }

  // Chooses the object kind, the Secret type field and the extra base64 layer; it must match
  // between writing and reading.
  bool secrets_;
  ClientSource client_;
  std::string ns_;
  NowFunc now_;
};

// Holds copies of the releases by key, so changing a returned release does not alter the stored
// one until Update is called.
class MemoryDriver : public Driver {
 public:
  explicit MemoryDriver(std::string ns) : ns_(std::move(ns)) {}
  std::string Name() const override { return "Memory"; }

  Result<Release> Get(const std::string& key) override {
    auto it = records_.find(key);
    if (it == records_.end()) return Error(ErrReleaseNotFound);
    return it->second;
  }
  Result<std::vector<Release>> Query(const std::map<std::string, std::string>& labels) override {
    std::vector<Release> out;
    for (const auto& [k, r] : records_) {
      bool ok = true;
      // Only name, status and version are compared. Any other label, such as the owner that
      // Storage passes, does not narrow the result.
      for (const auto& [lk, lv] : labels) {
        if (lk == "name") ok = ok && r.name == lv;
        if (lk == "status") ok = ok && r.info.status == lv;
        if (lk == "version") ok = ok && std::to_string(r.version) == lv;
      }
      // An empty namespace matches releases of every namespace.
      if (ok && (ns_.empty() || r.namespace_ == ns_)) out.push_back(r);
    }
    if (out.empty()) return Error(ErrReleaseNotFound);
    return out;
  }
  Result<void> Create(const std::string& key, const Release& r) override {
    if (records_.count(key)) return Error(ErrReleaseExists);
    records_[key] = r;
    return Ok();
  }
  Result<void> Update(const std::string& key, const Release& r) override {
    if (!records_.count(key)) return Error(ErrReleaseNotFound);
    records_[key] = r;
    return Ok();
  }
  Result<Release> Delete(const std::string& key) override {
    auto it = records_.find(key);
    if (it == records_.end()) return Error(ErrReleaseNotFound);
    Release r = it->second;
    records_.erase(it);
    return r;
  }

 private:
  std::string ns_;
  std::map<std::string, Release> records_;
};

}  // namespace

// The "v1" is fixed text and the release's version comes last: ("web", 3) gives
// "sh.helm.release.v1.web.v3".
std::string ReleaseKey(const std::string& name, int version) {
  return "sh.helm.release.v1." + name + ".v" + std::to_string(version);
}

std::unique_ptr<Driver> NewSecretsDriver(ClientSource client, std::string ns, NowFunc now) {
  return std::make_unique<ObjectDriver>(true, std::move(client), std::move(ns), std::move(now));
}
std::unique_ptr<Driver> NewConfigMapsDriver(ClientSource client, std::string ns, NowFunc now) {
  return std::make_unique<ObjectDriver>(false, std::move(client), std::move(ns), std::move(now));
}
std::unique_ptr<Driver> NewMemoryDriver(std::string ns) {
  return std::make_unique<MemoryDriver>(std::move(ns));
}

Result<Release> Storage::Get(const std::string& name, int version) {
  return driver_->Get(ReleaseKey(name, version));
}

Result<void> Storage::Create(const Release& r) {
  // Trims to one below the limit to leave room for the record about to be written. A limit of zero
  // or less keeps all history, and a failed trim stops the create.
  if (max_history > 0) TQ_TRY(RemoveLeastRecent(r.name, max_history - 1));
  return driver_->Create(ReleaseKey(r.name, r.version), r);
}

// The key is rebuilt from name and version, so changing either addresses a different record
// instead of renaming this one.
Result<void> Storage::Update(const Release& r) {
  return driver_->Update(ReleaseKey(r.name, r.version), r);
}

Result<Release> Storage::Delete(const std::string& name, int version) {
  return driver_->Delete(ReleaseKey(name, version));
}

Result<std::vector<Release>> Storage::History(const std::string& name) {
  return driver_->Query({{"name", name}, {"owner", "helm"}});
}

// Compares versions as numbers because a driver's order is no guide: in the memory driver's map, a
// key ending in ".v10" sorts before one ending in ".v2".
Result<Release> Storage::Last(const std::string& name) {
  TQ_ASSIGN_OR_RETURN(auto h, History(name));
  if (h.empty()) return Errorf("no revision for release {}", internal::Quote(name));
  return *std::max_element(
      h.begin(), h.end(), [](const Release& a, const Release& b) { return a.version < b.version; });
}

Result<std::vector<Release>> Storage::DeployedAll(const std::string& name) {
  auto ls = driver_->Query({{"name", name}, {"owner", "helm"}, {"status", "deployed"}});
  if (!ls) {
    // Not found here means that no record has the deployed status, though the release may have
    // other revisions. Other errors pass through unchanged.
    if (Is(ls.error(), ErrReleaseNotFound))
      return Error(ErrNoDeployedReleases)
          .Within(internal::Quote(name) + " has no deployed releases");
    return ls.error();
  }
  return ls;
}

// Several records can be marked deployed at once; the highest version wins. The dereference relies
// on the drivers never returning an empty list.
Result<Release> Storage::Deployed(const std::string& name) {
  TQ_ASSIGN_OR_RETURN(auto ls, DeployedAll(name));
  return *std::max_element(ls.begin(), ls.end(), [](const Release& a, const Release& b) {
    return a.version < b.version;
  });
}

// Deletes the oldest records until `max` remain. With max 2, versions 1 to 3 and only 1 deployed,
// version 1 is passed over and 2 is deleted, leaving 1 and 3. A negative max does nothing.
Result<void> Storage::RemoveLeastRecent(const std::string& name, int max) {
  if (max < 0) return Ok();
  auto h = History(name);
  // A release's first record has no history yet, which arrives as an error and must not block the
  // create.
  if (!h) return Ok();
  if (static_cast<int>(h->size()) <= max) return Ok();
  std::sort(h->begin(), h->end(),
            [](const Release& a, const Release& b) { return a.version < b.version; });
  // The last deployed record is kept whatever its age.
  int last_deployed = 0;
  // Needs the ascending sort above: the last match is then the highest deployed version.
  for (const auto& r : *h)
    if (r.info.status == kStatusDeployed) last_deployed = r.version;
  std::vector<int> to_delete;
  for (const auto& r : *h) {
    // Nothing has been deleted yet, so the records already chosen are subtracted. Because the
    // deployed one is skipped, more than `max` can remain: with max 0 it still stays.
    if (static_cast<int>(h->size() - to_delete.size()) <= max) break;
    if (r.version == last_deployed) continue;
    to_delete.push_back(r.version);
  }
  // Stops at the first failure; deletions already made are not undone.
  for (int v : to_delete) {
    auto d = Delete(name, v);
    if (!d) return d.error();
  }
  return Ok();
}

}  // namespace tq::helm
