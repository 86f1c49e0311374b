// The object pattern every platform kind follows: type metadata, object
// metadata, spec and status, with a list kind named after it.
//
// A kind is declared once:
//
//   struct Stage : core::Kind<Stage, StageList> {
//     static constexpr core::KindInfo kInfo{"org.corvane.io", "v2beta1", "Stage",
//                                           "stages", core::kGlobalScope};
//     StageSpec spec;
//     StageStatus status;
//     static constexpr auto kJsonFields = core::KindFields<Stage>(
//         json::Req("spec", &Stage::spec), json::Req("status", &Stage::status));
//     core::CommonStatus* GetCommonStatus() override { return &status.common; }
//   };
//   struct StageList : core::KindList<StageList, Stage> {};
//   TQ_EXTERN_KIND(Stage);
//
// TQ_EXTERN_KIND(Stage) after the list declares the JSON codec of the kind
// and its list; TQ_INSTANTIATE_KIND(Stage) in the kind's own .cpp defines
// them, so the codec is compiled there alone.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lib/base/result.h"
#include "lib/json/record.h"
#include "lib/kube/meta.h"
#include "pkg/apis/core/v1alpha1/status.h"

namespace tq::apis::core::v1alpha1 {

constexpr bool kNamespaced = true;
constexpr bool kGlobalScope = false;

// The static description of a kind.
struct KindInfo {
  std::string_view group;
  std::string_view version;
  std::string_view kind;
  std::string_view resource;  // the plural REST name, APIPath
  bool namespaced = false;
  // A kind whose group-version-kind is fixed answers it whatever its type
  // metadata says.
  bool fixed_gvk = false;

  std::string APIVersion() const;
  std::string ListKind() const { return std::string(kind) + "List"; }
  kube::GroupVersionKind GVK() const {
    return {std::string(group), std::string(version), std::string(kind)};
  }
};

class ObjectList;

class Object {
 public:
  virtual ~Object() = default;

  virtual const KindInfo& Info() const = 0;
  std::string_view APIPath() const { return Info().resource; }

  virtual std::unique_ptr<Object> Clone() const = 0;
  // Deep-copies into `target`, which must be of the same kind.
  virtual Result<void> CloneInto(Object& target) const = 0;
  virtual std::unique_ptr<ObjectList> ListType() const = 0;

  // The status block inside the object's status, or nullptr for kinds
  // without status. Reading it never changes the object.
  virtual CommonStatus* GetCommonStatus() { return nullptr; }
  const CommonStatus* GetCommonStatus() const {
    return const_cast<Object*>(this)->GetCommonStatus();
  }
  // Kinds that report a never-reconciled object as "Success".
  virtual bool DefaultsToSuccess() const { return false; }

  kube::GroupVersionKind GroupVersionKind() const;

  virtual Result<std::string> MarshalJSON() const = 0;
  virtual Result<void> UnmarshalJSON(std::string_view text, json::DecodeOptions opts = {}) = 0;

  // Metadata accessors of the Kubernetes object model.
  const std::string& GetName() const { return metadata.name; }
  void SetName(std::string v) { metadata.name = std::move(v); }
  const std::string& GetNamespace() const { return metadata.namespace_; }
  void SetNamespace(std::string v) { metadata.namespace_ = std::move(v); }
  const std::map<std::string, std::string>& GetLabels() const { return metadata.labels; }
  void SetLabels(std::map<std::string, std::string> v) { metadata.labels = std::move(v); }
  const std::map<std::string, std::string>& GetAnnotations() const { return metadata.annotations; }
  void SetAnnotations(std::map<std::string, std::string> v) { metadata.annotations = std::move(v); }
  const std::string& GetResourceVersion() const { return metadata.resource_version; }
  void SetResourceVersion(std::string v) { metadata.resource_version = std::move(v); }
  int64_t GetGeneration() const { return metadata.generation; }
  void SetGeneration(int64_t v) { metadata.generation = v; }
  const std::string& GetUID() const { return metadata.uid; }
  const std::vector<std::string>& GetFinalizers() const { return metadata.finalizers; }
  void SetFinalizers(std::vector<std::string> v) { metadata.finalizers = std::move(v); }
  void SetUID(std::string v) { metadata.uid = std::move(v); }
  const std::string& GetGenerateName() const { return metadata.generate_name; }
  void SetGenerateName(std::string v) { metadata.generate_name = std::move(v); }
  const std::string& GetSelfLink() const { return metadata.self_link; }
  void SetSelfLink(std::string v) { metadata.self_link = std::move(v); }
  const kube::Time& GetCreationTimestamp() const { return metadata.creation_timestamp; }
  void SetCreationTimestamp(kube::Time v) { metadata.creation_timestamp = v; }
  const std::optional<kube::Time>& GetDeletionTimestamp() const {
    return metadata.deletion_timestamp;
  }
  void SetDeletionTimestamp(std::optional<kube::Time> v) { metadata.deletion_timestamp = v; }
  std::optional<int64_t> GetDeletionGracePeriodSeconds() const {
    return metadata.deletion_grace_period_seconds;
  }
  void SetDeletionGracePeriodSeconds(std::optional<int64_t> v) {
    metadata.deletion_grace_period_seconds = v;
  }
  const std::vector<kube::OwnerReference>& GetOwnerReferences() const {
    return metadata.owner_references;
  }
  void SetOwnerReferences(std::vector<kube::OwnerReference> v) {
    metadata.owner_references = std::move(v);
  }
  const std::vector<json::RawJson>& GetManagedFields() const { return metadata.managed_fields; }
  void SetManagedFields(std::vector<json::RawJson> v) { metadata.managed_fields = std::move(v); }
  const std::string& GetZZZ_DeprecatedClusterName() const { return metadata.cluster_name; }
  void SetZZZ_DeprecatedClusterName(std::string v) { metadata.cluster_name = std::move(v); }
  // The type metadata, through which callers read and set the kind.
  kube::TypeMeta& GetObjectKind() { return type_meta; }
  const kube::TypeMeta& GetObjectKind() const { return type_meta; }
  std::unique_ptr<Object> DeepCopyObject() const { return Clone(); }

