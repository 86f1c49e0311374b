/*
 * Reads and writes typed objects through a client that speaks raw JSON. A call picks the kind to
 * request, sends JSON, decodes the reply into the caller's object and then settles the object's
 * kind and apiVersion, which decoding may have overwritten. The kind recorded on an object wins
 * when it is complete; otherwise the type's own kind or the scheme decides. List filters run here,
 * after the server has replied.
 */
#include "pkg/schema/client.h"

#include "lib/json/json.h"
#include "lib/kube/status.h"

namespace tq::schema {

namespace kubeutil = ::tq::utils::kubernetes;

// Looks up the type's own kind, not the one recorded on the object. An unregistered or built-in
// kind gives a successful result with an empty gvk, so callers must test gvk.kind as well as the
// result.
Result<ObjectKind> GetGroupKindVersionForObject(const Scheme& scheme, const core::Object& obj) {
  const kube::GroupVersionKind gvk = obj.Info().GVK();
  const KindEntry* entry = scheme.Lookup(gvk);
  // A typed kind has one registered kind: its own.
  if (entry == nullptr || entry->form == Form::kBuiltin) return ObjectKind{{}, false};
  return ObjectKind{gvk, IsObjectVersioned(scheme, obj)};
}

bool IsObjectVersioned(const Scheme& scheme, const core::Object& obj) {
  return scheme.Recognizes(obj.Info().GVK());
}

TypedClient::TypedClient(std::unique_ptr<kube::Client> client, const Scheme& scheme)
    : client_(std::move(client)), scheme_(scheme) {}

// Uses the recorded kind only when both halves are set. With a kind but no apiVersion, the type's
// own kind is requested instead.
kube::GroupVersionKind TypedClient::RequestKind(const core::Object& obj) const {
  const kube::TypeMeta& t = obj.GetObjectKind();
  if (!t.kind.empty() && !t.api_version.empty()) return kube::FromTypeMeta(t);
  return obj.Info().GVK();
}

// Runs after decoding. A complete recorded kind is put back as it was; otherwise a registered kind
// that is not built-in is written in.
void TypedClient::FixTypeInfo(core::Object& obj, const kube::TypeMeta& recorded) const {
  if (!recorded.kind.empty() && !recorded.api_version.empty()) {
    obj.GetObjectKind() = recorded;
    return;
  }
  auto kind = GetGroupKindVersionForObject(scheme_, obj);
  kube::TypeMeta t;
  if (kind && !kind->gvk.kind.empty()) {
    t.kind = kind->gvk.kind;
    t.api_version = kind->gvk.GetGroupVersion().String();
  }
  // Assigned even when t is blank, which clears whatever the reply left on a built-in or
  // unregistered type.
  obj.GetObjectKind() = t;
}

Result<void> TypedClient::Read(const kube::Unstructured& from, core::Object& obj) const {
  return obj.UnmarshalJSON(from.Object().dump());
}

namespace {

// The object as a request body, with its kind written in.
Result<kube::Unstructured> Body(const core::Object& obj, const kube::GroupVersionKind& gvk) {
  TQ_ASSIGN_OR_RETURN(std::string text, obj.MarshalJSON());
  // Parsed back into a value so that the two kind fields can be set, whatever the object itself
  // serialised for them.
  TQ_ASSIGN_OR_RETURN(json::Value v, json::Parse(text));
  v["apiVersion"] = gvk.GetGroupVersion().String();
  v["kind"] = gvk.kind;
  return kube::Unstructured(std::move(v));
}

void Resolve(const kubeutil::ListCallOptions& options, std::string& ns, kube::ListOptions& list) {
  // Options are applied in call order to the same namespace and request.
  for (const auto* o : options) o->ApplyToList(ns, list);
}

}  // namespace

Result<void> TypedClient::Get(std::string_view ns, std::string_view name, core::Object& obj) {
  // A copy, taken before Read can overwrite the original.
  const kube::TypeMeta recorded = obj.GetObjectKind();
  auto got = client_->Get(RequestKind(obj), ns, name);
  // Folds both failures into r instead of returning early, so the kind is settled on the error
  // path too.
  Result<void> r = got ? Read(*got, obj) : Result<void>(got.error());
  FixTypeInfo(obj, recorded);
  return r;
}

Result<void> TypedClient::List(core::ObjectList& list, const kubeutil::ListCallOptions& options) {
  kubeutil::ListOptions platform = kubeutil::ResolveListOptions(options);
  std::string ns;
  kube::ListOptions request;
  Resolve(options, ns, request);
  TQ_ASSIGN_OR_RETURN(json::Value got, client_->List(list.ItemInfo().GVK(), ns, request));
  TQ_TRY(list.UnmarshalJSON(got.dump()));
  // Without filters the decoded list is already the answer.
  if (platform.filters.empty()) return Ok();
  // Owns the objects that kept points to, so it must live until SetItems returns.
  std::vector<std::unique_ptr<core::Object>> items = list.GetItems();
  std::vector<const core::Object*> kept;
  for (const auto& item : items) {
    bool keep = true;
    for (const auto& f : platform.filters) {
      // An item stays only if every filter accepts it; the first refusal ends the check.
      if (!f(*item)) {
        keep = false;
        break;
      }
    }
    if (keep) kept.push_back(item.get());
  }
  return list.SetItems(kept);
}

Result<void> TypedClient::List(const kube::GroupVersionKind& list_gvk, kube::Unstructured& list,
                               const kubeutil::ListCallOptions& options) {
  kubeutil::ListOptions platform = kubeutil::ResolveListOptions(options);
  std::string ns;
  kube::ListOptions request;
  Resolve(options, ns, request);
  kube::GroupVersionKind item = list_gvk;
  // Turns the list kind into the item kind that the client expects: "PackageList" becomes
  // "Package". The length test keeps a kind named just "List" from becoming empty.
  if (item.kind.size() > 4 && item.kind.ends_with("List")) item.kind.resize(item.kind.size() - 4);
  TQ_ASSIGN_OR_RETURN(json::Value got, client_->List(item, ns, request));
  list = kube::Unstructured(std::move(got));
  if (!platform.filters.empty()) {
    // By now list already holds the unfiltered reply, so the result has to be checked before list
    // is used.
    return Error(
        "custom filters are not supported for *unstructured.UnstructuredList as it doesn't "
        "implement corev1alpha1.ObjectList");
  }
  return Ok();
}

Result<void> TypedClient::Write(core::Object& obj, bool create, const kube::WriteOptions& options) {
  const kube::TypeMeta recorded = obj.GetObjectKind();
  // The lambda confines the macros' early returns, so FixTypeInfo below runs whether or not the
  // write succeeded.
  Result<void> r = [&]() -> Result<void> {
    TQ_ASSIGN_OR_RETURN(auto body, Body(obj, RequestKind(obj)));
    TQ_ASSIGN_OR_RETURN(auto got,
                        create ? client_->Create(body, options) : client_->Update(body, options));
    return Read(got, obj);
  }();
  FixTypeInfo(obj, recorded);
  return r;
}

Result<void> TypedClient::Create(core::Object& obj, const kube::WriteOptions& options) {
  return Write(obj, true, options);
}

Result<void> TypedClient::Update(core::Object& obj, const kube::WriteOptions& options) {
  return Write(obj, false, options);
}

Result<void> TypedClient::UpdateStatus(core::Object& obj, const kube::WriteOptions& options) {
  TQ_ASSIGN_OR_RETURN(auto body, Body(obj, RequestKind(obj)));
  TQ_ASSIGN_OR_RETURN(auto got, client_->UpdateStatus(body, options));
  return Read(got, obj);
}

// Takes only kind, namespace and name from obj. Other local edits are not sent, and the reply is
// decoded into obj.
Result<void> TypedClient::Patch(core::Object& obj, std::string_view patch_type,
                                std::string_view patch, const kube::WriteOptions& options) {
  const kube::TypeMeta recorded = obj.GetObjectKind();
  auto got = client_->Patch(RequestKind(obj), obj.GetNamespace(), obj.GetName(), patch_type, patch,
                            options);
  Result<void> r = got ? Read(*got, obj) : Result<void>(got.error());
  FixTypeInfo(obj, recorded);
  return r;
}

Result<void> TypedClient::Delete(core::Object& obj, const kube::DeleteOptions& options) {
  const kube::TypeMeta recorded = obj.GetObjectKind();
  auto r = client_->Delete(RequestKind(obj), obj.GetNamespace(), obj.GetName(), options);
  FixTypeInfo(obj, recorded);
  return r;
}

// Lists the matches and deletes them one by one, so it is not atomic: an error part way leaves
// earlier deletions in place. Only the kind of the sample object is used, not its name or
// namespace.
Result<void> TypedClient::DeleteAllOf(const core::Object& kind,
                                      const kubeutil::ListCallOptions& options,
                                      const kube::DeleteOptions& delete_options) {
  std::string ns;
  kube::ListOptions request;
  Resolve(options, ns, request);
  kube::GroupVersionKind gvk = RequestKind(kind);
  TQ_ASSIGN_OR_RETURN(json::Value got, client_->List(gvk, ns, request));
  // A reply without "items" counts as empty and deletes nothing.
  for (const auto& item : got.value("items", json::Value::array())) {
    // Taken from each item, since one list can span several namespaces.
    std::string item_ns = json::StringAt(item, {"metadata", "namespace"});
    auto d =
        client_->Delete(gvk, item_ns, json::StringAt(item, {"metadata", "name"}), delete_options);
    // An object that vanished between the list and this delete is already in the wanted state, so
    // not-found does not stop the loop.
    if (!d && !kube::IsNotFound(d.error())) return d.error();
  }
  return Ok();
}

// Discovery must succeed before the client is wrapped, so a caller never receives one whose
// discovery failed. Each step adds its own prefix to the error text, which tells a bad
// configuration from failed discovery.
Result<std::unique_ptr<TypedClient>> NewTypedRuntimeClient(const kube::RestConfig& config) {
  auto c = kube::Client::New(config);
  if (!c) return c.error().Within("failed creating kubernetes runtime client: " + c.error().Text());
  if (auto r = (*c)->Discover(); !r) {
    return r.error().Within("failed to create mapper for client: " + r.error().Text());
  }
  return std::make_unique<TypedClient>(std::move(*c), GetScheme());
}

}  // namespace tq::schema
