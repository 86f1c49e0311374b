// Time-limited access: the access role bindings that grant a role on a
// cluster (and on one namespace claim for a namespace-scoped role) until an
// expiry, and the commands over them: `access cluster|namespace|env`
// (grant, then point kubectl at the cluster), `assume` (grant only) and
// `sessions` (list and revoke grants).
//
// Bindings, roles and clusters are handled as JSON documents, so that only
// one file of the package builds the typed cluster and claim codecs.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/pkg/cmd/utils/run.h"
#include "lib/base/context.h"
#include "lib/cli/command.h"
#include "lib/json/value.h"
#include "lib/term/term.h"
#include "pkg/apis/core/v1alpha1/references.h"

namespace tq::cmd::utils {
class Factory;
}

namespace tq::cmd::access {

using apis::core::v1alpha1::WorkspaceKey;

inline constexpr std::chrono::hours kDefaultExpiration{8};
inline constexpr std::chrono::seconds kClusterReadyTimeout{120};
inline constexpr std::chrono::seconds kBindingReadyTimeout{30};
inline constexpr std::chrono::seconds kReadyInterval{2};

enum AccessMode { kAccessCluster = 0, kAccessNamespace = 1, kAccessEnv = 2 };

// One access request handed to the binding builder, which writes back the
// cluster, its unique name (when it chose one) and the claim's namespace.
struct AccessRequest {
  std::string Namespace;
  std::string ClusterUniqueName;
  std::string Role;
  Duration Expiration = kDefaultExpiration;
  json::Value Cluster;  // the cluster found or chosen
  int accessMode = kAccessCluster;
};

// The binding machinery. Waits sleep on `ctx`'s clock, which also gives the
// time the expiry counts from; questions go to `io` (the console when empty).

// Finds or asks for the cluster, the role and (for a namespace-scoped role)
// the namespace claim, in that order, and builds the binding.
Result<json::Value> GenerateAccessRoleBindingWithUX(utils::Factory& f, const WorkspaceKey& ws,
                                                    AccessRequest& request, const Context& ctx,
                                                    const term::Stdio& io = {});
// The binding of `role` on `cluster` (and `claim`, when given) for the
// caller, named "<role>.<cluster>[.<namespace>].<user>-" plus five random
// characters, expiring at `expiry`.
Result<json::Value> GenerateAccessRoleBinding(utils::Factory& f, const WorkspaceKey& ws,
                                              const json::Value& cluster, const json::Value& role,
                                              const json::Value* claim, TimePoint expiry);
Result<void> CreateAccessRoleBinding(utils::Factory& f, const WorkspaceKey& ws,
                                     const json::Value& binding);
// A missing binding (404) gives an empty object.
Result<json::Value> GetAccessRoleBinding(utils::Factory& f, const WorkspaceKey& ws,
                                         const std::string& name);
// Polls the cluster until its authentication proxy is ready (120 s).
Result<void> WaitForClusterReady(utils::Factory& f, const WorkspaceKey& ws, const Context& ctx,
                                 const json::Value& cluster);
// Polls the binding until its status is "Success" (30 s).
Result<void> WaitForAccessRoleBindingReady(utils::Factory& f, const WorkspaceKey& ws,
                                           const Context& ctx, const json::Value& binding);
// The role picker; cluster-scoped roles only for a cluster of `ws` itself.
Result<json::Value> ChooseAccessRole(utils::Factory& f, const WorkspaceKey& ws,
                                     const json::Value& cluster, const term::Stdio& io = {});
Result<json::Value> ChooseAccessRoleWithDefault(utils::Factory& f, const WorkspaceKey& ws,
                                                const std::string& default_role,
                                                bool include_cluster_scoped,
                                                const term::Stdio& io = {});
// The roles users may take: availability "User", not disabled by the
// annotation "corvane.io/enabled" "false", cluster-scoped ones on request.
Result<std::vector<json::Value>> ListAllAccessRoles(utils::Factory& f, const WorkspaceKey& ws,
                                                    bool include_cluster_scoped);
Result<std::vector<std::string>> ListAllAccessRoleNames(utils::Factory& f, const WorkspaceKey& ws,
                                                        bool include_cluster_scoped);
// A missing role (404) gives none.
Result<std::optional<json::Value>> GetAccessRole(utils::Factory& f, const WorkspaceKey& ws,
                                                 const std::string& name);

// The name a cluster (JSON) goes by inside `ws`: bare in its own
// workspace, else "<workspace>.<name>".
std::string ClusterUniqueName(const json::Value& cluster, const WorkspaceKey& ws);
// The expiry of a binding in the local zone, as "02 Jan 06 15:04 MST".
std::string ExpiryText(const json::Value& binding);

// Shell completion of role names (cluster-scoped ones included) in the
// --workspace workspace.
cli::CompletionFunc CompleteRoles(utils::Factory& f);
// The workspace of the profile in use, which completed cluster names are
// relative to.
WorkspaceKey ProfileWorkspace(utils::Factory& f);

struct AccessOptions : utils::DefaultHandler {
  utils::Factory* factory = nullptr;
  int accessMode = kAccessCluster;
  WorkspaceKey Workspace;
  Duration Expiration = kDefaultExpiration;
  bool Explain = false;
  std::string Output;
  bool Headers = true;
  bool DryRun = false;
  std::string ClusterUniqueName;
  std::string Namespace;
  std::string App;
  std::string AppEnv;
  std::string Role;
  bool NoContextChange = false;
  std::vector<std::string> Args;
  bool NoRoleBinding = false;
  ::tq::Context Context;
  term::Stdio Stdio;  // the console when empty

  void BindFlags(cli::Command& cmd);
  Result<void> Validate() override;
  Result<void> Run() override;
};

struct AssumeOptions : utils::DefaultHandler {
  utils::Factory* factory = nullptr;
  std::string Name;
  WorkspaceKey Workspace;
  Duration Expiration = kDefaultExpiration;
  std::string Output;
  bool Headers = true;
  bool DryRun = false;
  std::string ClusterUniqueName;
  std::string Namespace;
  bool NoWait = false;
  std::vector<std::string> Args;
  ::tq::Context Context;
  term::Stdio Stdio;

  Result<void> Validate() override;
  Result<void> Run() override;
};

struct SessionsOptions : utils::DefaultHandler {
  utils::Factory* factory = nullptr;
  std::string Name;
  WorkspaceKey Workspace;
  std::string Output;
  bool Headers = true;
  bool All = false;
  bool AllMine = false;
  bool Revoke = false;
  std::vector<std::string> Roles;
  std::vector<std::string> Args;

  Result<void> Validate() override;
  Result<void> Run() override;
  Result<void> RevokeSession();
};

std::unique_ptr<cli::Command> NewCmdAccess(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdAccessCluster(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdAccessNamespace(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdAccessEnv(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdAssume(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdSessions(utils::Factory& f);

}  // namespace tq::cmd::access
