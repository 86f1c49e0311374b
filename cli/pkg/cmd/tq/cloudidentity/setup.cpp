// `tq setup cloudidentity`: the platform's principal in a cloud, made with
// the operator's own login, its credentials stored as the cloud's
// CloudIdentity.
#include <algorithm>
#include <cctype>
#include <iterator>

#include "cli/pkg/cmd/tq/cloudidentity/cloudidentity.h"
#include "cli/pkg/cmd/tq/cloudidentity/identity.h"
#include "cli/pkg/cmd/tq/cloudidentity/login.h"
#include "cli/pkg/cmd/utils/choice.h"
#include "cli/pkg/cmd/utils/factory.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "cli/pkg/cmd/utils/run.h"
#include "lib/azure/client.h"
#include "lib/base/gofmt.h"
#include "lib/cli/command.h"
#include "lib/json/value.h"
#include "pkg/apiserver/types/wire.h"
#include "pkg/client/client.h"
#include "pkg/client/errors.h"
#include "pkg/utils/azureclient/graphrbac/graphrbac.h"
#include "pkg/utils/cloud/aws/iam.h"
#include "pkg/utils/cloud/aws/session.h"
#include "pkg/utils/cloud/azure/manager.h"
#include "pkg/utils/cloud/gcp/serviceaccounts.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"
#include "server/cloudaccess/providers/azure/provider.h"
#include "server/cloudaccess/roles/azureroles/roles.h"

namespace tq::cmd::cloudidentity {
namespace {

namespace awsutil = ::tq::utils::cloud::aws;
namespace gcputil = ::tq::utils::cloud::gcp;
namespace azureutil = ::tq::utils::cloud::azure;
namespace azureaccess = ::tq::server::cloudaccess::providers::azure;
namespace azureroles = ::tq::server::cloudaccess::roles::azureroles;
using apiserver::types::ServerInfo;

// Key under which each provider records its principal: the user ARN for AWS, the account name for
// GCP, the application id for Azure. Removal reads it back, so a change of key or of value format
// would cut off records already stored.
constexpr std::string_view kIdentityAnnotation = "corvane.io/cloudIdentity";

// The user may assume roles in any account, but only those whose names start with `tq-`:
// `role/tq-reader` matches and `role/reader` does not. Roles meant for this identity must keep
// that prefix. The adjacent literals join into one JSON document.
constexpr const char* kAWSPolicy =
    R"({"Version":"2012-10-17","Statement":[)"
    R"({"Effect":"Allow","Action":"sts:AssumeRole","Resource":"arn:aws:iam::*:role/tq-*"},)"
    R"({"Effect":"Allow","Action":"aws-marketplace:MeterUsage","Resource":"*"}]})";

// One record per cloud. The name must stay the one GetCloudIdentity looks up, for instance
// "cloudidentity-aws" for "aws".
std::string IdentityName(std::string_view cloud) { return "cloudidentity-" + std::string(cloud); }

// For "aws" and instance "abc123" this gives "tq-cloudidentity-aws-abc123". Removal derives the
// name afresh, so a change here would no longer find principals made before it.
std::string PrincipalName(std::string_view cloud, const ServerInfo& info) {
  return "tq-" + IdentityName(cloud) + "-" + info.instance_identifier;
}

// Keeps the last six characters of the instance identifier: "0123456789" gives
// "tq-management-456789", and an identifier of six or fewer is used whole. The result has at most
// 20 characters, within Google's limit of 30 for an account ID.
std::string GCPPrincipalName(const ServerInfo& info) {
  const std::string& id = info.instance_identifier;
  return "tq-management-" + (id.size() <= 6 ? id : id.substr(id.size() - 6));
}

// The name keeps six characters of the instance; the owner keeps them all,
// so that two installations whose identifiers end alike stay apart.
std::string IdentityOwner(const ServerInfo& info) {
  return "CloudIdentity/" + info.instance_identifier;
}

struct SetupCloudIdentityOptions;

// What a cloud must offer to the command. For a setup, CreateUserIdentity runs first, the platform
// write follows, and FinishRotation must then be called on the same object, because it acts on the
// key ids the first call remembered.
class CloudIdentityProvider {
 public:
  // Providers are destroyed through a pointer to this base, which needs a virtual destructor.
  virtual ~CloudIdentityProvider() = default;
  // Makes or refreshes the principal and writes its credentials and
  // identifier into `identity`; the summary lines come back.
  virtual Result<std::string> CreateUserIdentity(const Context& ctx, const ServerInfo& info,
                                                 ca::CloudIdentity& identity, bool chosen) = 0;
  // After the platform write: `stored` says whether the platform took the
  // new credentials, so that exactly one working credential remains.
  virtual Result<void> FinishRotation(const Context& /*ctx*/, bool /*stored*/) { return Ok(); }
  // `identity` is empty when the platform holds no record. AWS and GCP then go by the derived
  // name, while Azure has nothing to go by and stops with a warning.
  virtual Result<void> RemoveUserIdentity(const Context& ctx, const ServerInfo& info,
                                          const std::optional<ca::CloudIdentity>& identity,
                                          bool chosen) = 0;
};

// Holds the flag values and also serves as the state shared with the provider, which points back
// here to read the project or subscription. The options object must therefore stay at one address
// while a provider exists.
struct SetupCloudIdentityOptions : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  std::string Cloud;
  std::string AzureSubscriptionID;
  std::string GCPProjectID;
  bool Remove = false;
  bool NoWait = false;
  // Owned here and declared last, so it is destroyed before the fields it may read.
  std::unique_ptr<CloudIdentityProvider> provider;

