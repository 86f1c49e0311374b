/*
 * Turns manifest files into checked create, update and delete requests, driven by one options
 * object that the command's flags write into. Validation has to come before the run, because it
 * also sets the log suffix and the default prune scope that later steps read. The run loads the
 * documents, checks them all, applies them in order, then prunes and finally waits for readiness,
 * and an error at one stage keeps the later ones from starting. The stages share the loaded
 * documents: applying replaces each object with the server's answer, and pruning and waiting work
 * on those updated objects.
 */
#include "cli/pkg/cmd/tq/apply/apply.h"

#include <istream>

#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/utils/choice.h"
#include "cli/pkg/cmd/utils/missing_resources.h"
#include "cli/pkg/cmd/utils/request.h"
#include "cli/pkg/cmd/utils/wait.h"
#include "lib/base/strings.h"
#include "lib/json/json.h"
#include "lib/yaml/yaml.h"
#include "pkg/apis/core/v1alpha1/references.h"
#include "pkg/client/client.h"
#include "pkg/schema/schema.h"

namespace tq::cmd::apply {
namespace {

namespace core = ::tq::apis::core::v1alpha1;

constexpr std::string_view kLong =
    R"(Applies the objects of the given files and directories to the platform,
creating those that do not exist and updating those that do. This allows
configuration to be kept in a source repository and applied by automation.

--owner marks the applied objects as owned: the user interface and the command
line show them as read-only and only the same owner can change them. This is
not a security control; use workspace and platform groups for that.

--prune, only together with --owner, removes every object of that owner that
is not in the given files. The scope of a prune is one of:
  platform   platform-wide objects that are not in a workspace, such as
             cluster plans and global DNS zones
  workspace  objects of the current workspace only (the default when a
             workspace is set)
  all        both, in all workspaces)";

constexpr std::string_view kExample = R"(# Apply a folder of files to a workspace
tq apply -w dev -f ./config/

# Apply and wait up to 30 seconds for every object to become ready
tq apply -w dev -f ./config/ --wait-for-ready 30s

# Apply and mark the objects as owned by "ci"
tq apply -w dev -f ./config/ --owner ci

# Review a prune with a server dry run, then run it confirmed
tq apply -w dev -f ./config/ --owner ci --prune --dry-run server
tq apply -w dev -f ./config/ --owner ci --prune --confirm

# The same for platform-wide objects
tq apply -f ./platform/ --owner ci --prune --prune-scope platform --dry-run server
tq apply -f ./platform/ --owner ci --prune --prune-scope platform --confirm

# The same for everything, in all workspaces
tq apply -f ./all/ --owner ci --prune --prune-scope all --dry-run server
tq apply -f ./all/ --owner ci --prune --prune-scope all --confirm)";

// These words are matched exactly, including case, and the chosen one is sent unchanged as the
// scope of the owned-resources query.
constexpr std::string_view kScopeWorkspace = "workspace";
constexpr std::string_view kScopePlatform = "platform";
constexpr std::string_view kScopeAll = "all";

// Gives the workspace in the form the owned-resources answer uses, so the two can be compared
// while pruning: the prefix is cut from a workspace namespace. A namespace without the prefix
// comes back unchanged, and an empty one stays empty, which matches a platform-wide object.
std::string WorkspaceOf(const kube::Unstructured& object) {
  std::string ns = object.GetNamespace();
  if (ns.starts_with(core::kWorkspaceNamespacePrefix)) {
    ns.erase(0, core::kWorkspaceNamespacePrefix.size());
  }
  return ns;
}

// Anything missing or of the wrong type gives an empty string instead of an error, since the
// version serves just to word the outcome message.
std::string ResourceVersionOf(const json::Value& v) {
  if (!v.is_object()) return "";
  auto meta = v.find("metadata");
  if (meta == v.end() || !meta->is_object()) return "";
  auto rv = meta->find("resourceVersion");
  return rv != meta->end() && rv->is_string() ? rv->get<std::string>() : "";
}

bool HasOwnerReferences(const json::Value& v) {
  auto meta = v.find("metadata");
  if (meta == v.end() || !meta->is_object()) return false;
  auto refs = meta->find("ownerReferences");
  if (refs == meta->end() || refs->is_null()) return false;
  // A null or an empty list counts as no references. A value that is not a list, such as an
  // object, counts as set, so a malformed field is refused too.
  return !refs->is_array() || !refs->empty();
}

