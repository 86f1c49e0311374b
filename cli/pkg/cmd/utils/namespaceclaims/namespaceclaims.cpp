/*
 * Fetches the claims of a workspace over the API and narrows them to one cluster on the client
 * side. The picker and the lookup by claimed namespace both begin with that list, so a workspace
 * without claims reaches them as an empty list and each words its own error.
 */
#include "cli/pkg/cmd/utils/namespaceclaims/namespaceclaims.h"

#include <fmt/format.h>

#include "cli/pkg/cmd/utils/factory.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "lib/base/strings.h"
#include "lib/json/json.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/quota.h"
#include "veskel/select.h"
#include "veskel/veskel.h"

namespace tq::cmd::utils::namespaceclaims {

Result<std::vector<NamespaceClaim>> ListNamespaceClaims(Factory& f, const WorkspaceKey& workspace,
                                                        std::string_view cluster) {
  TQ_ASSIGN_OR_RETURN(Resource row, LookupResource("namespaceclaim"));
  apis::compute::v2beta1::NamespaceClaimList list;
  auto r = f.ClientWithWorkspaceResource(workspace, row).Result(&list).Get().Error();
  if (!r) {
    // A 404 from the API counts as an empty list. Other statuses, and errors that are not API
    // errors at all, go back to the caller unchanged.
    const auto* api = As<client::APIError>(r.error());
    if (api == nullptr || api->code != 404) return r.error();
    list.items.clear();
  }
  std::vector<NamespaceClaim> out;
  for (const auto& c : list.items) {
    // The cluster must match exactly, while claim and namespace names further down ignore case.
    if (c.spec.cluster.name == cluster) out.push_back(c);
  }
  return out;
}

Result<NamespaceClaim> ChooseNamespaceClaim(Factory& f, const WorkspaceKey& workspace,
                                            std::string_view cluster, std::string_view claim,
                                            const term::Stdio& io) {
  TQ_ASSIGN_OR_RETURN(auto claims, ListNamespaceClaims(f, workspace, cluster));
  if (claims.empty()) {
    return Errorf(
        "no namespace claims available in the workspace {} - use -w to specify a different "
        "workspace. Alternatively specify a cluster wide role with --role",
        static_cast<const std::string&>(workspace));
  }
  std::int64_t start = 0;
  // The first match wins; an empty or unknown name leaves the cursor at 0. With claim-1 and
  // claim-2 listed, "Claim-2" gives 1.
  for (std::size_t i = 0; i < claims.size(); ++i) {
    if (strings::EqualFold(claims[i].metadata.name, claim)) {
      start = static_cast<std::int64_t>(i);
      break;
    }
  }
  veskel::Select s;
  s.Label = "Which namespace would you like to use";
  s.Items = tmpl::Value::array();
  // Items are pushed in the order of the claims, one for each, because the chosen index is used on
  // the claims afterwards.
  for (const auto& c : claims) {
    TQ_ASSIGN_OR_RETURN(std::string text, c.MarshalJSON());
    TQ_ASSIGN_OR_RETURN(tmpl::Value v, json::Parse(text));
    s.Items.push_back(std::move(v));
  }
  s.Size = 10;
  s.HideSelected = true;
  veskel::Style faint = veskel::Styler({veskel::FGFaint});
  s.Templates = std::make_shared<veskel::SelectTemplates>();
  // fmt halves doubled braces, so four here leave the two that the template needs. The inactive
  // line is not formatted and is written with two.
  s.Templates->Label = fmt::format("{} {{{{ . }}}}?", veskel::IconInitial);
  s.Templates->Active = fmt::format("{} {{{{ .ObjectMeta.Name | cyan }}}}", IconSelect);
  s.Templates->Inactive = "  {{ .ObjectMeta.Name | cyan | faint }}";
  s.Templates->Details = fmt::format(
      "\n{}    {{{{ .ObjectMeta.Namespace }}}}\n{} $ tq get namespaceclaim {{{{ .ObjectMeta.Name "
      "}}}} -o yaml\n\n{{{{ .Spec.Name }}}}\n",
      faint("Owner:"), faint("CLI Show:"));
  s.Stdin = io.In;
  s.Stdout = io.Out;
  TQ_ASSIGN_OR_RETURN(auto chosen, s.RunCursorAt(start, 0));
  return claims[static_cast<std::size_t>(chosen.Index)];
}

Result<NamespaceClaim> GetNamespaceClaimByNamespace(Factory& f, const WorkspaceKey& workspace,
                                                    std::string_view cluster, std::string_view ns) {
  TQ_ASSIGN_OR_RETURN(auto claims, ListNamespaceClaims(f, workspace, cluster));
  for (const auto& c : claims) {
    // Compares the claimed namespace, not the claim's own name; the first match in list order is
    // returned.
    if (strings::EqualFold(c.spec.name, ns)) return c;
  }
  return Errorf("namespace claim for namespace {} not found for cluster {}", ns, cluster);
}

}  // namespace tq::cmd::utils::namespaceclaims
