/*
 * Builds `create secret` and its generic child, which turns keys and values into a Secret manifest
 * for a workspace. The flags fill a CreateGenericSecretOptions; Run checks them, lets Source read
 * the pairs through the parsers of this namespace, encodes the values and marshals the manifest
 * once. That one text is then either rendered as YAML for a dry run or used as the raw payload of
 * a creation request.
 */
#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/tq/secrets/secrets.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "cli/pkg/cmd/utils/run.h"
#include "cli/pkg/cmd/utils/wait.h"
#include "lib/base/encoding.h"
#include "lib/json/json.h"
#include "pkg/utils/render/render.h"

namespace tq::cmd::secrets {
namespace {

namespace render = ::tq::utils::render;

struct CreateGenericSecretOptions : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  std::string Description;
  bool DryRun = false;
  std::string EnvFile;
  std::string File;
  bool Force = false;
  std::string Name;
  std::vector<std::string> Literals;
  utils::WorkspaceKey Workspace;
  std::string Type;
  bool NoWait = true;

  // Picks one source and does not merge: an environment file wins over a file, and a file over
  // literals. With --from-env-file and --from-literal both given, the literals are not read.
  // Literals are the fallback, so Run first makes sure that one of the three is set.
  Result<SecretData> Source() const {
    if (!EnvFile.empty()) return createSecretFromEnvironmentFile(EnvFile);
    if (!File.empty()) return createSecretFromFile(File);
    return createSecretFromLiterals(Literals);
  }

  Result<void> Run() override {
    if (Workspace.empty()) return Error("you must specify a workspace");
    if (EnvFile.empty() && File.empty() && Literals.empty()) {
      return Error("you must choose to create from --from-env-file, --from-file or --from-literal");
    }
    auto data = Source();
    if (!data) return Errorf("failed to create secret: {}", data.error().Text());

    // For the workspace "dev" the namespace is "ws-dev". The data field starts as an object so
    // that a source without pairs, such as an environment file holding just comments, still gives
    // {} and not null.
    json::Value secret = {{"apiVersion", "core/v1"},
                          {"kind", "Secret"},
                          {"metadata",
                           {{"name", Name},
                            {"namespace", "ws-" + std::string(Workspace)},
                            {"annotations",
                             {{"corvane.io/description", Description},
                              {"corvane.io/owner", "true"},
                              {"corvane.io/type", Type}}}}},
                          {"data", json::Value::object()}};
    // A Secret carries its data values in Base64, so the value "abc" is stored as "YWJj"; the keys
    // go in unchanged.
    for (const auto& [k, v] : *data) secret["data"][k] = encoding::Base64Encode(v);
    TQ_ASSIGN_OR_RETURN(std::string text, json::Marshal(secret));

    // The dry run returns ahead of the resource lookup and the creation request. The lambda holds
    // its own copy of the text.
    if (DryRun) {
      return render::Render()
          ->Writer(&f->Writer())
          .Format("yaml")
          .Resource([text]() -> Result<std::string> { return text; })
          .Do();
    }
    utils::Resource row = f->Resources().MustLookup("secret");
    auto req = f->ClientWithWorkspaceResource(Workspace, row);
    req.RawPayload(text);
    return f->WaitForCreation(
        req, {utils::WithCreate(), utils::WithForce(Force), utils::WithNoWait(NoWait)});
  }
};

}  // namespace

std::unique_ptr<cli::Command> NewCmdCreateGenericSecret(utils::Factory& f) {
  // The flags below write through pointers into this object, so it has to live as long as the
  // command; that is why it is shared with the run function.
  auto o = std::make_shared<CreateGenericSecretOptions>();
  o->f = &f;
  auto cmd = std::make_unique<cli::Command>("generic", "Creates a generic type secret");
  cmd->SetLong(
      "\nAllows you to create generic secrets in a workspace. Generic secrets can be\n"
      "built from a file, an environment file or from literals.\n");
  cmd->SetExample(
      "\n# Create a generic secret\n$ tq create secret generic NAME -w WORKSPACE [options]\n\n"
      "# Create a secret from a file\n"
      "$ tq create secret generic NAME -d DESC --from-file=KEY=PATH\n");
  // Run does not test Name itself, so this earlier step has to demand one.
  cmd->SetPreRunE(utils::RequireName);
  auto& flags = cmd->Flags();
  flags.StringVar(&o->Type, "type", "", "generic", "The type of secret you are creating `TYPE`");
  flags.StringVar(&o->Description, "description", "d", "", "A description for this secret `DESC`")
      .MarkRequired();
  flags.StringArrayVar(&o->Literals, "from-literal", "", {},
                       "Adds a literal to the secret `KEY=NAME");
  flags.StringVar(&o->File, "from-file", "", "",
                  "Builds a secret from the key reference `KEY=PATH`");
  flags.StringVar(&o->EnvFile, "from-env-file", "", "",
                  "Builds a secret from the environment file, `PATH`");
  flags.BoolVar(&o->DryRun, "dry-run", "", false,
                "Shows the resource but does not apply or create (defaults: false)");
  flags.BoolVar(&o->Force, "force", "", false, "Indicates we should force the operation");
  flags.BoolVar(&o->NoWait, "no-wait", "", true,
                "Indicates we should not wait for resources to provision");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

std::unique_ptr<cli::Command> NewCmdCreateSecrets(utils::Factory& f) {
  auto cmd = std::make_unique<cli::Command>("secret", "Creates managed secrets");
  cmd->SetRun(utils::RunHelp);
  cmd->AddCommand(NewCmdCreateGenericSecret(f));
  return cmd;
}

}  // namespace tq::cmd::secrets
