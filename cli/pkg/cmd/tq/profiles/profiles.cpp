/*
 * Builds the `profiles` command tree and `use profile`, and does their work on the configuration
 * held by the factory. A command's arguments and flags end up in an options object, whose Run then
 * reads or changes the shared Config. Changes are made in memory first and written by
 * UpdateConfig, and the success line comes after that save. get and set turn a `current.` path
 * into one that names the configured profile, then work on the configuration as JSON text.
 * configure ties a server endpoint, and for a token account the credential, to one profile name.
 */
#include "cli/pkg/cmd/tq/profiles/profiles.h"

#include <algorithm>
#include <iostream>
#include <map>

#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/tq/login/questions.h"
#include "lib/base/gofmt.h"
#include "lib/jsonpath/gjson.h"
#include "lib/jsonpath/set.h"
#include "pkg/utils/files/files.h"
#include "pkg/utils/render/from_struct.h"
#include "pkg/utils/url/url.h"
#include "server/org/services/authentication/token.h"

namespace tq::cmd::profiles {
namespace {

// Bounded far above the stored limit, so that limit is the one that speaks.
constexpr size_t kMaxPipedToken = 4 * client::config::kMaxTokenSize;

namespace render = ::tq::utils::render;
namespace auth = ::tq::org::services::authentication;
using client::config::AuthInfo;
using client::config::Identity;

// Handed to the endpoint question of ConfigureOptions::Run, so it plays no part when --api-url was
// given.
constexpr std::string_view kLocalAPI = "http://localhost:10080";

// One line of the profile list. The JSON names below are the ones the columns in ListOptions::Run
// refer to, so a renamed field must be changed in both places.
struct ProfileRow {
  std::string name;
  // Holds the endpoint of the server, not the key under which the profile refers to it.
  std::string server;
  std::string workspace;
  std::string auth;
  static constexpr auto kJsonFields = json::Fields{
      json::Req("name", &ProfileRow::name), json::Req("server", &ProfileRow::server),
      json::Req("workspace", &ProfileRow::workspace), json::Req("auth", &ProfileRow::auth)};
};

Error ProfileInvalid(const std::string& profile, std::string message) {
  return errors::ErrProfileInvalid{.custom = {std::move(message)}, .profile = profile}.ToError();
}

// Shared by get and set. The current profile has to exist because normalizeProfilePath writes its
// name into `current.` paths; the check applies to a full `profiles.` path as well, so with no
// valid current profile both commands refuse every path.
Result<void> ValidateConfigPath(utils::Factory& f, const std::string& path) {
  if (path.empty()) return Error("no json path defined");
  const auto& cfg = f.Config();
  if (cfg.current_profile.empty() || !cfg.HasProfile(cfg.current_profile)) {
    return errors::ErrConfigInvalid{
        .custom = {fmt::format("invalid config: profile: {} does not exist",
                               Quote(cfg.current_profile))}}
        .ToError();
  }
  return Ok();
}

// Drops ASCII white space at both ends and keeps it inside: "\t ab c\n" becomes "ab c", and a text
// of nothing but blanks becomes empty.
std::string TrimSpace(std::string_view s) {
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Makes the one switch command that is offered under two parents, so `profiles use` and `use
// profile` cannot drift apart. The options object is shared with the run function and lives as
// long as it does; the factory is held by bare pointer and must outlive the command.
std::unique_ptr<cli::Command> UseCommand(utils::Factory& f, std::string use, std::string example) {
  auto o = std::make_shared<UseOptions>();
  o->factory = &f;
  auto cmd = std::make_unique<cli::Command>(std::move(use), "Switches to another profile");
  cmd->SetExample(std::move(example));
  cmd->SetPreRunE(utils::RequireName);
  // Copied while the command is built, so completion offers the profiles known at that moment and
  // does not look at the configuration again.
  std::vector<std::string> names = f.Config().ListProfiles();
  cmd->SetValidArgsFunction(
      [names](cli::Command&, const std::vector<std::string>&, std::string_view) {
        return cli::Completions{names, cli::kCompNoFileComp};
      });
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

// Completion of get and set: the path, then the signed-in user's workspaces.
cli::CompletionFunc PathCompletion(utils::Factory& f) {
  // The factory is captured by reference, so it must still exist when the shell asks for a
  // completion, long after this function has returned.
  return [&f](cli::Command&, const std::vector<std::string>& args, std::string_view) {
    if (args.empty()) return cli::Completions{{"current.workspace"}, cli::kCompNoFileComp};
    if (args.size() >= 2 && args[0] != "current.workspace") {
      return cli::Completions{{}, cli::kCompNoFileComp};
    }
    // The workspace names come from the signed-in user's record. A failed lookup is answered with
    // the error code, which keeps it apart from a user who simply has no workspaces.
    auto [who, sent] = f.Whoami();
    if (!sent) return cli::Completions{{}, cli::kCompError};
    return cli::Completions{who.workspaces, cli::kCompNoFileComp};
  };
}

// The run of a command with a --force of its own: the local flag, not the
// global one the run wrapper would copy.
template <class Options>
cli::RunFunc RunWithLocalForce(std::shared_ptr<Options> o) {
  return [o](cli::Command& self, const cli::Args& args) {
    // By now the flag parser has stored the command's own --force in the options. FillOptions
    // would replace it with the global flag, so the value is kept aside and put back before
    // Validate, since both Validate of delete and Run of configure decide by it.
    bool force = o->Force;
    utils::FillOptions(*o, self, args);
    o->Force = force;
    utils::CheckError(o->Validate());
    utils::CheckError(o->Run());
  };
}

}  // namespace

// Without the backslash a profile name with a dot would be read as two steps of the path:
// "prod.eu" has to become "prod\.eu" to stay one key.
std::string EscapeJSONPath(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '.' || c == '*' || c == '?') out += '\\';
    out += c;
  }
  return out;
}

// With the current profile "prod.eu", "current.workspace" becomes "profiles.prod\.eu.workspace".
// The part after the prefix is copied as typed, so it can reach nested fields. The dot belongs to
// the prefix: a bare "current" is returned unchanged.
std::string normalizeProfilePath(std::string_view path, std::string_view current_profile) {
  constexpr std::string_view kCurrent = "current.";
  if (!path.starts_with(kCurrent)) return std::string(path);
  return "profiles." + EscapeJSONPath(current_profile) + "." +
         std::string(path.substr(kCurrent.size()));
}

// Both checks come before the assignment, so a refused switch leaves the current profile as it
// was.
Result<void> UseProfile(utils::Factory& f, const std::string& name) {
  auto& cfg = f.Config();
  if (!cfg.HasProfile(name)) return Error("the profile does not exist");
  // A profile refers to its server by key. One whose key has no entry in the server table is
  // turned down here, as it would leave the following commands without an endpoint.
  if (!cfg.HasServer(cfg.GetProfile(name).server)) {
    return ProfileInvalid(name, "profile does not have a server endpoint");
  }
  // UpdateConfig saves the configuration in memory, so the new name has to be in place before the
  // call.
  cfg.current_profile = name;
  if (auto saved = f.UpdateConfig(); !saved) {
    return Wrapf(saved.error(), "trying to update your local tessary config");
  }
  f.Println("Successfully switched the profile to: {}", name);
  return Ok();
}

Result<void> UseOptions::Run() { return UseProfile(*factory, Name); }

// Joins each profile to its server entry and sign-in method, then leaves table or other output to
// the renderer.
Result<void> ListOptions::Run() {
  const auto& cfg = factory->Config();
  std::vector<ProfileRow> rows;
  for (const std::string& name : cfg.ListProfiles()) {  // sorted by byte order
    const auto& p = cfg.profiles.at(name);
    auto s = cfg.servers.find(p.server);
    // A profile whose server key has no entry is left out, so the list can be shorter than the set
    // of configured profiles.
    if (s == cfg.servers.end()) continue;
    rows.push_back({name, s->second.endpoint, p.workspace, cfg.GetProfileAuthMethod(name)});
  }
  // Asked of the client and not of the configuration, so a --profile override counts. The Active
  // column compares each row's name with it and shows "yes" on a match, "-" otherwise.
  std::string active = factory->Client().CurrentProfile();
  return render::Render()
      ->Writer(&factory->Writer())
      .Format(Output)
      .ShowHeaders(Headers)
      .Resource(render::FromStruct(rows))
      .Printer({render::Column("Profile", "name"), render::Column("Endpoint", "server"),
                render::Column("Default Workspace", "workspace", {render::Default("None")}),
                render::Column("Auth", "auth", {render::Default("None")}),
                render::Column("Active", "name", {render::IfEqualOr(active, "yes", "-")})})
      .Do();
}

// Asks the client, so a profile chosen by --profile for this one command is enough to pass.
Result<void> ShowOptions::Validate() {
  if (factory->Client().CurrentProfile().empty()) {
    return Error("no profile selected, use: $ tq profile use <name>");
  }
  return Ok();
}

Result<void> ShowOptions::Run() {
  const auto& cfg = factory->Config();
  if (!cfg.HasProfile(cfg.current_profile)) {
    return Errorf("profile: {} does not exist, $ tq profile use <name>", cfg.current_profile);
  }
  // The selected profile throughout (the --profile override included), so
  // name, endpoint and workspace describe one profile.
  std::string selected = factory->Client().CurrentProfile();
  // The keys are the names the columns below look up. If the server of the profile cannot be
  // resolved, a default Server stands in for it and the endpoint is shown as that default instead
  // of ending in an error.
  std::map<std::string, std::string> record{
      {"profile", selected},
      {"endpoint", cfg.GetServer(selected).value_or(client::config::Server{}).endpoint},
      {"workspace", cfg.GetProfile(selected).workspace}};
  return render::Render()
      ->Writer(&std::cout)
      .Format(Output)
      .ShowHeaders(Headers)
      .Resource(render::FromStruct(record))
      .Printer({render::Column("Profile", "profile"), render::Column("Endpoint", "endpoint"),
                render::Column("Default Workspace", "workspace")})
      .Do();
}

// With --force an unknown name passes; Run then has nothing to remove and still ends in success,
// so a script can repeat the deletion.
Result<void> DeleteOptions::Validate() {
  if (Name.empty()) return errors::ErrMissingName;
  if (!factory->Config().HasProfile(Name) && !Force) return errors::ErrProfileNotFound;
  return Ok();
}

Result<void> DeleteOptions::Run() {
  auto& cfg = factory->Config();
  if (cfg.HasProfile(Name)) {
    // The configuration must not go on naming a profile that is gone. Once cleared,
    // ValidateConfigPath refuses get and set until another profile is chosen.
    if (cfg.current_profile == Name) cfg.current_profile.clear();
    cfg.RemoveProfile(Name);
    TQ_TRY(factory->UpdateConfig());
  }
  factory->Println("Successfully removed the profile: {}", Name);
  return Ok();
}

// Checks what was given on the command line and settles the account type that Run acts on. An
// empty endpoint passes, because Run asks for it.
Result<void> ConfigureOptions::Validate() {
  if (Name.empty()) return errors::ErrMissingName;
  // The match is exact and comes before the token rule below, so an unknown --account is refused
  // even when a token was given too.
  if (std::find(std::begin(kAccountTypes), std::end(kAccountTypes), Account) ==
      std::end(kAccountTypes)) {
    return errors::ErrUnknownAccountType;
  }
  if (!Endpoint.empty() && !::tq::utils::url::IsValidURL(Endpoint))
    return Error("invalid api endpoint");
  // A given token decides the account type: `--account sso --token -` is handled as "token", and
  // Run then reads the token instead of pointing to `tq login`.
  if (!Token.empty()) Account = "token";
  return Ok();
}

// Collects the endpoint, creates the profile, makes it current, adds a token if the account needs
// one, and saves last.
Result<void> ConfigureOptions::Run() {
  auto& cfg = factory->Config();
  // Checked before any question is asked, so a taken name does not cost the user an answer. With
  // --force the existing profile goes on to CreateProfile under the same name.
  if (cfg.HasProfile(Name) && !Force) {
    return errors::ErrConflict{
        .custom = {"profile name is already taken, please choose another name"}}
        .ToError();
  }
  if (Endpoint.empty()) {
    TQ_ASSIGN_OR_RETURN(
        Endpoint,
        login::AskText(*factory, login::Question("Please enter the Tessary API URL: (e.g "
                                                 "https://api.tessary.example.com)",
                                                 std::string(kLocalAPI), "",
                                                 [](std::string_view answer) -> Result<void> {
                                                   if (answer.empty()) {
                                                     return Error(
                                                         "unexpected type passed to API validator");
                                                   }
                                                   // The same test Validate applies to --api-url, so a
                                                   // typed endpoint has to meet the same rule as a
                                                   // flag.
                                                   if (!::tq::utils::url::IsValidURL(answer)) {
                                                     return Errorf("invalid endpoint: {}", answer);
                                                   }
                                                   return Ok();
                                                 })));
  }
  while (!Endpoint.empty() && Endpoint.back() == '/') Endpoint.pop_back();
  // Any trailing slashes are gone by now, so the stored endpoint does not end in one. The save
  // follows the token step: if GetLocalAccountDetails fails, the function returns before
  // UpdateConfig is reached.
  cfg.CreateProfile(Name, Endpoint);
  cfg.current_profile = Name;
  if (Account == "token") TQ_TRY(GetLocalAccountDetails());
  if (auto saved = factory->UpdateConfig(); !saved) {
    return Wrapf(saved.error(), "trying to update your local $ tq profile configure <name>");
  }
  factory->Println("Successfully configured the profile to: {}", Name);
  // These two types have no credential yet, so the user is sent to the login command. A token
  // account had its credential stored above and needs no such step.
  if (Account == "sso" || Account == "basicauth") {
    factory->Println("Authenticate by running: $ tq login");
  }
  return Ok();
}

// Takes the token from one of three places: a prompt when none was given, standard input for "-",
// or the flag's own value. It then files the token under the profile name, which must already be
// set.
Result<void> ConfigureOptions::GetLocalAccountDetails() {
  if (Token.empty()) {
    // Masked: a token on the screen is a token in the scroll-back.
    TQ_ASSIGN_OR_RETURN(
        Token,
        login::AskText(*factory, login::Question("Please enter your API token (user/access token)",
                                                 "", "invalid api token", nullptr, true)));
  } else if (Token == "-") {
    // Reading from a pipe keeps the token out of the command line and the shell history. The read
    // is bounded by kMaxPipedToken.
    TQ_ASSIGN_OR_RETURN(std::string piped,
                        ::tq::utils::files::ReadFileOrStdin(factory->Stdin(), "-", kMaxPipedToken));
    // A command such as echo ends its output with a newline, which would otherwise become part of
    // the token.
    Token = TrimSpace(piped);
  }
  // The kind of token decides where it is stored; if it cannot be determined, the error is
  // returned and no entry is added.
  TQ_ASSIGN_OR_RETURN(bool exchange, auth::IsExchangeToken(Token));
  AuthInfo entry;
  if (exchange) {
    // An exchange token goes in as the refresh token of an identity, with the access token left
    // empty. Other tokens are stored directly in the entry's own token field.
    entry.identity = Identity{.refresh_token = Token, .token = ""};
  } else {
    entry.token = Token;
  }
  // Uses the same key as the profile, which is how the two belong together.
  factory->Config().AddAuthInfo(Name, std::move(entry));
  return Ok();
}

Result<void> GetOptions::Validate() { return ValidateConfigPath(*factory, Path); }

// Looks the path up in the configuration's JSON form, so its parts are JSON names and not C++
// members. A string is printed as it is; a value of another type that exists gives an empty line.
Result<void> GetOptions::Run() {
  const auto& cfg = factory->Config();
  TQ_ASSIGN_OR_RETURN(std::string doc, cfg.ToJSON());
  auto v = jsonpath::Get(doc, normalizeProfilePath(Path, cfg.current_profile));
  // Quotes the path as the user typed it, not the rewritten one.
  if (!v.Exists()) return Errorf("path {} not set", Quote(Path));
  // The value is data, never a format.
  factory->Println("{}", v.type == jsonpath::Type::kString ? v.str : std::string());
  return Ok();
}

Result<void> SetOptions::Validate() { return ValidateConfigPath(*factory, Path); }

// Edits the JSON form of the configuration and decodes the result back over the live one. The
// value is written as a JSON string, whatever it looks like: `5` is stored as "5".
Result<void> SetOptions::Run() {
  auto& cfg = factory->Config();
  std::string path = normalizeProfilePath(Path, cfg.current_profile);
  TQ_ASSIGN_OR_RETURN(std::string doc, cfg.ToJSON());
  TQ_ASSIGN_OR_RETURN(std::string updated, jsonpath::SetString(doc, path, Value));
  // An empty result means that the path could not be applied; it must not reach the decoder below.
  if (updated.empty()) return Errorf("path {} was not found configuration", Quote(Path));
  // Decoded and saved before the success line, so the line never
  // announces a change that did not happen.
  TQ_TRY(cfg.DecodeJSONOver(updated));
  // Decoding has changed the configuration in memory; this call makes the change last beyond the
  // present run.
  TQ_TRY(factory->UpdateConfig());
  factory->Println("Successfully updated the parameter {} in configuration", Quote(Path));
  return Ok();
}

// Puts each child in a block of its own. The options object made there is shared with the run
// function, which keeps it alive after the block ends; flags bound to its members rely on that
// too.
std::unique_ptr<cli::Command> NewCmdProfiles(utils::Factory& f) {
  auto cmd = std::make_unique<cli::Command>(
      "profiles", "Manage profiles, allowing you to switch, list, and show profiles");
  cmd->SetAliases({"profile"});
  cmd->SetLong(
      "Profiles store, configure and switch between several Tessary instances from one "
      "configuration, or between different identities (an administrator and a user) on one "
      "instance. `tq login` creates them; `tq profile configure` configures them by hand.");
  cmd->SetExample(
      "# Show the current profile\n$ tq profile\n\n"
      "# Show the profile in use\n$ tq profile show\n\n"
      "# List all the profiles\n$ tq profile list\n\n"
      "# Switch to another profile\n$ tq profile use <name>\n\n"
      "# Configure a new profile\n$ tq profile configure <name>\n\n"
      "# Remove a profile\n$ tq profile rm <name>\n\n"
      "# Set a value of the configuration\n$ tq profile set <path> <value>\n\n"
      "# Get a value of the configuration\n$ tq profile get <path>");
  cmd->SetRun(utils::RunHelp);
  // Read once here and copied into the closure, for the completion of delete.
  std::vector<std::string> names = f.Config().ListProfiles();
  auto complete_names = [names](cli::Command&, const std::vector<std::string>&, std::string_view) {
    return cli::Completions{names, cli::kCompNoFileComp};
  };

  {
    auto o = std::make_shared<ListOptions>();
    o->factory = &f;
    auto c = std::make_unique<cli::Command>(
        "list", "Lists all the profiles that have been configured so far");
    c->SetAliases({"ls"});
    c->SetRun(utils::DefaultRunFunc(o));
    cmd->AddCommand(std::move(c));
  }
  cmd->AddCommand(UseCommand(f, "use", "tq profile use <name>"));
  {
    auto o = std::make_shared<ShowOptions>();
    o->factory = &f;
    auto c = std::make_unique<cli::Command>("show", "Shows the profile currently in use");
    c->SetAliases({"sh"});
    c->SetExample("tq profile show");
    c->SetRun(utils::DefaultRunFunc(o));
    cmd->AddCommand(std::move(c));
  }
  {
    auto o = std::make_shared<DeleteOptions>();
    o->factory = &f;
    auto c = std::make_unique<cli::Command>("delete", "Removes a profile from configuration");
    c->SetAliases({"rm"});
    c->SetExample("tq profile delete <name>");
    // This flag has the name of the global --force and writes straight into the options, which is
    // why the command runs through RunWithLocalForce and not DefaultRunFunc.
    c->Flags().BoolVar(&o->Force, "force", "", false, "Force the deletion of the profile `BOOL`");
    c->SetValidArgsFunction(complete_names);
    c->SetRun(RunWithLocalForce(o));
    cmd->AddCommand(std::move(c));
  }
  {
    auto o = std::make_shared<ConfigureOptions>();
    o->factory = &f;
    auto c = std::make_unique<cli::Command>("configure", "Configures a new profile for you");
    c->SetAliases({"config"});
    c->SetExample("tq profile configure <name>");
    auto& fl = c->Flags();
    fl.BoolVar(&o->Force, "force", "", false,
               "If true, it overrides an existing profile with the same name");
    fl.StringVar(&o->Endpoint, "api-url", "a", "", "URL for the Tessary API endpoint `URL`");
    // The default leads to the hint about `tq login` at the end of Run, unless --token changes the
    // type in Validate.
    fl.StringVar(&o->Account, "account", "", "sso",
                 "Indicates the type of account for this profile `ACCOUNT`");
    fl.StringVar(&o->Token, "token", "", "",
                 "Authentication token for profile ('-' for stdin) `TOKEN`");
    (void)c->RegisterFlagCompletionFunc(
        "account", [](cli::Command&, const std::vector<std::string>&, std::string_view) {
          // Built from the table that Validate checks against, so a suggested type is also an
          // accepted one.
          return cli::Completions{{std::begin(kAccountTypes), std::end(kAccountTypes)},
                                  cli::kCompNoFileComp};
        });
    c->SetRun(RunWithLocalForce(o));
    cmd->AddCommand(std::move(c));
  }
  {
    auto o = std::make_shared<SetOptions>();
    o->factory = &f;
    auto c = std::make_unique<cli::Command>(
        "set", "Lets you set various options within the current selected profile");
    c->SetLong(
        "Sets an individual value in a tessary configuration file.\n\n"
        "Paths are dot-delimited; each part is an attribute name or a map key, for example "
        "profiles.local.server.");
    c->SetExample(
        "# Set the server of a profile\n$ tq profile set profiles.local.server local\n\n"
        "# Set the default workspace of the current profile\n"
        "$ tq profile set current.workspace dev");
    c->SetValidArgsFunction(PathCompletion(f));
    // Fills the two fields by position. A missing path becomes empty and is refused by Validate; a
    // missing value also becomes empty but passes, so `set <path>` alone writes an empty string.
    c->SetRun([o](cli::Command&, const cli::Args& args) {
      o->Path = args.size() > 0 ? args[0] : "";
      o->Value = args.size() > 1 ? args[1] : "";
      utils::CheckError(o->Validate());
      utils::CheckError(o->Run());
    });
    cmd->AddCommand(std::move(c));
  }
  {
    auto o = std::make_shared<GetOptions>();
    o->factory = &f;
    auto c = std::make_unique<cli::Command>(
        "get", "Lets you get values within the current selected profile");
    c->SetLong(
        "Get an individual value in a Tessary configuration file.\n\n"
        "Paths are dot-delimited; each part is an attribute name or a map key, for example "
        "profiles.local.server.");
    c->SetExample(
        "# The server of a profile\n$ tq profile get profiles.local.server\n\n"
        "# The default workspace of the current profile\n$ tq profile get current.workspace");
    c->SetValidArgsFunction(PathCompletion(f));
    // Reads the first argument as the path and ignores further ones; with none, the empty path is
    // refused by Validate.
    c->SetRun([o](cli::Command&, const cli::Args& args) {
      o->Path = args.size() > 0 ? args[0] : "";
      utils::CheckError(o->Validate());
      utils::CheckError(o->Run());
    });
    cmd->AddCommand(std::move(c));
  }
  return cmd;
}

std::unique_ptr<cli::Command> NewCmdUseProfile(utils::Factory& f) {
  return UseCommand(f, "profile", "tq use profile <name>");
}

}  // namespace tq::cmd::profiles
