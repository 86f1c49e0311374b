// Finds Compute Engine operations that are still running, or have finished,
// for a target, so that callers can tell whether a create, delete or
// peering is already under way; and turns an operation's errors into one
// error. Every list follows all pages.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/gcp/auth.h"
#include "lib/gcp/compute.h"
#include "lib/gcp/service.h"

namespace tq::utils::cloud::gcp::operations {

using Operation = ::tq::gcp::compute::Resource;

struct LastOperation {
  std::optional<Operation> operation;
  bool found = false;
};

class Interface {
 public:
  virtual ~Interface() = default;
  virtual Result<std::vector<Operation>> FindFinishedAddPeeringOperations(
      const Context& ctx, const std::string& network) = 0;
  virtual Result<LastOperation> FindLastFinishedAddPeeringOperations(
      const Context& ctx, const std::string& network) = 0;
  virtual Result<std::vector<Operation>> FindRunningAddPeeringOperations(
      const Context& ctx, const std::string& network) = 0;
  virtual Result<std::vector<Operation>> FindRunningCreateOperationsInRegion(
      const Context& ctx, const std::string& region, const std::string& target) = 0;
  virtual Result<std::vector<Operation>> FindRunningDeleteOperationsGlobally(
      const Context& ctx, const std::string& target) = 0;
  virtual Result<std::vector<Operation>> FindRunningDeleteOperationsInRegion(
      const Context& ctx, const std::string& region, const std::string& target) = 0;
  // `target` names its collection: "routers/r1", "subnetworks/s1".
  virtual Result<std::vector<Operation>> FindRunningOperationsInRegion(
      const Context& ctx, const std::string& region, const std::string& operation_type,
      const std::string& target) = 0;
};

// `extra` options come before the token source (an endpoint, a transport).
Result<std::shared_ptr<Interface>> New(::tq::gcp::TokenSourcePtr token_source,
                                       const std::string& project,
                                       const ::tq::gcp::ClientOptions& extra = {});

// No error block or an empty list: none; else the messages joined by ",".
std::optional<Error> ConvertOperationsErrors(const Operation& op);

std::string RegionFilter(const std::string& operation_type);

}  // namespace tq::utils::cloud::gcp::operations
