#include "cli/pkg/cmd/tq/install/install.h"

#include <re2/re2.h>

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "cli/pkg/cmd/tq/install/conf/files.h"
#include "cli/pkg/cmd/tq/install/interrupt.h"
#include "cli/pkg/cmd/tq/install/plans/plans.h"
#include "cli/pkg/cmd/tq/install/prompts/prompts.h"
#include "cli/pkg/cmd/utils/choice.h"
#include "lib/base/encoding.h"
#include "lib/base/gofmt.h"
#include "lib/base/strings.h"
#include "lib/cli/flag.h"
#include "lib/kube/client.h"
#include "lib/kube/status.h"
#include "pkg/apiserver/types/version.h"
#include "pkg/common/errors.h"
#include "pkg/common/log.h"
#include "pkg/utils/kubernetes/kubernetes.h"
#include "pkg/utils/openid/openid.h"
#include "pkg/utils/retry/retry.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "server/cloudinfra/networks/clusternetwork/provider.h"

namespace tq::cmd::install {
namespace {

using namespace std::chrono_literals;
namespace retry = ::tq::utils::retry;
namespace kubeutil = ::tq::utils::kubernetes;

constexpr std::string_view kExampleZone = "example.org";
constexpr std::string_view kExampleImage = "registry.example.org/tessary/api:v1.0.0";
constexpr std::string_view kLocalAdmin = "localadmin";
const std::vector<std::string> kClouds = {"aws", "gcp", "azure"};

class StubDeployment : public Deployment {
 public:
  Result<void> Install(const Context&, const InstallOptions&, std::string&) override {
    return Fail();
  }
  Result<void> Remove(const Context&, const std::string&, const std::string&) override {
    return Fail();
  }
  Result<void> DumpEmbeddedHelm(std::ostream&) override { return Fail(); }
  Result<void> InstallKubeDependencies(const Context&, const conf::DepsOptions&, const std::string&,
                                       const std::string&, compute::Cluster&) override {
    return Fail();
  }

