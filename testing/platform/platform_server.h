// The local platform server: an in-memory implementation of the platform's
// REST conventions (objects by resource below "/api/v1alpha1", optionally in
// "workspaces/<ws>", resource versions and conflicts, sub-resources, the
// session endpoints, bearer tokens, error bodies), with scripted faults,
// statuses that advance over reads, seeding and a request log. Admin
// endpoints under "/_admin/" let a separate process script it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/result.h"
#include "testing/fake_server.h"

namespace tq::testing::platform {

inline constexpr std::string_view kApiPrefix = "/api/v1alpha1";

struct User {
  std::string username;
  std::string password;
  std::vector<std::string> workspaces;  // whoami; empty: every workspace
};

struct Options {
  bool tls = false;
  int port = 0;
  // Served with tls; generated when absent.
  std::optional<TestCertificates> certificates;
  // Bearer tokens accepted as they are, for the user `username`.
  std::vector<std::string> tokens;
  // Off: requests need no token at all.
  bool require_auth = true;
  std::string username = "admin";
  std::vector<User> users;  // password logins
  std::vector<std::string> login_methods = {"local"};
  std::string release = "v0.0.0-local";
  std::string sha = "00000000";
  std::string instance_identifier = "local";
  // serverinfo's "clusterTrustProvider" (left out when empty) and
  // "cloudAccessFeatures" (feature, description), in this order.
  std::string cluster_trust_provider;
  std::vector<std::pair<std::string, std::string>> cloud_access_features;
  // As the platform's controllers: a created platform object reads
  // "Pending", then "Success" from its next read on; updates keep the
  // stored status.
  bool provision = false;
};

struct FieldError {
  std::string field;
  std::string code;
  std::string message;
};

// The next `count` requests matching method and path get this answer.
// A path without a leading "/" is taken below "/api/v1alpha1/"; a trailing
// "*" makes it a prefix.
struct Fault {
  std::string method = "*";
  std::string path;
  int status = 500;
  int count = 1;
  std::string message;                   // error body's message
  std::vector<FieldError> field_errors;  // 400: validation error body
  bool object_modified = false;          // 409: the stale-object header
  std::optional<std::string> body;       // replaces the made-up body
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // stall before answering
};

// Sets `field` of matching objects to values[i] on the n-th GET of the
// object, i = (n-1) / reads_per_step, holding at the last value. So
// {"Pending","Success"} with 2 reads per step reads Pending, Pending,
// Success, Success...
struct StatusProgression {
  std::string resource;
  std::string workspace;  // empty: platform-wide objects
  std::string name;       // "*" or empty: any object of the resource
  std::string field = "status.status";
  std::vector<std::string> values;
  int reads_per_step = 1;
};

class PlatformServer {
 public:
  static Result<std::unique_ptr<PlatformServer>> Start(Options options);
  static Result<std::unique_ptr<PlatformServer>> Start() { return Start(Options{}); }
  ~PlatformServer();
  PlatformServer(const PlatformServer&) = delete;
  PlatformServer& operator=(const PlatformServer&) = delete;

  std::string Url() const;
  int Port() const;
  FakeServer& Fake();
  Result<std::string> CaFile();

  // Objects from JSON or YAML text: one object, a list, a {"items":[...]}
  // or {"objects":[...]} document, or YAML documents split by "---". An
  // element may be {"resource":..,"workspace":..,"object":{..}}; otherwise
  // the resource is the kind's plural and the workspace comes from
  // metadata.namespace ("ws-" removed). A document may also give "kinds"
  // (resource to kind, for empty lists) and "serverinfo".
  Result<void> Seed(std::string_view text);
  Result<void> SeedFile(const std::string& path);

  // Stores an object directly (JSON text) and gives it as stored.
  Result<std::string> Put(std::string_view resource, std::string_view workspace,
                          std::string_view object_json);
  // The stored object as JSON text.
  std::optional<std::string> Get(std::string_view resource, std::string_view workspace,
                                 std::string_view name) const;

  void AddFault(const Fault& fault);
  void AddProgression(StatusProgression progression);
  void AddToken(std::string token, std::string username = "");
  // A signed-looking JWT for `username`, accepted by this server, expiring
  // after `ttl` (negative: already expired). `exchange` adds the scope
  // that lets the token be exchanged for an API token.
  std::string IssueToken(std::string_view username, std::chrono::seconds ttl,
                         bool exchange = false);

  std::vector<RecordedRequest> Requests() const;
  void ClearRequests();

  // The server's state, for its own area files (state.h); not for tests.
  struct Impl;

 private:
  PlatformServer();
  std::unique_ptr<Impl> impl_;
};

// Plural REST name of a kind: "Cluster" -> "clusters",
// "AccessPolicy" -> "accesspolicies".
std::string ResourceOfKind(std::string_view kind);

}  // namespace tq::testing::platform