  Result<void> Run() override;
  Result<void> CreateUserIdentity(const Context& ctx, bool chosen);
  Result<void> RemoveUserIdentity(const Context& ctx, bool chosen);
};

// Manages an IAM user with an embedded policy and an access key. Check() fills `iam_`, and
// creation records the user and both key ids for FinishRotation.
class AWSIdentityProvider : public CloudIdentityProvider {
 public:
  explicit AWSIdentityProvider(SetupCloudIdentityOptions* o) : o_(o) {}

  Result<std::string> CreateUserIdentity(const Context&, const ServerInfo& info,
                                         ca::CloudIdentity& identity, bool) override {
    TQ_ASSIGN_OR_RETURN(std::string account, Check());
    user_ = PrincipalName("aws", info);
    // Check() has just replaced the client, so the owner must be set after it and before any call
    // that makes or deletes the user.
    iam_->owner = Owner(info);
    o_->f->Println("Creating AWS user {} in account {}", user_, account);
    // A zero time makes every run replace a key; the replaced one is
    // deleted only once the platform holds the new one.
    auto made = iam_->EnsureIAMUserWithEmbeddedPolicy(user_, "Main", kAWSPolicy, TimePoint{},
                                                      awsutil::KeyRotation::kDeferDelete);
    if (!made) {
      return Errorf("error creating AWS user {} in account {} - {}", user_, account,
                    made.error().Text());
    }
    // Success without a key would leave nothing to store, and the lines below would read an empty
    // optional.
    if (!made->has_value()) {
      return Errorf("error creating AWS user {} in account {} - no new access key", user_, account);
    }
    // Both ids are kept because it is not yet known which key will have to go; that depends on the
    // platform write.
    new_key_ = (*made)->key.AccessKeyId;
    replaced_key_ = (*made)->replaced_key_id;
    identity.spec.credentials_input_data["access_key_id"] = (*made)->key.AccessKeyId;
    identity.spec.credentials_input_data["access_secret_key"] = (*made)->key.SecretAccessKey;
    // Removal falls back on this ARN when the record's status names no identity.
    identity.metadata.annotations[std::string(kIdentityAnnotation)] =
        fmt::format("arn:aws:iam::{}:user/{}", account, user_);
    return fmt::format("\n           AWS USER: {}\n        AWS ACCOUNT: {}\n", user_, account);
  }

  Result<void> FinishRotation(const Context&, bool stored) override {
    // Picks the key that is no longer wanted. With old key K1 and new key K2, a stored write
    // deletes K1 and a failed one deletes K2. On a first run nothing was replaced, so a stored
    // write deletes nothing.
    const std::string& gone = stored ? replaced_key_ : new_key_;
    if (gone.empty()) return Ok();
    if (auto d = iam_->DeleteAccessKey(user_, gone); !d) {
      return Errorf("unable to delete the {} access key {} of AWS user {} - {}",
                    stored ? "replaced" : "unstored", gone, user_, d.error().Text());
    }
    return Ok();
  }

