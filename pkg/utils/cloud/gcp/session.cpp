/*
 * Turns three kinds of input into the same `Credentials` value: a session held by a provider, a
 * service-account key, or an existing session that impersonates an account. The key and
 * impersonation paths both put the new token source into `TokenSource` and, as the last option,
 * into `AuthOptions`, so clients built from either one use the same tokens. An error from any step
 * is returned at once, with no partial session.
 */
#include "pkg/utils/cloud/gcp/session.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "lib/gcp/iampolicy.h"
#include "pkg/utils/cloud/gcp/serviceaccounts.h"

namespace tq::utils::cloud::gcp {
namespace {

std::string TypeName(const std::type_info& t) {
  int status = 0;
  // With a null buffer the demangler allocates the name with malloc, so it is copied into `out`
  // before being freed; on failure the mangled name is used.
  char* name = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name != nullptr ? name : t.name();
  std::free(name);
  return out;
}

}  // namespace

const std::vector<std::string>& SessionScopes() {
  static const std::vector<std::string> kScopes = {
      "https://www.googleapis.com/auth/cloud-platform",
      "https://www.googleapis.com/auth/userinfo.email",
      "https://www.googleapis.com/auth/siteverification"};
  return kScopes;
}

Result<Credentials> GetGCPSession(const Context& ctx, common::CloudAccessSessionProvider& provider,
                                  std::string_view namespace_, std::string_view name,
                                  const common::CloudAccessRole& role,
                                  const std::vector<common::CloudAccessSessionOptionFunc>& opts) {
  TQ_ASSIGN_OR_RETURN(std::any got, provider.GetProviderSession(ctx, namespace_, name, role, opts));
  // The pointer form of any_cast gives null on a type mismatch instead of throwing. A null
  // shared_ptr falls through to the error as well, and an empty any is reported as type void.
  if (const auto* c = std::any_cast<Credentials>(&got)) return *c;
  if (const auto* p = std::any_cast<std::shared_ptr<Credentials>>(&got); p && *p) return **p;
  return Errorf("invalid session type {} returned", TypeName(got.type()));
}

Result<Credentials> CredentialsFromServiceAccountKey(std::string project, std::string_view key_json,
                                                     const ClientOptions& extra) {
  // `extra` is used twice: here for the transport and environment of the key's credentials, later
  // as the base of `AuthOptions`.
  gcplib::Settings settings = gcplib::ApplyOptions(extra);
  TQ_ASSIGN_OR_RETURN(
      gcplib::Credentials creds,
      gcplib::CredentialsFromJSON(key_json, SessionScopes(), {settings.http, settings.env}));
  Credentials c;
  c.Project = std::move(project);
  c.TokenSource = creds.token_source;
  c.AuthOptions = extra;
  c.AuthOptions.push_back(gcplib::WithTokenSource(c.TokenSource));
  TQ_ASSIGN_OR_RETURN(c.ServiceAccountEmail,
                      GetServiceAccountKeyAttribute(key_json, "client_email"));
  return c;
}

Result<Credentials> ImpersonateServiceAccount(const Context& ctx, const Credentials& base,
                                              const std::string& email,
                                              const ClientOptions& extra) {
  // The call is made as `base`; `extra` shapes only the resulting session.
  TQ_ASSIGN_OR_RETURN(gcplib::Service svc,
                      gcplib::Service::New(ctx, gcplib::kIAMCredentials, base.AuthOptions));
  TQ_ASSIGN_OR_RETURN(gcplib::Token token,
                      gcplib::GenerateAccessToken(svc, ctx, email, SessionScopes()));
  Credentials c;
  c.Project = base.Project;
  c.TokenSource = gcplib::StaticTokenSource(std::move(token));
  c.AuthOptions = extra;
  c.AuthOptions.push_back(gcplib::WithTokenSource(c.TokenSource));
  c.ServiceAccountEmail = email;
  return c;
}

}  // namespace tq::utils::cloud::gcp
