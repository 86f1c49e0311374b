/*
 * Deletes resources either from manifest files or by kind and name. The `delete` command itself
 * handles files through DeleteOptions, going through each file's documents backwards, while a
 * generic child per kind handles a single name through GenericDeleteOptions. Both turn their flags
 * into query parameters with QueryKeys, but they differ on a missing resource: for a manifest it
 * counts as done, for a named resource it is an error.
 */
#include "cli/pkg/cmd/tq/delete/delete.h"

#include <cctype>
#include <functional>
#include <sstream>

#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/tq/kindcommands/kindcommands.h"
#include "cli/pkg/cmd/utils/manifest.h"
#include "cli/pkg/cmd/utils/request.h"
#include "cli/pkg/cmd/utils/run.h"
#include "cli/pkg/cmd/utils/verb_completion.h"
#include "cli/pkg/cmd/utils/wait.h"
#include "lib/base/gofmt.h"
#include "lib/base/strings.h"
#include "lib/json/json.h"
#include "pkg/apis/core/v1alpha1/references.h"
#include "pkg/client/errors.h"
#include "pkg/utils/files/files.h"

namespace tq::cmd::del {
namespace {

namespace core = ::tq::apis::core::v1alpha1;

constexpr std::string_view kDryRunHelp =
    "Performs validation of the deletion but does not perform it";
constexpr std::string_view kForceHelp =
    "Overrides read-only and dependency validation (ignored unless you are a Tessary admin)";
constexpr std::string_view kOwnerHelp = "Sets the owner on the delete to the provided value";

// An error that did not come from the API gives a null pointer and so is not taken for a 404.
bool IsNotFound(const Error& err) {
  const client::APIError* api = client::AsAPIError(err);
  return api != nullptr && api->code == 404;
}

// Adds a parameter only for what was asked, so an unset flag or empty owner leaves no trace in the
// request.
std::vector<client::ParameterFunc> QueryKeys(bool cascade, bool force, bool dry_run,
                                             const std::string& owner) {
  std::vector<client::ParameterFunc> params;
  if (cascade) params.push_back(client::CascadeParameter());
  if (force) params.push_back(client::ForceParameter());
  if (dry_run) params.push_back(client::DryRunParameter());
  if (!owner.empty()) params.push_back(client::OwnerParameter(owner));
  return params;
}

// Handler of `delete` itself. It needs at least one path; a kind that reaches it has found no
// child command and is turned away by Validate.
struct DeleteOptions : utils::RunHandler {
  client::Interface* c = nullptr;
  utils::CliProgressReporter r{nullptr};
  std::function<std::istream&()> input;
  std::string Name;
  bool NoWait = false;
  std::vector<std::string> Paths;
  std::vector<std::string> Args;
  std::string Resource;
  utils::WorkspaceKey Workspace;
  bool Cascade = false;
  bool Force = false;
  bool DryRun = false;
  std::vector<std::string> FlagsChanged;
  std::string Owner;

  Result<void> Validate() override {
    // With files given, kinds and names come from the documents, so the checks on the arguments do
    // not apply.
    if (!Paths.empty()) return Ok();
    if (Resource.empty()) return Error(errors::ErrMissingResource);
    // A kind the registry knows but no child serves: doing nothing and
    // succeeding would report a deletion that never happened.
    return Errorf("unknown command {} for \"tq delete\"", Quote(Args.empty() ? Resource : Args[0]));
  }

  Result<void> Run() override {
    TQ_ASSIGN_OR_RETURN(auto files, ::tq::utils::files::ExpandFilePaths(Paths));
    bool failed = false;
    for (const auto& path : files) {
      // The input stream is fetched through a function at this point, so a path of "-" reads what
      // the factory offers when the command runs.
      TQ_ASSIGN_OR_RETURN(std::string content, ::tq::utils::files::ReadFileOrStdin(input(), path));
      TQ_ASSIGN_OR_RETURN(auto docs, utils::ParseDocument(std::string_view(content)));
      // Manifests tend to list what others depend on first, so deletion goes from the end:
      // documents A, B, C are deleted as C, B, A. The files themselves keep their order.
      for (auto it = docs.rbegin(); it != docs.rend(); ++it) {
        TQ_ASSIGN_OR_RETURN(bool ok, DeleteDocument(**it));
        // A refused deletion is remembered and the loop goes on. Errors such as a missing
        // workspace or an unknown kind leave Run at once, with the remaining documents untouched.
        failed = failed || !ok;
      }
    }
    // Each failure has its line; the status tells scripts that not all went.
    if (failed) return Error("one or more resources failed to delete");
    return Ok();
  }

