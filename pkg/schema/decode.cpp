/*
 * Turns manifest text into a Decoded value. YAML is first converted to JSON, the kind and
 * apiVersion are read from that, and the registry entry found for them picks the typed object,
 * typed list or plain JSON document to fill. The lenient and strict entry points share this path;
 * the strict one passes a flag down and afterwards refuses whatever is not a platform object.
 * Further documents are counted on the original text, and only after the first one decoded, so a
 * failed decode logs no warning about them.
 */
#include <fmt/format.h>

#include "lib/base/log.h"
#include "lib/json/json.h"
#include "lib/json/record.h"
#include "lib/yaml/yaml.h"
#include "pkg/schema/schema.h"

namespace tq::schema {

namespace {

// The documents after the first one that hold something: a line that is
// exactly "---" (or starts one with "--- ") opens a new document once the
// text before it held content. Comments and blank lines are no content.
size_t CountExtraDocuments(std::string_view text) {
  // Counts finished documents with content, the first included. For "a: 1", "---", "b: 2" it is 1
  // at the separator and 2 after the loop, so the result is 1.
  size_t docs = 0;
  bool content = false;
  size_t pos = 0;
  // The position may equal the size, which gives one last empty line and lets empty text pass
  // through once; the step past the end then stops the loop.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == "---" || line.starts_with("--- ") || line.starts_with("---\t")) {
      if (content) ++docs;
      content = false;
      // Text behind the marker belongs to the new document: "--- {a: 1}" gives it content, "--- #
      // note" does not.
      std::string_view rest = line.substr(3);
      size_t first = rest.find_first_not_of(" \t");
      if (first != std::string_view::npos && rest[first] != '#') content = true;
    } else if (line == "..." || line.starts_with("... ")) {
      // A document end marker: what follows until the next "---" is not read.
    } else {
      size_t first = line.find_first_not_of(" \t");
      if (first != std::string_view::npos && line[first] != '#') content = true;
    }
    pos = end + 1;
  }
  // The last document has no separator after it to count it.
  if (content) ++docs;
  // Subtracting from an unsigned 0 would wrap around, hence the test.
  return docs > 1 ? docs - 1 : 0;
}

size_t NoteExtraDocuments(std::string_view text) {
  // Cheap test first: most documents hold no separator at all.
  if (text.find("---") == std::string_view::npos) return 0;
  size_t extra = CountExtraDocuments(text);
  if (extra > 0) {
    BaseLogger()
        .WithField("ignored", extra)
        .Warn("the manifest holds more than one YAML document; only the first is decoded");
  }
  return extra;
}

Error NotRegistered(const kube::GroupVersionKind& gvk) {
  return Error::WithPayload(
      fmt::format("no kind \"{}\" is registered for version \"{}\" in scheme \"pkg/schema\"",
                  gvk.kind, gvk.GetGroupVersion().String()),
      NotRegisteredError{gvk});
}

// The type metadata of a document, with the deserializer's errors for a
// document that is not an object or lacks its kind or version.
Result<kube::GroupVersionKind> Interpret(std::string_view json, std::string_view original) {
  // `original` serves the error messages alone; the values come from `json`. Kind is tested first,
  // so a document lacking both is reported for its kind.
  kube::TypeMeta tm;
  auto r = json::Decode(json, tm);
  if (!r) return r.error().Wrap("couldn't get version/kind; json parse error");
  if (tm.kind.empty()) return Errorf("Object 'Kind' is missing in '{}'", original);
  if (tm.api_version.empty()) return Errorf("Object 'apiVersion' is missing in '{}'", original);
  auto gv = kube::ParseGroupVersion(tm.api_version);
  if (!gv) return gv.error();
  return kube::GroupVersionKind{gv->group, gv->version, tm.kind};
}

