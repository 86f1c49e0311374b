/*
 * Puts IAM policy, permission test and project listing operations behind Interface, each
 * forwarding to gcplib over the service handle given at construction. Client sits in an unnamed
 * namespace, so code elsewhere reaches it through New, which builds the handle first. ListProjects
 * gathers the pages that ProjectExists then searches; nothing is cached, so each lookup lists
 * afresh. Failures travel back as Result errors.
 */
#include "pkg/utils/cloud/gcp/clients/cloudresource/cloudresource.h"

#include <algorithm>

namespace tq::utils::cloud::gcp::cloudresource {
namespace {

namespace gcplib = ::tq::gcp;

class Client : public Interface {
 public:
  explicit Client(gcplib::Service svc) : svc_(std::move(svc)) {}

  Result<Policy> GetOrgIAMPolicy(const Context& ctx, const std::string& org) override {
    // The caller passes the bare organisation id, so "42" becomes "organizations/42"; project ids
    // go through without a prefix.
    return gcplib::GetIamPolicy(svc_, ctx, "organizations/" + org);
  }
  Result<Policy> GetProjectIAMPolicy(const Context& ctx, const std::string& project) override {
    return gcplib::GetIamPolicy(svc_, ctx, project);
  }
  Result<void> SetOrgIAMPolicy(const Context& ctx, const std::string& org,
                               const Policy& policy) override {
    TQ_TRY(gcplib::SetIamPolicy(svc_, ctx, "organizations/" + org, policy));
    return {};
  }
  Result<void> SetProjectIAMPolicy(const Context& ctx, const std::string& project,
                                   const Policy& policy) override {
    TQ_TRY(gcplib::SetIamPolicy(svc_, ctx, project, policy));
    return {};
  }

  Result<PermissionTest> TestIAMPermissions(const Context& ctx, const std::string& project,
                                            const std::vector<std::string>& permissions) override {
    PermissionTest result;
    size_t start = 0;
    // The body runs before the check, so an empty list still sends one request with an empty
    // batch. For 250 permissions the ranges are 0-100, 100-200 and 200-250, the end excluded.
    do {
      size_t end = std::min(permissions.size(), start + kPermissionBatch);
      std::vector<std::string> batch(permissions.begin() + static_cast<ptrdiff_t>(start),
                                     permissions.begin() + static_cast<ptrdiff_t>(end));
      auto granted = gcplib::TestIamPermissions(svc_, ctx, project, batch);
      if (!granted)
        return granted.error().Within("unable to test IAM permissions: " + granted.error().Text());
      // An answer as long as the batch skips the search. Otherwise names are looked up one by one,
      // so a permission asked for twice but returned once is not reported missing.
      if (granted->size() != batch.size()) {
        for (const std::string& p : batch) {
          if (std::find(granted->begin(), granted->end(), p) == granted->end()) {
            result.missing.push_back(p);
          }
        }
      }
      start = end;
    } while (start < permissions.size());
    result.granted = result.missing.empty();
    return result;
  }

  Result<std::vector<Project>> ListProjects(const Context& ctx) override {
    std::vector<Project> all;
    auto r = gcplib::ForEachPage(
        [&](const std::string& token) -> Result<nlohmann::json> {
          TQ_ASSIGN_OR_RETURN(gcplib::ProjectsPage page, gcplib::ListProjects(svc_, ctx, token));
          all.insert(all.end(), page.projects.begin(), page.projects.end());
          // The projects are already in `all`, so this document carries just the token, left out
          // on the last page, and the second callback has nothing to do.
          nlohmann::json doc = nlohmann::json::object();
          if (!page.next_page_token.empty()) doc["nextPageToken"] = page.next_page_token;
          return doc;
        },
        [](const nlohmann::json&) -> Result<void> { return {}; });
    if (!r) return Wrapped(r.error());
    return all;
  }

  Result<bool> ProjectExists(const Context& ctx, const std::string& project) override {
    auto projects = ListProjects(ctx);
    // The listing's error already carries the prefix; it is added once more.
    if (!projects) return Wrapped(projects.error());
    for (const Project& p : *projects) {
      // Exact, case-sensitive comparison, made after the whole listing has succeeded.
      if (p.project_id == project) return true;
    }
    return false;
  }

 private:
  static Error Wrapped(const Error& err) {
    // The text given to Within is the full new message, so the old text is repeated in it.
    return err.Within("failed attempting to list GCP projects - " + err.Text());
  }
  gcplib::Service svc_;
};

}  // namespace

Result<std::shared_ptr<Interface>> New(const Context& ctx, const gcplib::ClientOptions& opts) {
  TQ_ASSIGN_OR_RETURN(gcplib::Service svc,
                      gcplib::Service::New(ctx, gcplib::kCloudResourceManager, opts));
  return std::shared_ptr<Interface>(std::make_shared<Client>(std::move(svc)));
}

}  // namespace tq::utils::cloud::gcp::cloudresource
