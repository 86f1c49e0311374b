/*
 * Looks up an AWS organizational unit by name and keeps a CloudFormation stack set in line with a
 * wanted template and parameters. EnsureTessaryAccessStackSet joins the two halves: it checks the
 * session's region, confirms the unit through VerifyOU and GetOUID, then passes a name derived
 * from the unit to EnsureStackSetForIAM. That method describes the stack set first and then
 * creates it, updates it or leaves it alone. Failed AWS calls mostly come back with a prefix that
 * tells which step failed.
 */
#include "pkg/utils/cloud/aws/organizations.h"

#include <random>

#include "pkg/common/log.h"

namespace tq::utils::cloud::aws {
namespace awslib = ::tq::aws;

namespace {

// Adds no separator of its own, so each prefix has to end with one, such as " - ".
Error WithPrefix(const Error& err, std::string prefix) { return err.Within(prefix + err.Text()); }

}  // namespace

AccountClient NewAccountClientFromSession(const AwsSession& session, std::string role_arn,
                                          std::string region, std::string template_body,
                                          std::map<std::string, std::string> params,
                                          Account account) {
  if (account.PrimaryResourceRegion.empty()) account.PrimaryResourceRegion = region;
  // SetRegion works on a copy, so the caller's session keeps its region. The `region` argument is
  // still read here and above, which is why it is moved only afterwards.
  auto own = std::make_shared<awslib::Session>(*session);
  own->SetRegion(region);
  AccountClient c;
  c.session = std::move(own);
  c.roleARN = std::move(role_arn);
  c.account = std::move(account);
  c.region = std::move(region);
  c.tessaryAccessStackTemplate = std::move(template_body);
  c.templateParams = std::move(params);
  return c;
}

std::string getAwsStringToken() {  // NOLINT
  // A generator of our own: seeding a shared one would disturb its users.
  thread_local std::mt19937_64 gen{std::random_device{}()};
  // Both bounds are inclusive, so values run from 0 to 99999999998. They are not padded: the token
  // has between 1 and 11 digits.
  std::uniform_int_distribution<long long> dist(0, 99999999999LL - 1);
  return std::to_string(dist(gen));
}

Result<std::vector<awslib::Root>> GetRoots(const AwsSession& session) {
  auto roots = awslib::Organizations(session).ListRoots(Background());
  if (!roots) return WithPrefix(roots.error(), "unbale to list organisation roots - ");
  return *roots;
}

Result<std::vector<awslib::OrganizationalUnit>> ListOUsFromParent(const AwsSession& session,
                                                                  const std::string& parent_id) {
  auto ous =
      awslib::Organizations(session).ListOrganizationalUnitsForParent(Background(), parent_id);
  if (!ous) return WithPrefix(ous.error(), "unbale to list organisational units ");
  return *ous;
}

// Searches only the units directly below the root, by exact name; a unit nested inside another one
// is not found.
Result<std::string> GetOUID(const AwsSession& session, const std::string& name) {
  TQ_ASSIGN_OR_RETURN(auto roots, GetRoots(session));
  if (roots.size() != 1) {
    return Errorf("can only support one organisational root but found {}", roots.size());
  }
  TQ_ASSIGN_OR_RETURN(auto ous, ListOUsFromParent(session, roots[0].Id));
  std::optional<std::string> found;
  for (const auto& ou : ous) {
    if (ou.Name != name) continue;
    // The loop runs on after a match so that a second unit of the same name is an error, not a
    // silent choice of the first.
    if (found) {
      return Errorf("more than one ou matching {} from root with id {}", name, roots[0].Id);
    }
    found = ou.Id;
  }
  // Returned without a prefix, because VerifyOU recognises this error and turns it into false.
  if (!found) return Error(ErrInvalidOU);
  return *found;
}

// Keeps "no such unit" (false) apart from "could not find out" (an error), for instance when
// listing the roots fails.
Result<bool> AccountClient::VerifyOU() {
  if (account.ManagedOrganizationalUnit.empty()) return Error("ou not specified");
  auto id = GetOUID(session, account.ManagedOrganizationalUnit);
  if (!id) {
    if (IsTop(id.error(), ErrInvalidOU)) return false;
    return id.error();
  }
  return true;
}

Result<std::string> AccountClient::EnsureTessaryAccessStackSet(const Context& ctx) {
  if (session->Region() != region) {
    return Errorf("invalid region for session - expecting {}", region);
  }
  const std::string& ou = account.ManagedOrganizationalUnit;
  auto exists = VerifyOU();
  if (!exists)
    return WithPrefix(exists.error(), fmt::format("error obtaining ou from name {} - ", ou));
  if (!*exists) return Errorf("cannot find OU specified - {}", ou);
  // The name is the only link to an existing stack set. For a unit "dev" it ends in "-ou-dev";
  // with another format the lookup would miss the old set and create a second one.
  return EnsureStackSetForIAM(ctx, fmt::format("{}-ou-{}", kStackSetPrefix, ou),
                              std::string(kStackSetDescription), tessaryAccessStackTemplate,
                              templateParams, false);
}

Result<std::string> AccountClient::EnsureStackSetForIAM(
    const Context& ctx, const std::string& name, const std::string& description,
    const std::string& template_body, const std::map<std::string, std::string>& params,
    bool self_managed) {
  // Made on first use, and a service that was set beforehand is kept.
  if (!cfSvc) cfSvc = std::make_shared<awslib::CloudFormation>(session);
  auto current = cfSvc->DescribeStackSet(ctx, name);
  bool missing = false;
  if (!current) {
    if (IsAWSErr(current.error(), awslib::kMissingRegion)) {
      return Error(ErrControlTowerRegionNotSpecified);
    }
    // Only StackSetNotFoundException leads to creation; other failures stop here, before anything
    // is written.
    if (!IsAWSErr(current.error(), "StackSetNotFoundException")) {
      return WithPrefix(current.error(), "cannot query for stackset - ");
    }
    missing = true;
  }
  awslib::StackSetInput in;
  in.StackSetName = name;
  in.Description = description;
  in.TemplateBody = template_body;
  for (const auto& [k, v] : params) in.Parameters.push_back({k, v});
  if (self_managed) {
    in.PermissionModel = "SELF_MANAGED";
  } else {
    in.PermissionModel = "SERVICE_MANAGED";
    // Automatic deployment exists only for service-managed stack sets, so the other branch leaves
    // it unset.
    in.AutoDeployment = awslib::AutoDeploymentSettings{true, true};
  }
  // CloudFormation refuses a template that creates IAM resources with custom names unless this
  // capability is acknowledged.
  in.Capabilities = {"CAPABILITY_NAMED_IAM"};
  if (missing) {
    in.ClientRequestToken = getAwsStringToken();
    if (auto r = cfSvc->CreateStackSet(ctx, in); !r) {
      return WithPrefix(r.error(), fmt::format("error creating stackset {} - ", name));
    }
    // `current` still holds the not-found error, so the set is described again to get its ARN.
    current = cfSvc->DescribeStackSet(ctx, name);
    if (!current)
      return WithPrefix(current.error(), "cannot query for stackset we just created - ");
    return current->StackSetARN;
  }
  bool changed = current->TemplateBody != template_body;
  for (const auto& p : current->Parameters) {
    auto want = params.find(p.ParameterKey);
    // A deployed "a" against a wanted "b" counts as a change; a deployed parameter that `params`
    // does not mention is passed over.
    if (want != params.end() && want->second != p.ParameterValue) changed = true;
  }
  if (changed) {
    common::Log(ctx).Infof(
        "aws stackset changes detected from within tessary, replacing old template {}", name);
    if (auto r = cfSvc->UpdateStackSet(ctx, in); !r) {
      return WithPrefix(r.error(),
                        fmt::format("error updating stackset {} to new template - ", name));
    }
  }
  return current->StackSetARN;
}

}  // namespace tq::utils::cloud::aws
