/*
 * Signs a user in to a server profile and out of it again. Validate settles the profile name and
 * has to come before Run, which reads it back from the client. Run then makes sure the shared
 * config has an endpoint and a credentials entry, and hands over to a password, static-token or
 * browser sign-in, each of which stores its credentials and saves the config. The default
 * workspace and the switch of current profile follow only after that succeeds. The command
 * builders at the end bind flags to the option objects that carry these choices.
 */
#include "cli/pkg/cmd/tq/login/login.h"

#include <fmt/color.h>

#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/tq/login/callback.h"
#include "cli/pkg/cmd/tq/login/questions.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "lib/os/browser.h"
#include "pkg/client/errors.h"
#include "pkg/utils/files/files.h"
#include "pkg/utils/jwt/jwt.h"
#include "pkg/utils/url/url.h"

namespace tq::cmd::login {
namespace {

using apiserver::types::IssuedToken;
using apiserver::types::LocalUser;
using client::config::AuthInfo;
using client::config::Identity;
using client::config::OIDC;

constexpr std::string_view kLocalAPI = "http://localhost:10080";
constexpr std::string_view kDocsURL = "https://docs.tessary.io/cli";

// One trailing line end of a piped password is the pipe's, not the
// password's.
std::string TrimOneLineEnd(std::string s) {
  // The two-character ending is tested first, since the "\n" test also matches it and would leave
  // the "\r" in the password. Only one ending goes: "pw\n\n" becomes "pw\n".
  if (s.ends_with("\r\n")) {
    s.resize(s.size() - 2);
  } else if (s.ends_with("\n")) {
    s.pop_back();
  }
  return s;
}

// Runs on the answer to the endpoint question, so a malformed URL is refused before a profile is
// created from it.
Result<void> ValidateEndpointAnswer(std::string_view answer) {
  if (answer.empty()) return Error("unexpected type passed to API validator");
  if (!::tq::utils::url::IsValidURL(answer)) return Error("invalid endpoint url");
  return Ok();
}

}  // namespace

std::string ProfileNameFromEndpoint(std::string_view endpoint) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (endpoint.starts_with(scheme)) {
      endpoint.remove_prefix(scheme.size());
      if (endpoint.starts_with("api-")) endpoint.remove_prefix(4);
      break;
    }
  }
  std::string out;
  for (char c : endpoint) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-') {
      out += c;
    }
  }
  return out;
}

// An explicit name wins over one derived from the endpoint; with neither, the client's current
// profile stays in force.
Result<void> LoginOptions::Validate() {
  auto& c = factory->Client();
  if (!Name.empty()) {
    c.OverrideProfile(Name);
  } else if (!Endpoint.empty()) {
    std::string name = ProfileNameFromEndpoint(Endpoint);
    c.OverrideProfile(name);
    factory->Progress().Step(
        "Using profile name {} (use `tq login NAME -a API` to choose a custom profile name)", name);
  }
  if (c.CurrentProfile().empty()) return Error("please specify a name for the profile");
  // Giving both values implies a local login, so Run neither uses a static token nor asks the
  // server for its methods.
  if (!Username.empty() && !Password.empty()) LocalUser = true;
  return Ok();
}

