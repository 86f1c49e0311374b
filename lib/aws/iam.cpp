/*
 * Calls IAM and STS over the AWS query protocol, with requests as flat name/value pairs and
 * answers as XML. An IAM method fills Params, sends them through IAM::Call, and either passes the
 * result node to one of the Read helpers or drops it through Done. The list methods go through
 * IAM::Pages instead, which follows the service's markers and hands each page to a lambda that
 * appends to the caller's list. STS shares the transport but names its own service.
 */
#include "lib/aws/iam.h"

namespace tq::aws {
namespace {

// Expects the element that holds the Tags list, not the list itself. That lets it serve a role,
// policy or user element as well as a whole ListPolicyTags page.
std::vector<Tag> ReadTags(pugi::xml_node n) {
  std::vector<Tag> tags;
  for (pugi::xml_node m : Members(n, "Tags")) tags.push_back({Text(m, "Key"), Text(m, "Value")});
  return tags;
}

Role ReadRole(pugi::xml_node n) {
  Role r;
  r.RoleName = Text(n, "RoleName");
  r.RoleId = Text(n, "RoleId");
  r.Arn = Text(n, "Arn");
  r.Path = Text(n, "Path");
  // IAM sends policy documents percent-encoded, and this reader adds no decoding step of its own.
  // Mind the encoding before comparing the text with plain JSON.
  r.AssumeRolePolicyDocument = Text(n, "AssumeRolePolicyDocument");
  r.Description = OptText(n, "Description");
  // Without a boundary block the field keeps its default, which is how a role with no boundary
  // shows.
  if (pugi::xml_node b = n.child("PermissionsBoundary")) {
    r.PermissionsBoundaryArn = Text(b, "PermissionsBoundaryArn");
  }
  r.Tags = ReadTags(n);
  r.CreateDate = Text(n, "CreateDate");
  return r;
}

Policy ReadPolicy(pugi::xml_node n) {
  Policy p;
  p.PolicyName = Text(n, "PolicyName");
  p.PolicyId = Text(n, "PolicyId");
  p.Arn = Text(n, "Arn");
  p.Path = Text(n, "Path");
  p.DefaultVersionId = OptText(n, "DefaultVersionId");
  p.Description = OptText(n, "Description");
  // atoi gives 0 for text that does not start with a number, so an unreadable count looks like a
  // policy attached nowhere.
  p.AttachmentCount = std::atoi(Text(n, "AttachmentCount").c_str());
  p.Tags = ReadTags(n);
  return p;
}

PolicyVersion ReadVersion(pugi::xml_node n) {
  PolicyVersion v;
  v.VersionId = Text(n, "VersionId");
  // IAM sends the document for GetPolicyVersion but leaves it out when listing versions, hence the
  // optional read.
  v.Document = OptText(n, "Document");
  // The exact text "true" counts; anything else reads as false.
  v.IsDefaultVersion = Text(n, "IsDefaultVersion") == "true";
  v.CreateDate = Text(n, "CreateDate");
  return v;
}

// The values are matched to User's fields by position. They are mostly plain texts, so reordering
// the struct would still compile and mix up name, id and ARN.
User ReadUser(pugi::xml_node n) {
  return User{Text(n, "UserName"), Text(n, "UserId"), Text(n, "Arn"), ReadTags(n)};
}

// Filled by position, like ReadUser. It reads both the answer that creates a key and the entries
// of a key list, and IAM puts the secret in the former alone.
AccessKey ReadKey(pugi::xml_node n) {
  return AccessKey{Text(n, "AccessKeyId"), Text(n, "SecretAccessKey"), Text(n, "Status"),
                   Text(n, "CreateDate"), Text(n, "UserName")};
}

}  // namespace

// Flattens tags into numbered pairs. With prefix "P" and the tags env=prod and team=core it
// appends P.1.Key=env, P.1.Value=prod, P.2.Key=team and P.2.Value=core. An empty list appends
// nothing, so the request then carries no tag parameters.
void AddTags(Params& p, const std::vector<Tag>& tags, const std::string& prefix) {
  for (size_t i = 0; i < tags.size(); ++i) {
    // Lists in the query protocol count from 1, not 0.
    std::string base = prefix + "." + std::to_string(i + 1);
    p.emplace_back(base + ".Key", tags[i].Key);
    p.emplace_back(base + ".Value", tags[i].Value);
  }
}

// The one place where IAM requests meet the session and the kIAM service; both the single calls
// and Pages come through here.
Result<XmlAnswer> IAM::Call(const Context& ctx, std::string_view op, const Params& p) const {
  return CallQuery(*session_, ctx, kIAM, op, p);
}

// Runs a list operation page by page, calling `each` once per answer and in order. If page 1 says
// IsTruncated=true with Marker=m1, the second request repeats p and adds Marker=m1; a page without
// IsTruncated=true ends the run. When a later page fails, `each` has already seen the earlier
// ones, so callers must drop what they gathered, as the list methods here do by returning the
// error.
Result<void> IAM::Pages(const Context& ctx, std::string_view op, Params p,
                        const std::function<void(pugi::xml_node)>& each) const {
  std::string marker;
  // The cap keeps a service that goes on handing out new markers from looping forever. Reaching it
  // is an error, so a cut-off list is not mistaken for a full one.
  for (int page = 0; page < 10000; ++page) {
    // A fresh copy each round: appending to p itself would pile up one Marker for each page
    // already read.
    Params q = p;
    if (!marker.empty()) q.emplace_back("Marker", marker);
    TQ_ASSIGN_OR_RETURN(XmlAnswer a, Call(ctx, op, q));
    // Must come before the truncation test, or the last page's entries would be lost.
    each(a.result);
    if (Text(a.result, "IsTruncated") != "true") return Ok();
    std::string next = Text(a.result, "Marker");
    // An empty marker would start again at the first page and a repeated one would fetch the same
    // page again, so either ends the run with Ok.
    if (next.empty() || next == marker) return Ok();
    marker = next;
  }
  return Errorf("{}: too many pages", op);
}

Result<Role> IAM::GetRole(const Context& ctx, const std::string& name) const {
  TQ_ASSIGN_OR_RETURN(XmlAnswer a, Call(ctx, "GetRole", {{"RoleName", name}}));
  return ReadRole(a.result.child("Role"));
}

Result<Role> IAM::CreateRole(const Context& ctx, const std::string& name, const std::string& path,
                             const std::string& trust,
                             const std::optional<std::string>& description,
                             const std::vector<Tag>& tags,
                             const std::optional<std::string>& boundary) const {
  // Name and trust policy are always sent, the rest on demand. An empty path is left out and IAM
  // then uses "/", whereas a description that is set but empty still goes out.
  Params p{{"RoleName", name}, {"AssumeRolePolicyDocument", trust}};
  if (!path.empty()) p.emplace_back("Path", path);
  if (description) p.emplace_back("Description", *description);
  if (boundary) p.emplace_back("PermissionsBoundary", *boundary);
  AddTags(p, tags);
  TQ_ASSIGN_OR_RETURN(XmlAnswer a, Call(ctx, "CreateRole", p));
  return ReadRole(a.result.child("Role"));
}

// Replaces the role's whole trust policy. To add a statement, read the current document, change it
// and send all of it.
Result<void> IAM::UpdateAssumeRolePolicy(const Context& ctx, const std::string& role,
                                         const std::string& doc) const {
  return Done(Call(ctx, "UpdateAssumeRolePolicy", {{"PolicyDocument", doc}, {"RoleName", role}}));
}
Result<void> IAM::UpdateRoleDescription(const Context& ctx, const std::string& role,
                                        const std::string& description) const {
  return Done(
      Call(ctx, "UpdateRoleDescription", {{"Description", description}, {"RoleName", role}}));
}
Result<void> IAM::PutRolePermissionsBoundary(const Context& ctx, const std::string& role,
                                             const std::string& arn) const {
  return Done(
      Call(ctx, "PutRolePermissionsBoundary", {{"PermissionsBoundary", arn}, {"RoleName", role}}));
}
Result<void> IAM::DeleteRolePermissionsBoundary(const Context& ctx, const std::string& role) const {
  return Done(Call(ctx, "DeleteRolePermissionsBoundary", {{"RoleName", role}}));
}
// Reads an inline policy, one stored in the role itself. Managed policies are read with GetPolicy
// and GetPolicyVersion.
Result<std::string> IAM::GetRolePolicy(const Context& ctx, const std::string& role,
                                       const std::string& policy) const {
  TQ_ASSIGN_OR_RETURN(XmlAnswer a,
                      Call(ctx, "GetRolePolicy", {{"PolicyName", policy}, {"RoleName", role}}));
  return Text(a.result, "PolicyDocument");
}
// Creates the inline policy, or overwrites the one that already has this name.
Result<void> IAM::PutRolePolicy(const Context& ctx, const std::string& role,
                                const std::string& policy, const std::string& doc) const {
  return Done(Call(ctx, "PutRolePolicy",
                   {{"PolicyDocument", doc}, {"PolicyName", policy}, {"RoleName", role}}));
}
Result<void> IAM::DeleteRolePolicy(const Context& ctx, const std::string& role,
                                   const std::string& policy) const {
  return Done(Call(ctx, "DeleteRolePolicy", {{"PolicyName", policy}, {"RoleName", role}}));
}
// Names of inline policies alone; managed ones come from ListAttachedRolePolicies, so a full
// picture of a role's rights takes both calls.
Result<std::vector<std::string>> IAM::ListRolePolicies(const Context& ctx,
                                                       const std::string& role) const {
  std::vector<std::string> out;
  // Capturing `out` by reference is sound because Pages calls the lambda before it returns and
  // does not keep it.
  TQ_TRY(Pages(ctx, "ListRolePolicies", {{"RoleName", role}}, [&](pugi::xml_node r) {
    // These members hold bare text, with no Key or Value elements inside, so the node's own text
    // is the policy name.
    for (pugi::xml_node m : Members(r, "PolicyNames")) out.push_back(m.child_value());
  }));
  return out;
}
Result<std::vector<AttachedPolicy>> IAM::ListAttachedRolePolicies(const Context& ctx,
                                                                  const std::string& role) const {
  std::vector<AttachedPolicy> out;
  TQ_TRY(Pages(ctx, "ListAttachedRolePolicies", {{"RoleName", role}}, [&](pugi::xml_node r) {
    for (pugi::xml_node m : Members(r, "AttachedPolicies")) {
      out.push_back({Text(m, "PolicyName"), Text(m, "PolicyArn")});
    }
  }));
  return out;
}
Result<void> IAM::AttachRolePolicy(const Context& ctx, const std::string& role,
                                   const std::string& arn) const {
  return Done(Call(ctx, "AttachRolePolicy", {{"PolicyArn", arn}, {"RoleName", role}}));
}
// Removes the link between role and policy; the managed policy itself stays until DeletePolicy.
Result<void> IAM::DetachRolePolicy(const Context& ctx, const std::string& role,
                                   const std::string& arn) const {
  return Done(Call(ctx, "DetachRolePolicy", {{"PolicyArn", arn}, {"RoleName", role}}));
}
// IAM refuses this while the role still has inline or attached policies or sits in an instance
// profile. Clear the first two with DeleteRolePolicy and DetachRolePolicy beforehand.
Result<void> IAM::DeleteRole(const Context& ctx, const std::string& role) const {
  return Done(Call(ctx, "DeleteRole", {{"RoleName", role}}));
}
namespace {

// The counterpart of AddTags for plain text lists: key "ThumbprintList" with values a and b gives
// ThumbprintList.member.1=a and ThumbprintList.member.2=b. No values, no parameters.
void AddMembers(Params& p, const std::string& key, const std::vector<std::string>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    p.emplace_back(key + ".member." + std::to_string(i + 1), values[i]);
  }
}

// Reads back the kind of list AddMembers writes, in document order.
std::vector<std::string> MemberTexts(pugi::xml_node n, const char* child) {
  std::vector<std::string> out;
  for (pugi::xml_node m : Members(n, child)) out.emplace_back(m.child_value());
  return out;
}

}  // namespace

