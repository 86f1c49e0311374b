/*
 * Answers two questions about manifest documents: which objects of a kind the server does not have
 * yet, and whether a cluster plan's channel is in a given list. The first sends one existence
 * request per matching document; the second works on the object alone.
 */
#include "cli/pkg/cmd/utils/missing_resources.h"

#include <algorithm>
#include <optional>

#include "cli/pkg/cmd/utils/request.h"
#include "lib/base/strings.h"
#include "lib/json/json.h"
#include "pkg/client/client.h"
#include "pkg/schema/schema.h"
#include "pkg/utils/jsonpath/jsonpath.h"

namespace tq::cmd::utils {

// Names keep document order, and a name given twice is checked and reported twice. The first
// failed request discards the names gathered so far.
Result<std::vector<std::string>> GetMissingResourcesForKind(
    client::Interface& client, const std::vector<std::shared_ptr<ResourceDocument>>& documents,
    std::string_view kind) {
  std::vector<std::string> missing;
  std::optional<Resource> row;
  for (const auto& doc : documents) {
    if (doc == nullptr || doc->resource.kind != kind) continue;
    // Looked up once, at the first match, so without matching documents the kind is never
    // resolved.
    if (!row) {
      auto found = LookupResource(strings::ToLower(kind));
      if (!found) StopOnDefect(found.error().Text());
      row = std::move(*found);
    }
    const std::string name = doc->object.GetName();
    auto req = ClientWithResource(client, *row);
    req.Name(name);
    TQ_ASSIGN_OR_RETURN(bool exists, req.Exists());
    if (!exists) missing.push_back(name);
  }
  return missing;
}

// Failures to encode or decode also give false, so callers cannot tell them from a mismatch.
bool IsClusterPlanInChannelList(const kube::Unstructured& object,
                                const std::vector<std::string>& channels) {
  if (channels.empty()) return false;
  auto text = json::Marshal(object.Object());
  if (!text) return false;
  // JSON is accepted here because it is also valid YAML.
  auto typed = schema::DecodeYAMLStrict(*text);
  if (!typed || *typed == nullptr) return false;
  const auto& info = (*typed)->Info();
  if (info.kind != "ClusterPlan" || info.group != "compute.corvane.io") return false;
  auto plan = (*typed)->MarshalJSON();
  if (!plan) return false;
  auto channel = ::tq::utils::jsonpath::GetBytes(*plan, "spec.template.channel");
  if (channel.type != ::tq::jsonpath::Type::kString) return false;
  return std::find(channels.begin(), channels.end(), channel.str) != channels.end();
}

}  // namespace tq::cmd::utils
