// The settings stage: the flags checked, the files and defaults loaded,
// the questions asked and the cloud provider prepared, with the files saved
// after each step.
#include <re2/re2.h>

#include <filesystem>
#include <functional>

#include "cli/pkg/cmd/tq/install/conf/files.h"
#include "cli/pkg/cmd/tq/install/install.h"
#include "cli/pkg/cmd/tq/install/plans/plans.h"
#include "cli/pkg/cmd/tq/install/prompts/prompts.h"
#include "cli/pkg/cmd/tq/install/prompts/questions.h"
#include "lib/base/gofmt.h"
#include "pkg/common/log.h"
#include "pkg/utils/openid/openid.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"

namespace tq::cmd::install {
namespace {

constexpr std::string_view kExampleImage = "registry.example.org/tessary/api:v1.0.0";

// FullMatch has to cover the whole text, so a valid part inside a longer string is not enough. A
// pattern that RE2 cannot compile matches nothing.
bool Matches(const std::string& text, std::string_view pattern) {
  re2::RE2 re(pattern);
  return re2::RE2::FullMatch(text, re);
}
// Needs at least two labels: each one before a dot has 1 to 63 characters, the last one 2 to 63.
// "tq.example.org" passes; "localhost" has no dot, "a.b" has too short a last label, and capitals
// or a trailing dot fail too.
constexpr std::string_view kDomainPattern =
    R"(^(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z0-9][a-z0-9-]{0,61}[a-z0-9]$)";
// A host as in kDomainPattern, then exactly two path parts and a mandatory tag.
// "registry.example.org/tessary/api:v1.0.0" passes, while a port after the host, a third path part
// or a digest in place of the tag fails.
constexpr std::string_view kImagePattern =
    R"(^(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z0-9][a-z0-9-]{0,61}[a-z0-9]/[a-z0-9_-]+/[a-z0-9_-]+:[a-zA-Z0-9_\.-]+$)";

}  // namespace

// In-cluster installs carry the cluster name in the file name, so several can be run from one
// directory: cluster "dev" gives tq-install-dev.yaml. The name is not yet checked when prepare
// calls this, which is harmless only because the path is built here and not opened.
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
// The prefix "tessary-" takes 8 characters and 8 + 45 = 53, the limit. A single letter passes,
// "-dev" and "dev-" do not, and neither does an empty name, which is why the caller skips empty
// ones.
bool IsInClusterName(const std::string& name) {
  return name.size() <= kMaxInClusterName && Matches(name, "^[a-z0-9]([-a-z0-9]*[a-z0-9])?$");
}
}  // namespace

// Runs before prepare loads the values file, so what it requires must already be set by then. It
// returns at the first problem, unlike validateInitialValues, which gathers them.
Result<void> InstallCommand::validateAllFlags() {
  if (!Opts.InClusterMode && NoDNSCheck && !InitOnly) {
    return Error("cannot skip DNS check when installing, this can only be used with --init-only");
  }
  if (InstType.Remove && InitOnly) {
    return Errorf("cannot specify --{} and --{} at the same time", "remove", "init-only");
  }
  // A forced removal may omit the identifier here, but removeFromCloud still compares it before it
  // deletes from the cloud.
  if (InstType.Remove && InstType.NonInteractive && ConfirmInstanceIdentifierForDelete.empty() &&
      !ForceRemove) {
    return Errorf("must specify --{} with --{} and --{}", "confirm-instance-id-for-remove",
                  "remove", "non-interactive");
  }
  if (Opts.CertFlagsPresent() && !Opts.CertFlagsValid()) {
    return Error("invalid combination of certificate flags - require all to be specified or non");
  }
  if (Opts.LeaveAdminToken) {
    reporter.Warn(
        "WARNING: --leave-admin-token is deprecated - use --reset-local-admin and --json-file "
        "instead. This flag will be removed in v1.8");
  }
  if (Opts.DisableIDP) {
    reporter.Warn(
        "WARNING: --disable-idp is now the default behaviour (configure IDP via the UI after "
        "install) so this flag no longer has any effect and will be removed in v1.7");
  }
  // Counts the flags that are set, so only 0 and 3 pass: an ID and a URL without the secret give 2
  // and are refused.
  const int idp = !Opts.ClientID.empty() + !Opts.ClientSecret.empty() + !Opts.OpenIdURL.empty();
  if (idp != 0 && idp != 3) {
    return Error(
        "invalid combination of IDP flags - must specify all of --idp-client-id, "
        "--idp-client-secret and --idp-url or none");
  }
  // Standard input can be read, never saved to.
  const bool saves = !(InstType.NonInteractive && !InitOnly && !InstType.Remove);
  // The condition behind "saves" is the negation of the early return in saveIfNeeded, and the two
  // must change together, or a run could accept "-" and later try to save to it. The paths are
  // already filled in with their defaults by now.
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
  if (Opts.InClusterMode) {
    // A removal exposes nothing, so it can do without the domain.
    if (Opts.Domain.empty() && !InstType.Remove) {
      return Error(
          "must provide --domain for the domain Tessary will be exposed on in your host cluster");
    }
    if (Infra.ClusterName.empty()) {
      return Error(
          "must provide --cluster-name for an in-cluster install - must be unique within "
          "--in-cluster-namespace");
    }
    // Both name files and Kubernetes objects: "../x" would write outside
    // the working directory.
    for (auto [flag, name] : {std::pair{"cluster-name", &Infra.ClusterName},
                              std::pair{"in-cluster-instance", &Opts.InClusterInstance}}) {
      // An empty instance name passes because loadValuesAndDefaults later replaces it with the
      // cluster name, which has to meet the same rule.
      if (!name->empty() && !IsInClusterName(*name)) {
        return Errorf(
            "invalid --{} {} for an in-cluster install - must be a Kubernetes name of at most {} "
            "characters: a-z, 0-9 and -, starting and ending with a letter or digit",
            flag, Quote(*name), kMaxInClusterName);
      }
    }
    if (Opts.InClusterNamespace.empty()) {
      return Error("must provide --in-cluster-namespace identifying the namespace to install in");
    }
    TQ_TRY(Opts.ValidateNodeSelectorsAndTolerations());
  }
  return Ok();
}