Result<OpenIDConnectProvider> IAM::GetOpenIDConnectProvider(const Context& ctx,
                                                            const std::string& arn) const {
  TQ_ASSIGN_OR_RETURN(XmlAnswer a,
                      Call(ctx, "GetOpenIDConnectProvider", {{"OpenIDConnectProviderArn", arn}}));
  OpenIDConnectProvider out;
  // IAM gives the URL back without its scheme, so it will not match the Url passed at creation
  // character for character.
  out.Url = Text(a.result, "Url");
  out.ClientIDList = MemberTexts(a.result, "ClientIDList");
  out.ThumbprintList = MemberTexts(a.result, "ThumbprintList");
  for (pugi::xml_node t : Members(a.result, "Tags")) {
    out.Tags.push_back({Text(t, "Key"), Text(t, "Value")});
  }
  return out;
}

Result<std::string> IAM::CreateOpenIDConnectProvider(const Context& ctx,
                                                     const OpenIDConnectProvider& in) const {
  Params p{{"Url", in.Url}};
  AddMembers(p, "ClientIDList", in.ClientIDList);
  AddMembers(p, "ThumbprintList", in.ThumbprintList);
  AddTags(p, in.Tags);
  TQ_ASSIGN_OR_RETURN(XmlAnswer a, Call(ctx, "CreateOpenIDConnectProvider", p));
  // The answer is reduced to the ARN, which is the handle the get, update and delete calls take.
  return Text(a.result, "OpenIDConnectProviderArn");
}

