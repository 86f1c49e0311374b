// Who owns an Azure object the platform made. Tagged resources (resource
// groups, virtual networks, public IPs, managed identities) carry the mark
// "tessary-managed": "true" and the owner "tessary-owner": "<owner>" (Azure
// tag names cannot hold "/"). Role definitions take no tags: their owner is
// a suffix of the description, "<text> [tessary-owner=<owner>]". AD
// applications take neither: one is the caller's only under the exact
// display name the caller's naming rule gives.
//
// An object is the caller's when it carries the mark, is in the caller's
// subscription and names the caller as owner. What earlier versions made
// has the mark and no owner: it counts as the caller's only under the exact
// name the caller's naming rule gives, and gets the owner on the next
// write. Anything else is someone else's: used as it is where it is read,
// never changed or deleted.
#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace tq::utils::cloud::azure {

inline constexpr std::string_view kManagedTag = "tessary-managed";
inline constexpr std::string_view kOwnerTag = "tessary-owner";
inline constexpr std::string_view kOwnerField = "tessary-owner=";

enum class Ownership {
  kOwned,    // marked, this subscription, this owner
  kLegacy,   // marked by an earlier version without owner, under the caller's own name
  kForeign,  // anything else: someone else's
};

// What a caller knows about itself when it decides on an object.
struct OwnerRule {
  std::string owner;
  std::string subscription;
  // The name the caller's naming rule gives the object.
  std::string name;
  // Other owners the caller also answers for (the installer removes what
  // the admin workspace's configs made); none when empty.
  std::function<bool(std::string_view)> also = nullptr;
  bool Accepts(std::string_view other) const { return other == owner || (also && also(other)); }
};

// The subscription of a resource id ("/subscriptions/<s>/..."); empty when
// the id names none.
std::string SubscriptionOf(std::string_view id);
// Refuses, before any call, an object whose id names another subscription.
Result<void> RequireSubscription(std::string_view what, std::string_view id,
                                 std::string_view session_subscription);

// A tagged resource as Resource Manager returns it ("id", "name", "tags").
Ownership Decide(const OwnerRule& rule, const nlohmann::json& resource);
// `tags` with the mark and the owner set; other tags kept.
nlohmann::json OwnedTags(const nlohmann::json& tags, std::string_view owner);
// Whether the resource's tags already hold the mark and this owner.
bool CarriesOwner(const nlohmann::json& resource, std::string_view owner);

// Role definitions: the owner in the description.
std::string DescribeOwned(std::string_view text, std::string_view owner);
std::optional<std::string> DescribedOwner(std::string_view description);
std::string_view DescriptionText(std::string_view description);
// A role definition as listed ("id", "properties": roleName, roleType,
// description). The mark is a custom role; the subscription is the id's.
Ownership DecideRoleDefinition(const OwnerRule& rule, const nlohmann::json& definition);

// An AD application is the caller's only under its exact display name.
bool IsOwnApplication(const OwnerRule& rule, const nlohmann::json& application);

// The line a removal prints for what it leaves: "left in place: <what>, not
// made by <owner>".
std::string LeftInPlace(std::string_view what, std::string_view owner);

}  // namespace tq::utils::cloud::azure
