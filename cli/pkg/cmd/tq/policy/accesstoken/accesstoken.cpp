/*
 * Creates an access token, or issues a new secret for an existing one, and prints the secret in
 * the form the user chose. The platform and workspace commands share one options type, and its
 * global flag selects the resource, the namespace and the texts. Run first makes sure that the
 * token object exists, then generateToken requests the secret in a separate call and prints it as
 * variables, as the bare token or as a configuration file. A dry run ends before that second call,
 * so it produces no secret.
 */
#include "cli/pkg/cmd/tq/policy/accesstoken/accesstoken.h"

#include <functional>
#include <ostream>
#include <sstream>

#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/utils/choice.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "cli/pkg/cmd/utils/request.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "cli/pkg/cmd/utils/run.h"
#include "lib/json/json.h"
#include "pkg/apis/core/v1alpha1/object.h"
#include "pkg/utils/render/render.h"

namespace tq::cmd::policy::accesstoken {
namespace {

namespace render = ::tq::utils::render;
using client::config::Config;

constexpr std::string_view kOrgAPIVersion = "org.corvane.io/v2beta1";

// Takes JSON text and writes it as YAML. The text is moved into the callback, which thereby owns
// it while the renderer runs.
Result<void> PrintYAML(std::ostream* w, std::string text) {
  return render::Render()
      ->Writer(w)
      .Format("yaml")
      .Resource([text = std::move(text)]() -> Result<std::string> { return text; })
      .Do();
}

// The server address of the profile in use; empty when it has none.
std::string ProfileEndpoint(client::Interface& c) {
  const Config& cfg = c.Config();
  std::string profile = c.CurrentProfile();
  // The profile is looked up by name only after this test. A profile that names a server missing
  // from the configuration also ends in an empty address below.
  if (!cfg.HasProfile(profile)) return "";
  auto server = cfg.GetServer(cfg.GetProfile(profile).server);
  return server ? server->endpoint : "";
}

// Tells a user who left the prompt, by an interrupt or the end of input, from a prompt that
// failed.
bool Abandoned(const Error& err) {
  return Is(err, term::ErrInterrupt) || Is(err, term::ErrEndOfInput);
}

struct CreateAccessTokenOptions : utils::DefaultHandler {
  client::Interface* c = nullptr;
  std::ostream* w = nullptr;
  utils::CliProgressReporter r{nullptr};
  std::function<Config&()> conf;
  std::string Name;
  utils::WorkspaceKey Workspace;
  bool ShowConfig = false;
  bool ShowToken = false;
  std::string Description;
  bool ResetToken = false;
  bool DryRun = false;
  bool NonInteractive = false;
  bool NoWait = false;
  std::string Output;
  // Decides between a platform token and a workspace token. When it is true, Workspace is not
  // required and is left out of the object and the output.
  bool global = false;

  Result<void> Validate() override {
    if (!global && Workspace.empty()) return Error(errors::ErrWorkspaceRequired);
    return Ok();
  }

  // Returns a new request at each call, so a name or payload set for one step does not carry over
  // into the next. The value() calls rely on both resource names being known to the lookup.
  client::RestInterface getClient() const {
    if (global) {
      return utils::ClientWithResource(*c, utils::LookupResource("PlatformAccessToken").value());
    }
    return utils::ClientWithWorkspaceResource(
        *c, Workspace, utils::LookupResource("WorkspaceAccessToken").value());
  }

  // Builds the object to create. With workspace "dev" the namespace is "ws-dev"; a platform token
  // gets none. The spec is present even when it is empty, and the description is added just when
  // there is one.
  json::Value renderToken() const {
    json::Value token = {{"apiVersion", kOrgAPIVersion},
                         {"kind", global ? "PlatformAccessToken" : "WorkspaceAccessToken"},
                         {"metadata", {{"name", Name}}},
                         {"spec", json::Value::object()}};
    if (!global) token["metadata"]["namespace"] = "ws-" + Workspace.Key();
    if (!Description.empty()) token["spec"]["description"] = Description;
    return token;
  }