// The new list takes the place of the old one, so thumbprints that should stay valid must be
// passed again.
Result<void> IAM::UpdateOpenIDConnectProviderThumbprint(
    const Context& ctx, const std::string& arn, const std::vector<std::string>& thumbprints) const {
  Params p{{"OpenIDConnectProviderArn", arn}};
  AddMembers(p, "ThumbprintList", thumbprints);
  return Done(Call(ctx, "UpdateOpenIDConnectProviderThumbprint", p));
}

Result<void> IAM::DeleteOpenIDConnectProvider(const Context& ctx, const std::string& arn) const {
  return Done(Call(ctx, "DeleteOpenIDConnectProvider", {{"OpenIDConnectProviderArn", arn}}));
}

// Adds tags or overwrites those with the same key. Tags already on the role but not in the list
// are left alone, so this call cannot remove one.
Result<void> IAM::TagRole(const Context& ctx, const std::string& role,
                          const std::vector<Tag>& tags) const {
  Params p{{"RoleName", role}};
  AddTags(p, tags);
  return Done(Call(ctx, "TagRole", p));
}

// Gives the policy's metadata without its document. To read the text in force, pass
// DefaultVersionId on to GetPolicyVersion.
Result<Policy> IAM::GetPolicy(const Context& ctx, const std::string& arn) const {
  TQ_ASSIGN_OR_RETURN(XmlAnswer a, Call(ctx, "GetPolicy", {{"PolicyArn", arn}}));
  return ReadPolicy(a.result.child("Policy"));
}
Result<Policy> IAM::CreatePolicy(const Context& ctx, const std::string& name,
                                 const std::string& path, const std::string& doc,
                                 const std::string& description,
                                 const std::vector<Tag>& tags) const {
  // Unlike CreateRole, this sends description and path even when empty, so a caller who wants the
  // root path passes "/".
  Params p{
      {"Description", description}, {"Path", path}, {"PolicyDocument", doc}, {"PolicyName", name}};
  AddTags(p, tags);
  TQ_ASSIGN_OR_RETURN(XmlAnswer a, Call(ctx, "CreatePolicy", p));
  return ReadPolicy(a.result.child("Policy"));
}
Result<std::vector<Tag>> IAM::ListPolicyTags(const Context& ctx, const std::string& arn) const {
  std::vector<Tag> out;
  TQ_TRY(Pages(ctx, "ListPolicyTags", {{"PolicyArn", arn}}, [&](pugi::xml_node r) {
    // The page node directly holds a Tags list, so ReadTags works on it as on a single entity, and
    // the pages are joined in order.
    for (const Tag& t : ReadTags(r)) out.push_back(t);
  }));
  return out;
}
Result<void> IAM::TagPolicy(const Context& ctx, const std::string& arn,
                            const std::vector<Tag>& tags) const {
  Params p{{"PolicyArn", arn}};
  AddTags(p, tags);
  return Done(Call(ctx, "TagPolicy", p));
}
Result<void> IAM::TagUser(const Context& ctx, const std::string& name,
                          const std::vector<Tag>& tags) const {
  Params p{{"UserName", name}};
  AddTags(p, tags);
  return Done(Call(ctx, "TagUser", p));
}
Result<PolicyVersion> IAM::GetPolicyVersion(const Context& ctx, const std::string& arn,
                                            const std::string& version) const {
  TQ_ASSIGN_OR_RETURN(XmlAnswer a,
                      Call(ctx, "GetPolicyVersion", {{"PolicyArn", arn}, {"VersionId", version}}));
  return ReadVersion(a.result.child("PolicyVersion"));
}
// With set_default the new version takes effect at once; otherwise it is stored while the old
// default stays in force. IAM keeps at most five versions of a managed policy, so an old one may
// have to go through DeletePolicyVersion first.
Result<PolicyVersion> IAM::CreatePolicyVersion(const Context& ctx, const std::string& arn,
                                               const std::string& doc, bool set_default) const {
  TQ_ASSIGN_OR_RETURN(XmlAnswer a, Call(ctx, "CreatePolicyVersion",
                                        {{"PolicyArn", arn},
                                         {"PolicyDocument", doc},
                                         {"SetAsDefault", set_default ? "true" : "false"}}));
  return ReadVersion(a.result.child("PolicyVersion"));
}
Result<std::vector<PolicyVersion>> IAM::ListPolicyVersions(const Context& ctx,
                                                           const std::string& arn) const {
  std::vector<PolicyVersion> out;
  TQ_TRY(Pages(ctx, "ListPolicyVersions", {{"PolicyArn", arn}}, [&](pugi::xml_node r) {
    // IsDefaultVersion on these entries tells which version is in force, and so which ones may be
    // deleted.
    for (pugi::xml_node m : Members(r, "Versions")) out.push_back(ReadVersion(m));
  }));
  return out;
}
// IAM refuses to delete the default version; make another one the default first.
Result<void> IAM::DeletePolicyVersion(const Context& ctx, const std::string& arn,
                                      const std::string& version) const {
  return Done(Call(ctx, "DeletePolicyVersion", {{"PolicyArn", arn}, {"VersionId", version}}));
}
// IAM wants the policy detached everywhere and its other versions deleted before this succeeds.
// The default version goes with the policy.
Result<void> IAM::DeletePolicy(const Context& ctx, const std::string& arn) const {
  return Done(Call(ctx, "DeletePolicy", {{"PolicyArn", arn}}));
}

