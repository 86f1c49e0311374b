/*
 * Turns typed calls on KMS, Organizations and CloudFormation stack sets into requests, and the
 * answers into plain structs. KMS and Organizations build a JSON body, send it through CallJson
 * and read the answer with the tolerant helpers Str and Epoch, while CloudFormation builds
 * numbered query parameters, sends them through CallQuery and reads XML. The paged lists feed the
 * marker or token of one answer into the next request, so pages have to be fetched in order. A
 * failed request returns its error at once and drops the pages gathered so far. The clients share
 * a session and keep no other state.
 */
#include "lib/aws/kms.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace tq::aws {
namespace {

using JsonDoc = nlohmann::json;

// A missing key and a value that is not a string both give an empty string, so callers cannot tell
// these from a field sent empty. The paging loops rely on this: an answer without NextMarker or
// NextToken reads as an empty one and ends them.
std::string Str(const JsonDoc& j, const char* k) {
  auto it = j.find(k);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Reads a time sent as a number of seconds, fraction included: 1700000000.25 is a quarter second
// past 1700000000. There is no value if the key is missing or not a number.
std::optional<TimePoint> Epoch(const JsonDoc& j, const char* k) {
  auto it = j.find(k);
  if (it == j.end() || !it->is_number()) return std::nullopt;
  double s = it->get<double>();
  // duration_cast truncates whatever is finer than TimePoint's own tick rather than rounding it.
  return TimePoint(
      std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(s)));
}

// Filled by position, so the order here must match the fields of KeyMetadata; four of them are
// strings and a swap would compile.
KeyMetadata ReadKey(const JsonDoc& m) {
  return KeyMetadata{Str(m, "KeyId"), Str(m, "Arn"), Str(m, "KeyState"), Str(m, "Description"),
                     Epoch(m, "DeletionDate")};
}

}  // namespace

Result<KeyMetadata> KMS::DescribeKey(const Context& ctx, const std::string& key_id) {
  TQ_ASSIGN_OR_RETURN(JsonDoc a,
                      CallJson(*session_, ctx, kKMS, "DescribeKey", {{"KeyId", key_id}}));
  // An answer without KeyMetadata yields a struct of empty strings and no date, not an error.
  return ReadKey(a.value("KeyMetadata", JsonDoc::object()));
}

Result<KeyMetadata> KMS::CreateKey(const Context& ctx, const CreateKeyInput& in) {
  JsonDoc body = JsonDoc::object();
  // Fields without content stay out of the body: with just the policy {} and one tag a/b it is
  // {"Policy":"{}","Tags":[{"TagKey":"a","TagValue":"b"}]}.
  if (!in.Description.empty()) body["Description"] = in.Description;
  if (!in.KeyUsage.empty()) body["KeyUsage"] = in.KeyUsage;
  if (!in.Policy.empty()) body["Policy"] = in.Policy;
  JsonDoc tags = JsonDoc::array();
  for (const auto& t : in.Tags) tags.push_back({{"TagKey", t.TagKey}, {"TagValue", t.TagValue}});
  if (!tags.empty()) body["Tags"] = tags;
  TQ_ASSIGN_OR_RETURN(JsonDoc a, CallJson(*session_, ctx, kKMS, "CreateKey", body));
  return ReadKey(a.value("KeyMetadata", JsonDoc::object()));
}

Result<void> KMS::CreateAlias(const Context& ctx, const std::string& alias,
                              const std::string& target_key_id) {
  return Done(CallJson(*session_, ctx, kKMS, "CreateAlias",
                       {{"AliasName", alias}, {"TargetKeyId", target_key_id}}));
}

Result<void> KMS::DeleteAlias(const Context& ctx, const std::string& alias) {
  return Done(CallJson(*session_, ctx, kKMS, "DeleteAlias", {{"AliasName", alias}}));
}

Result<void> KMS::UpdateAlias(const Context& ctx, const std::string& alias,
                              const std::string& target_key_id) {
  return Done(CallJson(*session_, ctx, kKMS, "UpdateAlias",
                       {{"AliasName", alias}, {"TargetKeyId", target_key_id}}));
}

namespace {

// Follows Marker pages of a KMS list, handing each answer to `each`.
Result<void> MarkerPages(const Session& s, const Context& ctx, std::string_view op,
                         const std::function<void(const JsonDoc&)>& each) {
  std::string marker;
  // The cap turns a service that keeps handing out new markers into an error instead of an endless
  // loop. With markers m1 and m2 before the last page, three requests go out: without Marker, with
  // m1, with m2.
  for (int page = 0; page < 1000; ++page) {
    JsonDoc body = JsonDoc::object();
    if (!marker.empty()) body["Marker"] = marker;
    TQ_ASSIGN_OR_RETURN(JsonDoc a, CallJson(s, ctx, kKMS, op, body));
    // Runs before the stop test, so the last page is delivered too.
    each(a);
    std::string next = Str(a, "NextMarker");
    // A repeated marker counts as the end, since asking with it again would fetch the same page. A
    // missing Truncated reads as false.
    if (!a.value("Truncated", false) || next.empty() || next == marker) return Ok();
    marker = next;
  }
  return Errorf("{}: too many pages", op);
}

}  // namespace

