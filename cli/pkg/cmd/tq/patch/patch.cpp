/*
 * Changes one field of a stored object by reading it, editing its JSON text at a path and sending
 * the complete text back. The command wrapper first puts the third and fourth arguments into Key
 * and Value, then Validate checks the kind, name, key and workspace, and Run does the exchange.
 * One request object serves both the read and the update, so the body of the read is the input of
 * the edit. The resource versions before and after decide which message is printed.
 */
#include "cli/pkg/cmd/tq/patch/patch.h"

#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/utils/manifest.h"
#include "cli/pkg/cmd/utils/run.h"
#include "cli/pkg/cmd/utils/verb_completion.h"
#include "lib/json/json.h"
#include "lib/jsonpath/set.h"
#include "lib/kube/unstructured.h"
#include "pkg/utils/json/json.h"

namespace tq::cmd::patch {
namespace {

// Tests each level before going down, so an object without metadata, or with a version that is not
// a string, gives an empty string instead of an error.
std::string ResourceVersion(const json::Value& object) {
  if (!object.is_object() || !object.contains("metadata")) return "";
  const auto& meta = object["metadata"];
  if (!meta.is_object() || !meta.contains("resourceVersion")) return "";
  const auto& rv = meta["resourceVersion"];
  return rv.is_string() ? rv.get<std::string>() : "";
}

struct PatchOptions : utils::RunHandler {
  utils::Factory* f = nullptr;
  std::string Name;
  std::string Resource;
  utils::WorkspaceKey Workspace;
  std::string Key;
  std::string Value;
  bool Force = false;

  Result<void> Validate() override {
    if (Resource.empty()) return Error(errors::ErrMissingResource);
    if (Name.empty()) return Error(errors::ErrMissingName);
    if (Key.empty()) return errors::ErrInvalidParameter{"key", "missing", ""}.ToError();
    TQ_ASSIGN_OR_RETURN(auto row, f->Resources().Lookup(Resource));
    // The kind decides whether a workspace is needed, so the lookup has to come first; an unknown
    // kind fails on the line above.
    if (row.IsWorkspaceScoped() && Workspace.empty()) return Error(errors::ErrWorkspaceRequired);
    return Ok();
  }

  Result<void> Run() override {
    TQ_ASSIGN_OR_RETURN(auto row, f->Resources().Lookup(Resource));
    auto req = row.IsWorkspaceScoped() ? f->ClientWithWorkspaceResource(Workspace, row)
                                       : f->ClientWithResource(row);
    json::Value object;
    TQ_TRY(req.Name(Name).Result(&object).Get().Error());
    // Saved now because object is overwritten twice below, by the edited text and by the server's
    // answer.
    const std::string before = ResourceVersion(object);
    // The change is made on the text as served, so every other byte of the
    // object goes back as it came.
    std::string changed;
    // An empty value selects removal, whether the argument was left out or given as "".
    if (!Value.empty()) {
      TQ_ASSIGN_OR_RETURN(changed, ::tq::utils::jsonutil::SetJSONProperty(req.Body(), Key, Value));
    } else {
      TQ_ASSIGN_OR_RETURN(changed, jsonpath::Delete(req.Body(), Key));
    }
    // Parsing stops an edit that left invalid JSON before it is sent. The text is still what goes
    // out; the parsed value is replaced by the answer to the update.
    TQ_ASSIGN_OR_RETURN(object, json::Parse(changed));
    if (Force) req.Parameters({client::ForceParameter()});
    TQ_TRY(req.RawPayload(changed).Result(&object).Update().Error());
    std::string link = utils::GetUnstructuredSelfLink(kube::Unstructured(object));
    // An unchanged version means that the server stored nothing new: "41" before and after prints
    // "no changes", "41" then "42" prints "configured".
    if (ResourceVersion(object) == before) {
      f->Println("{} no changes", link);
    } else {
      f->Println("{} configured", link);
    }
    return Ok();
  }
};

}  // namespace

std::unique_ptr<cli::Command> NewCmdPatch(utils::Factory& f) {
  auto o = std::make_shared<PatchOptions>();
  o->f = &f;
  auto cmd = std::make_unique<cli::Command>("patch", "Allows you to patch a resource");
  cmd->SetLong(
      "\nAllows you to change one field of a resource without an editor. The key is the path\n"
      "of the field: an object field by its dotted path (spec.configuration.description), an\n"
      "array item by its index (spec.configuration.authProxyAllowedIPs.0), and the index -1\n"
      "appends to an existing array.\n\n"
      "The value is read as a JSON value: the texts true and false must be written in double\n"
      "quotes, inside single quotes for the shell ('\"true\"'), to be set as strings. Leaving\n"
      "the value out, or giving null, removes the field.\n");
  cmd->SetExample(
      "\n# Set the description of a cluster\n$ tq patch cluster test "
      "spec.configuration.description \"My cluster\" -w dev\n\n"
      "# Append an address range to the allowed addresses of a cluster\n$ tq patch cluster test "
      "spec.configuration.authProxyAllowedIPs.-1 10.0.0.0/8 -w dev\n\n"
      "# Remove the first allowed address range of a cluster\n$ tq patch cluster test "
      "spec.configuration.authProxyAllowedIPs.0 -w dev\n");
  cmd->Flags().BoolVar(
      &o->Force, "force", "", false,
      "Overrides read-only and ownership (ignored unless you are a Tessary admin)");
  cmd->SetValidArgsFunction(utils::AutoCompleteKindThenName(f));
  auto run = utils::DefaultRunFunc(o);
  // Key and Value must be set before run is called, since that is where Validate looks at Key.
  // With fewer than three arguments Key stays empty and Validate reports it as missing. The
  // captured o also keeps the flag target alive.
  cmd->SetRun([o, run](cli::Command& c, const cli::Args& args) {
    if (args.size() > 2) o->Key = args[2];
    if (args.size() > 3) o->Value = args[3];
    run(c, args);
  });
  return cmd;
}

}  // namespace tq::cmd::patch