  Result<void> RemoveUserIdentity(const Context&, const ServerInfo& info,
                                  const std::optional<ca::CloudIdentity>& identity, bool) override {
    TQ_ASSIGN_OR_RETURN(std::string account, Check());
    const std::string own = PrincipalName("aws", info);
    // Without a record the user stays this installation's own, and the loop below runs once.
    std::string user = own;
    iam_->owner = Owner(info);
    if (identity) {
      std::string arn = identity->status.identity;
      // The status is preferred; the annotation written at creation covers records whose status is
      // still empty.
      if (arn.empty()) {
        auto a = identity->metadata.annotations.find(std::string(kIdentityAnnotation));
        if (a != identity->metadata.annotations.end()) arn = a->second;
      }
      auto owner = awsutil::GetAccountIDFromARN(arn);
      if (!owner) {
        return Errorf("unable to verify the credential identity from {} - {}",
                      identity->status.identity, owner.error().Text());
      }
      // Compared before anything is deleted, since the operator may be logged in to a different
      // account from the one the user lives in.
      if (*owner != account) {
        return Errorf("you do not have access to the expected account {} but {} instead", *owner,
                      account);
      }
      TQ_ASSIGN_OR_RETURN(user, iam_->GetResourceNameFromARN(arn, "user"));
    }
    // The recorded user may be another installation's; this one's own
    // user goes too, so that no credentialed user outlives its record.
    std::vector<std::string> users{user};
    if (user != own) users.push_back(own);
    for (const auto& u : users) {
      o_->f->Println("Removing AWS user {} in account {}", u, account);
      // The user goes before its record, so that a failure never leaves a
      // credentialed user the platform no longer knows about.
      auto left = iam_->DeleteIAMUserWithPolicies(u, true, {"Main"}, {});
      if (!left) {
        return Errorf("error removing AWS user {} in account {} - {}", u, account,
                      left.error().Text());
      }
      // A user left in place is reported but is not an error: the loop goes on, and the caller
      // still deletes the platform's record.
      if (!left->empty()) {
        o_->f->Println("left in place: user {}, {}, not by this installation", u, *left);
      }
    }
    return Ok();
  }

 private:
  // Builds a new client and proves the login works by asking for the account id. Both public
  // operations call it first, because `iam_` is null until then. The cause of a failed account
  // lookup gives way to a hint about the environment.
  Result<std::string> Check() {
    o_->f->Println("Checking AWS access...");
    TQ_ASSIGN_OR_RETURN(awsutil::IamClient iam, OperatorIamClient());
    iam_ = std::make_unique<awsutil::IamClient>(std::move(iam));
    auto account = iam_->GetAWSAccountID();
    if (!account) {
      return Error(
          "unable to check AWS Account ID from session - please check your environment is set up "
          "to access AWS");
    }
    return *account;
  }

  // The identity user is this installation's; an earlier version's user
  // counts only under this installation's own name.
  static awsutil::Owner Owner(const ServerInfo& info) {
    std::string own = PrincipalName("aws", info);
    // The lambda holds its own copy of the name, because it is returned and used after this
    // function's locals are gone.
    return {awsutil::IdentityOwner(info.instance_identifier),
            [own](std::string_view n) { return n == own; }};
  }

  SetupCloudIdentityOptions* o_;
  std::unique_ptr<awsutil::IamClient> iam_;
  std::string user_, new_key_, replaced_key_;
};

// Manages a service account and its key. Creation keeps the manager, project, account and key id,
// so that FinishRotation can withdraw a key without logging in again.
class GCPIdentityProvider : public CloudIdentityProvider {
 public:
  explicit GCPIdentityProvider(SetupCloudIdentityOptions* o) : o_(o) {}

  Result<std::string> CreateUserIdentity(const Context& ctx, const ServerInfo& info,
                                         ca::CloudIdentity& identity, bool) override {
    o_->f->Println("Verifying you have correct permissions to Google Cloud");
    TQ_ASSIGN_OR_RETURN(gcputil::Credentials session, OperatorGCPSession(ctx));
    // Run() asks for a missing project beforehand, so this guards against other ways of getting
    // here.
    if (o_->GCPProjectID.empty()) {
      return Error("must specify GCP project ID, use --gcp-project-id name");
    }
    const std::string name = GCPPrincipalName(info);
    gcputil::ServiceAcctMgr mgr = gcputil::NewServiceAcctMgr(session.AuthOptions);
    gcputil::ServiceAccountSpec spec;
    spec.AccountID = name;
    spec.DisplayName = name;
    spec.Project = o_->GCPProjectID;
    // Lets the account browse the project's place in the resource hierarchy without giving access
    // to the resources inside.
    spec.ProjectRoles = {"roles/browser"};
    spec.Owner = IdentityOwner(info);
    auto account = mgr.EnsureServiceAccount(ctx, std::move(spec));
    if (!account) {
      return account.error().Within("error ensuring GCP service account " + name + " - " +
                                    account.error().Text());
    }
    // The account is addressed by its unique id, which, unlike the e-mail, does not pass to a
    // later account of the same name.
    auto key = mgr.EnsureServiceAccountKey(ctx, o_->GCPProjectID, account->unique_id);
    if (!key) {
      return key.error().Within("error ensuring GCP service account keys for " + name + " - " +
                                key.error().Text());
    }
    auto key_id = gcputil::GetServiceAccountKeyAttribute(*key, "private_key_id");
    // If the id cannot be read, `new_key_` stays empty and FinishRotation deletes nothing.
    if (key_id) new_key_ = *key_id;
    project_ = o_->GCPProjectID;
    account_ = account->unique_id;
    // Has to follow the last use of the local manager, which is empty after the move.
    mgr_ = std::make_unique<gcputil::ServiceAcctMgr>(std::move(mgr));
    identity.spec.credentials_input_data["service_account_key"] = *key;
    // Stores the short name, not the e-mail; removal shows it as the display name.
    identity.metadata.annotations[std::string(kIdentityAnnotation)] = name;
    return fmt::format(
        "\n    SERVICE ACCOUNT: {}\n  DISPLAY NAME / ID: {}\n         PROJECT ID: {}\n",
        account->email, name, o_->GCPProjectID);
  }

