// Access role bindings and roles over the platform API, as JSON documents.
#include <fmt/format.h>

#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/tq/access/access.h"
#include "cli/pkg/cmd/utils/factory.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "lib/base/clock.h"
#include "lib/base/time.h"
#include "lib/json/json.h"
#include "pkg/client/errors.h"
#include "pkg/utils/random/random.h"
#include "pkg/utils/retry/retry.h"
#include "veskel/select.h"
#include "veskel/veskel.h"

namespace tq::cmd::access {
namespace {

// A path lookup below uses data() on this view, which works because the view covers a whole
// literal and so ends in a null character.
constexpr std::string_view kEnabledAnnotation = "corvane.io/enabled";

// True for an APIError with code 404 alone; an error of another type, or with another code, gives
// false and is passed on by the callers.
bool IsNotFound(const Error& err) {
  const auto* api = As<client::APIError>(err);
  return api != nullptr && api->code == 404;
}

client::RestInterface Bindings(utils::Factory& f, const WorkspaceKey& ws) {
  return f.ClientWithWorkspaceResource(ws, f.Resources().MustLookup("accessrolebinding"));
}

client::RestInterface Roles(utils::Factory& f, const WorkspaceKey& ws) {
  return f.ClientWithWorkspaceResource(ws, f.Resources().MustLookup("accessrole"));
}

// A missing or wrongly typed value on the way counts as false, so a role is cluster-wide only if
// spec.clusterScope is the boolean true; the string "true" does not count.
bool ClusterScoped(const json::Value& role) {
  auto spec = role.find("spec");
  if (spec == role.end() || !spec->is_object()) return false;
  auto scope = spec->find("clusterScope");
  return scope != spec->end() && scope->is_boolean() && scope->get<bool>();
}

// "AuthProxyReady" is "True", or "False" for a condition whose true value
// is the bad state; a cluster without the condition is not ready.
bool AuthProxyReady(const json::Value& cluster) {
  auto status = cluster.find("status");
  if (status == cluster.end() || !status->is_object()) return false;
  auto conditions = status->find("conditions");
  if (conditions == status->end() || !conditions->is_array()) return false;
  // The first condition of this type decides and later ones are not looked at. A status that is
  // neither "True" nor "False", such as "Unknown", is not ready under either polarity.
  for (const auto& c : *conditions) {
    if (json::StringAt(c, {"type"}) != "AuthProxyReady") continue;
    auto neg = c.find("negativePolarity");
    bool negative = neg != c.end() && neg->is_boolean() && neg->get<bool>();
    return json::StringAt(c, {"status"}) == (negative ? "False" : "True");
  }
  return false;
}

}  // namespace

// A cluster of the given workspace keeps its bare name; one from elsewhere gets its workspace and
// a dot in front. With key "dev", cluster "web" in namespace "ws-dev" gives "web", while in
// another namespace the prefix is what ToWorkspace makes of that namespace. An empty namespace
// counts as local only if the key is empty too.
std::string ClusterUniqueName(const json::Value& cluster, const WorkspaceKey& ws) {
  const std::string ns = json::StringAt(cluster, {"metadata", "namespace"});
  const std::string name = json::StringAt(cluster, {"metadata", "name"});
  const std::string& key = ws;
  if (ns == "ws-" + key || (ns.empty() && key.empty())) return name;
  return std::string(apis::core::v1alpha1::ToWorkspace(ns)) + "." + name;
}

// Gives an empty string when the expiration does not parse as RFC 3339, so a caller can print the
// result without a check.
std::string ExpiryText(const json::Value& binding) {
  auto t = ParseRFC3339(json::StringAt(binding, {"spec", "expiration"}));
  return t ? FormatRFC822Local(*t) : "";
}

// Only builds the document; creating it is left to CreateAccessRoleBinding. A null claim stands
// for access without a namespace, and then neither the name nor the spec mentions one.
Result<json::Value> GenerateAccessRoleBinding(utils::Factory& f, const WorkspaceKey& ws,
                                              const json::Value& cluster, const json::Value& role,
                                              const json::Value* claim, TimePoint expiry) {
  auto [who, err] = f.Whoami();
  TQ_TRY(err);
  const std::string role_name = json::StringAt(role, {"metadata", "name"});
  const std::string cluster_name = json::StringAt(cluster, {"metadata", "name"});
  // Role "admin", cluster "dev" and claim namespace "web" give "admin.dev.web." followed by the
  // user part and a dash; without a claim the "web." is left out. GenerateName makes the final
  // name from this base.
  std::string base = role_name + "." + cluster_name;
  if (claim != nullptr) base += "." + json::StringAt(*claim, {"spec", "name"});
  base += "." + ::tq::utils::random::UserObjectName(who.username) + "-";
  TQ_ASSIGN_OR_RETURN(std::string name, ::tq::utils::random::GenerateName(base));

  // The expiry is rounded down to whole seconds, so the written time is never later than the
  // requested one: 10:00:00.9 becomes 10:00:00.
  json::Value spec{
      {"expiration", FormatRFC3339(std::chrono::floor<std::chrono::seconds>(expiry))},
      {"accessRoleRef", role_name},
      {"clusterRef",
       {{"group", "compute.corvane.io"},
        {"version", "v2beta1"},
        {"kind", "Cluster"},
        {"namespace", json::StringAt(cluster, {"metadata", "namespace"})},
        {"name", cluster_name}}},
      // The platform fills in the caller; the client sends it empty.
      {"subject", {{"kind", ""}, {"name", ""}}},
  };
  // The reference holds the claim's object name (metadata.name), while the binding's name above
  // uses the namespace name (spec.name). The two are separate fields and must not be swapped.
  if (claim != nullptr) spec["namespaceClaimRef"] = json::StringAt(*claim, {"metadata", "name"});
  const std::string& key = ws;
  // The binding lives in the workspace's own namespace: key "dev" gives "ws-dev", the same form
  // ClusterUniqueName compares against.
  return json::Value{{"apiVersion", "policydelivery.corvane.io/v1alpha1"},
                     {"kind", "AccessRoleBinding"},
                     {"metadata", {{"name", name}, {"namespace", "ws-" + key}}},
                     {"spec", std::move(spec)}};
}

// Only success or failure is reported; the status of the new binding has to be read afterwards by
// name.
Result<void> CreateAccessRoleBinding(utils::Factory& f, const WorkspaceKey& ws,
                                     const json::Value& binding) {
  return Bindings(f, ws).Payload(binding).Create().Error();
}

// A binding that does not exist gives an empty object instead of an error.
// WaitForAccessRoleBindingReady relies on this to treat a binding that is not there yet as not
// ready.
Result<json::Value> GetAccessRoleBinding(utils::Factory& f, const WorkspaceKey& ws,
                                         const std::string& name) {
  json::Value out;
  auto r = Bindings(f, ws).Name(name).Result(&out).Get().Error();
  if (!r) {
    if (IsNotFound(r.error())) return json::Value::object();
    return r.error();
  }
  return out;
}

// The cluster passed in only supplies the name; its state is fetched again on each try, because
// the given document does not change while the proxy comes up.
Result<void> WaitForClusterReady(utils::Factory& f, const WorkspaceKey& ws, const Context& ctx,
                                 const json::Value& cluster) {
  const std::string unique = ClusterUniqueName(cluster, ws);
  // Set once the sentence is printed, so the first unready try prints it and later ones add a dot
  // to the same line. A cluster that is ready on the first try prints neither.
  bool waiting = false;
  auto r = ::tq::utils::retry::RetryWithTimeout(
      ctx, kClusterReadyTimeout, kReadyInterval, [&]() -> Result<bool> {
        json::Value current;
        // A failed read returns from the lambda, not from the outer function, so the retry helper
        // receives the error.
        TQ_TRY(f.ClientWithWorkspaceResource(ws, f.Resources().MustLookup("cluster"))
                   .Name(unique)
                   .Result(&current)
                   .Get()
                   .Error());
        if (AuthProxyReady(current)) return true;
        if (!waiting) {
          f.Printf(
              "{} Waiting for authentication proxy to be available in cluster before "
              "assuming role...",
              utils::IconWaiting);
          waiting = true;
        } else {
          f.Printf(".");
        }
        return false;
      });
  f.Println("");
  // Only ErrCancelled is replaced by a message that tells the user what to check; other errors
  // reach the caller as they are.
  if (!r && Is(r.error(), ::tq::utils::retry::ErrCancelled)) {
    return Error(
        "authentication proxy is not available in cluster, cannot assume role at this time - "
        "check health of cluster and retry");
  }
  return r;
}

Result<void> WaitForAccessRoleBindingReady(utils::Factory& f, const WorkspaceKey& ws,
                                           const Context& ctx, const json::Value& binding) {
  const std::string name = json::StringAt(binding, {"metadata", "name"});
  // Declared outside the lambda so that the status message of the latest answer is still at hand
  // for the error below.
  json::Value last = json::Value::object();
  f.Printf("{} Waiting for access role binding to be ready...", utils::IconWaiting);
  auto r = ::tq::utils::retry::RetryWithTimeout(
      ctx, kBindingReadyTimeout, kReadyInterval, [&]() -> Result<bool> {
        f.Printf(".");
        TQ_ASSIGN_OR_RETURN(last, GetAccessRoleBinding(f, ws, name));
        // An empty object has no status, so it compares unequal to "Success" and polling goes on.
        return json::StringAt(last, {"status", "status"}) == "Success";
      });
  f.Println("");
  if (!r && Is(r.error(), ::tq::utils::retry::ErrCancelled)) {
    return Errorf("session (accessrolebinding {}) is not ready - {}", name,
                  json::StringAt(last, {"status", "message"}));
  }
  return r;
}

// Returns the roles in the order the server sent them. A 404, or an answer without an items array,
// gives an empty list; other failures are returned as errors.
Result<std::vector<json::Value>> ListAllAccessRoles(utils::Factory& f, const WorkspaceKey& ws,
                                                    bool include_cluster_scoped) {
  json::Value list;
  auto r = Roles(f, ws)
               .Parameters({client::QueryParameter("availability", "User")})
               .Result(&list)
               .Get()
               .Error();
  std::vector<json::Value> out;
  if (!r) {
    if (IsNotFound(r.error())) return out;
    return r.error();
  }
  auto items = list.find("items");
  if (items == list.end() || !items->is_array()) return out;
  for (const auto& role : *items) {
    // Only the text "false" hides a role; one without the annotation, or with another value, stays
    // in the list.
    if (json::StringAt(role, {"metadata", "annotations", kEnabledAnnotation.data()}) == "false")
      continue;
    if (!include_cluster_scoped && ClusterScoped(role)) continue;
    out.push_back(role);
  }
  return out;
}

Result<std::vector<std::string>> ListAllAccessRoleNames(utils::Factory& f, const WorkspaceKey& ws,
                                                        bool include_cluster_scoped) {
  TQ_ASSIGN_OR_RETURN(auto roles, ListAllAccessRoles(f, ws, include_cluster_scoped));
  std::vector<std::string> names;
  for (const auto& r : roles) names.push_back(json::StringAt(r, {"metadata", "name"}));
  return names;
}

// An empty optional means the role does not exist, which lets the caller word its own message; an
// error means the lookup itself failed.
Result<std::optional<json::Value>> GetAccessRole(utils::Factory& f, const WorkspaceKey& ws,
                                                 const std::string& name) {
  json::Value role;
  auto r = Roles(f, ws).Name(name).Result(&role).Get().Error();
  if (!r) {
    if (IsNotFound(r.error())) return std::optional<json::Value>();
    return r.error();
  }
  return std::optional<json::Value>(std::move(role));
}

Result<json::Value> ChooseAccessRoleWithDefault(utils::Factory& f, const WorkspaceKey& ws,
                                                const std::string& default_role,
                                                bool include_cluster_scoped,
                                                const term::Stdio& io) {
  TQ_ASSIGN_OR_RETURN(auto roles, ListAllAccessRoles(f, ws, include_cluster_scoped));
  // An empty list is reported as an error here, before a prompt with nothing to choose from could
  // open.
  if (roles.empty()) {
    return Errorf(
        "no roles are available in the workspace {} - use -w to specify a different workspace",
        static_cast<const std::string&>(ws));
  }
  // The cursor starts on the default role, or on the first entry if no role has that name. With
  // roles view, edit and admin and the default "edit", start is 1.
  std::int64_t start = 0;
  for (std::size_t i = 0; i < roles.size(); ++i) {
    if (json::StringAt(roles[i], {"metadata", "name"}) == default_role) {
      start = static_cast<std::int64_t>(i);
      break;
    }
  }
  veskel::Select s;
  s.Label = "Which role would you like to use";
  s.Items = tmpl::Value::array();
  for (const auto& r : roles) s.Items.push_back(r);
  s.Size = 10;
  s.HideSelected = true;
  veskel::Style faint = veskel::Styler({veskel::FGFaint});
  s.Templates = std::make_shared<veskel::SelectTemplates>();
  // fmt turns each doubled brace into a single one, so four are written to leave the two the
  // template needs. Inactive below does not go through fmt and has just two.
  s.Templates->Label = fmt::format("{} {{{{ . }}}}?", veskel::IconInitial);
  s.Templates->Active = fmt::format("{} {{{{ .ObjectMeta.Name | cyan }}}}", veskel::IconSelect);
  s.Templates->Inactive = "  {{ .ObjectMeta.Name | cyan | faint }}";
  // The texts given to faint are arguments and not part of the format string, so fmt leaves their
  // double braces untouched.
  s.Templates->Details = fmt::format(
      "\n{}    {{{{ .ObjectMeta.Namespace }}}}\n{}{}\n\n{{{{ .Spec.Description }}}}\n",
      faint("Owner:"), faint("CLI Show:"), faint(" $ tq get role {{ .ObjectMeta.Name }} -o yaml"));
  s.Stdin = io.In;
  s.Stdout = io.Out;
  TQ_ASSIGN_OR_RETURN(auto chosen, s.RunCursorAt(start, 0));
  // Items was filled from roles in the same order, so the chosen index fits both. Sorting or
  // filtering only one of them would return the wrong role.
  return roles[static_cast<std::size_t>(chosen.Index)];
}

// Offers cluster-wide roles only when the cluster's namespace is that of the given workspace; for
// a cluster from elsewhere the list is limited to the other roles.
Result<json::Value> ChooseAccessRole(utils::Factory& f, const WorkspaceKey& ws,
                                     const json::Value& cluster, const term::Stdio& io) {
  const std::string& key = ws;
  const bool own = json::StringAt(cluster, {"metadata", "namespace"}) == "ws-" + key;
  return ChooseAccessRoleWithDefault(f, ws, "", own, io);
}

}  // namespace tq::cmd::access
