/*
 * Builds the chart values of one install as a single JSON tree. ToHelmValues fills it section by
 * section from the platform and infrastructure settings, while the small helpers shape the parts
 * that recur: ingress blocks, tolerations and node affinity. Two choices steer the result: the
 * form decides whether secrets are written, and in-cluster mode swaps the network settings for the
 * blocks of a hosted instance. Generating the password or parsing a toleration or selector text
 * can fail, and then no values are returned at all.
 */
#include <algorithm>
#include <iterator>
#include <utility>

#include "cli/pkg/cmd/tq/install/conf/options.h"
#include "pkg/utils/random/random.h"

namespace tq::cmd::install::conf {
namespace {

// Letters and digits only, 26 + 26 + 10 = 62 characters, so a password needs no escaping inside a
// JSON string or on a shell command line.
constexpr std::string_view kPasswordChars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Shared by the API, the portal and the hosted Kubernetes endpoint, so all three follow the same
// rules. The existing namespace and class count only in in-cluster mode; in a cloud install they
// are ignored even when set, and the fixed names apply.
json::Value Ingress(const TessaryOptions& o, bool enabled, const std::string& host,
                    const std::string& secret) {
  json::Value v = json::Value::object();
  v["enabled"] = enabled;
  v["namespace"] = o.InClusterMode && !o.ExistingIngressNamespace.empty()
                       ? o.ExistingIngressNamespace
                       : std::string("tessary-ingress");
  v["hostname"] = host;
  v["tlsEnabled"] = true;
  v["tlsSecret"] = secret;
  // The controller speaks TLS to the pods as well as to the client. Kubernetes takes annotation
  // values as strings only, which is why "true" is quoted here while tlsEnabled is a boolean.
  v["annotations"] = {{"nginx.ingress.kubernetes.io/backend-protocol", "HTTPS"},
                      {"nginx.ingress.kubernetes.io/force-ssl-redirect", "true"}};
  v["className"] = o.InClusterMode && !o.ExistingIngressClass.empty() ? o.ExistingIngressClass
                                                                      : std::string("external");
  return v;
}

json::Value TolerationsValue(const std::vector<Toleration>& ts) {
  // Starting from an array makes an empty list come out as [] and not as null.
  json::Value out = json::Value::array();
  for (const auto& t : ts) {
    out.push_back({{"key", t.key}, {"operator", t.op}, {"value", t.value}, {"effect", t.effect}});
  }
  return out;
}

// Each pair becomes a term of its own. Kubernetes joins the terms of a node selector with OR, so
// for a=1 and b=2 a node carrying either label qualifies; putting both in one matchExpressions
// list would demand both.
json::Value AffinityValue(const std::vector<NodeSelectorTerm>& terms) {
  json::Value list = json::Value::array();
  for (const auto& t : terms) {
    list.push_back(
        {{"matchExpressions",
          json::Value::array({{{"key", t.key}, {"operator", "In"}, {"values", {t.value}}}})}});
  }
  return {{"requiredDuringSchedulingIgnoredDuringExecution", {{"nodeSelectorTerms", list}}}};
}

}  // namespace

std::string InstanceName(const TessaryOptions& opts, const InfrastructureOptions& infra) {
  return opts.InClusterInstance.empty() ? infra.ClusterName : opts.InClusterInstance;
}

Result<json::Value> ToHelmValues(const TessaryOptions& o, const InfrastructureOptions& infra,
                                 const TLSSecretNames& secrets, ValuesForm form) {
  const bool deploy = form == ValuesForm::kDeployment;
  json::Value v = json::Value::object();

  // Each section is filled through a reference into v and is finished before the next top-level
  // key is added. Keep that order, so that nothing depends on a reference staying valid across an
  // insertion.
  json::Value& pre = v["preInstall"];
  pre["cloud"] = infra.Cloud;
  pre["cloudAccountID"] = infra.CloudAccountID;
  pre["cloudRegion"] = infra.CloudRegion;
  pre["clusterName"] = infra.ClusterName;
  pre["domain"] = o.Domain;
  pre["awsClusterAdminRoleARN"] = infra.AWSClusterAdminRoleARN;
  pre["simpleTestInstall"] = false;
  // An in-cluster instance gets no network, range or zone settings, only the switch that leaves
  // the management CRDs out.
  if (o.InClusterMode) {
    pre["noManagementCRDs"] = true;
  } else {
    pre["networkName"] = infra.NetworkName;
    pre["networkRange"] = infra.NetworkRange;
    pre["podsRange"] = infra.GCPPodsRange;
    pre["servicesRange"] = infra.GCPServicesRange;
    pre["numberOfAvailabilityZones"] = infra.NumberOfAvailabilityZones;
    // Unset zones and an empty list stay distinct: no value gives null, an empty vector gives [].
    pre["azureAvailabilityZones"] = infra.AzureAvailabilityZones
                                        ? json::Value(*infra.AzureAvailabilityZones)
                                        : json::Value(nullptr);
  }

  // Built once and copied into both api and ui, so the two run with the same gates. A flag named
  // Foo becomes "Foo=true".
  json::Value gates = json::Value::array();
  for (const auto& f : o.FeatureFlags) gates.push_back(f + "=true");

  json::Value& api = v["api"];
  api["ingress"] = Ingress(o, true, o.APIHostname, secrets.api);
  api["endpoint"]["url"] = o.APIURL();
  api["tessaryInstanceIdentifier"] = o.InstanceIdentifier;
  api["aws"] = {{"tessaryIamIdentity", infra.AWSTessaryIAMIdentity},
                {"tessaryClusterOidcProvider", infra.AWSTessaryClusterOIDCProvider},
                {"kmsArn", infra.AWSSecretsEncryptionKMSARN}};
  api["azure"] = {{"tessaryMsiClientId", infra.AzureTessaryMsiClientId},
                  {"tessaryClusterId", infra.AzureTessaryClusterId},
                  {"tessaryDimension", o.AzureTessaryDimension},
                  {"tessaryPlanId", o.AzureTessaryPlanId}};
  api["tqManagedTqCluster"] = true;
  api["featureGates"] = gates;
  api["verbose"] = o.VerboseDebug;
  // Image and replica keys are written only when there is something to override; Helm keeps the
  // chart's own default for an absent key, whereas an empty string would replace it.
  if (!o.APIImage.empty()) api["image"] = o.APIImage;
  if (!o.ChartImage.empty()) api["images"]["charts"] = o.ChartImage;
  if (!o.AuthProxyImage.empty()) api["images"]["authProxy"] = o.AuthProxyImage;
  api["authPlugins"] = json::Value::array({"admintoken"});
  api["authPluginConfig"] = json::Value::object();
  if (o.NoReplicas) api["replicas"] = 1;

  json::Value& ui = v["ui"];
  ui["ingress"] = Ingress(o, true, o.PortalHostname, secrets.portal);
  ui["endpoint"]["url"] = o.PortalURL();
  ui["featureGates"] = gates;
  if (!o.UIImage.empty()) ui["image"] = o.UIImage;
  if (o.DisableAnimations) ui["disableAnimations"] = true;
  if (o.NoReplicas) ui["replicas"] = 1;
  // The portal lists the installation's own cloud first.
  constexpr std::pair<std::string_view, std::string_view> kCloudOrders[] = {
      {"aws", "['aws','azure','gcp']"},
      {"azure", "['azure','aws','gcp']"},
      {"gcp", "['gcp','aws','azure']"}};
  // An exact match on the first column. An empty or unlisted cloud leaves cloudOrder out, so the
  // chart's default order stands.
  if (auto row = std::ranges::find(kCloudOrders, infra.Cloud,
                                   &std::pair<std::string_view, std::string_view>::first);
      row != std::end(kCloudOrders)) {
    ui["cloudOrder"] = std::string(row->second);
  }

  v["telemetry"]["enableOptionalTelemetry"] = o.EnableOptionalTelemetry;
  if (deploy && !o.HoneycombAPIKey.empty()) v["honeycombApiKey"] = o.HoneycombAPIKey;
  // The local administrator is on by request, or as soon as one of the three identity provider
  // settings is empty. With a URL and client ID but no secret, for example, it is still enabled.
  // The saving form records the switch without a password.
  if (o.ResetLocalAdmin || o.OpenIdURL.empty() || o.ClientID.empty() || o.ClientSecret.empty()) {
    v["enableLocalAdminUser"] = true;
    if (deploy) {
      TQ_ASSIGN_OR_RETURN(std::string pw,
                          ::tq::utils::random::RandomWithCharset(32, kPasswordChars));
      v["localAdminPassword"] = pw;
    }
  }

  json::Value& ctl = v["controllers"];
  ctl["dummyClusterProviders"] = o.DummyProviders;
  ctl["verbose"] = o.VerboseDebug;
  if (o.NoReplicas) ctl["replicas"] = 1;
  if (!o.MetadataFileSuffix.empty()) ctl["metadataService"]["fileSuffix"] = o.MetadataFileSuffix;
  v["webhooks"]["verbose"] = o.VerboseDebug;
  if (o.NoReplicas) v["webhooks"]["replicas"] = 1;

  json::Value& idp = v["idp"];
  // Makes idp an empty object, not null, when the block below adds nothing.
  idp = json::Value::object();
  // In-cluster mode leaves the provider settings out even if PreConfigureIDP holds.
  if (o.PreConfigureIDP() && !o.InClusterMode) {
    idp["serverUrl"] = o.OpenIdURL;
    idp["clientId"] = o.ClientID;
    if (deploy) idp["clientSecret"] = o.ClientSecret;
  }
  if (o.EnableQuillon) v["quillon"]["enabled"] = true;

  if (o.InClusterMode) {
    // The prefix goes on the instance name: "demo" gives "tqdemo" as the name override and
    // "tqdemo-ca" as the CA secret.
    const std::string name = "tq" + InstanceName(o, infra);
    v["ca"]["secretName"] = name + "-ca";
    v["nameOverride"] = name;
    v["hosk"] = true;
    v["hoskEtcd"]["pvc"] = {
        {"create", !o.NonPersistent}, {"size", o.EtcdSize}, {"storageClass", o.StorageClass}};
    v["hoskKube"]["ingress"] =
        Ingress(o, o.InClusterExposeKube, o.InClusterKubeHostname, secrets.kube);
    v["hoskKube"]["pvc"] = {{"create", !o.NonPersistent}, {"size", o.EtcdSize}};
    // Either switch is enough to drop the database volume: NonPersistentAudit alone affects only
    // this one, while NonPersistent also drops the two volumes above.
    v["mysql"]["pvc"] = {{"create", !o.NonPersistent && !o.NonPersistentAudit},
                         {"size", o.SQLSize},
                         {"storageClass", o.StorageClass}};
    if (!o.Tolerations.empty()) {
      // A text that does not parse fails the whole conversion. One that parses to no entries
      // leaves the key out, as an empty text does.
      TQ_ASSIGN_OR_RETURN(auto ts, ParseTolerations(o.Tolerations));
      if (!ts.empty()) v["customTolerations"] = TolerationsValue(ts);
    }
    // Without persistent volumes these settings have no use, so the text is not even parsed and a
    // malformed one raises no error here.
    if (!o.TolerationsPersistent.empty() && !o.NonPersistent) {
      TQ_ASSIGN_OR_RETURN(auto ts, ParseTolerations(o.TolerationsPersistent));
      if (!ts.empty()) v["customTolerationsPersistent"] = TolerationsValue(ts);
    }
    if (!o.NodeSelectors.empty()) {
      TQ_ASSIGN_OR_RETURN(auto ns, ParseNodeSelectors(o.NodeSelectors));
      if (!ns.empty()) v["customNodeAffinity"] = AffinityValue(ns);
    }
    if (!o.NodeSelectorsPersistent.empty() && !o.NonPersistent) {
      TQ_ASSIGN_OR_RETURN(auto ns, ParseNodeSelectors(o.NodeSelectorsPersistent));
      if (!ns.empty()) v["customNodeAffinityPersistent"] = AffinityValue(ns);
    }
  }
  return v;
}

}  // namespace tq::cmd::install::conf