Result<void> LoginOptions::Run() {
  auto& cfg = factory->Config();
  const std::string p = factory->Client().CurrentProfile();
  // Everything up to the sign-in lives in memory only: a failed sign-in
  // leaves the file as it was.
  const bool has_profile = cfg.HasProfile(p);
  // An endpoint is needed when either the profile or its server entry is absent; one given by flag
  // avoids the question, and is the only way through in non-interactive mode.
  if ((!has_profile || !cfg.HasServer(p)) && Endpoint.empty()) {
    if (NonInteractive) {
      return Error("must set API with -a for non-interactive login without an existing profile");
    }
    TQ_ASSIGN_OR_RETURN(Endpoint,
                        AskText(*factory, Question("Please enter the Tessary API (e.g "
                                                   "https://api.tessary.example.com)",
                                                   std::string(kLocalAPI), "Invalid endpoint",
                                                   ValidateEndpointAnswer)));
  }
  if (!cfg.HasProfile(p)) cfg.CreateProfile(p, Endpoint);
  if (!cfg.HasAuthInfo(p)) cfg.AddAuthInfo(p, AuthInfo{});
  // Covers a profile that already existed but has no server or points elsewhere: the given
  // endpoint replaces the stored one. Without a given endpoint the stored one is kept.
  if (!Endpoint.empty()) {
    auto server = cfg.GetServer(p);
    if (!server || server->endpoint != Endpoint) cfg.CreateProfile(p, Endpoint);
  }

  // The order is the precedence: a local login beats a static token, and the server is asked what
  // it supports only when neither was chosen.
  if (LocalUser) {
    TQ_TRY(RunIDAuth());
  } else if (!Token.empty()) {
    TQ_TRY(RunToken());
  } else {
    std::vector<std::string> methods;
    auto req = factory->ClientWithEndpoint("/login/methods");
    auto sent = req.Unauthenticated().Result(&methods).Get().Error();
    if (!sent) {
      const auto* api = client::AsAPIError(sent.error());
      // A 404 means the server does not offer this endpoint, and the browser sign-in is tried
      // instead. Any other failure, including one that is not an API error, ends the login.
      if (api == nullptr || api->code != 404) return sent.error();
      TQ_TRY(RunOAuth());
    } else if (std::find(methods.begin(), methods.end(), "openid") != methods.end()) {
      TQ_TRY(RunOAuth());
    } else {
      // A list without "openid", even an empty one, leads to the username and password login.
      TQ_TRY(RunIDAuth());
    }
  }

  // A workspace already set on the profile is kept, so the lookup and its question are skipped on
  // later logins.
  if (cfg.GetProfile(p).workspace.empty()) TQ_TRY(SetupDefaultWorkspace(p));

  if (cfg.current_profile != p) {
    if (NoProfileChange) {
      factory->Progress().Warn(
          "Current Tessary profile is {} and --no-profile-change specified - use `tq --profile {}` "
          "to use this profile",
          cfg.current_profile, p);
    } else {
      cfg.current_profile = p;
      // The sign-in saved the config before current_profile changed, so the switch needs a save of
      // its own.
      TQ_TRY(factory->UpdateConfig());
    }
  }
  factory->Println(
      "{} Welcome to Tessary - Visit Tessary Docs for information on using the CLI: {}",
      utils::IconGood, fmt::format(fmt::fg(fmt::terminal_color::yellow), "{}", kDocsURL));
  return Ok();
}

// Works on the credentials entry inside the config through a pointer, so the new identity is part
// of what UpdateConfig saves. That identity is assigned only after the server has accepted the
// login.
Result<void> LoginOptions::RunIDAuth() {
  auto& cfg = factory->Config();
  const std::string p = factory->Client().CurrentProfile();
  const std::string user = cfg.GetProfile(p).user;
  AuthInfo* entry = cfg.HasProfile(p) ? cfg.FindAuthInfo(user) : nullptr;
  AuthInfo scratch;
  // Gives the code below an entry to work on when the lookup finds none, so it needs no further
  // null checks.
  if (entry == nullptr) entry = &scratch;
  if (!entry->identity) entry->identity.emplace();

  std::string default_user;
  // The username in the previous token is offered as the default answer. A token that cannot be
  // parsed only costs that default and does not stop the login.
  if (!entry->identity->token.empty()) {
    if (auto claims = ::tq::utils::jwt::NewClaimsFromRawToken(entry->identity->token);
        claims.ok()) {
      default_user = claims->GetPreferredUsername().value_or("");
    }
  }
  // The username has to be settled before the password, because the password prompt shows it.
  if (Username.empty()) {
    if (NonInteractive) return Error("must specify username for non-interactive local login");
    TQ_ASSIGN_OR_RETURN(Username, AskText(*factory, Question("Please enter your username",
                                                             default_user, "Invalid username")));
  }
  if (Password.empty()) {
    if (NonInteractive) return Error("must specify password for non-interactive local login");
    TQ_ASSIGN_OR_RETURN(Password,
                        AskText(*factory, Question("Please confirm password for " + Username, "",
                                                   "Invalid password", nullptr, true)));
  } else if (Password == "-") {
    TQ_ASSIGN_OR_RETURN(std::string piped,
                        ::tq::utils::files::ReadFileOrStdin(
                            factory->Stdin(), "-", ::tq::utils::files::kMaxSecretInputSize));
    Password = TrimOneLineEnd(std::move(piped));
  }

  IssuedToken issued;
  auto req = factory->ClientWithEndpoint("/login");
  // The payload type is written in full because inside this class LocalUser names the bool option,
  // which hides the type alias.
  auto sent = req.Unauthenticated()
                  .Payload(apiserver::types::LocalUser{.username = Username, .password = Password})
                  .Result(&issued)
                  .Post()
                  .Error();
  if (!sent) {
    // Only a 401 is reworded as a credentials problem; other failures keep their own text so that,
    // say, a network error is not mistaken for a wrong password.
    const auto* api = client::TopAPIError(sent.error());
    if (api != nullptr && api->code == 401) {
      return Error("authentication denied, please recheck your credentials");
    }
    return sent.error();
  }
  // The whole identity is replaced, so no refresh token of the previous login survives beside the
  // new token.
  entry->identity = Identity{.refresh_token = issued.refresh_token, .token = issued.token};
  return factory->UpdateConfig();
}

