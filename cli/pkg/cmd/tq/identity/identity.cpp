/*
 * Builds the create, delete and get commands for user identities and holds the password update
 * they share with other callers. Each builder fills an options record, binds flags to its fields
 * and hands it to DefaultRunFunc; the record's Run then does the work through a request on the
 * "identity" resource row. Setting a password goes from BasicAuthOptions::Run, which collects and
 * checks it, to SetUserPassword, which sends it. The records keep plain pointers to the factory or
 * its client, so the factory must outlive the commands.
 */
#include "cli/pkg/cmd/tq/identity/identity.h"

#include <istream>
#include <iterator>

#include "cli/pkg/cmd/utils/choice.h"
#include "cli/pkg/cmd/utils/get_row.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "cli/pkg/cmd/utils/request.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "cli/pkg/cmd/utils/run.h"
#include "lib/base/strings.h"
#include "lib/json/json.h"
#include "pkg/utils/files/files.h"
#include "pkg/utils/random/random.h"
#include "pkg/utils/render/render.h"

namespace tq::cmd::identity {
namespace {

namespace render = ::tq::utils::render;

constexpr std::string_view kInvalidPassword = "Invalid password";

// Prompt validator: the answer must hold a std::string with at least one character that is not
// white space. It only judges the text, so a typed password keeps its outer spaces, unlike one
// read from standard input.
Result<void> NotBlank(const std::any& answer) {
  const auto* s = std::any_cast<std::string>(&answer);
  if (s == nullptr || strings::TrimSpace(*s).empty()) return Error(std::string(kInvalidPassword));
  return Ok();
}

struct DeleteIdentityOptions : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  std::string Name;
  std::string kind;

  Result<void> Run() override {
    if (Name.empty()) {
      auto [who, err] = f->Whoami();
      TQ_TRY(err);
      Name = who.username;
    }
    utils::Resource row = f->Resources().MustLookup("identity");
    auto req = f->ClientWithResource(row);
    // The kind doubles as the last part of the request path, so it must be spelled as the server's
    // subresource, such as "sso" or "basicauth".
    TQ_TRY(req.Name(Name).SubResource(kind).Delete().Error());
    f->Println("Successfully removed the {} identity for {}", kind, Name);
    return Ok();
  }
};

struct GetIdentityOptions : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  bool All = false;
  std::string Output;
  bool Headers = true;

  Result<void> Run() override {
    // Asked even when All is set, so a failed identity lookup ends both forms of the command.
    auto [who, err] = f->Whoami();
    TQ_TRY(err);
    utils::Resource row = f->Resources().MustLookup("identity");
    auto req = f->ClientWithResource(row);
    // With All the request names no object and covers the whole collection; otherwise it is
    // narrowed to the caller's own name.
    if (All) {
      req.Parameters({client::QueryParameter("all", "true")});
    } else {
      req.Name(who.username).Parameters({client::QueryParameter("all", "false")});
    }
    json::Value list;
    TQ_TRY(req.Result(&list).Get().Error());
    // The answer is turned back into JSON text because RenderAnswer works from text, not from the
    // parsed value.
    TQ_ASSIGN_OR_RETURN(std::string text, json::Marshal(list));
    return utils::RenderAnswer(f->Writer(), std::move(text),
                               {render::Column("Username", "spec.subject.name||spec.username"),
                                render::Column("Account Type", "spec.accountType")},
                               Output, Headers, true);
  }
};

}  // namespace

// Sends whatever password it is given without checking it, so callers must reject an empty one
// first, as BasicAuthOptions::Run does.
Result<void> SetUserPassword(client::Interface& c, const std::string& username,
                             const std::string& password) {
  // The old password goes out as an empty string, not left out, so the body has the same three
  // keys on each call.
  json::Value payload = {{"oldPassword", ""}, {"password", password}, {"username", username}};
  TQ_ASSIGN_OR_RETURN(std::string body, json::Marshal(payload));
  auto row = utils::LookupResource("identity");
  if (!row) return row.error();
  auto req = utils::ClientWithResource(c, *row);
  // The path takes the object name derived from the user name, while the body carries the user
  // name as given.
  auto sent = req.Name(::tq::utils::random::UserObjectName(username))
                  .SubResource("basicauth")
                  .RawPayload(body)
                  .Update()
                  .Error();
  if (!sent) return sent.error().Wrap("failed to set password");
  return Ok();
}

