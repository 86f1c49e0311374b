// The type registry: every kind the program knows (the Kubernetes built-in
// kinds and all platform kinds) by group, version and kind, and the
// manifest decoders that turn a YAML or JSON document into its typed object.
//
// The registry is filled on first use, by explicit registration calls in a
// fixed order (built-in kinds, then the fourteen API groups, then the option
// kinds of "meta.k8s.io"/"v1"), and only read afterwards, from any thread.
//
// Kubernetes built-in kinds have no typed records here: a document of one
// decodes to its JSON document, marked as a registered built-in kind.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/kube/meta.h"
#include "lib/kube/unstructured.h"
#include "pkg/apis/core/v1alpha1/object.h"

namespace tq::schema {

namespace core = tq::apis::core::v1alpha1;

// What a registered kind decodes to.
enum class Form : uint8_t {
  kPlatform,        // a platform kind: a typed object (core::Object)
  kPlatformList,    // its list kind
  kController,      // a typed kind that is no platform object (Loamstack)
  kControllerList,  // its list kind
  kBuiltin,         // a Kubernetes built-in kind, kept as its JSON document
};

using ObjectFactory = std::unique_ptr<core::Object> (*)(std::string_view kind);
using ListFactory = std::unique_ptr<core::ObjectList> (*)(std::string_view kind);

struct KindEntry {
  kube::GroupVersionKind gvk;
  Form form = Form::kBuiltin;
  // For the typed forms: the group's factory, called with the kind name.
  ObjectFactory new_object = nullptr;
  ListFactory new_list = nullptr;
};

class Scheme {
 public:
  // Adds one kind. A kind registered twice ends the process with "failed
  // to register the schema" at fatal level.
  void Add(KindEntry entry);
  // Adds a platform group: every kind and its list kind (when the group
  // has one), then the group version's option kinds.
  void AddGroup(std::string_view group, std::string_view version,
                const std::vector<const core::KindInfo*>& kinds, ObjectFactory new_object,
                ListFactory new_list, bool platform = true);
  // Adds built-in kinds of one group version (with "List" kinds for those
  // in `listed`), then the group version's option kinds.
  void AddBuiltin(std::string_view group, std::string_view version,
                  const std::vector<std::string_view>& listed,
                  const std::vector<std::string_view>& unlisted = {});
  // The option kinds every group version carries (watch events, list,
  // get, delete, create, update and patch options).
  void AddOptionKinds(std::string_view group, std::string_view version);

  const KindEntry* Lookup(const kube::GroupVersionKind& gvk) const;
  bool Recognizes(const kube::GroupVersionKind& gvk) const { return Lookup(gvk) != nullptr; }
  // Every kind, in registration order.
  const std::vector<KindEntry>& Kinds() const { return entries_; }

 private:
  std::vector<KindEntry> entries_;
  std::unordered_map<std::string, size_t> index_;
};

// The process-wide registry, built on first use.
const Scheme& GetScheme();

// Fills `s` with every kind in the fixed order.
void RegisterAll(Scheme& s);
// The kinds of the Kubernetes client library's built-in API groups (the
// first part of RegisterAll; the Loamstack tool's registry starts with it).
void AddKubernetesBuiltins(Scheme& s);

// The error of DecodeYAMLStrict for Secrets and ConfigMaps.
inline constexpr Sentinel ErrSecretSupportedByAPI{"secret supported by api but not a Tessary CRD"};

// Carried by the error for a group, version and kind that is not registered.
struct NotRegisteredError {
  kube::GroupVersionKind gvk;
};
bool IsNotRegisteredError(const Error& err);

// One decoded manifest document.
struct Decoded {
  // Unset (kBuiltin with `registered` false) for a kind nobody registered.
  Form form = Form::kBuiltin;
  bool registered = false;
  kube::GroupVersionKind gvk;
  std::unique_ptr<core::Object> object;            // kPlatform, kController
  std::unique_ptr<core::ObjectList> list;          // kPlatformList, kControllerList
  std::optional<kube::Unstructured> unstructured;  // kBuiltin and unregistered kinds
  // How many documents after the first the text held; only the first is
  // decoded (a warning is also logged when this is not 0).
  size_t ignored_documents = 0;

  bool IsPlatform() const { return form == Form::kPlatform && object != nullptr; }
  bool IsUnstructured() const { return !registered; }
  // The document as JSON, whatever the form.
  Result<std::string> MarshalJSON() const;
};

// Decodes the first document of `text` (YAML or JSON) into the typed
// record of its kind, or into an unstructured object when the kind is not
// registered. Unknown fields of typed kinds are ignored.
Result<Decoded> DecodeYAML(std::string_view text);
// The decoding step of DecodeYAML, on JSON text.
Result<Decoded> DecodeJSON(std::string_view json);

// Decodes the first document of `text`, which must be a platform kind:
// Secrets and ConfigMaps fail with ErrSecretSupportedByAPI, other
// registered kinds with "unable to parse object as a Tessary CRD", and
// unregistered kinds with the not-registered error. Unknown fields are an
// error naming the field.
Result<std::unique_ptr<core::Object>> DecodeYAMLStrict(std::string_view text);

}  // namespace tq::schema
