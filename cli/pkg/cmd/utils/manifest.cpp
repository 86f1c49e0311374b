/*
 * Turns manifest text into documents paired with their registry rows, and prepares objects for
 * sending or printing. Loading goes from paths to file contents to ParseDocument, which splits the
 * text, converts each piece from YAML to JSON, decodes it and looks up its kind;
 * LoadResourcesInOrder then groups the documents by kind. YAML errors quote the manifest through
 * ManifestExcerpt and QuotedError, which mask, escape and cut what they show. The remaining
 * functions strip platform-set values, write YAML, and settle names and workspaces.
 */
#include "cli/pkg/cmd/utils/manifest.h"

#include <algorithm>
#include <cctype>
#include <istream>
#include <iterator>
#include <map>
#include <ostream>
#include <sstream>

#include "cli/pkg/cmd/errors/errors.h"
#include "lib/base/strings.h"
#include "lib/http/redact.h"
#include "lib/json/json.h"
#include "lib/yaml/yaml.h"
#include "pkg/apis/core/v1alpha1/object.h"
#include "pkg/client/client.h"
#include "pkg/utils/files/files.h"
#include "pkg/utils/render/render.h"

namespace tq::cmd::utils {
namespace {

// Compared as a plain prefix of the key, so "corvane.io/enabled" matches.
constexpr std::string_view kPlatformPrefix = "corvane.io";

// The pieces between separator lines ("---" then LF or CRLF at a line
// start); the separators themselves disappear.
std::vector<std::string_view> SplitAtSeparators(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  size_t line = 0;
  // `start` marks the beginning of the current piece and `line` that of the current line. For
  // "a\n---\nb" the separator is found at 2, which gives the piece "a\n" and, after the loop, "b".
  while (line <= text.size()) {
    size_t end = text.find('\n', line);
    // A last line without a line feed is not tested, so a final "---" without one stays part of
    // the last piece.
    if (end == std::string_view::npos) break;
    std::string_view l = text.substr(line, end - line);
    if (l == "---" || l == "---\r") {
      pieces.push_back(text.substr(start, line - start));
      start = end + 1;
    }
    line = end + 1;
  }
  // Pushed even when empty, so there is at least one piece; ParseDocument passes over empty ones.
  pieces.push_back(text.substr(start));
  return pieces;
}

// Blank lines and lines that hold only a comment do not make a document.
bool HasContent(std::string_view s) {
  size_t first = s.find_first_not_of(" \t\r");
  return first != std::string_view::npos && s[first] != '#';
}

// How many documents with content the YAML reader would see in a piece: a
// line "--- ..." at the margin starts a new document.
size_t CountDocuments(std::string_view piece) {
  // `content` tells whether the document being read has shown anything yet; it is counted when it
  // ends. In "a: 1\n--- \nb: 2" the middle line, with its trailing space, is no separator for
  // SplitAtSeparators, but here it closes the first document, and the end of the text closes the
  // second: 2.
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
      // Text after the marker already belongs to the new document, as in "--- {a: 1}".
      content = HasContent(line.substr(3));
    } else if (line == "..." || line.starts_with("... ") || line == "...\r") {
      // This marker ends a document without opening another one.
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

bool IsIdentChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
}

// A "kind" key whose value starts with "Secret", in YAML or JSON spelling.
bool NamesSecretKind(std::string_view text) {
  // Scans the text instead of parsing it, because it is also used on pieces that failed to parse.
  // In `"kind": "Secret"` the quote, the colon, the space and the next quote are skipped in turn
  // before the value is compared. A match at any depth counts, and so does a longer kind that
  // begins with "Secret".
  for (size_t at = text.find("kind"); at != std::string_view::npos;
       at = text.find("kind", at + 1)) {
    // Skips longer names that merely end in "kind", such as "subkind" or "sub-kind".
    if (at > 0 && IsIdentChar(text[at - 1])) continue;
    size_t i = at + 4;
    auto skip = [&](std::string_view set) {
      while (i < text.size() && set.find(text[i]) != std::string_view::npos) ++i;
    };
    skip("\"'");
    skip(" \t");
    if (i >= text.size() || text[i] != ':') continue;
    ++i;
    skip(" \t");
    skip("\"'");
    if (text.substr(i).starts_with("Secret")) return true;
  }
  return false;
}

// The 1-based line an error names ("line 7: ..."), if any.
size_t ErrorLine(std::string_view error_text) {
  // "line " can occur without a number, so the search goes on until digits follow it; 0 means that
  // no line was named.
  for (size_t at = error_text.find("line "); at != std::string_view::npos;
       at = error_text.find("line ", at + 1)) {
    size_t n = 0;
    size_t i = at + 5;
    // At most ten digits are read, which bounds the number whatever the text holds.
    while (i < error_text.size() && i < at + 15 &&
           std::isdigit(static_cast<unsigned char>(error_text[i]))) {
      n = n * 10 + static_cast<size_t>(error_text[i] - '0');
      ++i;
    }
    if (i > at + 5 && n > 0) return n;
  }
  return 0;
}

// Control characters (but the tab) and invalid UTF-8 as \xNN, so a quoted
// manifest can neither drive the terminal nor break the line.
void AppendEscaped(std::string& out, std::string_view text) {
  // Works on one line at a time: a line feed counts as a control character here and would be
  // escaped too.
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\t' || (c >= 0x20 && c < 0x7f)) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t len = 0;
    // The lead byte decides the length. 0xc0, 0xc1 and bytes above 0xf4 never start valid UTF-8,
    // and a continuation byte cannot stand first, so they keep length 0 and are escaped.
    if (c >= 0xc2 && c <= 0xdf) {
      len = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      len = 3;
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4;
    }
    // The length is compared with the end of the text first, so the checks below do not read past
    // it.
    bool valid = len > 0 && i + len <= text.size();
    for (size_t k = 1; valid && k < len; ++k) {
      valid = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
    }
    if (valid && len == 3) {
      auto c1 = static_cast<unsigned char>(text[i + 1]);
      // Refuses overlong forms (0xe0 followed by less than 0xa0) and UTF-16 surrogates (0xed
      // followed by 0xa0 or more).
      valid = !(c == 0xe0 && c1 < 0xa0) && !(c == 0xed && c1 >= 0xa0);
    }
    if (valid && len == 4) {
      auto c1 = static_cast<unsigned char>(text[i + 1]);
      // Refuses overlong forms again, and code points above U+10FFFF.
      valid = !(c == 0xf0 && c1 < 0x90) && !(c == 0xf4 && c1 >= 0x90);
    }
    // C1 controls (U+0080 to U+009F) act on terminals as well.
    if (valid && len == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
      valid = false;
    }
    if (!valid) {
      // Only the one byte is escaped and reading resumes at the next, so a broken sequence does
      // not swallow the valid characters after it.
      out += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    out.append(text.substr(i, len));
    i += len;
  }
}

// One quoted line: its value masked when its key names a secret, cut to a
// bound (never inside a UTF-8 sequence).
std::string ExcerptLine(std::string_view line) {
  // The bound applies to the raw line, before escaping; an escaped byte takes four characters, so
  // the result can be longer than 120.
  constexpr size_t kMaxLine = 120;
  // Declared out here because `line` may come to view it and is still read after the block below.
  std::string masked;
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view key = strings::TrimSpace(line.substr(0, colon));
    // Strips list dashes and quotes, so that `- "password": x` is judged by the key `password`.
    while (!key.empty() && (key.front() == '-' || key.front() == '"' || key.front() == '\'' ||
                            key.front() == ' ')) {
      key.remove_prefix(1);
    }
    while (!key.empty() && (key.back() == '"' || key.back() == '\'')) key.remove_suffix(1);
    // A key without a value on its line is left as it is, since there is nothing to mask.
    if (!key.empty() && http::IsSecretName(key) &&
        !strings::TrimSpace(line.substr(colon + 1)).empty()) {
      masked = std::string(line.substr(0, colon + 1)) + " " + std::string(http::kRedacted);
      line = masked;
    }
  }
  bool cut = line.size() > kMaxLine;
  if (cut) {
    // `line` is longer than the bound here, so reading `line[end]` is in range. Stepping back over
    // continuation bytes puts the cut just before a lead byte.
    size_t end = kMaxLine;
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xc0) == 0x80) --end;
    line = line.substr(0, end);
  }
  std::string out;
  AppendEscaped(out, line);
  if (cut) out += "...";
  return out;
}

}  // namespace