 private:
  static Error Fail() {
    return Error(common::ErrNotImplemented).Wrap("the platform deployment is not available");
  }
};

std::mutex& HooksMu() {
  static std::mutex* mu = new std::mutex();
  return *mu;
}
DeploymentFactory& Deployments() {
  static DeploymentFactory* f = new DeploymentFactory(
      [](const DeploymentInputs&) { return std::make_unique<StubDeployment>(); });
  return *f;
}
::tq::utils::dns::Resolver*& TheResolver() {
  static ::tq::utils::dns::Resolver* r = nullptr;
  return r;
}
::tq::utils::dns::Resolver& Resolver() {
  std::lock_guard lock(HooksMu());
  return TheResolver() ? *TheResolver() : ::tq::utils::dns::SystemResolver();
}

bool Matches(const std::string& text, std::string_view pattern) {
  re2::RE2 re(pattern);
  return re2::RE2::FullMatch(text, re);
}
constexpr std::string_view kDomainPattern =
    R"(^(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z0-9][a-z0-9-]{0,61}[a-z0-9]$)";
constexpr std::string_view kImagePattern =
    R"(^(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z0-9][a-z0-9-]{0,61}[a-z0-9]/[a-z0-9_-]+/[a-z0-9_-]+:[a-zA-Z0-9_\.-]+$)";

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

Result<bool> AskYesNo(const std::string& label, bool def) {
  utils::Choice c;
  c.Label = label;
  c.Default = def ? "yes" : "no";
  c.Confirm = true;
  TQ_ASSIGN_OR_RETURN(auto answer, c.Run());
  return prompts::IsYes(answer->Value);
}

std::string Workspace(const json::Value& obj) {
  std::string ns = obj.value("/metadata/namespace"_json_pointer, std::string());
  return ns.starts_with("ws-") ? ns.substr(3) : ns;
}

// OpenID Connect discovery for the issuer: its document must name the
// same issuer.
Result<void> ValidateIssuerUrl(const Context& ctx, utils::ProgressReporter& r,
                               const std::string& url) {
  r.Step("Checking issuer URL is OK");
  TQ_ASSIGN_OR_RETURN(std::string issuer, ::tq::utils::openid::ResolveIssuerURL(ctx, url));
  if (issuer != url) {
    return Errorf(
        "oidc: issuer did not match the issuer returned by provider, expected \"{}\" got \"{}\"",
        url, issuer);
  }
  r.Success("Issuer URL {} validated with provider", url);
  return Ok();
}

}  // namespace

void SetDeploymentFactory(DeploymentFactory factory) {
  if (!factory) {
    factory = [](const DeploymentInputs&) { return std::make_unique<StubDeployment>(); };
  }
  std::lock_guard lock(HooksMu());
  Deployments() = std::move(factory);
}

void SetResolver(::tq::utils::dns::Resolver* resolver) {
  std::lock_guard lock(HooksMu());
  TheResolver() = resolver;
}

std::unique_ptr<Deployment> InstallCommand::NewDeployment(const kube::RestConfig* rest) {
  DeploymentFactory f;
  {
    std::lock_guard lock(HooksMu());
    f = Deployments();
  }
  return f(DeploymentInputs{&reporter, &opts, &infra, rest, factory});
}

std::string defaultValuesFile(bool inCluster, const std::string& clusterName) {
  std::string name = inCluster ? fmt::format("tq-install-{}.yaml", clusterName) : "tq-install.yaml";
  return (std::filesystem::current_path() / name).string();
}

std::string defaultSecretsFile(bool inCluster, const std::string& clusterName) {
  std::string name = inCluster ? fmt::format("tq-install-{}-secrets.yaml", clusterName)
                               : "tq-install-secrets.yaml";
  return (std::filesystem::current_path() / name).string();
}

namespace {
// The release "tessary-<name>" must fit the 53 characters of a release name.
constexpr size_t kMaxInClusterName = 45;
bool IsInClusterName(const std::string& name) {
  return name.size() <= kMaxInClusterName && Matches(name, "^[a-z0-9]([-a-z0-9]*[a-z0-9])?$");
}
}  // namespace

Result<void> validateClusterName(const std::any& value) {
  const auto* s = std::any_cast<std::string>(&value);
  if (s == nullptr) return Error("unexpected type passed to validateClusterName");
  if (Matches(*s, "^[a-z][a-z0-9-]{2,23}$")) return Ok();
  return Error(
      "cluster name must start with a letter, be comprised of a-z, 0-9 and -, and between 3 and "
      "24 characters long");
}

Result<void> welcomePrompt(utils::ProgressReporter& r, conf::InstallType& t, bool filesLoaded) {
  r.Printf("\n  Welcome to Tessary install (version: {})\n", apiserver::types::TQRelease());
  if (!t.SimpleInstall && !filesLoaded) {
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
  if (!t.SimpleInstall) {
    r.Println(
        "\n  Depending on your choices, you may also require:\n  1. Access to create entries in "
        "a DNS domain (for the Tessary Web application and API)\n  2. Access to setup an OIDC "
        "application e.g. Auth0, Google etc.\n");
  }
  TQ_TRY(
      prompts::ChooseYesOrExit(t.NonInteractive, "Do you have all of these before we continue?"));
  r.Printf(
      "\n  Tessary install will proceed in two stages:\n\n  1. An interactive stage to request "
      "and validate all install options\n\n  2. A fully automated install process to carry out "
      "the following:\n     - Install infrastructure (Networking and Cluster)\n     - Install "
      "the Tessary application and all Kubernetes dependencies\n     - Configure an initial "
      "cloud \"identity\" for tessary\n     - Configure access to the installed "
      "infrastructure\n\n  Note Tessary install can be restarted at any time (all responses are "
      "saved).\n\n");
  return prompts::ChooseYesOrExit(t.NonInteractive, "Continue?");
}

Result<void> chooseDomain(utils::ProgressReporter& r, conf::TessaryOptions& o,
                          bool nonInteractive) {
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
  o.AutomaticDNS = false;
  r.Step(
      "Please confirm that you have access to create DNS domain records for Tessary's UI and "
      "API\n\n  Tessary setup cannot continue unless you can do this.\n\n");
  TQ_TRY(prompts::ChooseYesOrExit(nonInteractive, "Do you want to continue?"));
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
  return o.ValidateDNS();
}

Result<void> InstallCommand::chooseCloud() {
  utils::Choice c;
  c.Label = "Which cloud vendor should Tessary management plane reside?";
  c.Options = kClouds;
  c.Default = infra.Cloud;
  TQ_ASSIGN_OR_RETURN(auto answer, c.Run());
  infra.Cloud = answer->Value;
  if (infra.Cloud.empty()) return Error("must specify cloud vendor");
  if (std::find(kClouds.begin(), kClouds.end(), infra.Cloud) == kClouds.end()) {
    return Errorf("unsupported cloud vendor: {}", infra.Cloud);
  }
  return Ok();
}

Result<void> InstallCommand::chooseTessaryClusterName() {
  TQ_ASSIGN_OR_RETURN(
      infra.ClusterName,
      AskText("What cloud Kubernetes cluster name should we use?",
              infra.ClusterName.empty() ? "tessary" : infra.ClusterName, validateClusterName));
  return Ok();
}

Result<void> InstallCommand::chooseAndValidateIdentityProvider() {
  reporter.Printf(
      "\n  Tessary should be configured with a Single-Sign-On identity provider using the OIDC "
      "standard to \n  be secure.\n\n  You can:\n  * RECOMMENDED: Configure after install (via "
      "UI) with full validation of your identity provider\n  * ADVANCED:    Pre-configure the "
      "identity provider now with limited validation\n\n");
  TQ_ASSIGN_OR_RETURN(bool yes, AskYesNo("Pre-configure Tessary with Single-Sign-On now?", false));
  if (!yes) return Ok();
  const std::string callback = fmt::format("https://{}/oauth/callback", opts.APIHostname);
  reporter.Printf(
      "\n  Configure your identity provider with OIDC settings for the Tessary application\n\n "
      " Configure the callback URL: {}\n\n  You will need these details to continue:\n  - "
      "Issuer URL\n  - Client ID\n  - Client Secret\n\n",
      callback);
  for (;;) {
    TQ_ASSIGN_OR_RETURN(std::string url, AskText("What is the OpenID Issuer URL?", opts.OpenIdURL,
                                                 conf::ValidateDiscoveryURL));
    auto issuer = ::tq::utils::openid::ResolveIssuerURL(ctx, url);
    opts.OpenIdURL = issuer ? *issuer : std::string();
    if (!issuer) {
      return issuer.error().Within("error requesting issuer URL - " + issuer.error().Text());
    }
    TQ_ASSIGN_OR_RETURN(opts.ClientID,
                        AskText("What is the Client ID?", opts.ClientID, conf::ValidateClientID));
    TQ_ASSIGN_OR_RETURN(opts.ClientSecret, AskText("What is the Client Secret?", "",
                                                   conf::ValidateSingleLineNoWhiteSpace, true));
    reporter.Printf(
        "\n  Tessary cannot automatically verify these settings for you.\n\n  You will not be "
        "able to logon or use Tessary if these are incorrect.\n\n  Confirm these match the OIDC "
        "provider configuration:\n  - ClientID      : {}\n  - Client Secret : REDACTED (as "
        "provided)\n  - Callback URL  : {}\n\n",
        opts.ClientID, callback);
    TQ_TRY(prompts::ChooseYesOrExit(instType.NonInteractive, "Configuration confirmed?"));
    auto check = ValidateIssuerUrl(ctx, reporter, opts.OpenIdURL);
    if (check) return Ok();
    std::string why = check.error().Text();
    reporter.Printf(
        "\n  - Invalid Issuer URL (check with IDP provider):\n\n    {}\n\n  - Tessary will need "
        "to be re-installed to update this configuration.\n  - You will be unable to login to "
        "Tessary if this is not correct.\n\n",
        why);
    TQ_TRY(
        prompts::ChooseYesOrExit(instType.NonInteractive, "Do you wish to update and try again?"));
  }
}

Result<void> InstallCommand::ReadyToInstall() {
  reporter.Printf(
      "\n\n  *****************************************************\n  Tessary has all the "
      "information it needs to proceed\n  *****************************************************"
      "\n\n  To skip these prompts and re-start the install you can run:\n\n  tq install "
      "--non-interactive\n\n");
  if (!(opts.AutomaticDNS && opts.Domain == conf::AutomaticDNSDomain())) {
    reporter.Printf(
        "\n  IP addresses will be allocated in your cloud account when you continue.\n\n  You "
        "will need to set up these IP addresses in DNS then the setup will be verified.\n");
    if (InitOnly) {
      reporter.Printf("\n  Once DNS is verified, your values files will be ready to use.\n\n");
    } else {
      reporter.Printf("\n  Once DNS is verified, Tessary will complete setup automatically.\n\n");
    }
  }
  return prompts::ChooseYesOrExit(instType.NonInteractive, "Continue?");
}

Result<void> InstallCommand::validateAllFlags() {
  if (!opts.InClusterMode && NoDNSCheck && !InitOnly) {
    return Error("cannot skip DNS check when installing, this can only be used with --init-only");
  }
  if (instType.Remove && InitOnly) {
    return Errorf("cannot specify --{} and --{} at the same time", "remove", "init-only");
  }
  if (instType.Remove && instType.NonInteractive && ConfirmInstanceIdentifierForDelete.empty() &&
      !ForceRemove) {
    return Errorf("must specify --{} with --{} and --{}", "confirm-instance-id-for-remove",
                  "remove", "non-interactive");
  }
  if (opts.CertFlagsPresent() && !opts.CertFlagsValid()) {
    return Error("invalid combination of certificate flags - require all to be specified or non");
  }
  if (opts.LeaveAdminToken) {
    reporter.Warn(
        "WARNING: --leave-admin-token is deprecated - use --reset-local-admin and --json-file "
        "instead. This flag will be removed in v1.8");
  }
  if (opts.DisableIDP) {
    reporter.Warn(
        "WARNING: --disable-idp is now the default behaviour (configure IDP via the UI after "
        "install) so this flag no longer has any effect and will be removed in v1.7");
  }
  const int idp = !opts.ClientID.empty() + !opts.ClientSecret.empty() + !opts.OpenIdURL.empty();
  if (idp != 0 && idp != 3) {
    return Error(
        "invalid combination of IDP flags - must specify all of --idp-client-id, "
        "--idp-client-secret and --idp-url or none");
  }
  // Standard input can be read, never saved to.
  const bool saves = !(instType.NonInteractive && !InitOnly && !instType.Remove);
  for (auto [flag, path] : {std::pair{"values", &ValuesFile}, std::pair{"secrets", &SecretsFile}}) {
    if (*path == "-" && saves) {
      return Errorf(
          "--{} - (standard input) cannot be used when the installation files are saved (an "
          "interactive, --init-only or --remove run) - give a file path",
          flag);
    }
  }
  if (JsonFile == "-") {
    return Error("--json-file - (standard input) cannot be written to - give a file path");
  }
  if (opts.InClusterMode) {
    if (opts.Domain.empty() && !instType.Remove) {
      return Error(
          "must provide --domain for the domain Tessary will be exposed on in your host cluster");
    }
    if (infra.ClusterName.empty()) {
      return Error(
          "must provide --cluster-name for an in-cluster install - must be unique within "
          "--in-cluster-namespace");
    }
    // Both name files and Kubernetes objects: "../x" would write outside
    // the working directory.
    for (auto [flag, name] : {std::pair{"cluster-name", &infra.ClusterName},
                              std::pair{"in-cluster-instance", &opts.InClusterInstance}}) {
      if (!name->empty() && !IsInClusterName(*name)) {
        return Errorf(
            "invalid --{} {} for an in-cluster install - must be a Kubernetes name of at most {} "
            "characters: a-z, 0-9 and -, starting and ending with a letter or digit",
            flag, Quote(*name), kMaxInClusterName);
      }
    }
    if (opts.InClusterNamespace.empty()) {
      return Error("must provide --in-cluster-namespace identifying the namespace to install in");
    }
    TQ_TRY(opts.ValidateNodeSelectorsAndTolerations());
  }
  return Ok();
}

Result<void> InstallCommand::validateInitialValues(bool strict) {
  bool failed = false;
  auto warn = [&](const std::string& text) {
    reporter.Warn("{}", text);
    failed = true;
  };
  auto set = [&](const std::string& v) { return strict || !v.empty(); };
  if (opts.InstanceIdentifier.size() < 5) {
    warn(fmt::format("Instance identifier must be at least 5 characters - {}",
                     opts.InstanceIdentifier));
  }
  if (!opts.InClusterMode) {
    if (instType.UseExistingCluster) {
      if (infra.Cloud != "azure") warn("Reclaim cluster is only supported for Azure at this time");
      if (infra.AzureResourceGroup.empty()) {
        warn(fmt::format("Must specify resource group with --{} when using --{}",
                         "azure-resourcegroup", "use-existing-cluster"));
      }
      if (infra.AzureIngressIPName.empty()) {
        warn(fmt::format("Must specify Ingress IP Name with --{} when using --{}",
                         "azure-ingress-ip-name", "use-existing-cluster"));
      }
      if (infra.AzureNodeResourceGroup.empty()) {
        warn(fmt::format("Must specify node resource group with --{} when using --{}",
                         "azure-node-resourcegroup", "use-existing-cluster"));
      }
    } else if (auto r = prompts::IPv4RangeValidator(std::any(infra.NetworkRange)); !r) {
      warn(fmt::format("Network range must be in the format 1.2.3.4/8 - {}", r.error().Text()));
    }
    if (set(infra.ClusterName)) {
      if (auto r = validateClusterName(std::any(infra.ClusterName)); !r) warn(r.error().Text());
    }
    if (set(infra.Cloud) && !Matches(infra.Cloud, "^(gcp|aws|azure)$")) {
      warn("Cloud can only be gcp, aws or azure");
    }
    if (!opts.AutomaticDNS) {
      if (set(opts.Domain) && !Matches(opts.Domain, kDomainPattern)) {
        warn(fmt::format("Domain must be a valid DNS domain name, e.g. {}", kExampleZone));
      }
      struct Host {
        const std::string& value;
        const char* name;
        const char* example;
      } hosts[] = {{opts.APIHostname, "API", "api."}, {opts.PortalHostname, "Portal", "portal."}};
      for (const auto& h : hosts) {
        if (!set(h.value)) continue;
        if (!opts.Domain.empty() && !conf::HostInDomain(h.value, opts.Domain)) {
          warn(fmt::format("{} hostname must have a suffix matching the specified domain {}",
                           h.name, opts.Domain));
        }
        if (!Matches(h.value, kDomainPattern)) {
          warn(fmt::format("{} hostname must be a valid DNS domain name, e.g. {}{}", h.name,
                           h.example, kExampleZone));
        }
      }
    }
  }
  if (opts.PreConfigureIDP()) {
    if (!opts.OpenIdURL.starts_with("https://")) warn("IDP URL must begin https://");
    if (auto r = conf::ValidateClientID(std::any(opts.ClientID)); !r) warn(r.error().Text());
    if (auto r = conf::ValidateClientSecret(opts.ClientSecret); !r) warn(r.error().Text());
  }
  struct Image {
    const std::string& value;
    const char* name;
  } images[] = {{opts.APIImage, "API"},
                {opts.UIImage, "UI"},
                {opts.ChartImage, "Chart"},
                {opts.AuthProxyImage, "Auth Proxy"}};
  for (const auto& i : images) {
    if (!i.value.empty() && !Matches(i.value, kImagePattern)) {
      warn(fmt::format("{} image must match pattern registry/org/image:version, e.g. {}", i.name,
                       kExampleImage));
    }
  }
  if (failed) {
    return Error(
        "one or more issues encountered validating provided CLI flags and install file values");
  }
  return Ok();
}

Result<void> InstallCommand::validateOptionsAfterLoad() {
  if (infra.Cloud.empty()) return Error("must specify cloud vendor");
  if (std::find(kClouds.begin(), kClouds.end(), infra.Cloud) == kClouds.end()) {
    return Errorf("unsupported cloud vendor: {}", infra.Cloud);
  }
  if (!opts.AutomaticDNS) TQ_TRY(opts.ValidateDNS());
  TQ_TRY(opts.ValidateIDP());
  if (opts.CertFlagsPresent()) TQ_TRY(opts.LoadCertFiles());
  if (instType.NonInteractive && !opts.OpenIdURL.empty()) {
    auto issuer = ::tq::utils::openid::ResolveIssuerURL(ctx, opts.OpenIdURL);
    opts.OpenIdURL = issuer ? *issuer : std::string();
    if (!issuer) {
      return issuer.error().Within("error requesting issuer URL - " + issuer.error().Text());
    }
    TQ_TRY(ValidateIssuerUrl(ctx, reporter, opts.OpenIdURL));
  }
  return Ok();
}

Result<void> InstallCommand::saveIfNeeded() {
  if (instType.NonInteractive && !InitOnly && !instType.Remove) return Ok();
  TQ_TRY(conf::SaveValues(opts, infra, ValuesFile));
  return conf::SaveSecrets(opts, SecretsFile);
}

Result<void> InstallCommand::loadValuesAndDefaults() {
  TQ_ASSIGN_OR_RETURN(auto loaded, conf::LoadHelmValues(reporter, ValuesFile, SecretsFile,
                                                        instType.NonInteractive, instType.Remove));
  inputFilesLoaded = loaded.loaded;
  TQ_ASSIGN_OR_RETURN(auto stored, conf::GetInstallOptions(loaded.tree));
  if (stored.no_management_crds) NoManagementCRDs = *stored.no_management_crds;
  if (stored.simple_test_install) instType.SimpleInstall = *stored.simple_test_install;
  TQ_TRY(conf::SetTessaryOptionsAndDefaults(opts, reporter, loaded.tree));
  TQ_TRY(conf::SetInfraOptionsAndDefaults(infra, reporter, loaded.tree));
  if (opts.InClusterMode && opts.InClusterInstance.empty())
    opts.InClusterInstance = infra.ClusterName;
  return Ok();
}

Result<void> InstallCommand::promptForSettings() {
  if (instType.NonInteractive || instType.Remove || opts.InClusterMode) return Ok();
  TQ_TRY(welcomePrompt(reporter, instType, inputFilesLoaded));
  TQ_TRY(saveIfNeeded());
  TQ_TRY(chooseCloud());
  TQ_TRY(saveIfNeeded());
  return chooseTessaryClusterName();
}

Result<void> InstallCommand::prepare() {
  if (ValuesFile.empty()) ValuesFile = defaultValuesFile(opts.InClusterMode, infra.ClusterName);
  if (SecretsFile.empty()) SecretsFile = defaultSecretsFile(opts.InClusterMode, infra.ClusterName);
  if (ForceRemove) instType.Remove = true;
  TQ_TRY(validateAllFlags());
  TQ_TRY(loadValuesAndDefaults());
  TQ_TRY(validateInitialValues(instType.NonInteractive));
  TQ_TRY(promptForSettings());
  TQ_TRY(saveIfNeeded());
  common::SetInstanceIdentifier(opts.InstanceIdentifier);
  return Ok();
}

Result<void> waitForHost(const Context& ctx, utils::ProgressReporter& r, const std::string& host,
                         const std::vector<std::string>& expected, int minutes) {
  r.Step("Waiting up to {} minutes for DNS {} to resolve correctly...", minutes, host);
  // Even attempts resolve, odd ones report: a 5 s pause after each lookup
  // (a success too), then 10 s to the next, within the limit.
  Context limited = WithTimeout(ctx, std::chrono::minutes(minutes));
  bool ok = false;
  RetryPolicy policy = RetryPolicy::Poll(10s);
  policy.delay = [](const Error&, int attempt) -> Duration { return attempt % 2 ? 10s : 5s; };
  auto w = PollWithPolicy(ctx, ctx.GetClock(), policy, retry::ErrCancelled,
                          [&](int attempt) -> Result<bool> {
                            if (attempt % 2) return ok;
                            if (limited.IsDone()) return retry::ErrCancelled;
                            TQ_ASSIGN_OR_RETURN(
                                ok, ::tq::utils::dns::ResolveDNS(ctx, Resolver(), host, expected));
                            r.Printf(".");
                            return false;
                          },
                          {.wait_cut = [](const Error& slept, int failed) -> Error {
                            return failed % 2 ? slept : Error(retry::ErrCancelled);
                          }});
  r.Println("");
  TQ_TRY(w);
  r.Success("Host {} OK", host);
  return Ok();
}

Result<void> InstallCommand::verifyDNS(const infra::IngressAddresses& addresses) {
  const std::string first = conf::FirstIP(addresses);
  const bool derived = opts.UsingDerivedHostNames(first);
  std::vector<std::string> expected;
  if (derived) {
    expected.push_back(first);
  } else {
    for (const auto& [ip, id] : addresses) expected.push_back(ip);
  }
  if (!derived) {
    reporter.Step(
        "DNS entries must be created for Tessary install to work.\n\n  Please edit the DNS zone "
        "for {} and create entries to ensure\n  both domains resolve to ALL the IP "
        "addresses:\n\n  Domains:      {}\n                {}\n  IP Addresses: {}",
        opts.Domain, opts.APIHostname, opts.PortalHostname,
        strings::Join(expected, "\n                "));
    reporter.Println("");
  }
  if (NoDNSCheck) return Ok();
  if (!instType.NonInteractive && !derived) {
    reporter.Println("");
    reporter.Println("Tessary will test these resolve and wait whilst you set this up.");
    reporter.Println("");
    if (auto r = prompts::ChooseYesOrExit(instType.NonInteractive,
                                          "Have these entries been added to DNS?");
        !r) {
      reporter.Println(
          "Unable to continue until these entries are added. Please re-run tq install when you "
          "are ready to continue.");
      return r;
    }
  }
  reporter.Step("Checking for DNS Names in Zone {}...", opts.Domain);
  bool all = true;
  for (const std::string* host : {&opts.APIHostname, &opts.PortalHostname}) {
    reporter.Step("Checking {}...", *host);
    TQ_ASSIGN_OR_RETURN(bool ok, ::tq::utils::dns::ResolveDNS(ctx, Resolver(), *host, expected));
    if (!ok) {
      reporter.Warn("{} is not yet resolving correctly", *host);
      all = false;
    }
  }
  if (!all) {
    if (instType.NonInteractive) {
      for (const std::string* host : {&opts.APIHostname, &opts.PortalHostname}) {
        if (auto w = waitForHost(ctx, reporter, *host, expected, 2); !w) {
          reporter.Error(
              "DNS names not yet resolving - please rectify and re-run the install to continue");
          return Error("DNS not setup");
        }
      }
    }
    for (const std::string* host : {&opts.APIHostname, &opts.PortalHostname}) {
      TQ_TRY(waitForHost(ctx, reporter, *host, expected, 30));
    }
  }
  reporter.Success("Successfully resolved all the DNS names");
  return Ok();
}

Result<void> InstallCommand::retrieveAssignedKubeToken(const kube::RestConfig& rest) {
  if (!opts.InClusterExposeKube) return Ok();
  auto client = kubeutil::NewRuntimeClient(rest);
  if (!client) return client.error().Within("unable to create client: " + client.error().Text());
  auto secret = (*client)->Get({"", "v1", "Secret"}, opts.InClusterNamespace,
                               fmt::format("tq{}-kube-support", opts.InClusterInstance));
  if (!secret) {
    return secret.error().Within(
        "unable to get assigned kube API secret from current kubectl context: " +
        secret.error().Text());
  }
  std::string b64 =
      secret->Object().value("/data/TQ_KUBE_API_SUPPORT_TOKEN"_json_pointer, std::string());
  auto decoded = encoding::Base64Decode(b64);
  inClusterKubeToken = decoded ? *decoded : std::string();
  return Ok();
}

Result<void> InstallCommand::removeOrphanedSecrets(const kube::RestConfig& rest) {
  auto client = kubeutil::NewRuntimeClient(rest);
  if (!client) return client.error().Within("unable to create client: " + client.error().Text());
  kube::ListOptions lo;
  lo.label_selector = "corvane.io/tessary-instance=tq" + opts.InClusterInstance;
  auto list = (*client)->List({"", "v1", "Secret"}, opts.InClusterNamespace, lo);
  if (!list) {
    return list.error().Within(
        "unable to list secrets from current kubectl context - you may need to remove these by "
        "hand: " +
        list.error().Text());
  }
  for (const auto& item : list->value("items", json::Value::array())) {
    std::string name = item.value("/metadata/name"_json_pointer, std::string());
    if (auto d = (*client)->Delete({"", "v1", "Secret"}, opts.InClusterNamespace, name); !d) {
      return d.error().Within(fmt::format(
          "unable to remove orphaned secret {} from current kubectl context - you may need to "
          "remove these by hand: {}",
          name, d.error().Text()));
    }
  }
  return Ok();
}

void InstallCommand::cleanupAfterRemove() {
  if (!instType.Remove) return;
  for (auto [path, what] : {std::pair{ValuesFile, "values"}, std::pair{SecretsFile, "secrets"}}) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      reporter.Warn(
          "Failed to remove {} file {} after uninstall - you should manually delete this file: {}",
          what, path, ec.message());
    }
  }
}

