/*
 * Puts the ingress controller, the certificate manager and the EBS CSI driver into a cluster.
 * NeededCharts turns the options into chart names and versions, which CheckCharts verifies before
 * InstallKubeDependencies waits for the API server and runs the enabled steps in a fixed order,
 * stopping at the first failure. Every chart goes through DeployWithRetry, which decides between
 * another attempt and giving up. Manager holds what its steps share: the options, the chart
 * fetcher and the factory for IAM clients. The `deps` command runs the same two calls on a cluster
 * chosen by kubectl context.
 */
#include "cli/pkg/cmd/tq/install/deps/deps.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "cli/pkg/cmd/utils/run.h"
#include "lib/cli/flag.h"
#include "lib/helm/action.h"
#include "lib/kube/status.h"
#include "pkg/charts/aws-ebs-csi-driver/ebscsi.h"
#include "pkg/charts/certmanager/certmanager.h"
#include "pkg/charts/ingress/ingress.h"
#include "pkg/common/ensure.h"
#include "pkg/common/log.h"
#include "pkg/opinion/defaults/defaults.h"
#include "pkg/utils/certmanager/certmanager.h"
#include "pkg/utils/charts/charts.h"
#include "pkg/utils/kubernetes/kubernetes.h"
#include "pkg/utils/retry/retry.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"
#include "server/cloudaccess/providers/aws/provider.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/package/apis/package/v2beta1/types.h"