  // A key the platform did not take is withdrawn at once; older keys go
  // by the rotation rule of the next run.
  Result<void> FinishRotation(const Context& ctx, bool stored) override {
    // There is nothing to withdraw when the platform took the key, when its id is unknown, or when
    // creation ended before the manager was kept.
    if (stored || new_key_.empty() || !mgr_) return Ok();
    if (auto d = mgr_->DeleteServiceAccountKey(ctx, project_, account_, new_key_); !d) {
      return Errorf("unable to delete the unstored key {} of GCP service account {} - {}", new_key_,
                    account_, d.error().Text());
    }
    return Ok();
  }

  Result<void> RemoveUserIdentity(const Context& ctx, const ServerInfo& info,
                                  const std::optional<ca::CloudIdentity>& identity, bool) override {
    o_->f->Progress().Step("Checking GCP access ...");
    TQ_ASSIGN_OR_RETURN(gcputil::Credentials session, OperatorGCPSession(ctx));
    if (o_->GCPProjectID.empty()) return Error("must specify GCP project");
    // The record may name an account; only this installation's own name
    // and owner make it one to delete.
    std::string name = GCPPrincipalName(info);
    // The record can change the display name alone; the account to delete is still found by the
    // derived name.
    std::string display = name;
    if (identity) {
      auto a = identity->metadata.annotations.find(std::string(kIdentityAnnotation));
      if (a != identity->metadata.annotations.end()) display = a->second;
      const std::string& email = identity->status.identity;
      // If the recorded e-mail yields a project, it must be the one given by the operator, so that
      // a deletion is not tried in the wrong project. Without one the check is skipped.
      if (std::string project = gcputil::ProjectOf(email); !project.empty()) {
        TQ_TRY(gcputil::RequireProject("GCP service account " + email, project, o_->GCPProjectID));
      }
    }
    gcputil::ServiceAcctMgr mgr = gcputil::NewServiceAcctMgr(session.AuthOptions);
    gcputil::ServiceAccountSpec spec;
    spec.AccountID = name;
    spec.DisplayName = display;
    spec.Project = o_->GCPProjectID;
    spec.Owner = IdentityOwner(info);
    TQ_ASSIGN_OR_RETURN(std::string left, mgr.EnsureServiceAccountDeleted(ctx, std::move(spec)));
    // A non-empty text tells what was left in place; it is printed and the removal still counts as
    // done.
    if (!left.empty()) o_->f->Println("{}", left);
    return Ok();
  }

 private:
  SetupCloudIdentityOptions* o_;
  std::unique_ptr<gcputil::ServiceAcctMgr> mgr_;
  std::string project_, account_, new_key_;
};

// Manages an application with its service principal, password and role. Two authorizers are
// needed: `arm_` for subscriptions and roles, `graph_` for the directory objects. Login() must
// come first, as it sets `arm_` and the tenant and may change the subscription in the options.
class AzureIdentityProvider : public CloudIdentityProvider {
 public:
  explicit AzureIdentityProvider(SetupCloudIdentityOptions* o) : o_(o) {}

