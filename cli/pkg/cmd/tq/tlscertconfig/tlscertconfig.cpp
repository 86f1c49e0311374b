/*
 * Builds the tls-config command, which sends an email address to the TLS configuration of the API.
 * The flag fills SetEmailOptions; Run wraps the address in a TLSConfig, sends it as an update to
 * /tlsconfig and reports the outcome through the progress reporter.
 */
#include "cli/pkg/cmd/tq/tlscertconfig/tlscertconfig.h"

#include "cli/pkg/cmd/utils/progress.h"
#include "cli/pkg/cmd/utils/run.h"
#include "lib/base/gofmt.h"
#include "lib/json/record.h"
#include "lib/jsonpath/gjson.h"

namespace tq::cmd::tlscertconfig {
namespace {

struct TLSConfig {
  std::string email;
  static constexpr auto kJsonFields = json::Fields{json::Opt("email", &TLSConfig::email)};
};

struct SetEmailOptions : utils::DefaultHandler {
  client::Interface* c = nullptr;
  // Starts with a null target and is replaced by the factory's reporter in NewCmdSetEmail, before
  // Run can use it.
  utils::CliProgressReporter r{nullptr};
  std::ostream* w = nullptr;
  std::string Email;

  Result<void> Run() override {
    // An empty address is refused before a request is made.
    if (Email.empty()) return Error("specify the email to use using --email");
    auto req = c->Request();
    req.Endpoint("/tlsconfig").Payload(TLSConfig{Email});
    auto sent = req.Update().Error();
    if (!sent) {
      r.Error("Failed to set the configuration email - {}", sent.error().Text());
      // The failure is already worded above; it must still not end as success.
      utils::Exit(1);
    }
    // The address shown is read at data.email from the body the request holds after the update,
    // not from the flag.
    std::string email = jsonpath::Get(req.Body(), "data.email").String();
    r.Success("TLS email set to {}", Quote(email));
    return Ok();
  }
};

}  // namespace

std::unique_ptr<cli::Command> NewCmdSetEmail(utils::Factory& f) {
  auto o = std::make_shared<SetEmailOptions>();
  // The client and the writer are borrowed from f, which has to outlive these options.
  o->c = &f.Client();
  o->r = f.Progress();
  o->w = &f.Writer();
  auto cmd = std::make_unique<cli::Command>("tls-config", "Set the TLS configuration for Tessary");
  cmd->SetAliases({"tlsConfig", "tlsconfig", "tls"});
  cmd->SetLong(
      "\nYou must specify this email to allow clusters to be configured with certificates. \n"
      "This email is where the issuer will send any important notifications about your "
      "certificates.\n ");
  cmd->SetExample("\n # General usage: \n $ tq set tls-config --email [email]\n\n ");
  cmd->Flags().StringVar(&o->Email, "email", "e", "", "email to manage TLS certificates");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::tlscertconfig
