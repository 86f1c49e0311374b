/*
 * Creates, updates and removes IAM roles, policies, users and access keys so that repeated calls
 * settle on the same result. The Ensure methods look an object up, decide from its tags whether
 * this owner may touch it, and then write what is missing or differs. The Remove methods make the
 * same ownership decision and return a reason when they leave something in place. Stored policy
 * documents are decoded and compacted before they are compared. The account id and the partition
 * are looked up through STS when first needed and kept in the client.
 */
#include "pkg/utils/cloud/aws/iam.h"

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>

#include "lib/base/clock.h"
#include "lib/base/gofmt.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "lib/base/time.h"
#include "lib/http/url.h"
#include "pkg/common/log.h"
#include "pkg/utils/json/json.h"

namespace tq::utils::cloud::aws {
namespace awslib = ::tq::aws;

namespace {

// Shared by the whole process and read on each tagging; null means the real clock.
std::atomic<Clock*> tag_clock{nullptr};

constexpr std::string_view kEKSPrincipal = "eks.amazonaws.com";
constexpr std::string_view kEC2Principal = "ec2.amazonaws.com";

std::vector<awslib::Tag> ToTags(const Tags& tags) {
  std::vector<awslib::Tag> out;
  for (const auto& [k, v] : tags) out.push_back({k, v});
  return out;
}

// The ownership tags plus the creation time, as put on objects this client creates.
Tags ManagedTags(const Owner& owner) {
  Tags t = OwnedTags(owner);
  return WithDefaultTags(t);
}

// The owner tag beside the mark, for what an earlier version made.
std::vector<awslib::Tag> OwnerTag(const Owner& owner) {
  // Holds the owner id alone, so tagging an existing object leaves its creation time as it was.
  return {{std::string(kOwnerTagKey), owner.id}};
}

// A document of the platform's own, checked before it is sent or
// compared: a broken one names what it was for instead of reaching AWS.
Result<std::string> CompactWanted(const std::string& document, std::string_view what) {
  auto compact = jsonutil::Compact(document);
  if (!compact) {
    return compact.error().Within(fmt::format("the policy document for {} is not valid JSON: {}",
                                              what, compact.error().Text()));
  }
  return *compact;
}

// IAM reports an absent object by code; a bare 404 status is accepted as well.
bool Missing(const Error& err) {
  return IsAWSErr(err, "NoSuchEntity") || IsAWSErrRequestFailureStatusCode(err, 404);
}

// The stored document decoded and compacted, or the error of the
// comparison.
Result<std::string> Prepare(const std::string& stored) {
  // IAM returns policy documents URL-encoded, so they have to be decoded before they are JSON.
  auto decoded = http::QueryUnescape(stored);
  if (!decoded) {
    return decoded.error().Within(fmt::format(
        "invalid policy document received from AWS API {}: {}", stored, decoded.error().Text()));
  }
  auto compact = jsonutil::Compact(*decoded);
  if (!compact) {
    return compact.error().Within(fmt::format(
        "invalid policy document received from AWS API {}: {}", stored, compact.error().Text()));
  }
  return *compact;
}

TimePoint ParseIamTime(const std::string& text) {
  auto t = ParseRFC3339Nano(text);
  // Text that does not parse sorts before every real time, so pruning treats such a version as the
  // oldest.
  if (!t) return TimePoint::min();
  return std::chrono::time_point_cast<TimePoint::duration>(*t);
}

// Joins in the usual "context: cause" form: "failed to tag" around "denied" reads "failed to tag:
// denied".
std::string Wrapf2(const Error& err, std::string text) { return text + ": " + err.Text(); }

// "%w" inside a longer message: the text given, the error as cause.
Error W(const Error& err, std::string prefix) { return err.Within(Wrapf2(err, std::move(prefix))); }

}  // namespace

std::string DeleteRolePoliciesError::Text() const {
  std::string t = "policies not deleted (in use):\n";
  // Each name goes on its own line, the last one included, so the text ends with a newline.
  for (const auto& n : policyNames) t += n + "\n";
  return t;
}

Error MakeDeleteRolePoliciesError(std::vector<std::string> names) {
  DeleteRolePoliciesError e{std::move(names)};
  // The text is built first because the next statement moves the names out of e.
  std::string text = e.Text();
  return Error::WithPayload(std::move(text), std::move(e));
}

// The pointer is stored, not owned: the clock must live until it is replaced. Passing null goes
// back to the real clock.
void SetTagClock(Clock* clock) { tag_clock.store(clock); }

Tags& WithDefaultTags(Tags& tags) {
  Clock* c = tag_clock.load();
  TimePoint now = c ? c->Now() : RealClock().Now();
  // Overwrites a creation time already in the map and drops fractions of a second. The caller's
  // map is changed in place, and the returned reference is that same map.
  tags[std::string(kCreatedAtTagKey)] =
      FormatRFC3339(std::chrono::time_point_cast<std::chrono::seconds>(now));
  return tags;
}

Tags WithDefaultTags() {
  Tags t;
  WithDefaultTags(t);
  return t;
}

bool IsManaged(const std::vector<awslib::Tag>& tags) {
  // Key and value must both match; the key with another value does not count as managed.
  return std::any_of(tags.begin(), tags.end(), [](const awslib::Tag& t) {
    return t.Key == kManagedTagKey && t.Value == kManagedTagValue;
  });
}

Result<bool> SameDocument(const std::string& stored, const std::string& wanted) {
  // The wanted side is checked first, so a broken document of the platform's own is reported as
  // such, not as bad data from AWS. What is compared afterwards is the compact text, so layout
  // differences do not count.
  TQ_ASSIGN_OR_RETURN(std::string want, CompactWanted(wanted, "the comparison"));
  TQ_ASSIGN_OR_RETURN(std::string have, Prepare(stored));
  return have == want;
}

// Identity.

Result<std::string> IamClient::GetAWSAccountID() {
  // Asked once per client. A failed lookup stores nothing, so the next call tries again.
  if (!accountID.empty()) return accountID;
  awslib::STS sts(session);
  auto id = sts.GetCallerIdentity(Background());
  if (!id) return W(id.error(), "failed to get AWS caller identity");
  accountID = id->Account;
  return accountID;
}

// Not cached: each call is a request to STS.
Result<std::string> IamClient::getARN() {  // NOLINT
  awslib::STS sts(session);
  auto id = sts.GetCallerIdentity(Background());
  if (!id) return W(id.error(), "failed to get AWS caller identity for ARN");
  return id->Arn;
}

Result<std::string> IamClient::GetARNIdentity() {
  TQ_ASSIGN_OR_RETURN(std::string arn, getARN());
  TQ_ASSIGN_OR_RETURN(ARN parsed, ParseARN(arn));
  std::vector<std::string> parts = strings::Split(parsed.Resource, "/");
  // Turns a session back into its role: "arn:aws:sts::123456789012:assumed-role/dev/s1" splits
  // into three parts and becomes "arn:aws:iam::123456789012:role/dev". The session name is
  // dropped, so different sessions of a role give one identity. Other ARNs are returned unchanged.
  if (parts.size() == 3 && parts[0] == "assumed-role") {
    return fmt::format("arn:{}:iam:{}:{}:{}/{}", parsed.Partition, parsed.Region, parsed.AccountID,
                       "role", parts[1]);
  }
  return arn;
}

Result<std::string> IamClient::NameIn(std::string_view name_or_arn) {
  // A plain name needs no account check, and so no call to STS.
  if (!name_or_arn.starts_with("arn:")) return std::string(name_or_arn);
  // The name alone would act in the session's account whatever the ARN says.
  TQ_ASSIGN_OR_RETURN(std::string account, GetAWSAccountID());
  TQ_TRY(CheckARNAccount(name_or_arn, account));
  return GetNameFromARN(name_or_arn);
}

Result<std::string> IamClient::GetResourceNameFromARN(std::string_view arn, std::string_view type) {
  auto parsed = ParseARN(arn);
  if (!parsed) return W(parsed.error(), fmt::format("unexpected invalid ARN: {}", Quote(arn)));
  // With type "role", the resource "role/dev" gives "dev". A path stays in the result:
  // "role/team/dev" gives "team/dev".
  std::string marker = std::string(type) + "/";
  if (parsed->Resource.find(marker) == std::string::npos) {
    return Errorf("unable to parse a {} name from resource {}", type, parsed->Resource);
  }
  return strings::ReplaceAll(parsed->Resource, marker, "");
}

std::string IamClient::PolicyARN(const std::string& account, const std::string& name) {
  // The partition comes from the caller's own ARN and is kept once known. If the lookup fails,
  // this one ARN is built with "aws" and nothing is stored, so a later call asks again. For
  // account 123456789012 and name "p" the result is "arn:aws:iam::123456789012:policy/p".
  if (partition.empty()) {
    if (auto arn = getARN(); arn) {
      if (auto p = ParseARN(*arn); p) partition = p->Partition;
    }
  }
  return fmt::format("arn:{}:iam::{}:policy/{}", partition.empty() ? "aws" : partition, account,
                     name);
}

// Roles.

Result<std::optional<awslib::Role>> IamClient::RoleExists(const Context& ctx,
                                                          std::string_view name) {
  // Takes a name or an ARN. The account in an ARN is not checked here; EnsureRole and RemoveRole
  // do that through NameIn beforehand.
  auto role = svc->GetRole(ctx, GetNameFromARN(name));
  if (!role) {
    const awslib::AwsError* e = awslib::FindAwsError(role.error());
    // Absence is accepted just from an error that is itself the AWS error. One wrapped around it
    // is passed on, so a failure elsewhere is not mistaken for a missing role.
    if (e && e->code == "NoSuchEntity" && role.error().Payload<awslib::AwsError>()) {
      return std::optional<awslib::Role>();
    }
    return role.error();
  }
  return std::optional<awslib::Role>(std::move(*role));
}

// Brings a role to the given trust and exactly the given managed policies. The tags argument is in
// and out: it is filled when the role is created and left alone when it already exists.
Result<awslib::Role> IamClient::EnsureRole(const Context& ctx, std::string_view name_or_arn,
                                           const std::vector<std::string>& policy_arns, Tags& tags,
                                           const std::string& trust_policy) {
  TQ_ASSIGN_OR_RETURN(std::string name, NameIn(name_or_arn));
  // Checked ahead of the lookup, so a broken trust document changes nothing; the compact form
  // itself is not used.
  TQ_TRY(CompactWanted(trust_policy, fmt::format("the trust of role {}", Quote(name))));
  TQ_ASSIGN_OR_RETURN(std::optional<awslib::Role> existing, RoleExists(ctx, name));
  awslib::Role role;
  if (existing) {
    // A same-named role the caller does not own is not taken over.
    TQ_TRY(ClaimRole(ctx, *existing));
    TQ_ASSIGN_OR_RETURN(bool same, SameDocument(existing->AssumeRolePolicyDocument, trust_policy));
    if (!same) {
      // Runs under Background(), so cancelling ctx does not stop this update.
      if (auto r = svc->UpdateAssumeRolePolicy(Background(), name, trust_policy); !r) {
        return W(r.error(), fmt::format("failed to update IAM role {}", Quote(name)));
      }
    }
    // This is the role as it was read, so after an update its trust document is still the old one.
    role = std::move(*existing);
  } else {
    // Written after the caller's entries, so the ownership tags win over any of the same key.
    for (auto& [k, v] : OwnedTags(owner)) tags[k] = v;
    WithDefaultTags(tags);
    TQ_ASSIGN_OR_RETURN(role, svc->CreateRole(ctx, name, "/", trust_policy, std::nullopt,
                                              ToTags(tags), std::nullopt));
  }
  // Uses the role name from the answer, for new and existing roles alike.
  TQ_TRY(EnsureRolePolicyAttachments(ctx, role.RoleName, policy_arns));
  return role;
}

// Makes the attached set equal to policy_arns: missing ones are added first, then the others are
// detached. An empty list therefore detaches everything.
Result<void> IamClient::EnsureRolePolicyAttachments(const Context& ctx, const std::string& role,
                                                    const std::vector<std::string>& policy_arns) {
  TQ_ASSIGN_OR_RETURN(auto attached, svc->ListAttachedRolePolicies(ctx, role));
  for (const std::string& arn : policy_arns) {
    bool have = std::any_of(attached.begin(), attached.end(),
                            [&](const awslib::AttachedPolicy& p) { return p.PolicyArn == arn; });
    if (!have) TQ_TRY(svc->AttachRolePolicy(ctx, role, arn));
  }
  // Walks the listing taken before the additions, which is enough, since whatever was just
  // attached is wanted anyway.
  for (const awslib::AttachedPolicy& p : attached) {
    if (std::find(policy_arns.begin(), policy_arns.end(), p.PolicyArn) == policy_arns.end()) {
      TQ_TRY(svc->DetachRolePolicy(ctx, role, p.PolicyArn));
    }
  }
  return Ok();
}

// The trust names the cluster service and the ARN of the calling identity. EnsureRole compares
// trust documents, so a call by another identity rewrites the trust of an existing role.
Result<awslib::Role> IamClient::EnsureEKSClusterRole(const Context& ctx, const std::string& name) {
  TQ_ASSIGN_OR_RETURN(std::string caller, getARN());
  // An ordered document keeps its keys as written, so the dumped text is the same on each run and
  // can be compared with the stored one.
  nlohmann::ordered_json doc = {
      {"Version", "2012-10-17"},
      {"Statement",
       {{{"Effect", "Allow"},
         {"Principal", {{"Service", kEKSPrincipal}}},
         {"Action", "sts:AssumeRole"}},
        {{"Effect", "Allow"}, {"Principal", {{"AWS", caller}}}, {"Action", "sts:AssumeRole"}}}}};
  // EnsureRole needs a map to write to; what it puts there is not used afterwards.
  Tags tags;
  return EnsureRole(ctx, name + "-eks-cluster",
                    {"arn:aws:iam::aws:policy/AmazonEKSClusterPolicy",
                     "arn:aws:iam::aws:policy/AmazonEKSServicePolicy"},
                    tags, doc.dump());
}

// Tags are taken by value, so the additions EnsureRole makes do not reach the caller's map.
Result<awslib::Role> IamClient::EnsureEKSNodePoolRole(const Context& ctx, const std::string& name,
                                                      Tags tags) {
  nlohmann::ordered_json doc = {{"Version", "2012-10-17"},
                                {"Statement",
                                 {{{"Effect", "Allow"},
                                   {"Principal", {{"Service", kEC2Principal}}},
                                   {"Action", "sts:AssumeRole"}}}}};
  return EnsureRole(ctx, name + "-eks-nodepool",
                    {"arn:aws:iam::aws:policy/AmazonEKSWorkerNodePolicy",
                     "arn:aws:iam::aws:policy/AmazonEC2ContainerRegistryReadOnly",
                     "arn:aws:iam::aws:policy/AmazonEKS_CNI_Policy"},
                    tags, doc.dump());
}

Result<awslib::Role> IamClient::EnsureIAMRoleWithEmbeddedPolicy(
    std::string_view name_or_arn, const std::string& description, const std::string& trust_policy,
    const std::string& policy, bool wanted, const std::string& boundary_arn) {
  // There is no context parameter: every request here runs under Background() and cannot be
  // cancelled by the caller.
  const Context bg = Background();
  TQ_ASSIGN_OR_RETURN(std::string name, NameIn(name_or_arn));
  std::string q = Quote(name);
  auto got = svc->GetRole(bg, name);
  bool existed = got.ok();
  // A missing role is the normal way to creation; any other error ends the call before something
  // is written.
  if (!got && !Missing(got.error()))
    return W(got.error(), fmt::format("failed to get IAM role {}", q));
  awslib::Role role;
  if (existed) {
    role = std::move(*got);
    // Ownership is settled before the first update, so a role of someone else is left as it was
    // found.
    TQ_TRY(ClaimRole(bg, role));
    // A role without a description equals an empty one, so wanting "" on such a role sends no
    // update.
    if (role.Description.value_or("") != description) {
      if (auto r = svc->UpdateRoleDescription(bg, name, description); !r) {
        return W(r.error(), fmt::format("failed to update IAM role {}", q));
      }
    }
    TQ_ASSIGN_OR_RETURN(bool same, SameDocument(role.AssumeRolePolicyDocument, trust_policy));
    if (!same) {
      if (auto r = svc->UpdateAssumeRolePolicy(bg, name, trust_policy); !r) {
        return W(r.error(), fmt::format("failed to update IAM role {}", q));
      }
    }
    // An empty boundary_arn means none is wanted. Stored and wanted both empty sends nothing, a
    // different wanted ARN is put in place, and a stored one with nothing wanted is deleted.
    if (role.PermissionsBoundaryArn.value_or("") != boundary_arn) {
      if (!boundary_arn.empty()) {
        if (auto r = svc->PutRolePermissionsBoundary(bg, name, boundary_arn); !r) {
          return W(r.error(), fmt::format("failed to update permission boundary on {}", q));
        }
      } else if (auto r = svc->DeleteRolePermissionsBoundary(bg, name); !r) {
        return W(r.error(), fmt::format("failed to delete permission boundary on {}", q));
      }
    }
  } else {
    // The boundary goes in with the creation request, so a new role does not exist for a moment
    // without it.
    auto created = svc->CreateRole(
        bg, name, "", trust_policy, description, ToTags(ManagedTags(owner)),
        boundary_arn.empty() ? std::nullopt : std::optional<std::string>(boundary_arn));
    if (!created) return W(created.error(), fmt::format("failed to create IAM role {}", q));
    role = std::move(*created);
  }
  // When the inline policy is not wanted it is neither checked nor written, and one already on the
  // role is not removed.
  if (wanted) {
    TQ_TRY(CompactWanted(policy, fmt::format("role {}", q)));
    // A role created just above has no inline policy yet, so the read is skipped for it.
    if (existed) {
      auto doc = svc->GetRolePolicy(bg, name, "Main");
      if (!doc && !Missing(doc.error())) {
        return W(doc.error(), fmt::format("failed to get inline policy on role {}", q));
      }
      // No document here means it was missing, and control falls through to the write below.
      if (doc) {
        TQ_ASSIGN_OR_RETURN(bool same, SameDocument(*doc, policy));
        if (same) return role;
      }
    }
    if (auto r = svc->PutRolePolicy(bg, name, "Main", policy); !r) {
      return W(r.error(), fmt::format("failed to add policy to IAM role {}", q));
    }
  }
  return role;
}

// Decides whether this owner may change the role. Unmarked roles and those of another owner are
// errors with different texts; a role of ours in the legacy form gets the owner tag it lacks.
Result<void> IamClient::ClaimRole(const Context& ctx, const awslib::Role& role) {
  Claim claim = DecideTags(role.Tags, role.RoleName, owner);
  // Has its own message because an unmarked role has no owner that could be named.
  if (claim == Claim::kUnmarked) {
    return Errorf("IAM role with name {} already exists, but not managed by Tessary",
                  Quote(role.RoleName));
  }
  if (!Mine(claim)) {
    return Errorf("IAM role with name {} already exists, but was {}, not by this caller ({})",
                  Quote(role.RoleName), WhyLeftTags(role.Tags, claim), owner.id);
  }
  if (claim == Claim::kOursLegacy) {
    if (auto r = svc->TagRole(ctx, role.RoleName, OwnerTag(owner)); !r) {
      return W(r.error(), fmt::format("failed to tag IAM role {}", Quote(role.RoleName)));
    }
  }
  return Ok();
}

Result<void> IamClient::DeleteRole(const Context& ctx, std::string_view name_or_arn) {
  TQ_ASSIGN_OR_RETURN(std::string left, RemoveRole(ctx, name_or_arn));
  // A role left in place is logged and still counts as success; callers that need the reason use
  // RemoveRole.
  if (!left.empty()) {
    common::Log(ctx).Infof("role {} is {}, leaving it in place", GetNameFromARN(name_or_arn), left);
  }
  return Ok();
}

// Returns an empty string when the role was removed or did not exist, and otherwise the reason it
// stays.
Result<std::string> IamClient::RemoveRole(const Context& ctx, std::string_view name_or_arn) {
  TQ_ASSIGN_OR_RETURN(std::string name, NameIn(name_or_arn));
  TQ_ASSIGN_OR_RETURN(std::optional<awslib::Role> role, RoleExists(ctx, name));
  if (!role) {
    common::Log(ctx).Debugf("role {} does not exist", name);
    return std::string();
  }
  // A role the caller does not own stays, policies and all.
  Claim claim = DecideTags(role->Tags, name, owner);
  if (!Mine(claim)) return WhyLeftTags(role->Tags, claim);
  // IAM refuses to delete a role that still has attached or inline policies, so both kinds go
  // first. A failure on the way returns at once, and a repeated call continues with what is left.
  TQ_ASSIGN_OR_RETURN(auto attached, svc->ListAttachedRolePolicies(ctx, name));
  for (const auto& p : attached) TQ_TRY(svc->DetachRolePolicy(ctx, name, p.PolicyArn));
  TQ_ASSIGN_OR_RETURN(auto inline_names, svc->ListRolePolicies(Background(), name));
  for (const auto& p : inline_names) TQ_TRY(svc->DeleteRolePolicy(Background(), name, p));
  TQ_TRY(svc->DeleteRole(ctx, name));
  return std::string();
}

// Policies.

Result<IamClient::PolicyLookup> IamClient::policyExists(const Context& ctx,  // NOLINT
                                                        const std::string& account,
                                                        const std::string& name) {
  // Policies are fetched by ARN, not by name, so the ARN is rebuilt from account and name.
  auto p = svc->GetPolicy(ctx, PolicyARN(account, name));
  if (!p) {
    // As in RoleExists, just an unwrapped "NoSuchEntity" means absent; the lookup then has exists
    // unset.
    if (p.error().Payload<awslib::AwsError>() && IsAWSErr(p.error(), "NoSuchEntity")) {
      return PolicyLookup{};
    }
    return p.error();
  }
  return PolicyLookup{true, std::move(*p)};
}

Result<awslib::Policy> IamClient::createPolicy(const Context& ctx,
                                               const std::string& name,  // NOLINT
                                               const std::string& description,
                                               const std::string& document) {
  // Adds the ownership tags at creation, which EnsurePolicy and RemovePolicy later rely on to
  // recognise the policy.
  return svc->CreatePolicy(ctx, name, "/", document, description, ToTags(ManagedTags(owner)));
}

// Deletes the oldest versions until at most keep remain, sparing the default. With v1 as default,
// v2 to v5 in order of age and keep at 4, v2 goes and v1, v3, v4 and v5 stay.
Result<void> IamClient::pruneIAMPolicyVersions(const Context& ctx,
                                               const std::string& arn,  // NOLINT
                                               size_t keep) {
  auto listed = svc->ListPolicyVersions(ctx, arn);
  if (!listed) return W(listed.error(), fmt::format("failed to list policy versions for {}", arn));
  std::vector<awslib::PolicyVersion> versions = std::move(*listed);
  while (versions.size() > keep) {
    auto oldest = versions.end();
    for (auto it = versions.begin(); it != versions.end(); ++it) {
      // IAM does not allow the default version to be deleted this way, however old it is.
      if (it->IsDefaultVersion) continue;
      if (oldest == versions.end() ||
          ParseIamTime(it->CreateDate) < ParseIamTime(oldest->CreateDate)) {
        oldest = it;
      }
    }
    // Just the default is left; without this exit a keep of 0 would erase the end iterator.
    if (oldest == versions.end()) break;
    if (auto r = svc->DeletePolicyVersion(ctx, arn, oldest->VersionId); !r) {
      return W(r.error(),
               fmt::format("failed to delete policy version {} in {}", oldest->VersionId, arn));
    }
    // The local list follows each delete, so the loop ends without listing again.
    versions.erase(oldest);
  }
  return Ok();
}

// Creates the policy or adds a new default version when the document differs. Unlike EnsureRole,
// finding another owner's policy is not an error: it is returned unchanged.
Result<awslib::Policy> IamClient::EnsurePolicy(const Context& ctx, const std::string& name,
                                               const std::string& document,
                                               const std::string& description,
                                               const std::string& account) {
  std::string arn = PolicyARN(account, name);
  // Parsed before anything is sent: a broken document never reaches AWS.
  TQ_ASSIGN_OR_RETURN(std::string wanted, CompactWanted(document, fmt::format("policy {}", name)));
  auto found = policyExists(ctx, account, name);
  if (!found) return W(found.error(), fmt::format("failed to retrieve policy {}", arn));
  if (!found->exists) {
    auto created = createPolicy(ctx, name, description, document);
    if (!created) return W(created.error(), fmt::format("failed to create policy {}", arn));
    return *created;
  }
  Claim claim = DecideTags(found->policy.Tags, name, owner);
  if (claim == Claim::kUnmarked) {
    return Errorf("IAM policy {} already exists, but not managed by Tessary", Quote(name));
  }
  if (!Mine(claim)) {
    // Another caller's policy of the platform under the same name (configs
    // of one installation share policy names): used as it is, not changed.
    common::Log(ctx).Infof("policy {} is {}, using it as it is", arn,
                           WhyLeftTags(found->policy.Tags, claim));
    return found->policy;
  }
  if (claim == Claim::kOursLegacy) {
    if (auto r = svc->TagPolicy(ctx, arn, OwnerTag(owner)); !r) {
      return W(r.error(), fmt::format("failed to tag policy {}", arn));
    }
  }
  // IAM stores at most five versions of a managed policy, so cutting back to four leaves room for
  // the one that may be created below. It happens even if the document turns out to be the same.
  TQ_TRY(pruneIAMPolicyVersions(ctx, arn, 4));
  // Stays empty when the policy reports no default version; that differs from any valid document,
  // so a new version is written.
  std::string current;
  if (found->policy.DefaultVersionId) {
    auto v = svc->GetPolicyVersion(ctx, arn, *found->policy.DefaultVersionId);
    if (!v) {
      return W(v.error(),
               fmt::format("failed to get policy version {}", *found->policy.DefaultVersionId));
    }
    TQ_ASSIGN_OR_RETURN(current, Prepare(v->Document.value_or("")));
  }
  if (current != wanted) {
    // The last argument makes the new version the default; otherwise the old document would stay
    // in force.
    if (auto r = svc->CreatePolicyVersion(ctx, arn, document, true); !r) {
      return W(r.error(), fmt::format("failed to create new policy version for {}", arn));
    }
  }
  // This is the policy as looked up earlier, so its default version id is the one from before any
  // new version.
  return found->policy;
}

Result<void> IamClient::DeletePolicy(const Context& ctx, const std::string& account,
                                     const std::string& name) {
  TQ_ASSIGN_OR_RETURN(std::string left, RemovePolicy(ctx, account, name));
  // Leaving the policy in place is success here, with the reason logged.
  if (!left.empty()) {
    common::Log(ctx).Infof("policy {} is {}, leaving it in place", PolicyARN(account, name), left);
  }
  return Ok();
}

// Same contract as RemoveRole: empty means gone, other text is the reason it was kept.
Result<std::string> IamClient::RemovePolicy(const Context& ctx, const std::string& account,
                                            const std::string& name) {
  std::string arn = PolicyARN(account, name);
  auto found = policyExists(ctx, account, name);
  if (!found) return W(found.error(), fmt::format("failed to retrieve IAM policy {}", arn));
  if (!found->exists) return std::string();
  // A policy the caller does not own stays.
  Claim claim = DecideTags(found->policy.Tags, name, owner);
  if (!Mine(claim)) return WhyLeftTags(found->policy.Tags, claim);
  // IAM wants the non-default versions removed before the policy; the default one goes with the
  // policy itself.
  TQ_TRY(pruneIAMPolicyVersions(ctx, arn, 1));
  auto r = svc->DeletePolicy(ctx, arn);
  if (!r) {
    // The policy vanished between the lookup and the delete, which is the result wanted.
    if (IsAWSErr(r.error(), "NoSuchEntity")) return std::string();
    // IAM answers this when the policy is still attached somewhere. The typed error carries the
    // name, so callers can tell "in use" from other failures.
    if (IsAWSErr(r.error(), "DeleteConflict")) return MakeDeleteRolePoliciesError({name});
    return r.error();
  }
  return std::string();
}

// Users.

Result<std::optional<NewAccessKey>> IamClient::EnsureIAMUserWithEmbeddedPolicy(
    std::string_view name_or_arn, const std::string& policy_name, const std::string& document,
    std::optional<TimePoint> replace_after, KeyRotation rotation) {
  const Context bg = Background();
  TQ_ASSIGN_OR_RETURN(std::string name, NameIn(name_or_arn));
  std::string q = Quote(name);
  auto user = svc->GetUser(bg, name);
  if (!user && !Missing(user.error())) {
    return W(user.error(), fmt::format("failed to get IAM user {}", q));
  }
  // Comes before the creation below, so a broken document does not leave a new user without its
  // policy.
  TQ_TRY(CompactWanted(document, fmt::format("IAM user {}", q)));
  if (user) {
    Claim claim = DecideTags(user->Tags, name, owner);
    if (claim == Claim::kUnmarked) {
      return Errorf("IAM user with name {} already exists, but not managed by Tessary", q);
    }
    if (!Mine(claim)) {
      return Errorf("IAM user with name {} already exists, but was {}, not by this caller", q,
                    WhyLeftTags(user->Tags, claim));
    }
    // Reached just for users of this owner; it completes the tags of one in the legacy form.
    if (claim == Claim::kOursLegacy) {
      if (auto r = svc->TagUser(bg, name, OwnerTag(owner)); !r) {
        return W(r.error(), fmt::format("failed to tag IAM user {}", q));
      }
    }
  } else if (auto c = svc->CreateUser(bg, name, ToTags(ManagedTags(owner))); !c) {
    return W(c.error(), fmt::format("failed to create IAM user {}", q));
  }
  // Written on each call without comparing, since putting an inline policy of the same name
  // replaces it.
  if (auto r = svc->PutUserPolicy(bg, name, policy_name, document); !r) {
    return W(r.error(), fmt::format("failed to set policy for IAM user {}", q));
  }
  // Last, so a new key is handed out just when the user and its policy are in place.
  return createAccessKeyIfNotPresent(name, replace_after, rotation);
}

Result<std::optional<NewAccessKey>> IamClient::createAccessKeyIfNotPresent(  // NOLINT
    const std::string& user, std::optional<TimePoint> replace_after, KeyRotation rotation) {
  const Context bg = Background();
  std::string q = Quote(user);
  auto keys = svc->ListAccessKeys(bg, user);
  if (!keys) return W(keys.error(), fmt::format("failed to list access keys for IAM user {}", q));
  // Shared by the paths below, so they report a failed creation with the same text.
  auto create = [&]() -> Result<awslib::AccessKey> {
    auto k = svc->CreateAccessKey(bg, user);
    if (!k) return W(k.error(), fmt::format("failed to create access keys for IAM user {}", q));
    return *k;
  };
  // A user without keys gets one whatever replace_after says. The empty second member tells the
  // caller there is no old key to delete.
  if (keys->empty()) {
    TQ_ASSIGN_OR_RETURN(awslib::AccessKey k, create());
    return std::optional<NewAccessKey>(NewAccessKey{std::move(k), ""});
  }
  // No replacement asked for, so the existing keys stand. The result is empty because IAM gives
  // out a secret just once, at creation.
  if (!replace_after) return std::optional<NewAccessKey>();
  // The key due for replacement is the oldest one.
  auto oldest = std::min_element(keys->begin(), keys->end(), [](const auto& a, const auto& b) {
    return ParseIamTime(a.CreateDate) < ParseIamTime(b.CreateDate);
  });
  if (!(ParseIamTime(oldest->CreateDate) > *replace_after)) return std::optional<NewAccessKey>();
  // Copied now because both the deletion and the deferred result need the id later.
  std::string old_id = oldest->AccessKeyId;
  auto remove_old = [&]() -> Result<void> {
    if (auto r = svc->DeleteAccessKey(bg, user, old_id); !r) {
      return W(r.error(), fmt::format("failed to delete expired access key from IAM user {}", q));
    }
    return Ok();
  };
  // IAM allows two access keys per user, so with two present no third can be created first.
  if (keys->size() >= 2) {
    // Deferring promises that the old key keeps working for now, which cannot be held here, so the
    // call fails without changing anything.
    if (rotation == KeyRotation::kDeferDelete) {
      return Errorf("IAM user {} has two access keys already; cannot add one before removing {}", q,
                    old_id);
    }
    // One slot has to be freed first. Should the creation then fail, the user still has the other
    // key.
    TQ_TRY(remove_old());
    TQ_ASSIGN_OR_RETURN(awslib::AccessKey k, create());
    return std::optional<NewAccessKey>(NewAccessKey{std::move(k), ""});
  }
  // The new key first, so that a failure leaves the user with a working key.
  TQ_ASSIGN_OR_RETURN(awslib::AccessKey k, create());
  // Hands the old id to the caller, who deletes that key with DeleteAccessKey once the new one is
  // in use.
  if (rotation == KeyRotation::kDeferDelete) {
    return std::optional<NewAccessKey>(NewAccessKey{std::move(k), old_id});
  }
  // If this deletion fails, the error is returned instead of the new key, although that key
  // already exists.
  TQ_TRY(remove_old());
  return std::optional<NewAccessKey>(NewAccessKey{std::move(k), ""});
}

Result<void> IamClient::DeleteAccessKey(const std::string& user, const std::string& key_id) {
  // A key that is already gone is an error here, unlike the policy removals below.
  if (auto r = svc->DeleteAccessKey(Background(), user, key_id); !r) {
    return W(r.error(), fmt::format("failed to delete access key {} from IAM user {}",
                                    Quote(key_id), Quote(user)));
  }
  return Ok();
}

Result<std::string> IamClient::DeleteIAMUserWithPolicies(
    std::string_view name_or_arn, bool only_when_managed, std::vector<std::string> inline_policies,
    std::vector<std::string> managed_policy_arns) {
  const Context bg = Background();
  TQ_ASSIGN_OR_RETURN(std::string name, NameIn(name_or_arn));
  std::string q = Quote(name);
  auto user = svc->GetUser(bg, name);
  if (!user) {
    // A user that does not exist counts as deleted, so the call can be repeated.
    if (Missing(user.error())) return std::string();
    return W(user.error(), fmt::format("failed to get IAM user {}", q));
  }
  // With the flag unset the tags are not looked at, and the user is deleted whoever owns it.
  if (only_when_managed) {
    Claim claim = DecideTags(user->Tags, name, owner);
    if (!Mine(claim)) return WhyLeftTags(user->Tags, claim);
  }
  // IAM refuses to delete a user that still has inline policies, attached policies or access keys,
  // so all three are cleared before DeleteUser.
  TQ_TRY(deleteEmbededPolicies(name, std::move(inline_policies)));
  TQ_TRY(removeAttachedPolicies(name, std::move(managed_policy_arns)));
  auto keys = svc->ListAccessKeys(bg, name);
  if (!keys) return W(keys.error(), fmt::format("failed to list access keys for IAM user {}", q));
  for (const auto& k : *keys) TQ_TRY(DeleteAccessKey(name, k.AccessKeyId));
  if (auto r = svc->DeleteUser(bg, name); !r) {
    return W(r.error(), fmt::format("failed to delete IAM user {}", q));
  }
  return std::string();
}

Result<void> IamClient::deleteEmbededPolicies(const std::string& user,  // NOLINT
                                              std::vector<std::string> names) {
  const Context bg = Background();
  std::string q = Quote(user);
  // An empty list means whatever the user has, and is filled from IAM. A list that is not empty
  // limits the removal to its names.
  if (names.empty()) {
    BaseLogger().Debug("lets find us some policies");
    auto listed = svc->ListUserPolicies(bg, user);
    if (!listed) {
      return W(listed.error(),
               fmt::format("failed to list embeded policy names for IAM user {}", q));
    }
    names = std::move(*listed);
  }
  BaseLogger().Debugf("number of pols to remove = {}", names.size());
  for (const auto& n : names) {
    BaseLogger().Debugf("about to delete user policy {} for {}", n, user);
    auto r = svc->DeleteUserPolicy(bg, user, n);
    // A policy already gone is passed over, so a removal that broke off halfway can be run again.
    if (!r && !Missing(r.error())) {
      return W(r.error(), fmt::format("failed to delete policy {} on IAM user {}", n, q));
    }
  }
  return Ok();
}

Result<void> IamClient::removeAttachedPolicies(const std::string& user,  // NOLINT
                                               std::vector<std::string> arns) {
  const Context bg = Background();
  std::string q = Quote(user);
  // Works as in deleteEmbededPolicies, except that these are managed policies known by ARN.
  if (arns.empty()) {
    BaseLogger().Debug("lets find us some policies");
    auto listed = svc->ListAttachedUserPolicies(bg, user);
    if (!listed) {
      return W(listed.error(),
               fmt::format("failed to list attched policy names for IAM user {}", q));
    }
    for (const auto& p : *listed) arns.push_back(p.PolicyArn);
  }
  BaseLogger().Debugf("number of pols to remove = {}", arns.size());
  for (const auto& a : arns) {
    BaseLogger().Debugf("about to delete user policy {} for {}", a, user);
    // Detaches the policy from this user; the managed policy itself stays in the account.
    auto r = svc->DetachUserPolicy(bg, user, a);
    if (!r && !Missing(r.error())) {
      return W(r.error(), fmt::format("failed to delete policy {} on IAM user {}", a, q));
    }
  }
  return Ok();
}

}  // namespace tq::utils::cloud::aws