std::string ManifestExcerpt(std::string_view piece, std::string_view error_text) {
  // The whole text is withheld, since a Secret's values can stand on any line, also next to the
  // faulty one.
  if (NamesSecretKind(piece)) return "(the text of a Secret is not shown)";
  // The start of the line the fault is on: the one the error names, else
  // the first with a control character, else the first. Only that far is
  // scanned, so a huge document costs one pass at most.
  size_t at = 0;
  size_t line = ErrorLine(error_text);
  size_t seen = 1;
  size_t start = 0;
  if (line > 0) {
    // Stops at the start of the named line, or early when the text runs out of lines.
    while (seen < line) {
      size_t nl = piece.find('\n', start);
      if (nl == std::string_view::npos) break;
      start = nl + 1;
      ++seen;
    }
    if (seen < line) start = 0;  // the text has fewer lines than named
    at = start;
  } else {
    for (size_t i = 0; i < piece.size(); ++i) {
      auto c = static_cast<unsigned char>(piece[i]);
      if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) {
        at = i;
        break;
      }
    }
  }
  // Back to the start of the line before, and on to the end of the one after.
  size_t from = at;
  while (from > 0 && piece[from - 1] != '\n') --from;
  if (from > 0) {
    --from;
    while (from > 0 && piece[from - 1] != '\n') --from;
  }
  size_t to = piece.find('\n', at);
  // The first search ended the faulty line; this one ends the line after it.
  if (to != std::string_view::npos) to = piece.find('\n', to + 1);
  if (to == std::string_view::npos) to = piece.size();
  std::string out;
  if (from > 0) out += "...\n";
  std::string_view shown = piece.substr(from, to - from);
  for (size_t pos = 0; pos <= shown.size();) {
    size_t end = shown.find('\n', pos);
    if (end == std::string_view::npos) end = shown.size();
    // Each line passes two filters: ExcerptLine masks by key, and RedactText then works on the
    // line as it will be shown.
    out += http::RedactText(ExcerptLine(shown.substr(pos, end - pos)));
    // A line feed is added only where the piece has one, so a last line without one stays so.
    if (from + end < piece.size()) out += '\n';
    pos = end + 1;
  }
  // `to` is the position of a line feed or the end of the piece, so the mark appears only when
  // text follows.
  if (to + 1 < piece.size()) out += "...\n";
  if (out.size() > kMaxManifestExcerpt) {
    // Leaves room for the three dots, then removes continuation bytes and their lead byte so that
    // no half character stays. A complete last character of several bytes is dropped as well.
    out.resize(kMaxManifestExcerpt - 3);
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xc0) == 0x80) out.pop_back();
    if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xc0) out.pop_back();
    out += "...";
  }
  return out;
}

