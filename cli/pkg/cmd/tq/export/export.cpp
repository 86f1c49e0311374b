/*
 * Writes the objects of a workspace, the platform or both as one YAML file each. Validate checks
 * the scope, then Run picks the kinds from the resource registry and calls SaveResources once per
 * kind and scope. That lists the objects, filters them by annotation, asks ObjectFilePath for a
 * place, strips managed values and writes the file. The first error ends the export, and files
 * written before it stay on disk. Flushing to disk is put off until all files are written.
 */
#include "cli/pkg/cmd/tq/export/export.h"

#include <cctype>

#include "cli/pkg/cmd/utils/manifest.h"
#include "cli/pkg/cmd/utils/request.h"
#include "lib/base/gofmt.h"
#include "lib/base/strings.h"
#include "lib/json/json.h"
#include "lib/os/file.h"
#include "lib/yaml/yaml.h"
#include "pkg/apis/core/v1alpha1/references.h"
#include "pkg/client/client.h"
#include "pkg/utils/inflect/inflect.h"

namespace tq::cmd::dump {
namespace {

namespace core = ::tq::apis::core::v1alpha1;

constexpr std::string_view kScopeAll = "all";
constexpr std::string_view kScopePlatform = "platform";
constexpr std::string_view kScopeWorkspace = "workspace";
// Objects in this namespace are filed with the platform-wide ones, not under workspaces/.
constexpr std::string_view kAdminNamespace = "ws-admin";
constexpr int kDirMode = 0750;
constexpr int kFileMode = 0640;
// Secret files hold credentials: owner only.
constexpr int kSecretFileMode = 0600;

constexpr std::string_view kLong =
    R"(Exports the configuration of a workspace, the platform, or all objects to disk,
one object per file, in the form that "tq apply -f" reads back.

The scope is one of:
  platform   outputs platform-wide objects that are not in a workspace, such
             as cluster plans and global DNS zones
  workspace  outputs the objects of the current workspace only; must be
             combined with -w
  all        outputs both, for all workspaces)";

constexpr std::string_view kExample = R"(# Export a workspace
tq export --scope workspace -w dev -p ./dev

# Export only the cloud access configurations of a workspace
tq export --scope workspace -w dev -p ./dev --kind CloudAccessConfig

# Export the platform
tq export --scope platform -p ./platform

# Export everything
tq export --scope all -p ./all)";

// Kinds that are never written.
const std::vector<std::string_view>& NeverExported() {
  // Tested before the --kind filter, so naming such a kind does not bring it back.
  static const std::vector<std::string_view> kinds = {"AuditEvent"};
  return kinds;
}

// Only the string "true" counts. A JSON boolean, "True", or missing metadata or annotations all
// give false.
bool AnnotatedTrue(const json::Value& object, std::string_view key) {
  auto meta = object.find("metadata");
  if (meta == object.end() || !meta->is_object()) return false;
  auto ann = meta->find("annotations");
  if (ann == meta->end() || !ann->is_object()) return false;
  auto v = ann->find(key);
  return v != ann->end() && v->is_string() && v->get<std::string>() == "true";
}

// Reads a string from the metadata. Missing and non-string values both come back as "", so callers
// cannot tell them from an empty one.
std::string Text(const json::Value& object, const char* key) {
  auto meta = object.find("metadata");
  if (meta == object.end() || !meta->is_object()) return "";
  auto v = meta->find(key);
  return v != meta->end() && v->is_string() ? v->get<std::string>() : "";
}

// "a/b/c.yaml" gives "a/b", and a bare file name gives ".".
std::string DirectoryOf(const std::string& file) {
  auto slash = file.rfind('/');
  return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

// Most file systems take names of up to 255 bytes; an object name may have
// 253, so with ".yaml" a long one is cut and made unique again by a hash
// of the whole name. The object inside keeps its name, so apply reads the
// tree back whatever the file is called.
constexpr size_t kMaxFileName = 255;

std::string YamlFileName(const std::string& name) {
  constexpr std::string_view kExt = ".yaml";
  // A name of 250 bytes plus the 5 of ".yaml" just fits; from 251 on it is shortened.
  if (name.size() + kExt.size() <= kMaxFileName) return name + std::string(kExt);
  uint64_t h = 14695981039346656037ULL;  // FNV-1a: stable across runs and builds
  // Unsigned, so bytes above 127 hash alike whether or not plain char is signed.
  for (unsigned char c : name) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  std::string suffix = fmt::format("-{:016x}", h);
  // The suffix is a dash and 16 hex digits, 17 bytes. That leaves 255 - 5 - 17 = 233 bytes of the
  // name, and the result is exactly 255 long.
  return name.substr(0, kMaxFileName - kExt.size() - suffix.size()) + suffix + std::string(kExt);
}

}  // namespace