Result<void> InstallCommand::installInCluster() {
  TQ_ASSIGN_OR_RETURN(auto kc, conf::GetCurrentKubeCluster(opts.InClusterKubeContext));
  const std::string release = "tessary-" + opts.InClusterInstance;
  auto deployment = NewDeployment(kc.config.get());
  reporter.Println("");
  if (instType.Remove) {
    reporter.Step("Removing 'in-cluster' Tessary instance {} from namespace {} on cluster {}",
                  opts.InClusterInstance, opts.InClusterNamespace, kc.description);
    if (!instType.NonInteractive) {
      reporter.Println(
          "\n  If you wish to remove from a different cluster, stop now and use `kubectl config "
          "use-context` to set the cluster you wish to use\n\n");
      TQ_TRY(prompts::ChooseYesOrExit(instType.NonInteractive, "Continue with removal?"));
    }
    if (!ForceRemove && ConfirmInstanceIdentifierForDelete != opts.InstanceIdentifier) {
      if (ConfirmInstanceIdentifierForDelete.empty()) {
        reporter.Warn(
            "Must confirm the Tessary instance ID ({}) with --confirm-instance-id-for-remove to "
            "remove",
            opts.InstanceIdentifier);
      }
      reporter.Warn(
          "Provided instance ID did not match the Tessary instance ID ({}) for this environment, "
          "check the value provided in --confirm-instance-id-for-remove",
          opts.InstanceIdentifier);
      return Error("invalid instance identifier - not deleting");
    }
    reporter.Println("");
    reporter.Step("Removing Tessary");
    TQ_TRY(deployment->Remove(ctx, opts.InClusterNamespace, release));
    reporter.Step("Instance removed, cleaning up orphaned secrets");
    TQ_TRY(removeOrphanedSecrets(*kc.config));
    reporter.Step(
        "Removing defunct tq-install-{}.yaml / tq-install-{}-secrets.yaml files if present",
        opts.InClusterInstance, opts.InClusterInstance);
    cleanupAfterRemove();
    reporter.Success("Uninstall completed");
    return Ok();
  }
  reporter.Step("Installing 'in-cluster' Tessary instance {} to namespace {} on cluster {}",
                opts.InClusterInstance, opts.InClusterNamespace, kc.description);
  if (!instType.NonInteractive) {
    reporter.Println(
        "\n  If you wish to install to a different cluster, stop now and use `kubectl config "
        "use-context` to set the cluster you wish to use\n");
    TQ_TRY(prompts::ChooseYesOrExit(instType.NonInteractive, "Continue with install?"));
  }
  Deployment::InstallOptions io;
  io.ns = opts.InClusterNamespace;
  io.release = release;
  if (auto r = deployment->Install(ctx, io, assignedAdminPassword); !r) {
    reportPasswordOfFailedInstall();
    return r.error();
  }
  TQ_TRY(retrieveAssignedKubeToken(*kc.config));
  return describeInstall({});
}

