/*
 * Decides whether an Azure object belongs to the caller, and reads and writes the owner marks this
 * rests on. Tagged resources and role definitions take different routes to an optional owner
 * string, tags for the former and a description suffix for the latter, then both finish in
 * ByOwner. Both routes also require the subscription in the object's id to match the rule. The
 * functions work on JSON and text already in hand and keep no state.
 */
#include "pkg/utils/cloud/azure/ownership.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace tq::utils::cloud::azure {
namespace {

using JsonDoc = nlohmann::json;
constexpr std::string_view kOwnerOpen = " [";

std::string LowerText(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), ::tolower);
  return out;
}

// Missing keys, non-string values and non-object documents all read as "", so callers that must
// tell absent from empty check separately.
std::string TextAt(const JsonDoc& doc, const char* key) {
  if (!doc.is_object()) return "";
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : "";
}

// Where the owner part starts (its space included); a description that is
// only the owner part starts with it.
size_t OwnerStart(std::string_view description) {
  if (!description.ends_with("]")) return std::string_view::npos;
  // The last marker is taken, so an earlier one inside the text stays part of the text. "Reader
  // [tessary-owner=a]" gives 6, the position of the space.
  size_t at = description.rfind(std::string(kOwnerOpen) + std::string(kOwnerField));
  if (at != std::string_view::npos) return at;
  return description.starts_with("[" + std::string(kOwnerField)) ? 0 : std::string_view::npos;
}

// Subscription ids are GUIDs: they compare without regard to case.
bool SameSubscription(std::string_view a, std::string_view b) {
  // An empty subscription matches nothing, not even another empty one, so an id without a
  // subscription cannot pass.
  return !a.empty() && LowerText(a) == LowerText(b);
}

// No owner at all allows the legacy match by name. An owner that is present but not accepted is
// foreign even under the caller's own name.
Ownership ByOwner(const OwnerRule& rule, const std::optional<std::string>& owner,
                  std::string_view name) {
  if (owner) return rule.Accepts(*owner) ? Ownership::kOwned : Ownership::kForeign;
  return !rule.name.empty() && name == rule.name ? Ownership::kLegacy : Ownership::kForeign;
}

}  // namespace

std::string SubscriptionOf(std::string_view id) {
  constexpr std::string_view kKey = "/subscriptions/";
  // The lowercase copy serves only the search. It has the same length as `id`, so the offset is
  // valid in both and the result keeps its original case: "/Subscriptions/AbC/x" gives "AbC".
  std::string lower = LowerText(id);
  size_t at = lower.find(kKey);
  if (at == std::string::npos) return "";
  std::string_view rest = id.substr(at + kKey.size());
  return std::string(rest.substr(0, rest.find('/')));
}

Result<void> RequireSubscription(std::string_view what, std::string_view id,
                                 std::string_view session_subscription) {
  std::string sub = SubscriptionOf(id);
  // An id that names no subscription fails here too and gets its own message below.
  if (SameSubscription(sub, session_subscription)) return Ok();
  if (sub.empty()) return Errorf("{} {:?} names no Azure subscription; refusing it", what, id);
  return Errorf(
      "{} {:?} is in Azure subscription \"{}\", not in this session's subscription \"{}\"; "
      "refusing it",
      what, id, sub, session_subscription);
}

Ownership Decide(const OwnerRule& rule, const JsonDoc& resource) {
  const JsonDoc* tags = nullptr;
  if (resource.is_object() && resource.contains("tags") && resource["tags"].is_object()) {
    tags = &resource["tags"];
  }
  // The mark must be the string "true"; a JSON boolean does not count. Passing data() as a key
  // works because these constants view null-terminated literals.
  if (tags == nullptr || TextAt(*tags, kManagedTag.data()) != "true") return Ownership::kForeign;
  if (!SameSubscription(SubscriptionOf(TextAt(resource, "id")), rule.subscription)) {
    return Ownership::kForeign;
  }
  std::optional<std::string> owner;
  // An owner tag that is present but not a string becomes an empty owner rather than none, which
  // keeps the resource off the legacy path.
  if (tags->contains(std::string(kOwnerTag))) owner = TextAt(*tags, kOwnerTag.data());
  return ByOwner(rule, owner, TextAt(resource, "name"));
}

JsonDoc OwnedTags(const JsonDoc& tags, std::string_view owner) {
  JsonDoc out = tags.is_object() ? tags : JsonDoc::object();
  out[std::string(kManagedTag)] = "true";
  out[std::string(kOwnerTag)] = std::string(owner);
  return out;
}

// Compares with exactly this owner: neither the rule's `also` nor the subscription plays a part.
bool CarriesOwner(const JsonDoc& resource, std::string_view owner) {
  if (!resource.is_object() || !resource.contains("tags")) return false;
  const JsonDoc& tags = resource["tags"];
  return TextAt(tags, kManagedTag.data()) == "true" && TextAt(tags, kOwnerTag.data()) == owner;
}

// The result is a view into the argument, so the caller must keep that text alive.
std::string_view DescriptionText(std::string_view description) {
  size_t at = OwnerStart(description);
  return at == std::string_view::npos ? description : description.substr(0, at);
}

std::string DescribeOwned(std::string_view text, std::string_view owner) {
  // Any old owner part is stripped first, so repeated calls replace the owner instead of stacking
  // suffixes. Empty text gives "[tessary-owner=b]" with no leading space.
  std::string_view kept = DescriptionText(text);
  return fmt::format("{}{}{}{}]", kept, kept.empty() ? "[" : kOwnerOpen, kOwnerField, owner);
}

std::optional<std::string> DescribedOwner(std::string_view description) {
  size_t at = OwnerStart(description);
  if (at == std::string_view::npos) return std::nullopt;
  // `at` may point at the space or at the bracket itself, hence the search for the bracket. For "R
  // [tessary-owner=a]" the bracket is at 2, `from` is 2 + 1 + 14 = 17, and the length is 19 - 1 -
  // 17 = 1, giving "a".
  size_t from = description.find('[', at) + 1 + kOwnerField.size();
  return std::string(description.substr(from, description.size() - 1 - from));
}

Ownership DecideRoleDefinition(const OwnerRule& rule, const JsonDoc& definition) {
  const JsonDoc& props = definition.is_object() && definition.contains("properties")
                             ? definition["properties"]
                             : JsonDoc::object();
  // Built-in roles are nobody's to change.
  if (TextAt(props, "type") == "BuiltInRole" || TextAt(props, "roleType") == "BuiltInRole") {
    return Ownership::kForeign;
  }
  if (!SameSubscription(SubscriptionOf(TextAt(definition, "id")), rule.subscription)) {
    return Ownership::kForeign;
  }
  // A custom role without an owner suffix can still be legacy, if its roleName equals the rule's
  // name.
  return ByOwner(rule, DescribedOwner(TextAt(props, "description")), TextAt(props, "roleName"));
}

bool IsOwnApplication(const OwnerRule& rule, const JsonDoc& application) {
  // A missing displayName reads as "", so without the first test an empty rule name would match
  // it.
  return !rule.name.empty() && TextAt(application, "displayName") == rule.name;
}

std::string LeftInPlace(std::string_view what, std::string_view owner) {
  return fmt::format("left in place: {}, not made by {}", what, owner);
}

}  // namespace tq::utils::cloud::azure