  Result<std::string> CreateUserIdentity(const Context& ctx, const ServerInfo& info,
                                         ca::CloudIdentity& identity, bool chosen) override {
    if (o_->AzureSubscriptionID.empty()) {
      return Error("must specify Azure subscription ID, use --azure-subscription-id id");
    }
    TQ_TRY(Login(ctx, chosen));
    const std::string name = PrincipalName("azure", info);
    // Built after Login(), which may have replaced the subscription by the operator's pick; the
    // role definition below depends on the same value.
    const std::string scope = "/subscriptions/" + o_->AzureSubscriptionID;
    json::Value role =
        azureaccess::GetTessaryCredentialRoleDefinition(o_->AzureSubscriptionID, name);
    utils::CliProgressReporter r = o_->f->Progress();
    r.Step("Creating Azure Service Principal credentials");
    TQ_ASSIGN_OR_RETURN(graph_, GetAzureGraphAuth());
    TQ_ASSIGN_OR_RETURN(azureutil::SP sp,
                        azureutil::azureManager().EnsureAzureServicePrincipalWithRole(
                            ctx, graph_, arm_, tenant_, o_->AzureSubscriptionID, name, scope, role,
                            IdentityOwner(info)));
    r.Success("Service principal \"{}\" created", sp.AppID);
    // The application has two identifiers: the object id addresses it in the password calls of
    // FinishRotation, while AppID is the client id used for signing in.
    app_object_id_ = sp.AppObjectID;
    new_key_ = sp.KeyID;
    identity.spec.credentials_input_data["tenant_id"] = tenant_;
    identity.spec.credentials_input_data["client_id"] = sp.AppID;
    identity.spec.credentials_input_data["client_secret"] = sp.ClientSecret;
    // Azure removal has no other source for the application id and fails without this annotation.
    identity.metadata.annotations[std::string(kIdentityAnnotation)] = sp.AppID;
    return fmt::format(
        "\nAZURE APP (SP) NAME: {}\n          CLIENT ID: {}\n    SUBSCRIPTION ID: {}\n", name,
        sp.AppID, o_->AzureSubscriptionID);
  }

  // After a stored write the older passwords are removed, with `new_key_` naming the current one.
  // Otherwise the new password is taken out and the others stay. An empty `new_key_` means no
  // password was made, so there is nothing to finish.
  Result<void> FinishRotation(const Context& ctx, bool stored) override {
    if (new_key_.empty()) return Ok();
    if (stored) {
      auto removed = azureutil::azureManager().RemoveOldApplicationPasswords(
          ctx, graph_, tenant_, app_object_id_, new_key_);
      if (!removed) {
        return Errorf("unable to remove the replaced passwords of Azure application {} - {}",
                      app_object_id_, removed.error().Text());
      }
      return Ok();
    }
    // The platform never took the new password: withdraw it, keep the rest.
    auto apps = ::tq::utils::azureclient::graphrbac::NewApplicationsClient(tenant_, graph_);
    // The directory takes an application's passwords as one whole list, so dropping one means
    // reading the list, filtering it and writing it back. With K1 and the unstored K2 listed, the
    // update sends K1 alone.
    auto listed = apps->ListPasswordCredentials(ctx, app_object_id_);
    std::vector<json::Value> keep;
    if (listed) {
      for (json::Value c : *listed) {
        if (c.value("keyId", "") == new_key_) continue;
        // The remaining entries go back without a secret value and are recognized by their
        // `keyId`.
        c.erase("value");
        keep.push_back(std::move(c));
      }
    }
    // A failed listing must not reach the update: `keep` would be empty, and writing it would
    // remove every password, the working one included.
    auto done = listed ? apps->UpdatePasswordCredentials(ctx, app_object_id_, keep)
                       : Result<void>(listed.error());
    if (!done) {
      return Errorf("unable to delete the unstored password of Azure application {} - {}",
                    app_object_id_, done.error().Text());
    }
    return Ok();
  }

  Result<void> RemoveUserIdentity(const Context& ctx, const ServerInfo& info,
                                  const std::optional<ca::CloudIdentity>& identity,
                                  bool chosen) override {
    // The application id is known from the record alone, so without one neither the application
    // nor the role is touched. Returning success lets the caller go on to its own warning.
    if (!identity) {
      o_->f->Printf(
          "{} Cannot remove Azure user identity as the cloud credential no longer exists in "
          "Tessary\n",
          utils::IconWarn);
      return Ok();
    }
    auto a = identity->metadata.annotations.find(std::string(kIdentityAnnotation));
    // Stops before the login, so nothing in Azure has changed when the record lacks the
    // identifier.
    if (a == identity->metadata.annotations.end()) {
      return Errorf("annotation {} not found - unable to determine Azure application identifier",
                    Quote(kIdentityAnnotation));
    }
    const std::string app_id = a->second;
    TQ_TRY(Login(ctx, chosen));
    TQ_ASSIGN_OR_RETURN(graph_, GetAzureGraphAuth());
    utils::CliProgressReporter r = o_->f->Progress();
    const std::string name = PrincipalName("azure", info);
    // A failure here returns before the role is touched and before the caller deletes the record,
    // so the application id is still there for another run.
    TQ_TRY(azureroles::DeleteApplicationAndServicePrincipal(ctx, r, graph_, tenant_, app_id, name));
    r.Step("Removing Azure role \"{}\" and its assignments", name);
    // Looked up by the same owner, subscription and name that creation used; all three must stay
    // in step with CreateUserIdentity.
    auto role = azureutil::azureManager().DeleteAzureRole(
        ctx, arm_, {IdentityOwner(info), o_->AzureSubscriptionID, name});
    if (!role) return role.error().Wrap(fmt::format("failed to delete role \"{}\"", name));
    // Three outcomes, none of them an error: the role was left in place, it was deleted, or it did
    // not exist. Assignments get a line of their own only if there were some.
    if (!role->left.empty()) {
      o_->f->Println("{}", role->left);
    } else if (role->existed) {
      if (role->assignments > 0) {
        r.Success("Successfully deleted {} role assignment(s)", role->assignments);
      }
      r.Success("Successfully deleted Azure role");
    } else {
      r.Warn("Azure Role does not exist (or has already been deleted)");
    }
    return Ok();
  }

