#include "server/package/apis/package/v2beta1/types.h"

#include "lib/json/json.h"

namespace tq::apis::package::v2beta1 {

namespace {

template <class... K>
struct KindSet {
  static std::vector<const core::KindInfo*> Infos() { return {&K::kInfo...}; }
  static std::unique_ptr<core::Object> New(std::string_view kind) {
    std::unique_ptr<core::Object> out;
    (void)((K::kInfo.kind == kind && ((out = std::make_unique<K>()), true)) || ...);
    return out;
  }
  static std::unique_ptr<core::ObjectList> NewList(std::string_view kind) {
    std::unique_ptr<core::ObjectList> out;
    (void)(((K::kInfo.kind == kind || K::kInfo.ListKind() == kind) &&
            ((out = K().ListType()), true)) ||
           ...);
    return out;
  }
};

using Group = KindSet<Package, PackageRelease, PackageUpdate, Repository, RepositoryRelease>;

}  // namespace

Result<std::map<std::string, json::Value>> PackageSpec::GetValues() const {
  std::map<std::string, json::Value> out;
  if (values.empty()) return out;
  TQ_ASSIGN_OR_RETURN(json::Value v, json::Parse(values.bytes));
  if (v.is_null()) return out;
  if (!v.is_object()) {
    return Errorf("json: cannot unmarshal {} into Go value of type map[string]interface {{}}",
                  v.is_array()     ? "array"
                  : v.is_string()  ? "string"
                  : v.is_boolean() ? "bool"
                                   : "number");
  }
  for (auto it = v.begin(); it != v.end(); ++it) out.emplace(it.key(), it.value());
  return out;
}

Result<void> PackageSpec::SetValues(const json::Value& v) {
  if (v.is_null()) {
    values.bytes.clear();
    return Ok();
  }
  TQ_ASSIGN_OR_RETURN(std::string text, json::Marshal(v));
  values.bytes = std::move(text);
  return Ok();
}

std::vector<const core::KindInfo*> Kinds() { return Group::Infos(); }
std::unique_ptr<core::Object> New(std::string_view kind) { return Group::New(kind); }
std::unique_ptr<core::ObjectList> NewList(std::string_view kind) { return Group::NewList(kind); }

}  // namespace tq::apis::package::v2beta1
