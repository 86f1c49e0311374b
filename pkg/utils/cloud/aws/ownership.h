// Whose an AWS object is. The managed mark alone says only that some part
// of the platform made it; an object is this caller's when it also names
// the caller in its owner tag (and, for an ARN from a record, is in the
// session's account). Objects that earlier versions made carry the mark
// without an owner tag: they count as the caller's only under the exact
// name the caller's own naming rule gives, and get the owner tag on the
// next write. Every step that adopts, changes or deletes asks here.
//
//   Owner me{"CloudAccessConfig/ws-a/dev@inst1", [](auto n) { return n == "tq-x-a-inst1"; }};
//   switch (Decide(role.Tags, role.RoleName, me)) { ... }
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"

namespace tq::utils::cloud::aws {

inline constexpr std::string_view kOwnerTagKey = "corvane.io/owner";

// The caller a step works for.
struct Owner {
  // The owner tag value this caller writes and recognises. Empty: a caller
  // that names no owner yet; marked objects without an owner tag are its.
  std::string id;
  // True for a name an earlier version gave this caller's objects exactly.
  std::function<bool(std::string_view name)> legacy_name;

  bool Named() const { return !id.empty(); }
};

enum class Claim {
  kOurs,        // marked and naming this caller
  kOursLegacy,  // marked, no owner tag, under this caller's own legacy name
  kOtherOwner,  // marked, but another caller's (or an unknown earlier one's)
  kUnmarked,    // not the platform's at all
};

inline bool Mine(Claim c) { return c == Claim::kOurs || c == Claim::kOursLegacy; }

// Owner ids, one form per kind of caller.
std::string ConfigOwner(std::string_view kind, std::string_view ns, std::string_view name,
                        std::string_view instance);
std::string IdentityOwner(std::string_view instance);
std::string InstallerOwner(std::string_view cluster, std::string_view instance);
std::string NetworkOwner(std::string_view name);

// The decision over a tag map.
Claim Decide(const std::map<std::string, std::string>& tags, std::string_view name,
             const Owner& me);
// The same over any tag list with Key and Value (IAM, EC2).
template <class TagList>
Claim DecideTags(const TagList& tags, std::string_view name, const Owner& me) {
  std::map<std::string, std::string> m;
  for (const auto& t : tags) m[t.Key] = t.Value;
  return Decide(m, name, me);
}

// Why a step leaves an object of that claim: "not made by Tessary", "made
// by <owner>" or "made by another owner".
std::string WhyLeft(const std::map<std::string, std::string>& tags, Claim c);
template <class TagList>
std::string WhyLeftTags(const TagList& tags, Claim c) {
  std::map<std::string, std::string> m;
  for (const auto& t : tags) m[t.Key] = t.Value;
  return WhyLeft(m, c);
}

// The mark and the owner tag a new object of `me` carries.
std::map<std::string, std::string> OwnedTags(const Owner& me);

// Refuses an ARN of another account before any call is made with it.
Result<void> CheckARNAccount(std::string_view arn, std::string_view session_account);

}  // namespace tq::utils::cloud::aws