  Result<void> Run() override {
    auto exists = getClient().Name(Name).Exists();
    if (!exists) return std::move(exists).error();
    // Comes before the dry-run branches, so a dry run for an existing name is refused as well
    // unless --reset-token is given.
    if (*exists && !ResetToken) {
      return Error(
          "access token already exists with specified name - if you need to reset the token, "
          "re-run with --reset-token");
    }
    if (!*exists) {
      // Asked for new tokens alone, since a reset keeps the stored description. The question comes
      // before the dry run, so that the printed object includes the answer.
      if (Description.empty() && !NonInteractive) {
        utils::Choice q;
        q.Label = "Access token description (optional):";
        auto answer = q.Run();
        if (!answer) {
          // Leaving the prompt counts as a cancellation, not an error; at this point nothing has
          // been created.
          if (Abandoned(answer.error())) return Ok();
          return std::move(answer).error();
        }
        Description = (*answer)->Value;
      }
      TQ_ASSIGN_OR_RETURN(std::string body, json::Marshal(renderToken()));
      if (DryRun) return PrintYAML(w, body);
      auto req = getClient();
      TQ_TRY(req.RawPayload(body).Create().Error());
    } else if (DryRun) {
      // A new secret would invalidate the one in use: a dry run shows the
      // token as it stands and asks for nothing.
      auto req = getClient();
      json::Value current;
      TQ_TRY(req.Name(Name).Result(&current).Get().Error());
      TQ_ASSIGN_OR_RETURN(std::string body, json::Marshal(current));
      return PrintYAML(w, body);
    }
    // Introduces the variables printed below. With --show-config or --show-token it is left out,
    // because that output is meant to be redirected or captured as it is.
    if (!NonInteractive && !ShowConfig && !ShowToken) {
      r.Success("The following secrets can be used within your chosen CI");
    }
    // Reached both after a creation and for a reset. If this call fails after a creation, the
    // token object remains, and a repeated run needs --reset-token to get past the existence
    // check.
    auto done = generateToken();
    if (!done) return done.error().Wrap("trying to generate token");
    return Ok();
  }

