// Pickers of cloud accounts, cloud organisations and stages: fetch the
// candidates, in the order the API lists them, and ask. They never test
// whether the console is interactive; callers honouring NonInteractive
// check first. `io` is the console unless a test passes other streams.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "lib/term/term.h"
#include "pkg/apis/core/v1alpha1/references.h"

namespace tq::apis::cloudaccess::v2beta1 {
struct CloudAccessConfig;
}
namespace tq::apis::accountfactory::v2beta1 {
struct CloudOrg;
}
namespace tq::client {
class Interface;
}

namespace tq::cmd::utils {

class Factory;
class CliProgressReporter;

using CloudAccessConfig = apis::cloudaccess::v2beta1::CloudAccessConfig;
using CloudOrg = apis::accountfactory::v2beta1::CloudOrg;

// The prompt component's pick list over plain texts; the index of the
// choice. An empty list is refused with "please provide options to select
// from"; abandoning it gives the component's end errors.
Result<int> SelectionPrompt(std::string_view message, const std::vector<std::string>& options,
                            const term::Stdio& io = {});

Result<std::vector<CloudAccessConfig>> LookupAccountsWithFilter(
    Factory& f, const apis::core::v1alpha1::WorkspaceKey& workspace,
    const std::function<bool(const CloudAccessConfig&)>& filter);

// One allocated account of the cloud (any when empty) named `name` (any
// when empty); a single candidate is taken without asking.
Result<CloudAccessConfig> ChooseAllocatedCloudAccount(
    Factory& f, const apis::core::v1alpha1::WorkspaceKey& workspace, std::string_view cloud,
    std::string_view question, std::string_view name, const term::Stdio& io = {});

Result<CloudAccessConfig> GetCloudAccount(client::Interface& c, std::string_view name,
                                          const apis::core::v1alpha1::WorkspaceKey& workspace);
Result<CloudOrg> GetCloudOrg(client::Interface& c, std::string_view name);
Result<CloudOrg> ChooseCloudOrg(client::Interface& c, CliProgressReporter& progress,
                                std::string_view question, const term::Stdio& io = {});
// The chosen stage's name; asked even when there is one stage.
Result<std::string> ChooseStage(client::Interface& c, std::string_view question,
                                const term::Stdio& io = {});

}  // namespace tq::cmd::utils
