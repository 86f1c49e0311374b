// The GKE half of the GCP fake: clusters, node pools, operations and
// locations of container v1beta1, with the walks a real cluster takes.
#include <fmt/format.h>

#include <algorithm>

#include "lib/base/encoding.h"
#include "testing/gcp_fake_answers.h"
#include "testing/gcp_fakes.h"

namespace tq::testing {
namespace {

using Json = nlohmann::json;

// Takes the parts from `from` up to but not including `to`, stopping early when the path is
// shorter. Join(s, 0, 4) on projects/p/locations/l/clusters/c gives "projects/p/locations/l", the
// prefix that cluster and operation names share.
std::string Join(const std::vector<std::string>& s, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to && i < s.size(); ++i) out += (i > from ? "/" : "") + s[i];
  return out;
}

// The statuses a get counts down from; a cluster or pool in another status stays as it is however
// often it is read.
bool Changing(const std::string& status) {
  return status == "PROVISIONING" || status == "STOPPING" || status == "RECONCILING";
}

// The pointer goes into the cluster's own array, so it holds only until that array is added to or
// rebuilt. The contains check comes first because operator[] would insert a null "nodePools" into
// a cluster that has none.
Json* FindPool(Json& cluster, const std::string& name) {
  if (!cluster.contains("nodePools")) return nullptr;
  for (auto& p : cluster["nodePools"]) {
    if (p.value("name", "") == name) return &p;
  }
  return nullptr;
}

// Parsing without exceptions turns bad JSON into a discarded value, which is not an object;
// callers test is_object() before using it.
Json ParseBody(const RecordedRequest& r) { return Json::parse(r.body, nullptr, false); }

}  // namespace

// The limit is looked up at each walk, not copied into the cluster, so a new value also applies to
// clusters already changing.
void GcpFake::SetGkeTransitionReads(int reads) {
  std::lock_guard<std::mutex> lock(mu_);
  gke_reads_ = reads;
}

void GcpFake::SetGkeEndpoint(const std::string& endpoint, const std::string& ca_pem) {
  std::lock_guard<std::mutex> lock(mu_);
  gke_endpoint_ = endpoint;
  gke_ca_ = encoding::Base64Encode(ca_pem);
}

void GcpFake::PutGkeCluster(const std::string& name, Json cluster) {
  std::lock_guard<std::mutex> lock(mu_);
  // Replaces a record of the same name and starts its counts from zero.
  gke_clusters_[name] = GkeClusterState{std::move(cluster), 0, {}};
}

Json GcpFake::GkeCluster(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = gke_clusters_.find(name);
  return it == gke_clusters_.end() ? Json() : it->second.doc;
}

void GcpFake::AddGkeLocation(const std::string& project, const std::string& region,
                             std::vector<std::string> zones) {
  std::lock_guard<std::mutex> lock(mu_);
  auto& list = gke_locations_[project];
  list.push_back({{"name", region}, {"type", "REGION"}, {"recommended", true}});
  for (const auto& z : zones) list.push_back({{"name", z}, {"type", "ZONE"}});
}

std::vector<Json> GcpFake::GkeUpdates() const {
  std::lock_guard<std::mutex> lock(mu_);
  return gke_updates_;
}

// The caller holds mu_. Only a get of the cluster itself comes here: polling an operation or
// calling GkeCluster() moves nothing, so an operation waiting on a create or delete finishes only
// if the cluster is also read.
bool GcpFake::WalkGkeCluster(const std::string& name) {
  auto it = gke_clusters_.find(name);
  if (it == gke_clusters_.end()) return false;
  GkeClusterState& c = it->second;
  std::string status = c.doc.value("status", "");
  // The count rises before the test, and only while the status is a changing one. With gke_reads_
  // at 2, the first get makes it 1 and still shows PROVISIONING; the second makes it 2 and shows
  // RUNNING.
  if (Changing(status) && ++c.reads >= gke_reads_) {
    if (status == "STOPPING") {
      // The erase leaves both `it` and `c` dangling, so the function must return here without
      // looking at the pools.
      gke_clusters_.erase(it);
      return false;
    }
    c.doc["status"] = "RUNNING";
  }
  if (c.doc.contains("nodePools")) {
    // Pools are copied into a new array so that a deleted one can be left out without erasing
    // during the loop.
    Json kept = Json::array();
    for (auto& p : c.doc["nodePools"]) {
      std::string pool = p.value("name", "");
      std::string ps = p.value("status", "");
      if (Changing(ps) && ++c.pool_reads[pool] >= gke_reads_) {
        // Dropping the count lets a later change of this pool, or of a new pool by the same name,
        // start again from zero.
        c.pool_reads.erase(pool);
        if (ps == "STOPPING") continue;
        p["status"] = "RUNNING";
      }
      kept.push_back(p);
    }
    c.doc["nodePools"] = kept;
  }
  return true;
}