Result<void> InstallCommand::confirmDeleteTessary() {
  reporter.Printf(
      "\n\n  ***************************\n  !!! Tessary Uninstall !!!\n  "
      "***************************\n\n  Tessary uninstall will remove the Tessary management "
      "Kubernetes cluster and dependent network\n\n  Management Cluster: {}\n  Network: {}\n  "
      "Tessary Instance ID: {}\n\n  - ALL CLOUD RESOURCES IN TESSARY WILL BE ORPHANED AND WILL "
      "BE LEFT IN CLOUD\n  - ORPHANED CLOUD RESOURCES INCUR ONGOING COSTS\n\n  Please "
      "confirm:\n  - You understand the statements above\n  - You are happy to manually delete "
      "cloud resources OR have either:\n    - Deleted items in Tessary first\n    - Backed up the "
      "Tessary managment cluster and the Tessary database (to restore later)\n\n",
      infra.ClusterName, infra.NetworkName, opts.InstanceIdentifier);
  TQ_TRY(prompts::ChooseYesOrExit(instType.NonInteractive, "Continue?"));
  TQ_ASSIGN_OR_RETURN(
      ConfirmInstanceIdentifierForDelete,
      AskText("To confirm you have understood, type the correct Tessary instance identifier", "",
              nullptr));
  return Ok();
}

