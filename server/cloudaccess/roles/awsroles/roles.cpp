/*
 * Creates and removes the IAM roles and policies that an account's platform roles need in AWS.
 * SetupRoles and RemoveRoles both confirm the logged-in account first and then set iam.owner,
 * which carries the identity of the config and the older names that count as its own. Setup makes
 * policies before the role that takes their ARNs, and for platform roles writes the ARNs back to
 * the account object. Removal works from those records, roles first and then policies. The changed
 * flag in the result tells the caller that the account object was modified, also when an error is
 * set.
 */
#include "server/cloudaccess/roles/awsroles/roles.h"

#include <fmt/format.h>

#include <algorithm>

#include "lib/aws/iam.h"
#include "lib/base/strings.h"
#include "lib/json/json.h"
#include "pkg/common/keys.h"
#include "pkg/common/progress.h"
#include "pkg/utils/cloud/aws/iam.h"
#include "pkg/utils/goformation/goformation.h"
#include "pkg/utils/json/json.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"
#include "server/cloudaccess/cloudaccess.h"
#include "server/cloudaccess/providers/aws/provider.h"

namespace tq::server::cloudaccess::roles::awsroles {
namespace {

namespace awsutil = ::tq::utils::cloud::aws;

constexpr std::string_view kPolicyStep =
    "Ensuring AWS policy exists and has correct permissions: {}";
constexpr std::string_view kRoleStep = "Ensuring AWS IAM role exists with the correct policy: {}";

// The account's recorded policy ARNs, in the order they were made.
class PolicyRecord {
 public:
  // Keeps a reference to the account, which must outlive the record. The list is read once here,
  // so while a record is in use the annotation should be changed only through it.
  explicit PolicyRecord(ca::CloudAccountOrOrg& account) : account_(account) {
    const auto& ann = account.AsObject().GetAnnotations();
    auto it = ann.find(std::string(common::kAnnotationCloudRoleObjs));
    // An empty annotation is treated like a missing one, so that the list does not start with an
    // empty ARN.
    if (it != ann.end() && !it->second.empty()) arns_ = strings::Split(it->second, ",");
  }
  const std::vector<std::string>& Arns() const { return arns_; }

  // True when the ARN was not listed yet.
  bool Add(const std::string& arn) {
    // A known ARN leaves the annotation alone and returns false, so a repeated setup does not
    // report a change for it.
    if (std::find(arns_.begin(), arns_.end(), arn) != arns_.end()) return false;
    arns_.push_back(arn);
    Write();
    return true;
  }
  bool Remove(const std::string& arn) {
    auto it = std::find(arns_.begin(), arns_.end(), arn);
    if (it == arns_.end()) return false;
    arns_.erase(it);
    Write();
    return true;
  }

