// Google Cloud in tests: one stateful HTTPS server (per-run test CA) for the
// OAuth token endpoint, Resource Manager v1, IAM v1, IAM Credentials v1,
// Compute v1 and GKE v1beta1, and a plain-HTTP metadata server for
// GCE_METADATA_HOST. Policies carry etags and refuse stale writes; failures
// and concurrent writers can be scripted; lists come in small pages.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "lib/base/result.h"
#include "testing/fake_server.h"

namespace tq::testing {

// One scripted refusal: the next `times` requests whose method matches and
// whose path contains `path_part` get it.
struct GcpFault {
  std::string method;  // "*" for any
  std::string path_part;
  int times = 1;
  int code = 500;
  std::string status = "INTERNAL";
  std::string message = "Internal error";
};

inline constexpr const char* kConcurrentPolicyChange =
    "There were concurrent policy changes. Please retry the whole read-modify-write with "
    "exponential backoff.";

class GcpFake {
 public:
  static Result<std::unique_ptr<GcpFake>> Start();
  ~GcpFake();

  // "https://127.0.0.1:PORT" (all APIs) and the CA it is signed by.
  std::string Url() const { return api_->Url(); }
  const std::string& CaPem() const { return api_->Certificates().ca_pem; }
  // A file holding that CA, for programs that read one.
  Result<std::string> CaFile() { return api_->CaFile(); }
  // The token endpoint the key files name.
  std::string TokenUri() const { return Url() + "/token"; }
  // "127.0.0.1:PORT" for GCE_METADATA_HOST.
  std::string MetadataHost() const;

  // A JSON key file for a new RSA key of `email`; the fake verifies
  // assertions signed with it.
  std::string NewServiceAccountKeyFile(const std::string& email, const std::string& project);
  // A gcloud application-default login (authorized_user) file.
  std::string NewAuthorizedUserFile(const std::string& refresh_token);
  // A bearer token the APIs accept.
  void AcceptToken(const std::string& token);
  // Scopes of the last JWT grant, space-separated.
  std::string LastGrantScopes() const;

  // The STS token exchange at /v1/token: a subject token it accepts for
  // the audience (of a workload identity pool provider) is exchanged for
  // an access token; the form of the last exchange is kept.
  std::string StsUrl() const { return Url() + "/v1/token"; }
  void AcceptSubjectToken(const std::string& subject_token, const std::string& audience);
  std::map<std::string, std::string> LastStsForm() const;
  // What the metadata server answers for the instance's identity token
  // (.../service-accounts/default/identity), a URL subject-token source.
  void SetIdentityToken(const std::string& token);

  void SetPageSize(int n);
  void AddFault(GcpFault fault);

  // Resource Manager.
  void AddProject(const std::string& project_id);
  // Resource "projects/p", "organizations/o" or "projects/p/serviceAccounts/<uid>".
  void SetPolicy(const std::string& resource, nlohmann::json policy);
  nlohmann::json Policy(const std::string& resource) const;
  // The next `times` setIamPolicy calls on the resource meet another
  // writer: it adds a binding of its own first, so the write's etag is stale.
  void InjectConcurrentWriters(const std::string& resource, int times);
  // Permissions testIamPermissions grants (all when never set).
  void GrantPermissions(std::set<std::string> granted);

  // IAM. Accounts keep creation order; keys too.
  nlohmann::json AddServiceAccount(const std::string& project, const std::string& account_id,
                                   const std::string& display_name,
                                   const std::string& description = "");
  std::vector<nlohmann::json> ServiceAccounts(const std::string& project) const;
  // A key of the account (by e-mail): "USER_MANAGED" or "SYSTEM_MANAGED".
  void AddKey(const std::string& email, const std::string& key_id, const std::string& key_type,
              const std::string& valid_after, const std::string& valid_before);
  std::vector<nlohmann::json> Keys(const std::string& email) const;

  // Compute: a resource stored under its collection path, e.g.
  // "projects/p/global/firewalls" or "projects/p/regions/r/forwardingRules";
  // regions themselves under "projects/p/regions".
  void AddComputeResource(const std::string& collection, nlohmann::json resource);
  std::vector<nlohmann::json> ComputeResources(const std::string& collection) const;
  // Operations for the global ("" region) or a region's operations list.
  void AddComputeOperation(const std::string& project, const std::string& region,
                           nlohmann::json op);
  // The operation of that name reads DONE from now on.
  void FinishComputeOperation(const std::string& project, const std::string& region,
                              const std::string& name);

