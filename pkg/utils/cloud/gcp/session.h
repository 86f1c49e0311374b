// GCP sessions of the cloud layer: the `Credentials` value every GCP
// operation starts from, taken from a cloud access session provider or
// built from a service-account key and, when asked, by impersonation.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/gcp/auth.h"
#include "lib/gcp/service.h"
#include "pkg/common/cloudaccess.h"

namespace tq::utils::cloud::gcp {

namespace gcplib = ::tq::gcp;
using ClientOptions = gcplib::ClientOptions;

// One GCP session.
struct Credentials {
  std::string Project;
  // Given unchanged to every client constructor that takes client options.
  ClientOptions AuthOptions;
  std::string ServiceAccountEmail;
  gcplib::TokenSourcePtr TokenSource;
};

// The OAuth scopes of sessions: cloud-platform, userinfo.email and
// siteverification.
const std::vector<std::string>& SessionScopes();

// The session of a cloud access config and role from the provider.
Result<Credentials> GetGCPSession(
    const Context& ctx, common::CloudAccessSessionProvider& provider, std::string_view namespace_,
    std::string_view name, const common::CloudAccessRole& role,
    const std::vector<common::CloudAccessSessionOptionFunc>& opts = {});

// A session signing in with a service-account key file (JSON): tokens for
// the session scopes, reused until they expire. `extra` options (an
// endpoint, a transport) go before the token source in AuthOptions.
Result<Credentials> CredentialsFromServiceAccountKey(std::string project, std::string_view key_json,
                                                     const ClientOptions& extra = {});

// The session acting as the service account `email`: one generateAccessToken
// call over `base`'s options for the session scopes, whose token (not
// refreshed) becomes the session's only source.
Result<Credentials> ImpersonateServiceAccount(const Context& ctx, const Credentials& base,
                                              const std::string& email,
                                              const ClientOptions& extra = {});

}  // namespace tq::utils::cloud::gcp
