/*
 * Fills, derives and checks the settings of an install. AddOptionFlags and AddInfraFlags bind
 * command line flags straight to fields of the option structs, and the methods of TessaryOptions
 * then work on those fields in place. Host names have to be settled, by flag or by
 * DeriveHostNames, before LoadCertFiles or ValidateCerts runs, because certificate chains are
 * verified against them. The automatic DNS domain is process-wide state behind a mutex;
 * DeriveHostNames and UsingDerivedHostNames both read it and must see the same value for a derived
 * name to be recognised later. Failures come back as Result errors, with the first one ending the
 * check.
 */
#include "cli/pkg/cmd/tq/install/conf/options.h"

#include <re2/re2.h>

#include <algorithm>
#include <iostream>
#include <mutex>

#include "lib/base/strings.h"
#include "lib/cli/flag.h"
#include "lib/kube/kubeconfig.h"
#include "lib/kube/rest_config.h"
#include "pkg/utils/cert/cert.h"
#include "pkg/utils/files/files.h"
#include "pkg/utils/kubernetes/kubernetes.h"
#include "pkg/utils/url/url.h"

namespace tq::cmd::install::conf {
namespace {

// Appears only in the flag help texts; no setting takes it as a default.
constexpr std::string_view kExampleZone = "example.org";

// Allocated once and deliberately not freed, so the lock stays usable even while other static
// objects are being destroyed at exit.
std::mutex& DomainMu() {
  static std::mutex* mu = new std::mutex();
  return *mu;
}
// Hands out a reference to the shared string, so the caller must hold DomainMu for as long as it
// uses it. Inside the methods of TessaryOptions the name Domain means the field, not this
// function.
std::string& Domain() {
  static std::string* d = new std::string("autodns.tessary.io");
  return *d;
}

}  // namespace

// Returns a copy made while the lock is held; a reference would let a caller read the string
// during a concurrent SetAutomaticDNSDomain.
std::string AutomaticDNSDomain() {
  std::lock_guard lock(DomainMu());
  return Domain();
}

// Affects later calls only: host names already derived keep the old domain, and
// UsingDerivedHostNames then no longer recognises them unless AutomaticDNS is set.
void SetAutomaticDNSDomain(std::string domain) {
  std::lock_guard lock(DomainMu());
  Domain() = std::move(domain);
}

// Compares whole names and is case-sensitive: "abc" does not enable "ABC".
bool TessaryOptions::FeatureFlagEnabled(std::string_view name) const {
  return std::find(FeatureFlags.begin(), FeatureFlags.end(), name) != FeatureFlags.end();
}

// True as soon as one of the four paths is set. Together with CertFlagsValid it tells a partial
// set apart: with only the api key given, this is true and CertFlagsValid is false.
bool TessaryOptions::CertFlagsPresent() const {
  return !APIPrivateKeyFile.empty() || !APICertChainFile.empty() || !PortalPrivateKeyFile.empty() ||
         !PortalCertChainFile.empty();
}

// Needs all four paths, and looks only at whether they are filled in; the files themselves are
// first opened by LoadCertFiles.
bool TessaryOptions::CertFlagsValid() const {
  return !APIPrivateKeyFile.empty() && !APICertChainFile.empty() && !PortalPrivateKeyFile.empty() &&
         !PortalCertChainFile.empty();
}

// Looks at the loaded PEM text rather than the file paths, so it also holds for data that reached
// the fields without a flag. ValidateCerts uses it to decide whether there is anything to check.
bool TessaryOptions::CertDataPresent() const {
  return !APIPrivateKeyData.empty() || !APICertChainData.empty() || !PortalPrivateKeyData.empty() ||
         !PortalCertChainData.empty();
}

// Reads each named file into its data field after checking it, stopping at the first failure.
// Fields loaded before the failure keep their new content, so after an error the set may be only
// partly updated.
Result<void> TessaryOptions::LoadCertFiles() {
  auto key = [](const std::string& path, std::string* into) -> Result<void> {
    // Despite its name, err tests true while everything has gone well; each later step runs only
    // in that state and overwrites it on failure.
    Result<void> err = Ok();
    auto read = ::tq::utils::files::ReadFileOrStdin(std::cin, path);
    std::string text = read ? *read : std::string();
    if (!read) err = read.error();
    if (err) {
      auto k = ::tq::utils::cert::LoadPrivateKeyData(text);
      if (!k) err = k.error();
    }
    if (!err) {
      // A failed load also drops what the field held before, so old key data cannot be mistaken
      // for the content of the file just named.
      into->clear();
      return err.error().Within(
          fmt::format("error loading private key data from {} - {}", path, err.error().Text()));
    }
    *into = std::move(text);
    return Ok();
  };
  // Works like the key loader, but the check also needs the host the chain is meant for, which is
  // why the host name fields must be final by now.
  auto chain = [](const std::string& path, const std::string& host,
                  std::string* into) -> Result<void> {
    Result<void> err = Ok();
    auto read = ::tq::utils::files::ReadFileOrStdin(std::cin, path);
    std::string text = read ? *read : std::string();
    if (!read) err = read.error();
    if (err) err = ::tq::utils::cert::VerifyCertChainForDomain(text, host);
    if (!err) {
      into->clear();
      return err.error().Within(
          fmt::format("error loading public key data from {} - {}", path, err.error().Text()));
    }
    *into = std::move(text);
    return Ok();
  };
  // A field whose path is empty is left untouched, so data that came from elsewhere survives. The
  // order is fixed (api key, api chain, portal key, portal chain), and it decides which error is
  // reported when several files are bad.
  if (!APIPrivateKeyFile.empty()) TQ_TRY(key(APIPrivateKeyFile, &APIPrivateKeyData));
  if (!APICertChainFile.empty()) TQ_TRY(chain(APICertChainFile, APIHostname, &APICertChainData));
  if (!PortalPrivateKeyFile.empty()) TQ_TRY(key(PortalPrivateKeyFile, &PortalPrivateKeyData));
  if (!PortalCertChainFile.empty()) {
    TQ_TRY(chain(PortalCertChainFile, PortalHostname, &PortalCertChainData));
  }
  return Ok();
}

Result<void> TessaryOptions::ValidateCerts() const {
  // Having no certificate data at all is a valid state. Once one field is filled, all four are
  // checked, the empty ones included.
  if (!CertDataPresent()) return Ok();
  // Puts the name of the failing piece in front of the cause, since the same two checks run for
  // both api and portal and their own messages need not tell which one failed.
  auto wrap = [](const Error& e, std::string_view what) {
    return e.Within(fmt::format("{} error - {}", what, e.Text()));
  };
  if (auto k = ::tq::utils::cert::LoadPrivateKeyData(APIPrivateKeyData); !k) {
    return wrap(k.error(), "private key for api");
  }
  if (auto c = ::tq::utils::cert::VerifyCertChainForDomain(APICertChainData, APIHostname); !c) {
    return wrap(c.error(), "public key chain for api");
  }
  if (auto k = ::tq::utils::cert::LoadPrivateKeyData(PortalPrivateKeyData); !k) {
    return wrap(k.error(), "private key for portal");
  }
  if (auto c = ::tq::utils::cert::VerifyCertChainForDomain(PortalCertChainData, PortalHostname);
      !c) {
    return wrap(c.error(), "public key chain for portal");
  }
  return Ok();
}

// True for the domain itself or a name below it, compared case-sensitively. The dot test keeps out
// names that merely end in the same letters: for example.org (11 characters), api.example.org has
// '.' at index 15 - 11 - 1 = 3 and passes, while badexample.org has 'd' at index 2 and fails. The
// size test comes first so that the index cannot wrap below zero.
bool HostInDomain(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

// Expects Domain and both host names to be filled already. Each host may equal the domain itself,
// but not both, as the last check requires them to differ.
Result<void> TessaryOptions::ValidateDNS() const {
  for (const std::string* host : {&APIHostname, &PortalHostname}) {
    if (!HostInDomain(*host, Domain)) {
      return Errorf("hostname: {} must be within or equal to domain {}", *host, Domain);
    }
  }
  if (APIHostname == PortalHostname) return Error("portal and API cannot use same host");
  return Ok();
}

std::string FirstIP(const std::map<std::string, std::string>& addresses) {
  // std::map keeps its keys in byte-wise order already.
  return addresses.empty() ? std::string() : addresses.begin()->first;
}

namespace {
// The names built from one address. DeriveHostNames stores them and UsingDerivedHostNames compares
// against them, so both rely on the same construction.
struct Derived {
  std::string api, portal, kube;
};
Derived DeriveFrom(const std::string& ip, const std::string& domain) {
  std::string dashed = ip;
  std::replace(dashed.begin(), dashed.end(), '.', '-');
  return {fmt::format("api-{}.{}", dashed, domain), fmt::format("portal-{}.{}", dashed, domain),
          fmt::format("kube-{}.{}", dashed, domain)};
}
}  // namespace

// Overwrites the api and portal host names, even ones that were set before, so call it only when
// derived names are wanted.
Result<void> TessaryOptions::DeriveHostNames(const std::map<std::string, std::string>& addresses) {
  // A domain that is already set is kept. The fill-in happens before the address check, so Domain
  // stays set even when the call then fails for want of an address.
  if (Domain.empty()) Domain = AutomaticDNSDomain();
  std::string ip = FirstIP(addresses);
  if (ip.empty()) return Error("unexpected empty ip address");
  Derived d = DeriveFrom(ip, Domain);
  APIHostname = d.api;
  PortalHostname = d.portal;
  // Without an exposed kube API the field keeps whatever it held.
  if (InClusterExposeKube) InClusterKubeHostname = d.kube;
  return Ok();
}

// With AutomaticDNS set the answer is yes without looking at the names. Otherwise the domain must
// be the current automatic one and both names must be exactly what DeriveFrom gives for this ip;
// the kube host name plays no part.
bool TessaryOptions::UsingDerivedHostNames(const std::string& ip) const {
  if (AutomaticDNS) return true;
  if (Domain != AutomaticDNSDomain()) return false;
  Derived d = DeriveFrom(ip, Domain);
  return APIHostname == d.api && PortalHostname == d.portal;
}

// The identity provider counts as configured only when URL, client ID and secret are all present.
bool TessaryOptions::PreConfigureIDP() const {
  return !OpenIdURL.empty() && !ClientID.empty() && !ClientSecret.empty();
}

// Anything less than the full set of three counts as not configured and passes without a check.
Result<void> TessaryOptions::ValidateIDP() const {
  if (!PreConfigureIDP()) return Ok();
  // The validators take std::any and accept nothing but a std::string inside it, so the field is
  // wrapped as it is; a char pointer would be refused as an unexpected type.
  TQ_TRY(ValidateClientID(std::any(ClientID)));
  TQ_TRY(ValidateDiscoveryURL(std::any(OpenIdURL)));
  return ValidateClientSecret(ClientSecret);
}

// Parses the lists only to learn whether they are well formed and drops the result. Empty means
// the option is not used, so it is skipped rather than handed to a parser.
Result<void> TessaryOptions::ValidateNodeSelectorsAndTolerations() const {
  if (!NodeSelectors.empty()) TQ_TRY(ParseNodeSelectors(NodeSelectors));
  if (!NodeSelectorsPersistent.empty()) TQ_TRY(ParseNodeSelectors(NodeSelectorsPersistent));
  if (!Tolerations.empty()) TQ_TRY(ParseTolerations(Tolerations));
  if (!TolerationsPersistent.empty()) TQ_TRY(ParseTolerations(TolerationsPersistent));
  return Ok();
}

// In-cluster names carry the instance so that several installs can share a namespace: instance "a"
// and name "x" give tqa-quillon-x, against quillon-x otherwise.
std::string TessaryOptions::QuillonKubeResourceName(std::string_view name) const {
  if (InClusterMode) return fmt::format("tq{}-quillon-{}", InClusterInstance, name);
  return fmt::format("quillon-{}", name);
}

Result<void> ValidateClientID(const std::any& value) {
  // The pointer form of any_cast yields null on a type mismatch, where the reference form would
  // throw.
  const auto* s = std::any_cast<std::string>(&value);
  if (s == nullptr) return Error("unexpected type passed to validateClientID");
  // Compiled on first use and kept for the life of the process. The + refuses an empty ID, and in
  // RE2 \w and \d cover ASCII only, so accented letters fail.
  static const re2::RE2* re = new re2::RE2(R"(^[\w\d.\-_]+$)");
  if (!re2::RE2::FullMatch(*s, *re)) return Error("IDP client ID is invalid");
  return Ok();
}

Result<void> ValidateDiscoveryURL(const std::any& value) {
  const auto* s = std::any_cast<std::string>(&value);
  if (s == nullptr) return Error("unexpected type passed to validateDiscoveryURL");
  if (s->size() > 7 && s->starts_with("https://")) {
    if (!::tq::utils::url::IsValidURL(*s)) return Error("invalid url");
    return Ok();
  }
  return Error("must use https://");
}

Result<void> ValidateSingleLineNoWhiteSpace(const std::any& value) {
  const auto* s = std::any_cast<std::string>(&value);
  if (s == nullptr) return Error("unexpected type passed to validateSingleLineNoWhiteSpace");
  // An empty value is refused too, with the same message as one containing whitespace.
  bool ok = !s->empty() && std::none_of(s->begin(), s->end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
  if (!ok) return Error("invalid value, not expecting any whitespace");
  return Ok();
}

// Adds which setting is wrong to the general message. The secret's own text appears in none of
// these messages.
Result<void> ValidateClientSecret(const std::string& secret) {
  auto r = ValidateSingleLineNoWhiteSpace(std::any(secret));
  if (!r) return r.error().Within("IDP client secret is invalid - " + r.error().Text());
  return Ok();
}

// Turns a comma-separated list into tolerations with the operator Equal, and fails as a whole on
// the first bad item. In nodetype=spot:PreferNoSchedule the = is at 8 and the colon at 13, so the
// value is the 13 - 8 - 1 = 4 characters from 9, "spot".
Result<std::vector<Toleration>> ParseTolerations(std::string_view text) {
  std::vector<Toleration> out;
  for (std::string_view item : strings::Split(text, ",")) {
    std::string_view t = strings::TrimSpace(item);
    size_t eq = t.find('=');
    // The colon is looked for only after the =, so a colon inside the key stays part of the key.
    // Without a = the search is skipped, because npos + 1 wraps to 0 and would scan from the
    // start.
    size_t colon = eq == std::string_view::npos ? eq : t.find(':', eq + 1);
    if (eq == std::string_view::npos || colon == std::string_view::npos) {
      return Error(
          "invalid toleration - use format key=value:effect, e.g. nodetype=spot:PreferNoSchedule");
    }
    std::string effect(t.substr(colon + 1));
    // Matched exactly, case included. The effect is everything after the first colon, so
    // a=b:c:NoSchedule is refused with the effect "c:NoSchedule".
    if (effect != "NoSchedule" && effect != "PreferNoSchedule" && effect != "NoExecute") {
      return Error(
          "invalid toleration effect - supported effects are NoSchedule, PreferNoSchedule, "
          "NoExecute");
    }
    out.push_back({std::string(t.substr(0, eq)), "Equal",
                   std::string(t.substr(eq + 1, colon - eq - 1)), effect});
  }
  return out;
}

// Splits each item at its first =, so a=b=c gives key a and value b=c. One item without a = fails
// the whole list.
Result<std::vector<NodeSelectorTerm>> ParseNodeSelectors(std::string_view text) {
  std::vector<NodeSelectorTerm> out;
  for (std::string_view item : strings::Split(text, ",")) {
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      return Error("invalid node selector - use format key=value, e.g. nodetype=spot");
    }
    out.push_back({std::string(item.substr(0, eq)), std::string(item.substr(eq + 1))});
  }
  return out;
}

// Resolves a context name, or the current context if none is given, to a display label and a ready
// REST configuration. It follows context to cluster by name and gives a separate error for each
// missing link, so the user learns what to repair.
Result<KubeCluster> GetCurrentKubeCluster(const std::string& context) {
  const std::vector<std::string> paths = kube::KubeConfigPaths();
  // The merged view of no file is empty; that is no kubeconfig at all, not
  // a configuration without a current context.
  bool any = false;
  for (const auto& p : paths) {
    auto e = ::tq::utils::files::FileExists(p);
    // A path whose check fails counts as present, leaving the verdict to the load below. The !e
    // test must stay ahead of *e, as a failed result holds no value to read.
    any = any || !e || *e;
  }
  auto merged = kube::LoadMergedKubeConfig(paths);
  // Both conditions share one message, and merged may be read only after this test.
  if (!any || !merged) {
    return Error(
        "cannot open your kubeconfig file, ensure you have kubectl configured to point at the "
        "cluster you wish to use");
  }
  std::string name = context.empty() ? merged->config.CurrentContext() : context;
  if (name.empty()) {
    return Error(
        "no kubectl context set - use --kube-context or set `kubectl config use-context` to "
        "choose which cluster to use");
  }
  const json::Value* ctx = merged->config.Entry(kube::KubeConfig::kContexts, name);
  std::string cluster_name;
  // Each test guards the next: a missing context, one that is not an object, or a cluster that is
  // not a string all leave the name empty and end in the error below instead of a failed
  // conversion.
  if (ctx != nullptr && ctx->is_object() && ctx->contains("cluster") &&
      (*ctx)["cluster"].is_string()) {
    cluster_name = (*ctx)["cluster"].get<std::string>();
  }
  if (cluster_name.empty()) {
    return Error("unable to parse your kubeconfig file: no cluster set on current context");
  }
  const json::Value* cluster = merged->config.Entry(kube::KubeConfig::kClusters, cluster_name);
  if (cluster == nullptr) {
    return Error("unable to parse your kubeconfig file: no cluster exists for current context");
  }
  // Passes the resolved name, so a context chosen by the caller is used even when the file's
  // current context is another one.
  auto rest = kube::RestConfigFromKubeConfig(*merged, name);
  if (!rest) return rest.error().Wrap("unable to parse your kubeconfig file");
  std::string server = cluster->value("server", std::string());
  return KubeCluster{fmt::format("{} ({})", name, server),
                     std::make_shared<kube::RestConfig>(std::move(*rest))};
}

// Flags are bound to the addresses of fields in o, so o must stay in place for as long as f may
// still parse. The arguments after the name are the one-letter form, the default and the help
// text.
void AddOptionFlags(cli::FlagSet& f, TessaryOptions& o, bool hide_in_cluster) {
  // A std::string because the help texts below are joined with +, which a string_view does not
  // offer here.
  const std::string zone(kExampleZone);
  f.StringVar(&o.InstanceIdentifier, "instance-identifier", "", "",
              "Unique identifier for this install of Tessary");
  f.StringVar(&o.Domain, "domain", "d", "", "DNS domain (zone) to use, e.g. " + zone);
  f.StringVar(&o.APIHostname, "api-host", "", "", "DNS host name for the api, e.g. api." + zone);
  f.StringVar(&o.PortalHostname, "ui-host", "", "",
              "DNS host name for the web UI, e.g. portal." + zone);
  f.StringVar(&o.APIPrivateKeyFile, "api-tls-private-key-pem", "", "",
              "the name of a PEM file for the api private key");
  f.StringVar(&o.APICertChainFile, "api-tls-public-chain-pem", "", "",
              "the name of a PEM file for the api public key chain");
  f.StringVar(&o.PortalPrivateKeyFile, "ui-tls-private-key-pem", "", "",
              "the name of a PEM file for the web UI private key");
  f.StringVar(&o.PortalCertChainFile, "ui-tls-public-chain-pem", "", "",
              "the name of a PEM file for the web UI public key chain");
  f.StringVar(&o.OpenIdURL, "idp-url", "", "",
              "OpenID Identity Provider Issuer URL - must be specified with --idp-client-secret "
              "and --idp-client-id");
  f.StringVar(&o.ClientSecret, "idp-client-secret", "", "",
              "OpenID Identity Provider client secret - must be specified with --idp-url and "
              "--idp-client-id");
  f.StringVar(&o.ClientID, "idp-client-id", "", "",
              "OpenID Identity Provider client ID - must be specified with --idp-url and "
              "--idp-client-secret");
  f.BoolVar(&o.DisableIDP, "disable-idp", "", false,
            "DEPRECATED - the default is now to configure IDP after install and this flag no "
            "longer has any effect - will be removed in 1.7");
  f.BoolVar(&o.ResetLocalAdmin, "reset-local-admin", "", false,
            "Reset local admin account password (when IDP integration disabled and upgrading "
            "existing Tessary install)");
  f.BoolVar(&o.LeaveAdminToken, "leave-admin-token", "", false,
            "Leave the install-time admin token in place (DEPRECATED - will be removed in next "
            "release - use reset-local-admin instead)");
  // Fills the list that FeatureFlagEnabled searches.
  f.StringSliceVar(&o.FeatureFlags, "feature-flag", "", {},
                   "Additional Tessary features to enable - if you specify ANY flags you must "
                   "specify ALL the flags you want enabled, e.g. --feature-flag XYZ "
                   "--feature-flag ABC");
  f.BoolVar(&o.DummyProviders, "dummy-providers", "", false,
            "Use dummy cluster, network and DNS providers");
  f.BoolVar(&o.VerboseDebug, "debug-verbose", "", false, "enable verbose debugging output");
  f.BoolVar(&o.NoReplicas, "no-replicas", "", false,
            "Run a single instance of the API server and webhooks");
  f.StringVar(&o.APIImage, "api-image", "", "", "Docker image to use for the API");
  f.StringVar(&o.UIImage, "ui-image", "", "", "Docker image to use for the UI portal");
  f.StringVar(&o.ChartImage, "charts-image", "", "",
              "Docker image to use for the Tessary chart repo");
  f.StringVar(&o.AuthProxyImage, "auth-proxy-image", "", "",
              "Docker image to use for the auth proxy");
  f.StringVar(&o.AzureTessaryPlanId, "azure-plan-id", "", "",
              "AZ marketplace plan ID used for billing");
  f.StringVar(&o.AzureTessaryDimension, "azure-dimension", "", "",
              "AZ marketplace dimension, defined in a plan and used for billing");
  f.BoolVar(&o.DisableAnimations, "disable-animations", "", false, "Disable UI animations");
  f.BoolVar(&o.InClusterMode, "in-cluster", "", false,
            "Installs an 'in-cluster' Tessary instance into a namespace of your current kubectl "
            "context instead of building a dedicated cluster");
  f.StringVar(&o.InClusterNamespace, "in-cluster-namespace", "", "",
              "Namespace of the current kubectl context cluster to install into (requires "
              "--in-cluster)");
  f.StringVar(&o.InClusterInstance, "in-cluster-instance", "", "",
              "Instance name to install - must be unique inside --in-cluster-namespace (requires "
              "--in-cluster)");
  f.StringVar(&o.InClusterKubeContext, "kube-context", "", "",
              "Choose a different kubectl context to install 'in-cluster' Tessary to (requires "
              "--in-cluster)");
  f.BoolVar(&o.InClusterExposeKube, "in-cluster-expose-kube", "", false,
            "Exposes the dedicated Kube API server for Tessary (requires --in-cluster)");
  f.StringVar(&o.InClusterKubeHostname, "in-cluster-kube-hostname", "", "",
              "Sets the hostname (e.g. kube." + zone +
                  ") to expose the kube API on - ignored unless --in-cluster-expose-kube "
                  "provided");
  // Has a default that is not empty, like etcd-size and cert-issuer, so the field's text alone
  // cannot show whether the user gave the flag.
  f.StringVar(&o.SQLSize, "sql-size", "", "1Gi",
              "Sets the size of the PVC for SQL (requires --in-cluster)");
  f.StringVar(&o.EtcdSize, "etcd-size", "", "1Gi",
              "Sets the size of the PVC for etcd (requires --in-cluster)");
  f.StringVar(&o.StorageClass, "storage-class", "", "",
              "Sets the storage class of the PVCs for SQL and etcd (requires --in-cluster)");
  f.BoolVar(&o.NonPersistent, "non-persistent", "", false,
            "Installs in 'non-persistent' mode using in-memory storage for etcd and SQL - only "
            "useful for testing (requires --in-cluster)");
  f.BoolVar(&o.NonPersistentAudit, "non-persistent-audit", "", false,
            "Installs audit database in 'non-persistent' mode using in-memory storage, audit "
            "data will only be persisted in memory (requires --in-cluster)");
  f.StringVar(&o.ExistingTLSSecret, "existing-tls-secret", "", "",
              "Name of existing secret in namespace --in-cluster-namespace containing a valid "
              "TLS secret for the domain/hostnames chosen (requires --in-cluster)");
  f.StringVar(&o.ExistingIngressNamespace, "ingress-namespace", "", "",
              "Namespace in which the ingress controller in the cluster is installed (used to "
              "create network policies, requires --in-cluster)");
  f.StringVar(&o.ExistingIngressClass, "ingress-class", "", "",
              "Ingress class to use for ingress resources (requires --in-cluster)");
  // Taken as raw text here, like the other three scheduling flags;
  // ValidateNodeSelectorsAndTolerations finds format errors later.
  f.StringVar(&o.Tolerations, "tolerations", "", "",
              "Set tolerations for Tessary pods. Format "
              "key1=value1:NoSchedule,key2=value2:PreferNoSchedule. Only applicable for "
              "--in-cluster, does NOT apply to pods requiring PVCs unless --non-persistent "
              "specified");
  f.StringVar(&o.NodeSelectors, "node-selectors", "", "",
              "Set node affinity for Tessary pods. Format key=value,key2=value2. Only applicable "
              "for --in-cluster, does NOT apply to pods requiring PVCs unless --non-persistent "
              "specified");
  f.StringVar(&o.TolerationsPersistent, "tolerations-persistent", "", "",
              "Set tolerations for Tessary pods that need persistence / PVCs. Format "
              "key1=value1:NoSchedule,key2=value2:PreferNoSchedule. Only applicable for "
              "--in-cluster WITHOUT --non-persistent specified");
  f.StringVar(&o.NodeSelectorsPersistent, "node-selectors-persistent", "", "",
              "Set node affinity for Tessary pods that need persistence / PVCs. Format "
              "key=value,key2=value2. Only applicable for --in-cluster WITHOUT --non-persistent "
              "specified");
  f.StringVar(&o.CertIssuer, "cert-issuer", "", "prod-le-http01",
              "Cluster Issuer to use when requesting cert-manager issue a certificate for Tessary");
  f.StringVar(&o.MetadataFileSuffix, "metadata-file-suffix", "", "",
              "Set a custom file suffix for loading metadata, e.g. kubeversions.json");
  f.StringVar(&o.HoneycombAPIKey, "honeycomb-api-key", "", "",
              "Enable distributed tracing export to Honeycomb by providing the API key");

  // Has to come after the registrations above, since it looks the flags up by name. The result is
  // used unchecked, so a flag renamed above must be renamed here as well.
  for (const char* name :
       {"feature-flag", "dummy-providers", "debug-verbose", "no-replicas", "api-image", "ui-image",
        "charts-image", "auth-proxy-image", "azure-plan-id", "azure-dimension",
        "disable-animations", "metadata-file-suffix"}) {
    f.Lookup(name)->SetHidden();
  }
  if (hide_in_cluster) {
    // Each name in InClusterGroupFlags must be registered by this function for the same reason.
    for (std::string_view name : InClusterGroupFlags()) f.Lookup(name)->SetHidden();
  }
}

// Binds to o under the same lifetime rule as AddOptionFlags. Where both fill one flag set, names
// and one-letter forms must not collide: d is used there, c, a and r here.
void AddInfraFlags(cli::FlagSet& f, InfrastructureOptions& o) {
  f.StringVar(&o.NetworkRange, "network-range", "", "", "IPv4 range to use for the infrastructure");
  f.StringVar(&o.ClusterName, "cluster-name", "", "", "Name of the cluster to build");
  f.StringVar(&o.Cloud, "cloud", "c", "", "Cloud provider to use");
  f.StringVar(&o.CloudAccountID, "account", "a", "",
              "Cloud account (AWS Account ID / Azure Subscription ID / GCP Project ID)");
  f.StringVar(&o.CloudRegion, "region", "r", "", "Cloud region");
  // Hidden right at its registration, as are the three Azure flags after it, so no separate list
  // of names has to be kept in step.
  f.StringVar(&o.AzureResourceGroup, "azure-resourcegroup", "", "",
              "AZ resource group with the AKS cluster and PublicIPAddress to use for ingress")
      .SetHidden();
  f.StringVar(&o.AzureNodeResourceGroup, "azure-node-resourcegroup", "", "",
              "AZ resource group the AKS cluster uses for node VMs")
      .SetHidden();
  f.StringVar(&o.AzureDefaultIdentity, "azure-default-identity", "", "",
              "AZ identity to use for default tessary identity")
      .SetHidden();
  f.StringVar(&o.AzureIngressIPName, "azure-ingress-ip-name", "", "",
              "AZ PublicIPAddress to use for ingres IP")
      .SetHidden();
}

// Returns a reference to one list built on first use; its views point at string literals and stay
// valid for the whole run. AddOptionFlags looks up each entry when hiding the group, so add a name
// here only together with its flag there.
const std::vector<std::string_view>& InClusterGroupFlags() {
  static const std::vector<std::string_view> names = {"in-cluster",
                                                      "kube-context",
                                                      "in-cluster-namespace",
                                                      "tolerations",
                                                      "node-selectors",
                                                      "tolerations-persistent",
                                                      "node-selectors-persistent",
                                                      "in-cluster-expose-kube",
                                                      "in-cluster-kube-hostname",
                                                      "sql-size",
                                                      "etcd-size",
                                                      "storage-class",
                                                      "non-persistent",
                                                      "non-persistent-audit",
                                                      "existing-tls-secret",
                                                      "ingress-namespace",
                                                      "ingress-class",
                                                      "cert-issuer"};
  return names;
}

}  // namespace tq::cmd::install::conf