namespace {

// An error text of a parser over manifest text, which may quote it: cut
// and escaped as an excerpt is; of a Secret, nothing past the first quote.
std::string QuotedError(std::string_view piece, std::string_view error_text) {
  if (NamesSecretKind(piece)) {
    size_t quote = error_text.find_first_of("`'\"");
    size_t key = error_text.find("map key:");
    // npos is the largest value, so the smaller of the two is whichever mark exists, or the
    // earlier one when both do.
    size_t cut = std::min(quote, key);
    if (cut != std::string_view::npos) {
      std::string out;
      AppendEscaped(out, error_text.substr(0, std::min<size_t>(cut, 300)));
      return out + "(the rest quotes a Secret)";
    }
  }
  std::string out;
  // The cut at 300 bytes may split a character; AppendEscaped then shows the remaining bytes as
  // \xNN.
  AppendEscaped(out, error_text.substr(0, 300));
  if (error_text.size() > 300) out += "...";
  return http::RedactText(out);
}

}  // namespace

// Yields only objects with a non-empty text as "kind", so later steps can look the kind up.
Result<kube::Unstructured> DecodeUnstructuredJSON(std::string_view json_text) {
  TQ_ASSIGN_OR_RETURN(json::Value v, json::Parse(json_text));
  // Only an excerpt: the text may be huge, or a Secret.
  if (v.is_null())
    return Errorf("Object 'Kind' is missing in '{}'", ManifestExcerpt(json_text, ""));
  // Null was handled above, so once array, string and boolean are ruled out the value is a number.
  if (!v.is_object()) {
    return Errorf(
        "json: cannot unmarshal {} into Go value of type map[string]interface {{}}",
        v.is_array() ? "array" : (v.is_string() ? "string" : (v.is_boolean() ? "bool" : "number")));
  }
  auto kind = v.find("kind");
  if (kind == v.end() || !kind->is_string() || kind->get<std::string>().empty()) {
    return Errorf("Object 'Kind' is missing in '{}'", ManifestExcerpt(json_text, ""));
  }
  return kube::Unstructured(std::move(v));
}

