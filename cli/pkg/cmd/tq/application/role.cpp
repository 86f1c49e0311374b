// The deployment role: before a deployment the caller holds an access role
// on the environment's namespace claim, either through a binding it has
// already or through a temporary one made here.
#include "cli/pkg/cmd/tq/application/deploy.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "lib/base/clock.h"
#include "pkg/utils/random/random.h"
#include "pkg/utils/retry/retry.h"
#include "server/app/apis/app/v2beta1/types.h"
#include "server/policydelivery/apis/policydelivery/v1alpha1/types.h"

namespace tq::cmd::application {
namespace {

namespace policy = ::tq::apis::policydelivery::v1alpha1;
namespace core = ::tq::apis::core::v1alpha1;

// The lifetime is added to the context clock's current time before the binding is sent, so waiting
// for it to become ready uses up part of these five minutes: after a full 30-second wait about
// four and a half remain.
constexpr Duration kRoleLifetime = std::chrono::minutes(5);
constexpr Duration kRoleWait = std::chrono::seconds(30);
constexpr Duration kRoleInterval = std::chrono::seconds(2);

// Polls the server until the binding reports success, printing one dot per poll. A binding that
// already reports success when passed in is accepted without a request.
Result<void> waitForAccessRoleBindingReady(const Context& ctx, utils::CliProgressReporter& r,
                                           client::TQClient& tc,
                                           const policy::AccessRoleBinding& binding) {
  if (binding.status.common.status == core::kSuccess) {
    r.Println("");
    return Ok();
  }
  const client::ObjectKey key = client::ObjectKeyFromObject(binding);
  auto waited =
      ::tq::utils::retry::RetryWithTimeout(ctx, kRoleWait, kRoleInterval, [&]() -> Result<bool> {
        r.Printf(".");
        // Each poll reads into a new object, so nothing from an earlier answer carries over and
        // the caller's binding stays unchanged.
        policy::AccessRoleBinding fresh;
        TQ_TRY(tc.Get(ctx, key, fresh));
        return fresh.status.common.status == core::kSuccess;
      });
  // Ends the line of dots before either outcome is handled, so the next message starts on a line
  // of its own.
  r.Println("");
  if (!waited) {
    // Running out of attempts and being cancelled both become a message about the binding; other
    // errors, such as a failed read, are returned unchanged.
    if (Is(waited.error(), ::tq::utils::retry::ErrReachedMaxAttempts) ||
        Is(waited.error(), ::tq::utils::retry::ErrCancelled)) {
      return Errorf("accesss role binding not successful - {}", binding.status.common.message);
    }
    return waited.error();
  }
  return Ok();
}

}  // namespace

// Fills in a binding in memory and sends nothing; ensureDeploymentRole creates it. For role
// "editor" and environment "dev" the name starts with "editor.dev-deploy.", followed by the user's
// object name and a dash.
Result<std::unique_ptr<policy::AccessRoleBinding>> generateDeploymentAccessRoleBinding(
    std::string_view user_name, const appv1::AppEnv& env, std::string_view role, TimePoint expiry) {
  auto b = std::make_unique<policy::AccessRoleBinding>();
  b->type_meta.api_version = b->Info().APIVersion();
  b->type_meta.kind = std::string(b->Info().kind);
  TQ_ASSIGN_OR_RETURN(b->metadata.name, ::tq::utils::random::GenerateName(fmt::format(
                                            "{}.{}-deploy.{}-", role, env.metadata.name,
                                            ::tq::utils::random::UserObjectName(user_name))));
  b->metadata.namespace_ = env.metadata.namespace_;
  // Fractions of a second are cut off, so 12:05:00.7 is stored as 12:05:00. hasRoleSession cuts
  // the current time the same way, which keeps both sides of its comparison in whole seconds.
  b->spec.expiration = kube::Time(std::chrono::floor<std::chrono::seconds>(expiry));
  b->spec.access_role_ref = std::string(role);
  // The cluster and the claim name are the two fields hasRoleSession compares with the
  // environment, so both must be copied from it for the binding to count as a match there.
  b->spec.cluster_ref = env.spec.cluster_ref;
  b->spec.namespace_claim_ref = env.metadata.name;
  return b;
}

// The server narrows the list by subject, subject kind and role; the loop then narrows it by
// cluster, namespace claim and expiry, which are not part of the query.
Result<bool> DeployApplicationOptions::hasRoleSession(std::string_view role,
                                                      const apiserver::types::WhoAmI& caller,
                                                      const appv1::AppEnv& env) {
  policy::AccessRoleBindingList list;
  const std::string kind(f->Config().IsAccessToken() ? policy::kSubjectAccessToken
                                                     : policy::kSubjectUser);
  auto req = f->ClientWithWorkspaceResource(Workspace, utils::MustGetResource("AccessRoleBinding"));
  req.Context(Context);
  TQ_TRY(req.Parameters({client::QueryParameter("subject", caller.username),
                         client::QueryParameter("subjectkind", kind),
                         client::QueryParameter("role", std::string(role))})
             .Result(&list)
             .Get()
             .Error());
  const auto now = std::chrono::floor<std::chrono::seconds>(Context.GetClock().Now());
  for (const auto& b : list.items) {
    const auto& spec = b.spec;
    // Both references are optional and are dereferenced just below, so a binding lacking either
    // one is passed over first.
    if (!spec.cluster_ref || !spec.namespace_claim_ref) continue;
    if (!(*spec.cluster_ref == env.spec.cluster_ref)) continue;
    if (*spec.namespace_claim_ref != env.metadata.name) continue;
    // The listing keeps expired bindings; one of those would fail the deploy.
    if (spec.expiration && spec.expiration->time && *spec.expiration->time <= now) continue;
    // A binding without an expiration also gets here and counts as held. One that expires at
    // 12:05:00 is already refused at 12:05:00, because the test above includes equality.
    return true;
  }
  return false;
}

Result<void> DeployApplicationOptions::ensureDeploymentRole() {
  // An access token goes on only when a role was named explicitly; the default role is for other
  // callers.
  if (NoRole || (f->Config().IsAccessToken() && DeployRole.empty())) return Ok();
  const bool given = !DeployRole.empty();
  const std::string role = given ? DeployRole : std::string(kDefaultDeployRole);
  auto [caller, identified] = who();
  if (!identified) {
    return identified.error().Within("failed to determine your identity: " +
                                     identified.error().Text());
  }
  auto tc = f->TQClient();
  appv1::AppEnv env;
  // The environment is read before the bindings because its cluster reference and name are needed
  // both to match an existing binding and to fill in a new one.
  if (auto got = tc->Get(Context, client::ObjectKey{Workspace, qualifiedAppEnv}, env); !got) {
    return got.error().Within("unable to retrieve app environment details: " + got.error().Text());
  }
  TQ_ASSIGN_OR_RETURN(bool held, hasRoleSession(role, caller, env));
  if (held) {
    r.Success("Deployment role available");
    return Ok();
  }
  r.Printf("{} No active deployment role, requesting temporary role binding for {}role {}\n",
           utils::IconWaiting, given ? "" : "the default deployment ", role);
  TQ_ASSIGN_OR_RETURN(
      auto binding, generateDeploymentAccessRoleBinding(caller.username, env, role,
                                                        Context.GetClock().Now() + kRoleLifetime));
  if (auto made = tc->Create(Context, *binding); !made) {
    // A refusal is told apart by this phrase in the error text, and gets advice on choosing
    // another role; other creation failures keep their own text.
    if (made.error().Text().find("denied the request") != std::string::npos) {
      return Errorf(
          "you do not have permission to assume the role: {0}\n\nSelect another role using "
          "--deploy-role or ask a workspace owner or administrator to grant you access to the {0} "
          "role",
          role);
    }
    return made.error().Within("unable to create role binding: " + made.error().Text());
  }
  // Creation alone is not enough: success is reported after the binding itself has reached the
  // success status.
  TQ_TRY(waitForAccessRoleBindingReady(Context, r, *tc, *binding));
  r.Success("Deployment role ready");
  return Ok();
}

}  // namespace tq::cmd::application