// Problems are printed as warnings and counted as one failure at the end, so the user sees them
// all in one run. With strict, which prepare sets for non-interactive runs, missing values fail as
// well, because no question will fill them in later.
Result<void> InstallCommand::validateInitialValues(bool strict) {
  bool failed = false;
  auto warn = [&](const std::string& text) {
    reporter.Warn("{}", text);
    failed = true;
  };
  // Decides whether a value is checked at all. An empty Cloud is skipped when not strict; when
  // strict it goes to the pattern and fails there.
  auto set = [&](const std::string& v) { return strict || !v.empty(); };
  if (Opts.InstanceIdentifier.size() < 5) {
    warn(fmt::format("Instance identifier must be at least 5 characters - {}",
                     Opts.InstanceIdentifier));
  }
  if (!Opts.InClusterMode) {
    // An existing cluster is tied to Azure and needs its three resource names. Only a cluster that
    // is not reused has its network range checked.
    if (InstType.UseExistingCluster) {
      if (Infra.Cloud != "azure") warn("Reclaim cluster is only supported for Azure at this time");
      if (Infra.AzureResourceGroup.empty()) {
        warn(fmt::format("Must specify resource group with --{} when using --{}",
                         "azure-resourcegroup", "use-existing-cluster"));
      }
      if (Infra.AzureIngressIPName.empty()) {
        warn(fmt::format("Must specify Ingress IP Name with --{} when using --{}",
                         "azure-ingress-ip-name", "use-existing-cluster"));
      }
      if (Infra.AzureNodeResourceGroup.empty()) {
        warn(fmt::format("Must specify node resource group with --{} when using --{}",
                         "azure-node-resourcegroup", "use-existing-cluster"));
      }
    } else if (auto r = prompts::IPv4RangeValidator(std::any(Infra.NetworkRange)); !r) {
      warn(fmt::format("Network range must be in the format 1.2.3.4/8 - {}", r.error().Text()));
    }
    if (set(Infra.ClusterName)) {
      if (auto r = prompts::ValidateClusterName(std::any(Infra.ClusterName)); !r)
        warn(r.error().Text());
    }
    if (set(Infra.Cloud) && !Matches(Infra.Cloud, "^(gcp|aws|azure)$")) {
      warn("Cloud can only be gcp, aws or azure");
    }
    // Automatic DNS leaves no domain or host names of the user's to check.
    if (!Opts.AutomaticDNS) {
      if (set(Opts.Domain) && !Matches(Opts.Domain, kDomainPattern)) {
        warn(fmt::format("Domain must be a valid DNS domain name, e.g. {}", prompts::kExampleZone));
      }
      struct Host {
        const std::string& value;
        const char* name;
        const char* example;
      } hosts[] = {{Opts.APIHostname, "API", "api."}, {Opts.PortalHostname, "Portal", "portal."}};
      // The suffix and the syntax are judged separately, so one host can earn two warnings: with
      // domain "example.org", the host "API_1.other.net" fails both. Without a domain only the
      // syntax is checked.
      for (const auto& h : hosts) {
        if (!set(h.value)) continue;
        if (!Opts.Domain.empty() && !conf::HostInDomain(h.value, Opts.Domain)) {
          warn(fmt::format("{} hostname must have a suffix matching the specified domain {}",
                           h.name, Opts.Domain));
        }
        if (!Matches(h.value, kDomainPattern)) {
          warn(fmt::format("{} hostname must be a valid DNS domain name, e.g. {}{}", h.name,
                           h.example, prompts::kExampleZone));
        }
      }
    }
  }
  if (Opts.PreConfigureIDP()) {
    if (!Opts.OpenIdURL.starts_with("https://")) warn("IDP URL must begin https://");
    if (auto r = conf::ValidateClientID(std::any(Opts.ClientID)); !r) warn(r.error().Text());
    if (auto r = conf::ValidateClientSecret(Opts.ClientSecret); !r) warn(r.error().Text());
  }
  struct Image {
    const std::string& value;
    const char* name;
  } images[] = {{Opts.APIImage, "API"},
                {Opts.UIImage, "UI"},
                {Opts.ChartImage, "Chart"},
                {Opts.AuthProxyImage, "Auth Proxy"}};
  // Images are optional even in a strict run, hence the plain test for empty instead of set().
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

// The last step of prepare for a cloud run, once the questions have been answered. It also applies
// to removals, and stops at the first error.
Result<void> InstallCommand::validateOptionsAfterLoad() {
  if (Infra.Cloud.empty()) return Error("must specify cloud vendor");
  const std::vector<std::string>& clouds = prompts::Clouds();
  if (std::find(clouds.begin(), clouds.end(), Infra.Cloud) == clouds.end()) {
    return Errorf("unsupported cloud vendor: {}", Infra.Cloud);
  }
  if (!Opts.AutomaticDNS) TQ_TRY(Opts.ValidateDNS());
  TQ_TRY(Opts.ValidateIDP());
  if (Opts.CertFlagsPresent()) TQ_TRY(Opts.LoadCertFiles());
  if (InstType.NonInteractive && !Opts.OpenIdURL.empty()) {
    auto issuer = ::tq::utils::openid::ResolveIssuerURL(Context, Opts.OpenIdURL);
    // The resolved issuer replaces the given URL, so the validation below and the later stages use
    // the resolved one. If it cannot be resolved the field is cleared and the error ends the run
    // before the step's save.
    Opts.OpenIdURL = issuer ? *issuer : std::string();
    if (!issuer) {
      return issuer.error().Within("error requesting issuer URL - " + issuer.error().Text());
    }
    TQ_TRY(prompts::ValidateIssuerUrl(Context, reporter, Opts.OpenIdURL));
  }
  return Ok();
}

// A non-interactive install leaves its input files untouched, while interactive, init-only and
// removal runs write both. Values go first, so if they cannot be written the secrets file is not
// attempted.
Result<void> InstallCommand::saveIfNeeded() {
  if (InstType.NonInteractive && !InitOnly && !InstType.Remove) return Ok();
  TQ_TRY(conf::SaveValues(Opts, Infra, ValuesFile));
  return conf::SaveSecrets(Opts, SecretsFile);
}

Result<void> InstallCommand::loadValuesAndDefaults() {
  TQ_ASSIGN_OR_RETURN(auto loaded, conf::LoadHelmValues(reporter, ValuesFile, SecretsFile,
                                                        InstType.NonInteractive, InstType.Remove));
  input_files_loaded = loaded.loaded;
  TQ_ASSIGN_OR_RETURN(auto stored, conf::GetInstallOptions(loaded.tree));
  // A setting present in the file replaces the one from the command line, even when the stored
  // value is false; an absent one leaves it alone.
  if (stored.no_management_crds) NoManagementCRDs = *stored.no_management_crds;
  if (stored.simple_test_install) InstType.SimpleInstall = *stored.simple_test_install;
  TQ_TRY(conf::SetTessaryOptionsAndDefaults(Opts, reporter, loaded.tree));
  TQ_TRY(conf::SetInfraOptionsAndDefaults(Infra, reporter, loaded.tree));
  // Comes after both setters, so the fallback applies only if the instance is still unnamed:
  // cluster "dev" then gives instance "dev".
  if (Opts.InClusterMode && Opts.InClusterInstance.empty())
    Opts.InClusterInstance = Infra.ClusterName;
  return Ok();
}

// Fixes the file paths, checks the flags, loads the stored values and checks the result before the
// first question is asked or the cloud is touched. The steps then fill the caller's Cloud: first
// the cluster, then the provider. An in-cluster run leaves both as they were.
Result<void> InstallCommand::prepare(Cloud& cloud) {
  if (ValuesFile.empty()) ValuesFile = defaultValuesFile(Opts.InClusterMode, Infra.ClusterName);
  if (SecretsFile.empty()) SecretsFile = defaultSecretsFile(Opts.InClusterMode, Infra.ClusterName);
  // Must precede validateAllFlags, which looks at Remove to pick its rules and to tell whether
  // files will be saved.
  if (ForceRemove) InstType.Remove = true;
  TQ_TRY(validateAllFlags());
  TQ_TRY(loadValuesAndDefaults());
  TQ_TRY(validateInitialValues(InstType.NonInteractive));
  common::SetInstanceIdentifier(Opts.InstanceIdentifier);
  // Only an interactive install asks, and an in-cluster one asks nothing.
  // Each step is saved before the next one asks, so a run stopped at a
  // question keeps the answers before it.
  const bool asks = !InstType.NonInteractive && !InstType.Remove && !Opts.InClusterMode;
  // The lambdas hold references to locals and to the caller's Cloud, so the list must not outlive
  // this call. When nothing is asked these three do nothing, yet the loop still calls saveIfNeeded
  // after each.
  std::vector<std::function<Result<void>()>> steps = {
      [&] { return asks ? prompts::Welcome(reporter, InstType, input_files_loaded) : Ok(); },
      [&] { return asks ? prompts::ChooseCloud(Infra) : Ok(); },
      [&] { return asks ? prompts::ChooseClusterName(Infra) : Ok(); },
  };
  if (!Opts.InClusterMode) {
    // The order matters: the cluster spec is built from the cloud and cluster name chosen above,
    // and prepareProvider dereferences the cluster that this step creates.
    steps.push_back([&] { return prepareCluster(cloud); });
    steps.push_back([&] { return prepareProvider(cloud); });
    steps.push_back([&]() -> Result<void> {
      if (!asks) return Ok();
      // A simple install gets an automatic domain instead of the question, and the flag set with
      // it makes validateOptionsAfterLoad skip ValidateDNS.
      if (!InstType.SimpleInstall)
        return prompts::ChooseDomain(reporter, Opts, InstType.NonInteractive);
      Opts.Domain = conf::AutomaticDNSDomain();
      Opts.AutomaticDNS = true;
      return Ok();
    });
    // Only the question depends on asks; the validation runs for non-interactive installs and
    // removals too.
    steps.push_back([&]() -> Result<void> {
      if (asks && !InstType.SimpleInstall) {
        TQ_TRY(prompts::ChooseIdentityProvider(Context, reporter, Opts, InstType.NonInteractive));
      }
      return validateOptionsAfterLoad();
    });
  }
  // A failed step returns before its save, so the files keep the state of the last step that
  // succeeded.
  for (const auto& step : steps) {
    TQ_TRY(step());
    TQ_TRY(saveIfNeeded());
  }
  return Ok();
}

Result<void> InstallCommand::prepareCluster(Cloud& cloud) {
  // The charts the run will need, before anything in the cloud changes.
  if (!InstType.Remove) {
    // With SkipKubeDepends the default options are checked instead of those derived from the
    // settings. A failed check ends the run before the cluster spec exists.
    conf::DepsOptions d = SkipKubeDepends ? conf::DepsOptions{} : DependencyOptions(Opts, Infra);
    TQ_TRY(NewDeployment(nullptr)->CheckCharts(Context, d, Infra.Cloud));
  }
  TQ_ASSIGN_OR_RETURN(cloud.cluster, plans::GetInitialClusterSpec(
                                         Infra.Cloud, Opts.InstanceIdentifier, Infra.ClusterName));
  // A network name already given is kept. The default has to be set before prepareProvider hands
  // Infra to the provider.
  if (Infra.NetworkName.empty()) Infra.NetworkName = cloud.cluster->spec.cloud_resource_name;
  return Ok();
}

// Needs cloud.cluster, so prepareCluster must have succeeded first.
Result<void> InstallCommand::prepareProvider(Cloud& cloud) {
  TQ_ASSIGN_OR_RETURN(cloud.provider, infra::GetProvider(Infra.Cloud, reporter));
  auto worked =
      cloud.provider->Prepare(Context, Infra, *cloud.cluster, Opts.InstanceIdentifier, InstType);
  if (!worked) {
    return worked.error().Within(
        "unable to initialise dependencies for infrastructure provisioning: " +
        worked.error().Text());
  }
  // Merged only after a successful Prepare; the save that follows this step in prepare then writes
  // the merged settings to the files.
  MergeCloudSettings(Infra, *worked);
  return Ok();
}

}  // namespace tq::cmd::install
