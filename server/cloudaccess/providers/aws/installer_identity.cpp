/*
 * Creates the cloud identity used by the platform in its EKS cluster, an IAM role and optionally a
 * KMS key, and removes the key again. Role and key alias share one name built from cluster and
 * suffix, and one ownership rule decides which existing resources may be taken over. The role
 * comes first because the key policy names its ARN. Before a key is ensured, an alias in the older
 * form is looked up, so that its key can be kept in use under the new name.
 */
#include "server/cloudaccess/providers/aws/installer_identity.h"

#include <fmt/format.h>

#include "lib/aws/iam.h"
#include "lib/aws/kms.h"
#include "lib/base/time.h"
#include "pkg/common/progress.h"
#include "pkg/utils/cloud/aws/iam.h"
#include "pkg/utils/cloud/aws/kms.h"
#include "server/cloudaccess/providers/aws/documents.h"

namespace tq::server::cloudaccess::providers::aws {
namespace {

namespace awsutil = ::tq::utils::cloud::aws;

// The older name has no suffix, so it is the same for every installation that uses this cluster
// name. The name alone therefore does not show whose key it is, and ownership is checked before
// reuse.
std::string LegacyIamRoleName(std::string_view cluster) { return fmt::format("tq-sa-{}", cluster); }

awsutil::KmsClient Kms(const awsutil::AwsSession& session, std::string_view cluster,
                       std::string_view suffix) {
  awsutil::KmsClient kms{session, std::make_shared<::tq::aws::KMS>(session)};
  // The owner is set here for creation and removal alike, so that both judge a key by the same
  // rule.
  kms.owner = InstallerIdentityOwner(cluster, suffix);
  return kms;
}

// Gives the key of the legacy alias the new alias too; true when it did.
// Only a key of this installation's is given it: another's (or one the
// platform never made) stays as it is, and a new key is made instead.
Result<bool> CreateNewKMSKeyAliasIfRequired(awsutil::KmsClient& kms, const std::string& name,
                                            const std::string& legacy, std::string* left) {
  auto current = kms.svc->DescribeKey(Background(), "alias/" + name);
  // The new alias already leads to a key, so there is nothing to move and the older alias is not
  // looked at. This makes repeated runs harmless.
  if (current) return false;
  // Only "not found" may go on. Any other failure, such as denied access, leaves it unknown
  // whether the alias exists and must not be taken for its absence.
  if (!awsutil::IsAWSErr(current.error(), "NotFoundException")) return current.error();
  auto old = kms.svc->DescribeKey(Background(), "alias/" + legacy);
  if (!old) {
    // Neither alias exists, as on a first installation; false lets the caller go on to ensure a
    // key under the new name.
    if (awsutil::IsAWSErr(old.error(), "NotFoundException")) return false;
    return old.error();
  }
  TQ_ASSIGN_OR_RETURN(awsutil::Claim claim, kms.KeyClaim(old->KeyId, legacy, true, left));
  if (!awsutil::Mine(claim)) return false;
  // The caller reports a non-empty `left` as a key left in place, which would be wrong for a key
  // that is being taken over.
  left->clear();
  // The older alias stays, so both names lead to the same key and whatever still uses the old one
  // goes on working.
  TQ_TRY(kms.svc->CreateAlias(Background(), "alias/" + name, old->KeyId));
  return true;
}

}  // namespace

std::string GetIamRoleName(std::string_view cluster, std::string_view suffix) {
  return fmt::format("tq-sa-{}-{}", cluster, suffix);
}

// The matcher holds its own copies of both names, since it can be called after the string views
// passed in are gone. For cluster "c1" and suffix "s1" it accepts "tq-sa-c1-s1" and "tq-sa-c1" and
// nothing else.
awsutil::Owner InstallerIdentityOwner(std::string_view cluster, std::string_view suffix) {
  return {awsutil::InstallerOwner(cluster, suffix),
          [name = GetIamRoleName(cluster, suffix), legacy = LegacyIamRoleName(cluster)](
              std::string_view n) { return n == name || n == legacy; }};
}

Result<std::string> EnsureAWSRoleForIdentity(const awsutil::AwsSession& session,
                                             std::string_view account_id, std::string_view cluster,
                                             std::string_view suffix,
                                             std::string_view oidc_provider_path,
                                             std::string_view sa_namespace,
                                             std::string_view sa_name) {
  // The trust policy is built before the role call, so values that cannot be filled in fail
  // without a change in AWS.
  TQ_ASSIGN_OR_RETURN(std::string trust, WebIdentityTrustPolicy(account_id, oidc_provider_path,
                                                                sa_namespace, sa_name));
  awsutil::IamClient iam{session, std::make_shared<::tq::aws::IAM>(session), ""};
  iam.owner = InstallerIdentityOwner(cluster, suffix);
  TQ_ASSIGN_OR_RETURN(
      auto role, iam.EnsureIAMRoleWithEmbeddedPolicy(
                     GetIamRoleName(cluster, suffix),
                     fmt::format("used as the assumed identity of the tessary application in the "
                                 "EKS cluster {}",
                                 cluster),
                     trust, "", false, ""));
  // An empty ARN would be returned as the identity and also be useless as the trusted party of the
  // key policy, so it is treated as a failure.
  if (role.Arn.empty()) return Error("invalid role with no error");
  return role.Arn;
}

// Runs in a fixed order: provider path, role, alias move, key. A failure returns at once and
// leaves the earlier steps done; a later run finds the existing role and key and carries on.
Result<ImplicitAWSCredential> CreateImplicitCredentialInAWS(
    common::ProgressReporter& progress, const awsutil::AwsSession& session, bool ensure_key,
    std::string_view account_id, std::string_view cluster, std::string_view suffix,
    std::string_view oidc_issuer_url, std::string_view sa_namespace, std::string_view sa_name) {
  progress.Step("Ensuring IAM roles created for service accounts in cluster {}", cluster);
  ImplicitAWSCredential out;
  // An issuer that does not parse must not give a role trusting an empty path.
  TQ_ASSIGN_OR_RETURN(out.oidc_provider_path, OIDCProviderPath(oidc_issuer_url));
  TQ_ASSIGN_OR_RETURN(out.role_arn,
                      EnsureAWSRoleForIdentity(session, account_id, cluster, suffix,
                                               out.oidc_provider_path, sa_namespace, sa_name));
  progress.Success("Role created / updated: {}", out.role_arn);
  if (!ensure_key) return out;

  std::string name = GetIamRoleName(cluster, suffix);
  std::string legacy = LegacyIamRoleName(cluster);
  awsutil::KmsClient kms = Kms(session, cluster, suffix);
  std::string left;
  // Must come before EnsureKey, which works by the new name: without the alias it would not find
  // the older key, and secrets encrypted with that key would stay tied to it.
  auto moved = CreateNewKMSKeyAliasIfRequired(kms, name, legacy, &left);
  if (!moved) return Wrapf(moved.error(), "failed to migrate legacy KMS key for identity");
  // Not an error: the older alias belongs to something else, and the run goes on to ensure a key
  // of its own.
  if (!left.empty()) {
    progress.Println("left in place: KMS key behind alias/{}, {}, not by this installation", legacy,
                     left);
  }
  if (*moved) {
    progress.Success("A new KMS alias has been created {} with the same KMS key as {}", name,
                     legacy);
    progress.Success("Not deleting old key {} as it may be still used", legacy);
  }
  progress.Step("Ensuring KMS key with alias exists for use from role {}", out.role_arn);
  // The policy trusts exactly the role made above, so it can be built only once that ARN is known.
  TQ_ASSIGN_OR_RETURN(std::string policy,
                      GetTessaryKmsSecretsKeyPolicyTemplate(account_id, out.role_arn));
  TQ_ASSIGN_OR_RETURN(auto key, kms.EnsureKey(name, policy));
  if (key.created) {
    progress.Success("KMS key created '{}'", key.arn);
  } else {
    progress.Success("KMS key exists '{}'", key.arn);
  }
  out.kms_key_arn = key.arn;
  return out;
}

// Has three outcomes: an error, a text describing a key that was left alone, or an empty string
// when the key is scheduled for deletion or already gone.
Result<std::string> RemoveKMSKey(common::ProgressReporter& progress,
                                 const awsutil::AwsSession& session, std::string_view,
                                 std::string_view cluster, std::string_view suffix) {
  std::string alias = GetIamRoleName(cluster, suffix);
  progress.Step("Removing KMS key {}", alias);
  awsutil::KmsClient kms = Kms(session, cluster, suffix);
  auto removed = kms.EnsureKeyRemoved(alias);
  if (!removed) {
    // Reported here as well as returned, so the progress output shows the failed step whatever the
    // caller does with the error.
    progress.Error("KMS key removal error for key alias {} - {}", alias, removed.error().Text());
    return removed.error();
  }
  if (!removed->left.empty()) {
    // The returned text leaves out "left in place: ", which is added only for the progress output,
    // so the caller can put it into a message of its own.
    std::string line = fmt::format("KMS key behind alias/{}, {}", alias, removed->left);
    progress.Println("left in place: {}", line);
    return line;
  }
  // A default time means that no deletion date was given, which is how a key that no longer exists
  // is told from one just scheduled.
  if (removed->when == TimePoint{}) {
    progress.Success("KMS key {} has already been removed", alias);
  } else {
    progress.Success(
        "KMS key {} will be removed at {}", alias,
        FormatRFC822Local(std::chrono::time_point_cast<std::chrono::seconds>(removed->when)));
  }
  return std::string();
}

}  // namespace tq::server::cloudaccess::providers::aws