Result<std::vector<AliasListEntry>> KMS::ListAliases(const Context& ctx) {
  std::vector<AliasListEntry> out;
  // The lambda may capture out by reference because MarkerPages runs it before returning. If a
  // later page fails, TQ_TRY leaves with the error and out is lost.
  TQ_TRY(MarkerPages(*session_, ctx, "ListAliases", [&](const JsonDoc& a) {
    for (const auto& e : a.value("Aliases", JsonDoc::array())) {
      out.push_back({Str(e, "AliasName"), Str(e, "AliasArn"), Str(e, "TargetKeyId")});
    }
  }));
  return out;
}

Result<std::vector<KeyListEntry>> KMS::ListKeys(const Context& ctx) {
  std::vector<KeyListEntry> out;
  TQ_TRY(MarkerPages(*session_, ctx, "ListKeys", [&](const JsonDoc& a) {
    for (const auto& e : a.value("Keys", JsonDoc::array())) {
      out.push_back({Str(e, "KeyId"), Str(e, "KeyArn")});
    }
  }));
  return out;
}

Result<std::string> KMS::GetKeyPolicy(const Context& ctx, const std::string& key_id,
                                      const std::string& policy_name) {
  TQ_ASSIGN_OR_RETURN(JsonDoc a, CallJson(*session_, ctx, kKMS, "GetKeyPolicy",
                                          {{"KeyId", key_id}, {"PolicyName", policy_name}}));
  // The policy is itself JSON text inside a JSON string, and comes back as that text, unparsed.
  return Str(a, "Policy");
}

Result<void> KMS::PutKeyPolicy(const Context& ctx, const std::string& key_id,
                               const std::string& policy_name, const std::string& policy) {
  return Done(CallJson(*session_, ctx, kKMS, "PutKeyPolicy",
                       {{"KeyId", key_id}, {"Policy", policy}, {"PolicyName", policy_name}}));
}

Result<void> KMS::TagResource(const Context& ctx, const std::string& key_id,
                              const std::vector<KmsTag>& tags) {
  JsonDoc list = JsonDoc::array();
  for (const auto& t : tags) list.push_back({{"TagKey", t.TagKey}, {"TagValue", t.TagValue}});
  return Done(CallJson(*session_, ctx, kKMS, "TagResource", {{"KeyId", key_id}, {"Tags", list}}));
}

Result<ScheduleKeyDeletionOutput> KMS::ScheduleKeyDeletion(const Context& ctx,
                                                           const std::string& key_id,
                                                           std::optional<int> pending_days) {
  JsonDoc body = {{"KeyId", key_id}};
  if (pending_days) body["PendingWindowInDays"] = *pending_days;
  TQ_ASSIGN_OR_RETURN(JsonDoc a, CallJson(*session_, ctx, kKMS, "ScheduleKeyDeletion", body));
  return ScheduleKeyDeletionOutput{Str(a, "KeyId"), Epoch(a, "DeletionDate")};
}

Result<std::vector<KmsTag>> KMS::ListResourceTags(const Context& ctx, const std::string& key_id) {
  std::vector<KmsTag> out;
  std::string marker;
  for (int page = 0; page < 1000; ++page) {
    JsonDoc body = {{"KeyId", key_id}};
    if (!marker.empty()) body["Marker"] = marker;
    TQ_ASSIGN_OR_RETURN(JsonDoc a, CallJson(*session_, ctx, kKMS, "ListResourceTags", body));
    for (const auto& t : a.value("Tags", JsonDoc::array())) {
      out.push_back({Str(t, "TagKey"), Str(t, "TagValue")});
    }
    if (!a.value("Truncated", false)) break;
    marker = Str(a, "NextMarker");
    if (marker.empty()) break;
  }
  return out;
}

Result<std::vector<Root>> Organizations::ListRoots(const Context& ctx) const {
  TQ_ASSIGN_OR_RETURN(JsonDoc a,
                      CallJson(*session_, ctx, kOrganizations, "ListRoots", JsonDoc::object()));
  std::vector<Root> out;
  for (const auto& r : a.value("Roots", JsonDoc::array())) {
    out.push_back({Str(r, "Id"), Str(r, "Arn"), Str(r, "Name")});
  }
  return out;
}

