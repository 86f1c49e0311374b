/*
 * Fetches objects from the server and prints them as a table or in another format. Each registry
 * row gets a child command of its own, built on demand, whose options check the arguments, choose
 * the workspace for the request and render the answer with the row's columns. The parent command
 * handles what no child takes: a raw request path, or a resource word it must reject. Splitting
 * raw targets and wording the help texts are done by two free functions.
 */
#include "cli/pkg/cmd/tq/get/get.h"

#include <cctype>

#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/tq/kindcommands/kindcommands.h"
#include "cli/pkg/cmd/utils/get_row.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "cli/pkg/cmd/utils/request.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "cli/pkg/cmd/utils/run.h"
#include "lib/base/gofmt.h"
#include "lib/base/strings.h"
#include "lib/http/url.h"
#include "pkg/utils/inflect/inflect.h"
#include "pkg/utils/render/render.h"

namespace tq::cmd::get {
namespace {

namespace render = ::tq::utils::render;

// Serves "get" itself, which does real work only with --raw.
struct GetOptions : utils::DefaultHandler {
  client::Interface* c = nullptr;
  utils::CliProgressReporter r{nullptr};
  std::ostream* writer = nullptr;
  std::string Name;
  std::string Resource;
  utils::WorkspaceKey Workspace;
  std::string Output;
  bool Headers = true;
  std::vector<std::string> Args;
  std::string Raw;
  bool Global = false;
  bool AllWorkspaces = false;

  // One of resource and raw target must be given, but not both, so an empty Raw in Run means that
  // a resource word was given.
  Result<void> Validate() override {
    if (Resource.empty() && Raw.empty()) return Error(errors::ErrMissingResource);
    if (!Raw.empty() && (!Resource.empty() || !Name.empty())) {
      return Error("when --raw is set, no arguments should be used");
    }
    return Ok();
  }

  Result<void> Run() override {
    if (Raw.empty()) {
      // A kind the registry knows but no child serves (a CLI name, capitals):
      // saying nothing and succeeding would look like an empty answer.
      return Errorf("unknown command {} for \"tq get\"", Quote(Args.empty() ? Resource : Args[0]));
    }
    // A raw answer has no known columns, so any format but yaml falls back to json, table output
    // included.
    std::string format = (Output == "json" || Output == "yaml") ? Output : "json";
    TQ_ASSIGN_OR_RETURN(auto target, ParseRaw(Raw));
    std::vector<client::ParameterFunc> params;
    // Query values are passed as parameters apart from the path; a key given twice is added twice.
    for (const auto& [k, v] : target.query) params.push_back(client::QueryParameter(k, v));
    auto req = utils::ClientWithEndpoint(*c, target.path);
    req.Parameters(params);
    TQ_TRY(req.Get().Error());
    std::string body = req.TakeBody();
    // The body is moved out when the renderer asks for it, so the resource function can deliver it
    // only once. It captures a local by reference, which is fine because Do finishes before Run
    // returns.
    return render::Render()
        ->Writer(writer)
        .Format(format)
        .Resource([&body]() -> Result<std::string> { return std::move(body); })
        .Do();
  }
};

// Lists or fetches objects of a single kind. The row is a copy, so the command can adjust its
// columns without touching the registry.
struct GenericGetOptions : utils::DefaultHandler {
  client::Interface* c = nullptr;
  utils::CliProgressReporter r{nullptr};
  std::ostream* writer = nullptr;
  std::string Output;
  bool Headers = true;
  std::string TessaryResource;
  std::string Name;
  std::vector<std::string> Args;
  utils::WorkspaceKey Workspace;
  bool Global = false;
  bool AllWorkspaces = false;
  utils::Resource row;  // the row of TessaryResource, fixed when built

  Result<void> Validate() override {
    // An empty name given would list the whole collection.
    if (!Args.empty() && Name.empty()) return Error(errors::ErrMissingName);
    // Only rows bound to a workspace need one, and asking for all workspaces lifts that need. A
    // name is refused with all workspaces, since the request would then carry no workspace to find
    // it in.
    if (row.IsWorkspaceScoped() && !AllWorkspaces && Workspace.empty()) {
      return Error(errors::ErrWorkspaceRequired);
    }
    if (AllWorkspaces && !Name.empty()) {
      return Error("when --all-workspaces is set, no name can be used");
    }
    return Ok();
  }

