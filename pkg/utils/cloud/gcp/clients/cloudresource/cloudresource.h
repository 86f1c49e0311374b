// The Resource Manager client: project and organisation IAM policies,
// permission tests in batches of 100 and the project list over every page.
// Thin and stateless: one call (or one paged series) per operation.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/gcp/iampolicy.h"
#include "lib/gcp/service.h"

namespace tq::utils::cloud::gcp::cloudresource {

using Policy = ::tq::gcp::Policy;
using Project = ::tq::gcp::Project;

struct PermissionTest {
  bool granted = false;
  std::vector<std::string> missing;
};

// The policy part of the client (what the policy amendments need).
class IAM {
 public:
  virtual ~IAM() = default;
  virtual Result<Policy> GetOrgIAMPolicy(const Context& ctx, const std::string& org) = 0;
  virtual Result<Policy> GetProjectIAMPolicy(const Context& ctx, const std::string& project) = 0;
  virtual Result<void> SetOrgIAMPolicy(const Context& ctx, const std::string& org,
                                       const Policy& policy) = 0;
  virtual Result<void> SetProjectIAMPolicy(const Context& ctx, const std::string& project,
                                           const Policy& policy) = 0;
  virtual Result<PermissionTest> TestIAMPermissions(
      const Context& ctx, const std::string& project,
      const std::vector<std::string>& permissions) = 0;
};

class Interface : public IAM {
 public:
  virtual Result<std::vector<Project>> ListProjects(const Context& ctx) = 0;
  virtual Result<bool> ProjectExists(const Context& ctx, const std::string& project) = 0;
};

inline constexpr size_t kPermissionBatch = 100;

// Policies are read at version 3 and written back at the version read, so
// conditional bindings survive a read-change-write.
Result<std::shared_ptr<Interface>> New(const Context& ctx, const ::tq::gcp::ClientOptions& opts);

}  // namespace tq::utils::cloud::gcp::cloudresource