Result<void> InstallCommand::removeTessary(infra::Provider& provider, compute::Cluster& cluster,
                                           infra::Manager& manager) {
  reporter.Step("Uninstalling Tessary and related infrastructure");
  TQ_TRY(plans::UpdateClusterSpec(infra, cluster, opts.InstanceIdentifier));
  bool exists = false;
  if (auto* net = provider.NetworkProvider(); net != nullptr) {
    TQ_ASSIGN_OR_RETURN(exists, net->Exists(ctx));
  }
  if (!exists) {
    reporter.Warn("Nothing to delete - no infrastructure found");
    return Ok();
  }
  TQ_TRY(provider.RemoveCloudAccess(ctx, {}, opts.InstanceIdentifier));
  TQ_TRY(manager.DeleteCluster(ctx, cluster));
  // The success line only when nothing of this installation's stays.
  auto left_any = [&] {
    auto left = provider.ReportLeftInPlace(ctx);
    if (left.empty()) return false;
    reporter.Println("Tessary's own infrastructure has been removed; {} left in place:",
                     left.size());
    for (const auto& what : left) reporter.Println("  {}", what);
    return true;
  };
  if (LeaveNetworking) {
    if (left_any()) return Ok();
    reporter.Success("Tessary has been uninstalled (network and IPs remain as requested)");
    return Ok();
  }
  TQ_TRY(manager.DeleteNetwork(ctx));
  TQ_TRY(provider.EnsureIngressAddressesDeleted(ctx));
  if (left_any()) return Ok();
  reporter.Success("Tessary has been uninstalled");
  return Ok();
}

