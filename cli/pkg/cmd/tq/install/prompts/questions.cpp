/*
 * Runs the interactive part of an install and writes the answers straight into the option structs
 * it is given. Earlier values in those structs mostly serve as defaults, so a repeated run can
 * accept them again. Order matters: the identity provider question builds its callback from the
 * API host name, which ChooseDomain asks for when the operator brings a domain. Prompt failures
 * are returned as errors, whereas refusing a ChooseYesOrExit confirmation ends the process.
 */
#include "cli/pkg/cmd/tq/install/prompts/questions.h"

#include <re2/re2.h>

#include <algorithm>

#include "cli/pkg/cmd/tq/install/prompts/prompts.h"
#include "cli/pkg/cmd/utils/choice.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "pkg/apiserver/types/version.h"
#include "pkg/utils/dns/dns.h"
#include "pkg/utils/openid/openid.h"

namespace tq::cmd::install::prompts {
namespace {

// The validator may be null, as in ConfirmRemoval, when any text is to be accepted. With
// `password` set the prompt is marked as one for a secret.
Result<std::string> AskText(const std::string& label, const std::string& def,
                            utils::Validator validate, bool password = false) {
  utils::Choice c;
  c.Label = label;
  c.Default = def;
  c.Validate = std::move(validate);
  c.Password = password;
  TQ_ASSIGN_OR_RETURN(auto answer, c.Run());
  return answer->Value;
}

// Unlike ChooseYesOrExit, a "no" here is an ordinary result that the caller branches on, and there
// is no non-interactive shortcut: the question is put whenever this is called.
Result<bool> AskYesNo(const std::string& label, bool def) {
  utils::Choice c;
  c.Label = label;
  c.Default = def ? "yes" : "no";
  c.Confirm = true;
  TQ_ASSIGN_OR_RETURN(auto answer, c.Run());
  return IsYes(answer->Value);
}

}  // namespace

// One list serves both as the options offered by ChooseCloud and as its check of the answer. It is
// never destroyed, so the reference stays valid until the process ends.
const std::vector<std::string>& Clouds() {
  static const auto* clouds = new std::vector<std::string>{"aws", "gcp", "azure"};
  return *clouds;
}

// OpenID Connect discovery for the issuer: its document must name the
// same issuer.
Result<void> ValidateIssuerUrl(const Context& ctx, utils::CliProgressReporter& r,
                               const std::string& url) {
  r.Step("Checking issuer URL is OK");
  TQ_ASSIGN_OR_RETURN(std::string issuer, ::tq::utils::openid::ResolveIssuerURL(ctx, url));
  // The comparison is exact, so a trailing slash on just one side is enough to fail.
  if (issuer != url) {
    return Errorf(
        "oidc: issuer did not match the issuer returned by provider, expected \"{}\" got \"{}\"",
        url, issuer);
  }
  r.Success("Issuer URL {} validated with provider", url);
  return Ok();
}

Result<void> ValidateClusterName(const std::any& value) {
  // The pointer form of any_cast gives null for another type instead of throwing, which lets the
  // mismatch be reported as an error.
  const auto* s = std::any_cast<std::string>(&value);
  if (s == nullptr) return Error("unexpected type passed to validateClusterName");
  // One letter plus 2 to 23 more characters makes 3 to 24: "ab" is too short, "abc" passes, and
  // "1ab" or "Abc" fails on its first character.
  if (re2::RE2::FullMatch(*s, "^[a-z][a-z0-9-]{2,23}$")) return Ok();
  return Error(
      "cluster name must start with a letter, be comprised of a-z, 0-9 and -, and between 3 and "
      "24 characters long");
}

// May switch SimpleInstall on but never off. Settings that depend on it should therefore be read
// after this call.
Result<void> Welcome(utils::CliProgressReporter& r, conf::InstallType& t, bool files_loaded) {
  r.Printf("\n  Welcome to Tessary install (version: {})\n", apiserver::types::TQRelease());
  if (!t.SimpleInstall && !files_loaded) {
    r.Println(
        "\n  Use simplified defaults for a test install?\n\n  This pre-configures networking "
        "using default values and uses auto-provisioned DNS.\n  If building a production "
        "instance of Tessary, select No and review all configuration values.\n\n  See "
        "https://docs.example.org/tessary/install/simplified for details.");
    TQ_ASSIGN_OR_RETURN(bool yes, AskYesNo("Use simplified defaults?", true));
    if (yes) t.SimpleInstall = true;
  }
  r.Printf(
      "\n  Tessary requires you to have the following:\n  1. Cloud Access (i.e. from this CLI)\n");
  // Tests the flag again because the question above may just have set it; a simplified install
  // skips the DNS and OIDC requirements.
  if (!t.SimpleInstall) {
    r.Println(
        "\n  Depending on your choices, you may also require:\n  1. Access to create entries in "
        "a DNS domain (for the Tessary Web application and API)\n  2. Access to setup an OIDC "
        "application e.g. Auth0, Google etc.\n");
  }
  TQ_TRY(ChooseYesOrExit(t.NonInteractive, "Do you have all of these before we continue?"));
  r.Printf(
      "\n  Tessary install will proceed in two stages:\n\n  1. An interactive stage to request "
      "and validate all install options\n\n  2. A fully automated install process to carry out "
      "the following:\n     - Install infrastructure (Networking and Cluster)\n     - Install "
      "the Tessary application and all Kubernetes dependencies\n     - Configure an initial "
      "cloud \"identity\" for tessary\n     - Configure access to the installed "
      "infrastructure\n\n  Note Tessary install can be restarted at any time (all responses are "
      "saved).\n\n");
  return ChooseYesOrExit(t.NonInteractive, "Continue?");
}

// Fills in either the automatic domain or the operator's domain with its two host names. The
// automatic branch returns early, leaving the host names as they were and skipping ValidateDNS.
Result<void> ChooseDomain(utils::CliProgressReporter& r, conf::TessaryOptions& o,
                          bool non_interactive) {
  const std::string autodns = conf::AutomaticDNSDomain();
  r.Step(
      "Tessary's UI and API can use automatic DNS names.\n\n  This can be changed later by "
      "re-running the installer.\n\n");
  TQ_ASSIGN_OR_RETURN(bool yes,
                      AskYesNo(fmt::format("Are DNS names within {} ok?", autodns), true));
  if (yes) {
    o.Domain = autodns;
    o.AutomaticDNS = true;
    return Ok();
  }
  // Cleared explicitly, since the options may carry a true from earlier settings.
  o.AutomaticDNS = false;
  r.Step(
      "Please confirm that you have access to create DNS domain records for Tessary's UI and "
      "API\n\n  Tessary setup cannot continue unless you can do this.\n\n");
  TQ_TRY(ChooseYesOrExit(non_interactive, "Do you want to continue?"));
  // Asked before the host names because their defaults come from it: "example.org" suggests
  // "api.example.org" for the API and "example.org" itself for the UI. A host name that is already
  // set is suggested instead, even when the domain has just changed.
  TQ_ASSIGN_OR_RETURN(
      o.Domain,
      AskText(fmt::format("What domain should Tessary use for UI and API (e.g. {})?", kExampleZone),
              o.Domain, ::tq::utils::dns::ValidateDomainName));
  TQ_ASSIGN_OR_RETURN(o.APIHostname,
                      AskText("What hostname should we use for the Tessary API?",
                              o.APIHostname.empty() ? "api." + o.Domain : o.APIHostname,
                              ::tq::utils::dns::ValidateDomainName));
  TQ_ASSIGN_OR_RETURN(o.PortalHostname,
                      AskText("What hostname should we use for the Tessary UI?",
                              o.PortalHostname.empty() ? o.Domain : o.PortalHostname,
                              ::tq::utils::dns::ValidateDomainName));
  // The validators above look at one name at a time; this last step checks the options once all
  // three are filled in.
  return o.ValidateDNS();
}

// The answer is stored before it is checked, so after an error infra.Cloud holds the refused
// value. An empty answer is tested first to get a message of its own.
Result<void> ChooseCloud(conf::InfrastructureOptions& infra) {
  const std::vector<std::string>& clouds = Clouds();
  utils::Choice c;
  c.Label = "Which cloud vendor should Tessary management plane reside?";
  c.Options = clouds;
  c.Default = infra.Cloud;
  TQ_ASSIGN_OR_RETURN(auto answer, c.Run());
  infra.Cloud = answer->Value;
  if (infra.Cloud.empty()) return Error("must specify cloud vendor");
  if (std::find(clouds.begin(), clouds.end(), infra.Cloud) == clouds.end()) {
    return Errorf("unsupported cloud vendor: {}", infra.Cloud);
  }
  return Ok();
}

// Suggests "tessary" on a first run and the earlier name afterwards. The name rule is handed to
// the prompt as its validator, so there is no second check here.
Result<void> ChooseClusterName(conf::InfrastructureOptions& infra) {
  TQ_ASSIGN_OR_RETURN(
      infra.ClusterName,
      AskText("What cloud Kubernetes cluster name should we use?",
              infra.ClusterName.empty() ? "tessary" : infra.ClusterName, ValidateClusterName));
  return Ok();
}

// Declining leaves the options untouched. Otherwise each round asks for issuer, client and secret,
// has them confirmed, and then checks the issuer with the provider; the client ID and secret can't
// be checked and rest on the confirmation.
Result<void> ChooseIdentityProvider(const Context& ctx, utils::CliProgressReporter& r,
                                    conf::TessaryOptions& opts, bool non_interactive) {
  r.Printf(
      "\n  Tessary should be configured with a Single-Sign-On identity provider using the OIDC "
      "standard to \n  be secure.\n\n  You can:\n  * RECOMMENDED: Configure after install (via "
      "UI) with full validation of your identity provider\n  * ADVANCED:    Pre-configure the "
      "identity provider now with limited validation\n\n");
  TQ_ASSIGN_OR_RETURN(bool yes, AskYesNo("Pre-configure Tessary with Single-Sign-On now?", false));
  if (!yes) return Ok();
  // Built once from the API host name, which must be set by now. It is shown both before the
  // questions and in the summary, so the operator can compare it with the provider's settings.
  const std::string callback = fmt::format("https://{}/oauth/callback", opts.APIHostname);
  r.Printf(
      "\n  Configure your identity provider with OIDC settings for the Tessary application\n\n "
      " Configure the callback URL: {}\n\n  You will need these details to continue:\n  - "
      "Issuer URL\n  - Client ID\n  - Client Secret\n\n",
      callback);
  // Left through a return or by the process ending at a refused confirmation. A further round
  // offers the issuer and client ID just given as defaults.
  for (;;) {
    TQ_ASSIGN_OR_RETURN(std::string url, AskText("What is the OpenID Issuer URL?", opts.OpenIdURL,
                                                 conf::ValidateDiscoveryURL));
    // What is kept is the issuer the provider reports, not the address typed. A failure at this
    // point is returned at once and does not start another round.
    auto issuer = ::tq::utils::openid::ResolveIssuerURL(ctx, url);
    opts.OpenIdURL = issuer ? *issuer : std::string();
    if (!issuer) {
      return issuer.error().Within("error requesting issuer URL - " + issuer.error().Text());
    }
    TQ_ASSIGN_OR_RETURN(opts.ClientID,
                        AskText("What is the Client ID?", opts.ClientID, conf::ValidateClientID));
    // The default is empty and not the stored secret, so the secret is typed anew in every round
    // and not put on screen; the summary below prints REDACTED for the same reason.
    TQ_ASSIGN_OR_RETURN(opts.ClientSecret, AskText("What is the Client Secret?", "",
                                                   conf::ValidateSingleLineNoWhiteSpace, true));
    r.Printf(
        "\n  Tessary cannot automatically verify these settings for you.\n\n  You will not be "
        "able to logon or use Tessary if these are incorrect.\n\n  Confirm these match the OIDC "
        "provider configuration:\n  - ClientID      : {}\n  - Client Secret : REDACTED (as "
        "provided)\n  - Callback URL  : {}\n\n",
        opts.ClientID, callback);
    TQ_TRY(ChooseYesOrExit(non_interactive, "Configuration confirmed?"));
    // Resolves the stored issuer again and requires it to name itself. A failure here is printed
    // rather than returned, so that the operator can correct the answers in another round.
    auto check = ValidateIssuerUrl(ctx, r, opts.OpenIdURL);
    if (check) return Ok();
    std::string why = check.error().Text();
    r.Printf(
        "\n  - Invalid Issuer URL (check with IDP provider):\n\n    {}\n\n  - Tessary will need "
        "to be re-installed to update this configuration.\n  - You will be unable to login to "
        "Tessary if this is not correct.\n\n",
        why);
    TQ_TRY(ChooseYesOrExit(non_interactive, "Do you wish to update and try again?"));
  }
}

// Changes no settings. It must run before cloud resources are created, because a "no" ends the
// process here.
Result<void> ReadyToInstall(utils::CliProgressReporter& r, const conf::TessaryOptions& opts,
                            bool init_only, bool non_interactive) {
  r.Printf(
      "\n\n  *****************************************************\n  Tessary has all the "
      "information it needs to proceed\n  *****************************************************"
      "\n\n  To skip these prompts and re-start the install you can run:\n\n  tq install "
      "--non-interactive\n\n");
  // Both conditions are needed to skip the DNS notice: with the flag set but a different domain,
  // the operator still has records to create.
  if (!(opts.AutomaticDNS && opts.Domain == conf::AutomaticDNSDomain())) {
    r.Printf(
        "\n  IP addresses will be allocated in your cloud account when you continue.\n\n  You "
        "will need to set up these IP addresses in DNS then the setup will be verified.\n");
    // Affects the wording only; the confirmation below is the same in both cases.
    if (init_only) {
      r.Printf("\n  Once DNS is verified, your values files will be ready to use.\n\n");
    } else {
      r.Printf("\n  Once DNS is verified, Tessary will complete setup automatically.\n\n");
    }
  }
  return ChooseYesOrExit(non_interactive, "Continue?");
}

// Does not compare the typed identifier with opts.InstanceIdentifier. The caller has to do that
// before removing anything.
Result<std::string> ConfirmRemoval(utils::CliProgressReporter& r, const conf::TessaryOptions& opts,
                                   const conf::InfrastructureOptions& infra, bool non_interactive) {
  r.Printf(
      "\n\n  ***************************\n  !!! Tessary Uninstall !!!\n  "
      "***************************\n\n  Tessary uninstall will remove the Tessary management "
      "Kubernetes cluster and dependent network\n\n  Management Cluster: {}\n  Network: {}\n  "
      "Tessary Instance ID: {}\n\n  - ALL CLOUD RESOURCES IN TESSARY WILL BE ORPHANED AND WILL "
      "BE LEFT IN CLOUD\n  - ORPHANED CLOUD RESOURCES INCUR ONGOING COSTS\n\n  Please "
      "confirm:\n  - You understand the statements above\n  - You are happy to manually delete "
      "cloud resources OR have either:\n    - Deleted items in Tessary first\n    - Backed up the "
      "Tessary managment cluster and the Tessary database (to restore later)\n\n",
      infra.ClusterName, infra.NetworkName, opts.InstanceIdentifier);
  TQ_TRY(ChooseYesOrExit(non_interactive, "Continue?"));
  // Asked in non-interactive runs as well, as that flag skips just the confirmation above. The
  // empty default means that pressing Enter does not supply the right identifier.
  return AskText("To confirm you have understood, type the correct Tessary instance identifier", "",
                 nullptr);
}

}  // namespace tq::cmd::install::prompts