  // False when the server refused the deletion (a line says why).
  Result<bool> DeleteDocument(utils::ResourceDocument& doc) {
    kube::Unstructured& object = doc.object;
    // A namespace written in the document wins over the workspace given on the command line, which
    // fills the gap when there is none.
    if (doc.resource.IsWorkspaceScoped() && object.GetNamespace().empty()) {
      if (Workspace.empty()) return Error(errors::ErrWorkspaceRequired);
      object.SetNamespace(std::string(core::kWorkspaceNamespacePrefix) + Workspace);
    }
    // Copied before the request, since the reply is read into the same object and the messages
    // below still need the original values.
    const std::string name = object.GetName();
    const std::string kind = object.GetKind();
    const std::string api_version = object.GetAPIVersion();
    TQ_ASSIGN_OR_RETURN(auto row, utils::LookupResource(kind));
    auto req = utils::ClientWithResource(*c, row);
    req.Name(name);
    if (row.IsWorkspaceScoped()) req.Workspace(core::ToWorkspace(object.GetNamespace()));
    req.Parameters(QueryKeys(Cascade, Force, DryRun, Owner));
    req.Payload(object.Object()).Result(&object.Object());
    auto sent = req.Delete().Error();
    const std::string label = api_version + "/" + name;
    if (sent) {
      if (DryRun) {
        r.Println("{} deletion validated (dry run)", label);
      } else {
        r.Println("{} deleted", label);
      }
      return true;
    }
    // The resource is already gone, which is the state asked for, so repeating a deletion from the
    // same file succeeds.
    if (IsNotFound(sent.error())) {
      r.Println("{} {} not found", kind, Quote(label));
      return true;
    }
    r.Println("{} {} failed to delete: {}", kind, Quote(label), sent.error().Text());
    return false;
  }
};

// Handler of a generic child: one resource, given by kind and name. TessaryResource is looked up
// again in both Validate and Run.
struct GenericDeleteOptions : utils::DefaultHandler {
  client::Interface* c = nullptr;
  utils::CliProgressReporter r{nullptr};
  std::string TessaryResource;
  std::string Name;
  utils::WorkspaceKey Workspace;
  bool NoWait = false;
  bool Cascade = false;
  bool Force = false;
  bool DryRun = false;
  std::vector<std::string> FlagsChanged;
  std::string Owner;
  ::tq::Context Context;

  Result<void> Validate() override {
    TQ_ASSIGN_OR_RETURN(auto row, utils::LookupResource(TessaryResource));
    if (row.IsWorkspaceScoped() && Workspace.empty()) return Error(errors::ErrWorkspaceRequired);
    if (Name.empty()) return Error(errors::ErrMissingName);
    return Ok();
  }