// Stores the given token without sending a request here, so a bad one shows up only when it is
// used. It is written both to the identity and to the entry's own token field, and logout clears
// both.
Result<void> LoginOptions::RunToken() {
  auto& cfg = factory->Config();
  const std::string p = factory->Client().CurrentProfile();
  AuthInfo* entry = cfg.HasProfile(p) ? cfg.FindAuthInfo(cfg.GetProfile(p).user) : nullptr;
  AuthInfo scratch;
  if (entry == nullptr) entry = &scratch;
  if (!entry->identity) entry->identity.emplace();
  entry->identity->token = Token;
  entry->token = Token;
  return factory->UpdateConfig();
}

// The listener must exist before the browser opens, because the system picks its port and the URL
// carries it. The call then blocks until the first callback outcome or callback_limit.
Result<void> LoginOptions::RunOAuth() {
  auto& cfg = factory->Config();
  const std::string p = factory->Client().CurrentProfile();
  TQ_ASSIGN_OR_RETURN(auto listener, CallbackListener::Listen());
  std::string endpoint = cfg.GetServer(p).value_or(client::config::Server{}).endpoint;
  factory->Println("{} Attempting to authenticate to Tessary: {} [{}]\n", utils::IconWaiting,
                   endpoint, p);
  std::string url = endpoint + "/oauth/authorize?redirect_url=http://localhost:" +
                    std::to_string(listener->Port());
  if (auto opened = os::OpenBrowser(url); !opened) {
    return Wrapf(opened.error(), "trying to open web browser, error");
  }
  Clock& clock = this->clock != nullptr ? *this->clock : RealClock();
  TQ_ASSIGN_OR_RETURN(LoginResponse answer, listener->Wait(clock, callback_limit));
  // The answer is in hand, so the port is closed now and not held open while the config is saved.
  listener.reset();

  // Starts from an empty entry and replaces the stored one whole, so credentials of another kind
  // from an earlier login do not linger beside the new ones.
  AuthInfo entry;
  if (answer.oidc_response) {
    const auto& o = *answer.oidc_response;
    entry.oidc = OIDC{.access_token = o.access_token,
                      .authorize_url = o.authorization_url,
                      .client_id = o.client_id,
                      .client_secret = o.client_secret,
                      .id_token = o.id_token,
                      .refresh_token = o.refresh_token,
                      .token_url = o.token_endpoint_url};
  } else if (answer.issued_token) {
    entry.identity = Identity{.refresh_token = answer.issued_token->refresh_token,
                              .token = answer.issued_token->token};
  }
  cfg.auth_infos[p] = std::move(entry);
  if (auto saved = factory->UpdateConfig(); !saved) {
    return Wrapf(saved.error(), "trying to update the client configuration");
  }
  return Ok();
}

