/*
 * Builds the children of a verb command by joining two lists: the registry rows from
 * utils::ResourceTypes() and a static table of constructors. AddChildren walks the rows first and
 * asks Find for a constructor; a hit becomes a command that also takes the row's words as aliases,
 * a miss goes to the caller's generic callback. A second pass appends the table entries whose kind
 * is empty. Both passes keep the order of their list, so reordering rows or entries reorders the
 * children.
 */
#include "cli/pkg/cmd/tq/kindcommands/kindcommands.h"

#include <algorithm>

#include "cli/pkg/cmd/tq/accessrolebinding/accessrolebinding.h"
#include "cli/pkg/cmd/tq/appcomponent/appcomponent.h"
#include "cli/pkg/cmd/tq/appenv/appenv.h"
#include "cli/pkg/cmd/tq/application/application.h"
#include "cli/pkg/cmd/tq/audit/audit.h"
#include "cli/pkg/cmd/tq/capability/capability.h"
#include "cli/pkg/cmd/tq/cloudaccess/cloudaccess.h"
#include "cli/pkg/cmd/tq/cloudidentity/cloudidentity.h"
#include "cli/pkg/cmd/tq/cloudorg/cloudorg.h"
#include "cli/pkg/cmd/tq/cluster/cluster.h"
#include "cli/pkg/cmd/tq/config/config.h"
#include "cli/pkg/cmd/tq/identity/identity.h"
#include "cli/pkg/cmd/tq/namespace/namespace.h"
#include "cli/pkg/cmd/tq/org/org.h"
#include "cli/pkg/cmd/tq/packages/packages.h"
#include "cli/pkg/cmd/tq/pods/pods.h"
#include "cli/pkg/cmd/tq/policy/accesstoken/accesstoken.h"
#include "cli/pkg/cmd/tq/secrets/secrets.h"
#include "cli/pkg/cmd/tq/stage/stage.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "lib/cli/command.h"

namespace tq::cmd::kindcommands {

// Built on the first call and shared by later callers, so the returned reference stays valid while
// the program runs. The verbs and kinds are views of string literals; an entry made from a
// temporary string would be left dangling.
const std::vector<KindCommand>& Table() {
  static const std::vector<KindCommand> table = {
      {"get", "AuditEvent", &audit::NewCmdGetAudit},
      {"get", "Stage", &stage::NewCmdGetStage},
      {"get", "Package", &packages::NewCmdGetPackage},
      {"get", "Identity", &identity::NewCmdGetIdentity},
      {"get", "AccessRoleBinding", &accessrolebinding::NewCmdGetAccessRoleBinding},
      {"get", "Cluster", &cluster::NewCmdGetCluster},
      {"get", "NamespaceClaim", &namespace_::NewCmdGetNamespace},
      {"get", "CloudAccessConfig", &cloudaccess::NewCmdGetCloudAccessConfig},
      {"get", "CloudIdentity", &cloudidentity::NewCmdGetCloudIdentity},
      {"get", "", &pods::NewCmdGetPods},
      {"get", "", &org::NewCmdGetTessaryAdmins},
      {"get", "", &org::NewCmdGetWorkspaceMembers},
      {"get", "", &org::NewCmdGetTessaryGroupMember},
      {"get", "", &org::NewCmdGetWorkspaceGroupMember},
      {"get", "", &capability::NewCmdGetClusterCapabilities},

      {"delete", "Identity", &identity::NewCmdDeleteIdentity},
      {"delete", "Application", &application::NewDeleteApplication},
      {"delete", "Cluster", &cluster::NewDeleteCluster},
      {"delete", "NamespaceClaim", &namespace_::NewDeleteNamespace},
      {"delete", "CloudAccessConfig", &cloudaccess::NewCmdDeleteCloudAccessConfig},
      {"delete", "", &org::NewCmdDeleteAdmin},
      {"delete", "", &org::NewCmdDeleteMember},
      {"delete", "", &org::NewCmdDeleteTessaryGroupMember},
      {"delete", "", &org::NewCmdDeleteGroupMember},

      // In the group's order; create has no generic children.
      {"create", "", &config::NewCmdCreateConfig},
      {"create", "", &secrets::NewCmdCreateSecrets},
      {"create", "", &identity::NewCmdCreateIdentity},
      {"create", "", &org::NewCmdCreateAdmin},
      {"create", "", &org::NewCmdCreateMember},
      {"create", "", &org::NewCmdCreateStage},
      {"create", "", &org::NewCreateUser},
      {"create", "", &org::NewCmdCreateTessaryGroupMember},
      {"create", "", &org::NewCmdCreateWorkspace},
      {"create", "", &org::NewCmdCreateWorkspaceGroup},
      {"create", "", &org::NewCmdCreateGroupMember},
      {"create", "", &policy::accesstoken::NewCmdCreatePlatformAccessToken},
      {"create", "", &policy::accesstoken::NewCmdCreateWorkspaceAccessToken},
      {"create", "", &application::NewCmdCreateApplication},
      {"create", "", &appenv::NewCmdCreateAppEnv},
      {"create", "", &appcomponent::NewCmdCreateAppComponent},
      {"create", "", &cluster::NewCmdCreateCluster},
      {"create", "", &namespace_::NewCreateNamespace},
      {"create", "", &cloudaccess::NewCmdCreateCloudAccessConfig},
      {"create", "", &cloudorg::NewCmdCreateCloudOrg},
      {"create", "",
       [](utils::Factory& f) { return cloudorg::NewCmdCreateManagedCloudAccount(f); }},
  };
  return table;
}

// Scans in table order and gives the first match, so a second entry with the same verb and kind
// would not be reached. An empty kind matches nothing: Find("get", "") is null although several
// get entries have no kind, because AddChildren adds those in its second pass.
Constructor Find(std::string_view verb, std::string_view kind) {
  for (const KindCommand& k : Table()) {
    if (k.verb == verb && !k.kind.empty() && k.kind == kind) return k.make;
  }
  return nullptr;
}

// Works on a copy of the alias list and hands the whole list back, so the aliases set by the
// constructor stay in front. For a command named cluster with the alias c, a row giving the words
// cluster, c and cs adds just cs.
void AddRowAliases(cli::Command& cmd, const utils::Resource& row) {
  std::vector<std::string> aliases = cmd.Aliases();
  auto add = [&](const std::string& word) {
    if (word.empty() || word == cmd.Name()) return;
    if (std::find(aliases.begin(), aliases.end(), word) == aliases.end()) aliases.push_back(word);
  };
  for (const std::string& word : row.GetAliases()) add(word);
  cmd.SetAliases(std::move(aliases));
}

// An empty generic is allowed: rows that the table does not name for this verb are then skipped.
// No create entry has a kind, so for create every row takes the generic branch and the verb's own
// commands all come from the second loop.
void AddChildren(cli::Command& parent, std::string_view verb, utils::Factory& f,
                 const std::function<void(cli::Command&, const utils::Resource&)>& generic) {
  for (const utils::Resource& row : utils::ResourceTypes()) {
    if (Constructor make = Find(verb, row.kind)) {
      auto cmd = make(f);
      AddRowAliases(*cmd, row);
      parent.AddCommand(std::move(cmd));
    } else if (generic) {
      generic(parent, row);
    }
  }
  for (const KindCommand& k : Table()) {
    if (k.verb == verb && k.kind.empty()) parent.AddCommand(k.make(f));
  }
}

}  // namespace tq::cmd::kindcommands