 private:
  // The operator's Resource Manager login and the subscription and tenant
  // it works in.
  Result<void> Login(const Context& ctx, bool chosen) {
    utils::CliProgressReporter r = o_->f->Progress();
    // The authorizer comes first because listing subscriptions and finding the tenant both use it.
    TQ_ASSIGN_OR_RETURN(arm_, GetAzureAuth(ctx, r));
    TQ_ASSIGN_OR_RETURN(AzureAccount account,
                        GetOrSelectAzureAccount(ctx, r, chosen, o_->AzureSubscriptionID, arm_));
    // Written back to the options, since the rest of the provider reads the subscription from
    // there and not from `account`.
    o_->AzureSubscriptionID = account.subscription_id;
    tenant_ = account.tenant_id;
    return Ok();
  }

  SetupCloudIdentityOptions* o_;
  azureutil::Authorizer arm_, graph_;
  std::string tenant_, app_object_id_, new_key_;
};

Result<std::string> AskText(const std::string& label) {
  utils::Choice q;
  q.Label = label;
  q.Validate = [](const std::any& a) -> Result<void> {
    // Casting by pointer gives null for a value that is not a string instead of throwing; it is
    // then validated as empty text.
    const auto* s = std::any_cast<std::string>(&a);
    return utils::NotEmpty(s == nullptr ? std::string_view() : std::string_view(*s));
  };
  TQ_ASSIGN_OR_RETURN(auto answer, q.Run());
  return answer->Value;
}

Result<std::string> AskCloud() {
  utils::Choice q;
  q.Label = "Choose cloud provider for identity";
  // A name offered here also needs a row in kIdentityClouds, or Run() will reject the operator's
  // choice as unsupported.
  for (const char* c : kCloudNames) {
    q.Selections.push_back(std::make_shared<utils::Selection>(
        utils::Selection{.Description = "", .Name = c, .Value = c}));
  }
  TQ_ASSIGN_OR_RETURN(auto answer, q.Run());
  return answer->Value;
}

Result<std::string> AskID(const std::string& label, std::string_view what) {
  TQ_ASSIGN_OR_RETURN(std::string id, AskText(label));
  fmt::print("{} {}: {}\n", utils::IconGood, what, id);
  return id;
}

// The three clouds: each one's provider, the project or subscription it
// asks for when no flag gave one, and how the platform's own (implicit)
// identity is made there.
struct IdentityCloud {
  std::string_view cloud;
  // A plain function pointer rather than std::function, so that the table can be constexpr.
  std::unique_ptr<CloudIdentityProvider> (*make)(SetupCloudIdentityOptions*);
  std::string SetupCloudIdentityOptions::*id;  // null: nothing to ask
  const char* id_label;
  const char* id_name;
  const char* implicit_identity;
};

// Gives all provider classes a factory of one signature, which is what lets the table hold them
// side by side.
template <class P>
std::unique_ptr<CloudIdentityProvider> MakeIdentityProvider(SetupCloudIdentityOptions* o) {
  return std::make_unique<P>(o);
}

// Names are in lower case because Run() lowers its input before the lookup. AWS has no field to
// ask for, as its account comes from the login itself. A new cloud needs a row here and a provider
// class.
constexpr IdentityCloud kIdentityClouds[] = {
    {"aws", MakeIdentityProvider<AWSIdentityProvider>, nullptr, "", "", "an IAM role"},
    {"gcp", MakeIdentityProvider<GCPIdentityProvider>, &SetupCloudIdentityOptions::GCPProjectID,
     "Enter GCP project ID", "GCP project ID", "a GCP Workload Identity"},
    {"azure", MakeIdentityProvider<AzureIdentityProvider>,
     &SetupCloudIdentityOptions::AzureSubscriptionID, "Enter Azure subscription ID",
     "Azure subscription ID", "an Azure AD Pod Identity"},
};

// An exact match on the name. The pointer refers to the static table and stays valid; null means
// the cloud is unknown.
const IdentityCloud* FindIdentityCloud(std::string_view cloud) {
  auto it = std::ranges::find(kIdentityClouds, cloud, &IdentityCloud::cloud);
  return it == std::end(kIdentityClouds) ? nullptr : &*it;
}

// Settles the cloud, then the project or subscription, then hands over to creation or removal. An
// identifier flag outranks the cloud flag: `-c aws --gcp-project-id x` works on GCP.
Result<void> SetupCloudIdentityOptions::Run() {
  bool chosen = false;
  if (!GCPProjectID.empty()) {
    if (!AzureSubscriptionID.empty()) {
      return Error("you must provide either --azure-subscription-id or --gcp-project-id, not both");
    }
    Cloud = "gcp";
  } else if (!AzureSubscriptionID.empty()) {
    Cloud = "azure";
  }
  if (Cloud.empty()) {
    TQ_ASSIGN_OR_RETURN(Cloud, AskCloud());
    // True only if the cloud itself was asked for. It makes the Azure provider confirm the
    // subscription or offer a list; with `-c azure` the subscription is used as given, even if it
    // was typed at the prompt below.
    chosen = true;
  }
  // "AWS" becomes "aws" for the lookup and for the record's name. The unsigned parameter matters
  // because std::tolower is undefined for negative characters.
  std::ranges::transform(Cloud, Cloud.begin(), [](unsigned char c) { return std::tolower(c); });
  const IdentityCloud* row = FindIdentityCloud(Cloud);
  if (row == nullptr) return Error("unsupported cloud provider");
  provider = row->make(this);
  // `row->id` selects the option field to fill, for example GCPProjectID for "gcp". The null test
  // must come first, as a null member pointer cannot be followed. The provider already exists but
  // reads the field later, so it sees the answer.
  if (row->id != nullptr && (this->*row->id).empty()) {
    TQ_ASSIGN_OR_RETURN(this->*row->id, AskID(row->id_label, row->id_name));
  }
  return Remove ? RemoveUserIdentity(Background(), chosen)
                : CreateUserIdentity(Background(), chosen);
}

// Reads the existing record and the server's details before touching the cloud, then makes the
// principal, stores its credentials and settles which key survives. Keeping that order means a
// platform that cannot be reached leaves no new principal behind.
Result<void> SetupCloudIdentityOptions::CreateUserIdentity(const Context& ctx, bool chosen) {
  ca::CloudIdentity identity;
  identity.GetObjectKind().kind = "CloudIdentity";
  identity.GetObjectKind().api_version = "cloudaccess.corvane.io/v2beta1";
  // These values describe a first-time record. The read below goes into the same object, so an
  // existing record is updated rather than built anew.
  identity.metadata.name = IdentityName(Cloud);
  identity.metadata.namespace_ = "ws-admin";
  identity.spec.name = "Cloud user identity";
  identity.spec.cloud = Cloud;
  auto req = f->ClientWithWorkspaceResource(apis::core::v1alpha1::WorkspaceKey("admin"),
                                            f->Resources().MustLookup("CloudIdentity"));
  auto got = req.Name(identity.GetName()).Result(&identity).Get().Error();
  // Not found simply means a first run. Any other failure stops here, before credentials are made
  // that might have nowhere to go.
  if (!got && !IsNotFound(got.error())) {
    return got.error().Within("unable to access Tessary to check for existing identity: " +
                              got.error().Text());
  }
  // An identity that works without stored credentials is refused, not converted. The row supplies
  // the wording, such as "an IAM role" for AWS.
  if (identity.spec.implicit_identity) {
    const IdentityCloud* row = FindIdentityCloud(Cloud);
    const char* how = row != nullptr ? row->implicit_identity : "an Azure AD Pod Identity";
    return Errorf(
        "cloud identity {} already configured using {} for Tessary's service account, so cannot "
        "be re-configured",
        Quote(identity.GetName()), how);
  }
  auto info = f->ServerInfo();
  if (!info) {
    return info.error().Within("unable to access Tessary to check for identity: " +
                               info.error().Text());
  }
  // The provider adds the credentials and the annotation to `identity`, which is why it has to run
  // before the write below.
  TQ_ASSIGN_OR_RETURN(std::string summary,
                      provider->CreateUserIdentity(ctx, *info, identity, chosen));
  utils::CliProgressReporter r = f->Progress();
  // Kept apart from `stored`, which can report a failure that came after the platform accepted the
  // write. Going by the error alone would then withdraw the very credentials the platform now
  // holds.
  bool taken = false;
  auto stored = CreateOrUpdateCloudIdentity(r, f->Client(), identity, NoWait, nullptr, &taken);
  // Only a write the platform took replaces the old credentials; without
  // it the new ones are withdrawn.
  auto finished = provider->FinishRotation(ctx, taken);
  // Checked only after FinishRotation: returning earlier on a failed write would leave the new,
  // unstored credentials active. The write's error is reported ahead of the cleanup's.
  TQ_TRY(stored);
  TQ_TRY(finished);
  f->Printf(
      "\nSUMMARY\n-------\n{}\n         CREDENTIAL: {}\n               NOTE: This command can "
      "safely be re-run with the same options\n                     Credentials will be rotated "
      "and updated in Tessary\n\n         NEXT STEPS: You will need to create or update "
      "cloudaccess and roles\n                     to grant access to tessary features\n\nSUCCESS "
      "- Please read instructions above for next steps\n\n",
      summary, identity.GetName());
  return Ok();
}

// Removes the principal in the cloud first and the platform's record second. If the first step
// fails the record stays, and with it the data another run needs to find the principal.
Result<void> SetupCloudIdentityOptions::RemoveUserIdentity(const Context& ctx, bool chosen) {
  // The instance identifier is needed to derive the principal's name and owner, so removal cannot
  // start without it.
  auto info = f->ServerInfo();
  if (!info) {
    return info.error().Within("unable to access Tessary to check for identity: " +
                               info.error().Text());
  }
  TQ_ASSIGN_OR_RETURN(auto identity, GetCloudIdentity(f->Client(), Cloud));
  // Called even without a record, because AWS and GCP can still find a leftover principal by its
  // derived name.
  TQ_TRY(provider->RemoveUserIdentity(ctx, *info, identity, chosen));
  utils::CliProgressReporter r = f->Progress();
  if (identity) {
    TQ_TRY(DeleteCloudIdentity(f->Client(), r, *identity));
  } else {
    r.Warn(
        "Cloud credential does not exist in Tessary (or has already been deleted) so cannot "
        "be removed");
  }
  return Ok();
}

}  // namespace