namespace {

// Rebuilds one metadata block without the platform's keys. With `prefixed`, all keys under the
// platform prefix go; in "annotations" the keys of StrippedAnnotations go in either case.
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
    // Labels and annotations are maps of texts, so a value of another type becomes an empty text
    // and its key is kept.
    kept[k] = v.is_string() ? v.get<std::string>() : "";
  }
  // A block with nothing left is removed, not written out as an empty map.
  if (kept.empty()) {
    metadata.erase(block);
    return;
  }
  json::Value out = json::Value::object();
  for (auto& [k, v] : kept) out[k] = v;
  *it = std::move(out);
}

}  // namespace

// "policydelivery.corvane.io/v1alpha1", "AccessPolicy" and "p1" give
// "policydelivery.corvane.io/v1alpha1/accesspolicy/p1". A version without a slash has no group and
// is filed under "core".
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
  TQ_ASSIGN_OR_RETURN(std::string text,
                      ::tq::utils::files::ReadAllLimited(in, "the manifest stream"));
  return ParseDocument(std::string_view(text));
}

// All or nothing: the first bad piece ends the call with its error, and documents read before it
// are not returned.
Result<ResourceDocuments> ParseDocument(std::string_view text) {
  ResourceDocuments docs;
  for (std::string_view piece : SplitAtSeparators(text)) {
    // A text that opens with a separator line has an empty first piece, which is no error. A piece
    // of only blank lines or comments is not empty in this sense and goes on to the YAML reader.
    if (piece.empty()) continue;
    // Each piece becomes exactly one object, so a piece with several documents is refused before
    // conversion.
    if (CountDocuments(piece) > 1) {
      return Errorf(
          "trying to parse: {}, error: the piece holds more than one YAML document (documents are "
          "separated by a line of exactly \"---\")",
          ManifestExcerpt(piece, ""));
    }
    auto json_text = yaml::YAMLToJSON(piece);
    if (!json_text) {
      // Used twice: the line it names picks the excerpt, and the text itself is quoted after it.
      const std::string text = json_text.error().Text();
      return json_text.error().Within(fmt::format("trying to parse: {}, error: {}",
                                                  ManifestExcerpt(piece, text),
                                                  QuotedError(piece, text)));
    }
    TQ_ASSIGN_OR_RETURN(kube::Unstructured object, DecodeUnstructuredJSON(*json_text));
    if (object.GetName().empty()) return Error(errors::ErrMissingName);
    if (object.GetKind().empty()) return Error(errors::ErrMissingKind);
    if (object.GetAPIVersion().empty()) return Error(errors::ErrMissingAPIVersion);
    auto row = LookupResource(object.GetKind());
    // A kind the registry does not know fails the whole text; the link tells which object it was.
    if (!row) return row.error().Wrap(GetUnstructuredSelfLink(object));
    auto doc = std::make_shared<ResourceDocument>();
    doc->resource = std::move(*row);
    doc->object = std::move(object);
    docs.push_back(std::move(doc));
  }
  return docs;
}