 private:
  // Copies the whole annotation map, replaces one key and sets the map again, which keeps the
  // account's other annotations. ARNs a and b are stored as "a,b"; after the last removal the key
  // stays with an empty value, which the constructor reads as no ARNs.
  void Write() {
    auto ann = account_.AsObject().GetAnnotations();
    ann[std::string(common::kAnnotationCloudRoleObjs)] = strings::Join(arns_, ",");
    account_.AsObject().SetAnnotations(std::move(ann));
  }
  ca::CloudAccountOrOrg& account_;
  std::vector<std::string> arns_;
};

// Compares the account id behind the client's credentials with the account's identifier. Setup and
// removal both call it before they touch IAM, so a login to another account stops the run with
// nothing changed.
Result<void> CheckAccount(common::ProgressReporter& progress, awsutil::IamClient& iam,
                          const ca::CloudAccountOrOrg& account) {
  progress.Step("Checking access to AWS account {}", account.Identifier());
  auto id = iam.GetAWSAccountID();
  if (!id) {
    return Error(
        "unable to contact AWS to verify account ID, ensure you are logged in to AWS before "
        "running this command");
  }
  if (*id != account.Identifier()) {
    return Errorf(
        "WRONG ACCOUNT: You are logged in to account {} - you must be logged in to account {} "
        "before running this",
        *id, account.Identifier());
  }
  return Ok();
}

// Builds the trust policy that lets the given AWS principal, and no other, assume the role. The
// explicit array keeps the single statement as an element of a list.
std::string TrustDocument(const std::string& principal) {
  json::Value doc = {{"Version", "2012-10-17"},
                     {"Statement", json::Value::array({{{"Effect", "Allow"},
                                                        {"Principal", {{"AWS", principal}}},
                                                        {"Action", "sts:AssumeRole"}}})}};
  return json::Marshal(doc).value();
}

std::string RoleName(const ca::CloudAccountOrOrg& account, const common::CloudAccessRole& role,
                     std::string_view suffix) {
  return providers::aws::GetCloudRoleName(&account, role, suffix);
}

// The names this account's rule gives its roles and policies when no
// cloud resource name is recorded: what earlier versions made. The roles
// are those recorded on the account and those being set up.
std::vector<std::string> LegacyNames(const ca::CloudAccountOrOrg& account, std::string_view suffix,
                                     const std::vector<common::CloudAccessRoleInfo>& setting_up) {
  // Collects role descriptions from three sources, since a policy name depends on the document
  // keys of its role. A role found in more than one source adds its names twice, which does no
  // harm because the list is only searched.
  providers::aws::AWSProvider provider;
  auto infos = provider.SupportedRoles("linked");
  auto extra = provider.ExtraRoles("organization");
  infos.insert(infos.end(), extra.begin(), extra.end());
  infos.insert(infos.end(), setting_up.begin(), setting_up.end());
  std::vector<std::string> roles;
  for (const auto& entry : account.GetRoles()) roles.push_back(entry.role);
  for (const auto& info : setting_up) roles.push_back(info.role);
  std::vector<std::string> names;
  for (const auto& role : roles) {
    // A recorded role that has no description in infos still contributes its role name, but no
    // policy names.
    names.push_back(providers::aws::DefaultCloudRoleName(&account, role, suffix));
    for (const auto& info : infos) {
      if (info.role != role) continue;
      for (const auto& [key, doc] : info.permissions) {
        names.push_back(GetAWSPolicyName(key, suffix, info));
      }
    }
  }
  return names;
}

// One platform role: its policies, then the role over exactly them.
Result<void> SetupPlatformRole(const Context& ctx, common::ProgressReporter& progress,
                               awsutil::IamClient& iam, ca::CloudAccountOrOrg& account,
                               PolicyRecord& record, bool& changed, std::string_view suffix,
                               const common::CloudAccessRoleInfo& role, const std::string& trust) {
  // Every document parses before the first is sent.
  for (const auto& [key, document] : role.permissions) {
    // The compacted text is used only as a syntax check; the document is sent below as it was
    // written.
    if (auto c = utils::jsonutil::Compact(document); !c) {
      return Errorf("the policy document {} of role {} is not valid JSON: {}", key,
                    std::string(role.role), c.error().Text());
    }
  }
  std::vector<std::string> policy_arns;
  for (const auto& [key, document] : role.permissions) {
    std::string name = GetAWSPolicyName(key, suffix, role);
    progress.Step(fmt::runtime(kPolicyStep), name);
    TQ_ASSIGN_OR_RETURN(
        auto policy, iam.EnsurePolicy(ctx, name, document, role.description, account.Identifier()));
    // Without an ARN the policy could be neither attached to the role nor recorded for removal.
    if (policy.Arn.empty()) return Errorf("no arn for policy {}", name);
    policy_arns.push_back(policy.Arn);
    // Recorded at once, so that a later failure leaves it findable.
    changed |= record.Add(policy.Arn);
  }
  std::string role_name = RoleName(account, role.role, suffix);
  progress.Step(fmt::runtime(kRoleStep), role_name);
  awsutil::Tags tags;
  TQ_ASSIGN_OR_RETURN(auto created, iam.EnsureRole(ctx, role_name, policy_arns, tags, trust));
  if (created.Arn.empty()) return Errorf("no arn for role {}", role_name);
  progress.Success("Role and policies present and correct");
  // The role ARN and the hash are stored only after the policies and the role have succeeded, so a
  // failed run keeps the previous hash. The |= operator does not short-circuit, so both setters
  // run even when changed is already true.
  changed |= account.SetAssumeProviderRole(role.role, created.Arn);
  changed |= account.SetDeployedRoleHash(role.role, role.PermissionsHash());
  return Ok();
}

// A role whose cloud role is a whole CloudFormation template.
Result<void> SetupTemplateRole(const Context& ctx, common::ProgressReporter& progress,
                               awsutil::IamClient& iam, const ca::CloudAccountOrOrg& account,
                               const common::CloudAccessRoleInfo& role) {
  progress.Step(fmt::runtime(kPolicyStep), std::string(role.role));
  // For this kind of role the entry under the role's own name holds the template text, not a
  // policy document.
  auto doc = role.permissions.find(role.role);
  if (doc == role.permissions.end()) {
    return Errorf("role {} does not have expected permissions", std::string(role.role));
  }
  TQ_ASSIGN_OR_RETURN(auto tpl, ParseYAMLThreadSafe(doc->second));
  auto def = tpl.GetIAMRoleWithName(role.role);
  if (!def) {
    return Wrapf(def.error(), "role {} does not have expected role definition",
                 std::string(role.role));
  }
  // The trust policy comes from the template, not from the platform identity that SetupRoles puts
  // into its own trust document.
  TQ_ASSIGN_OR_RETURN(std::string trust, json::Marshal(def->assume_role_policy_document));
  // The template names its role and policies: earlier versions made them
  // under exactly those names.
  std::vector<std::string> named{def->role_name};
  for (const auto& p : def->policies) named.push_back(p.policy_name);
  awsutil::Owner owner = iam.owner;
  // Widens the set of accepted older names for this role alone: a name matches if the template
  // uses it or if the account's own rule accepted it. The lambda holds copies, so it does not
  // depend on local variables, and it tests earlier first because calling an empty function would
  // throw.
  iam.owner.legacy_name = [named, earlier = owner.legacy_name](std::string_view n) {
    return std::find(named.begin(), named.end(), n) != named.end() || (earlier && earlier(n));
  };
  // Puts the account's owner back on every way out, including the early returns hidden in
  // TQ_ASSIGN_OR_RETURN. Without it the next role in SetupRoles would also accept this template's
  // names.
  struct Restore {
    awsutil::IamClient& iam;
    awsutil::Owner owner;
    ~Restore() { iam.owner = std::move(owner); }
  } restore{iam, std::move(owner)};
  std::vector<std::string> arns;
  for (const auto& p : def->policies) {
    progress.Step(fmt::runtime(kPolicyStep), p.policy_name);
    // The policy body was parsed from YAML, so it is turned into JSON before it goes to IAM.
    TQ_ASSIGN_OR_RETURN(std::string body, json::Marshal(p.policy_document));
    TQ_ASSIGN_OR_RETURN(auto policy, iam.EnsurePolicy(ctx, p.policy_name, body,
                                                      role.description + " for " + p.policy_name,
                                                      account.Identifier()));
    if (policy.Arn.empty()) return Errorf("no arn for policy {}", p.policy_name);
    arns.push_back(policy.Arn);
  }
  progress.Step(fmt::runtime(kRoleStep), def->role_name);
  awsutil::Tags tags;
  // The role gets exactly the policies collected above. The account is only read on this path, so
  // the caller's changed flag stays as it was.
  TQ_ASSIGN_OR_RETURN(auto created, iam.EnsureRole(ctx, def->role_name, arns, tags, trust));
  if (created.Arn.empty()) return Errorf("no arn for role {}", def->role_name);
  progress.Success("Role and policies present and correct");
  return Ok();
}

// "made by X, not by this config".
std::string NotThis(const std::string& why) {
  // This reason names no other maker, so the added words would not fit it.
  if (why == "not made by Tessary") return why;
  return why + ", not by this config";
}

}  // namespace

// Repeats the key only if it differs from the role name. For role DNSZoneManager and suffix abc,
// the key DNSZoneManager gives tq-DNSZoneManager-abc and a key Extra gives
// tq-DNSZoneManagerExtra-abc. LegacyNames rebuilds names with this function to recognise existing
// policies, so a new format would stop older ones from matching.
std::string GetAWSPolicyName(std::string_view key, std::string_view suffix,
                             const common::CloudAccessRoleInfo& role) {
  const std::string& r = role.role;
  if (key == r) return fmt::format("tq-{}-{}", r, suffix);
  return fmt::format("tq-{}{}-{}", r, key, suffix);
}

// Handles the roles in the order given and stops at the first failure. What earlier roles created
// stays in AWS and on the account object, so the result can hold both an error and changed set to
// true, and the caller has to keep the account in that case too.
RolesResult SetupRoles(const Context& ctx, common::ProgressReporter& progress,
                       awsutil::IamClient& iam, ca::CloudAccountOrOrg& account,
                       std::string_view suffix,
                       const std::vector<common::CloudAccessRoleInfo>& roles,
                       const ca::CloudIdentity& platform_identity) {
  RolesResult out;
  if (auto r = CheckAccount(progress, iam, account); !r) {
    out.error = r.error();
    return out;
  }
  // The identity becomes the principal of the trust policy, so an empty one has to stop the run
  // before a role is made.
  if (platform_identity.status.identity.empty()) {
    out.error = Errorf("cloud identity {} has no verified AWS identity to trust",
                       platform_identity.metadata.name);
    return out;
  }
  std::string trust = TrustDocument(platform_identity.status.identity);
  // Must be set before the first ensure call. The roles being set up are passed along because they
  // may not be recorded on the account yet, and their older names should match as well.
  iam.owner = AccountOwner(account, suffix, roles);
  // One record serves the whole loop, so each role adds to the same list of ARNs.
  PolicyRecord record(account);
  for (const auto& role : roles) {
    Result<void> r = role.non_tessary_role ? SetupTemplateRole(ctx, progress, iam, account, role)
                                           : SetupPlatformRole(ctx, progress, iam, account, record,
                                                               out.changed, suffix, role, trust);
    if (!r) {
      out.error = r.error();
      return out;
    }
  }
  return out;
}

RolesResult RemoveRoles(const Context& ctx, common::ProgressReporter& progress,
                        awsutil::IamClient& iam, ca::CloudAccountOrOrg& account,
                        std::string_view suffix) {
  RolesResult out;
  // Returns a copy of the result so far, so an error part way still reports the records already
  // changed and the policies left in place.
  auto fail = [&](const Error& e) {
    out.error = e;
    return out;
  };
  if (auto r = CheckAccount(progress, iam, account); !r) return fail(r.error());
  // Every recorded ARN is checked before the first call: a record that
  // names another account changes nothing anywhere.
  PolicyRecord record(account);
  for (const auto& entry : account.GetRoles()) {
    // An empty ARN means that no AWS role is recorded for this entry, so there is nothing to
    // check.
    if (entry.assume_provider_role.empty()) continue;
    if (auto r = awsutil::CheckARNAccount(entry.assume_provider_role, account.Identifier()); !r) {
      return fail(r.error());
    }
  }
  for (const auto& arn : record.Arns()) {
    if (auto r = awsutil::CheckARNAccount(arn, account.Identifier()); !r) return fail(r.error());
  }
  // No roles are being set up here, so the older role names come only from the roles recorded on
  // the account. The names are computed now and kept as copies, so clearing records below does not
  // affect them.
  iam.owner = AccountOwner(account, suffix, {});
  auto leave = [&](const std::string& what, const std::string& why) {
    progress.Println("left in place: {}, {}", what, why);
  };
  // Works on a copy because SetAssumeProviderRole modifies the account's entries during the loop.
  // Roles go before policies, since IAM refuses to delete a policy that is still attached.
  std::vector<ca::CloudAccessConfigRole> entries = account.GetRoles();
  for (const auto& entry : entries) {
    if (entry.assume_provider_role.empty()) continue;
    auto name = iam.GetResourceNameFromARN(entry.assume_provider_role, "role");
    if (!name) return fail(name.error());
    progress.Step("Ensuring IAM role is removed from AWS: {}", *name);
    // The outcome has three forms: an error ends the run, an empty text means nothing was left
    // behind, and any other text is the reason why the role was kept.
    auto left = iam.RemoveRole(ctx, *name);
    if (!left) return fail(left.error());
    if (!left->empty()) leave(fmt::format("role {}", *name), NotThis(*left));
    // The record goes either way: what stays is not this account's.
    out.changed |= account.SetAssumeProviderRole(entry.role, "");
  }
  // Copied because record.Remove erases from the list that Arns() refers to, which would upset the
  // loop.
  std::vector<std::string> arns = record.Arns();
  for (const auto& arn : arns) {
    auto name = iam.GetResourceNameFromARN(arn, "policy");
    if (!name) return fail(name.error());
    progress.Step("Ensuring policy is removed from AWS: {}", *name);
    auto r = iam.RemovePolicy(ctx, account.Identifier(), *name);
    if (!r) {
      // Only this error type is tolerated. The continue skips record.Remove, so a later run finds
      // the ARN again and can retry once the policy is detached.
      if (const auto* in_use = As<awsutil::DeleteRolePoliciesError>(r.error())) {
        // Still attached elsewhere: it stays, and so does its record.
        progress.Step("{}", in_use->Text());
        out.left_in_place.push_back(fmt::format("policy {}, still attached", *name));
        continue;
      }
      return fail(r.error());
    }
    if (!r->empty()) leave(fmt::format("policy {}", *name), NotThis(*r));
    out.changed |= record.Remove(arn);
  }
  // Only policies that are still attached hold back this message. Resources kept because they
  // belong to another maker were reported by leave and are not in left_in_place.
  if (out.left_in_place.empty()) {
    progress.Success("All roles and policies for this account have been removed from AWS");
  }
  return out;
}

// Describes the config on whose behalf the IAM client acts. The id combines kind, namespace, name
// and suffix, so two configs of the same name in different namespaces stay distinct. Setup passes
// its roles, removal passes none.
awsutil::Owner AccountOwner(const ca::CloudAccountOrOrg& account, std::string_view suffix,
                            const std::vector<common::CloudAccessRoleInfo>& setting_up) {
  const auto& meta = account.AsObject().metadata;
  // Anything that is not a CloudAccessConfig is treated as a CloudOrg, so a further account type
  // would need its own case here to get its own kind.
  std::string_view kind =
      dynamic_cast<const ca::CloudAccessConfig*>(&account) ? "CloudAccessConfig" : "CloudOrg";
  awsutil::Owner owner;
  owner.id = awsutil::ConfigOwner(kind, meta.namespace_, meta.name, suffix);
  // The list is built once and stored inside the lambda, so the returned owner stays usable
  // without the account or the suffix.
  owner.legacy_name = [names = LegacyNames(account, suffix, setting_up)](std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  return owner;
}

}  // namespace tq::server::cloudaccess::roles::awsroles
