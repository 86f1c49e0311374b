// The generic Resource Manager store of the Azure fake: resource groups
// and the resources in them by id, long-running PUT and DELETE through
// Azure-AsyncOperation, provisioning states that walk one step per read,
// lists, and per-type hooks for what a type does beyond that.
#include <fmt/format.h>

#include <algorithm>

#include "testing/azure_fakes.h"

namespace tq::testing {
namespace {

using Json = nlohmann::json;

// Resource Manager ids ignore case, so store keys are lowercased here while the documents keep the
// spelling they were given.
std::string LowerCopy(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Wraps code and message in the "error" object that Resource Manager clients expect in a failed
// response.
Answer ArmErr(int status, const std::string& code, const std::string& message) {
  return Answer::Json(status, Json{{"error", {{"code", code}, {"message", message}}}}.dump());
}

// Empty pieces are dropped, so leading, trailing and doubled slashes make no difference: "/a//b/"
// gives a and b.
std::vector<std::string> Segments(const std::string& path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// What an ARM path addresses.
struct ArmPath {
  std::string subscription;
  std::string group;      // empty outside a resource group
  std::string id;         // the resource, or the collection's parent
  std::string type;       // of the resource or of the collection's items
  std::string name;       // empty for a collection
  std::string parent_id;  // of a child resource; the group for a top one
  std::string action;     // a POST's last segment
  bool collection = false;
};

// Reads the path from left to right: subscription, optional group, namespace, then pairs of type
// and name. For ".../groupscope/providers/N/t/x/c/y" the type is "N/t/c", the name y and the
// parent the resource x. Paths of another shape give an empty optional.
std::optional<ArmPath> ParseArmPath(const std::string& path, const std::string& method) {
  std::vector<std::string> s = Segments(path);
  if (s.size() < 3 || LowerCopy(s[0]) != "subscriptions") return std::nullopt;
  ArmPath a;
  a.subscription = s[1];
  std::string base = "/subscriptions/" + s[1];
  size_t i = 2;
  if (LowerCopy(s[2]) == "resourcegroups") {
    // "/subscriptions/s/resourceGroups" with nothing after it lists the groups, so the id is that
    // of the subscription.
    if (s.size() == 3) {
      a.collection = true;
      a.type = "Microsoft.Resources/resourceGroups";
      a.id = base;
      return a;
    }
    a.group = s[3];
    base += "/resourceGroups/" + s[3];
    if (s.size() == 4) {
      a.type = "Microsoft.Resources/resourceGroups";
      a.id = base;
      a.name = s[3];
      // The subscription as parent has no entry in the store; ServeArm exempts it from the parent
      // check.
      a.parent_id = "/subscriptions/" + s[1];
      return a;
    }
    i = 4;
  }
  // Needs "providers", a namespace and at least one type segment after the scope.
  if (s.size() < i + 3 || LowerCopy(s[i]) != "providers") return std::nullopt;
  std::vector<std::string> tail(s.begin() + static_cast<long>(i) + 2, s.end());
  // The pairs leave an even tail, so an odd one on a POST ends in an action: {t, x, start} is the
  // action "start" on x. A single segment stays a collection.
  if (method == "POST" && tail.size() % 2 == 1 && tail.size() >= 3) {
    a.action = tail.back();
    tail.pop_back();
  }
  a.type = s[i + 1];
  std::string id = base + "/providers/" + s[i + 1];
  std::string before_last = base;  // the resource or scope above the last pair
  for (size_t k = 0; k < tail.size(); k += 2) {
    a.type += "/" + tail[k];
    // A type without a name after it means the path addresses a collection.
    if (k + 1 == tail.size()) {
      a.collection = true;
      break;
    }
    // Must run before id grows, because at this point id is still the resource one level up. The
    // first pair hangs on the scope itself.
    before_last = k == 0 ? base : id;
    id += "/" + tail[k] + "/" + tail[k + 1];
    a.name = tail[k + 1];
  }
  if (a.collection) {
    // The items' parent: the resource named so far, or the scope.
    a.id = tail.size() == 1 ? base : id;
    a.name.clear();
  } else {
    a.id = id;
    a.parent_id = before_last;
  }
  return a;
}

// Gives "c" for "N/t/c". Without a slash, npos plus one wraps to zero and the whole string comes
// back.
std::string LastPart(const std::string& type) { return type.substr(type.rfind('/') + 1); }

}  // namespace

// The view of arm_ that hooks receive. It writes to the map directly: no hooks run, no parents are
// checked and no lock is taken, so RemoveArmResource locks before using it.
class AzureFake::Store : public AzureFake::ArmStore {
 public:
  explicit Store(AzureFake* f) : f_(f) {}
  // The pointer leads into the stored entry, so edits through it take effect at once. It must not
  // be used after that entry is removed.
  Json* Find(const std::string& id) override {
    auto it = f_->arm_.find(LowerCopy(id));
    return it == f_->arm_.end() ? nullptr : &it->second.doc;
  }
  void Put(Json resource) override {
    std::string key = LowerCopy(resource.value("id", ""));
    // Replaces just the document; a walk or deletion already under way for this id goes on.
    f_->arm_[key].doc = std::move(resource);
  }
  void Remove(const std::string& id) override {
    std::string key = LowerCopy(id);
    for (auto it = f_->arm_.begin(); it != f_->arm_.end();) {
      // Takes the resource and whatever lies below it, so deleting a group empties it. The added
      // slash keeps "rg1" from taking "rg10" along.
      if (it->first == key || it->first.rfind(key + "/", 0) == 0) {
        it = f_->arm_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Finds direct children by the last part of their type, such as "subnets" below a network. The
  // pointers follow the same rule as the one from Find.
  std::vector<Json*> Children(const std::string& parent, const std::string& child_type) override {
    std::vector<Json*> out;
    std::string prefix = LowerCopy(parent) + "/";
    std::string want = LowerCopy(child_type);
    for (auto& [key, entry] : f_->arm_) {
      if (key.rfind(prefix, 0) != 0) continue;
      std::string rest = key.substr(prefix.size());
      // "<type>/<name>" directly below the parent, or a top resource of a
      // scope ("providers/<ns>/<type>/<name>").
      std::vector<std::string> parts = Segments(rest);
      // Two segments are a child like "subnets/a"; four starting with "providers" are a top-level
      // resource of a group. Deeper descendants have more and are left out.
      bool direct = parts.size() == 2 || (parts.size() == 4 && parts[0] == "providers");
      if (direct && LowerCopy(LastPart(entry.doc.value("type", ""))) == want) {
        out.push_back(&entry.doc);
      }
    }
    return out;
  }

 private:
  // Not owned; the fake has to outlive this object.
  AzureFake* f_;
};

// Takes effect with the next PUT or PATCH of this type; resources already stored keep the walk
// they have.
void AzureFake::SetProvisioningWalk(const std::string& type, std::vector<std::string> states) {
  std::lock_guard l(mu_);
  walks_[LowerCopy(type)] = std::move(states);
}
// The number is how many reads still find the resource after its DELETE. Zero removes it within
// the DELETE itself.
void AzureFake::SetDeletionSteps(const std::string& type, int steps) {
  std::lock_guard l(mu_);
  deletion_steps_[LowerCopy(type)] = steps;
}
// Restarts the walk of a resource that exists and also remembers it for later writes to this id,
// where it comes before the walk of the type.
void AzureFake::ScriptProvisioningWalk(const std::string& id, std::vector<std::string> states) {
  std::lock_guard l(mu_);
  auto it = arm_.find(LowerCopy(id));
  if (it != arm_.end() && !states.empty()) {
    // The first state shows immediately and the remaining ones wait for reads, just as after a
    // PUT.
    it->second.doc["properties"]["provisioningState"] = states.front();
    it->second.walk.assign(states.begin() + 1, states.end());
  }
  // The move has to come last because the code above still reads the list. An empty list is
  // ignored by ServeArm, which then falls back to the type's walk.
  scripted_walks_[LowerCopy(id)] = std::move(states);
}
// Seeds a resource without hooks, parent checks or a provisioning state of its own making. Name
// and type are derived from the id if absent.
void AzureFake::PutArmResource(Json resource) {
  std::lock_guard l(mu_);
  std::string id = resource.value("id", "");
  // Passing "GET" keeps the parser from taking a last segment for an action.
  if (auto a = ParseArmPath(id, "GET"); a && !a->collection) {
    if (!resource.contains("name")) resource["name"] = a->name;
    if (!resource.contains("type")) resource["type"] = a->type;
  }
  // The empty walk and the -1 mean that reads leave the resource as it is. An earlier entry is
  // replaced along with any deletion pending on it.
  arm_[LowerCopy(id)] = ArmEntry{std::move(resource), {}, -1};
}
// Removes at once, whatever number of deletion steps the type has.
void AzureFake::RemoveArmResource(const std::string& id) {
  std::lock_guard l(mu_);
  Store(this).Remove(id);
}
// Returns a copy and does not count as a read, so a test can look without moving the state. A
// missing resource gives a null value.
Json AzureFake::ArmResource(const std::string& id) const {
  std::lock_guard l(mu_);
  auto it = arm_.find(LowerCopy(id));
  return it == arm_.end() ? Json() : it->second.doc;
}
// Compares plain text, so a prefix without a final slash also matches longer names: "rg1" finds
// "rg10".
std::vector<Json> AzureFake::ArmResources(const std::string& prefix) const {
  std::lock_guard l(mu_);
  std::vector<Json> out;
  std::string p = LowerCopy(prefix);
  for (const auto& [key, entry] : arm_) {
    if (key.rfind(p, 0) == 0) out.push_back(entry.doc);
  }
  return out;
}
std::vector<std::string> AzureFake::ForceDeletionTypes() const {
  std::lock_guard l(mu_);
  return force_deletion_types_;
}
// Zero or less turns paging off.
void AzureFake::SetResourceListPageSize(int n) {
  std::lock_guard l(mu_);
  resource_page_size_ = n;
}
// Replaces both hooks of the type together, including default ones, so passing an empty function
// drops that half.
void AzureFake::AddArmHook(const std::string& type, ArmHook before, ArmAfterPut after_put) {
  std::lock_guard l(mu_);
  hooks_[LowerCopy(type)] = ArmHooks{std::move(before), std::move(after_put)};
}

// One read's worth of progress, shared by GET and operation polls. The key must already be
// lowercased. The result says whether the resource still exists.
bool AzureFake::Advance(const std::string& key) {
  auto it = arm_.find(key);
  if (it == arm_.end()) return false;
  ArmEntry& e = it->second;
  if (e.deleting >= 0) {
    // With one step, the first call sees 1, leaves 0 and reports the resource as present; the
    // second sees 0 and removes it.
    if (e.deleting-- == 0) {
      // This destroys the entry that e refers to, so the function has to return right after it.
      Store(this).Remove(e.doc.value("id", ""));
      return false;
    }
    return true;
  }
  // An empty walk leaves the last state standing, which is how a resource stays "Succeeded".
  if (!e.walk.empty()) {
    e.doc["properties"]["provisioningState"] = e.walk.front();
    e.walk.erase(e.walk.begin());
  }
  return true;
}

// Polling moves the resource itself, so a client may wait on the operation or on the resource and
// see the same progress.
Answer AzureFake::ServeArmOperation(const std::string& op_id) {
  auto it = operations_.find(op_id);
  if (it == operations_.end()) return ArmErr(404, "NotFound", "operation " + op_id);
  const bool exists = Advance(it->second.key);
  // For a deletion, the resource being gone is the success.
  if (it->second.deletion) {
    return Answer::Json(200, Json{{"status", exists ? "InProgress" : "Succeeded"}}.dump());
  }
  // For a write it is a failure, reported in the body with HTTP status 200 because the poll as
  // such worked.
  if (!exists) {
    return Answer::Json(200,
                        Json{{"status", "Failed"},
                             {"error", {{"code", "NotFound"}, {"message", "the resource is gone"}}}}
                            .dump());
  }
  const Json& doc = arm_[it->second.key].doc;
  // A document without a provisioning state counts as finished, so its operation does not run
  // forever.
  std::string state = doc.contains("properties") && doc["properties"].is_object()
                          ? doc["properties"].value("provisioningState", "Succeeded")
                          : "Succeeded";
  if (state == "Succeeded") return Answer::Json(200, Json{{"status", "Succeeded"}}.dump());
  if (state == "Failed" || state == "Canceled") {
    return Answer::Json(
        200, Json{{"status", state},
                  {"error",
                   {{"code", "ProvisioningFailed"},
                    {"message", fmt::format("The resource operation completed with terminal "
                                            "provisioning state '{}'.",
                                            state)}}}}
                 .dump());
  }
  // Any state that is not final, such as "Creating", keeps the client polling.
  return Answer::Json(200, Json{{"status", "InProgress"}}.dump());
}

// Lists a group's top-level resources in pages. The skip token is the index of the first item of
// the next page.
Answer AzureFake::ServeGroupResources(const RecordedRequest& r, const std::string& subscription,
                                      const std::string& group) {
  const std::string group_key =
      LowerCopy("/subscriptions/" + subscription + "/resourceGroups/" + group);
  if (!arm_.count(group_key)) {
    return ArmErr(404, "ResourceGroupNotFound",
                  fmt::format("Resource group '{}' could not be found.", group));
  }
  // Top-level resources only: ".../providers/<ns>/<type>/<name>".
  std::vector<Json> hits;
  for (const auto& [key, entry] : arm_) {
    if (key.rfind(group_key + "/providers/", 0) != 0) continue;
    // Eight segments are subscription, group, namespace and one type and name pair; a child
    // resource has ten.
    if (Segments(key).size() == 8) hits.push_back(entry.doc);
  }
  size_t start = 0;
  if (r.HasParam("$skiptoken")) {
    const std::string token = r.Param("$skiptoken");
    // Rejects anything but digits before std::stoul, which would throw on an empty or non-numeric
    // token.
    if (token.empty() || token.find_first_not_of("0123456789") != std::string::npos) {
      return ArmErr(400, "InvalidSkipToken", "The skip token is invalid.");
    }
    start = std::stoul(token);
  }
  // With paging off, the page is larger than the list, so it holds everything and gets no next
  // link.
  const size_t n =
      resource_page_size_ > 0 ? static_cast<size_t>(resource_page_size_) : hits.size() + 1;
  Json value = Json::array();
  for (size_t i = start; i < hits.size() && i < start + n; ++i) value.push_back(hits[i]);
  Json page = {{"value", value}};
  // Five hits at two per page give tokens 2 and 4; the page starting at 4 ends the list. A start
  // past the end yields an empty page.
  if (start + n < hits.size()) {
    page["nextLink"] = fmt::format("{}{}?api-version={}&%24skiptoken={}", server_->Url(), r.path,
                                   r.Param("api-version"), start + n);
  }
  return Answer::Json(200, page.dump());
}

// Handles operation polls and group listings first, then hooks, then the generic methods. An empty
// optional leaves the request to the caller.
std::optional<Answer> AzureFake::ServeArm(const RecordedRequest& r) {
  static constexpr std::string_view kOps = "/providers/Microsoft.Fake/operations/";
  // Must come before the parser, which would take an operation's path for an ordinary resource.
  if (auto at = r.path.find(kOps); at != std::string::npos) {
    return ServeArmOperation(r.path.substr(at + kOps.size()));
  }
  // This path has no "providers" segment, so ParseArmPath would turn it down.
  if (std::vector<std::string> s = Segments(r.path);
      r.method == "GET" && s.size() == 5 && LowerCopy(s[0]) == "subscriptions" &&
      LowerCopy(s[2]) == "resourcegroups" && LowerCopy(s[4]) == "resources") {
    if (r.Param("api-version").empty()) {
      return ArmErr(400, "MissingApiVersionParameter",
                    "The api-version query parameter (?api-version=) is required for all "
                    "requests.");
    }
    return ServeGroupResources(r, s[1], s[3]);
  }
  auto parsed = ParseArmPath(r.path, r.method);
  if (!parsed) return std::nullopt;
  const ArmPath& a = *parsed;
  if (r.Param("api-version").empty()) {
    return ArmErr(400, "MissingApiVersionParameter",
                  "The api-version query parameter (?api-version=) is required for all "
                  "requests.");
  }
  Store store(this);
  // Parsing without exceptions turns malformed JSON into a discarded value, which the object check
  // for PUT and PATCH answers with a 400.
  ArmCall call{r, a.id, a.type, a.action,
               r.body.empty() ? Json() : Json::parse(r.body, nullptr, false)};
  const std::string key = LowerCopy(a.id);
  auto hook = hooks_.find(LowerCopy(a.type));
  // Runs ahead of the existence checks and for any method. An answer from the hook ends the
  // request; an empty one lets the generic handling go on.
  if (hook != hooks_.end() && hook->second.before) {
    if (auto answered = hook->second.before(call, store)) return answered;
  }
  // Actions have no generic meaning, so a hook is the one place here that can answer them.
  if (!a.action.empty()) return std::nullopt;
  auto not_found = [&] {
    if (LowerCopy(a.type) == "microsoft.resources/resourcegroups") {
      return ArmErr(404, "ResourceGroupNotFound",
                    fmt::format("Resource group '{}' could not be found.", a.name));
    }
    return ArmErr(404, "ResourceNotFound",
                  fmt::format("The Resource '{}/{}' under resource group '{}' was not found.",
                              a.type, a.name, a.group));
  };
  if (a.collection) {
    if (r.method != "GET") return std::nullopt;
    Json value = Json::array();
    const bool groups = LowerCopy(a.type) == "microsoft.resources/resourcegroups";
    const std::string prefix = LowerCopy(a.id) + (groups ? "/resourcegroups/" : "/");
    for (auto& [k, e] : arm_) {
      if (k.rfind(prefix, 0) != 0) continue;
      // Groups are told from their contents by having exactly four segments, other items by their
      // full type. Listing does not call Advance, so states stay where they are.
      if (groups ? Segments(k).size() != 4
                 : LowerCopy(e.doc.value("type", "")) != LowerCopy(a.type)) {
        continue;
      }
      value.push_back(e.doc);
    }
    return Answer::Json(200, Json{{"value", value}}.dump());
  }
  if (r.method == "GET") {
    // Moves the state before answering: after a PUT that returned "Creating", the first GET can
    // already show "Succeeded", or a 404 when this read completes a deletion.
    if (!Advance(key)) return not_found();
    return Answer::Json(200, arm_[key].doc.dump());
  }
  if (r.method == "PUT" || r.method == "PATCH") {
    if (!call.body.is_object()) {
      return ArmErr(400, "InvalidRequestContent", "The request content was invalid.");
    }
    // Creating a group is exempt, since it cannot exist beforehand.
    if (!a.group.empty() && LowerCopy(a.type) != "microsoft.resources/resourcegroups" &&
        !arm_.count(LowerCopy("/subscriptions/" + a.subscription + "/resourceGroups/" + a.group))) {
      return ArmErr(404, "ResourceGroupNotFound",
                    fmt::format("Resource group '{}' could not be found.", a.group));
    }
    // A nested resource needs its direct parent in the store. For a top-level one the parent is
    // the group, which the check above has already found.
    if (LowerCopy(a.parent_id) != LowerCopy("/subscriptions/" + a.subscription) &&
        !arm_.count(LowerCopy(a.parent_id))) {
      return ArmErr(404, "ParentResourceNotFound",
                    fmt::format("Can not perform requested operation on nested resource. Parent "
                                "resource '{}' not found.",
                                a.parent_id.substr(a.parent_id.rfind('/') + 1)));
    }
    auto existing = arm_.find(key);
    const bool created = existing == arm_.end();
    Json doc = call.body;
    // A PATCH merges into the stored document, where a null removes a member. A PUT starts from
    // the body alone, and a PATCH of something missing creates it.
    if (r.method == "PATCH" && !created) {
      doc = existing->second.doc;
      doc.merge_patch(call.body);
    }
    // Keeps the id as first written, even if this request spells it with other capitals.
    doc["id"] = created ? a.id : existing->second.doc.value("id", a.id);
    doc["name"] = a.name;
    doc["type"] = a.type;
    // Without a configured walk the write is finished at once. A walk scripted for the id comes
    // before that of the type.
    std::vector<std::string> walk{"Succeeded"};
    if (auto s = scripted_walks_.find(key); s != scripted_walks_.end() && !s->second.empty()) {
      walk = s->second;
    } else if (auto w = walks_.find(LowerCopy(a.type)); w != walks_.end() && !w->second.empty()) {
      walk = w->second;
    }
    // Indexing adds a null when the member is missing, and this turns it into an object that can
    // hold the state.
    if (!doc["properties"].is_object()) doc["properties"] = Json::object();
    doc["properties"]["provisioningState"] = walk.front();
    // The first state is already in the document, so the entry keeps the rest. The -1 also calls
    // off a deletion that was pending.
    ArmEntry entry{doc, std::vector<std::string>(walk.begin() + 1, walk.end()), -1};
    arm_[key] = entry;
    // The hook gets the stored document, after it is in the map, so its additions appear in the
    // answer below.
    if (hook != hooks_.end() && hook->second.after_put) {
      hook->second.after_put(call, arm_[key].doc, store);
    }
    Answer ans = Answer::Json(created ? 201 : 200, arm_[key].doc.dump());
    // Read back from the store because the hook may have changed it.
    const std::string state = arm_[key].doc["properties"].value("provisioningState", "");
    if (state != "Succeeded" && state != "Failed" && state != "Canceled") {
      std::string op = fmt::format("op-{}", ++arm_ops_);
      // Keeps the key and no pointer, so a poll can tell when the resource has gone in the
      // meantime.
      operations_[op] = ArmOperation{key, false};
      ans.headers = {{"Azure-AsyncOperation",
                      fmt::format("{}/subscriptions/{}{}{}?api-version={}", server_->Url(),
                                  a.subscription, kOps, op, r.Param("api-version"))},
                     {"Retry-After", "0"}};
    }
    return ans;
  }
  if (r.method == "DELETE") {
    auto existing = arm_.find(key);
    // Deleting something absent succeeds with 204, so repeating a DELETE does no harm.
    if (existing == arm_.end()) return Answer::Json(204, "");
    if (LowerCopy(a.type) == "microsoft.resources/resourcegroups") {
      force_deletion_types_.push_back(r.Param("forceDeletionTypes"));
    }
    int steps = 0;
    if (auto d = deletion_steps_.find(LowerCopy(a.type)); d != deletion_steps_.end()) {
      steps = d->second;
    }
    if (steps == 0) {
      store.Remove(a.id);
      return Answer::Json(200, "");
    }
    // The entry stays and shows "Deleting" until Advance has counted the steps down; polls say
    // "InProgress" until then.
    existing->second.doc["properties"]["provisioningState"] = "Deleting";
    existing->second.deleting = steps;
    std::string op = fmt::format("op-{}", ++arm_ops_);
    operations_[op] = ArmOperation{key, true};
    Answer ans = Answer::Json(202, "");
    ans.headers = {{"Azure-AsyncOperation",
                    fmt::format("{}/subscriptions/{}{}{}?api-version={}", server_->Url(),
                                a.subscription, kOps, op, r.Param("api-version"))},
                   {"Retry-After", "0"}};
    return ans;
  }
  return std::nullopt;
}

}  // namespace tq::testing
