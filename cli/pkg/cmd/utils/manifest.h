// Manifests: YAML (or JSON) streams of platform objects split into
// documents, each paired with its registry row; the loader that reads many
// files and puts workspaces first and channels second; and the small
// operations the declarative commands share (stripping server-managed
// values, writing objects as a YAML stream, escaping a JSON path key).
//
//   DefaultResourceLoader loader;
//   TQ_ASSIGN_OR_RETURN(auto loaded,
//                       loader.LoadResourcesInOrder({"manifests/"}, progress, std::cin, true));
//   for (auto& doc : loaded.documents) Send(doc->resource, doc->object);
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/pkg/cmd/utils/progress.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "lib/base/result.h"
#include "lib/json/value.h"
#include "lib/kube/unstructured.h"
#include "pkg/apis/core/v1alpha1/references.h"

namespace tq::client {
class RestInterface;
}

namespace tq::cmd::utils {

// One parsed manifest document: the registry row its kind resolved to and
// the document exactly as decoded.
struct ResourceDocument {
  Resource resource;
  kube::Unstructured object;
};
using ResourceDocuments = std::vector<std::shared_ptr<ResourceDocument>>;

// "Kind/namespace/name", or "Kind/name" without a namespace.
std::string DisplayNameObject(const kube::Unstructured& object);

// For a workspace (or "*") row: binds the request to the document's own
// workspace, else to `workspace` (then filling the document's namespace);
// neither is ErrWorkspaceRequired.
Result<void> SetNamespaceForRequest(client::RestInterface& req, ResourceDocument& doc,
                                    const apis::core::v1alpha1::WorkspaceKey& workspace);

// The object's workspace (its namespace without "ws-") is one of
// `workspaces`; false for an empty list or no workspace.
bool IsObjectInWorkspaceList(const kube::Unstructured& object,
                             const std::vector<std::string>& workspaces);

// The documents of one stream, in stream order. The stream is cut at every
// line that is exactly "---" ended by a line feed or by a carriage return
// and line feed; empty pieces are skipped. A piece that still holds more
// than one YAML document (a "--- " line with a trailing blank) is an error
// rather than losing the documents after the first. Any failure gives no
// documents at all.
Result<ResourceDocuments> ParseDocument(std::istream& in);
Result<ResourceDocuments> ParseDocument(std::string_view text);

// What an error about `piece` (a manifest document that did not parse)
// quotes of it: at most a few short lines around the line `error_text`
// names, control characters and bytes that are not UTF-8 escaped, values of
// secret-looking keys masked; nothing at all of a Secret. Never longer than
// kMaxManifestExcerpt bytes.
inline constexpr size_t kMaxManifestExcerpt = 512;
std::string ManifestExcerpt(std::string_view piece, std::string_view error_text);

// What a load gives: the documents, and the files that did not parse and
// were skipped (possible only when several files were loaded). A caller
// that acts on what is absent (a prune) must refuse when any was skipped.
struct LoadedResources {
  ResourceDocuments documents;
  std::vector<std::string> skipped_files;
  // The parse error of each skipped file, in the same order.
  std::vector<std::string> skipped_errors;
};

class ResourceLoader {
 public:
  virtual ~ResourceLoader() = default;
  // Expands the paths ("-" is `in`, a directory every file below it in
  // lexical order), parses every file and orders the documents: Workspace
  // documents first, then Channel, then the other kinds in the order they
  // first appear; within a kind, file order and then stream order. With
  // `report_files`, "Processing file %s..." is printed for each file.
  virtual Result<LoadedResources> LoadResourcesInOrder(const std::vector<std::string>& paths,
                                                       CliProgressReporter& progress,
                                                       std::istream& in, bool report_files) = 0;
};

class DefaultResourceLoader : public ResourceLoader {
 public:
  Result<LoadedResources> LoadResourcesInOrder(const std::vector<std::string>& paths,
                                               CliProgressReporter& progress, std::istream& in,
                                               bool report_files) override;
};

// Removes server-managed values from a generic object in place: metadata's
// finalizers, generation, resourceVersion, creationTimestamp, uid,
// ownerReferences and managedFields, the top-level status, the platform's
// bookkeeping annotations (StrippedAnnotations) and, when asked, every
// label or annotation under the platform prefix. An emptied annotations or
// labels block is removed.
void StripNonUserFacingValues(json::Value& object, bool strip_labels, bool strip_annotations);

// Writes "---" and a line feed before each object, then the object as YAML
// through the renderer; the first rendering error ends the stream.
Result<void> RenderRuntimeObjectToYAML(
    const std::vector<const apis::core::v1alpha1::Object*>& objects, std::ostream& out);

// A backslash before every ".", "*" and "?", so the text is one literal key
// in a JSON path.
std::string EscapeJSONPath(std::string_view text);

// JSON text as a generic object, as the Kubernetes generic decoder reads
// it: one JSON object with a non-empty kind.
Result<kube::Unstructured> DecodeUnstructuredJSON(std::string_view json_text);

// group (or "core"), version, lower-case kind and name joined by "/".
std::string GetUnstructuredSelfLink(const kube::Unstructured& object);
std::string SelfLink(std::string_view api_version, std::string_view kind, std::string_view name);

}  // namespace tq::cmd::utils
