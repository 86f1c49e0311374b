/*
 * Connects to the GKE API, reads server configuration and waits for long-running operations.
 * NewService builds the API handle and wraps it in the client; Wait turns an operation into a
 * resource name through OperationResourceName, then polls that name until the operation is done, a
 * read fails or the context ends. An operation that finishes with a message counts as a failure.
 */
#include "pkg/utils/cloud/gcp/clients/container/container.h"

#include <fmt/format.h>

#include "lib/base/clock.h"
#include "lib/base/retry.h"
#include "lib/gcp/compute.h"

namespace tq::utils::cloud::gcp::container {
namespace {

namespace gcplib = ::tq::gcp;

// A missing key and a value that is not a string both read as empty, so callers test for emptiness
// alone.
std::string Str(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

class containerServiceClient : public Service {
 public:
  explicit containerServiceClient(gcplib::Service svc) : svc_(std::move(svc)) {}

  const gcplib::Service& Client() const override { return svc_; }

  Result<ServerConfig> GetServerConfig(const Context& ctx, const std::string& project,
                                       const std::string& zone) override {
    return gcplib::container::GetServerConfig(svc_, ctx, project, zone);
  }

  Result<void> Wait(const Context& ctx, const Operation& op) override {
    // Resolved once before polling, so an operation that cannot be addressed fails without a
    // request.
    TQ_ASSIGN_OR_RETURN(std::string name, OperationResourceName(op));
    const std::string display = Str(op, "name");
    const Error timed_out("timeout waiting for operation to complete");
    // One tick a second, the first before the first look; the context's end
    // comes first when it is sooner.
    return PollWithPolicy(
        ctx, ctx.GetClock(), RetryPolicy::Poll(std::chrono::seconds(1)), timed_out,
        [&](int attempt) -> Result<bool> {
          // Returning false here makes the first one-second pause come before the first read.
          if (attempt == 0) return false;
          if (ctx.IsDone()) return timed_out;
          auto got = gcplib::container::GetOperation(svc_, ctx, name);
          if (!got) {
            // A read can fail because the context ended during it; that is reported as the
            // timeout, not as a read error.
            if (ctx.IsDone()) return timed_out;
            return got.error().Within(fmt::format("ZoneOperations.Get: {}", got.error().Text()));
          }
          if (Str(*got, "status") != "DONE") return false;
          std::string message;
          // The message inside the error object is preferred, and statusMessage is used when that
          // is absent or empty.
          if (auto e = got->find("error"); e != got->end() && e->is_object())
            message = Str(*e, "message");
          if (message.empty()) message = Str(*got, "statusMessage");
          if (!message.empty()) {
            return Errorf("operation {:?} failed with error(s): {}",
                          Str(*got, "name").empty() ? display : Str(*got, "name"), message);
          }
          return true;
        },
        {.wait_cut = [&](const Error&, int) { return timed_out; }});
  }

 private:
  gcplib::Service svc_;
};

}  // namespace

Result<std::string> OperationResourceName(const Operation& op) {
  std::string name = Str(op, "name");
  if (name.starts_with("projects/")) return name;
  std::string link = Str(op, "selfLink");
  size_t at = link.find("/projects/");
  if (at == std::string::npos) {
    return Errorf("operation {:?} names no project and location", name);
  }
  // Starting one past the match drops the leading slash, so
  // ".../v1beta1/projects/123/zones/us-central1-a/operations/operation-1" gives
  // "projects/123/locations/us-central1-a/operations/operation-1". The 7 below is the length of
  // "/zones/".
  std::string path = link.substr(at + 1);
  if (size_t z = path.find("/zones/"); z != std::string::npos) path.replace(z, 7, "/locations/");
  return path;
}

Result<std::shared_ptr<Service>> NewService(const Context& ctx, const gcplib::ClientOptions& opts) {
  auto svc = gcplib::Service::New(ctx, gcplib::kContainer, opts);
  if (!svc) {
    return svc.error().Within(fmt::format(
        "failed to create client to access GCP Container API - {}", svc.error().Text()));
  }
  return std::shared_ptr<Service>(std::make_shared<containerServiceClient>(std::move(svc).value()));
}

}  // namespace tq::utils::cloud::gcp::container