Result<User> IAM::GetUser(const Context& ctx, const std::string& name) const {
  TQ_ASSIGN_OR_RETURN(XmlAnswer a, Call(ctx, "GetUser", {{"UserName", name}}));
  return ReadUser(a.result.child("User"));
}
Result<User> IAM::CreateUser(const Context& ctx, const std::string& name,
                             const std::vector<Tag>& tags) const {
  Params p{{"UserName", name}};
  AddTags(p, tags);
  TQ_ASSIGN_OR_RETURN(XmlAnswer a, Call(ctx, "CreateUser", p));
  return ReadUser(a.result.child("User"));
}
// Like a role, a user must be emptied first: access keys, inline policies and attached policies
// each have a list and a remove call below.
Result<void> IAM::DeleteUser(const Context& ctx, const std::string& name) const {
  return Done(Call(ctx, "DeleteUser", {{"UserName", name}}));
}
// Overwrites an inline policy of the same name on the user, as PutRolePolicy does on a role.
Result<void> IAM::PutUserPolicy(const Context& ctx, const std::string& user,
                                const std::string& policy, const std::string& doc) const {
  return Done(Call(ctx, "PutUserPolicy",
                   {{"PolicyDocument", doc}, {"PolicyName", policy}, {"UserName", user}}));
}
Result<std::vector<std::string>> IAM::ListUserPolicies(const Context& ctx,
                                                       const std::string& user) const {
  std::vector<std::string> out;
  TQ_TRY(Pages(ctx, "ListUserPolicies", {{"UserName", user}}, [&](pugi::xml_node r) {
    for (pugi::xml_node m : Members(r, "PolicyNames")) out.push_back(m.child_value());
  }));
  return out;
}
Result<void> IAM::DeleteUserPolicy(const Context& ctx, const std::string& user,
                                   const std::string& policy) const {
  return Done(Call(ctx, "DeleteUserPolicy", {{"PolicyName", policy}, {"UserName", user}}));
}
Result<std::vector<AttachedPolicy>> IAM::ListAttachedUserPolicies(const Context& ctx,
                                                                  const std::string& user) const {
  std::vector<AttachedPolicy> out;
  TQ_TRY(Pages(ctx, "ListAttachedUserPolicies", {{"UserName", user}}, [&](pugi::xml_node r) {
    for (pugi::xml_node m : Members(r, "AttachedPolicies")) {
      out.push_back({Text(m, "PolicyName"), Text(m, "PolicyArn")});
    }
  }));
  return out;
}
// Takes the policy's ARN, while DeleteUserPolicy takes a name: managed policies exist outside the
// user, inline ones do not.
Result<void> IAM::DetachUserPolicy(const Context& ctx, const std::string& user,
                                   const std::string& arn) const {
  return Done(Call(ctx, "DetachUserPolicy", {{"PolicyArn", arn}, {"UserName", user}}));
}
// Gives ids and status for finding keys to remove. The secrets cannot be recovered this way.
Result<std::vector<AccessKey>> IAM::ListAccessKeys(const Context& ctx,
                                                   const std::string& user) const {
  std::vector<AccessKey> out;
  TQ_TRY(Pages(ctx, "ListAccessKeys", {{"UserName", user}}, [&](pugi::xml_node r) {
    for (pugi::xml_node m : Members(r, "AccessKeyMetadata")) out.push_back(ReadKey(m));
  }));
  return out;
}
// IAM reveals the secret in this one answer and never again, so the caller must store it before
// dropping the result. If it is lost, delete the key and create another.
Result<AccessKey> IAM::CreateAccessKey(const Context& ctx, const std::string& user) const {
  TQ_ASSIGN_OR_RETURN(XmlAnswer a, Call(ctx, "CreateAccessKey", {{"UserName", user}}));
  return ReadKey(a.result.child("AccessKey"));
}
Result<void> IAM::DeleteAccessKey(const Context& ctx, const std::string& user,
                                  const std::string& id) const {
  return Done(Call(ctx, "DeleteAccessKey", {{"AccessKeyId", id}, {"UserName", user}}));
}

// Tells whose credentials the session is using. The call takes no parameters, and its three fields
// sit directly in the result node, with no wrapping element as in GetUser.
Result<CallerIdentity> STS::GetCallerIdentity(const Context& ctx) const {
  TQ_ASSIGN_OR_RETURN(XmlAnswer a, CallQuery(*session_, ctx, kSTS, "GetCallerIdentity", {}));
  return CallerIdentity{Text(a.result, "Account"), Text(a.result, "Arn"), Text(a.result, "UserId")};
}

}  // namespace tq::aws