  kube::TypeMeta type_meta;
  kube::ObjectMeta metadata;
  // What UnmarshalJSON with keep_unknown found that the kind does not
  // model; MarshalJSON writes it back.
  json::UnknownFields unknown_fields;
  json::UnknownFields& JsonUnknown() { return unknown_fields; }
  const json::UnknownFields& JsonUnknown() const { return unknown_fields; }

 protected:
  Object() = default;
  Object(const Object&) = default;
  Object& operator=(const Object&) = default;
};

class ObjectList {
 public:
  virtual ~ObjectList() = default;
  virtual const KindInfo& ItemInfo() const = 0;
  virtual std::unique_ptr<ObjectList> Clone() const = 0;
  virtual Result<void> CloneInto(ObjectList& target) const = 0;
  // A new, empty object of the item kind.
  virtual std::unique_ptr<Object> ObjectType() const = 0;
  // Copies of the items, in order.
  virtual std::vector<std::unique_ptr<Object>> GetItems() const = 0;
  // Replaces the items by copies of `objects`, which must be of the item kind.
  virtual Result<void> SetItems(const std::vector<const Object*>& objects) = 0;
  virtual size_t Len() const = 0;
  virtual Result<std::string> MarshalJSON() const = 0;
  virtual Result<void> UnmarshalJSON(std::string_view text, json::DecodeOptions opts = {}) = 0;

  const std::string& GetContinue() const { return metadata.continue_; }
  void SetContinue(std::string v) { metadata.continue_ = std::move(v); }
  const std::string& GetResourceVersion() const { return metadata.resource_version; }
  void SetResourceVersion(std::string v) { metadata.resource_version = std::move(v); }
  std::optional<int64_t> GetRemainingItemCount() const { return metadata.remaining_item_count; }
  void SetRemainingItemCount(std::optional<int64_t> v) { metadata.remaining_item_count = v; }
  const std::string& GetSelfLink() const { return metadata.self_link; }
  void SetSelfLink(std::string v) { metadata.self_link = std::move(v); }
  kube::TypeMeta& GetObjectKind() { return type_meta; }
  const kube::TypeMeta& GetObjectKind() const { return type_meta; }
  std::unique_ptr<ObjectList> DeepCopyObject() const { return Clone(); }

  kube::TypeMeta type_meta;
  kube::ListMeta metadata;

 protected:
  ObjectList() = default;
  ObjectList(const ObjectList&) = default;
  ObjectList& operator=(const ObjectList&) = default;
};

Error WrongKindError(const KindInfo& want, const KindInfo& got);

// The leading fields of every kind: type metadata inline, then metadata.
template <class Self, class... Rest>
constexpr auto KindFields(Rest... rest) {
  return json::Fields{json::Inline<Object, kube::TypeMeta>(&Object::type_meta),
                      json::Req<Object, kube::ObjectMeta>("metadata", &Object::metadata), rest...};
}

// The copying code of a kind and its list, reached through one table so
// that, with TQ_EXTERN_KIND, only the kind's own .cpp compiles it.
struct KindCode {
  std::unique_ptr<Object> (*clone)(const Object& from);
  Result<void> (*clone_into)(const Object& from, Object& to);
  std::unique_ptr<ObjectList> (*list_clone)(const ObjectList& from);
  Result<void> (*list_clone_into)(const ObjectList& from, ObjectList& to);
  std::vector<std::unique_ptr<Object>> (*get_items)(const ObjectList& from);
  Result<void> (*set_items)(ObjectList& to, const std::vector<const Object*>& objects);
};

template <class Self, class ListSelf>
const KindCode& MakeKindCode();

// The table of `Self`: the one TQ_INSTANTIATE_KIND defines, else made here.
template <class Self, class ListSelf>
const KindCode& CodeOf() {
  if constexpr (requires { TqKindCode(std::type_identity<Self>{}); }) {
    return TqKindCode(std::type_identity<Self>{});
  } else {
    return MakeKindCode<Self, ListSelf>();
  }
}

template <class Self, class ListSelf>
class Kind : public Object {
 public:
  const KindInfo& Info() const override { return Self::kInfo; }
  std::unique_ptr<Object> Clone() const override { return CodeOf<Self, ListSelf>().clone(*this); }
  Result<void> CloneInto(Object& target) const override {
    return CodeOf<Self, ListSelf>().clone_into(*this, target);
  }
  std::unique_ptr<ObjectList> ListType() const override { return std::make_unique<ListSelf>(); }
  Result<std::string> MarshalJSON() const override {
    return json::Encode(static_cast<const Self&>(*this));
  }
  Result<void> UnmarshalJSON(std::string_view text, json::DecodeOptions opts = {}) override {
    return json::Decode(text, static_cast<Self&>(*this), opts);
  }
};

template <class Self, class Item>
class KindList : public ObjectList {
 public:
  std::vector<Item> items;

