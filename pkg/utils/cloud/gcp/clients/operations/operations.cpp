/*
 * Lists Compute Engine operations and keeps those whose target link ends with a wanted path. The
 * finders choose a filter on operation type and status plus a link suffix, and pass both to
 * Matching, through Global for the project-wide list or straight from the region finder. The
 * filter travels with the list request, while the target is compared here, page by page. The
 * client holds just the service handle and the project, so calls share no results. Separately, the
 * error block of a single operation is folded into one Error for callers that wait on it.
 */
#include "pkg/utils/cloud/gcp/clients/operations/operations.h"

#include <fmt/format.h>

#include "lib/base/strings.h"

namespace tq::utils::cloud::gcp::operations {
namespace {

namespace gcplib = ::tq::gcp;
namespace compute = ::tq::gcp::compute;

constexpr const char* kDeleteFilter =
    "(operationType: delete) AND (status: RUNNING OR status: PENDING)";
constexpr const char* kRunningPeeringFilter =
    "(operationType: addPeering) AND (status: RUNNING OR status: PENDING)";
constexpr const char* kFinishedPeeringFilter = "(operationType: addPeering) AND (status: DONE)";

// A missing or non-string link becomes an empty string. That cannot end with a non-empty suffix,
// so such an operation drops out of the results instead of raising a JSON type error.
std::string TargetLink(const Operation& op) {
  auto it = op.find("targetLink");
  return it != op.end() && it->is_string() ? it->get<std::string>() : std::string();
}

class Client : public Interface {
 public:
  Client(gcplib::Service svc, std::string project)
      : svc_(std::move(svc)), project_(std::move(project)) {}

  Result<std::vector<Operation>> FindFinishedAddPeeringOperations(
      const Context& ctx, const std::string& network) override {
    // The project is part of the suffix: network "net" in project "p1" is matched as
    // "p1/global/networks/net". The slash before the name keeps a network called "subnet" from
    // matching "net".
    return Global(ctx, kFinishedPeeringFilter,
                  fmt::format("{}/global/networks/{}", project_, network));
  }
  Result<LastOperation> FindLastFinishedAddPeeringOperations(const Context& ctx,
                                                             const std::string& network) override {
    TQ_ASSIGN_OR_RETURN(std::vector<Operation> ops, FindFinishedAddPeeringOperations(ctx, network));
    // No match is a success with `found` false and no operation, so callers must test `found`
    // before they read the operation.
    if (ops.empty()) return LastOperation{};
    // Takes the last entry in list order and compares no times, so the answer rests on the order
    // in which the pages return operations.
    return LastOperation{ops.back(), true};
  }
  Result<std::vector<Operation>> FindRunningAddPeeringOperations(
      const Context& ctx, const std::string& network) override {
    return Global(ctx, kRunningPeeringFilter,
                  fmt::format("{}/global/networks/{}", project_, network));
  }
  Result<std::vector<Operation>> FindRunningCreateOperationsInRegion(
      const Context& ctx, const std::string& region, const std::string& target) override {
    return FindRunningOperationsInRegion(ctx, region, "create", target);
  }
  Result<std::vector<Operation>> FindRunningDeleteOperationsGlobally(
      const Context& ctx, const std::string& target) override {
    // The target is the whole suffix here, with no project or collection added, so the caller
    // passes a path such as "global/networks/net".
    return Global(ctx, kDeleteFilter, target);
  }
  Result<std::vector<Operation>> FindRunningDeleteOperationsInRegion(
      const Context& ctx, const std::string& region, const std::string& target) override {
    return FindRunningOperationsInRegion(ctx, region, "delete", target);
  }
  Result<std::vector<Operation>> FindRunningOperationsInRegion(const Context& ctx,
                                                               const std::string& region,
                                                               const std::string& operation_type,
                                                               const std::string& target) override {
    // The region goes in front of the target: "us-east1" and "routers/r1" give
    // "us-east1/routers/r1", which a link ending in "routers/r10" does not match.
    return Matching(
        [&](const compute::ListOptions& o) {
          return compute::ListRegionOperations(svc_, ctx, project_, region, o);
        },
        RegionFilter(operation_type), region + "/" + target);
  }

 private:
  Result<std::vector<Operation>> Global(const Context& ctx, const std::string& filter,
                                        const std::string& suffix) {
    return Matching(
        [&](const compute::ListOptions& o) {
          return compute::ListGlobalOperations(svc_, ctx, project_, o);
        },
        filter, suffix);
  }

  // Every page of the filtered list, kept when the target link ends with
  // `suffix`, in the order returned.
  Result<std::vector<Operation>> Matching(
      const std::function<Result<Operation>(const compute::ListOptions&)>& list,
      const std::string& filter, const std::string& suffix) {
    std::vector<Operation> out;
    compute::ListOptions opts;
    opts.filter = filter;
    // One `opts` serves all the requests: the filter stays and the page token is replaced before
    // each call. A failed page ends the search with its error, and the matches gathered so far are
    // dropped.
    TQ_TRY(gcplib::ForEachPage(
        [&](const std::string& token) {
          opts.page_token = token;
          return list(opts);
        },
        [&](const Operation& page) -> Result<void> {
          // A page without an "items" array adds nothing and is no error; a list response may
          // leave the field out when it has no entries.
          if (auto it = page.find("items"); it != page.end() && it->is_array()) {
            for (const auto& op : *it) {
              if (TargetLink(op).ends_with(suffix)) out.push_back(op);
            }
          }
          return {};
        }));
    return out;
  }

  gcplib::Service svc_;
  std::string project_;
};

}  // namespace

// The type is inserted unquoted and unescaped: "create" gives "(operationType: create) AND
// (status: RUNNING OR status: PENDING)".
std::string RegionFilter(const std::string& operation_type) {
  return "(operationType: " + operation_type + ") AND (status: RUNNING OR status: PENDING)";
}

std::optional<Error> ConvertOperationsErrors(const Operation& op) {
  auto error = op.find("error");
  if (error == op.end() || !error->is_object()) return std::nullopt;
  auto list = error->find("errors");
  if (list == error->end() || !list->is_array() || list->empty()) return std::nullopt;
  std::vector<std::string> messages;
  for (const auto& e : *list) {
    // An entry without a string message still takes its place as an empty string, so "a", no
    // message, "b" gives "a,,b". A non-empty list therefore yields an Error even when none of its
    // entries has text.
    messages.push_back(e.is_object() && e.contains("message") && e["message"].is_string()
                           ? e["message"].get<std::string>()
                           : std::string());
  }
  return Error(strings::Join(messages, ","));
}

Result<std::shared_ptr<Interface>> New(gcplib::TokenSourcePtr token_source,
                                       const std::string& project,
                                       const gcplib::ClientOptions& extra) {
  // Works on a copy, since the caller's list is const and the token source has to be appended to
  // it.
  gcplib::ClientOptions opts = extra;
  opts.push_back(gcplib::WithTokenSource(std::move(token_source)));
  TQ_ASSIGN_OR_RETURN(gcplib::Service svc,
                      gcplib::Service::New(Background(), gcplib::kCompute, opts));
  return std::shared_ptr<Interface>(std::make_shared<Client>(std::move(svc), project));
}

}  // namespace tq::utils::cloud::gcp::operations
