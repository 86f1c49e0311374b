/*
 * Lists candidates over the API, asks the user to pick one and hands back the picked object or its
 * name. Accounts and stages go through a Choice, which returns the value stored with an entry,
 * while organisations go through the plain text prompt, which returns an index into the list.
 * Errors from the listing or the prompt pass to the caller; the lookups by name wrap theirs in a
 * message that names the object.
 */
#include "cli/pkg/cmd/utils/pickers.h"

#include <cctype>

#include "cli/pkg/cmd/utils/choice.h"
#include "cli/pkg/cmd/utils/factory.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "cli/pkg/cmd/utils/request.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "server/accountfactory/apis/accountfactory/v2beta1/types.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"
#include "server/org/apis/org/v2beta1/types.h"
#include "veskel/select.h"

namespace tq::cmd::utils {
namespace {

// The cast to unsigned char is needed because toupper is undefined for negative values, which
// bytes above 127 have where char is signed.
std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

Result<int> SelectionPrompt(std::string_view message, const std::vector<std::string>& options,
                            const term::Stdio& io) {
  // Refused before anything is drawn; ChooseCloudOrg relies on this for an empty listing.
  if (options.empty()) return Error("please provide options to select from");
  veskel::Select s;
  s.Label = std::string(message);
  s.Items = tmpl::Value::array();
  for (const auto& o : options) s.Items.push_back(o);
  s.Stdin = io.In;
  s.Stdout = io.Out;
  TQ_ASSIGN_OR_RETURN(auto chosen, s.Run());
  return static_cast<int>(chosen.Index);
}

Result<std::vector<CloudAccessConfig>> LookupAccountsWithFilter(
    Factory& f, const apis::core::v1alpha1::WorkspaceKey& workspace,
    const std::function<bool(const CloudAccessConfig&)>& filter) {
  TQ_ASSIGN_OR_RETURN(Resource row, LookupResource("CloudAccessConfig"));
  apis::cloudaccess::v2beta1::CloudAccessConfigList list;
  TQ_TRY(f.ClientWithWorkspaceResource(workspace, row).Result(&list).Get().Error());
  std::vector<CloudAccessConfig> out;
  for (const auto& c : list.items) {
    // The filter must hold a callable, since an empty std::function throws once there is an item
    // to test. Matches keep their list order.
    if (filter(c)) out.push_back(c);
  }
  return out;
}

Result<CloudAccessConfig> ChooseAllocatedCloudAccount(
    Factory& f, const apis::core::v1alpha1::WorkspaceKey& workspace, std::string_view cloud,
    std::string_view question, std::string_view name, const term::Stdio& io) {
  TQ_ASSIGN_OR_RETURN(auto accounts,
                      LookupAccountsWithFilter(f, workspace, [&](const CloudAccessConfig& c) {
                        // An empty name or cloud matches everything, otherwise both must match
                        // exactly: "AWS" does not find an account whose cloud is "aws".
                        return (name.empty() || c.metadata.name == name) &&
                               (cloud.empty() || c.spec.cloud == cloud);
                      }));
  // The message follows the narrowest criterion given: a name is reported even when a cloud was
  // passed too, then the cloud, then neither.
  if (accounts.empty()) {
    if (!name.empty()) {
      return Errorf(
          "cloud access {} does not exist or is not allocated to your workspace - run 'tq get "
          "cloudaccessconfig' to list available access",
          name);
    }
    if (!cloud.empty()) {
      return Errorf("no cloud access is allocated to your workspace for cloud {}", cloud);
    }
    return Error("no cloud access is allocated to your workspace");
  }
  // Returns before the streams are touched, so this path works without input.
  if (accounts.size() == 1) return accounts.front();
  Choice choice;
  choice.Label = std::string(question);
  for (const auto& a : accounts) {
    // The text shown reads like "AWS: 123456789012 - production", but the value is the metadata
    // name, which the loop after the prompt uses to find the account again. Only the displayed
    // cloud is upper case.
    choice.Selections.push_back(std::make_shared<Selection>(Selection{
        "", fmt::format("{}: {} - {}", Upper(a.spec.cloud), a.spec.identifier, a.spec.name),
        a.metadata.name, false}));
  }
  choice.Stdio = io;
  TQ_ASSIGN_OR_RETURN(auto chosen, choice.Run());
  for (const auto& a : accounts) {
    if (a.metadata.name == chosen->Value) return a;
  }
  return Error("invalid cloud access selected");
}

Result<CloudAccessConfig> GetCloudAccount(client::Interface& c, std::string_view name,
                                          const apis::core::v1alpha1::WorkspaceKey& workspace) {
  CloudAccessConfig account;
  auto row = LookupResource("CloudAccessConfig");
  // A failed row lookup and a failed request both end up in r, so the caller sees the same wrapped
  // message for either.
  Result<void> r = row ? ClientWithWorkspaceResource(c, workspace, *row)
                             .Name(std::string(name))
                             .Result(&account)
                             .Get()
                             .Error()
                       : Result<void>(row.error());
  if (!r) return Errorf("unable to get account {} - {}", name, r.error().Text());
  return account;
}

Result<CloudOrg> GetCloudOrg(client::Interface& c, std::string_view name) {
  CloudOrg org;
  auto row = LookupResource("CloudOrg");
  // As for accounts, both kinds of failure share one message; the request carries no workspace.
  Result<void> r =
      row ? ClientWithResource(c, *row).Name(std::string(name)).Result(&org).Get().Error()
          : Result<void>(row.error());
  if (!r) return Errorf("unable to get org {} - {}", name, r.error().Text());
  return org;
}

Result<CloudOrg> ChooseCloudOrg(client::Interface& c, CliProgressReporter& progress,
                                std::string_view question, const term::Stdio& io) {
  TQ_ASSIGN_OR_RETURN(Resource row, LookupResource("CloudOrg"));
  apis::accountfactory::v2beta1::CloudOrgList list;
  TQ_TRY(ClientWithResource(c, row).Result(&list).Get().Error());
  std::vector<std::string> options;
  // One option for each item, in the same order, so that the prompt's index can be used on
  // list.items directly.
  for (const auto& o : list.items) {
    options.push_back(fmt::format("{} (Org: {} {} {})", o.metadata.name, o.spec.name, o.spec.cloud,
                                  o.spec.org_identifier));
  }
  TQ_ASSIGN_OR_RETURN(int index, SelectionPrompt(question, options, io));
  // A reference into the local list; the return copies the organisation out before the list is
  // destroyed.
  const CloudOrg& chosen = list.items[static_cast<std::size_t>(index)];
  progress.Success("Using org {}", chosen.metadata.name);
  return chosen;
}

Result<std::string> ChooseStage(client::Interface& c, std::string_view question,
                                const term::Stdio& io) {
  TQ_ASSIGN_OR_RETURN(Resource row, LookupResource("stage"));
  apis::org::v2beta1::StageList list;
  TQ_TRY(ClientWithResource(c, row).Result(&list).Get().Error());
  // Checked here so that an empty listing gives this message and never reaches the Choice.
  if (list.items.empty()) return Error("no stages are defined, please contact admin");
  Choice choice;
  choice.Label = std::string(question);
  for (const auto& s : list.items) {
    // The stage name serves as both the text and the value, so what the user sees is what is
    // returned; the description goes along as the first field.
    choice.Selections.push_back(std::make_shared<Selection>(
        Selection{s.spec.description, s.metadata.name, s.metadata.name, false}));
  }
  choice.Stdio = io;
  TQ_ASSIGN_OR_RETURN(auto chosen, choice.Run());
  return chosen->Value;
}

}  // namespace tq::cmd::utils