Result<LoadedResources> DefaultResourceLoader::LoadResourcesInOrder(
    const std::vector<std::string>& paths, CliProgressReporter& progress, std::istream& in,
    bool report_files) {
  TQ_ASSIGN_OR_RETURN(std::vector<std::string> files, ::tq::utils::files::ExpandFilePaths(paths));
  LoadedResources out;
  // Kinds in the order they first appear, each with its documents.
  std::vector<std::string> kinds;
  std::map<std::string, ResourceDocuments> by_kind;
  for (const auto& path : files) {
    if (report_files && path != "-") progress.Step("Processing file {}...", path);
    auto content = ::tq::utils::files::ReadFileOrStdin(in, path);
    // A file that cannot be read ends the load however many files there are; only parse errors can
    // be skipped.
    if (!content) {
      return content.error().Within(
          fmt::format("failed to open file {}: {}", path, content.error().Text()));
    }
    auto docs = ParseDocument(std::string_view(*content));
    if (!docs) {
      // Counts the files after expansion, so one directory that holds a single file also gets the
      // error back instead of a warning.
      if (files.size() == 1) {
        return docs.error().Within(
            fmt::format("failed to parse file {}: {}", path, docs.error().Text()));
      }
      progress.Warn("Cannot process file {}, skipping", path);
      // The two lists grow together: entry i of `skipped_errors` belongs to entry i of
      // `skipped_files`.
      out.skipped_files.push_back(path);
      out.skipped_errors.push_back(docs.error().Text());
      continue;
    }
    for (auto& doc : *docs) {
      const std::string& kind = doc->resource.kind;
      auto [it, added] = by_kind.try_emplace(kind);
      // `by_kind` sorts its keys by name, so the order of first appearance is kept separately in
      // `kinds`.
      if (added) kinds.push_back(kind);
      it->second.push_back(std::move(doc));
    }
  }
  // Moves a group out and erases it, so that the loop over all kinds below finds nothing left for
  // those taken first.
  auto take = [&](const std::string& kind) {
    auto it = by_kind.find(kind);
    if (it == by_kind.end()) return;
    for (auto& d : it->second) out.documents.push_back(std::move(d));
    by_kind.erase(it);
  };
  // These two go ahead wherever they stood in the files: AccessPolicy, Channel, Workspace comes
  // out as Workspace, Channel, AccessPolicy. Within a kind the reading order stays.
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
    // Runs whatever the flags say, so the annotations listed in StrippedAnnotations go even when
    // the caller keeps the others.
    StripPrefixed(*meta, "annotations", false);
  }
  object.erase("status");
}

Result<void> RenderRuntimeObjectToYAML(
    const std::vector<const apis::core::v1alpha1::Object*>& objects, std::ostream& out) {
  for (const auto* object : objects) {
    // Written before the first object as well; ParseDocument passes over the empty piece this
    // makes. If a later object fails, the ones before it have already been written.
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

// For paths in which a dot separates keys and "*" and "?" are wildcards: escaped, a key that
// contains them is matched literally.
std::string EscapeJSONPath(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    if (ch == '.' || ch == '*' || ch == '?') out += '\\';
    out += ch;
  }
  return out;
}

// Gives "AccessPolicy/ws-dev/p1" with a namespace and "GlobalAccessPolicy/g1" without one.
std::string DisplayNameObject(const kube::Unstructured& object) {
  if (object.GetNamespace().empty()) return object.GetKind() + "/" + object.GetName();
  return object.GetKind() + "/" + object.GetNamespace() + "/" + object.GetName();
}

Result<void> SetNamespaceForRequest(client::RestInterface& req, ResourceDocument& doc,
                                    const apis::core::v1alpha1::WorkspaceKey& workspace) {
  const Resource& row = doc.resource;
  // Other scopes take no workspace, so request and object stay untouched.
  if (!row.IsScoped(kWorkspaceScope) && !row.IsScoped(kAnyScope)) return Ok();
  const std::string ns = doc.object.GetNamespace();
  namespace core = ::tq::apis::core::v1alpha1;
  // A namespace in the manifest wins over the workspace the caller passed.
  core::WorkspaceKey ws = ns.empty() ? workspace : core::ToWorkspace(ns);
  if (ns.empty()) {
    if (ws.empty()) return Error(errors::ErrWorkspaceRequired);
    // Written back into the document, so that the object sent names the same workspace as the
    // request.
    doc.object.SetNamespace(std::string(core::kWorkspaceNamespacePrefix) + ws);
  }
  req.Workspace(ws);
  return Ok();
}

bool IsObjectInWorkspaceList(const kube::Unstructured& object,
                             const std::vector<std::string>& workspaces) {
  // An empty list matches nothing; it does not stand for all workspaces.
  if (workspaces.empty()) return false;
  std::string ns = object.GetNamespace();
  // The list holds bare workspace names, so "ws-dev" is compared as "dev". The emptiness test
  // comes after this, which also rules out a namespace of only the prefix.
  if (ns.starts_with("ws-")) ns.erase(0, 3);
  if (ns.empty()) return false;
  for (const auto& w : workspaces) {
    if (w == ns) return true;
  }
  return false;
}

}  // namespace tq::cmd::utils