// Binds the flags to the fields of one options object, which the run function shares, so it lives
// as long as the command can run. The factory is kept by address and must outlive the command.
std::unique_ptr<cli::Command> NewCmdSetupCloudIdentity(utils::Factory& f) {
  auto o = std::make_shared<SetupCloudIdentityOptions>();
  o->f = &f;
  auto cmd = std::make_unique<cli::Command>("cloudidentity",
                                            "create/ensure an identity to access: gcp, aws, azure");
  cmd->SetLong(
      "\nEnsures a cloud identity exists in a cloud provider for Tessary to use when accessing "
      "one or more cloud providers with least privilege.\n\nYou must be logged in to the "
      "relevant cloud:\n* AWS: Ensure you have a profile configured and selected before running "
      "these commands.\n    https://docs.aws.amazon.com/cli/\n* Azure: Ensure you have the Azure "
      "cli installed and can login before running these commands.\n    "
      "https://learn.microsoft.com/cli/azure/\n* GCP: Ensure you have the gcloud CLI installed "
      "and can login before running these commands.\n    https://cloud.google.com/sdk/docs/\n\n"
      "This is only needed to give Tessary access to additional clouds (for example GCP when "
      "Tessary runs in an AWS cluster): tq install provisions the identity of the cloud it is "
      "installed in.");
  cmd->SetExample(
      "# Add a cloud identity and, be prompted for all the values:\n$ tq setup cloudidentity\n\n"
      "# Create / update an AWS user identity for Tessary to use:\n$ tq setup cloudidentity -c "
      "aws\n\n# Create / update an Azure user identity for Tessary to use:\n$ tq setup "
      "cloudidentity -c azure --azure-subscription-id 123456678-ABCA-ABCA-ABCA-123456789101\n\n"
      "# Create / update a GCP user identity for Tessary to use:\n$ tq setup cloudidentity -c gcp "
      "--gcp-project-id curly-rhino\n\n# Remove the cloud identity resources and decomission the "
      "identity from Tessary:\n$ tq setup cloudidentity -c aws --remove");
  auto& fl = cmd->Flags();
  fl.StringVar(&o->Cloud, "cloud", "c", "", "cloud to create/ensure identity for: gcp, aws, azure");
  fl.BoolVar(&o->Remove, "remove", "", false,
             "removes all IAM resources created and removes the associated Tessary "
             "cloudcredential");
  fl.StringVar(&o->AzureSubscriptionID, "azure-subscription-id", "", "",
               "ID of Azure subscription in which to create a role to permit Tessary's access to "
               "your tenant");
  fl.StringVar(&o->GCPProjectID, "gcp-project-id", "", "",
               "ID of GCP project in which to create a service account to permit Tessary's access "
               "to your GCP organization");
  CompleteClouds(*cmd);
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::cloudidentity
