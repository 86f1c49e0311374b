/*
 * Works out from an object's tags whose it is, and builds the ids, tags and reason texts that go
 * with the answer. The id functions form the owner value, OwnedTags writes it beside the managed
 * mark, and Decide later compares it exactly, so changing an id's form makes objects already
 * tagged count as another owner's. CheckARNAccount looks at an ARN instead of tags.
 */
#include "pkg/utils/cloud/aws/ownership.h"

#include <fmt/format.h>

#include "lib/base/gofmt.h"
#include "pkg/utils/cloud/aws/iam.h"
#include "pkg/utils/cloud/aws/session.h"

namespace tq::utils::cloud::aws {

std::string ConfigOwner(std::string_view kind, std::string_view ns, std::string_view name,
                        std::string_view instance) {
  return fmt::format("{}/{}/{}@{}", kind, ns, name, instance);
}

std::string IdentityOwner(std::string_view instance) {
  return fmt::format("CloudIdentity@{}", instance);
}

std::string InstallerOwner(std::string_view cluster, std::string_view instance) {
  return fmt::format("Installer/{}@{}", cluster, instance);
}

std::string NetworkOwner(std::string_view name) { return fmt::format("ClusterNetwork/{}", name); }

Claim Decide(const std::map<std::string, std::string>& tags, std::string_view name,
             const Owner& me) {
  auto mark = tags.find(std::string(kManagedTagKey));
  // The mark is tested first, so even the caller's own id in the owner tag gives kUnmarked without
  // it.
  if (mark == tags.end() || mark->second != kManagedTagValue) return Claim::kUnmarked;
  auto owner = tags.find(std::string(kOwnerTagKey));
  // An owner tag settles the matter: the legacy name is not consulted, and a caller without an id
  // gets kOtherOwner.
  if (owner != tags.end()) {
    return me.Named() && owner->second == me.id ? Claim::kOurs : Claim::kOtherOwner;
  }
  // A caller that names no owner keeps the earlier rule: the mark.
  if (!me.Named()) return Claim::kOurs;
  // legacy_name may be unset, and calling an empty std::function throws.
  if (me.legacy_name && me.legacy_name(name)) return Claim::kOursLegacy;
  return Claim::kOtherOwner;
}

std::string WhyLeft(const std::map<std::string, std::string>& tags, Claim c) {
  if (c == Claim::kUnmarked) return "not made by Tessary";
  auto owner = tags.find(std::string(kOwnerTagKey));
  if (owner != tags.end()) return fmt::format("made by {}", owner->second);
  return "made by another owner";
}

std::map<std::string, std::string> OwnedTags(const Owner& me) {
  std::map<std::string, std::string> t{
      {std::string(kManagedTagKey), std::string(kManagedTagValue)}};
  if (me.Named()) t[std::string(kOwnerTagKey)] = me.id;
  return t;
}

Result<void> CheckARNAccount(std::string_view arn, std::string_view session_account) {
  auto account = GetAccountIDFromARN(arn);
  if (!account) return Wrapf(account.error(), "unable to read the account of {}", Quote(arn));
  // With an empty session_account only a readable account id is required.
  if (!session_account.empty() && *account != session_account) {
    return Errorf("{} is in account {}, not in the logged-in account {}: refusing to touch it",
                  Quote(arn), *account, session_account);
  }
  return Ok();
}

}  // namespace tq::utils::cloud::aws