Result<std::vector<OrganizationalUnit>> Organizations::ListOrganizationalUnitsForParent(
    const Context& ctx, const std::string& parent_id, std::optional<int> page_size) const {
  std::vector<OrganizationalUnit> out;
  std::string token;
  for (int page = 0; page < 10000; ++page) {
    JsonDoc body = {{"ParentId", parent_id}};
    if (page_size) body["MaxResults"] = *page_size;
    if (!token.empty()) body["NextToken"] = token;
    TQ_ASSIGN_OR_RETURN(JsonDoc a, CallJson(*session_, ctx, kOrganizations,
                                            "ListOrganizationalUnitsForParent", body));
    for (const auto& u : a.value("OrganizationalUnits", JsonDoc::array())) {
      out.push_back({Str(u, "Id"), Str(u, "Arn"), Str(u, "Name")});
    }
    std::string next = Str(a, "NextToken");
    // An answer with no token, or with the one just sent, ends the listing; a short or empty page
    // alone does not.
    if (next.empty() || next == token) return out;
    token = next;
  }
  return Error("ListOrganizationalUnitsForParent: too many pages");
}

namespace {

// Builds the parameters for both create and update. Lists are flattened with numbers that start at
// 1: the first parameter A=1 becomes Parameters.member.1.ParameterKey=A and
// Parameters.member.1.ParameterValue=1.
Params StackSetParams(const StackSetInput& in, bool create) {
  // These three go out even when empty, unlike the optional ones below.
  Params p{{"StackSetName", in.StackSetName},
           {"Description", in.Description},
           {"TemplateBody", in.TemplateBody}};
  for (size_t i = 0; i < in.Parameters.size(); ++i) {
    std::string b = "Parameters.member." + std::to_string(i + 1);
    p.emplace_back(b + ".ParameterKey", in.Parameters[i].ParameterKey);
    p.emplace_back(b + ".ParameterValue", in.Parameters[i].ParameterValue);
  }
  for (size_t i = 0; i < in.Capabilities.size(); ++i) {
    p.emplace_back("Capabilities.member." + std::to_string(i + 1), in.Capabilities[i]);
  }
  if (!in.PermissionModel.empty()) p.emplace_back("PermissionModel", in.PermissionModel);
  // Both flags are written out when the settings are present, false included; without settings
  // neither key appears.
  if (in.AutoDeployment) {
    p.emplace_back("AutoDeployment.Enabled", in.AutoDeployment->Enabled ? "true" : "false");
    p.emplace_back("AutoDeployment.RetainStacksOnAccountRemoval",
                   in.AutoDeployment->RetainStacksOnAccountRemoval ? "true" : "false");
  }
  // An update leaves the token out even if the caller filled it in.
  if (create && !in.ClientRequestToken.empty()) {
    p.emplace_back("ClientRequestToken", in.ClientRequestToken);
  }
  return p;
}

}  // namespace

Result<StackSet> CloudFormation::DescribeStackSet(const Context& ctx,
                                                  const std::string& name) const {
  TQ_ASSIGN_OR_RETURN(XmlAnswer a, CallQuery(*session_, ctx, kCloudFormation, "DescribeStackSet",
                                             {{"StackSetName", name}}));
  pugi::xml_node s = a.result.child("StackSet");
  // Filled by position in the order of StackSet's fields; Parameters starts empty and is filled
  // from the member list below.
  StackSet out{Text(s, "StackSetName"),
               Text(s, "StackSetId"),
               Text(s, "StackSetARN"),
               Text(s, "Description"),
               Text(s, "TemplateBody"),
               Text(s, "PermissionModel"),
               {}};
  for (pugi::xml_node m : Members(s, "Parameters")) {
    out.Parameters.push_back({Text(m, "ParameterKey"), Text(m, "ParameterValue")});
  }
  return out;
}

Result<std::string> CloudFormation::CreateStackSet(const Context& ctx,
                                                   const StackSetInput& in) const {
  TQ_ASSIGN_OR_RETURN(XmlAnswer a, CallQuery(*session_, ctx, kCloudFormation, "CreateStackSet",
                                             StackSetParams(in, true)));
  return Text(a.result, "StackSetId");
}

Result<std::string> CloudFormation::UpdateStackSet(const Context& ctx,
                                                   const StackSetInput& in) const {
  TQ_ASSIGN_OR_RETURN(XmlAnswer a, CallQuery(*session_, ctx, kCloudFormation, "UpdateStackSet",
                                             StackSetParams(in, false)));
  // An update runs on after the call returns; this id names that operation, whereas CreateStackSet
  // returns the id of the stack set.
  return Text(a.result, "OperationId");
}

}  // namespace tq::aws
