// A Kubernetes object held as a JSON document, for kinds without a type.
#pragma once

#include <map>
#include <string>

#include "lib/base/result.h"
#include "lib/json/record.h"
#include "lib/json/value.h"
#include "lib/kube/meta.h"

namespace tq::kube {

// Keeps the JSON tree as the only state. Getters look fields up anew on each call, so a change
// made through Object() shows in the next call.
class Unstructured {
 public:
  Unstructured() : object_(json::Value::object()) {}
  // Takes any value as it is; unlike ReadJson, it does not check that the top level is an object.
  explicit Unstructured(json::Value v) : object_(std::move(v)) {}

  const json::Value& Object() const { return object_; }
  json::Value& Object() { return object_; }

  std::string GetAPIVersion() const { return Str({"apiVersion"}); }
  std::string GetKind() const { return Str({"kind"}); }
  std::string GetName() const { return Str({"metadata", "name"}); }
  std::string GetNamespace() const { return Str({"metadata", "namespace"}); }
  std::map<std::string, std::string> GetLabels() const { return StrMap("labels"); }
  std::map<std::string, std::string> GetAnnotations() const { return StrMap("annotations"); }
  GroupVersionKind GetGroupVersionKind() const;

  void SetAPIVersion(const std::string& v) { object_["apiVersion"] = v; }
  void SetKind(const std::string& v) { object_["kind"] = v; }
  // Assigns one key inside metadata and leaves its other keys, such as labels, as they were.
  void SetName(const std::string& v) { object_["metadata"]["name"] = v; }
  void SetNamespace(const std::string& v) { object_["metadata"]["namespace"] = v; }
  void SetGroupVersionKind(const GroupVersionKind& gvk);

  void WriteJson(json::Encoder& e) const;
  Result<void> ReadJson(json::Decoder& d);

 private:
  // The path runs from the outermost key inwards, so {"metadata", "name"} reads name within
  // metadata.
  std::string Str(std::initializer_list<const char*> path) const;
  std::map<std::string, std::string> StrMap(const char* key) const;
  json::Value object_;
};

}  // namespace tq::kube
