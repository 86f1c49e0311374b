#include "cli/pkg/cmd/utils/manifest.h"

#include <istream>
#include <iterator>
#include <map>
#include <ostream>
#include <sstream>

#include "cli/pkg/cmd/errors/errors.h"
#include "lib/base/strings.h"
#include "lib/json/json.h"
#include "lib/yaml/yaml.h"
#include "pkg/apis/core/v1alpha1/object.h"
#include "pkg/client/client.h"
#include "pkg/utils/files/files.h"
#include "pkg/utils/render/render.h"

namespace tq::cmd::utils {
namespace {

constexpr std::string_view kPlatformPrefix = "corvane.io";

// The pieces between separator lines ("---" then LF or CRLF at a line
// start); the separators themselves disappear.
std::vector<std::string_view> SplitAtSeparators(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  size_t line = 0;
  while (line <= text.size()) {
    size_t end = text.find('\n', line);
    if (end == std::string_view::npos) break;
    std::string_view l = text.substr(line, end - line);
    if (l == "---" || l == "---\r") {
      pieces.push_back(text.substr(start, line - start));
      start = end + 1;
    }
    line = end + 1;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

bool HasContent(std::string_view s) {
  size_t first = s.find_first_not_of(" \t\r");
  return first != std::string_view::npos && s[first] != '#';
}

// How many documents with content the YAML reader would see in a piece: a
// line "--- ..." at the margin starts a new document.
size_t CountDocuments(std::string_view piece) {
  size_t docs = 0;
  bool content = false;
  size_t pos = 0;
  while (pos <= piece.size()) {
    size_t end = piece.find('\n', pos);
    if (end == std::string_view::npos) end = piece.size();
    std::string_view line = piece.substr(pos, end - pos);
    if (line.starts_with("---") &&
        (line.size() == 3 || line[3] == ' ' || line[3] == '\t' || line[3] == '\r')) {
      if (content) ++docs;
      content = HasContent(line.substr(3));
    } else if (line == "..." || line.starts_with("... ") || line == "...\r") {
      if (content) ++docs;
      content = false;
    } else if (HasContent(line)) {
      content = true;
    }
    pos = end + 1;
  }
  if (content) ++docs;
  return docs;
}

}  // namespace

Result<kube::Unstructured> DecodeUnstructuredJSON(std::string_view json_text) {
  TQ_ASSIGN_OR_RETURN(json::Value v, json::Parse(json_text));
  if (v.is_null()) return Errorf("Object 'Kind' is missing in '{}'", json_text);
  if (!v.is_object()) {
    return Errorf(
        "json: cannot unmarshal {} into Go value of type map[string]interface {{}}",
        v.is_array() ? "array" : (v.is_string() ? "string" : (v.is_boolean() ? "bool" : "number")));
  }
  auto kind = v.find("kind");
  if (kind == v.end() || !kind->is_string() || kind->get<std::string>().empty()) {
    return Errorf("Object 'Kind' is missing in '{}'", json_text);
  }
  return kube::Unstructured(std::move(v));
}

namespace {

void StripPrefixed(json::Value& metadata, const char* block, bool prefixed) {
  auto it = metadata.find(block);
  if (it == metadata.end()) return;
  if (!it->is_object()) {
    // Not a map of texts: nothing of ours to keep.
    metadata.erase(block);
    return;
  }
  std::map<std::string, std::string> kept;
  for (auto& [k, v] : it->items()) {
    if (prefixed && k.starts_with(kPlatformPrefix)) continue;
    if (std::string_view(block) == "annotations") {
      bool stripped = false;
      for (const auto& key : StrippedAnnotations()) stripped = stripped || key == k;
      if (stripped) continue;
    }
    kept[k] = v.is_string() ? v.get<std::string>() : "";
  }
  if (kept.empty()) {
    metadata.erase(block);
    return;
  }
  json::Value out = json::Value::object();
  for (auto& [k, v] : kept) out[k] = v;
  *it = std::move(out);
}

}  // namespace

std::string SelfLink(std::string_view api_version, std::string_view kind, std::string_view name) {
  std::string_view group, version = api_version;
  if (auto slash = api_version.find('/'); slash != std::string_view::npos) {
    group = api_version.substr(0, slash);
    version = api_version.substr(slash + 1);
  }
  return fmt::format("{}/{}/{}/{}", group.empty() ? "core" : group, version, strings::ToLower(kind),
                     name);
}

std::string GetUnstructuredSelfLink(const kube::Unstructured& object) {
  return SelfLink(object.GetAPIVersion(), object.GetKind(), object.GetName());
}

Result<ResourceDocuments> ParseDocument(std::istream& in) {
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Error("failed to read the manifest stream");
  return ParseDocument(std::string_view(text));
}

Result<ResourceDocuments> ParseDocument(std::string_view text) {
  ResourceDocuments docs;
  for (std::string_view piece : SplitAtSeparators(text)) {
    if (piece.empty()) continue;
    if (CountDocuments(piece) > 1) {
      return Errorf(
          "trying to parse: {}, error: the piece holds more than one YAML document (documents are "
          "separated by a line of exactly \"---\")",
          piece);
    }
    auto json_text = yaml::YAMLToJSON(piece);
    if (!json_text) {
      return json_text.error().Within(
          fmt::format("trying to parse: {}, error: {}", piece, json_text.error().Text()));
    }
    TQ_ASSIGN_OR_RETURN(kube::Unstructured object, DecodeUnstructuredJSON(*json_text));
    if (object.GetName().empty()) return Error(errors::ErrMissingName);
    if (object.GetKind().empty()) return Error(errors::ErrMissingKind);
    if (object.GetAPIVersion().empty()) return Error(errors::ErrMissingAPIVersion);
    auto row = LookupResource(object.GetKind());
    if (!row) return row.error().Wrap(GetUnstructuredSelfLink(object));
    auto doc = std::make_shared<ResourceDocument>();
    doc->resource = std::move(*row);
    doc->object = std::move(object);
    docs.push_back(std::move(doc));
  }
  return docs;
}

Result<LoadedResources> DefaultResourceLoader::LoadResourcesInOrder(
    const std::vector<std::string>& paths, ProgressReporter& progress, std::istream& in,
    bool report_files) {
  TQ_ASSIGN_OR_RETURN(std::vector<std::string> files, ::tq::utils::files::ExpandFilePaths(paths));
  LoadedResources out;
  // Kinds in the order they first appear, each with its documents.
  std::vector<std::string> kinds;
  std::map<std::string, ResourceDocuments> by_kind;
  for (const auto& path : files) {
    if (report_files && path != "-") progress.Step("Processing file {}...", path);
    auto content = ::tq::utils::files::ReadFileOrStdin(in, path);
    if (!content) {
      return content.error().Within(
          fmt::format("failed to open file {}: {}", path, content.error().Text()));
    }
    auto docs = ParseDocument(std::string_view(*content));
    if (!docs) {
      if (files.size() == 1) {
        return docs.error().Within(
            fmt::format("failed to parse file {}: {}", path, docs.error().Text()));
      }
      progress.Warn("Cannot process file {}, skipping", path);
      out.skipped_files.push_back(path);
      out.skipped_errors.push_back(docs.error().Text());
      continue;
    }
    for (auto& doc : *docs) {
      const std::string& kind = doc->resource.kind;
      auto [it, added] = by_kind.try_emplace(kind);
      if (added) kinds.push_back(kind);
      it->second.push_back(std::move(doc));
    }
  }
  auto take = [&](const std::string& kind) {
    auto it = by_kind.find(kind);
    if (it == by_kind.end()) return;
    for (auto& d : it->second) out.documents.push_back(std::move(d));
    by_kind.erase(it);
  };
  take("Workspace");
  take("Channel");
  for (const auto& kind : kinds) take(kind);
  return out;
}

void StripNonUserFacingValues(json::Value& object, bool strip_labels, bool strip_annotations) {
  if (!object.is_object()) return;
  auto meta = object.find("metadata");
  if (meta != object.end() && meta->is_object()) {
    for (const char* field : {"finalizers", "generation", "resourceVersion", "creationTimestamp",
                              "uid", "ownerReferences", "managedFields"}) {
      meta->erase(field);
    }
    if (strip_annotations) StripPrefixed(*meta, "annotations", true);
    if (strip_labels) StripPrefixed(*meta, "labels", true);
    StripPrefixed(*meta, "annotations", false);
  }
  object.erase("status");
}

Result<void> RenderRuntimeObjectToYAML(
    const std::vector<const apis::core::v1alpha1::Object*>& objects, std::ostream& out) {
  for (const auto* object : objects) {
    out << "---\n";
    TQ_ASSIGN_OR_RETURN(std::string text, object->MarshalJSON());
    TQ_TRY(::tq::utils::render::Render()
               ->Writer(&out)
               .Format("yaml")
               .Resource([text]() -> Result<std::string> { return text; })
               .Do());
  }
  return Ok();
}

std::string EscapeJSONPath(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    if (ch == '.' || ch == '*' || ch == '?') out += '\\';
    out += ch;
  }
  return out;
}

std::string DisplayNameObject(const kube::Unstructured& object) {
  if (object.GetNamespace().empty()) return object.GetKind() + "/" + object.GetName();
  return object.GetKind() + "/" + object.GetNamespace() + "/" + object.GetName();
}

Result<void> SetNamespaceForRequest(client::RestInterface& req, ResourceDocument& doc,
                                    const apis::core::v1alpha1::WorkspaceKey& workspace) {
  const Resource& row = doc.resource;
  if (!row.IsScoped(kWorkspaceScope) && !row.IsScoped(kAnyScope)) return Ok();
  const std::string ns = doc.object.GetNamespace();
  namespace core = ::tq::apis::core::v1alpha1;
  core::WorkspaceKey ws = ns.empty() ? workspace : core::ToWorkspace(ns);
  if (ns.empty()) {
    if (ws.empty()) return Error(errors::ErrWorkspaceRequired);
    doc.object.SetNamespace(std::string(core::kWorkspaceNamespacePrefix) + ws);
  }
  req.Workspace(ws);
  return Ok();
}

bool IsObjectInWorkspaceList(const kube::Unstructured& object,
                             const std::vector<std::string>& workspaces) {
  if (workspaces.empty()) return false;
  std::string ns = object.GetNamespace();
  if (ns.starts_with("ws-")) ns.erase(0, 3);
  if (ns.empty()) return false;
  for (const auto& w : workspaces) {
    if (w == ns) return true;
  }
  return false;
}

}  // namespace tq::cmd::utils