  static constexpr auto kJsonFields =
      json::Fields{json::Inline<ObjectList, kube::TypeMeta>(&ObjectList::type_meta),
                   json::Req<ObjectList, kube::ListMeta>("metadata", &ObjectList::metadata),
                   json::Req("items", &KindList::items)};

  const KindInfo& ItemInfo() const override { return Item::kInfo; }
  std::unique_ptr<ObjectList> Clone() const override { return Code().list_clone(*this); }
  Result<void> CloneInto(ObjectList& target) const override {
    return Code().list_clone_into(*this, target);
  }
  std::unique_ptr<Object> ObjectType() const override { return std::make_unique<Item>(); }
  std::vector<std::unique_ptr<Object>> GetItems() const override { return Code().get_items(*this); }
  Result<void> SetItems(const std::vector<const Object*>& objects) override {
    return Code().set_items(*this, objects);
  }
  size_t Len() const override { return items.size(); }
  Result<std::string> MarshalJSON() const override {
    return json::Encode(static_cast<const Self&>(*this));
  }
  Result<void> UnmarshalJSON(std::string_view text, json::DecodeOptions opts = {}) override {
    return json::Decode(text, static_cast<Self&>(*this), opts);
  }

 private:
  static const KindCode& Code() { return CodeOf<Item, Self>(); }
};

template <class Self, class ListSelf>
const KindCode& MakeKindCode() {
  static constexpr KindCode code{
      [](const Object& from) -> std::unique_ptr<Object> {
        return std::make_unique<Self>(static_cast<const Self&>(from));
      },
      [](const Object& from, Object& to) -> Result<void> {
        auto* t = dynamic_cast<Self*>(&to);
        if (t == nullptr) return WrongKindError(Self::kInfo, to.Info());
        *t = static_cast<const Self&>(from);
        return Ok();
      },
      [](const ObjectList& from) -> std::unique_ptr<ObjectList> {
        return std::make_unique<ListSelf>(static_cast<const ListSelf&>(from));
      },
      [](const ObjectList& from, ObjectList& to) -> Result<void> {
        auto* t = dynamic_cast<ListSelf*>(&to);
        if (t == nullptr) return WrongKindError(Self::kInfo, to.ItemInfo());
        *t = static_cast<const ListSelf&>(from);
        return Ok();
      },
      [](const ObjectList& from) {
        const auto& items = static_cast<const ListSelf&>(from).items;
        std::vector<std::unique_ptr<Object>> out;
        out.reserve(items.size());
        for (const auto& i : items) out.push_back(std::make_unique<Self>(i));
        return out;
      },
      [](ObjectList& to, const std::vector<const Object*>& objects) -> Result<void> {
        std::vector<Self> next;
        next.reserve(objects.size());
        for (const Object* o : objects) {
          auto* i = dynamic_cast<const Self*>(o);
          if (i == nullptr) return WrongKindError(Self::kInfo, o->Info());
          next.push_back(*i);
        }
        static_cast<ListSelf&>(to).items = std::move(next);
        return Ok();
      }};
  return code;
}

}  // namespace tq::apis::core::v1alpha1

// In the kind's namespace, after its list kind.
#define TQ_EXTERN_KIND(T)  \
  TQ_JSON_EXTERN(T);       \
  TQ_JSON_EXTERN(T##List); \
  const ::tq::apis::core::v1alpha1::KindCode& TqKindCode(std::type_identity<T>)

// In the kind's own .cpp, in its namespace.
#define TQ_INSTANTIATE_KIND(T)                                                    \
  TQ_JSON_INSTANTIATE(T);                                                         \
  TQ_JSON_INSTANTIATE(T##List);                                                   \
  const ::tq::apis::core::v1alpha1::KindCode& TqKindCode(std::type_identity<T>) { \
    return ::tq::apis::core::v1alpha1::MakeKindCode<T, T##List>();                \
  }                                                                               \
  static_assert(true)
