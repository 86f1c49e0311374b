// Kubernetes clients, the local kubeconfig, waits, and the idempotent object
// operations the installer, the cluster providers and the commands use.
// Objects are unstructured documents that carry their own type information;
// the client fills it in again after every call.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/kube/client.h"
#include "lib/kube/rest_config.h"
#include "lib/kube/unstructured.h"

namespace tq::utils::kubernetes {

using Client = kube::Client;
using kube::Unstructured;

// --- Clients and kubeconfig ---

// A client whose discovery is read now: an unreachable or refusing server
// fails here with "failed to create mapper for client: <cause>".
Result<std::unique_ptr<Client>> NewRuntimeClient(const kube::RestConfig& config);
// Host from "endpoint", token from "token", CA from "ca.crt" of a
// cluster-access Secret (base64 "data"); a missing key is empty.
kube::RestConfig RestConfigFromSecret(const Unstructured& secret);
Result<std::unique_ptr<Client>> NewRuntimeClientFromConfigSecret(const Unstructured& secret);
// The client for the built-in groups; discovery read on use.
Result<std::unique_ptr<Client>> NewKubeClient(const kube::RestConfig& config);

// The kubeconfig file kubectl writes to: the KUBECONFIG list rules (the
// first existing file, else the last), else <home>/.kube/config.
std::string GetKubeConfigPath();
// Makes sure that file exists (an empty file, folders made).
Result<std::string> GetOrCreateKubeConfig();
// The REST settings of the current context of the merged KUBECONFIG view.
Result<kube::RestConfig> GetCurrentKubeConfig();
// The current context's name; a missing file is the load error.
Result<std::string> GetCurrentKubeContext();

// --- Waits (on the context's clock) ---

// Every CRD (APIService) present at the start becomes Established
// (Available). Without a deadline on `ctx`, `limit` applies.
Result<void> WaitForAllCRDReady(const Context& ctx, Client& client,
                                Duration limit = std::chrono::minutes(10));
Result<void> WaitForAllAPIServiceReady(const Context& ctx, Client& client,
                                       Duration limit = std::chrono::minutes(10));
// Polls /healthz until 200 or `timeout`: "timed out waiting for the
// condition".
Result<void> WaitOnKubeAPI(const Context& ctx, Client& client, Duration interval, Duration timeout);
// The first Secret the service account lists, once it can be read; the
// attempts run on the caller's thread, paced by the context's clock.
Result<Unstructured> WaitForServiceAccountToken(const Context& ctx, Client& client,
                                                const std::string& ns, const std::string& name,
                                                Duration timeout);

// --- Object operations ---

Result<bool> GetIfExists(Client& client, Unstructured& obj);
Result<bool> DeleteIfExistsWithResult(Client& client, const Unstructured& obj);
Result<void> DeleteIfExists(Client& client, const Unstructured& obj);
// Creates or brings the stored copy in line: Secret, ConfigMap and
// Deployment.apps are replaced with an update; every other kind (Service
// and Application included, which are never deleted and recreated) gets a
// merge patch from the stored object, with the server's own metadata and
// `status` left out of it. A Service keeps its allocated addresses and
// node ports; only when the server refuses a change of an immutable field
// is the object deleted and created again.
Result<Unstructured> CreateOrUpdate(Client& client, Unstructured obj);
Result<Unstructured> CreateOrForceUpdate(Client& client, Unstructured obj);
Result<Unstructured> CreateIfNotExist(Client& client, Unstructured obj,
                                      const kube::WriteOptions& options = {});
Result<Unstructured> CreateOrUpdateSecret(Client& client, Unstructured secret);
// Creates the namespace, or merge-patches in the labels and annotations it
// gives that the stored one lacks or holds otherwise (nothing else is
// changed or removed; no request when none differs); a terminating
// namespace is the 410 "Expired" Status "namespace terminating".
Result<void> EnsureNamespace(Client& client, Unstructured* ns);

Result<void> EnsureOwnerReference(Unstructured& obj, const Unstructured& owner,
                                  bool block_owner_deletion);
void AddOwnerReference(Unstructured& obj, const Unstructured& owner, bool block_owner_deletion);
bool HasOwnerReference(const Unstructured& obj, const Unstructured& owner);
std::string GetRuntimeSelfLink(const Unstructured& obj);
std::string GetUnstructuredSelfLink(const Unstructured& obj);

Result<bool> CheckDeploymentMinReplicas(Client& client, const std::string& ns,
                                        const std::string& name);
Result<bool> CheckServiceMinEndpoints(Client& client, const std::string& ns,
                                      const std::string& name, int minimum);
Result<bool> CheckServiceExposed(Client& client, const std::string& ns, const std::string& name);
Result<std::vector<Unstructured>> ListServices(Client& client, const std::string& ns);
Result<std::vector<Unstructured>> ListServicesByTypes(Client& client, const std::string& ns,
                                                      const std::vector<std::string>& types);

}  // namespace tq::utils::kubernetes
