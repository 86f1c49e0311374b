// The client over typed objects: platform kinds (and any registered typed
// kind) read and written through the Kubernetes client, their type
// information kept across calls, lists filtered by the platform's list
// options.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "lib/kube/client.h"
#include "lib/kube/rest_config.h"
#include "lib/kube/unstructured.h"
#include "pkg/schema/schema.h"
#include "pkg/utils/kubernetes/list_options.h"

namespace tq::schema {

// The registry's kind of an object and whether that kind is registered;
// an empty kind (no error) when the registry has no single kind for it.
struct ObjectKind {
  kube::GroupVersionKind gvk;
  bool versioned = false;
};
Result<ObjectKind> GetGroupKindVersionForObject(const Scheme& scheme, const core::Object& obj);
// Whether the object's first kind is registered.
bool IsObjectVersioned(const Scheme& scheme, const core::Object& obj);

class TypedClient {
 public:
  TypedClient(std::unique_ptr<kube::Client> client, const Scheme& scheme);

  // After each call, whether it failed or not, the object carries the
  // apiVersion and kind it had when both were set, else the registry's
  // kind for it (empty when the registry has none).
  Result<void> Get(std::string_view ns, std::string_view name, core::Object& obj);
  // Filters of the platform's list options keep the items every filter
  // accepts, in order.
  Result<void> List(core::ObjectList& list, const utils::kubernetes::ListCallOptions& options = {});
  // An unstructured list takes no filters: "custom filters are not
  // supported for *unstructured.UnstructuredList as it doesn't implement
  // corev1alpha1.ObjectList".
  Result<void> List(const kube::GroupVersionKind& list_gvk, kube::Unstructured& list,
                    const utils::kubernetes::ListCallOptions& options = {});
  Result<void> Create(core::Object& obj, const kube::WriteOptions& options = {});
  Result<void> Update(core::Object& obj, const kube::WriteOptions& options = {});
  Result<void> Patch(core::Object& obj, std::string_view patch_type, std::string_view patch,
                     const kube::WriteOptions& options = {});
  Result<void> Delete(core::Object& obj, const kube::DeleteOptions& options = {});
  // Deletes every object of the kind that the options list.
  Result<void> DeleteAllOf(const core::Object& kind,
                           const utils::kubernetes::ListCallOptions& options = {},
                           const kube::DeleteOptions& delete_options = {});
  // Writes the status subresource.
  Result<void> UpdateStatus(core::Object& obj, const kube::WriteOptions& options = {});

  const Scheme& GetScheme() const { return scheme_; }
  // The Kubernetes client, whose discovery maps kinds to resources.
  kube::Client& RESTMapper() { return *client_; }

 private:
  kube::GroupVersionKind RequestKind(const core::Object& obj) const;
  void FixTypeInfo(core::Object& obj, const kube::TypeMeta& recorded) const;
  Result<void> Read(const kube::Unstructured& from, core::Object& obj) const;
  Result<void> Write(core::Object& obj, bool create, const kube::WriteOptions& options);

  std::unique_ptr<kube::Client> client_;
  const Scheme& scheme_;
};

// A typed client whose discovery is read now: "failed to create mapper for
// client: <cause>" when the server cannot be read.
Result<std::unique_ptr<TypedClient>> NewTypedRuntimeClient(const kube::RestConfig& config);

}  // namespace tq::schema
