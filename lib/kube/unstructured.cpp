/*
 * Looks fields up in a JSON tree by key, with no schema behind it. The readers descend one level
 * at a time and give an empty string or map for a field that is absent or of another type, so
 * callers can't tell the two apart. The version and kind helpers build on these same readers and
 * setters.
 */
#include "lib/kube/unstructured.h"

namespace tq::kube {

std::string Unstructured::Str(std::initializer_list<const char*> path) const {
  const json::Value* v = &object_;
  for (const char* p : path) {
    if (!v->is_object()) return "";
    auto it = v->find(p);
    if (it == v->end()) return "";
    v = &*it;
  }
  return v->is_string() ? v->get<std::string>() : "";
}

std::map<std::string, std::string> Unstructured::StrMap(const char* key) const {
  std::map<std::string, std::string> out;
  auto m = object_.find("metadata");
  if (m == object_.end() || !m->is_object()) return out;
  auto it = m->find(key);
  if (it == m->end() || !it->is_object()) return out;
  for (auto& [k, v] : it->items()) {
    // Entries whose value is not a string are left out and the rest kept, so {"a": "x", "b": 1}
    // yields only a.
    if (v.is_string()) out[k] = v.get<std::string>();
  }
  return out;
}

GroupVersionKind Unstructured::GetGroupVersionKind() const {
  return FromTypeMeta(TypeMeta{GetKind(), GetAPIVersion()});
}

void Unstructured::SetGroupVersionKind(const GroupVersionKind& gvk) {
  SetAPIVersion(gvk.GetGroupVersion().String());
  SetKind(gvk.kind);
}

void Unstructured::WriteJson(json::Encoder& e) const { json::EncodeInto(e, object_); }

// Decodes first, then checks the top level: an array, string or null is turned down, since lookups
// by key need an object.
Result<void> Unstructured::ReadJson(json::Decoder& d) {
  TQ_TRY(json::DecodeFrom(d, object_));
  if (!object_.is_object()) return Error("Object 'Kind' is missing in unstructured object");
  return Ok();
}

}  // namespace tq::kube