Result<std::vector<OwnedResource>> DecodeOwned(std::string_view body) {
  TQ_ASSIGN_OR_RETURN(json::Value v, json::Parse(body));
  std::vector<OwnedResource> out;
  // A null answer is read as an owner with no objects, whereas any other value that is not a list
  // is an error.
  if (v.is_null()) return out;
  if (!v.is_array()) return Error("the owned resources answer is not a list");
  // A missing or non-string field becomes empty text. For the workspace, that marks the object as
  // platform-wide.
  auto text = [](const json::Value& item, const char* key) {
    auto it = item.find(key);
    return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  for (const auto& item : v) {
    if (!item.is_object()) return Error("an owned resource is not an object");
    // The values are placed by position, so their order must follow the field order of
    // OwnedResource: name, kind, workspace.
    out.push_back({text(item, "name"), text(item, "kind"), text(item, "workspace")});
  }
  return out;
}

}  // namespace

std::string GetDisplayName(const OwnedResource& owned) {
  if (owned.workspace.empty()) return owned.kind + "/" + owned.name;
  return owned.kind + "/" + std::string(core::kWorkspaceNamespacePrefix) + owned.workspace + "/" +
         owned.name;
}

// Runs two strict decodes with different coverage: the first goes through the shared schema, the
// second through the type registered for the kind in the resource table. The decoded objects are
// dropped and just the errors count, so the object that is later sent is not altered here.
Result<void> ValidateObject(const kube::Unstructured& object) {
  auto text = json::Marshal(object.Object());
  if (!text) return text.error().Wrap("failed to marshal object");
  // JSON text can go straight to the YAML decoder because YAML accepts JSON syntax.
  auto typed = schema::DecodeYAMLStrict(*text);
  // This one error is let through so that a Secret can reach the kind check below, where it is
  // accepted.
  if (!typed && !Is(typed.error(), schema::ErrSecretSupportedByAPI)) {
    return typed.error().Wrap("failed to decode object");
  }
  // Must stay ahead of the early return for ConfigMap and Secret, or those two kinds could carry
  // owner references.
  if (HasOwnerReferences(object.Object())) return Error("owner references cannot be set");
  const std::string kind = object.GetKind();
  if (kind == "ConfigMap" || kind == "Secret") return Ok();
  // The loop has no break, so when several rows share a kind the last one supplies the type.
  const utils::Resource* last = nullptr;
  for (const auto& row : utils::ResourceTypes()) {
    if (row.kind == kind) last = &row;
  }
  std::unique_ptr<core::Object> fresh = last != nullptr ? last->type() : nullptr;
  // Covers both a kind with no row in the table and a row whose factory gives no object.
  if (fresh == nullptr) return Error("failed to match object kind");
  json::DecodeOptions strict;
  strict.strict = true;
  return fresh->UnmarshalJSON(*text, strict);
}

