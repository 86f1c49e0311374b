// A Kubernetes REST client over lib/http: discovery read lazily (or at
// once), verbs over unstructured objects and typed records, merge patches,
// selectors, and answers that are not 2xx turned into Status errors, so
// callers classify them by reason (status.h: IsNotFound, IsConflict, ...).
//
//   TQ_ASSIGN_OR_RETURN(auto config, kube::LoadRestConfig());
//   TQ_ASSIGN_OR_RETURN(auto client, kube::Client::New(config));
//   TQ_ASSIGN_OR_RETURN(auto cm, client->Get({"", "v1", "ConfigMap"}, "default", "x"));
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/http/client.h"
#include "lib/json/value.h"
#include "lib/kube/meta.h"
#include "lib/kube/rest_config.h"
#include "lib/kube/unstructured.h"

namespace tq::kube {

// One resource of the API as discovery lists it.
struct APIResource {
  std::string group;
  std::string version;
  std::string kind;
  std::string name;  // the plural name in paths, e.g. "configmaps"
  bool namespaced = false;
  std::vector<std::string> verbs;
  std::vector<std::string> short_names;
};

struct ListOptions {
  std::string label_selector;  // "a=b,c in (d)"
  std::string field_selector;  // "metadata.name=x"
  int64_t limit = 0;           // page size; all pages are read
};

struct WriteOptions {
  bool dry_run = false;  // dryRun=All
  std::string field_manager;
};

struct DeleteOptions {
  bool dry_run = false;
  std::string propagation_policy;  // Foreground, Background, Orphan
  std::optional<int64_t> grace_period_seconds;
};

inline constexpr std::string_view kMergePatch = "application/merge-patch+json";
inline constexpr std::string_view kJSONPatch = "application/json-patch+json";
inline constexpr std::string_view kStrategicMergePatch = "application/strategic-merge-patch+json";

// Answers a request in place of the network (an API server in memory).
using Transport = std::function<Result<http::Response>(const http::Request&)>;

class Client {
 public:
  // Reads the credential files and runs the exec plug-in; sends nothing.
  static Result<std::unique_ptr<Client>> New(const RestConfig& config);
  // A client whose requests `transport` answers; the config's host is only
  // the base of the URLs and its credentials are not read.
  static std::unique_ptr<Client> NewWithTransport(const RestConfig& config, Transport transport);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const RestConfig& Config() const;
  // Requests made under this context (deadline, cancellation).
  void SetContext(Context ctx);

  // A request to `path` (absolute, with any query). Every status is an
  // answer; only transport failures are errors.
  Result<http::Response> Raw(std::string_view method, std::string_view path,
                             std::string_view body = "", std::string_view content_type = "");
  // Like Raw, but an answer that is not 2xx is a Status error (the body's
  // Status when it has one, else one made from the code), and the body is
  // parsed as JSON.
  Result<json::Value> Call(std::string_view method, std::string_view path,
                           std::string_view body = "", std::string_view content_type = "");

  // GET /version.
  Result<json::Value> ServerVersion();
  // Reads /api, /apis and every group version now (an unreachable or
  // refusing server fails here).
  Result<void> Discover();
  // The resource serving `gvk`; reads only the discovery of its group
  // version the first time. Unknown kinds are NotFound-free errors:
  // `no matches for kind "K" in version "g/v"`.
  Result<APIResource> ResourceFor(const GroupVersionKind& gvk);
  // Forgets what discovery read (after a CRD was added, say).
  void ResetDiscovery();
  // Every resource discovery has read so far.
  std::vector<APIResource> KnownResources() const;

  // The path of a collection or of one object (name empty: collection).
  Result<std::string> PathFor(const GroupVersionKind& gvk, std::string_view ns,
                              std::string_view name, std::string_view subresource = "");

  Result<Unstructured> Get(const GroupVersionKind& gvk, std::string_view ns, std::string_view name);
  // Every item of the collection (all pages); `ns` empty lists across
  // namespaces. The list keeps apiVersion, kind and metadata.
  Result<json::Value> List(const GroupVersionKind& gvk, std::string_view ns,
                           const ListOptions& options = {});
  Result<Unstructured> Create(const Unstructured& obj, const WriteOptions& options = {});
  Result<Unstructured> Update(const Unstructured& obj, const WriteOptions& options = {});
  Result<Unstructured> UpdateStatus(const Unstructured& obj, const WriteOptions& options = {});
  Result<Unstructured> Patch(const GroupVersionKind& gvk, std::string_view ns,
                             std::string_view name, std::string_view patch_type,
                             std::string_view patch, const WriteOptions& options = {});
  Result<void> Delete(const GroupVersionKind& gvk, std::string_view ns, std::string_view name,
                      const DeleteOptions& options = {});

 private:
  Client();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Turns a failed answer into a Status error: the body's Status when it is
// one, else a Status of the code with the API client's wording.
Error StatusErrorFromResponse(const http::Response& response, std::string_view method,
                              std::string_view path);

// RFC 7386: the merge patch that turns `from` into `to` (null removes a
// key; lists and scalars are replaced whole).
json::Value CreateMergePatch(const json::Value& from, const json::Value& to);
// RFC 7386: `patch` applied to `target`.
json::Value ApplyMergePatch(json::Value target, const json::Value& patch);

}  // namespace tq::kube