  Result<void> Run() override {
    utils::JsonAsItArrives check;  // before the request, which resets it
    auto req = utils::ClientWithResource(*c, row);
    // The body is watched on arrival for every format but yaml, and the checker is then handed to
    // the rendering step.
    if (Output != "yaml") req.WatchBody(&check);
    if (!Name.empty()) req.Name(Name);
    // Workspace rows take the workspace unless all are wanted. Rows that exist in both scopes take
    // it only if one is set and neither flag overrides it: with workspace dev, --global asks for
    // the platform objects. In all other cases the request names no workspace.
    if (row.IsWorkspaceScoped() && !AllWorkspaces) {
      req.Workspace(Workspace);
    } else if (row.IsScoped(utils::kAnyScope) && !Workspace.empty() && !Global && !AllWorkspaces) {
      req.Workspace(Workspace);
    }
    TQ_TRY(req.Get().Error());
    // The columns are copied because a listing over all workspaces adds one telling the rows
    // apart.
    std::vector<utils::Column> columns = row.printer;
    if (AllWorkspaces) columns.push_back({"Workspace", "metadata.namespace", "workspace"});
    // An empty name tells the renderer that the answer is a collection rather than one object.
    return utils::RenderAnswer(*writer, req.TakeBody(), utils::ConvertColumnsToRender(columns),
                               Output, Headers, Name.empty(), &check);
  }
};

// Shared by the parent and each child, so both accept the same words; the targets must live as
// long as the command.
void AddListFlags(cli::Command& cmd, bool* global, bool* all) {
  cmd.Flags().BoolVar(global, "global", "", false,
                      "Get global resources (for dual-scoped resource types) even if a default "
                      "workspace is set");
  cmd.Flags().BoolVar(all, "all-workspaces", "A", false,
                      "Retrieve resources across all workspaces (subject to permissions)");
}

// Kinds whose listing has a command of its own elsewhere; until those exist
// the generic listing serves them under the same words.
struct NamedChild {
  std::string_view kind;
  std::string_view use;
  std::vector<std::string> aliases;
};
const std::vector<NamedChild>& NamedChildren() {
  static const std::vector<NamedChild> table = {
      {"Cluster", "cluster", {"clusters"}},
      {"NamespaceClaim", "namespace", {"namespaces", "ns"}},
  };
  return table;
}

}  // namespace

// A blank goes before a capital only if the character before it is not one, so "ClusterPlans"
// becomes "cluster plans" while a run of capitals stays together: "AWSRole" becomes "awsrole".
std::string SplitWords(std::string_view camel) {
  std::string out;
  for (size_t i = 0; i < camel.size(); ++i) {
    const auto ch = static_cast<unsigned char>(camel[i]);
    if (i > 0 && std::isupper(ch) && !std::isupper(static_cast<unsigned char>(camel[i - 1]))) {
      out += ' ';
    }
    out += strings::AsciiLower(static_cast<char>(ch));
  }
  return out;
}

// Reduces a full URL or a bare path to path and query. Scheme and host in front of /a/b?x=1#top
// are dropped together with the fragment, leaving the path /a/b and the pair x, 1. The host is not
// used: the request goes to the configured server.
Result<RawTarget> ParseRaw(std::string_view raw) {
  const Error invalid("raw URL is invalid");
  std::string_view rest = raw;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest = rest.substr(scheme + 3);
    // The host ends at the first "/" or "?", so a query directly behind it survives. A URL with
    // neither leaves an empty path.
    auto slash = rest.find_first_of("/?");
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  RawTarget target;
  std::string_view query;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  // Unescaping serves only as a check for malformed escapes; the path is passed on still escaped,
  // so an encoded slash does not turn into a separator.
  if (!http::PathUnescape(rest)) return invalid;
  for (char ch : rest) {
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) return invalid;
  }
  target.path = std::string(rest);
  auto values = http::ParseQuery(query);
  if (!values) return invalid;
  // A repeated key becomes one pair per value, so x=1&x=2 keeps both.
  for (const auto& [k, vs] : *values) {
    for (const auto& v : vs) target.query.emplace_back(k, v);
  }
  return target;
}

