// The platform's cloud identities as the onboarding commands read, store
// and remove them.
#pragma once

#include <optional>
#include <string_view>

#include "lib/base/result.h"

namespace tq::apis::cloudaccess::v2beta1 {
struct CloudIdentity;
}
namespace tq::client {
class Interface;
}
namespace tq::cmd::utils {
class CliProgressReporter;
}

namespace tq::cmd::cloudidentity {

namespace ca = ::tq::apis::cloudaccess::v2beta1;

// An API answer of 404.
bool IsNotFound(const Error& err);
// The identity, or none when the platform has no such object.
Result<std::optional<ca::CloudIdentity>> GetNamespaceCloudIdentity(client::Interface& c,
                                                                   std::string_view namespace_,
                                                                   std::string_view name);
// The platform's own identity for `cloud` ("cloudidentity-<cloud>" in ws-admin).
Result<std::optional<ca::CloudIdentity>> GetCloudIdentity(client::Interface& c,
                                                          std::string_view cloud);
// False when it was already gone.
Result<bool> DeleteCloudIdentity(client::Interface& c, utils::CliProgressReporter& r,
                                 const ca::CloudIdentity& identity);
// Creates or replaces the identity and waits up to 80 s for it, tolerating
// 20 failed checks; `ready`, when given, says whether it reported "Success",
// and `written` whether the platform stored it (also when the wait failed).
Result<void> CreateOrUpdateCloudIdentity(utils::CliProgressReporter& r, client::Interface& c,
                                         ca::CloudIdentity identity, bool no_wait,
                                         bool* ready = nullptr, bool* written = nullptr);

}  // namespace tq::cmd::cloudidentity