// Refuses names that would point somewhere other than one entry of the directory. Both slash
// styles are refused on every platform, so a tree does not depend on where it was exported.
bool IsSafePathElement(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char ch : name) {
    if (ch == '/' || ch == '\\' || ch == '\0') return false;
  }
  // A drive prefix: "c:x" is refused, while "system:x" passes because its second character is not
  // a colon.
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
    return false;
  }
  return true;
}

// With root "out" and plural "clusters", an object "a" without a namespace goes to
// out/clusters/a.yaml. One in a workspace goes to out/workspaces/KEY/clusters/a.yaml, where KEY is
// its namespace without the workspace prefix.
Result<std::string> ObjectFilePath(const std::string& root, const std::string& plural,
                                   const json::Value& object, bool workspace_scope) {
  const std::string name = Text(object, "name");
  if (!IsSafePathElement(name)) {
    return Errorf("cannot export an object named {}: not a safe file name", Quote(name));
  }
  const std::string ns = Text(object, "namespace");
  // An export of one workspace is laid out flat too, as there is nothing to tell apart.
  if (ns.empty() || ns == kAdminNamespace || workspace_scope) {
    return root + "/" + plural + "/" + YamlFileName(name);
  }
  std::string key = ns;
  if (key.starts_with(core::kWorkspaceNamespacePrefix)) {
    key.erase(0, core::kWorkspaceNamespacePrefix.size());
  }
  // Checked after the prefix is gone, since the remainder may be empty or "..".
  if (!IsSafePathElement(key)) {
    return Errorf("cannot export {} of namespace {}: not a safe directory name", Quote(name),
                  Quote(ns));
  }
  return root + "/workspaces/" + key + "/" + plural + "/" + YamlFileName(name);
}

Result<void> DumpOptions::Validate() {
  if (Scope != kScopeAll && Scope != kScopePlatform && Scope != kScopeWorkspace) {
    return Errorf("scope must be one of {}, {} or {}", kScopeAll, kScopePlatform, kScopeWorkspace);
  }
  // The other scopes list with an empty workspace key, so they ignore any workspace that is set.
  if (Scope == kScopeWorkspace && Workspace.empty()) {
    return Error("workspace must be set (-w or --workspace) for --scope workspace");
  }
  return Ok();
}

Result<void> DumpOptions::Run() {
  // Done before the first request, so an unusable path fails early.
  if (auto made = os::MkdirAll(Path, kDirMode); !made) {
    return made.error().Wrap(fmt::format("could not create directory {}", Path));
  }
  // With the registry kind lowered as well further down, "cloudaccessconfig" matches
  // CloudAccessConfig. A kind that matches no row is not reported; it just selects nothing.
  for (auto& k : Kinds) k = strings::ToLower(k);

  // Points at the registry's own rows, which must stay in place until the loops are done.
  std::vector<const utils::Resource*> eligible;
  for (const auto& row : utils::ResourceTypes()) {
    bool never = false;
    for (auto k : NeverExported()) never = never || row.kind == k;
    if (never) continue;
    // Secrets need their own flag; --kind Secret alone selects nothing.
    if (row.kind == "Secret" && !IncludeSecrets) continue;
    if (!Kinds.empty()) {
      const std::string lowered = strings::ToLower(row.kind);
      bool named = false;
      for (const auto& k : Kinds) named = named || k == lowered;
      if (!named) continue;
    }
    eligible.push_back(&row);
  }
  auto in_workspaces = [](const utils::Resource& row) {
    return row.IsScoped(utils::kWorkspaceScope) || row.IsScoped(utils::kAnyScope);
  };

  if (Scope == kScopeWorkspace) {
    r.Printf("{} Loading workspace resources from {}...", utils::IconWaiting, Workspace);
    for (const auto* row : eligible) {
      if (!in_workspaces(*row)) continue;
      r.Printf(".");
      TQ_TRY(SaveResources(Workspace, *row));
    }
    r.Println("");
  }
  if (Scope == kScopeAll) {
    r.Printf("{} Loading workspace-level resources in all workspaces...", utils::IconWaiting);
    for (const auto* row : eligible) {
      if (!in_workspaces(*row)) continue;
      r.Printf(".");
      // The empty key asks for the kind across all workspaces in one request; ObjectFilePath then
      // sorts the objects by namespace.
      TQ_TRY(SaveResources(utils::WorkspaceKey(), *row));
    }
    r.Println("");
  }
  // For "all" this runs in addition to the block above.
  if (Scope == kScopePlatform || Scope == kScopeAll) {
    r.Printf("{} Loading platform-level resources...", utils::IconWaiting);
    for (const auto* row : eligible) {
      if (!row->IsScoped(utils::kGlobalScope)) continue;
      r.Printf(".");
      TQ_TRY(SaveResources(utils::WorkspaceKey(), *row));
    }
    r.Println("");
  }
  // Each file was flushed lazily: one flush of the whole tree instead of
  // two per object keeps a large export from waiting on the disk.
  TQ_TRY(os::SyncFileSystem(Path));
  r.Success("All requested resources written");
  return Ok();
}