// Settles the user name first, since both prompts show it, then gets the password from one of two
// sources and sends it. An error at any step returns before the request is made.
Result<void> BasicAuthOptions::Run() {
  if (Username.empty()) {
    // A caller that leaves whoami unset must fill in Username; the check turns a call on an empty
    // std::function, which would throw, into an error.
    if (!whoami) return Error("no user name given");
    auto [who, err] = whoami();
    TQ_TRY(err);
    Username = who.username;
  }
  // The size limit bounds what is read into memory. Trimming drops the newline that echo adds, so
  // "abc\n" becomes "abc", but it also drops spaces meant as part of the password.
  if (PassStdin) {
    TQ_ASSIGN_OR_RETURN(std::string text,
                        ::tq::utils::files::ReadAllLimited(
                            input(), "standard input", ::tq::utils::files::kMaxSecretInputSize));
    Password = std::string(strings::TrimSpace(text));
  } else {
    std::string confirm;
    utils::Prompt first;
    first.Id = "Please set the password for " + Username;
    // In a printf format "%.0s" consumes a string argument and prints none of it, which keeps the
    // rejected input out of the message.
    first.ErrMsg = std::string(kInvalidPassword) + "%.0s";
    first.Value = &Password;
    first.Mask = true;
    first.Validate = NotBlank;
    TQ_TRY(first.Do());
    // The copy keeps the masking and the validator. Value must be pointed at confirm, or the
    // second answer would overwrite Password and be compared with an empty string.
    utils::Prompt second = first;
    second.Id = "Please confirm password for " + Username;
    second.Value = &confirm;
    TQ_TRY(second.Do());
    if (Password != confirm) return Error("passwords do not match");
  }
  // An empty password would leave the account open to anyone.
  if (Password.empty()) return Error(std::string(kInvalidPassword));
  TQ_TRY(SetUserPassword(*c, Username, Password));
  r.Success("Successfully set password for user");
  return Ok();
}

std::unique_ptr<cli::Command> NewCmdCreateIdentity(utils::Factory& f) {
  auto cmd = std::make_unique<cli::Command>("identity", "Creates one or more identities");
  cmd->SetExample("tq create identity <type> [options]");
  cmd->SetRun(utils::RunHelp);

  // The flags below write straight into this record, so it has to live as long as the command
  // does.
  auto o = std::make_shared<BasicAuthOptions>();
  utils::Factory* fp = &f;
  o->whoami = [fp] { return fp->Whoami(); };
  o->c = &f.Client();
  o->r = f.Progress();
  // Wrapped in a function so that the stream is fetched from the factory when the command runs,
  // not while the command tree is being built.
  o->input = [fp]() -> std::istream& { return fp->Stdin(); };
  auto basic = std::make_unique<cli::Command>("basicauth", "Create a basicauth identity");
  basic->SetLong(
      "Tessary supports several identities per user: single sign-on, an API token or a local "
      "user name and password (basicauth), depending on how the platform is configured. For a "
      "local user an administrator must first create the user and set the password.");
  basic->SetExample(
      "# Set the password of a user, read from standard input:\n"
      "$ echo \"$PASSWORD\" | tq create identity basicauth -u <user> -p\n\n"
      "# Update the password of the user who is logged in:\n$ tq create identity basicauth\n\n"
      "# Users update their own identity the same way:\n"
      "$ echo \"$PASSWORD\" | tq create identity basicauth -p");
  auto& flags = basic->Flags();
  flags.StringVar(&o->Username, "username", "u", "",
                  "Username you are updating the identity for (defaults to current) `USERNAME`");
  // A switch, not a value: -p selects standard input as the source, and the password itself never
  // appears as a flag value.
  flags.BoolVar(&o->PassStdin, "password", "p", false, "Read the password from stdin `BOOL`");
  (void)basic->RegisterFlagCompletionFunc("username",
                                          utils::AutoCompleteResourceNames(f.ClientPtr(), "user"));
  basic->SetRun(utils::DefaultRunFunc(o));
  cmd->AddCommand(std::move(basic));
  return cmd;
}

std::unique_ptr<cli::Command> NewCmdDeleteIdentity(utils::Factory& f) {
  auto cmd = std::make_unique<cli::Command>("identity", "Deletes one or more identities");
  cmd->SetExample("tq delete identity <type> [options]");
  cmd->SetRun(utils::RunHelp);
  struct Child {
    const char* kind;
    const char* short_text;
  };
  // Each child gets a record of its own; a shared one would leave both commands with the kind set
  // last.
  for (const Child& child :
       {Child{"sso", "Deletes an external identity from a tessary managed user"},
        Child{"basicauth", "Deletes a locally managed identity"}}) {
    auto o = std::make_shared<DeleteIdentityOptions>();
    o->f = &f;
    o->kind = child.kind;
    auto sub = std::make_unique<cli::Command>(child.kind, child.short_text);
    sub->SetExample(fmt::format("tq delete identity {} [name]", child.kind));
    utils::Factory* fp = &f;
    // Offers user names, not identity names, because an identity is addressed through its user. A
    // failed lookup yields no suggestions and the error code.
    sub->SetValidArgsFunction(
        [fp](cli::Command&, const std::vector<std::string>&, std::string_view) {
          auto names = fp->Resources().LookupResourceNames("user", "");
          if (!names) return cli::Completions{{}, cli::kCompError};
          return cli::Completions{*names, cli::kCompNoFileComp};
        });
    sub->SetRun(utils::DefaultRunFunc(o));
    cmd->AddCommand(std::move(sub));
  }
  return cmd;
}

std::unique_ptr<cli::Command> NewCmdGetIdentity(utils::Factory& f) {
  auto o = std::make_shared<GetIdentityOptions>();
  o->f = &f;
  auto cmd = std::make_unique<cli::Command>("identity", "Retrieves user identities");
  cmd->SetAliases({"identities"});
  cmd->SetExample("tq get identities [options]");
  cmd->Flags().BoolVar(&o->All, "all", "", false,
                       "Retrieve all identities, not just your own `BOOL`");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::identity