// Does nothing for a user without workspaces. A sole workspace is taken without asking, and in
// non-interactive mode so is the first of several: "dev" from "dev", "prod".
Result<void> LoginOptions::SetupDefaultWorkspace(const std::string& profile) {
  auto [who, sent] = factory->Whoami();
  TQ_TRY(sent);
  if (who.workspaces.empty()) return Ok();
  auto* prof = factory->Config().FindProfile(profile);
  if (who.workspaces.size() == 1 || NonInteractive) {
    if (prof != nullptr) prof->workspace = who.workspaces.front();
    return factory->UpdateConfig();
  }
  auto picked = AskChoice(
      *factory, "You are a member of multiple workspaces, do you want a default workspace?",
      who.workspaces);
  if (!picked) {
    // The credentials are already saved at this point, so breaking off this optional question does
    // not fail the login.
    if (IsInterruptOrEOF(picked.error())) return Ok();
    return picked.error();
  }
  // An empty choice declines a default. The profile's workspace stays empty, so the next login
  // asks again.
  if (picked->empty()) return Ok();
  if (prof != nullptr) prof->workspace = *picked;
  return factory->UpdateConfig();
}

// Removes credentials only; the profile stays for a later login. A profile with no credentials
// entry still counts as a successful logout, while an unknown name is an error.
Result<void> LogoutOptions::Run() {
  auto& cfg = factory->Config();
  std::string name = Name.empty() ? factory->Client().CurrentProfile() : Name;
  if (!cfg.HasProfile(name)) return errors::ErrProfileNotFound;
  if (AuthInfo* entry = cfg.FindAuthInfo(cfg.GetProfile(name).user)) {
    // Every kind of credentials goes: one left behind would keep the user
    // signed in behind "Logout successful".
    entry->identity.reset();
    entry->token.reset();
    entry->oidc.reset();
  }
  TQ_TRY(factory->UpdateConfig());
  factory->Println("Logout successful");
  return Ok();
}

std::unique_ptr<cli::Command> NewCmdLogin(utils::Factory& f) {
  // The flags below keep raw pointers into this object, so it must live as long as they can be
  // parsed; the run function receives it as a shared pointer. The factory is held by plain pointer
  // and has to outlive the command.
  auto o = std::make_shared<LoginOptions>();
  o->factory = &f;
  auto cmd = std::make_unique<cli::Command>(
      "login", "Authenticate yourself and retrieve a token for Tessary");
  cmd->SetLong(
      "Used to log in to an instance of Tessary, by default using your currently selected "
      "profile.");
  cmd->SetExample(
      "# Log in to the currently selected profile\n"
      "$ tq login\n\n"
      "# Create a profile for an API host and log in to it\n"
      "$ tq login NAME -a https://api.tessary.example.com");
  auto& fl = cmd->Flags();
  fl.StringVar(&o->Endpoint, "api-url", "a", "", "Specify the tessary API server to login");
  fl.BoolVar(&o->LocalUser, "local", "l", false, "Indicates we are using a local login");
  fl.StringVar(&o->Username, "username", "u", "", "Username used for local login");
  fl.StringVar(&o->Password, "password", "p", "", "Password used for local login");
  fl.BoolVar(&o->NonInteractive, "non-interactive", "", false, "Non-interactive mode");
  fl.BoolVar(&o->NoProfileChange, "no-profile-change", "", false,
             "Leave current TQ profile selected even if the login has used a different profile");
  fl.StringVar(&o->Token, "token", "", "", "Static token for authentication").SetHidden();
  fl.BoolVar(&o->Force, "force", "f", true, "Ignored - this is now the only behaviour").SetHidden();
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

std::unique_ptr<cli::Command> NewCmdLogout(utils::Factory& f) {
  auto o = std::make_shared<LogoutOptions>();
  o->factory = &f;
  auto cmd = std::make_unique<cli::Command>(
      "logout", "Deletes the login credentials from the current or selected profile");
  cmd->SetExample("tq logout [name]");
  // The names are read once, when the command is built, and the lambda keeps its own copy because
  // it runs after this function has returned.
  std::vector<std::string> profiles = f.Config().ListProfiles();
  cmd->SetValidArgsFunction(
      [profiles](cli::Command&, const std::vector<std::string>&, std::string_view) {
        return cli::Completions{profiles, cli::kCompNoFileComp};
      });
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::login