namespace tq::cmd::install::deps {
namespace {

using namespace std::chrono_literals;
namespace retry = ::tq::utils::retry;
namespace kubeutil = ::tq::utils::kubernetes;
namespace cm = ::tq::utils::certmanager;
using kube::Unstructured;
namespace awsutil = ::tq::utils::cloud::aws;
namespace awsaccess = ::tq::server::cloudaccess::providers::aws;
namespace ca = ::tq::apis::cloudaccess::v2beta1;
namespace pkgv = ::tq::apis::package::v2beta1;

// The same text as the fallback namespace in Ingress() of conf/values.cpp. Change both together,
// or the platform's values will name a namespace other than the controller's.
constexpr std::string_view kIngressNamespace = "tessary-ingress";

// An unstructured object has no C++ type to derive its API version and kind from, so both are set
// by hand.
Unstructured Namespace(std::string_view name, json::Value labels) {
  Unstructured ns;
  ns.Object()["apiVersion"] = "v1";
  ns.Object()["kind"] = "Namespace";
  ns.SetName(std::string(name));
  ns.Object()["metadata"]["labels"] = std::move(labels);
  return ns;
}

// At most `max` bytes of a long error, cut at a character's start, saying
// how much was left out.
std::string Excerpt(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  // UTF-8 continuation bytes have the top bits 10, so the loop steps back until the cut lies
  // before a whole character. With max 300 and a two-byte character at 299 and 300, the cut moves
  // to 299 and the character is dropped whole. Reading text[cut] is in range because the text is
  // longer than max.
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{} ... ({} more bytes)", text.substr(0, cut), text.size() - cut);
}

constexpr int kDeployAttempts = 10;
// The excerpt of the final error gets more room than the one in the progress warning printed after
// each failed attempt.
constexpr size_t kErrorExcerpt = 2000;
constexpr size_t kProgressExcerpt = 300;

// Installs or upgrades `chart`, retried as the dependency steps are while
// the cluster is at fault; a fault of the chart itself (its values,
// templates or manifests) fails the same way every time and ends the
// retry at once. The last failure is logged with `what` and returned, cut
// to an excerpt (the whole at debug level).
Result<void> DeployWithRetry(const Context& ctx, utils::CliProgressReporter& r,
                             const charts::ChartData& chart, const kube::RestConfig& rest,
                             bool dryRun, Duration interval, std::string_view what) {
  // Holds the real failure, since a false result tells the retry only to go on.
  std::optional<Error> last;
  int attempt = 0;
  // One shared copy serves the deployments of all attempts, so none of them depends on the
  // caller's reference.
  auto shared = std::make_shared<kube::RestConfig>(rest);
  auto done = retry::Retry(ctx, {.attempts = kDeployAttempts, .interval = interval, .jitter = true},
                           [&]() -> Result<bool> {
                             ++attempt;
                             auto d = charts::NewFromConfig(chart, shared);
                             charts::DeployOptions o;
                             // The namespace has to exist by now. The ingress and certificate
                             // manager steps create theirs beforehand with the labels they need,
                             // which Helm would not set.
                             o.create_namespace = false;
                             o.dry_run = dryRun;
                             // Waiting makes success mean that the workloads are ready and the
                             // jobs done, not merely that the manifests were accepted. The steps
                             // after a chart rely on that.
                             o.wait = true;
                             o.wait_for_jobs = true;
                             o.history_limit = 10;
                             auto one = d.InstallOrUpgrade(ctx, o);
                             if (one) return true;
                             last = one.error();
                             if (helm::IsChartFault(*last) || kube::IsInvalid(*last)) return *last;
                             // attempt was raised before the deploy, so it counts from 1. The
                             // warnings cover attempts 1 to 9; the tenth failure is reported
                             // below, without a promise to retry.
                             if (attempt < kDeployAttempts) {
                               r.Warn("Installing {} failed (attempt {} of {}), retrying: {}",
                                      chart.ReleaseName, attempt, kDeployAttempts,
                                      Excerpt(last->Text(), kProgressExcerpt));
                             }
                             return false;
                           });
  if (done) return Ok();
  // last is empty only if the retry ended before a first attempt failed, for instance on a
  // cancelled context. Once an attempt has failed, its error is preferred to the retry's own.
  const Error e = last ? *last : done.error();
  common::Log(ctx).WithError(e).Debug(std::string(what));
  const Error cut = e.Within(Excerpt(e.Text(), kErrorExcerpt));
  common::Log(ctx).WithError(cut).Error(what);
  return cut;
}

// Creates the policy, or writes the desired form over the stored one.
common::EnsureFunc EnsurePolicy(kubeutil::Client& client, json::Value desired,
                                std::string_view what) {
  // The returned function keeps a reference to the client, so the client must outlive it. The
  // desired form is owned by the function and never changed, because it may run several times.
  return [&client, desired = std::move(desired),
          what = std::string(what)](const Context& ctx) -> Result<common::ReconcileResult> {
    Unstructured want(desired);
    // The lookup needs kind, name and namespace, so the object starts as a copy of the desired one
    // and then receives the stored state.
    Unstructured found(desired);
    auto exists = kubeutil::GetIfExists(client, found);
    if (!exists) {
      common::Log(ctx).WithError(exists.error()).Error("Failed to check for " + what);
      return exists.error();
    }
    if (*exists) {
      // A converged policy is left alone.
      if (found.Object()["spec"] == want.Object()["spec"]) return common::ReconcileResult{};
      // Kubernetes refuses an update whose resourceVersion is out of date. Taking over the one
      // just read lets the write through, unless someone else changed the policy in between.
      want.Object()["metadata"]["resourceVersion"] = found.Object()["metadata"]["resourceVersion"];
      if (auto u = client.Update(want); !u) {
        common::Log(ctx).WithError(u.error()).Error("Failed to create " + what);
        return u.error();
      }
      return common::ReconcileResult{};
    }
    common::Log(ctx).Debugf("Creating {}", what);
    if (auto c = client.Create(want); !c) {
      common::Log(ctx).WithError(c.error()).Error("Failed to create " + what);
      return c.error();
    }
    // A creation asks for another pass. The first pass creates the policy, the second finds it
    // with an equal spec and returns the empty result, which ends the work.
    return common::ShortRequeue;
  };
}

// The driver's role as the built-in package describes it; held in memory
// only, never sent to the platform.
Result<ca::WorkloadIdentity> EBSWorkloadIdentity() {
  TQ_ASSIGN_OR_RETURN(auto objects, opinion::defaults::DefaultOpinionSource().Packages());
  // Points into objects, so it is valid only as long as that list lives; what is needed is copied
  // into wi before the function returns.
  const pkgv::Package* pkg = nullptr;
  for (const auto& o : objects) {
    // The source returns objects of mixed types. The cast gives null for those that are not
    // packages, and the first package with the matching Helm chart name is taken.
    const auto* p = dynamic_cast<const pkgv::Package*>(o.get());
    if (p != nullptr && p->spec.source.helm && p->spec.source.helm->name == "aws-ebs-csi-driver") {
      pkg = p;
      break;
    }
  }
  // The code below dereferences pkg and relies on Fatal ending the process.
  if (pkg == nullptr) {
    BaseLogger().Fatal("unable to determine package definition of aws-ebs-csi-driver to install");
  }
  ca::WorkloadIdentity wi;
  wi.spec.cloud = "aws";
  wi.spec.role = std::string(ca::kRoleNone);
  wi.spec.cloud_resource_name = std::string(charts::ebscsi::kIdentityName);
  // An IAM role for service accounts is bound to one namespace and account name. Taking both from
  // the chart's constants keeps the role and the driver's pods in agreement.
  wi.spec.cluster_service_account = ca::ClusterServiceAccount{
      std::string(charts::ebscsi::kNamespace), std::string(charts::ebscsi::kServiceAccount)};
  ca::WorkloadIdentityProviderDetails details;
  ca::AWSWorkloadIdentityParameters aws;
  // Each level of the package's details is optional. If one is absent, the AWS parameters stay
  // empty and the identity names no policies.
  const auto& pwi = pkg->spec.workload_identity;
  if (pwi && pwi->provider_details && pwi->provider_details->aws) {
    aws.iam_policies = pwi->provider_details->aws->iam_policies;
    if (pwi->provider_details->aws->custom_iam_policy) {
      aws.custom_iam_policy = *pwi->provider_details->aws->custom_iam_policy;
    }
  }
  details.aws = std::move(aws);
  wi.spec.provider_details = std::move(details);
  return wi;
}

}  // namespace

// Looks for an exact chart name and returns its version. An unreadable source or an unknown chart
// ends the process, so callers use the result without a check.
std::string mustGetPackageDefinition(const std::string& chart) {
  auto sources = opinion::defaults::HelmPackageSources();
  if (!sources) {
    BaseLogger().Fatal("unable to get package defaults: " + sources.error().Text());
  }
  for (const auto& [name, version] : *sources) {
    if (name == chart) return version;
  }
  BaseLogger().Fatal("unable to determine package definition of " + chart + " to install");
}

// The conditions must match those in InstallKubeDependencies. If a chart were installed there but
// not listed here, CheckCharts would pass without having looked at it.
std::vector<charts::ThirdPartyChart> NeededCharts(const conf::DepsOptions& opts,
                                                  const std::string& cloud) {
  std::vector<charts::ThirdPartyChart> out;
  auto need = [&](const char* chart) {
    out.push_back({chart, mustGetPackageDefinition(chart), ""});
  };
  if (opts.EnableIngress) need("ingress-nginx");
  if (opts.EnableCertManager) need("cert-manager");
  if (opts.EnableEBSCSIDriver && cloud == "aws") need("aws-ebs-csi-driver");
  return out;
}

Manager::Manager(utils::CliProgressReporter& r, conf::DepsOptions opts,
                 charts::thirdparty::Fetch fetch, IamFactory iam)
    : r_(r), opts_(std::move(opts)), fetch_(std::move(fetch)), iam_(std::move(iam)) {
  // Without a factory from the caller, each call builds a new session and client. As it runs only
  // when the EBS step asks for it, installs on other clouds never open an AWS session.
  if (!iam_) {
    iam_ = []() -> Result<awsutil::IamClient> {
      ::tq::aws::Config config;
      auto session = awsutil::GetSessionFromConfig(config, true);
      auto svc = std::make_shared<::tq::aws::IAM>(session);
      return awsutil::IamClient{std::move(session), std::move(svc), ""};
    };
  }
}

// Meant to run before InstallKubeDependencies, so that an unavailable chart shows up while the
// cluster is still untouched.
Result<void> Manager::CheckCharts(const Context& ctx, const std::string& cloud) {
  return charts::thirdparty::Check(ctx, NeededCharts(opts_, cloud), fetch_);
}

// account and cluster are used only by the EBS step, so a null cluster is fine as long as that
// step is off or the cloud is not AWS.
Result<void> Manager::InstallKubeDependencies(const Context& ctx, const kube::RestConfig& rest,
                                              const std::string& cloud, const std::string& account,
                                              compute::Cluster* cluster) {
  TQ_ASSIGN_OR_RETURN(auto client, kubeutil::NewRuntimeClient(rest));
  for (const auto& ns : opts_.PreCreateNamespaces) {
    Unstructured u(ns);
    TQ_TRY(kubeutil::EnsureNamespace(*client, &u));
  }
  r_.Step("Waiting for Kubernetes API server readiness");
  // Helm asks the API server which kinds it knows. A CRD or aggregated API that is not ready yet
  // can make that discovery fail, so both waits come before the first chart.
  TQ_TRY(kubeutil::WaitForAllCRDReady(ctx, *client));
  TQ_TRY(kubeutil::WaitForAllAPIServiceReady(ctx, *client));
  if (opts_.EnableIngress) {
    if (auto e = installIngress(ctx, rest, cloud); !e) {
      return e.error().Within("unable to install ingress - " + e.error().Text());
    }
  }
  if (opts_.EnableCertManager) {
    if (auto e = installCertManager(ctx, rest); !e) {
      return e.error().Within("unable to install cert manager - " + e.error().Text());
    }
  }
  if (opts_.EnableEBSCSIDriver && cloud == "aws") {
    if (auto e = installEBSCSIDriver(ctx, rest, account, cluster); !e) {
      return e.error().Within("unable to install EBS CSI driver - " + e.error().Text());
    }
  }
  return Ok();
}

namespace {

// The three clouds' ingress controllers: the chart's provider name and
// where each takes its fixed addresses from.
struct IngressCloud {
  // One row for each cloud. The lambdas capture nothing, which lets them convert to plain function
  // pointers and the table be constexpr. A new cloud needs only a new row.
  std::string_view cloud;
  const char* provider;
  void (*addresses)(const conf::IngressControllerSettings& in, charts::ingress::Settings& s);
};
constexpr IngressCloud kIngressClouds[] = {
    {"aws", "EKS",
     [](const conf::IngressControllerSettings& in, charts::ingress::Settings& s) {
       // Joins the ids with commas: "a" and "b" give "a,b". The comma depends on allocations being
       // empty at the start, and an empty list leaves it empty.
       for (const auto& a : in.AWSIngressIPAllocations) {
         if (!s.allocations.empty()) s.allocations += ",";
         s.allocations += a;
       }
     }},
    {"gcp", "GKE",
     [](const conf::IngressControllerSettings& in, charts::ingress::Settings& s) {
       s.load_balancer_ip = in.GCPIngressIP;
     }},
    {"azure", "AKS",
     [](const conf::IngressControllerSettings& in, charts::ingress::Settings& s) {
       s.load_balancer_ip = in.AzureIngressIP;
       s.azure_resource_group = in.AzureResourceGroup;
     }},
};

// The result points into the static table, so it stays valid and must not be freed. A cloud
// without a row gives null.
const IngressCloud* FindIngressCloud(std::string_view cloud) {
  auto it = std::ranges::find(kIngressClouds, cloud, &IngressCloud::cloud);
  return it == std::end(kIngressClouds) ? nullptr : &*it;
}

}  // namespace

Result<void> Manager::installIngress(const Context& ctx, const kube::RestConfig& rest,
                                     const std::string& cloud) {
  r_.Step("Configuring ingress controller in cluster");
  charts::ingress::Settings s;
  s.fixed_ip = true;
  // An unknown or empty cloud is no error: provider and addresses keep their defaults and the
  // chart is installed with those. The `deps` command allows this, as its cloud flag is optional.
  if (const IngressCloud* row = FindIngressCloud(cloud)) {
    s.provider = row->provider;
    row->addresses(opts_.IngressSettings, s);
  }
  // The chart is fetched before the namespace is created, so a failed fetch leaves nothing behind
  // in the cluster.
  TQ_ASSIGN_OR_RETURN(auto chart, charts::ingress::GetIngressChart(
                                      ctx, mustGetPackageDefinition("ingress-nginx"), s, fetch_));
  TQ_ASSIGN_OR_RETURN(auto client, kubeutil::NewRuntimeClient(rest));
  auto ns =
      Namespace(kIngressNamespace, {{"name", kIngressNamespace},
                                    {"app.kubernetes.io/name", kIngressNamespace},
                                    {"pod-security.kubernetes.io/enforce", "baseline"},
                                    {"pod-security.kubernetes.io/enforce-version", "latest"}});
  // Must precede the deploy, which does not create namespaces itself.
  TQ_TRY(kubeutil::EnsureNamespace(*client, &ns));
  TQ_TRY(DeployWithRetry(ctx, r_, chart, rest, opts_.DryRun, 10s,
                         "trying to install the nginx ingress"));
  r_.Success("Ingress installed");
  return Ok();
}

// The order matters: namespace, chart, network policies, then the issuer. The issuer is a custom
// resource of the certificate manager, so its CRDs have to be installed and its webhook answering
// before it can be stored.
Result<void> Manager::installCertManager(const Context& ctx, const kube::RestConfig& rest) {
  r_.Step("Configuring certificate manager");
  const std::string version = mustGetPackageDefinition("cert-manager");
  TQ_ASSIGN_OR_RETURN(auto client, kubeutil::NewRuntimeClient(rest));
  auto ns = Namespace(cm::kNamespace, cm::NamespaceLabels());
  TQ_TRY(kubeutil::EnsureNamespace(*client, &ns));
  TQ_ASSIGN_OR_RETURN(auto chart, charts::certmanager::GetCertManagerChart(ctx, version, fetch_));
  chart.Values = charts::certmanager::GetCertManagerValues();
  TQ_TRY(DeployWithRetry(ctx, r_, chart, rest, opts_.DryRun, 5s,
                         "trying to install the certificate manager"));
  // The policies.
  TQ_ASSIGN_OR_RETURN(auto policies, kubeutil::NewRuntimeClient(rest));
  TQ_TRY(common::EnsureWithRetry(ctx, EnsurePolicy(*policies, cm::CertManagerEgressPolicy(),
                                                   "Cert Manager egress network policy")));
  TQ_TRY(common::EnsureWithRetry(ctx, EnsurePolicy(*policies, cm::CertManagerWebhookIngressPolicy(),
                                                   "Cert Manager Webhook network policy")));
  // The issuer, retried while the certificate manager's webhook settles.
  TQ_ASSIGN_OR_RETURN(auto issuer, cm::GetIssuer(true, "prod-le-http01", "", {}, true, "external"));
  std::optional<Error> last;
  auto w =
      retry::Retry(ctx, {.attempts = 10, .interval = 5s, .jitter = true}, [&]() -> Result<bool> {
        Unstructured stored(issuer.object);
        // A failed lookup does not end the attempt. It falls through to the write, and the outcome
        // of the write decides. Labels are compared along with the spec, so a change in either
        // leads to a new write.
        auto found = kubeutil::GetIfExists(*client, stored);
        // A converged issuer is not written again.
        if (found && *found && stored.Object()["spec"] == issuer.object["spec"] &&
            stored.GetLabels() == Unstructured(issuer.object).GetLabels())
          return true;
        auto c = kubeutil::CreateOrUpdate(*client, Unstructured(issuer.object));
        if (c) return true;
        last = c.error();
        return false;
      });
  if (!w) {
    // The last write error explains more than the retry's own; the latter is used only when no
    // write was tried.
    const Error e = last ? *last : w.error();
    common::Log(ctx).WithError(e).Error("failed to install certificate issuers");
    return e;
  }
  r_.Success("Successfully configured certificate manager in cluster");
  return Ok();
}

// Prepares the IAM role first and installs the chart second, since the chart's values need the
// identity of the role.
Result<void> Manager::installEBSCSIDriver(const Context& ctx, const kube::RestConfig& rest,
                                          const std::string& account, compute::Cluster* cluster) {
  r_.Step("Configuring EKS EBS CSI driver");
  // The role is prepared for one particular cluster, so the step refuses to start without it,
  // before any chart is fetched.
  if (cluster == nullptr) return Error("the EBS CSI driver needs the management cluster");
  TQ_ASSIGN_OR_RETURN(auto chart, charts::ebscsi::GetChart(
                                      ctx, mustGetPackageDefinition("aws-ebs-csi-driver"), fetch_));
  TQ_ASSIGN_OR_RETURN(auto wi, EBSWorkloadIdentity());
  // Built in memory to carry the account to EnsureWorkloadIdentity; it is not written to the
  // cluster here.
  ca::CloudAccessConfig cfg;
  cfg.spec.identifier = account;
  std::optional<Error> last;
  auto id =
      retry::Retry(ctx, {.attempts = 10, .interval = 5s, .jitter = true}, [&]() -> Result<bool> {
        // A new client for each attempt, so a failure to open the session is retried in the same
        // way as a failed IAM call.
        auto iam = iam_();
        if (!iam) {
          last = iam.error();
          return false;
        }
        auto r = awsaccess::EnsureWorkloadIdentity(ctx, *iam, wi, *cluster, cfg);
        if (r) return true;
        last = r.error();
        return false;
      });
  if (!id) {
    const Error e = last ? *last : id.error();
    common::Log(ctx).WithError(e).Error(
        "Failed to prepare IRSA workload identity for EBS CSI driver");
    return e;
  }
  // EnsureWorkloadIdentity has filled in wi.status.identity by now. Read earlier, it would be
  // empty and the service account would be tied to no role.
  chart.Values = charts::ebscsi::ServiceAccountValues(wi.status.identity);
  TQ_TRY(DeployWithRetry(ctx, r_, chart, rest, opts_.DryRun, 5s,
                         "Failed to install the EBS CSI driver"));
  r_.Success("Successfully configured EBS CSI driver in cluster");
  return Ok();
}

namespace {

struct InstallDepsCommand : utils::DefaultHandler {
  bool NonInteractive = false;
  std::string KubeContext;
  std::string Cloud;
  conf::DepsOptions Opts;
  utils::CliProgressReporter r{nullptr};
  tq::Context Context;