// The status is worked out from the clusters at each call, not stored. Types without a branch
// here, such as UPDATE_CLUSTER and SET_LABELS, read DONE from their first answer because their
// change is already applied.
Json GcpFake::GkeOperationDoc(const std::string& name, const GkeOpRecord& op) const {
  bool done = true;
  auto it = gke_clusters_.find(op.cluster);
  if (op.type == "CREATE_CLUSTER") {
    done = it != gke_clusters_.end() && it->second.doc.value("status", "") != "PROVISIONING";
  } else if (op.type == "DELETE_CLUSTER") {
    done = it == gke_clusters_.end();
  } else if (op.type == "CREATE_NODE_POOL" || op.type == "DELETE_NODE_POOL") {
    const Json* pool = nullptr;
    // The cast is there only because FindPool takes a mutable cluster; nothing is written through
    // the pointer.
    if (it != gke_clusters_.end()) pool = FindPool(const_cast<Json&>(it->second.doc), op.pool);
    done = op.type == "CREATE_NODE_POOL" ? (pool && pool->value("status", "") == "RUNNING")
                                         : pool == nullptr;
  }
  std::string target = Url() + "/v1beta1/" + op.cluster;
  if (!op.pool.empty()) target += "/nodePools/" + op.pool;
  return {{"name", GcpSplit(name, '/').back()},
          {"zone", op.location},
          {"location", op.location},
          {"operationType", op.type},
          {"status", done ? "DONE" : "RUNNING"},
          {"selfLink", Url() + "/v1beta1/" + name},
          {"targetLink", target}};
}

Answer GcpFake::StartGkeOperation(const std::string& type, const std::string& cluster,
                                  const std::string& pool) {
  std::vector<std::string> s = GcpSplit(cluster, '/');
  std::string location = s.size() > 3 ? s[3] : "";
  // The record is keyed by the full name, such as projects/p/locations/l/operations/operation-2,
  // which is also the path a client polls. counter_ also numbers the label fingerprints, so
  // operation numbers can skip.
  std::string name = Join(s, 0, 4) + fmt::format("/operations/operation-{}", ++counter_);
  GkeOpRecord op{type, cluster, pool, location};
  gke_op_records_[name] = op;
  return GcpOk(GkeOperationDoc(name, op));
}

// Holds mu_ for the whole request. The helpers below it rely on that and must not lock again,
// since the mutex is not recursive.
Answer GcpFake::ServeGke(const RecordedRequest& r, const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> s = GcpSplit(path, '/');
  if (s.size() < 2 || s[0] != "projects") return GcpNotFound(path);
  // This path says "zones" where the others say "locations", so it has to be matched before the
  // check below that refuses everything else.
  if (r.method == "GET" && s.size() == 5 && s[2] == "zones" && s[4] == "serverconfig") {
    return GcpOk({{"defaultClusterVersion", "1.30.5-gke.1014001"},
                  {"validMasterVersions", {"1.31.1-gke.1678000", "1.30.5-gke.1014001"}},
                  {"validNodeVersions", {"1.31.1-gke.1678000", "1.30.5-gke.1014001"}}});
  }
  if (s.size() == 3 && s[2] == "locations" && r.method == "GET") {
    auto it = gke_locations_.find(s[1]);
    return GcpOk({{"locations", it == gke_locations_.end() ? Json::array() : Json(it->second)}});
  }
  if (s.size() < 4 || s[2] != "locations") return GcpNotFound(path);
  if (s.size() >= 5 && s[4] == "operations") {
    if (r.method != "GET") return GcpNotFound(path);
    if (s.size() == 5) {
      // The closing slash keeps one location from matching another that begins alike: "us-east1/"
      // does not match "us-east1-b/".
      std::string parent = Join(s, 0, 4) + "/";
      Json ops = Json::array();
      for (const auto& [name, op] : gke_op_records_) {
        if (name.rfind(parent, 0) == 0) ops.push_back(GkeOperationDoc(name, op));
      }
      return GcpOk({{"operations", ops}});
    }
    // Operations the fake started are looked up before the scripted ones from AddGkeOperation,
    // which answer single gets but are not in the list above.
    if (auto rec = gke_op_records_.find(path); rec != gke_op_records_.end()) {
      return GcpOk(GkeOperationDoc(path, rec->second));
    }
    auto it = gke_ops_.find(path);
    if (it == gke_ops_.end()) return GcpNotFound(path);
    GkeOp& op = it->second;
    // The index stops at the last status: with PENDING, RUNNING, DONE, the gets use 0, 1, 2, 2. An
    // empty list is handled apart because size() - 1 would wrap around.
    std::string status =
        op.statuses.empty() ? "DONE" : op.statuses[std::min(op.reads, op.statuses.size() - 1)];
    ++op.reads;
    Json doc = {{"name", s.back()},
                {"zone", s[3]},
                {"operationType", "CREATE_CLUSTER"},
                {"status", status},
                {"selfLink", Url() + "/v1beta1/" + path}};
    if (status == "DONE" && !op.error.empty()) {
      doc["error"] = {{"code", 13}, {"message", op.error}};
    }
    return GcpOk(doc);
  }
  if (s.size() >= 5 && s[4] == "clusters") return ServeGkeCluster(r, s);
  return GcpNotFound(path);
}