namespace {

// The dependencies a cloud install deploys (the ingress addresses aside).
conf::DepsOptions DependencyOptions(const conf::TessaryOptions& opts,
                                    const conf::InfrastructureOptions& infra) {
  conf::DepsOptions d;
  d.EnableIngress = true;
  d.EnableCertManager = opts.APIPrivateKeyData.empty() && opts.APICertChainData.empty() &&
                        opts.PortalPrivateKeyData.empty() && opts.PortalCertChainData.empty() &&
                        opts.ExistingTLSSecret.empty();
  d.EnableEBSCSIDriver = infra.Cloud == "aws";
  return d;
}

}  // namespace

Result<void> InstallCommand::installKubeDependencies(const kube::RestConfig& rest,
                                                     infra::Provider& provider,
                                                     const infra::IngressAddresses& addresses,
                                                     compute::Cluster& cluster) {
  if (SkipKubeDepends) return Ok();
  conf::DepsOptions d = DependencyOptions(opts, infra);
  if (infra.Cloud == "aws") {
    for (const auto& [ip, id] : addresses) d.IngressSettings.AWSIngressIPAllocations.push_back(id);
  }
  if (infra.Cloud == "gcp") d.IngressSettings.GCPIngressIP = conf::FirstIP(addresses);
  if (infra.Cloud == "azure") {
    d.IngressSettings.AzureIngressIP = conf::FirstIP(addresses);
    d.IngressSettings.AzureResourceGroup = infra.AzureResourceGroup;
    if (d.IngressSettings.AzureResourceGroup.empty() && provider.Network() != nullptr) {
      const auto& pd = provider.Network()->spec.provider_details;
      if (pd && pd->azure) d.IngressSettings.AzureResourceGroup = pd->azure->resource_group;
    }
  }
  return NewDeployment(&rest)->InstallKubeDependencies(ctx, d, infra.Cloud, infra.CloudAccountID,
                                                       cluster);
}

Result<void> InstallCommand::ensureClusterPrepared(const kube::RestConfig& rest,
                                                   infra::Provider& provider,
                                                   const infra::IngressAddresses& addresses,
                                                   compute::Cluster& cluster) {
  TQ_ASSIGN_OR_RETURN(auto client, kubeutil::NewRuntimeClient(rest));
  kube::Unstructured ns;
  ns.SetName("tessary");
  ns.Object()["metadata"]["labels"] = {{"pod-security.kubernetes.io/enforce", "baseline"},
                                       {"pod-security.kubernetes.io/enforce-version", "latest"},
                                       {"name", "tessary"},
                                       {"app.kubernetes.io/name", "tessary"}};
  TQ_TRY(kubeutil::EnsureNamespace(*client, &ns));
  TQ_TRY(installKubeDependencies(rest, provider, addresses, cluster));
  return provider.EnsureIdentity(ctx, opts.InstanceIdentifier);
}

Result<void> InstallCommand::installTessary(const kube::RestConfig& rest, compute::Cluster& cluster,
                                            infra::Provider& provider) {
  Deployment::InstallOptions io;
  io.retry = std::pair{10, Duration(30s)};
  io.ns = "tessary";
  io.management_crds = !NoManagementCRDs;
  io.cluster = &cluster;
  io.provider = &provider;
  TQ_TRY(NewDeployment(&rest)->Install(ctx, io, assignedAdminPassword));
  return saveIfNeeded();
}

std::vector<std::string> getSetupRolesCommands(const std::vector<json::Value>& configs) {
  std::vector<std::string> out;
  for (const auto& c : configs) {
    const json::Value* ann = nullptr;
    if (c.contains("metadata") && c["metadata"].contains("annotations")) {
      ann = &c["metadata"]["annotations"];
    }
    bool applied =
        ann != nullptr && ann->is_object() && ann->contains("corvane.io/setupRolesLastRun");
    out.push_back(fmt::format("tq setup cloudaccessconfig -w {} --name {} {}", Workspace(c),
                              c.value("/metadata/name"_json_pointer, std::string()),
                              applied ? "--apply" : "--display"));
  }
  return out;
}