  Result<void> Run() override {
    TQ_ASSIGN_OR_RETURN(auto row, utils::LookupResource(TessaryResource));
    auto req = utils::ClientWithResource(*c, row);
    req.Name(Name);
    bool in_workspace = row.IsWorkspaceScoped();
    if (row.IsScoped(utils::kAnyScope)) {
      // For a kind that can live in either scope, the use of the workspace flag decides, not
      // whether Workspace has a value.
      for (const auto& f : FlagsChanged) in_workspace = in_workspace || f == "workspace";
    }
    if (in_workspace) req.Workspace(Workspace);
    // Dry run is passed as false here because the branch below adds that parameter itself.
    req.Parameters(QueryKeys(Cascade, Force, false, Owner));
    Result<void> done = Ok();
    if (DryRun) {
      // A dry run sends the request directly and does not wait, since nothing will disappear.
      req.Parameters({client::DryRunParameter()}).Payload(json::Value(Name));
      done = req.Delete().Error();
      if (done) r.Success("Resource \"{}\" deletion validated (dry run)", Name);
    } else {
      done = utils::WaitForDeletion(req, Name,
                                    {utils::WithNoWait(NoWait), utils::WithContext(Context)});
    }
    // Success and other errors pass through unchanged; a 404 is replaced by a message that names
    // the kind, the resource and, where one applies, the workspace.
    if (done || !IsNotFound(done.error())) return done;
    if (in_workspace) {
      return Errorf("{} {} does not exist in workspace {}", row.name, Name, Workspace.Key());
    }
    return Errorf("{} {} does not exist", row.name, Name);
  }
};

// Builds the child for one kind. An empty use gives the lower-cased kind as the command name, so
// "AuditEvent" would become "auditevent".
std::unique_ptr<cli::Command> NewGenericDeleteAs(utils::Factory& f, std::string_view kind,
                                                 std::string_view use) {
  auto found = utils::LookupResource(kind);
  if (!found) {
    // Every registry kind must be found by its own lookup.
    utils::CheckError(found.error().Wrap("delete child for " + std::string(kind)));
  }
  const utils::Resource& row = *found;
  auto o = std::make_shared<GenericDeleteOptions>();
  o->c = &f.Client();
  o->r = f.Progress();
  // The options keep the kind as their own string, because row refers to a lookup result that ends
  // with this function.
  o->TessaryResource = row.kind;
  auto cmd =
      std::make_unique<cli::Command>(use.empty() ? strings::ToLower(row.kind) : std::string(use),
                                     "Deletes the specified " + KindWords(row.kind));
  std::vector<std::string> aliases;
  for (auto& a : row.GetAliases()) {
    // Leaves out an alias equal to the command's own name, which would list the same word twice.
    if (a != cmd->Name()) aliases.push_back(a);
  }
  cmd->SetAliases(aliases);
  auto& flags = cmd->Flags();
  flags.BoolVar(&o->DryRun, "dry-run", "", false, std::string(kDryRunHelp));
  flags.BoolVar(&o->Cascade, "cascade", "", false,
                "If true, cascade the deletion of the resources managed by this resource");
  flags.BoolVar(&o->Force, "force", "", false, std::string(kForceHelp));
  flags.StringVar(&o->Owner, "owner", "", "", std::string(kOwnerHelp));
  cmd->SetValidArgsFunction(utils::AutoCompleteResourceNames(f.ClientPtr(), row.name));
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace

// Splits a kind into lower-case words for help texts: "AuditEvent" becomes "audit event". The
// first letter gets no space before it.
std::string KindWords(std::string_view kind) {
  std::string out;
  for (size_t i = 0; i < kind.size(); ++i) {
    // The character functions are undefined for negative values, which a plain char can hold for
    // bytes beyond ASCII.
    const auto ch = static_cast<unsigned char>(kind[i]);
    if (i > 0 && std::isupper(ch)) out += ' ';
    out += static_cast<char>(std::tolower(ch));
  }
  return out;
}

std::unique_ptr<cli::Command> NewGenericDelete(utils::Factory& f, std::string_view kind) {
  return NewGenericDeleteAs(f, kind, "");
}

// Sets up the file-based command and then its children. The options and callbacks hold on to the
// factory or its client, so the factory must outlive the command.
std::unique_ptr<cli::Command> NewCmdDelete(utils::Factory& f) {
  auto o = std::make_shared<DeleteOptions>();
  o->c = &f.Client();
  o->r = f.Progress();
  utils::Factory* fp = &f;
  o->input = [fp]() -> std::istream& { return fp->Stdin(); };
  auto cmd = std::make_unique<cli::Command>("delete", "Lets you delete one or more resources");
  cmd->SetAliases({"rm"});
  auto& flags = cmd->Flags();
  flags.StringSliceVar(&o->Paths, "file", "f", {},
                       "path to file containing resource definition/s ('-' for stdin) `PATH`");
  flags.BoolVar(&o->Cascade, "cascade", "", false,
                "if true, cascade the deletion of the resources managed by this resource");
  flags.BoolVar(&o->Force, "force", "", false, std::string(kForceHelp));
  flags.BoolVar(&o->DryRun, "dry-run", "", false, std::string(kDryRunHelp));
  flags.StringVar(&o->Owner, "owner", "", "", std::string(kOwnerHelp));

  cmd->SetValidArgsFunction(utils::AutoCompleteKindThenName(f));
  cmd->SetRun(utils::DefaultRunFunc(o));

  kindcommands::AddChildren(*cmd, "delete", f,
                            [&f](cli::Command& parent, const utils::Resource& row) {
                              // Audit events get no generic delete child; for other kinds handed
                              // to this callback one is added.
                              if (row.kind != "AuditEvent")
                                parent.AddCommand(NewGenericDelete(f, row.kind));
                            });
  return cmd;
}

}  // namespace tq::cmd::del
