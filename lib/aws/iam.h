// IAM and STS service clients (query protocol). Documents come back as
// IAM stores them, URL-encoded.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/aws/client.h"

namespace tq::aws {

// A plain aggregate that callers fill by position, as in {"k", "v w"}, so Key has to stay ahead of
// Value. KMS calls take KmsTag instead, because that service names the two fields differently.
struct Tag {
  std::string Key;
  std::string Value;
};

struct Role {
  std::string RoleName;
  std::string RoleId;
  std::string Arn;
  std::string Path;
  // Has to be URL-decoded before it is parsed as JSON or compared with the plain text that
  // CreateRole takes as trust: a document that starts with {"Version" arrives here starting with
  // %7B%22Version%22.
  std::string AssumeRolePolicyDocument;  // URL-encoded
  std::optional<std::string> Description;
  std::optional<std::string> PermissionsBoundaryArn;
  std::vector<Tag> Tags;
  std::string CreateDate;
};

struct User {
  std::string UserName;
  std::string UserId;
  std::string Arn;
  std::vector<Tag> Tags;
};

struct Policy {
  std::string PolicyName;
  std::string PolicyId;
  std::string Arn;
  std::string Path;
  // Names the version whose document is in force. Reading a managed policy's text takes two calls:
  // GetPolicy for this id, then GetPolicyVersion with the ARN and the id, since Policy itself has
  // no document field.
  std::optional<std::string> DefaultVersionId;
  std::optional<std::string> Description;
  int AttachmentCount = 0;
  std::vector<Tag> Tags;  // as GetPolicy gives them
};

struct PolicyVersion {
  std::string VersionId;
  // May be absent: IAM leaves the text out when it lists versions, so an entry from
  // ListPolicyVersions needs a GetPolicyVersion call before its document can be read.
  std::optional<std::string> Document;  // URL-encoded
  bool IsDefaultVersion = false;
  std::string CreateDate;  // RFC 3339 as IAM sends it
};

struct AttachedPolicy {
  std::string PolicyName;
  std::string PolicyArn;
};

struct AccessKey {
  std::string AccessKeyId;
  std::string SecretAccessKey;  // only in CreateAccessKey's answer
  std::string Status;
  std::string CreateDate;
  std::string UserName;
};

// Serves both ways: GetOpenIDConnectProvider returns one and CreateOpenIDConnectProvider takes
// one, filled by position as URL, client ids, thumbprints, tags. The two string lists have the
// same type, so swapping them would still compile.
struct OpenIDConnectProvider {
  std::string Url;
  std::vector<std::string> ClientIDList;
  std::vector<std::string> ThumbprintList;
  std::vector<Tag> Tags;
};

struct CallerIdentity {
  std::string Account;
  std::string Arn;
  std::string UserId;
};

// Holds nothing but the shared session, so its methods are const and a short-lived client such as
// IAM(s).GetRole(ctx, name) works as well as a long-lived one. Errors come back in the Result.
class IAM {
 public:
  explicit IAM(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  const std::shared_ptr<Session>& GetSession() const { return session_; }

  Result<Role> GetRole(const Context& ctx, const std::string& name) const;
  // Name, path and trust are plain strings in a row, so a swapped pair compiles silently. An
  // absent description or boundary is distinct from an empty one.
  Result<Role> CreateRole(const Context& ctx, const std::string& name, const std::string& path,
                          const std::string& trust, const std::optional<std::string>& description,
                          const std::vector<Tag>& tags,
                          const std::optional<std::string>& boundary) const;
  Result<void> UpdateAssumeRolePolicy(const Context& ctx, const std::string& role,
                                      const std::string& doc) const;
  // An empty description is a real value here and goes out as an empty parameter.
  Result<void> UpdateRoleDescription(const Context& ctx, const std::string& role,
                                     const std::string& description) const;
  Result<void> PutRolePermissionsBoundary(const Context& ctx, const std::string& role,
                                          const std::string& arn) const;
  Result<void> DeleteRolePermissionsBoundary(const Context& ctx, const std::string& role) const;
  // The document of the role's inline policy.
  Result<std::string> GetRolePolicy(const Context& ctx, const std::string& role,
                                    const std::string& policy) const;
  // Creates the inline policy or overwrites the one of that name, so a repeated call with the same
  // arguments leaves the role unchanged.
  Result<void> PutRolePolicy(const Context& ctx, const std::string& role, const std::string& policy,
                             const std::string& doc) const;
  Result<void> DeleteRolePolicy(const Context& ctx, const std::string& role,
                                const std::string& policy) const;
  // All pages.
  Result<std::vector<std::string>> ListRolePolicies(const Context& ctx,
                                                    const std::string& role) const;
  // Covers managed policies; inline ones come from ListRolePolicies as bare names. Both lists are
  // needed to see what policies a role holds.
  Result<std::vector<AttachedPolicy>> ListAttachedRolePolicies(const Context& ctx,
                                                               const std::string& role) const;
  Result<void> AttachRolePolicy(const Context& ctx, const std::string& role,
                                const std::string& arn) const;
  Result<void> DetachRolePolicy(const Context& ctx, const std::string& role,
                                const std::string& arn) const;
  // IAM refuses to delete a role that still has policies, so inline ones must go first through
  // DeleteRolePolicy and managed ones through DetachRolePolicy.
  Result<void> DeleteRole(const Context& ctx, const std::string& role) const;
  Result<void> TagRole(const Context& ctx, const std::string& role,
                       const std::vector<Tag>& tags) const;

  Result<Policy> GetPolicy(const Context& ctx, const std::string& arn) const;
  Result<Policy> CreatePolicy(const Context& ctx, const std::string& name, const std::string& path,
                              const std::string& doc, const std::string& description,
                              const std::vector<Tag>& tags) const;
  Result<std::vector<Tag>> ListPolicyTags(const Context& ctx, const std::string& arn) const;
  Result<void> TagPolicy(const Context& ctx, const std::string& arn,
                         const std::vector<Tag>& tags) const;
  Result<PolicyVersion> GetPolicyVersion(const Context& ctx, const std::string& arn,
                                         const std::string& version) const;
  // With set_default the new version takes effect at once; without it the old default stays in
  // force. IAM caps the versions a policy may keep, so an old one may have to be removed by
  // DeletePolicyVersion first.
  Result<PolicyVersion> CreatePolicyVersion(const Context& ctx, const std::string& arn,
                                            const std::string& doc, bool set_default) const;
  Result<std::vector<PolicyVersion>> ListPolicyVersions(const Context& ctx,
                                                        const std::string& arn) const;
  // The default version cannot be removed this way; another must be made the default first.
  Result<void> DeletePolicyVersion(const Context& ctx, const std::string& arn,
                                   const std::string& version) const;
  // Comes last: IAM rejects it while the policy is attached anywhere or has versions besides the
  // default.
  Result<void> DeletePolicy(const Context& ctx, const std::string& arn) const;

  Result<User> GetUser(const Context& ctx, const std::string& name) const;
  Result<User> CreateUser(const Context& ctx, const std::string& name,
                          const std::vector<Tag>& tags) const;
  // Fails while the user still owns access keys, inline policies or attached policies;
  // DeleteAccessKey, DeleteUserPolicy and DetachUserPolicy clear those.
  Result<void> DeleteUser(const Context& ctx, const std::string& name) const;
  Result<void> TagUser(const Context& ctx, const std::string& name,
                       const std::vector<Tag>& tags) const;
  Result<void> PutUserPolicy(const Context& ctx, const std::string& user, const std::string& policy,
                             const std::string& doc) const;
  Result<std::vector<std::string>> ListUserPolicies(const Context& ctx,
                                                    const std::string& user) const;
  Result<void> DeleteUserPolicy(const Context& ctx, const std::string& user,
                                const std::string& policy) const;
  Result<std::vector<AttachedPolicy>> ListAttachedUserPolicies(const Context& ctx,
                                                               const std::string& user) const;
  Result<void> DetachUserPolicy(const Context& ctx, const std::string& user,
                                const std::string& arn) const;
  Result<OpenIDConnectProvider> GetOpenIDConnectProvider(const Context& ctx,
                                                         const std::string& arn) const;
  // The new provider's ARN.
  Result<std::string> CreateOpenIDConnectProvider(const Context& ctx,
                                                  const OpenIDConnectProvider& in) const;
  // Replaces the whole thumbprint list, so pass the old entries too if they are to stay.
  Result<void> UpdateOpenIDConnectProviderThumbprint(
      const Context& ctx, const std::string& arn,
      const std::vector<std::string>& thumbprints) const;
  Result<void> DeleteOpenIDConnectProvider(const Context& ctx, const std::string& arn) const;

  Result<std::vector<AccessKey>> ListAccessKeys(const Context& ctx, const std::string& user) const;
  Result<AccessKey> CreateAccessKey(const Context& ctx, const std::string& user) const;
  Result<void> DeleteAccessKey(const Context& ctx, const std::string& user,
                               const std::string& id) const;

 private:
  Result<XmlAnswer> Call(const Context& ctx, std::string_view op, const Params& p) const;
  // Follows Marker pages, handing each page's result to `each`.
  Result<void> Pages(const Context& ctx, std::string_view op, Params p,
                     const std::function<void(pugi::xml_node)>& each) const;
  std::shared_ptr<Session> session_;
};

class STS {
 public:
  explicit STS(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  const std::shared_ptr<Session>& GetSession() const { return session_; }
  // Takes no parameters: the answer describes the identity whose credentials the session signs
  // with.
  Result<CallerIdentity> GetCallerIdentity(const Context& ctx) const;

 private:
  std::shared_ptr<Session> session_;
};

// Query parameters of a tag list: Tags.member.N.Key / .Value.
void AddTags(Params& p, const std::vector<Tag>& tags, const std::string& prefix = "Tags.member");

}  // namespace tq::aws