// Both formats start from the same compact JSON, which is then converted or indented. Trailing
// newlines are removed because the caller prints the text with a line end of its own. An empty
// format is an error here, so the caller has to check that output was requested.
Result<std::string> RenderDocument(const kube::Unstructured& object, std::string_view format) {
  std::string text;
  if (format == "yaml") {
    auto compact = json::Marshal(object.Object());
    Result<std::string> encoded =
        compact ? yaml::JSONToYAML(*compact) : Result<std::string>(compact.error());
    if (!encoded) return Errorf("failed to encode object to yaml: {}", encoded.error().Text());
    text = std::move(*encoded);
  } else if (format == "json") {
    auto compact = json::Marshal(object.Object());
    Result<std::string> encoded =
        compact ? json::Indent(*compact, "", "  ") : Result<std::string>(compact.error());
    if (!encoded) return Errorf("failed to encode object to json: {}", encoded.error().Text());
    text = std::move(*encoded);
  } else {
    return Errorf("invalid output format (must be json or yaml): {}", format);
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Besides checking, this sets state for the run: logSuffix for the progress messages and, when it
// can be derived, PruneScope.
Result<void> ApplyOptions::Validate() {
  if (Paths.empty()) return Error(errors::ErrMissingResourceFile);
  if (DryRun == "client") {
    logSuffix = " (client dry-run)";
  } else if (DryRun == "server") {
    logSuffix = " (server dry-run)";
  } else if (DryRun == "none") {
    logSuffix.clear();
  } else {
    return Error("invalid dry-run value, must be 'none' (default), 'client' or 'server'");
  }
  // A dry run persists nothing, so there would be no applied state to wait for.
  if (DryRun != "none" && WaitForReady != Duration::zero()) {
    return Error("cannot wait for ready when performing a dry-run");
  }
  if (!Prune) return Ok();
  // Has to come before the empty check below. With workspace "dev" and no scope given, the scope
  // becomes "workspace"; a scope given explicitly, such as "all", is kept.
  if (PruneScope.empty() && !Workspace.empty()) PruneScope = kScopeWorkspace;
  if (Owner.empty() || PruneScope.empty()) {
    return Error(
        "--prune must be combined with --owner and --workspace or --prune-scope to control the "
        "scope of the prune");
  }
  if (PruneScope == kScopeAll || PruneScope == kScopePlatform) return Ok();
  if (PruneScope == kScopeWorkspace) {
    // Reached when the workspace scope was given explicitly without a workspace; the default above
    // is not filled in without one.
    if (Workspace.empty()) {
      return Error(
          "--prune-scope workspace must be combined with --workspace to set the workspace for "
          "pruning");
    }
    return Ok();
  }
  return Errorf("--prune-scope must be {}, {} or {}", kScopeWorkspace, kScopePlatform, kScopeAll);
}

Result<void> ApplyOptions::Run() {
  TQ_ASSIGN_OR_RETURN(utils::LoadedResources loaded,
                      resourceLoader->LoadResourcesInOrder(Paths, r, stdIn(), Output.empty()));
  // A prune deletes what the files do not name: a file that did not parse
  // would have its objects deleted.
  if (Prune && DryRun != "client" && !loaded.skipped_files.empty()) {
    // Names the first skipped file, with a general cause when no error was recorded. Without a
    // prune, skipped files do not stop the run here, and a client dry run is exempt because its
    // prune step does nothing.
    const std::string& path = loaded.skipped_files.front();
    std::string cause =
        loaded.skipped_errors.empty() ? "it could not be parsed" : loaded.skipped_errors.front();
    return Errorf("failed to parse file {}: {}", path, cause);
  }
  const utils::ResourceDocuments& docs = loaded.documents;
  // Every document is checked before the first request, so a bad one never
  // leaves the set half applied.
  for (const auto& doc : docs) {
    if (auto valid = ValidateObject(doc->object); !valid) {
      return valid.error().Wrap(
          fmt::format("failed to validate object {}", utils::DisplayNameObject(doc->object)));
    }
  }
  // Applying comes before pruning, and a failure returns at once, so nothing is deleted after an
  // incomplete apply.
  TQ_TRY(ApplyDocuments(docs));
  if (Prune) TQ_TRY(RunPrune(docs));
  // Validate has already refused a wait combined with a dry run, so the objects waited for here
  // were really sent.
  if (WaitForReady != Duration::zero()) {
    return utils::WaitForReady(*c, &r, docs, Workspace, WaitForReady, Output.empty(), Output,
                               Context);
  }
  return Ok();
}

// Handles the documents one by one in load order and returns at the first failure; documents
// already sent before it stay applied. Each one goes through an existence check, optional
// printing, the dry-run exits and then an update or a create.
Result<void> ApplyOptions::ApplyDocuments(const utils::ResourceDocuments& docs) {
  const bool client_dry_run = DryRun == "client";
  const bool server_dry_run = DryRun == "server";
  std::vector<std::string> missing_workspaces, missing_channels;
  if (server_dry_run) {
    // A server dry run does not create the workspaces and channels named in the files. An object
    // that depends on one of them could not be checked by the server, so the missing ones are
    // collected first. For example, with a new workspace "dev" in the set, the objects inside
    // "dev" get client validation alone.
    for (auto [kind, list] :
         {std::pair{"Workspace", &missing_workspaces}, std::pair{"Channel", &missing_channels}}) {
      auto missing = utils::GetMissingResourcesForKind(*c, docs, kind);
      if (!missing) return missing.error().Wrap(fmt::format("failed to get existing {}", kind));
      *list = std::move(*missing);
    }
  }
  // These parameters go on every request built by base below, the existence check as well as the
  // write.
  std::vector<client::ParameterFunc> params{client::ApplyParameter()};
  if (server_dry_run) params.push_back(client::DryRunParameter());
  if (Force) params.push_back(client::ForceParameter());
  if (!Owner.empty()) params.push_back(client::OwnerParameter(Owner));

  // Counts printed documents so that the YAML separator goes between them and not before the
  // first: three documents get two separators.
  size_t rendered = 0;
  for (const auto& doc_ptr : docs) {
    utils::ResourceDocument& doc = *doc_ptr;
    const std::string display = utils::DisplayNameObject(doc.object);
    // With an output format set, progress and success messages are held back so the printed
    // documents are not mixed with them. Errors are still reported.
    const bool quiet = !Output.empty();
    if (!quiet) r.Step("Applying resource {}{}...", display, logSuffix);

    // Builds a new request on each call, because the one used for the existence check has a name
    // set on it and a create needs one without.
    auto base = [&]() -> Result<client::RestInterface> {
      auto req = utils::ClientWithResource(*c, doc.resource);
      req.Parameters(params);
      TQ_TRY(utils::SetNamespaceForRequest(req, doc, Workspace));
      return req;
    };
    TQ_ASSIGN_OR_RETURN(auto req, base());
    const std::string name = doc.object.GetName();

    bool exists = false;
    std::string existing_version;
    const bool is_secret = doc.resource.kind == "Secret";
    // A client dry run makes no request for the document. A Secret is not looked up either, so
    // exists stays false and it takes the create path below, without the message that it does not
    // exist.
    if (!client_dry_run && !is_secret) {
      req.Name(name);
      auto found = req.Exists();
      if (!found) {
        r.Error("Failed to check for existing resource {}: {}", display, found.error().Text());
        return found.error().Wrap(display);
      }
      exists = *found;
      if (exists) {
        // The existence check leaves the current object in the request body, and its version is
        // kept for the comparison after the update. A body that cannot be parsed leaves the
        // version empty and does not stop the apply.
        auto current = json::Parse(req.Body());
        if (current) existing_version = ResourceVersionOf(*current);
      }
    }

    if (quiet) {
      if (rendered > 0 && Output == "yaml") r.Println("---");
      // Printing happens before the write, so what appears is the object as loaded, without the
      // server's changes. It also means an unknown format stops the run at the first document,
      // before anything is written.
      auto text = RenderDocument(doc.object, Output);
      if (!text) return text.error().Wrap("failed to render object");
      r.Println("{}", *text);
      ++rendered;
    }
    if (client_dry_run) {
      if (!quiet) r.Success("{} validated (client dry run, no changes applied)", display);
      continue;
    }
    // The document has passed ValidateObject by now, so skipping the request still leaves it
    // checked on the client side.
    if (server_dry_run && utils::IsObjectInWorkspaceList(doc.object, missing_workspaces)) {
      if (!quiet) {
        r.Success(
            "{} validated (server dry run, workspace not present - client only validation, no "
            "changes applied)",
            display);
      }
      continue;
    }
    if (server_dry_run && utils::IsClusterPlanInChannelList(doc.object, missing_channels)) {
      if (!quiet) {
        r.Success(
            "{} validated (server dry run, channel not present - client only validation, no "
            "changes applied)",
            display);
      }
      continue;
    }

    json::Value answer;
    if (exists) {
      // The update reuses the request that already carries the object's name. The answer target is
      // attached before sending, so it is filled by the call.
      req.Payload(doc.object.Object()).Result(&answer);
      if (auto sent = req.Update().Error(); !sent) {
        r.Error("Failed to update {}: {}", display, sent.error().Text());
        return sent.error().Wrap(display);
      }
    } else {
      if (!quiet && !is_secret) {
        r.Step("Resource {} does not exist, creating...{}", display, logSuffix);
      }
      TQ_ASSIGN_OR_RETURN(auto create, base());
      create.Payload(doc.object.Object()).Result(&answer);
      if (auto sent = create.Create().Error(); !sent) {
        r.Error("Failed to create {}: {}", display, sent.error().Text());
        return sent.error().Wrap(display);
      }
    }
    // The server's answer replaces the loaded object, which the version comparison below, the
    // prune and the readiness wait then read. If the answer is not an object, the loaded content
    // stays.
    if (answer.is_object()) doc.object.Object() = std::move(answer);

    if (!quiet) {
      std::string outcome;
      if (server_dry_run) {
        outcome = "validated (server dry run, no changes applied)";
      } else if (exists && ResourceVersionOf(doc.object.Object()) == existing_version) {
        // An unchanged resource version means the update had no effect: "41" before and after
        // gives this text, while "42" after gives "configured". A newly created object skips this
        // case because exists is false.
        outcome = "no changes";
      } else {
        outcome = "configured";
      }
      r.Success("{} {}", display, outcome);
    }
  }
  return Ok();
}

// Asks the server what the owner has, subtracts what the files contain, and deletes the rest after
// confirmation. It relies on Validate having ensured an owner and a scope.
Result<void> ApplyOptions::RunPrune(const utils::ResourceDocuments& docs) {
  if (DryRun == "client") return Ok();
  const bool server_dry_run = DryRun == "server";
  auto req = utils::ClientWithEndpoint(*c, "/ownedresources");
  req.Parameters({client::QueryParameter("owner", Owner),
                  client::QueryParameter("workspace", Workspace),
                  client::QueryParameter("scope", PruneScope)});
  auto sent = req.Get().Error();
  // A failed request and an unreadable answer are folded into one result, so both stop the prune
  // before a list of candidates exists.
  Result<std::vector<OwnedResource>> owned =
      sent ? DecodeOwned(req.Body()) : Result<std::vector<OwnedResource>>(sent.error());
  if (!owned) {
    return Errorf("error getting owned resources for {}: {}", Owner, owned.error().Text());
  }

  r.Printf("{} Checking for resources to prune", utils::IconWaiting);
  std::vector<OwnedResource> candidates;
  for (const auto& o : *owned) {
    r.Printf(".");
    bool applied = false;
    for (const auto& doc : docs) {
      // Name, kind and workspace must all agree. An object "db" in workspace "dev" therefore does
      // not protect an object "db" of the same kind in workspace "test".
      if (doc->object.GetName() == o.name && doc->object.GetKind() == o.kind &&
          WorkspaceOf(doc->object) == o.workspace) {
        applied = true;
        break;
      }
    }
    if (!applied) candidates.push_back(o);
  }
  r.Println("");

  if (candidates.empty()) {
    r.Success("No resources identified to prune");
    return Ok();
  }
  r.Step("Identified the following resources to prune:");
  for (const auto& o : candidates) r.Println("{}", GetDisplayName(o));

  // A server dry run goes on without a question, since its deletes are not persisted.
  if (DryRun == "none" && !Confirm) {
    if (NonInteractive) {
      r.Error(
          "Identified resources to prune, re-run with --confirm or run without --non-interactive "
          "to perform the prune");
      // Without a terminal to ask on, the run fails, so automation sees that the prune did not
      // happen. Declining the question below ends normally instead.
      return Error("cannot prune without confirmation");
    }
    utils::Choice question;
    question.Label = "Type 'confirm' to apply the prune and delete the above resources";
    question.Stdio = stdio;
    TQ_ASSIGN_OR_RETURN(auto answer, question.Run());
    // Case is ignored, so "Confirm" is accepted, but any other word, including "yes", leaves the
    // objects in place.
    if (strings::ToLower(answer->Value) != "confirm") {
      r.Warn("Prune NOT applied");
      return Ok();
    }
  }

  r.Step("Pruning resources{}... ", logSuffix);
  // A failed delete is remembered and the loop goes on, so one stubborn object does not keep the
  // others from being removed.
  bool failed = false;
  for (const auto& o : candidates) {
    const std::string display = GetDisplayName(o);
    auto row = utils::LookupResource(o.kind);
    if (!row) {
      // Not a kind this client can address: it stays, and the prune fails.
      r.Error("Failed to delete {}: {}", display, row.error().Text());
      failed = true;
      continue;
    }
    auto del = utils::ClientWithResource(*c, *row);
    del.Name(o.name);
    // The workspace is set for objects that have one; an empty value marks a platform-wide object,
    // whose request goes out without it.
    if (!o.workspace.empty()) del.Workspace(o.workspace);
    // The owner is sent with each delete, as it was with the apply, because owned objects can be
    // changed just by that same owner.
    std::vector<client::ParameterFunc> params{client::OwnerParameter(Owner)};
    if (server_dry_run) params.push_back(client::DryRunParameter());
    del.Parameters(params);
    if (auto done = del.Delete().Error(); !done) {
      r.Error("Failed to delete {}: {}", display, done.error().Text());
      failed = true;
      continue;
    }
    r.Success("{} {}", display,
              server_dry_run ? "delete validated (server dry run, no changes applied)" : "deleted");
  }
  // If one of three deletes fails, the other two remain deleted and the command still ends with an
  // error. The count printed below is therefore reached when every candidate succeeded.
  if (failed) return Error("one or more resources failed to delete while pruning");
  r.Success("{} resource(s) successfully pruned{}", candidates.size(), logSuffix);
  return Ok();
}

// Builds the command and its options together. The flags write straight into fields of the
// options, so these live in a shared pointer, held by the run function as well as by the returned
// struct. The factory is kept as a plain pointer and must outlive the command.
ApplyCommand NewApply(utils::Factory& f, std::shared_ptr<utils::ResourceLoader> loader) {
  auto o = std::make_shared<ApplyOptions>();
  o->c = &f.Client();
  o->r = f.Progress();
  utils::Factory* fp = &f;
  // The input stream is fetched from the factory at each call instead of once here, so it is
  // looked up when the files are loaded.
  o->stdIn = [fp]() -> std::istream& { return fp->Stdin(); };
  o->resourceLoader = std::move(loader);

  auto cmd =
      std::make_unique<cli::Command>("apply", "Allows you to apply a set of resources from files");
  cmd->SetLong(std::string(kLong));
  cmd->SetExample(std::string(kExample));
  auto& flags = cmd->Flags();
  flags.StringSliceVar(&o->Paths, "file", "f", {},
                       "path to file containing resource definition/s ('-' for stdin) `PATH`");
  // The default has to be the word "none", since Validate refuses an empty value.
  flags.StringVar(&o->DryRun, "dry-run", "", "none",
                  "Validates resources without persisting - 'client' performs limited local "
                  "schema checks and prints the resources, 'server' performs full validation of "
                  "each resource with the API. Default: 'none'");
  flags.StringVar(&o->Output, "output", "o", "",
                  "Outputs the resources being applied to your terminal in the specified format "
                  "(supports json, yaml).");
  flags.BoolVar(&o->Force, "force", "", false,
                "Overrides read-only (ignored unless you are a Tessary admin)");
  flags.DurationVar(&o->WaitForReady, "wait-for-ready", "", Duration::zero(),
                    "Wait for up to the provided time for all resources to become ready after "
                    "applying, e.g. 30s `DURATION`");
  flags.StringVar(&o->Owner, "owner", "", "",
                  "Sets the owner on the applied resources to the provided value");
  flags.BoolVar(&o->Prune, "prune", "", false,
                "When specified with --owner, removes any owned resources NOT specified in the "
                "provided fileset. If used outside the scope of a workspace, must be combined "
                "with --prune-scope.");
  // The empty default lets Validate tell a scope that was left out from one that was chosen, and
  // fill it in from the workspace.
  flags.StringVar(&o->PruneScope, "prune-scope", "", "",
                  "Must be specified when using --prune without --workspace. Valid values are "
                  "'platform' (prunes non-workspaced objects) or 'all' (prunes objects in all "
                  "workspaces and non-workspaced objects)");
  flags.BoolVar(&o->Confirm, "confirm", "", false,
                "Skips prompting for confirmation when using --prune without --dry-run");
  flags.BoolVar(&o->NonInteractive, "non-interactive", "", false,
                "Will fail instead of prompting if user interaction required (e.g. to confirm a "
                "--prune without --confirm)");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return {std::move(cmd), o};
}

}  // namespace tq::cmd::apply
