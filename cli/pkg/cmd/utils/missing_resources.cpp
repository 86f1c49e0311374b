#include "cli/pkg/cmd/utils/missing_resources.h"

#include <cstdio>
#include <cstdlib>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/json/json.h"
#include "pkg/client/client.h"
#include "pkg/schema/schema.h"

namespace tq::cmd::utils {

Result<std::vector<std::string>> GetMissingResourcesForKind(client::Interface& c,
                                                            const ResourceDocuments& documents,
                                                            std::string_view kind) {
  std::vector<std::string> missing;
  for (const auto& doc : documents) {
    if (doc->resource.kind != kind) continue;
    auto row = LookupResource(kind);
    if (!row) {
      // Callers pass fixed kinds of the table: anything else is a defect.
      std::fprintf(stderr, "%s\n", row.error().Text().c_str());
      std::exit(1);
    }
    auto req = ClientWithResource(c, *row);
    req.Name(doc->object.GetName());
    TQ_ASSIGN_OR_RETURN(bool exists, req.Exists());
    if (!exists) missing.push_back(doc->object.GetName());
  }
  return missing;
}

bool IsClusterPlanInChannelList(const kube::Unstructured& object,
                                const std::vector<std::string>& channels) {
  if (channels.empty()) return false;
  auto text = json::Marshal(object.Object());
  if (!text) return false;
  auto typed = schema::DecodeYAMLStrict(*text);
  if (!typed || *typed == nullptr || (*typed)->Info().kind != "ClusterPlan") return false;
  // The strict decode vouches for the shape; the channel is read from the
  // same document.
  const json::Value& v = object.Object();
  auto spec = v.find("spec");
  if (spec == v.end() || !spec->is_object()) return false;
  auto tmpl = spec->find("template");
  if (tmpl == spec->end() || !tmpl->is_object()) return false;
  auto channel = tmpl->find("channel");
  if (channel == tmpl->end() || !channel->is_string()) return false;
  for (const auto& ch : channels) {
    if (ch == channel->get<std::string>()) return true;
  }
  return false;
}

bool IsObjectInWorkspaceList(const kube::Unstructured& object,
                             const std::vector<std::string>& workspaces) {
  if (workspaces.empty()) return false;
  std::string ns = object.GetNamespace();
  if (ns.starts_with("ws-")) ns.erase(0, 3);
  if (ns.empty()) return false;
  for (const auto& w : workspaces) {
    if (w == ns) return true;
  }
  return false;
}

}  // namespace tq::cmd::utils
