// An in-memory Kubernetes API server behind real HTTPS on 127.0.0.1, for
// tests of lib/kube, of commands that reach clusters and of kubectl itself:
// discovery (/api, /apis, group versions), /version, /healthz, the core,
// rbac, apps, apiextensions (CRDs register their kinds) and apiregistration
// kinds; create, get, list (selectors, pages), update (resourceVersion
// conflicts), merge and JSON patches, delete; Status bodies; namespaces
// that terminate; a service-account token controller in the legacy and the
// 1.24+ manner. Faults are queued on Http(); every request is logged there.
//
//   auto api = FakeApiServer::Start({});
//   (*api)->AddToken("t0k3n", "admin");
//   std::string kubeconfig = (*api)->KubeConfigYaml({{"token", "t0k3n"}});
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/result.h"
#include "lib/json/value.h"
#include "testing/fake_server.h"

namespace tq::testing::kube {

struct KindInfo {
  std::string group;
  std::string version;
  std::string kind;
  std::string resource;  // plural
  bool namespaced = true;
  std::vector<std::string> short_names{};
  bool has_status = false;  // a status subresource: writes keep the stored status
};

class FakeApiServer {
 public:
  struct Options {
    std::string git_version = "v1.32.0";
    // Service-account tokens as before 1.24: each new account gets a token
    // Secret listed in its `secrets`. Off: only Secrets of type
    // kubernetes.io/service-account-token are filled, and only from the
    // second read on (a client must wait for them).
    bool legacy_tokens = false;
    // Requests need a known bearer token or a client certificate signed by
    // the server's CA; others get 401.
    bool require_auth = true;
    // A deleted namespace is removed at once (with its objects) instead of
    // staying "Terminating" until FinishNamespaceDeletion.
    bool namespaces_finish_at_once = false;
  };

  static Result<std::unique_ptr<FakeApiServer>> Start(Options options);
  static Result<std::unique_ptr<FakeApiServer>> Start() { return Start(Options{}); }
  ~FakeApiServer();

  // The HTTPS server: the request log and queued faults.
  FakeServer& Http();
  std::string Url() const;
  const TestCertificates& Certificates() const;
  Result<std::string> CaFile();

  // Accepts `token` as user `user`.
  void AddToken(const std::string& token, const std::string& user);
  // Refuses `token` from now on, as an expired one.
  void RemoveToken(const std::string& token);
  // Accepts any longer token that starts with `prefix` as `user`: tokens a
  // child process makes and signs itself (EKS bearer tokens).
  void AddTokenPrefix(const std::string& prefix, const std::string& user);
  void AddKind(const KindInfo& kind);
  // Called with every object as it is stored (created, updated or Put), to
  // fill what a cluster's controllers would (a status); the objects it
  // returns are stored beside it. See readiness.h.
  using ReadinessHook = std::function<std::vector<json::Value>(json::Value& object)>;
  void SetReadinessHook(ReadinessHook hook);

  // Stored objects by group, resource ("configmaps"), namespace and name.
  std::optional<json::Value> Object(const std::string& group, const std::string& resource,
                                    const std::string& ns, const std::string& name) const;
  std::vector<json::Value> Objects(const std::string& group, const std::string& resource) const;
  // Stores an object as given (metadata filled), without any request.
  Result<json::Value> Put(json::Value object);
  // Ends a terminating namespace: it and its objects go.
  void FinishNamespaceDeletion(const std::string& name);
  // Every object, as "group/resource/ns/name" -> object without the server's
  // own metadata (uid, resourceVersion, creationTimestamp, generation,
  // managedFields), for comparing the results of two clients.
  std::map<std::string, json::Value> Snapshot() const;
  // Logged requests that are not GET.
  std::vector<RecordedRequest> Writes() const;

  // A kubeconfig (YAML) with one cluster "fake" (this server, its CA as
  // data), one user "fake" with `user` as its body, and the current context
  // "fake" (namespace `ns` when given).
  std::string KubeConfigYaml(const json::Value& user, const std::string& ns = "") const;

 private:
  FakeApiServer();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tq::testing::kube
