/*
 * Reads, stores and deletes cloud identities on the platform. Each call builds its request from
 * the identity's namespace, and an answer of 404 is kept apart from other failures, so absence
 * comes back as a plain result and not as an error. Storing first probes for the object to choose
 * between create and update, then waits for the platform to report on it.
 */
#include "cli/pkg/cmd/tq/cloudidentity/identity.h"

#include "cli/pkg/cmd/utils/progress.h"
#include "cli/pkg/cmd/utils/request.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "cli/pkg/cmd/utils/wait.h"
#include "pkg/client/client.h"
#include "pkg/client/errors.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"

namespace tq::cmd::cloudidentity {
namespace {

constexpr auto kWaitLimit = std::chrono::seconds(80);
constexpr int kWaitTries = 20;

// Requests are addressed by workspace, so the namespace is converted first: ws-admin becomes
// admin.
Result<client::RestInterface> Request(client::Interface& c, std::string_view ns) {
  TQ_ASSIGN_OR_RETURN(utils::Resource row, utils::LookupResource("CloudIdentity"));
  return utils::ClientWithWorkspaceResource(c, apis::core::v1alpha1::ToWorkspace(ns), row);
}

}  // namespace

bool IsNotFound(const Error& err) {
  // An error that holds no API answer gives null here and so is never taken for a missing object.
  const client::APIError* api = client::AsAPIError(err);
  return api != nullptr && api->code == 404;
}

Result<std::optional<ca::CloudIdentity>> GetNamespaceCloudIdentity(client::Interface& c,
                                                                   std::string_view namespace_,
                                                                   std::string_view name) {
  TQ_ASSIGN_OR_RETURN(auto req, Request(c, namespace_));
  ca::CloudIdentity identity;
  auto got = req.Name(std::string(name)).Result(&identity).Get().Error();
  if (got) return std::optional<ca::CloudIdentity>(std::move(identity));
  if (IsNotFound(got.error())) return std::optional<ca::CloudIdentity>();
  return got.error().Within("unable to fetch existing Tessary identity: " + got.error().Text());
}

Result<std::optional<ca::CloudIdentity>> GetCloudIdentity(client::Interface& c,
                                                          std::string_view cloud) {
  return GetNamespaceCloudIdentity(c, "ws-admin", "cloudidentity-" + std::string(cloud));
}

Result<bool> DeleteCloudIdentity(client::Interface& c, utils::CliProgressReporter& r,
                                 const ca::CloudIdentity& identity) {
  r.Step("Deleting cloud credential \"{}\" in Tessary namespace \"{}\"", identity.GetName(),
         identity.GetNamespace());
  TQ_ASSIGN_OR_RETURN(auto req, Request(c, identity.GetNamespace()));
  auto done = req.Name(identity.GetName()).Delete().Error();
  if (done) {
    r.Success("Deleted cloud credential");
    return true;
  }
  // Someone else may have deleted it first; that is a false result, not a failure.
  if (IsNotFound(done.error())) return false;
  return done.error().Within("failed to delete existing Tessary identity: " + done.error().Text());
}

Result<void> CreateOrUpdateCloudIdentity(utils::CliProgressReporter& r, client::Interface& c,
                                         ca::CloudIdentity identity, bool no_wait, bool* ready,
                                         bool* written) {
  TQ_ASSIGN_OR_RETURN(auto probe, Request(c, identity.GetNamespace()));
  ca::CloudIdentity stored;
  stored.metadata.name = identity.GetName();
  stored.metadata.namespace_ = identity.GetNamespace();
  auto got = probe.Name(identity.GetName()).Result(&stored).Get().Error();
  // Only a 404 may lead to a create; with any other error it is unknown whether the object exists.
  if (!got && !IsNotFound(got.error())) {
    return got.error().Within("unable to access Tessary to check for existing identity - " +
                              got.error().Text());
  }
  const std::string label = "cloud identity credential: " + identity.GetName();
  // This start value counts as not ready, so `ready` turns true only if the wait reports it.
  utils::WaitOutcome outcome = utils::WaitOutcome::kRequested;
  utils::WaitOptions opts = {utils::WithNoWait(no_wait), utils::WithTimeout(kWaitLimit),
                             utils::WithMaxTries(kWaitTries), utils::WithOutcome(&outcome),
                             utils::WithWritten(written)};
  if (got) {
    r.Println("Updating {}", label);
    // The caller's copy may hold no version or an old one, so the version just read is used.
    identity.metadata.resource_version = stored.metadata.resource_version;
    opts.push_back(utils::WithForce(true));
  } else {
    r.Println("Creating {}", label);
    opts.push_back(utils::WithCreate());
  }
  // Identities built by the caller carry no type; the platform needs it.
  kube::TypeMeta& type = identity.GetObjectKind();
  if (type.kind.empty()) type.kind = "CloudIdentity";
  if (type.api_version.empty()) type.api_version = "cloudaccess.corvane.io/v2beta1";
  // A new request, because the probe already carries a name and a result target.
  TQ_ASSIGN_OR_RETURN(auto req, Request(c, identity.GetNamespace()));
  req.Payload(identity);
  TQ_TRY(utils::WaitForCreation(req, opts));
  // Not reached when the wait fails, so `ready` then keeps the caller's value, while `written` is
  // handed to the wait itself.
  if (ready != nullptr) *ready = outcome == utils::WaitOutcome::kReady;
  return Ok();
}

}  // namespace tq::cmd::cloudidentity