  Result<void> Run() override {
    // Manager takes a copy of Opts, so it has to be built here, after the flags were parsed, and
    // not when the command is created.
    Manager m(r, Opts);
    TQ_TRY(m.CheckCharts(Context, Cloud));
    TQ_ASSIGN_OR_RETURN(auto kc, conf::GetCurrentKubeCluster(KubeContext));
    // No account or cluster is known here. That is enough, because the command has no flag that
    // turns on the EBS driver, the one step that needs them.
    TQ_TRY(m.InstallKubeDependencies(Context, *kc.config, Cloud, "", nullptr));
    r.Success("Tessary cluster dependencies prepared");
    return Ok();
  }
};

}  // namespace

// The flags keep raw pointers into *o. Once this function returns, the run function's share is
// what keeps the object alive, so it has to be handed o itself and not a copy of its contents.
std::unique_ptr<cli::Command> NewCmdInstallDeps(utils::Factory& f) {
  auto o = std::make_shared<InstallDepsCommand>();
  o->r = f.Progress();
  auto cmd = std::make_unique<cli::Command>(
      "deps", "Creates or updates the pre-requisite dependencies for Tessary in a cluster");
  cmd->SetRun(utils::DefaultRunFunc(o));
  auto& fl = cmd->Flags();
  fl.StringVar(&o->Cloud, "cloud", "c", "",
               "Cloud provider the cluster is in (optional, but may be needed for certain "
               "dependencies)");
  fl.BoolVar(&o->NonInteractive, "non-interactive", "", false, "Do not prompt for user input");
  fl.BoolVar(&o->Opts.EnableIngress, "enable-ingress", "", false, "Install ingress controller");
  fl.StringVar(&o->Opts.IngressSettings.AzureResourceGroup, "azure-resource-group", "", "",
               "For ingress on Azure, we need to know the resource group for the IPs to expose");
  fl.StringVar(&o->Opts.IngressSettings.AzureIngressIP, "azure-ingress-ip", "", "",
               "For ingress on Azure, specify the IP address to use for the load balancer");
  fl.StringVar(&o->Opts.IngressSettings.GCPIngressIP, "gcp-ingress-ip", "", "",
               "For ingress on GCP, specify the IP address to use for the load balancer");
  fl.StringArrayVar(&o->Opts.IngressSettings.AWSIngressIPAllocations, "aws-ingress-ip-allocation",
                    "", {},
                    "For ingress on AWS, specify the ARN of an IP address allocation to use for "
                    "the load balancer - can be specified multiple times for multiple allocations");
  fl.BoolVar(&o->Opts.EnableCertManager, "enable-cert-manager", "", false, "Install cert-manager");
  fl.BoolVar(&o->Opts.EnableAADPodIdentity, "enable-aad-pod-identity", "", false,
             "Install aad-pod-identity (on Azure clusters only)");
  fl.StringVar(&o->KubeContext, "kube-context", "", "",
               "kubectl context to install into (defaults to current context)");
  return cmd;
}

}  // namespace tq::cmd::install::deps
