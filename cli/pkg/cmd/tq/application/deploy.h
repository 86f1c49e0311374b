// The options of `deploy application` and `deploy appcomponent`: the run
// (arguments, overrides, the request), the eject, prepare and deploy calls,
// saving manifests under --path, the readiness wait with its diagnostics,
// and the short-lived deployment role taken before a deployment.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/pkg/cmd/utils/factory.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "cli/pkg/cmd/utils/run.h"
#include "lib/base/context.h"
#include "lib/base/result.h"

namespace tq::apis::app::v2beta1 {
struct AppEnv;
struct AppEnvDeploymentStatus;
struct AppEnvDeployedComponentStatus;
struct AppEnvPodStatus;
}  // namespace tq::apis::app::v2beta1
namespace tq::apis::policydelivery::v1alpha1 {
struct AccessRoleBinding;
}
namespace tq::apiserver::types::appmanifests {
struct ManifestList;
}

namespace tq::cmd::application {

namespace appv1 = ::tq::apis::app::v2beta1;

inline constexpr std::string_view kDefaultDeployRole = "namespace.edit";

// Refuses a manifest name that would leave the output directory: empty,
// absolute, with a drive or UNC prefix, a backslash or a ".." segment.
Result<void> CheckManifestName(std::string_view name);

// The temporary binding of `role` on the environment for the caller
// (no request).
Result<std::unique_ptr<apis::policydelivery::v1alpha1::AccessRoleBinding>>
generateDeploymentAccessRoleBinding(std::string_view user_name, const appv1::AppEnv& env,
                                    std::string_view role, TimePoint expiry);

struct DeployApplicationOptions : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  utils::CliProgressReporter r{nullptr};
  std::function<std::pair<apiserver::types::WhoAmI, Result<void>>()> who;
  // Waits sleep on this context's clock.
  ::tq::Context Context;

  std::string App;
  std::string AppEnv;
  utils::WorkspaceKey Workspace;
  bool DryRun = false;
  bool Eject = false;
  std::string Path;
  std::string ImageTag;
  std::vector<std::string> ComponentImages;
  std::vector<std::string> ComponentImageTags;
  std::vector<std::string> ComponentContainerImages;
  std::vector<std::string> ComponentContainerTags;
  std::vector<std::string> Only;
  std::vector<std::string> Args;
  bool Deploy = false;
  bool Save = false;
  std::string DeployRole;
  bool NoRole = false;
  bool Force = false;
  bool Remove = false;
  Duration WaitForReady{0};

  std::map<std::string, std::string> imagesParsed;
  std::map<std::string, std::map<std::string, std::string>> containerImagesParsed;
  std::map<std::string, std::string> tagsParsed;
  std::map<std::string, std::map<std::string, std::string>> containerTagsParsed;
  std::string qualifiedAppEnv;

  Result<void> Validate() override;
  Result<void> Run() override;

  void normalizeAppEnv();
  // The overrides in their fixed order, with their piece counts.
  Result<void> parseOverrides();
  apiserver::types::ApplicationDeploymentRequest buildRequest() const;
  // POSTs the request to the application's `action` ("eject", "prepare");
  // no manifests in the answer is an error.
  Result<void> postForManifests(std::string_view action,
                                const apiserver::types::ApplicationDeploymentRequest& request,
                                apiserver::types::appmanifests::ManifestList& list);
  Result<void> ejectManifests(const apiserver::types::ApplicationDeploymentRequest& request);
  Result<void> ejectPrepared(const apiserver::types::ApplicationDeploymentRequest& request);
  Result<void> deployManifests(const apiserver::types::ApplicationDeploymentRequest& request);
  Result<void> save(const apiserver::types::appmanifests::ManifestList& list);
  // The application, component or components text, chosen by Only.
  std::string log(std::string_view application_text, std::string_view component_text,
                  std::string_view components_text) const;
  bool waitForReady();
  // Whether ready; `status` is the status read, null when the read failed.
  bool checkDeploymentStatus(std::unique_ptr<appv1::AppEnvDeploymentStatus>& status);
  Result<void> getLatestDeploymentStatus(appv1::AppEnvDeploymentStatus& status);
  Result<void> updateControllerStatus();
  void displayApplicationStatus(const appv1::AppEnvDeploymentStatus& status);
  void displayComponentStatus(const appv1::AppEnvDeployedComponentStatus& component);
  void displayPodStatus(std::string_view component, const appv1::AppEnvPodStatus& pod);

  Result<void> ensureDeploymentRole();
  Result<bool> hasRoleSession(std::string_view role, const apiserver::types::WhoAmI& caller,
                              const appv1::AppEnv& env);

 private:
  client::RestInterface Endpoint(std::string path) const;
};

bool isDeploymentReady(const std::vector<std::string>& components,
                       const appv1::AppEnvDeploymentStatus* status);

struct DeployComponentOptions : utils::DefaultHandler {
  std::shared_ptr<DeployApplicationOptions> app;
  std::string Component;
  std::string Image;
  std::vector<std::string> ContainerImages;
  std::vector<std::string> ContainerTags;

  Result<void> Validate() override;
  Result<void> Run() override;
};

}  // namespace tq::cmd::application