  // GKE: an operation whose status follows `statuses` over successive gets
  // (the last repeats); `error` is its error once DONE.
  void AddGkeOperation(const std::string& name, std::vector<std::string> statuses,
                       const std::string& error = "");
  // GKE clusters by full name ("projects/p/locations/l/clusters/c"). A
  // created cluster reads PROVISIONING for `reads` gets, then RUNNING, with a
  // CREATE_CLUSTER operation RUNNING meanwhile; a deleted one reads STOPPING
  // as long, then is gone. Node pools live in the cluster record and walk
  // the same way. Default 2.
  void SetGkeTransitionReads(int reads);
  // A cluster as GKE would hold it (status, labelFingerprint and node pools
  // as given; no walk).
  void PutGkeCluster(const std::string& name, nlohmann::json cluster);
  // The stored cluster, null when there is none (reading it walks nothing).
  nlohmann::json GkeCluster(const std::string& name) const;
  // What clusters created from now on give as their API endpoint and CA
  // (PEM; stored base64 as GKE does).
  void SetGkeEndpoint(const std::string& endpoint, const std::string& ca_pem);
  // The regions and zones projects.locations.list answers for a project.
  void AddGkeLocation(const std::string& project, const std::string& region,
                      std::vector<std::string> zones);
  // Every update, label and node-pool update request, in order:
  // {"method": "clusters.update" | "clusters.setResourceLabels" |
  //  "nodePools.update", "name": ..., "body": ...}.
  std::vector<nlohmann::json> GkeUpdates() const;

  std::vector<RecordedRequest> Requests() const { return api_->Requests(); }
  std::vector<RecordedRequest> MetadataRequests() const { return metadata_->Requests(); }
  void ClearRequests() { api_->ClearRequests(); }

 private:
  GcpFake() = default;
  Answer Serve(const RecordedRequest& r);
  Answer ServeToken(const RecordedRequest& r);
  Answer ServeSts(const RecordedRequest& r);
  Answer ServeCrm(const RecordedRequest& r, const std::string& path);
  Answer ServeIam(const RecordedRequest& r, const std::string& path);
  Answer ServeCompute(const RecordedRequest& r, const std::string& path);
  Answer ServeGke(const RecordedRequest& r, const std::string& path);
  Answer ServeMetadata(const RecordedRequest& r);
  Answer GetPolicy(const std::string& resource, int version);
  Answer PutPolicy(const std::string& resource, const nlohmann::json& policy);
  nlohmann::json* FindAccount(const std::string& project, const std::string& id);
  Answer Page(const std::vector<nlohmann::json>& items, const RecordedRequest& r,
              const std::string& key);

  std::unique_ptr<FakeServer> api_;
  std::unique_ptr<FakeServer> metadata_;
  mutable std::mutex mu_;
  std::map<std::string, std::string> public_keys_;  // client e-mail → PEM
  std::set<std::string> tokens_;
  std::map<std::string, std::string> refresh_tokens_;
  std::string last_scopes_;
  std::map<std::string, std::string> subject_tokens_;  // token → audience
  std::map<std::string, std::string> last_sts_form_;
  std::string identity_token_;
  int page_size_ = 2;
  int counter_ = 0;
  std::vector<GcpFault> faults_;
  std::vector<std::string> projects_;
  std::map<std::string, nlohmann::json> policies_;
  std::map<std::string, int> concurrent_writers_;
  std::optional<std::set<std::string>> granted_;
  std::map<std::string, std::vector<nlohmann::json>> accounts_;  // by project
  std::map<std::string, std::vector<nlohmann::json>> keys_;      // by e-mail
  std::map<std::string, std::vector<nlohmann::json>> compute_;   // by collection
  struct GkeOp {
    std::vector<std::string> statuses;
    std::string error;
    size_t reads = 0;
  };
  std::map<std::string, GkeOp> gke_ops_;
  struct GkeClusterState {
    nlohmann::json doc;
    int reads = 0;                          // gets since the cluster began to change
    std::map<std::string, int> pool_reads;  // the same, per changing node pool
  };
  // An operation the fake started: its status follows its target's walk.
  struct GkeOpRecord {
    std::string type;     // CREATE_CLUSTER, DELETE_NODE_POOL, ...
    std::string cluster;  // full name
    std::string pool;     // node pool name, or empty
    std::string location;
  };
  // The first subnetwork, router, firewall or forwarding rule of the
  // project on the network, as "collection/name"; empty when none.
  std::string NetworkUser(const std::string& project, const std::string& network) const;
  Answer ChangePeering(const std::string& project, nlohmann::json& network, const std::string& verb,
                       const nlohmann::json& body);
  Answer ServeGkeCluster(const RecordedRequest& r, const std::vector<std::string>& s);
  Answer StartGkeOperation(const std::string& type, const std::string& cluster,
                           const std::string& pool);
  nlohmann::json GkeOperationDoc(const std::string& name, const GkeOpRecord& op) const;
  // One get's worth of progress; false when the cluster is gone.
  bool WalkGkeCluster(const std::string& name);
  std::map<std::string, GkeClusterState> gke_clusters_;
  std::map<std::string, GkeOpRecord> gke_op_records_;                 // by full operation name
  std::map<std::string, std::vector<nlohmann::json>> gke_locations_;  // by project
  std::vector<nlohmann::json> gke_updates_;
  int gke_reads_ = 2;
  std::string gke_endpoint_;
  std::string gke_ca_;  // base64
};

}  // namespace tq::testing
