/*
 * Creates, keys and removes GCP service accounts together with the IAM bindings that refer to
 * them. The policy changes for account, project and organization share one path: a small function
 * edits a Policy in memory and reports whether it changed anything, and Amend wraps it in a read,
 * a write and retries. The manager methods build their clients from the stored options, look the
 * account up and let DecideServiceAccount say whether it may be touched before they change it.
 * Bindings are merged rather than replaced, so repeating a call writes just what is still missing.
 */
#include "pkg/utils/cloud/gcp/serviceaccounts.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "lib/base/clock.h"
#include "lib/base/encoding.h"
#include "lib/base/retry.h"
#include "lib/base/strings.h"
#include "lib/base/time.h"
#include "pkg/common/log.h"
#include "pkg/utils/retry/retry.h"

namespace tq::utils::cloud::gcp {
namespace {

std::string Member(const std::string& email) { return fmt::format("serviceAccount:{}", email); }

// Gives one binding per role, each without a condition, so Merge adds the account to unconditional
// bindings and leaves conditional ones for the same role alone.
std::vector<Binding> RoleBindings(const std::vector<std::string>& roles, const std::string& email) {
  std::vector<Binding> out;
  for (const std::string& role : roles) out.push_back({role, {Member(email)}, nullptr});
  return out;
}

// Conflicts are recognized by message text alone. Errors passed in must therefore still carry the
// service's wording; a client that reworded them would turn off the retries.
bool Retryable(const Error& err) {
  std::string text = err.Text();
  return text.find("Request contains an invalid argument") != std::string::npos ||
         text.find("There were concurrent policy changes") != std::string::npos;
}

// The wording differs by policy, the handling does not. The attempt count is written out in
// `exhausted`, so it has to be kept in step with kPolicyAttempts.
struct AmendTexts {
  const char* warning;
  const char* exhausted;  // followed by ": " and the last write error
};
constexpr AmendTexts kProjectTexts{
    "Failed to set GCP project IAM policy due to invalid argument or concurrent updates, "
    "retrying after back-off",
    "failed to amend project policy after 5 attempts"};
constexpr AmendTexts kOrgTexts{
    "Failed to set GCP project IAM org due to invalid argument or concurrent updates, retrying "
    "after back-off",
    "failed to amend org policy after 5 attempts"};
constexpr AmendTexts kServiceAccountTexts{
    "Failed to set GCP service account IAM policy due to invalid argument or concurrent updates, "
    "retrying after back-off",
    "failed to amend service account policy after 5 attempts"};

// Read, change, write with the read etag; retried from a fresh read when the
// write meets a concurrent change.
Result<bool> Amend(const Context& ctx, const std::function<Result<Policy>()>& read,
                   const std::function<Result<void>(const Policy&)>& write,
                   const PolicyChange& change, const AmendTexts& texts) {
  // Stays false when the policy already held what was wanted, and callers report that as "nothing
  // changed".
  bool changed = false;
  // Only a write that meets a concurrent change is worth another round.
  std::optional<Error> last;
  // `last` tells the retry loop why an attempt failed. It is set just after a write that met a
  // conflict, so a failed read, a cancelled context or another write error leaves it empty and
  // counts as permanent.
  RetryPolicy policy{
      .attempts = kPolicyAttempts,
      .permanent = [&](const Error& e) { return !last || !Retryable(e); },
      .backoff = {.interval = std::chrono::seconds(1), .jitter = Jitter::kFull},
  };
  auto r = RetryWithPolicy(ctx, ctx.GetClock(), policy,
                           [&](int) -> Result<void> {
                             // Clears the conflict of the previous attempt; otherwise a read that
                             // fails in this one would look retryable.
                             last.reset();
                             if (ctx.IsDone()) return retry::ErrCancelled;
                             // Each attempt starts from a fresh policy, and `change` is applied to
                             // it again. `change` must therefore give the right result when called
                             // several times and must not rely on an earlier attempt.
                             TQ_ASSIGN_OR_RETURN(Policy policy, read());
                             // Nothing to change means no write at all, which avoids needless
                             // conflicts with other writers.
                             if (!change(policy)) return Ok();
                             auto w = write(policy);
                             if (w) {
                               changed = true;
                               return Ok();
                             }
                             if (!Retryable(w.error())) return w.error();
                             last = w.error();
                             common::Log(ctx).Warn(texts.warning);
                             return w.error();
                           },
                           {.wait_cut = [&](const Error&, int) -> Error {
                             // A wait that is cut short ends as a cancellation. With `last` still
                             // set, the code below would report that the attempts were used up.
                             last.reset();
                             return retry::ErrCancelled;
                           }});
  if (!r) {
    // A conflict still recorded here means that the attempts ran out, so the policy's own text is
    // put in front of the last write error. Other failures are returned as they came.
    if (last) return last->Within(fmt::format("{}: {}", texts.exhausted, last->Text()));
    return r.error();
  }
  return changed;
}

// Compares the JSON values, so key order does not matter, and a missing condition equals just
// another missing one. In IAM the same role under two conditions makes two separate bindings.
bool SameCondition(const nlohmann::json& a, const nlohmann::json& b) {
  return (a.is_null() && b.is_null()) || a == b;
}

// Adds and never removes. If the policy gives a role to x and x and y are wanted, y is appended
// and the result is true; a second run finds both and returns false, so Amend skips the write.
bool Merge(Policy& policy, const std::vector<Binding>& wanted) {
  bool changed = false;
  for (const Binding& w : wanted) {
    auto it = std::find_if(policy.bindings.begin(), policy.bindings.end(), [&](const Binding& b) {
      return b.role == w.role && SameCondition(b.condition, w.condition);
    });
    if (it == policy.bindings.end()) {
      // The binding becomes part of the policy at once, so a later wanted entry with the same role
      // and condition is merged into it instead of being added twice.
      policy.bindings.push_back(w);
      changed = true;
      continue;
    }
    for (const std::string& m : w.members) {
      if (std::find(it->members.begin(), it->members.end(), m) == it->members.end()) {
        it->members.push_back(m);
        changed = true;
      }
    }
  }
  return changed;
}

// Decides which keys may be pruned: a key that is not user-managed is neither counted nor deleted.
bool UserManaged(const gcplib::ServiceAccountKey& key) {
  if (!key.key_type.empty()) return key.key_type == "USER_MANAGED";
  // Answers without keyType: user-managed keys are the ones that never expire.
  return key.valid_before_time.rfind("9999-", 0) == 0;
}

// Takes the last path segment: "projects/p/serviceAccounts/a/keys/k1" gives "k1", and a name
// without a slash is returned whole. Deletion and comparison both use this short form.
std::string KeyID(const std::string& name) {
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string AccountEmail(const ServiceAccountSpec& spec) {
  return fmt::format("{}@{}.iam.gserviceaccount.com", spec.AccountID, spec.Project);
}

// Falls back on the e-mail when the answer holds no project ID, so that the project check in
// Decide still has something to compare.
std::string AccountProject(const iam::ServiceAccount& a) {
  return a.project_id.empty() ? ProjectOf(a.email) : a.project_id;
}

}  // namespace

Ownership DecideServiceAccount(const ServiceAccountSpec& spec, const iam::ServiceAccount& account) {
  // An empty description passes as marked, but it names no owner, so Decide then accepts the
  // account just as legacy and under the exact e-mail the spec gives. A description with other
  // text fails the mark and makes the account foreign.
  const bool marked = account.description.empty() ||
                      DescriptionText(account.description).starts_with(kCreatedByMark);
  OwnerRule rule{spec.Owner, spec.Project, AccountEmail(spec)};
  if (spec.AcceptOwner) {
    // The predicate decides; the rule's own owner then stands for it.
    auto owner = DescribedOwner(account.description);
    // Putting the accepted owner into the rule makes the equality test in Decide succeed. An owner
    // the predicate turns down is still compared with spec.Owner, and the mark and project checks
    // apply in both cases.
    if (owner && spec.AcceptOwner(*owner)) rule.owner = *owner;
  }
  return Decide(rule, marked, account.description, AccountProject(account), account.email);
}

bool addBindingsToCloudResourcePolicy(Policy& policy, const std::vector<Binding>& bindings) {
  return Merge(policy, bindings);
}

bool addBindingsToIAMPolicy(Policy& policy, const std::vector<Binding>& bindings) {
  return Merge(policy, bindings);
}

// Takes the account out of every binding, whatever its role or condition. The result is false when
// it was in none, and Amend then writes nothing.
bool removeServiceAccountFromPolicy(const std::string& email, Policy& policy) {
  const std::string member = Member(email);
  bool removed = false;
  for (Binding& b : policy.bindings) {
    auto end = std::remove(b.members.begin(), b.members.end(), member);
    if (end != b.members.end()) {
      b.members.erase(end, b.members.end());
      removed = true;
    }
  }
  if (removed) {
    // Bindings are dropped after the loop, because erasing them inside it would invalidate the
    // iteration. This clears out all bindings without members, once at least one member was
    // removed.
    policy.bindings.erase(std::remove_if(policy.bindings.begin(), policy.bindings.end(),
                                         [](const Binding& b) { return b.members.empty(); }),
                          policy.bindings.end());
  }
  return removed;
}

// True means that a changed policy was written, not merely that the call succeeded.
Result<bool> modifyProjectIAMPolicy(const Context& ctx, cloudresource::IAM& client,
                                    const std::string& project, const PolicyChange& change) {
  return Amend(
      ctx, [&] { return client.GetProjectIAMPolicy(ctx, project); },
      [&](const Policy& p) { return client.SetProjectIAMPolicy(ctx, project, p); }, change,
      kProjectTexts);
}

Result<bool> modifyOrgIAMPolicy(const Context& ctx, cloudresource::IAM& client,
                                const std::string& org, const PolicyChange& change) {
  // Fails before the policy is read, so callers without an organization must skip the org step
  // themselves.
  if (org.empty()) return Error("organization ID must be provided to set org-level role bindings");
  return Amend(
      ctx, [&] { return client.GetOrgIAMPolicy(ctx, org); },
      [&](const Policy& p) { return client.SetOrgIAMPolicy(ctx, org, p); }, change, kOrgTexts);
}

Result<bool> addBindingsToProjectIAM(const Context& ctx, cloudresource::IAM& client,
                                     const std::vector<Binding>& bindings,
                                     const std::string& project) {
  return modifyProjectIAMPolicy(ctx, client, project, [&](Policy& p) {
    return addBindingsToCloudResourcePolicy(p, bindings);
  });
}

Result<bool> removeServiceAccountBindingsFromProjectIAM(const Context& ctx,
                                                        cloudresource::IAM& client,
                                                        const std::string& email,
                                                        const std::string& project) {
  return modifyProjectIAMPolicy(
      ctx, client, project, [&](Policy& p) { return removeServiceAccountFromPolicy(email, p); });
}

Result<bool> addBindingsToOrgIAM(const Context& ctx, cloudresource::IAM& client,
                                 const std::vector<Binding>& bindings, const std::string& org) {
  return modifyOrgIAMPolicy(
      ctx, client, org, [&](Policy& p) { return addBindingsToCloudResourcePolicy(p, bindings); });
}

Result<bool> removeServiceAccountBindingsFromOrgIAM(const Context& ctx, cloudresource::IAM& client,
                                                    const std::string& email,
                                                    const std::string& org) {
  return modifyOrgIAMPolicy(ctx, client, org,
                            [&](Policy& p) { return removeServiceAccountFromPolicy(email, p); });
}

Result<bool> addBindingsToServiceAccountIAM(const Context& ctx, iam::Interface& client,
                                            const std::vector<Binding>& bindings,
                                            const std::string& project,
                                            const std::string& account) {
  return Amend(
      ctx, [&] { return client.GetServiceAccountIAMPolicy(ctx, project, account); },
      [&](const Policy& p) { return client.SetServiceAccountIAMPolicy(ctx, project, account, p); },
      [&](Policy& p) { return addBindingsToIAMPolicy(p, bindings); }, kServiceAccountTexts);
}

// All the e-mails share one binding. An empty list gives no binding, since Merge would otherwise
// add a role without members to the policy.
std::vector<Binding> GetSABindings(const std::vector<std::string>& emails) {
  if (emails.empty()) return {};
  Binding b{kTokenCreatorRole, {}, nullptr};
  for (const std::string& e : emails) b.members.push_back(Member(e));
  return {b};
}

Result<std::string> GetServiceAccountKeyAttribute(std::string_view key_file,
                                                  std::string_view attribute) {
  // Parsing with exceptions off gives a discarded value on bad input, so no parser message that
  // might quote the text is raised.
  nlohmann::json doc = nlohmann::json::parse(key_file, nullptr, false);
  // The text is a key: its content never goes into the error.
  if (doc.is_discarded()) return Error("invalid service account key file: not JSON");
  if (!doc.is_object()) return Error("invalid service account key file: not a JSON object");
  auto it = doc.find(attribute);
  // A missing or non-string attribute is a success with an empty string; callers that need the
  // value must check for that.
  if (it == doc.end() || !it->is_string()) return std::string();
  return it->get<std::string>();
}

// The client constructors are stored as fields and called anew by each operation, so a caller can
// put others in their place.
ServiceAcctMgr NewServiceAcctMgr(gcplib::ClientOptions options) {
  ServiceAcctMgr m;
  m.ClientOptions = std::move(options);
  m.NewResourceManagerClient = cloudresource::New;
  m.NewIAMClient = iam::New;
  return m;
}

// The account comes first, because the bindings need its e-mail and unique ID; its own policy, the
// project and the organization follow. A failure part way leaves the earlier steps in place, and a
// repeated call finds the account and adds what is missing.
Result<EnsuredServiceAccount> ServiceAcctMgr::EnsureServiceAccount(const Context& ctx,
                                                                   ServiceAccountSpec spec) const {
  auto iam_client = NewIAMClient(ctx, ClientOptions);
  if (!iam_client) return Errorf("iam.NewService: {}", iam_client.error().Text());
  TQ_ASSIGN_OR_RETURN(auto crm, NewResourceManagerClient(ctx, ClientOptions));
  // The lookup is given the display name, not the account ID. The create request below stores the
  // same display name, which is what lets a later call find the account.
  TQ_ASSIGN_OR_RETURN(std::optional<iam::ServiceAccount> found,
                      (*iam_client)->GetServiceAccount(ctx, spec.Project, spec.DisplayName));
  bool changed = false;
  iam::ServiceAccount account;
  if (found) {
    account = *found;
    switch (DecideServiceAccount(spec, account)) {
      case Ownership::kOwned:
        break;
      case Ownership::kLegacy: {
        // Made by an earlier version under this caller's own name: it
        // gets its owner now.
        account.description = DescribeOwned(kCreatedByMark, spec.Owner);
        auto patched = (*iam_client)->SetServiceAccountDescription(ctx, account);
        if (!patched) return patched.error();
        changed = true;
        break;
      }
      // Stops before the description or a policy is touched, so someone else's account gains no
      // roles from this call.
      case Ownership::kForeign:
        return Errorf("GCP service account {} already exists, but was not made by {}",
                      account.email, spec.Owner);
    }
  } else {
    iam::CreateServiceAccountRequest req;
    req.account_id = spec.AccountID;
    req.service_account.display_name = spec.DisplayName;
    req.service_account.description = DescribeOwned(kCreatedByMark, spec.Owner);
    auto created = (*iam_client)->CreateServiceAccount(ctx, spec.Project, req);
    if (!created) {
      return created.error().Within(
          fmt::format("Projects.ServiceAccounts.Create: {}", created.error().Text()));
    }
    account = *created;
    changed = true;
  }
  // Token creators and extra bindings both go on the account's own policy, and joining them means
  // one read and one write for the two.
  std::vector<Binding> own = GetSABindings(spec.TokenCreators);
  own.insert(own.end(), spec.ExtraBindings.begin(), spec.ExtraBindings.end());
  auto sa_changed =
      addBindingsToServiceAccountIAM(ctx, **iam_client, own, spec.Project, account.unique_id);
  if (!sa_changed) return sa_changed.error().Wrap("failed to add service-account level bindings");
  auto project_changed = addBindingsToProjectIAM(
      ctx, *crm, RoleBindings(spec.ProjectRoles, account.email), spec.Project);
  if (!project_changed) return project_changed.error().Wrap("failed to add project level bindings");
  bool org_changed = false;
  // Without org roles this step is skipped, so OrgID may stay empty; the org change would refuse
  // an empty ID.
  if (!spec.OrgRoles.empty()) {
    std::fputs(fmt::format("Adding org bindings to {} [{}]\n", spec.OrgID,
                           strings::Join(spec.OrgRoles, " "))
                   .c_str(),
               stdout);
    // Pushes the line out before the org calls start, as stdout may be buffered and those calls
    // may wait through several retries.
    std::fflush(stdout);
    auto r = addBindingsToOrgIAM(ctx, *crm, RoleBindings(spec.OrgRoles, account.email), spec.OrgID);
    if (!r) return r.error().Wrap("failed to add organization level bindings");
    org_changed = *r;
  }
  return EnsuredServiceAccount{account.email, account.unique_id,
                               changed || *sa_changed || *project_changed || org_changed};
}

Result<std::string> ServiceAcctMgr::EnsureServiceAccountKey(const Context& ctx,
                                                            const std::string& project,
                                                            const std::string& account) const {
  auto iam_client = NewIAMClient(ctx, ClientOptions);
  if (!iam_client) return Errorf("iam.NewService: {}", iam_client.error().Text());
  iam::Interface& client = **iam_client;
  // Listed before the new key is created, so the list describes the keys that were there earlier.
  TQ_ASSIGN_OR_RETURN(std::vector<iam::ServiceAccountKey> keys,
                      client.ListServiceAccountKeys(ctx, project, account));
  TQ_ASSIGN_OR_RETURN(iam::ServiceAccountKey created,
                      client.CreateServiceAccountKey(ctx, project, account, {}));
  // Decoded before the pruning, so that unusable key data returns an error while the older keys
  // still exist.
  auto file = encoding::Base64Decode(created.private_key_data);
  if (!file) return Error("the new service account key holds no valid key data");

  // The new key exists: from here a failure is logged, never returned, so
  // the caller always gets the key it now owns.
  struct Candidate {
    std::string id;
    std::chrono::sys_seconds after;
    size_t order;
  };
  std::vector<Candidate> old;
  for (size_t i = 0; i < keys.size(); ++i) {
    // Leaves out keys that Google manages and, should the list already hold it, the key just
    // created.
    if (!UserManaged(keys[i]) || KeyID(keys[i].name) == KeyID(created.name)) continue;
    auto after = ParseRFC3339(keys[i].valid_after_time);
    // Without a creation time the key cannot be placed in the age order, so it is left out of both
    // the pruning and the count.
    if (!after) {
      common::Log(ctx).Warnf("service account key {} has no readable creation time; kept",
                             KeyID(keys[i].name));
      continue;
    }
    old.push_back({KeyID(keys[i].name), *after, i});
  }
  // Puts the oldest first, so the loop below deletes by age; keys with equal times keep their list
  // order.
  std::stable_sort(old.begin(), old.end(),
                   [](const Candidate& a, const Candidate& b) { return a.after < b.after; });
  // The extra one is the new key. With four old keys the count starts at 5; if kKeysKept were 3,
  // the two oldest would be deleted before the loop stops.
  size_t user_keys = old.size() + 1;
  for (const Candidate& c : old) {
    if (user_keys <= kKeysKept) break;
    auto r = client.DeleteServiceAccountKey(ctx, project, account, c.id);
    if (!r) {
      common::Log(ctx).WithError(r.error()).Warnf("unable to delete old service account key {}",
                                                  c.id);
      // One failed deletion ends the pruning; the remaining old keys stay until a later call tries
      // again.
      break;
    }
    --user_keys;
  }
  return std::move(file).value();
}

Result<void> ServiceAcctMgr::DeleteServiceAccountKey(const Context& ctx, const std::string& project,
                                                     const std::string& account,
                                                     const std::string& key_id) const {
  auto iam_client = NewIAMClient(ctx, ClientOptions);
  if (!iam_client) return Errorf("iam.NewService: {}", iam_client.error().Text());
  return (*iam_client)->DeleteServiceAccountKey(ctx, project, account, key_id);
}

// An empty string means that the account is gone or was never there; a non-empty one is the line
// to print for an account left in place. An error says that the removal did not finish.
Result<std::string> ServiceAcctMgr::EnsureServiceAccountDeleted(const Context& ctx,
                                                                ServiceAccountSpec spec) const {
  auto iam_client = NewIAMClient(ctx, ClientOptions);
  if (!iam_client) return Errorf("iam.NewService: {}", iam_client.error().Text());
  TQ_ASSIGN_OR_RETURN(std::optional<iam::ServiceAccount> found,
                      (*iam_client)->GetServiceAccount(ctx, spec.Project, spec.DisplayName));
  if (!found) return std::string();
  // Owned and legacy accounts both go on to removal. A foreign one ends here as a success, with
  // its bindings untouched.
  if (DecideServiceAccount(spec, *found) == Ownership::kForeign) {
    return LeftInPlace("GCP service account " + found->email, spec.Owner);
  }
  TQ_ASSIGN_OR_RETURN(auto crm, NewResourceManagerClient(ctx, ClientOptions));
  // Bindings go before the account. Were the account deleted first and this step then failed, a
  // repeated call would not find the account and would return early, leaving the bindings behind.
  auto r = removeServiceAccountBindingsFromProjectIAM(ctx, *crm, found->email, spec.Project);
  if (!r) return r.error().Wrap("failed to remove project level bindings for service account");
  // The org policy is changed just when an organization is given, since an empty ID is an error
  // there and would block the deletion.
  if (!spec.OrgID.empty()) {
    auto o = removeServiceAccountBindingsFromOrgIAM(ctx, *crm, found->email, spec.OrgID);
    if (!o) return o.error().Wrap("failed to remove org level bindings for service account");
  }
  TQ_TRY((*iam_client)->DeleteServiceAccount(ctx, *found));
  return std::string();
}

}  // namespace tq::utils::cloud::gcp
