/*
 * Switches platform objects on or off by reading, editing and writing back: the JSON text from a
 * GET has one value changed and goes back in a PUT. Fetch checks the answer before it is edited,
 * and a typed object handed in by the caller mirrors the outcome but is not the source of the PUT.
 * Switch serves registry kinds through their "enable" sub-resource and SwitchPlan serves the two
 * plan kinds, while users carry a flag in their spec instead of the annotation. Any failed step
 * returns before the success line is printed.
 */
#include "cli/pkg/cmd/utils/enablement/enablement.h"

#include "cli/pkg/cmd/utils/manifest.h"
#include "lib/base/gofmt.h"
#include "lib/base/strings.h"
#include "lib/http/url.h"
#include "lib/jsonpath/gjson.h"
#include "lib/jsonpath/set.h"
#include "pkg/client/errors.h"
#include "pkg/common/keys.h"

namespace tq::cmd::utils::enablement {
namespace {

// The key holds a dot of its own: unescaped, "corvane.io/enabled" would be read as a key "corvane"
// with "io/enabled" inside it.
std::string AnnotationPath() {
  return "metadata.annotations." + EscapeJSONPath(common::kAnnotationEnabled);
}

std::string_view Verb(bool enable) { return enable ? "enabled" : "disabled"; }

// A failure that carries no API error, or one with another code, keeps its own text instead of
// being reported as a missing object.
bool IsNotFound(const Error& err) {
  const client::APIError* api = client::AsAPIError(err);
  return api != nullptr && api->code == 404;
}

// Both tests are needed: "[]" and "null" are valid JSON, yet no annotation or flag can be set in
// them.
Result<void> RequireObject(std::string_view body) {
  if (!jsonpath::Valid(body) || !jsonpath::Parse(body).IsObject()) {
    return Error("the server's answer is not a JSON object");
  }
  return Ok();
}

// GETs the object into `object` (when given) and answers its JSON text;
// a 404 becomes `missing`.
Result<std::string> Fetch(client::RestInterface& req, Object* object, std::string missing) {
  // The target has to be registered before Get runs, because the answer is decoded into it during
  // the call.
  if (object != nullptr) req.Result(object);
  auto got = req.Get().Error();
  if (!got) {
    if (IsNotFound(got.error())) return Error(std::move(missing));
    return std::move(got).error();
  }
  std::string body = req.Body();
  TQ_TRY(RequireObject(body));
  return body;
}

// Mirrors the change in the typed copy, so callers see what was sent.
void MarkEnabled(Object* object, bool enable) {
  if (object == nullptr) return;
  // The whole map is read, changed in one key and set back, so the object's other annotations
  // stay.
  auto annotations = object->GetAnnotations();
  annotations[std::string(common::kAnnotationEnabled)] = enable ? "true" : "false";
  object->SetAnnotations(std::move(annotations));
}

// A null `workspace` selects the platform-wide request. `kind` is lower-cased for the registry
// lookup only; messages print it as the caller spelled it.
Result<void> Switch(Factory& f, const WorkspaceKey* workspace, std::string_view kind,
                    Object* object, bool enable, std::string_view name) {
  TQ_ASSIGN_OR_RETURN(Resource row, LookupResource(strings::ToLower(kind)));
  // The GET and the PUT each get a fresh request, so the sub-resource and payload of one do not
  // mix with the state of the other.
  auto request = [&] {
    return workspace != nullptr ? f.ClientWithWorkspaceResource(*workspace, row)
                                : f.ClientWithResource(row);
  };
  auto get = request();
  get.Name(std::string(name));
  TQ_ASSIGN_OR_RETURN(std::string body, Fetch(get, object, fmt::format("{} does not exist", kind)));
  TQ_ASSIGN_OR_RETURN(std::string changed, SetEnabledAnnotation(body, enable));
  auto put = request();
  put.Name(std::string(name)).SubResource("enable").RawPayload(std::move(changed));
  TQ_TRY(put.Update().Error());
  // Done only after the PUT succeeded: on a failed write the typed object still shows what the GET
  // read.
  MarkEnabled(object, enable);
  f.Println("{}: {} has been {}", kind, Quote(name), Verb(enable));
  return Ok();
}

// The plans: a fixed endpoint, the name as one escaped path segment.
Result<void> SwitchPlan(Factory& f, std::string_view kind, std::string endpoint,
                        std::string_view missing, std::string_view label, std::string_view name,
                        bool enable) {
  // This lookup returns no error to pass on, so `kind` must be a registered name; both callers
  // hand in a literal.
  Resource row = MustGetResource(kind);
  auto get = f.ClientWithResource(row);
  get.Name(std::string(name));
  TQ_ASSIGN_OR_RETURN(std::string body, Fetch(get, nullptr, std::string(missing)));
  TQ_ASSIGN_OR_RETURN(std::string changed, SetEnabledAnnotation(body, enable));
  auto put = f.ClientWithResource(row);
  // The name is set in both cases: an endpoint with a "{name}" placeholder needs it, while the
  // cluster plan's endpoint already contains the escaped name.
  put.Endpoint(std::move(endpoint)).Name(std::string(name)).RawPayload(std::move(changed));
  TQ_TRY(put.Update().Error());
  f.Println("{}: {} has been {}", label, Quote(name), Verb(enable));
  return Ok();
}

}  // namespace

// The value is the text "true" or "false", not a JSON boolean. Missing metadata or annotations
// blocks are created on the way.
Result<std::string> SetEnabledAnnotation(std::string_view object_json, bool enable) {
  TQ_TRY(RequireObject(object_json));
  return jsonpath::SetString(object_json, AnnotationPath(), enable ? "true" : "false");
}

// Only the JSON literal true counts, so an absent flag and the text "true" both read as not
// disabled. The text is not validated here; EnableOrDisableUser passes a body that Fetch has
// checked.
bool UserDisabled(std::string_view user_json) {
  return jsonpath::Get(user_json, "spec.disabled").type == jsonpath::Type::kTrue;
}

// Enabling writes an explicit false instead of removing the flag.
Result<std::string> SetUserDisabled(std::string_view user_json, bool disabled) {
  TQ_TRY(RequireObject(user_json));
  return jsonpath::SetBool(user_json, "spec.disabled", disabled);
}

Result<void> EnableOrDisableForWorkspace(Factory& f, const WorkspaceKey& workspace,
                                         std::string_view kind, Object* object, bool enable,
                                         std::string_view name) {
  return Switch(f, &workspace, kind, object, enable, name);
}

Result<void> EnableOrDisable(Factory& f, std::string_view kind, Object* object,
                             std::string_view name, bool enable) {
  return Switch(f, nullptr, kind, object, enable, name);
}

Result<void> EnableOrDisableClusterPlan(Factory& f, std::string_view name, bool enable) {
  // The name is formatted into the path: escaped, it stays one segment.
  return SwitchPlan(f, "ClusterPlan", fmt::format("/plans/{}/enable", http::PathEscape(name)),
                    "cluster plan does not exist", "Cluster Plan", name, enable);
}

Result<void> EnableOrDisableClusterNetworkPlan(Factory& f, std::string_view name, bool enable) {
  // The request's name fills the placeholder (escaped by the client).
  return SwitchPlan(f, "ClusterNetworkPlan", "/clusternetworkplans/{name}/enable",
                    "cluster network plan does not exist", "Cluster network plan", name, enable);
}

Result<void> EnableOrDisableUser(Factory& f, std::string_view name, bool enable) {
  Resource row = MustGetResource("user");
  auto get = f.ClientWithResource(row);
  get.Name(std::string(name));
  TQ_ASSIGN_OR_RETURN(std::string body, Fetch(get, nullptr, "user does not exist"));
  // Only a change is sent: a user already in the wanted state is left alone.
  if (UserDisabled(body) == enable) {
    // The flag is the inverse of `enable`. For a disabled user and enable = true, true == true
    // holds and false is sent; a second run compares false with true and sends nothing.
    TQ_ASSIGN_OR_RETURN(std::string changed, SetUserDisabled(body, !enable));
    auto put = f.ClientWithResource(row);
    put.Name(std::string(name)).RawPayload(std::move(changed));
    TQ_TRY(put.Update().Error());
  }
  // Printed also when nothing had to be sent, since the user is then already in the state named.
  if (enable) {
    f.Println("User: {} has been enabled", name);
  } else {
    f.Println("User: {} has been disabled", Quote(name));
  }
  return Ok();
}

}  // namespace tq::cmd::utils::enablement
