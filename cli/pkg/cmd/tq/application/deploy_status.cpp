// The readiness wait after a deployment and the explanation of what is not
// ready, component by component and pod by pod.
#include <algorithm>

#include "cli/pkg/cmd/tq/application/deploy.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "lib/base/clock.h"
#include "lib/base/gofmt.h"
#include "lib/base/retry.h"
#include "server/app/apis/app/v2beta1/types.h"

namespace tq::cmd::application {
namespace {

// The pause between two status reads in waitForReady. A limit of 12 seconds thus gives reads at 0,
// 5 and 10 seconds, and the wait ends at 15.
constexpr Duration kStatusInterval = std::chrono::seconds(5);

}  // namespace

// An empty list asks about the whole environment, otherwise the named components decide. A null
// status counts as not ready.
bool isDeploymentReady(const std::vector<std::string>& components,
                       const appv1::AppEnvDeploymentStatus* status) {
  if (status == nullptr) return false;
  if (components.empty()) return status->IsReady();
  return status->ComponentsReady(components);
}

// With no component named the text is returned as it stands, without formatting. The other two
// texts are format strings picked at run time, so each needs exactly one {} slot; two names print
// as "[a b]".
std::string DeployApplicationOptions::log(std::string_view application_text,
                                          std::string_view component_text,
                                          std::string_view components_text) const {
  if (Only.empty()) return std::string(application_text);
  if (Only.size() == 1) return fmt::format(fmt::runtime(component_text), Only[0]);
  return fmt::format(fmt::runtime(components_text), FormatV(Only));
}

Result<void> DeployApplicationOptions::getLatestDeploymentStatus(
    appv1::AppEnvDeploymentStatus& status) {
  return Endpoint("/workspaces/{workspace}/appenvs/{appenv}/deploystatus")
      .Parameters({client::PathParameter("workspace", Workspace),
                   client::PathParameter("appenv", qualifiedAppEnv)})
      .Result(&status)
      .Get()
      .Error();
}

// Sends a POST without a body to the path that getLatestDeploymentStatus reads with GET; only
// success or failure comes back.
Result<void> DeployApplicationOptions::updateControllerStatus() {
  return Endpoint("/workspaces/{workspace}/appenvs/{appenv}/deploystatus")
      .Parameters({client::PathParameter("workspace", Workspace),
                   client::PathParameter("appenv", qualifiedAppEnv)})
      .Post()
      .Error();
}

// A failed read is reported as a warning and counts as not ready, so one bad answer does not end
// the wait in waitForReady.
bool DeployApplicationOptions::checkDeploymentStatus(
    std::unique_ptr<appv1::AppEnvDeploymentStatus>& status) {
  auto read = std::make_unique<appv1::AppEnvDeploymentStatus>();
  if (auto got = getLatestDeploymentStatus(*read); !got) {
    // The progress line is still open at this point; this ends it so that the warning starts on a
    // line of its own.
    r.Println("");
    r.Warn("Failed to request a refresh deployment status - {}", got.error().Text());
    status.reset();
    return false;
  }
  bool ready = isDeploymentReady(Only, read.get());
  status = std::move(read);
  return ready;
}

// The opening text is printed without a newline because the dots of later polls are appended to
// it. On success nothing more is printed here; the caller reports that.
bool DeployApplicationOptions::waitForReady() {
  r.Printf("{} {}", utils::IconWaiting,
           log("Waiting for application to become ready...",
               "Waiting for component {} to become ready...",
               "Waiting for component(s) {} to become ready..."));
  Clock& clock = Context.GetClock();
  const TimePoint deadline = clock.Now() + WaitForReady;
  std::unique_ptr<appv1::AppEnvDeploymentStatus> last;
  // The time is looked at before each check, so the last wait may pass it.
  const Error not_ready("not ready");
  auto ready = PollWithPolicy(Context, clock, RetryPolicy::Poll(kStatusInterval), not_ready,
                              [&](int attempt) -> Result<bool> {
                                // The first attempt is number 0 and prints no dot, so the dots
                                // count the pauses taken.
                                if (attempt > 0) r.Printf(".");
                                // Returning the error, not false, stops the polling at once,
                                // without another read.
                                if (clock.Now() >= deadline) return not_ready;
                                std::unique_ptr<appv1::AppEnvDeploymentStatus> status;
                                if (checkDeploymentStatus(status)) return true;
                                // Replaced on each unsuccessful poll, so the explanation below
                                // describes the latest read, not an older one. After a failed read
                                // this is null and the explanation is left out.
                                last = std::move(status);
                                return false;
                              });
  r.Printf("\n");
  if (ready) return true;
  r.Error("{}", log("Application is not ready", "Component {} is not ready",
                    "Components {} are not all ready"));
  if (last) displayApplicationStatus(*last);
  return false;
}

// Walks the components found in the status, so a name in Only that the status lacks gets no line
// of its own here.
void DeployApplicationOptions::displayApplicationStatus(
    const appv1::AppEnvDeploymentStatus& status) {
  if (!status.deployed) r.Error("Application status does not indicate that it has been deployed");
  for (const auto& c : status.components) {
    if (!Only.empty() && std::find(Only.begin(), Only.end(), c.component) == Only.end()) continue;
    if (c.IsReady()) continue;
    r.Error("Component {} is not ready", c.component);
    displayComponentStatus(c);
  }
}

void DeployApplicationOptions::displayComponentStatus(
    const appv1::AppEnvDeployedComponentStatus& c) {
  const bool cert_bad = c.tls && !c.cert_ready;
  // Without an endpoint there is no address to print, so the certificate line is the shorter one.
  // The checks are independent after this one: a component can report its ingress, cloud resource
  // and pods together.
  if (c.exposed && c.endpoint.empty()) {
    r.Error("Component {} ingress is not ready", c.component);
    if (cert_bad) r.Error("Component {} does not have a valid certificate", c.component);
  } else if (c.exposed && cert_bad) {
    r.Error("Component {} does not have a valid certificate for https://{}", c.component,
            c.endpoint);
  }
  if (c.cloud_resource && !c.cloud_resource->ready) {
    r.Error("Component {} cloud resource {} ({}) is not ready", c.component, c.cloud_resource->plan,
            c.cloud_resource->module_version);
  }
  if (!c.pods.empty() && c.pods_ready != c.pods_total) {
    r.Error("Component {} does not have all pods ready", c.component);
    for (const auto& pod : c.pods) displayPodStatus(c.component, pod);
  }
}

// Ready pods are passed over in silence, so the caller can hand in the full list.
void DeployApplicationOptions::displayPodStatus(std::string_view component,
                                                const appv1::AppEnvPodStatus& pod) {
  if (appv1::IsReady(&pod)) return;
  r.Error("Component {} pod is not ready: {}", component, pod.message);
  auto condition = appv1::GetPodErrorCondition(&pod);
  if (!condition) {
    // The lookup has three outcomes: an error, such as an unknown phase, a condition whose message
    // is printed, or null, which prints nothing.
    r.Error("Failed to get pod error condition: {}", condition.error().Text());
  } else if (*condition) {
    r.Error("Pod error condition: {}", (*condition)->message);
  }
  // A pod without a "Ready" condition has nothing more to tell.
}

}  // namespace tq::cmd::application