std::unique_ptr<cli::Command> NewGenericGet(utils::Factory& f, const utils::Resource& row) {
  auto o = std::make_shared<GenericGetOptions>();
  o->c = &f.Client();
  o->r = f.Progress();
  o->writer = &f.Writer();
  o->TessaryResource = row.kind;
  o->row = row;
  std::string use = strings::ToLower(row.kind);
  std::vector<std::string> aliases = row.GetAliases();
  // For the kinds in the table, both the command word and the aliases are replaced, so the row's
  // own aliases no longer apply: NamespaceClaim answers to "namespace", "namespaces" and "ns".
  for (const auto& named : NamedChildren()) {
    if (named.kind == row.kind) {
      use = std::string(named.use);
      aliases = named.aliases;
    }
  }
  // The cluster row leaves the name column to its listing command.
  if (row.kind == "Cluster")
    o->row.printer.insert(o->row.printer.begin(), {"Name", "metadata.name", ""});
  auto cmd = std::make_unique<cli::Command>(
      use, "Retrieves one or all " + SplitWords(::tq::utils::inflect::Pluralize(row.kind)));
  cmd->SetAliases(aliases);
  AddListFlags(*cmd, &o->Global, &o->AllWorkspaces);
  // Completion looks objects up by the row's name, not by the command word, which may differ from
  // it.
  cmd->SetValidArgsFunction(utils::AutoCompleteResourceNames(f.ClientPtr(), row.name));
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

// The lambdas below keep the factory and its registry by address, so both must outlive the
// command.
std::unique_ptr<cli::Command> NewCmdGet(utils::Factory& f) {
  auto o = std::make_shared<GetOptions>();
  o->c = &f.Client();
  o->r = f.Progress();
  o->writer = &f.Writer();
  auto cmd = std::make_unique<cli::Command>("get", "Retrieves resources");
  cmd->SetLong(
      "\nAllows you to retrieve resources. If no name is provided a\nlist of all resources of the "
      "specified type will be returned.\n\nExamples of resource types are users, workspaces, "
      "clusters. You can list\nall available resource types using:\n\n$ tq api-resources\n\nFor "
      "a better experience resource types can be auto-completed for you,\nfind out more by "
      "running:\n\n$ tq completion\n");
  cmd->SetExample(
      "\n# List users\n$ tq get users\n\n# Get information about a specific user\n$ tq get user "
      "testuser\n\n# Get information about a specific user, formatted in yaml\n$ tq get user "
      "testuser -o yaml\n\n# List all clusters in a specified workspace\n$ tq get clusters -w "
      "lovely-workspace\n");
  cmd->Flags().StringVar(&o->Raw, "raw", "", "", "Raw URI to request from the server");
  AddListFlags(*cmd, &o->Global, &o->AllWorkspaces);

  utils::Resources* resources = &f.Resources();
  cmd->SetValidArgsFunction([resources](cli::Command& c, const std::vector<std::string>& args,
                                        std::string_view) {
    // The first word completes to resource names, the second to objects of that resource in the
    // workspace given by flag, and further words to nothing. A registry failure leaves the first
    // list empty, while a failed object lookup is reported as a completion error.
    if (args.empty()) {
      std::vector<std::string> names;
      if (auto n = resources->Names()) names = *n;
      return cli::Completions{names, cli::kCompNoFileComp};
    }
    if (args.size() == 1) {
      auto found = resources->LookupResourceNames(args[0], utils::GetFlagString(c, "workspace"));
      if (!found) return cli::Completions{{}, cli::kCompError};
      return cli::Completions{*found, cli::kCompNoFileComp};
    }
    return cli::Completions{{}, cli::kCompNoFileComp};
  });
  cmd->SetRun(utils::DefaultRunFunc(o));

  // One child per registry row: made only when a run looks below "get".
  cmd->SetLazyCommands([&f](cli::Command& get) {
    kindcommands::AddChildren(get, "get", f,
                              [&f](cli::Command& parent, const utils::Resource& row) {
                                parent.AddCommand(NewGenericGet(f, row));
                              });
  });
  return cmd;
}

}  // namespace tq::cmd::get
