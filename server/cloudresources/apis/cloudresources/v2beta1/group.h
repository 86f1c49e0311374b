// The cloudresources API group's registration: its name, version and kinds, for
// code that registers or creates kinds by name without their definitions.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

namespace tq::apis::core::v1alpha1 {
struct KindInfo;
class Object;
class ObjectList;
}  // namespace tq::apis::core::v1alpha1

namespace tq::apis::cloudresources::v2beta1 {

inline constexpr std::string_view kGroup = "cloudresources.corvane.io";
inline constexpr std::string_view kVersion = "v2beta1";

// The group's kinds in registration order.
std::vector<const ::tq::apis::core::v1alpha1::KindInfo*> Kinds();
// A new, empty object of `kind`, or nullptr for a kind outside the group.
std::unique_ptr<::tq::apis::core::v1alpha1::Object> New(std::string_view kind);
// A new, empty list, named by the item kind or the list kind, or nullptr.
std::unique_ptr<::tq::apis::core::v1alpha1::ObjectList> NewList(std::string_view kind);

}  // namespace tq::apis::cloudresources::v2beta1