Result<std::vector<json::Value>> getCloudAccountsForRoles(const Context& ctx,
                                                          const kube::RestConfig& rest) {
  std::unique_ptr<kube::Client> client;
  auto made = retry::RetryWithTimeout(ctx, 5min, 15s, [&]() -> Result<bool> {
    auto c = kubeutil::NewRuntimeClient(rest);
    if (!c) return false;
    client = std::move(*c);
    return true;
  });
  if (!made) return made.error().Within("unable to get kube client - " + made.error().Text());
  auto list = client->List({"cloudaccess.corvane.io", "v2beta1", "CloudAccessConfig"}, "");
  if (!list)
    return list.error().Within("unable to list cloudaccessconfigs - " + list.error().Text());
  // The management config and read-only ones are never offered, and the
  // remaining ones are set up from the portal: none is handed on.
  return std::vector<json::Value>{};
}

std::string InstallCommand::InstallerValuesJSON(const std::vector<json::Value>& configs) const {
  json::Value v = json::Value::object();
  auto put = [](json::Value& obj, const char* key, const std::string& s) {
    if (!s.empty()) obj[key] = s;
  };
  put(v, "clusterName", infra.ClusterName);
  json::Value kube = json::Value::object();
  if (opts.InClusterMode && opts.InClusterExposeKube && !inClusterKubeToken.empty()) {
    put(kube, "api", fmt::format("https://{}/", opts.InClusterKubeHostname));
    put(kube, "token", inClusterKubeToken);
  }
  v["inClusterKube"] = kube;
  json::Value post = json::Value::object();
  post["changePassword"] = fmt::format("tq create identity basicauth -u {}", kLocalAdmin);
  post["firstLogin"] = fmt::format("tq login {} --username {} -a https://{}/", infra.ClusterName,
                                   kLocalAdmin, opts.APIHostname);
  auto roles = getSetupRolesCommands(configs);
  if (!roles.empty()) post["updateRoles"] = roles;
  v["postInstallCommands"] = post;
  v["urls"] = {{"api", fmt::format("https://{}/", opts.APIHostname)},
               {"ui", fmt::format("https://{}/", opts.PortalHostname)}};
  json::Value user = {{"name", kLocalAdmin}};
  put(user, "password", assignedAdminPassword);
  v["user"] = user;
  return v.dump(2);
}

Result<void> InstallCommand::jsonOutput(const std::vector<json::Value>& configs) {
  // The file holds the administrator's password and the instance's token.
  auto w = conf::WriteInstallFile(JsonFile, InstallerValuesJSON(configs), 0600);
  if (!w) {
    return w.error().Within(
        fmt::format("unable to save install output file {} - {}", JsonFile, w.error().Text()));
  }
  return Ok();
}

void InstallCommand::printAssignedPassword(std::string_view intro, std::string_view advice) {
  // The platform already holds this password; without it the operator
  // could not log in. Standard output only, as the summary: never a log
  // line or a trace.
  reporter.Printf("\n{}\n\nUsername:         {}\nInitial password: {}\n\n{}\n\n", intro,
                  kLocalAdmin, assignedAdminPassword, advice);
}

void InstallCommand::reportPasswordOfFailedInstall() {
  if (assignedAdminPassword.empty()) return;
  printAssignedPassword(
      "The install did not complete, but the local administrator's password was set:",
      "Log in with it once the error below is fixed; running the install again sets a new one.");
  if (JsonFile.empty()) return;
  if (auto j = jsonOutput({}); !j) {
    reporter.Error("Error saving file: {} - {}", JsonFile, j.error().Text());
  } else {
    reporter.Success("JSON file saved: {}", JsonFile);
  }
}

Result<void> InstallCommand::describeInstall(const std::vector<json::Value>& configs) {
  if (!JsonFile.empty()) {
    reporter.Step("Saving installation output as requested...");
    if (auto j = jsonOutput(configs); !j) {
      // The file was to be the only place of the new password.
      if (!assignedAdminPassword.empty()) {
        printAssignedPassword(
            "Tessary is installed, but the output file could not be saved. The local "
            "administrator's password was set:",
            "This password will not be shown again - it is recommended to change it immediately "
            "with: tq create identity basicauth -u " +
                std::string(kLocalAdmin));
      }
      reporter.Error("Error saving file: {} - {}", JsonFile, j.error().Text());
      return j;
    }
    reporter.Success("JSON file saved: {}", JsonFile);
    if (Quiet) {
      reporter.Success("SUCCESS: Tessary is installed - UI: https://{}/ API: https://{}/",
                       opts.PortalHostname, opts.APIHostname);
      return Ok();
    }
  }
  const std::string docs = "https://docs.example.org/tessary/admin/local-users";
  reporter.Printf(
      "\n\n*********************************\nSUCCESS - Tessary is "
      "installed.\n*********************************\n\nThe user interface is available at: "
      "https://{}/\n",
      opts.PortalHostname);
  if (opts.PreConfigureIDP()) {
    reporter.Printf(
        "\nYour identity provider has been pre-configured as requested. Please ensure you have "
        "created the OIDC\nauth application as instructed above.\n\n# Create a profile (named "
        "{0}) and log in:\ntq login {0} -a https://{1}/\n\n",
        infra.ClusterName, opts.APIHostname);
  } else if (assignedAdminPassword.empty()) {
    reporter.Printf(
        "\nThe local administrator user ({}) already exists and was left unchanged.\n\nTo add "
        "additional local users see {}\n\nFor production usage, it is strongly recommended to "
        "configure an IDP for authentication if you have\nnot already done "
        "so:\nhttps://{}/admin/configure/useraccess/idp\n",
        kLocalAdmin, docs, opts.PortalHostname);
  } else {
    const std::string login = fmt::format("tq login {} --username {} -a https://{}/",
                                          infra.ClusterName, kLocalAdmin, opts.APIHostname);
    const std::string change = fmt::format("tq create identity basicauth -u {}", kLocalAdmin);
    reporter.Printf(
        "\nInitial login created (or reset) for administrator user:\n\nUsername:         "
        "{}\nInitial password: {}\n\nThis password will not be shown again - it is recommended "
        "to change this password\nimmediately as follows:\n\n# Create a profile (named {}) and "
        "log in using the above details:\n{}\n\n# Change the admin user password:\n{}\n\nTo add "
        "additional local users see {}\n\nFor production usage, it is strongly recommended to "
        "configure an IDP for authentication:\nhttps://{}/admin/configure/useraccess/idp\n",
        kLocalAdmin, assignedAdminPassword, infra.ClusterName, login, change, docs,
        opts.PortalHostname);
  }
  if (!configs.empty()) {
    reporter.Println(
        "# Update Tessary's access to your cloud access configs by running the commands below:");
    reporter.Println("tq profile use {}", infra.ClusterName);
  }
  for (const auto& c : getSetupRolesCommands(configs)) reporter.Println("{}", c);
  if (!configs.empty()) {
    reporter.Println("");
    reporter.Println(
        "Failing to update Tessary's access roles may cause many functions of the system to "
        "operate incorrectly");
    reporter.Println("{}", std::string(104, '-'));
  }
  reporter.Println("");
  return Ok();
}

