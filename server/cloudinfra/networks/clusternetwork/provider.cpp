#include "server/cloudinfra/networks/clusternetwork/provider.h"

#include <cerrno>
#include <utility>

#include "lib/aws/error.h"
#include "lib/base/os_error.h"
#include "pkg/common/keys.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"

namespace tq::server::cloudinfra::networks::clusternetwork {

ProviderOption WithCloudSession(std::any session) {
  return [session = std::move(session)](ProviderOpts& opts) { opts.CloudSession = session; };
}

std::map<std::string, std::string> GetCloudProviderTags(const networking::ClusterNetwork& network) {
  static constexpr std::pair<std::string_view, std::string_view> kTags[] = {
      {"tessary-instance", common::kLabelTessaryID},
      {"tessary-workspace", common::kLabelWorkspaceID},
      {"tessary-network", common::kLabelNetworkID}};
  std::map<std::string, std::string> tags;
  const auto& labels = network.GetLabels();
  for (const auto& [tag, label] : kTags) {
    if (auto it = labels.find(std::string(label)); it != labels.end()) {
      tags.emplace(tag, it->second);
    }
  }
  return tags;
}

bool IsNetworkConnectionErr(const Error* err) {
  if (err == nullptr) return false;
  // Only the innermost cause counts: context added on the way up must not
  // hide a refusal, and a number further out is not the transport's.
  for (;;) {
    if (err->Cause() != nullptr) {
      err = err->Cause();
    } else if (const auto* aws = err->Payload<aws::AwsError>(); aws && aws->orig_err) {
      err = &*aws->orig_err;  // an AWS request error keeps its transport failure
    } else {
      break;
    }
  }
  const OSErrorNumber* os = err->Payload<OSErrorNumber>();
  if (os == nullptr) return false;
#ifdef _WIN32
  // The Windows Sockets code, and the run-time library's own number.
  return os->number == 10061 || os->number == 536870934;
#else
  return os->number == ECONNREFUSED;
#endif
}

}  // namespace tq::server::cloudinfra::networks::clusternetwork
