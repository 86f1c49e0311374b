/*
 * Manages service accounts, their keys and their own IAM policies through the IAM API. Client
 * turns project, account and key ids into resource names and passes them to gcplib over the one
 * service handle it holds; New builds that handle and returns the client as an Interface. Some
 * methods add a prefix to an error while others return it as it came, so message texts differ
 * between operations.
 */
#include "pkg/utils/cloud/gcp/clients/iam/iam.h"

namespace tq::utils::cloud::gcp::iam {
namespace {

namespace gcplib = ::tq::gcp;

// Project "p1" and account "123" give "projects/p1/serviceAccounts/123". Both parts go in as they
// are, so the caller passes bare ids and not full names.
std::string AccountName(const std::string& project, const std::string& account) {
  return "projects/" + project + "/serviceAccounts/" + account;
}

class Client : public Interface {
 public:
  explicit Client(gcplib::Service svc) : svc_(std::move(svc)) {}

  Result<ServiceAccount> CreateServiceAccount(const Context& ctx, const std::string& project,
                                              const CreateServiceAccountRequest& req) override {
    // The account id and the account's other data travel as separate arguments, both taken from
    // the request.
    return gcplib::CreateServiceAccount(svc_, ctx, "projects/" + project, req.account_id,
                                        req.service_account);
  }

  Result<ServiceAccountKey> CreateServiceAccountKey(
      const Context& ctx, const std::string& project, const std::string& account,
      const CreateServiceAccountKeyRequest&) override {
    // The request parameter has no name because nothing in it is used; the algorithm and key type
    // come from the constants in the header.
    return gcplib::CreateServiceAccountKey(svc_, ctx, AccountName(project, account), kKeyAlgorithm,
                                           kPrivateKeyType);
  }

  Result<void> DeleteServiceAccount(const Context& ctx, const ServiceAccount& account) override {
    // Takes no project: the account's `name` is used as the resource name, so it must be filled
    // in, as AccountName's result would be.
    auto r = gcplib::DeleteServiceAccount(svc_, ctx, account.name);
    if (!r) return r.error().Within("unable to delete service account: " + r.error().Text());
    return {};
  }

  Result<ServiceAccount> SetServiceAccountDescription(const Context& ctx,
                                                      const ServiceAccount& account) override {
    // The whole account is handed over, but "description" is the one field named for the update.
    auto r = gcplib::PatchServiceAccount(svc_, ctx, account, "description");
    if (!r) return r.error().Within("unable to update service account: " + r.error().Text());
    return r;
  }

  Result<void> DeleteServiceAccountKey(const Context& ctx, const std::string& project,
                                       const std::string& account,
                                       const std::string& key_id) override {
    // A key's name extends its account's: "projects/p1/serviceAccounts/123/keys/k1".
    return gcplib::DeleteServiceAccountKey(svc_, ctx,
                                           AccountName(project, account) + "/keys/" + key_id);
  }

  Result<std::optional<ServiceAccount>> GetServiceAccount(
      const Context& ctx, const std::string& project, const std::string& display_name) override {
    // Stays empty when no account matches, which is a successful result; callers have to check the
    // optional as well as the Result.
    std::optional<ServiceAccount> found;
    auto r = gcplib::ForEachPage(
        [&](const std::string& token) -> Result<nlohmann::json> {
          TQ_ASSIGN_OR_RETURN(gcplib::ServiceAccountsPage page,
                              gcplib::ListServiceAccounts(svc_, ctx, "projects/" + project, token));
          // The first match of a page; a later page's match replaces it.
          for (const ServiceAccount& a : page.accounts) {
            if (a.display_name == display_name) {
              found = a;
              // Ends the scan of this page only; the remaining pages are still fetched.
              break;
            }
          }
          // The match is kept in `found`, so this document needs only the token. Without the key
          // there is no further page to ask for.
          nlohmann::json doc = nlohmann::json::object();
          if (!page.next_page_token.empty()) doc["nextPageToken"] = page.next_page_token;
          return doc;
        },
        [](const nlohmann::json&) -> Result<void> { return {}; });
    // An error on a later page discards a match already found on an earlier one.
    if (!r) return r.error().Within("unable to list service accounts: " + r.error().Text());
    return found;
  }

  Result<Policy> GetServiceAccountIAMPolicy(const Context& ctx, const std::string& project,
                                            const std::string& account) override {
    return gcplib::GetServiceAccountIamPolicy(svc_, ctx, AccountName(project, account));
  }

  Result<std::vector<ServiceAccountKey>> ListServiceAccountKeys(
      const Context& ctx, const std::string& project, const std::string& account) override {
    return gcplib::ListServiceAccountKeys(svc_, ctx, AccountName(project, account));
  }

  Result<void> SetServiceAccountIAMPolicy(const Context& ctx, const std::string& project,
                                          const std::string& account,
                                          const Policy& policy) override {
    auto r = gcplib::SetServiceAccountIamPolicy(svc_, ctx, AccountName(project, account), policy);
    // The new text repeats the old one after the prefix, so the API's own message stays readable.
    if (!r) return r.error().Within("unable to set service account policy: " + r.error().Text());
    return {};
  }

 private:
  gcplib::Service svc_;
};

}  // namespace

Result<std::shared_ptr<Interface>> New(const Context& ctx, const gcplib::ClientOptions& opts) {
  // If the handle cannot be built, the error is returned unchanged and no client is created.
  TQ_ASSIGN_OR_RETURN(gcplib::Service svc, gcplib::Service::New(ctx, gcplib::kIAM, opts));
  return std::shared_ptr<Interface>(std::make_shared<Client>(std::move(svc)));
}

}  // namespace tq::utils::cloud::gcp::iam