Result<void> DumpOptions::SaveResources(const utils::WorkspaceKey& workspace,
                                        const utils::Resource& row) {
  const bool secret = row.kind == "Secret";
  // Secrets are read from a separate endpoint, with or without a workspace in the path. Other
  // kinds use the workspace path only when they are not global and a workspace was given.
  client::RestInterface req = [&] {
    if (secret) {
      if (workspace.empty()) return utils::ClientWithEndpoint(*c, "/secretsdata");
      auto r = utils::ClientWithEndpoint(*c, "/workspaces/{workspace}/secretsdata");
      r.Parameters({client::PathParameter("workspace", workspace)});
      return r;
    }
    if (row.IsScoped(utils::kGlobalScope) || workspace.empty()) {
      return utils::ClientWithResource(*c, row);
    }
    return utils::ClientWithWorkspaceResource(*c, workspace, row);
  }();
  json::Value list;
  TQ_TRY(req.Result(&list).Get().Error());
  // A reply without an items array counts as an empty list, not as a failure.
  if (!list.is_object()) return Ok();
  auto items = list.find("items");
  if (items == list.end() || !items->is_array()) return Ok();

  const std::string plural = ::tq::utils::inflect::Pluralize(row.name);
  const bool workspace_scope = Scope == kScopeWorkspace;
  for (auto& object : *items) {
    if (!object.is_object()) continue;
    // Filtered before the path is worked out, so a skipped object with an unusable name cannot
    // stop the export.
    if (!IncludeReadOnly && AnnotatedTrue(object, "corvane.io/readonly")) continue;
    if (!IncludeSystem && AnnotatedTrue(object, "corvane.io/system")) continue;
    // An unusable name ends the whole export instead of silently leaving the object out.
    TQ_ASSIGN_OR_RETURN(std::string file, ObjectFilePath(Path, plural, object, workspace_scope));
    TQ_TRY(os::MkdirAll(DirectoryOf(file), kDirMode));
    // Has to follow the annotation checks and the path, which read the metadata this call may
    // strip. The keep flags are negated because the parameters say what to remove.
    utils::StripNonUserFacingValues(object, !KeepLabels, !KeepAnnotations);
    auto compact = json::Marshal(object);
    // The converter takes JSON text, so the object is marshalled first; a failure in either step
    // ends in the same message.
    Result<std::string> text =
        compact ? yaml::JSONToYAML(*compact) : Result<std::string>(compact.error());
    if (!text) return Errorf("failed to encode object to yaml: {}", text.error().Text());
    // The sync is deferred to the single flush at the end of Run.
    if (auto written = os::WriteFileAtomic(file, *text, secret ? kSecretFileMode : kFileMode,
                                           kDirMode, os::Durability::kDeferSync);
        !written) {
      return written.error().Wrap(fmt::format("failed to write {}", file));
    }
  }
  return Ok();
}

std::unique_ptr<cli::Command> NewCmdExport(utils::Factory& f) {
  auto o = std::make_shared<DumpOptions>();
  // Borrowed from the factory, which must outlive the command.
  o->c = &f.Client();
  o->r = f.Progress();
  auto cmd = std::make_unique<cli::Command>(
      "export", "Exports the configuration of a workspace, the platform, or all objects to disk");
  cmd->SetAliases({"dump"});
  cmd->SetLong(std::string(kLong));
  cmd->SetExample(std::string(kExample));
  auto& flags = cmd->Flags();
  // Required flags only have to be present; whether the scope is a known word is left to Validate.
  flags.StringVar(&o->Path, "path", "p", "", "path to output files to `PATH`").MarkRequired();
  flags
      .StringVar(&o->Scope, "scope", "", "",
                 "Valid values are 'platform' (outputs all non-workspaced objects) 'workspace' "
                 "(outpus all objects for the current workspace) or 'all' (outputs all platform "
                 "and workspace objects)")
      .MarkRequired();
  flags.StringSliceVar(
      &o->Kinds, "kind", "", {},
      "Limit the export to the specified kind(s) - can be specified multiple times if required");
  flags.BoolVar(&o->KeepAnnotations, "keep-tq-annotations", "", false,
                "Use to retain any Tessary-managed (i.e. corvane.io/*) annotations when exporting");
  flags.BoolVar(&o->KeepLabels, "keep-tq-labels", "", false,
                "Use to retain any Tessary-managed (i.e. corvane.io/*) labels when exporting");
  flags.BoolVar(&o->IncludeReadOnly, "with-read-only", "", false,
                "Includes any read-only resources (i.e. those managed by Tessary directly) when "
                "exporting");
  flags.BoolVar(&o->IncludeSystem, "with-system", "", false,
                "Includes any system resources (i.e. those delivered by and required for Tessary "
                "system functionality) when exporting");
  flags.BoolVar(&o->IncludeSecrets, "with-secrets", "", false,
                "Includes any secrets when exporting");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::dump
