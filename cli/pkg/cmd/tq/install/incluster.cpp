// An in-cluster run: the platform installed into, or removed from, a
// namespace of the current kubectl context.
#include <filesystem>

#include "cli/pkg/cmd/tq/install/install.h"
#include "cli/pkg/cmd/tq/install/prompts/prompts.h"
#include "lib/base/encoding.h"
#include "lib/kube/client.h"
#include "pkg/utils/kubernetes/kubernetes.h"

namespace tq::cmd::install {
namespace {

namespace kubeutil = ::tq::utils::kubernetes;

}  // namespace

// Reads the token back out of the cluster, so it must run after Install has succeeded. The
// secret's name comes from the instance: "01" gives "tq01-kube-support". With InClusterExposeKube
// off, it returns Ok and leaves in_cluster_kube_token as it was.
Result<void> InstallCommand::retrieveAssignedKubeToken(const kube::RestConfig& rest) {
  if (!Opts.InClusterExposeKube) return Ok();
  auto client = kubeutil::NewRuntimeClient(rest);
  if (!client) return client.error().Within("unable to create client: " + client.error().Text());
  auto secret = (*client)->Get({"", "v1", "Secret"}, Opts.InClusterNamespace,
                               fmt::format("tq{}-kube-support", Opts.InClusterInstance));
  if (!secret) {
    return secret.error().Within(
        "unable to get assigned kube API secret from current kubectl context: " +
        secret.error().Text());
  }
  // Kubernetes returns secret data base64-encoded, hence the decode. A missing key is read as an
  // empty string, and text that won't decode leaves the token empty instead of failing the
  // install.
  std::string b64 =
      secret->Object().value("/data/TQ_KUBE_API_SUPPORT_TOKEN"_json_pointer, std::string());
  auto decoded = encoding::Base64Decode(b64);
  in_cluster_kube_token = decoded ? *decoded : std::string();
  return Ok();
}

// Finds leftovers by label, not by name, so the secrets need not be known beforehand: instance
// "01" selects those labelled tq01 in the one namespace.
Result<void> InstallCommand::removeOrphanedSecrets(const kube::RestConfig& rest) {
  auto client = kubeutil::NewRuntimeClient(rest);
  if (!client) return client.error().Within("unable to create client: " + client.error().Text());
  kube::ListOptions lo;
  lo.label_selector = "corvane.io/tessary-instance=tq" + Opts.InClusterInstance;
  auto list = (*client)->List({"", "v1", "Secret"}, Opts.InClusterNamespace, lo);
  if (!list) {
    return list.error().Within(
        "unable to list secrets from current kubectl context - you may need to remove these by "
        "hand: " +
        list.error().Text());
  }
  // A reply without "items" counts as an empty list and ends in Ok. The first refused deletion
  // ends the loop; secrets deleted before it stay deleted.
  for (const auto& item : list->value("items", json::Value::array())) {
    std::string name = item.value("/metadata/name"_json_pointer, std::string());
    if (auto d = (*client)->Delete({"", "v1", "Secret"}, Opts.InClusterNamespace, name); !d) {
      return d.error().Within(fmt::format(
          "unable to remove orphaned secret {} from current kubectl context - you may need to "
          "remove these by hand: {}",
          name, d.error().Text()));
    }
  }
  return Ok();
}

// Best effort: the release is already gone by now, so a file that can't be deleted gives a warning
// and the uninstall still succeeds.
void InstallCommand::cleanupAfterRemove() {
  if (!InstType.Remove) return;
  for (auto [path, what] : {std::pair{ValuesFile, "values"}, std::pair{SecretsFile, "secrets"}}) {
    // Passing an error_code keeps remove from throwing on filesystem errors. A file that was never
    // written is not worth a warning.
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
  TQ_ASSIGN_OR_RETURN(auto kc, conf::GetCurrentKubeCluster(Opts.InClusterKubeContext));
  const std::string release = "tessary-" + Opts.InClusterInstance;
  // The deployment gets a bare pointer to the config kc holds. kc is declared first and therefore
  // outlives it.
  auto deployment = NewDeployment(kc.config.get());
  reporter.Println("");
  if (InstType.Remove) {
    reporter.Step("Removing 'in-cluster' Tessary instance {} from namespace {} on cluster {}",
                  Opts.InClusterInstance, Opts.InClusterNamespace, kc.description);
    if (!InstType.NonInteractive) {
      reporter.Println(
          "\n  If you wish to remove from a different cluster, stop now and use `kubectl config "
          "use-context` to set the cluster you wish to use\n\n");
      TQ_TRY(prompts::ChooseYesOrExit(InstType.NonInteractive, "Continue with removal?"));
    }
    // Applies to non-interactive runs too, which skip the prompt above. Unless ForceRemove is set,
    // the given ID must equal the instance's exactly before anything is deleted.
    if (!ForceRemove && ConfirmInstanceIdentifierForDelete != Opts.InstanceIdentifier) {
      if (ConfirmInstanceIdentifierForDelete.empty()) {
        reporter.Warn(
            "Must confirm the Tessary instance ID ({}) with --confirm-instance-id-for-remove to "
            "remove",
            Opts.InstanceIdentifier);
      }
      reporter.Warn(
          "Provided instance ID did not match the Tessary instance ID ({}) for this environment, "
          "check the value provided in --confirm-instance-id-for-remove",
          Opts.InstanceIdentifier);
      return Error("invalid instance identifier - not deleting");
    }
    reporter.Println("");
    reporter.Step("Removing Tessary");
    // The release goes first, then its secrets, then the local files. A failure at either cluster
    // step returns early, so the values and secrets files are still there for another attempt.
    TQ_TRY(deployment->Remove(Context, Opts.InClusterNamespace, release));
    reporter.Step("Instance removed, cleaning up orphaned secrets");
    TQ_TRY(removeOrphanedSecrets(*kc.config));
    reporter.Step(
        "Removing defunct tq-install-{}.yaml / tq-install-{}-secrets.yaml files if present",
        Opts.InClusterInstance, Opts.InClusterInstance);
    cleanupAfterRemove();
    reporter.Success("Uninstall completed");
    return Ok();
  }
  reporter.Step("Installing 'in-cluster' Tessary instance {} to namespace {} on cluster {}",
                Opts.InClusterInstance, Opts.InClusterNamespace, kc.description);
  if (!InstType.NonInteractive) {
    reporter.Println(
        "\n  If you wish to install to a different cluster, stop now and use `kubectl config "
        "use-context` to set the cluster you wish to use\n");
    TQ_TRY(prompts::ChooseYesOrExit(InstType.NonInteractive, "Continue with install?"));
  }
  Deployment::InstallOptions io;
  io.ns = Opts.InClusterNamespace;
  io.release = release;
  // The password is reported before the error is returned, because this exit never reaches
  // describeInstall.
  if (auto r = deployment->Install(Context, io, assigned_admin_password); !r) {
    reportPasswordOfFailedInstall();
    return r.error();
  }
  // An error here is returned even though the release is already installed.
  TQ_TRY(retrieveAssignedKubeToken(*kc.config));
  return describeInstall({});
}

}  // namespace tq::cmd::install