// The number of path parts picks the target: 5 is the cluster collection, 6 one cluster, 7 its
// node pools, 8 one pool. The caller holds mu_ and has checked that s[4] is "clusters".
Answer GcpFake::ServeGkeCluster(const RecordedRequest& r, const std::vector<std::string>& s) {
  const std::string parent = Join(s, 0, 4);
  if (s.size() == 5) {
    if (r.method != "POST") return GcpNotFound(Join(s, 0, s.size()));
    Json body = ParseBody(r);
    if (!body.is_object() || !body.contains("cluster") || !body["cluster"].contains("name")) {
      return GcpError(400, "INVALID_ARGUMENT", "Cluster.name must be set.");
    }
    Json cluster = body["cluster"];
    std::string name = parent + "/clusters/" + cluster["name"].get<std::string>();
    // A cluster that is still STOPPING keeps its name taken until enough gets have removed it.
    if (gke_clusters_.count(name)) {
      return GcpError(409, "ALREADY_EXISTS", fmt::format("Already exists: {}.", name));
    }
    cluster["status"] = "PROVISIONING";
    cluster["location"] = s[3];
    cluster["selfLink"] = Url() + "/v1beta1/" + name;
    cluster["labelFingerprint"] = fmt::format("fp-{}", ++counter_);
    cluster["currentMasterVersion"] = cluster.value("initialClusterVersion", "1.30.5-gke.1014001");
    cluster["currentNodeVersion"] = cluster["currentMasterVersion"];
    if (!gke_endpoint_.empty()) {
      cluster["endpoint"] = gke_endpoint_;
      cluster["masterAuth"]["clusterCaCertificate"] = gke_ca_;
    }
    if (cluster.contains("nodePools")) {
      for (auto& p : cluster["nodePools"]) p["status"] = "PROVISIONING";
    }
    gke_clusters_[name] = GkeClusterState{cluster, 0, {}};
    return StartGkeOperation("CREATE_CLUSTER", name, "");
  }
  std::string last = s[5];
  std::string verb;
  // A custom method follows the id after a colon: "c:setResourceLabels" gives the cluster "c" and
  // the verb "setResourceLabels".
  if (auto colon = last.find(':'); colon != std::string::npos) {
    verb = last.substr(colon + 1);
    last = last.substr(0, colon);
  }
  const std::string name = parent + "/clusters/" + last;
  if (r.method == "GET" && s.size() == 6 && verb.empty()) {
    // Walks first and answers afterwards, so this get already shows the step it caused, and the
    // last get of a deleted cluster is a 404.
    if (!WalkGkeCluster(name)) return GcpNotFound(name);
    return GcpOk(gke_clusters_[name].doc);
  }
  auto it = gke_clusters_.find(name);
  if (it == gke_clusters_.end()) return GcpNotFound(name);
  GkeClusterState& c = it->second;
  // An absent body counts as an empty object, so a DELETE without one passes the check below.
  Json body = r.body.empty() ? Json::object() : ParseBody(r);
  if (!body.is_object()) return GcpError(400, "INVALID_ARGUMENT", "Invalid JSON payload.");
  if (s.size() == 6) {
    if (verb == "setResourceLabels" && r.method == "POST") {
      // Recorded before the fingerprint is checked, so GkeUpdates() also lists refused attempts.
      gke_updates_.push_back(
          {{"method", "clusters.setResourceLabels"}, {"name", name}, {"body", body}});
      // The caller must send the fingerprint it last read. From a counter of 0, a create stores
      // fp-1 and starts operation-2; labels sent with fp-1 are taken and the cluster moves to
      // fp-3, after which fp-1 is refused.
      if (body.value("labelFingerprint", "") != c.doc.value("labelFingerprint", "")) {
        return GcpError(400, "FAILED_PRECONDITION",
                        "Labels could not be set due to fingerprint mismatch.");
      }
      // The new labels replace the whole map; a label left out of the request is gone.
      c.doc["resourceLabels"] = body.value("resourceLabels", Json::object());
      c.doc["labelFingerprint"] = fmt::format("fp-{}", ++counter_);
      return StartGkeOperation("SET_LABELS", name, "");
    }
    if (!verb.empty()) return GcpNotFound(name + ":" + verb);
    if (r.method == "PUT") {
      gke_updates_.push_back({{"method", "clusters.update"}, {"name", name}, {"body", body}});
      const Json update = body.value("update", Json::object());
      for (const auto& [k, v] : update.items()) {
        if (k == "desiredMasterVersion") {
          c.doc["currentMasterVersion"] = v;
        } else if (k == "desiredNodeVersion") {
          // Other fields lose their prefix and a capital: "desiredReleaseChannel" is stored as
          // "releaseChannel". The length test guarantees a first letter to lower, and keys without
          // the prefix are ignored.
          c.doc["currentNodeVersion"] = v;
        } else if (k.rfind("desired", 0) == 0 && k.size() > 7) {
          std::string field = k.substr(7);
          field[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(field[0])));
          c.doc[field] = v;
        }
      }
      return StartGkeOperation("UPDATE_CLUSTER", name, "");
    }
    if (r.method == "DELETE") {
      c.doc["status"] = "STOPPING";
      // Reaching RUNNING leaves the count at its limit, so without this reset the first get after
      // the delete would already remove the cluster.
      c.reads = 0;
      return StartGkeOperation("DELETE_CLUSTER", name, "");
    }
    return GcpNotFound(name);
  }
  if (s[6] != "nodePools") return GcpNotFound(name);
  if (s.size() == 7 && r.method == "POST") {
    if (!body.contains("nodePool") || !body["nodePool"].contains("name")) {
      return GcpError(400, "INVALID_ARGUMENT", "NodePool.name must be set.");
    }
    Json pool = body["nodePool"];
    std::string pool_name = pool["name"];
    if (FindPool(c.doc, pool_name)) {
      return GcpError(409, "ALREADY_EXISTS",
                      fmt::format("Already exists: {}/nodePools/{}.", name, pool_name));
    }
    pool["status"] = "PROVISIONING";
    pool["selfLink"] = Url() + "/v1beta1/" + name + "/nodePools/" + pool_name;
    // On a cluster without pools, operator[] makes a null that push_back turns into an array.
    c.doc["nodePools"].push_back(pool);
    return StartGkeOperation("CREATE_NODE_POOL", name, pool_name);
  }
  if (s.size() != 8) return GcpNotFound(name);
  Json* pool = FindPool(c.doc, s[7]);
  if (pool == nullptr) return GcpNotFound(name + "/nodePools/" + s[7]);
  if (r.method == "PUT") {
    gke_updates_.push_back(
        {{"method", "nodePools.update"}, {"name", name + "/nodePools/" + s[7]}, {"body", body}});
    for (const auto& [k, v] : body.items()) {
      // The name identifies the pool and is not overwritten. The remaining fields replace the
      // stored ones whole, with "nodeVersion" kept under "version".
      if (k == "name") continue;
      (*pool)[k == "nodeVersion" ? "version" : k] = v;
    }
    return StartGkeOperation("UPDATE_NODE_POOL", name, s[7]);
  }
  // The pool stays listed as STOPPING until gets of its cluster walk it out, and its name cannot
  // be reused before then.
  if (r.method == "DELETE") {
    (*pool)["status"] = "STOPPING";
    return StartGkeOperation("DELETE_NODE_POOL", name, s[7]);
  }
  return GcpNotFound(name);
}

}  // namespace tq::testing
