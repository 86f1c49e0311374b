// The Kubernetes object metadata that every platform kind embeds, in the
// JSON forms the Kubernetes API publishes.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "lib/json/record.h"

namespace tq::kube {

// metav1.Time: RFC 3339 in UTC, seconds precision; null when unset.
struct Time {
  // Unset is the empty optional, not the epoch: a Time holding second 0 is a real time, and IsZero
  // answers false for it.
  std::optional<std::chrono::sys_seconds> time;

  Time() = default;
  // Explicit, so that a bare time point never turns into a Time unnoticed.
  explicit Time(std::chrono::sys_seconds t) : time(t) {}
  static Time Now();
  bool IsZero() const { return !time.has_value(); }
  bool operator==(const Time&) const = default;

  void WriteJson(json::Encoder& e) const;
  Result<void> ReadJson(json::Decoder& d);
};

// Embedded with json::Inline by the records that carry it, which puts kind and apiVersion beside
// their other top-level keys. Both start empty, so code that builds an object has to fill them in
// itself.
struct TypeMeta {
  std::string kind;
  std::string api_version;
  // Ties each JSON key to its member. A new member needs an entry here as well to take part in the
  // JSON form, whereas the defaulted comparison picks it up by itself.
  static constexpr auto kJsonFields = json::Fields{json::Opt("kind", &TypeMeta::kind),
                                                   json::Opt("apiVersion", &TypeMeta::api_version)};
  bool operator==(const TypeMeta&) const = default;
};
// Pairs with the TQ_JSON_INSTANTIATE line for the same type in meta.cpp.
TQ_JSON_EXTERN(TypeMeta);

// Points from an object to one that owns it. The four identifying texts are registered with
// json::Req, the two flags with json::Opt.
struct OwnerReference {
  std::string api_version;
  std::string kind;
  std::string name;
  std::string uid;
  // Three states: unset, false and true. Comparison tells unset from false, so the two are not
  // interchangeable.
  std::optional<bool> controller;
  std::optional<bool> block_owner_deletion;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("apiVersion", &OwnerReference::api_version),
                   json::Req("kind", &OwnerReference::kind),
                   json::Req("name", &OwnerReference::name),
                   json::Req("uid", &OwnerReference::uid),
                   json::Opt("controller", &OwnerReference::controller),
                   json::Opt("blockOwnerDeletion", &OwnerReference::block_owner_deletion)};
  bool operator==(const OwnerReference&) const = default;
};
TQ_JSON_EXTERN(OwnerReference);

// Names that are C++ keywords carry a trailing underscore (namespace_), and the field table maps
// them to the plain JSON key.
struct ObjectMeta {
  std::string name;
  std::string generate_name;
  std::string namespace_;
  std::string self_link;
  std::string uid;
  // Kept as text because Kubernetes treats it as an opaque token: compare it for equality, and do
  // not do arithmetic on it.
  std::string resource_version;
  int64_t generation = 0;
  // A plain Time, which has its own unset state and writes null for it.
  Time creation_timestamp;
  // Optional around a type that can itself be unset, so a caller should check both the optional
  // and IsZero before using the time.
  std::optional<Time> deletion_timestamp;
  // Optional because zero is a meaningful grace period, different from none given.
  std::optional<int64_t> deletion_grace_period_seconds;
  // An ordered map, so iteration follows the key order and not the order of insertion.
  std::map<std::string, std::string> labels;
  std::map<std::string, std::string> annotations;
  std::vector<OwnerReference> owner_references;
  std::vector<std::string> finalizers;
  std::string cluster_name;
  // Kept as received: the client never interprets field ownership.
  std::vector<json::RawJson> managed_fields;

  static constexpr auto kJsonFields = json::Fields{
      json::Opt("name", &ObjectMeta::name),
      json::Opt("generateName", &ObjectMeta::generate_name),
      json::Opt("namespace", &ObjectMeta::namespace_),
      json::Opt("selfLink", &ObjectMeta::self_link),
      json::Opt("uid", &ObjectMeta::uid),
      json::Opt("resourceVersion", &ObjectMeta::resource_version),
      json::Opt("generation", &ObjectMeta::generation),
      json::Opt("creationTimestamp", &ObjectMeta::creation_timestamp),
      json::Opt("deletionTimestamp", &ObjectMeta::deletion_timestamp),
      json::Opt("deletionGracePeriodSeconds", &ObjectMeta::deletion_grace_period_seconds),
      json::Opt("labels", &ObjectMeta::labels),
      json::Opt("annotations", &ObjectMeta::annotations),
      json::Opt("ownerReferences", &ObjectMeta::owner_references),
      json::Opt("finalizers", &ObjectMeta::finalizers),
      json::Opt("clusterName", &ObjectMeta::cluster_name),
      json::Opt("managedFields", &ObjectMeta::managed_fields)};
  bool operator==(const ObjectMeta&) const = default;
};
TQ_JSON_EXTERN(ObjectMeta);

// The metadata of a list response, as opposed to that of a single object.
struct ListMeta {
  std::string self_link;
  std::string resource_version;
  // The token for fetching the next page of a list; empty when there is none.
  std::string continue_;
  // Optional, so that an unknown count is not mistaken for zero items left.
  std::optional<int64_t> remaining_item_count;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("selfLink", &ListMeta::self_link),
                   json::Opt("resourceVersion", &ListMeta::resource_version),
                   json::Opt("continue", &ListMeta::continue_),
                   json::Opt("remainingItemCount", &ListMeta::remaining_item_count)};
  bool operator==(const ListMeta&) const = default;
};
TQ_JSON_EXTERN(ListMeta);

// The member order matters: ParseGroupVersion and GetGroupVersion fill this by position, group
// first.
struct GroupVersion {
  std::string group;
  std::string version;
  // "group/version", or the version alone for the core group.
  std::string String() const;
  bool operator==(const GroupVersion&) const = default;
};

// FromTypeMeta fills this by position as well. Swapping two members would still compile, since all
// are strings, but would mix up the parts.
struct GroupVersionKind {
  std::string group;
  std::string version;
  std::string kind;
  GroupVersion GetGroupVersion() const { return {group, version}; }
  // True only when all three parts are empty; the core "v1" has no group yet is not empty.
  bool Empty() const { return group.empty() && version.empty() && kind.empty(); }
  bool operator==(const GroupVersionKind&) const = default;
};

// Parses "group/version" or "version"; more than one "/" is an error.
Result<GroupVersion> ParseGroupVersion(std::string_view api_version);
// The group, version and kind of type metadata (empty parts when unset or
// unparsable, as the Kubernetes object model answers).
GroupVersionKind FromTypeMeta(const TypeMeta& t);

}  // namespace tq::kube
