/*
 * Makes sure the current profile's token names a workspace, at the cost of at most one refresh.
 * EnsureTokenWorkspace reads the token, asks Lists about its claims, and repeats both steps after
 * RefreshIdentity.
 */
#include "cli/pkg/cmd/utils/token_workspace.h"

#include <algorithm>

#include "cli/pkg/cmd/utils/factory.h"
#include "pkg/utils/jwt/jwt.h"

namespace tq::cmd::utils {
namespace {

// The token when the profile holds one with a refresh token, else nothing.
std::optional<std::string> RefreshableToken(Factory& f) {
  auto auth = f.Config().GetAuthInfo(f.Client().CurrentProfile());
  if (!auth.identity || auth.identity->refresh_token.empty()) return std::nullopt;
  return auth.identity->token;
}

// A token without the claim gives false, not an error, so it leads to a refresh like a token that
// lacks the workspace.
Result<bool> Lists(const std::string& token, const std::string& workspace) {
  TQ_ASSIGN_OR_RETURN(auto claims, ::tq::utils::jwt::NewClaimsFromRawToken(token));
  auto workspaces = claims.GetStringSlice("tq_workspaces");
  return workspaces &&
         std::find(workspaces->begin(), workspaces->end(), workspace) != workspaces->end();
}

}  // namespace

Result<void> EnsureTokenWorkspace(Factory& f, const apis::core::v1alpha1::WorkspaceKey& workspace) {
  const std::string& ws = workspace;
  auto token = RefreshableToken(f);
  if (!token) return Ok();
  TQ_ASSIGN_OR_RETURN(bool listed, Lists(*token, ws));
  if (listed) return Ok();
  TQ_TRY(f.Client().RefreshIdentity());
  // The local copy still holds the old token, so the profile must be read again.
  token = RefreshableToken(f);
  if (!token) return Ok();
  TQ_ASSIGN_OR_RETURN(listed, Lists(*token, ws));
  if (listed) return Ok();
  return Errorf("you are not present in the requested workspace: {}", ws);
}

}  // namespace tq::cmd::utils