Result<void> InstallCommand::Run() {
  ResumeOnInterrupt interrupt;
  ctx = Context;
  if (NonInteractive) instType.NonInteractive = true;
  if (DumpHelm) return NewDeployment(nullptr)->DumpEmbeddedHelm(*reporter.Out());
  TQ_TRY(prepare());
  if (opts.InClusterMode) return installInCluster();
  // The charts the run will need, before anything in the cloud changes.
  if (!instType.Remove) {
    conf::DepsOptions d = SkipKubeDepends ? conf::DepsOptions{} : DependencyOptions(opts, infra);
    TQ_TRY(NewDeployment(nullptr)->CheckCharts(ctx, d, infra.Cloud));
  }

  TQ_ASSIGN_OR_RETURN(auto cluster, plans::GetInitialClusterSpec(
                                        infra.Cloud, opts.InstanceIdentifier, infra.ClusterName));
  if (infra.NetworkName.empty()) infra.NetworkName = cluster->spec.cloud_resource_name;
  TQ_TRY(saveIfNeeded());
  TQ_ASSIGN_OR_RETURN(auto provider, infra::GetProvider(infra.Cloud, reporter));
  if (auto p = provider->Prepare(ctx, infra, *cluster, opts.InstanceIdentifier, instType); !p) {
    return p.error().Within("unable to initialise dependencies for infrastructure provisioning: " +
                            p.error().Text());
  }
  TQ_TRY(saveIfNeeded());
  if (!instType.NonInteractive && !instType.Remove) {
    if (instType.SimpleInstall) {
      opts.Domain = conf::AutomaticDNSDomain();
      opts.AutomaticDNS = true;
    } else {
      TQ_TRY(chooseDomain(reporter, opts, instType.NonInteractive));
    }
    TQ_TRY(saveIfNeeded());
    if (!instType.SimpleInstall) TQ_TRY(chooseAndValidateIdentityProvider());
  }
  TQ_TRY(validateOptionsAfterLoad());
  TQ_TRY(saveIfNeeded());
  auto manager = infra::NewManager(provider.get(), reporter);

  if (instType.Remove && !InitOnly) {
    if (!instType.NonInteractive) TQ_TRY(confirmDeleteTessary());
    if (ConfirmInstanceIdentifierForDelete == opts.InstanceIdentifier) {
      return removeTessary(*provider, *cluster, *manager);
    }
    if (instType.NonInteractive && ConfirmInstanceIdentifierForDelete.empty()) {
      reporter.Warn(
          "Must specify the Tessary instance with --confirm-instance-id-for-remove when non "
          "interactive");
    }
    return Error("invalid instance identifier - not deleting");
  }

  TQ_TRY(validateInitialValues(true));
  if (!instType.NonInteractive) TQ_TRY(ReadyToInstall());
  if (instType.UseExistingCluster) {
    NoManagementCRDs = true;
  } else {
    TQ_TRY(manager->CreateInitialNetwork(ctx));
  }
  TQ_TRY(plans::UpdateClusterSpec(infra, *cluster, opts.InstanceIdentifier));
  TQ_ASSIGN_OR_RETURN(auto addresses, instType.UseExistingCluster
                                          ? provider->GetIngressAddresses(ctx)
                                          : provider->EnsureIngressAddresses(ctx));
  if (opts.AutomaticDNS) TQ_TRY(opts.DeriveHostNames(addresses));
  TQ_TRY(saveIfNeeded());
  TQ_TRY(verifyDNS(addresses));

  if (InitOnly) {
    reporter.Println("");
    reporter.Success(
        "Initialisation complete - install files created and all pre-flight checks passed");
    reporter.Println("");
    reporter.Step("Run `tq install --non-interactive` to run the install");
    reporter.Println("");
    reporter.Warn(
        "NOTE: IP addresses have been pre-allocated in your cloud account, if you decide not to "
        "proceed, clean up using `tq install --remove`");
    reporter.Println("");
    if (NoDNSCheck) {
      reporter.Println("");
      reporter.Println(
          "DNS has NOT been verified - use the below IP addresses to configure your DNS:");
      reporter.Println("");
      reporter.Println("JSON");
      reporter.Println("[");
      size_t i = 0;
      for (const auto& [ip, id] : addresses) {
        ++i;
        reporter.Println("  {{ \"address\": \"{}\" }}{}", ip, i < addresses.size() ? "," : "");
      }
      reporter.Println("]");
    }
    return Ok();
  }

  kube::RestConfig rest;
  if (instType.UseExistingCluster) {
    TQ_ASSIGN_OR_RETURN(bool exists, manager->ClusterExists(ctx));
    if (!exists) return Errorf("cluster \"{}\" not found", cluster->spec.cloud_resource_name);
    TQ_ASSIGN_OR_RETURN(rest, manager->GetClusterKubeConfig(ctx));
  } else {
    TQ_TRY(manager->CreateFullNetwork(ctx));
    TQ_TRY(manager->CreateCluster(ctx, *cluster, infra.Cloud));
    reporter.Step("Waiting to verify access to the cluster");
    TQ_ASSIGN_OR_RETURN(rest, manager->GetClusterKubeConfig(ctx));
    reporter.Success("Successfully verified access to the cluster");
  }
  TQ_TRY(provider->EnsureIngressAddressesClusterAccess(ctx));

  std::vector<json::Value> configs;
  std::optional<Error> last;
  auto body =
      retry::Retry(ctx, {.attempts = 3, .interval = 1s, .jitter = false}, [&]() -> Result<bool> {
        Result<void> r = ensureClusterPrepared(rest, *provider, addresses, *cluster);
        if (r) r = installTessary(rest, *cluster, *provider);
        if (r) {
          auto c = getCloudAccountsForRoles(ctx, rest);
          if (c)
            configs = std::move(*c);
          else
            r = c.error();
        }
        if (r) return true;
        last = r.error();
        if (clusternetwork::IsNetworkConnectionErr(r.error())) return false;
        return r.error();
      });
  if (!body) {
    reportPasswordOfFailedInstall();
    if (Is(body.error(), retry::ErrReachedMaxAttempts) && last) {
      reporter.Warn(
          "Too many network connection errors - please check connectivity to cloud provider {} "
          "before re-running",
          infra.Cloud);
      return *last;
    }
    return body.error();
  }
  return describeInstall(configs);
}

}  // namespace tq::cmd::install