// Decodes a document of a registered or unregistered kind.
Result<Decoded> DecodeDocument(std::string_view json, std::string_view original, bool strict) {
  TQ_ASSIGN_OR_RETURN(kube::GroupVersionKind gvk, Interpret(json, original));
  const KindEntry* entry = GetScheme().Lookup(gvk);
  Decoded out;
  out.gvk = gvk;
  // An unregistered kind keeps the default form, kBuiltin, so `registered` is what tells it from a
  // real built-in kind.
  if (entry == nullptr) {
    if (strict) return NotRegistered(gvk);
    kube::Unstructured u;
    TQ_TRY(json::Decode(json, u));
    out.unstructured = std::move(u);
    return out;
  }
  out.registered = true;
  out.form = entry->form;
  json::DecodeOptions opts{.strict = strict};
  switch (entry->form) {
    case Form::kPlatform:
    case Form::kController: {
      // One factory serves a whole group and picks the type by name; a null answer is reported
      // like a failed lookup.
      auto obj = entry->new_object(gvk.kind);
      if (obj == nullptr) return NotRegistered(gvk);
      auto r = obj->UnmarshalJSON(json, opts);
      if (!r) return strict ? r.error().Wrap("strict decoding error") : r.error();
      out.object = std::move(obj);
      return out;
    }
    case Form::kPlatformList:
    case Form::kControllerList: {
      // Group factories take the item kind.
      std::string_view item = gvk.kind;
      // "ClusterList" becomes "Cluster", the name the factory knows.
      if (item.ends_with("List")) item.remove_suffix(4);
      auto list = entry->new_list(item);
      if (list == nullptr) return NotRegistered(gvk);
      auto r = list->UnmarshalJSON(json, opts);
      if (!r) return strict ? r.error().Wrap("strict decoding error") : r.error();
      out.list = std::move(list);
      return out;
    }
    // The strict option is not passed on here, as there is no typed record to hold the fields
    // against.
    case Form::kBuiltin: {
      kube::Unstructured u;
      TQ_TRY(json::Decode(json, u));
      out.unstructured = std::move(u);
      return out;
    }
  }
  return NotRegistered(gvk);
}

}  // namespace

bool IsNotRegisteredError(const Error& err) { return As<NotRegisteredError>(err) != nullptr; }

Result<std::string> Decoded::MarshalJSON() const {
  if (object) return object->MarshalJSON();
  if (list) return list->MarshalJSON();
  if (unstructured) return json::Encode(*unstructured);
  return Error("empty decoded object");
}

Result<Decoded> DecodeJSON(std::string_view json) { return DecodeDocument(json, json, false); }

Result<Decoded> DecodeYAML(std::string_view text) {
  TQ_ASSIGN_OR_RETURN(std::string json, yaml::YAMLToJSON(text));
  TQ_ASSIGN_OR_RETURN(Decoded out, DecodeJSON(json));
  out.ignored_documents = NoteExtraDocuments(text);
  return out;
}

Result<std::unique_ptr<core::Object>> DecodeYAMLStrict(std::string_view text) {
  TQ_ASSIGN_OR_RETURN(std::string json, yaml::YAMLToJSONStrict(text));
  // The manifest as written goes along as `original`, so a missing kind is quoted in the user's
  // YAML and not in the converted JSON.
  TQ_ASSIGN_OR_RETURN(Decoded d, DecodeDocument(json, text, true));
  NoteExtraDocuments(text);
  // The form has to be tested too, because a kController document also fills `object`.
  if (d.form == Form::kPlatform && d.object != nullptr) return std::move(d.object);
  if (d.form == Form::kBuiltin && d.gvk.group.empty() && d.gvk.version == "v1" &&
      (d.gvk.kind == "Secret" || d.gvk.kind == "ConfigMap")) {
    return Error(ErrSecretSupportedByAPI);
  }
  if (!d.object && !d.list && !d.unstructured) return Error("unable to decode");
  return Error("unable to parse object as a Tessary CRD");
}

}  // namespace tq::schema