  // Posts to the "token" subresource of the named object and reads the secret from the answer.
  // Each call asks for a new secret, so it runs once per command. If both output switches are set,
  // the configuration file wins over the raw token.
  Result<void> generateToken() {
    std::string secret;
    auto req = getClient();
    TQ_TRY(req.Name(Name).SubResource("token").Result(&secret).Post().Error());
    std::string endpoint = ProfileEndpoint(*c);
    if (ShowConfig) {
      // An empty workspace is passed for a platform token, so its file is not tied to one
      // workspace.
      TQ_ASSIGN_OR_RETURN(std::string text,
                          RenderConfigFile(endpoint, global ? "" : Workspace.Key(), secret));
      *w << text;
      w->flush();
      return Ok();
    }
    if (ShowToken) {
      r.Println("{}", secret);
      return Ok();
    }
    r.Println("TESSARY_SERVER={}", endpoint);
    if (!global) r.Println("TESSARY_WORKSPACE={}", Workspace.Key());
    r.Println("TESSARY_TOKEN={}", secret);
    return Ok();
  }
};

// Builds either command from the same flags; global picks the name, alias and texts. The options
// object holds plain pointers to the factory's client and writer, so the factory must outlive the
// command.
std::unique_ptr<cli::Command> NewCmd(utils::Factory& f, bool global) {
  auto o = std::make_shared<CreateAccessTokenOptions>();
  o->c = &f.Client();
  o->w = &f.Writer();
  o->r = f.Progress();
  o->conf = [&f]() -> Config& { return f.Config(); };
  o->global = global;
  std::unique_ptr<cli::Command> cmd;
  const std::string scope = global ? "across Tessary" : "in a single workspace";
  if (global) {
    cmd = std::make_unique<cli::Command>(
        "platformaccesstoken <name>",
        "Creates a platform access token to access Tessary or workspace clusters");
    cmd->SetAliases({"pat"});
  } else {
    cmd = std::make_unique<cli::Command>(
        "workspaceaccesstoken <name> [-w <workspace>]",
        "Creates a workspace access token to access Tessary or workspace clusters in this "
        "workspace");
    cmd->SetAliases({"wat"});
  }
  const std::string word = global ? "platformaccesstoken" : "workspaceaccesstoken";
  const std::string ws = global ? "" : " -w WORKSPACE";
  cmd->SetLong(
      "Access tokens permit automated access to managed resources (the Tessary API and "
      "clusters) " +
      scope +
      ". They are exchanged on use for short-lived tokens.\n\n"
      "A new access token has no permissions. Use 'tq assign accessrole --help' to grant access "
      "to clusters and 'tq assign tessaryrole --help' to grant access to Tessary itself.\n\n"
      "By default the output is the environment variables holding the token and the endpoint" +
      (global ? std::string() : std::string(" (and the workspace)")) +
      ", usually copied as secrets into a CI system. A token is only visible when it is created "
      "and cannot be retrieved if lost; --reset-token issues a new one and invalidates the "
      "previous ones.");
  cmd->SetExample("# Create an access token:\n$ tq create " + word + " build" + ws +
                  "\n\n# Create one with a configuration file and a description:\n$ tq create " +
                  word + " build" + ws +
                  " --show-config -d 'CI builds' > build.yaml\n\n"
                  "# Reset an existing token (assigned roles are kept):\n$ tq create " +
                  word + " build" + ws +
                  " --reset-token\n\n"
                  "# Assign cluster roles and Tessary roles:\n$ tq assign accessrole --help\n"
                  "$ tq assign tessaryrole --help\n\n"
                  "# Try the printed configuration:\n$ TESSARY_CONFIG=build.yaml tq whoami");
  cmd->SetPreRunE(utils::RequireName);
  auto& flags = cmd->Flags();
  flags.StringVar(&o->Description, "description", "d", "",
                  "Optional description of the access token");
  flags.BoolVar(&o->ResetToken, "reset-token", "", false,
                "Reset the token if the named token already exists (default: error if already "
                "exists)");
  flags.BoolVar(&o->DryRun, "dry-run", "", false,
                "Render the resource to screen rather than implement");
  flags.BoolVar(&o->ShowConfig, "show-config", "", false,
                "Write out a Tessary configuration file with access token");
  flags.BoolVar(&o->ShowToken, "show-token", "", false, "Show only the raw token");
  flags.BoolVar(&o->NonInteractive, "non-interactive", "", false, "Do not prompt for user input");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace

// Creates a self-contained configuration with a single identity and profile, both called
// "default", independent of the user's own configuration. It is printed into a string first, so a
// failure leaves the caller's output without a partial file.
Result<std::string> RenderConfigFile(const std::string& endpoint, const std::string& workspace,
                                     const std::string& secret) {
  Config cfg = client::config::DefaultConfig();
  // The secret is stored as the refresh token and the access token stays empty, in line with a
  // secret that is exchanged on use for short-lived tokens.
  cfg.auth_infos["default"].identity =
      client::config::Identity{.refresh_token = secret, .token = ""};
  cfg.current_profile = "default";
  cfg.CreateProfile("default", endpoint);
  // Set after CreateProfile, so that the workspace goes into the profile just made with its
  // endpoint and is not replaced by it.
  cfg.profiles["default"].workspace = workspace;
  TQ_ASSIGN_OR_RETURN(std::string text, cfg.ToJSON());
  std::ostringstream out;
  TQ_TRY(PrintYAML(&out, std::move(text)));
  return out.str();
}

std::unique_ptr<cli::Command> NewCmdCreatePlatformAccessToken(utils::Factory& f) {
  return NewCmd(f, true);
}

std::unique_ptr<cli::Command> NewCmdCreateWorkspaceAccessToken(utils::Factory& f) {
  return NewCmd(f, false);
}

}  // namespace tq::cmd::policy::accesstoken
