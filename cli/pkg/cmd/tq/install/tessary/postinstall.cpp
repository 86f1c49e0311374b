// After the chart is up: the administrator token, the new platform's API
// and portal reached over their host names, the client profile, the cloud
// access and the identity provider.
#include <fmt/format.h>

#include <algorithm>

#include "cli/pkg/cmd/tq/cloudidentity/identity.h"
#include "cli/pkg/cmd/tq/install/infra/provider.h"
#include "cli/pkg/cmd/tq/install/tessary/manager.h"
#include "cli/pkg/cmd/utils/factory.h"
#include "cli/pkg/cmd/utils/request.h"
#include "lib/base/clock.h"
#include "lib/base/encoding.h"
#include "lib/http/client.h"
#include "lib/kube/client.h"
#include "pkg/apiserver/types/idp.h"
#include "pkg/apiserver/types/wire.h"
#include "pkg/client/client.h"
#include "pkg/client/config/config.h"
#include "pkg/common/log.h"
#include "pkg/utils/kubernetes/kubernetes.h"
#include "pkg/utils/retry/retry.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"

namespace tq::cmd::install::tessary {
namespace {

using namespace std::chrono_literals;
namespace retry = ::tq::utils::retry;
namespace kubeutil = ::tq::utils::kubernetes;

// Upper limits of the polling loops in this file, not fixed delays: a loop ends at the first good
// answer. The portal has no constant here because its caller passes the limit in.
constexpr Duration kAPIWait = 600s;
constexpr Duration kAuthWait = 300s;
constexpr Duration kIdentityWait = 300s;
// A check that hangs must not outlast its wait; one answer in 30 s is
// plenty for a health page.
constexpr std::chrono::milliseconds kCheckLimit = 30s;

}  // namespace

// Reads the administrator token from the Secret the platform chart leaves in the namespace, so the
// chart has to be deployed first. The token comes back decoded. The context is unnamed because
// nothing here waits or logs.
Result<std::string> GetAdminToken(const Context&, const kube::RestConfig& rest,
                                  const std::string& ns, const std::string& instance) {
  // The name follows the install mode: no instance gives "tessary-api", instance "blue" gives
  // "tqblue-api".
  const std::string name = instance.empty() ? "tessary-api" : "tq" + instance + "-api";
  auto client = kubeutil::NewRuntimeClient(rest);
  if (!client) return client.error().Wrap("can't create client for cluster");
  auto secret = (*client)->Get({"", "v1", "Secret"}, ns, name);
  if (!secret) return secret.error().Wrap("can't retrieve admin token secret");
  // A Secret without a data member yields an empty object here, so it falls into the missing-token
  // error below. The reference binds to the copy that value() returns and keeps it alive.
  const json::Value& data = secret->Object().value("data", json::Value::object());
  // The order of the tests matters: operator[] on a const object must not be used with an absent
  // key, and get<std::string>() throws on another type.
  if (!data.is_object() || !data.contains("TQ_ADMIN_TOKEN") ||
      !data["TQ_ADMIN_TOKEN"].is_string()) {
    return Error("no admin token available in API secret");
  }
  // Secret data is base64 in the Kubernetes API. A value that does not decode gets the same
  // message as an absent one.
  auto token = encoding::Base64Decode(data["TQ_ADMIN_TOKEN"].get<std::string>());
  if (!token) return Error("no admin token available in API secret");
  return *token;
}

// Polls the URL until it answers 200 and prints one dot for each try. A refused connection or
// another status counts as "not yet", since a server that is still starting gives both; the
// callback itself hands back no error, so a failure comes from the retry helper.
Result<void> waitForUrlWithProgress(const Context& ctx, utils::CliProgressReporter& r,
                                    const std::string& url, Duration limit) {
  http::Client client;
  Clock& clock = ctx.GetClock();
  // Read from the context's clock before the first try, so that every check can work out how much
  // of the whole wait is left.
  const auto deadline = clock.Now() + limit;
  auto w = retry::RetryWithTimeout(ctx, limit, 5s, [&]() -> Result<bool> {
    r.Printf(".");
    // A check that stalls ends with the wait, not after it.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.Now());
    http::Request req;
    req.url = url;
    // With 600 s left a check gets 30 s, with 12 s left it gets 12 s, and once the deadline has
    // passed it gets 1 ms, because a zero or negative timeout would be no usable limit. clamp
    // needs all three values in one type, hence the cast to milliseconds above.
    req.timeout = std::clamp(left, std::chrono::milliseconds(1), kCheckLimit);
    req.context = ctx;
    auto resp = client.Do(req);
    return resp && resp->status == 200;
  });
  // Ends the row of dots, on success and on failure alike, before anything else is reported.
  r.Println("");
  if (!w) return w.error().Within("error getting endpoint - " + w.error().Text());
  return Ok();
}

// Probes /healthz, which needs no token here; whether the token is accepted is settled later, in
// ensureAccess.
Result<void> waitForAPI(const Context& ctx, utils::CliProgressReporter& r,
                        const conf::TessaryOptions& o) {
  const std::string url = o.APIURL();
  r.Printf("{} Waiting for Tessary API at {}...", utils::IconWaiting, url);
  TQ_TRY(waitForUrlWithProgress(ctx, r, url + "/healthz", kAPIWait));
  r.Success("Tessary API is available");
  return Ok();
}

// Probes the portal's own address rather than a health path, so the page itself has to answer 200
// within the caller's limit.
Result<void> waitForPortal(const Context& ctx, utils::CliProgressReporter& r,
                           const conf::TessaryOptions& o, Duration limit) {
  const std::string url = o.PortalURL();
  r.Step("Checking Tessary web portal at {}...", url);
  TQ_TRY(waitForUrlWithProgress(ctx, r, url, limit));
  r.Success("Tessary web portal is available");
  return Ok();
}

// Works in three steps: the API must be healthy, then the profile is rebuilt around the new token,
// then /serverinfo is asked until it answers. If the API does not come up, the config is left as
// it was. The config is changed in memory and not written out here.
Result<apiserver::types::ServerInfo> Manager::ensureAccess(const Context& ctx,
                                                           const std::string& profile,
                                                           client::config::Config& config,
                                                           client::Interface& client,
                                                           const std::string& token) {
  if (auto w = waitForAPI(ctx, reporter_, opts_); !w) {
    return w.error().Within(
        fmt::format("unable to connect to {} - {}", opts_.APIHostname, w.error().Text()));
  }
  // A profile of the same name from an earlier install would carry the old server and token, so
  // its server and user entries go with it. They are looked up through the iterator, which erase()
  // invalidates, so erase() comes last.
  if (auto it = config.profiles.find(profile); it != config.profiles.end()) {
    config.RemoveServer(it->second.server);
    config.RemoveUserInfo(it->second.user);
    config.profiles.erase(it);
  }
  client::config::AuthInfo auth;
  auth.token = token;
  if (auto p = config.NewProfileWithAuth(profile, opts_.APIURL(), auth); !p) {
    return p.error().Wrap("no profile");
  }
  config.current_profile = profile;
  reporter_.Step(
      "Waiting for successful authentication with Tessary - this may take a few "
      "minutes...");
  // Declared outside the callback so that the answer of the successful try outlives the loop.
  apiserver::types::ServerInfo info;
  auto w = retry::RetryWithTimeout(ctx, kAuthWait, 5s, [&]() -> Result<bool> {
    auto req = utils::ClientWithEndpoint(client, "/serverinfo");
    auto got = req.Context(ctx).Result(&info).Get().Error();
    // "got" holds the outcome of the request and is true when there was no error. Every failure, a
    // refused token included, is logged at debug level and tried again until kAuthWait runs out.
    if (got) return true;
    common::Log(ctx).WithError(got.error()).Debug("failed to retrieve the serverinfo");
    reporter_.Printf(".");
    return false;
  });
  if (!w) return w.error();
  reporter_.Println("");
  // An answer proves only that some server took the token. Comparing identifiers catches a host
  // name that leads to a different installation.
  if (info.instance_identifier != opts_.InstanceIdentifier) {
    return Errorf("unexpected instance of Tessary - expected {} got {}", opts_.InstanceIdentifier,
                  info.instance_identifier);
  }
  reporter_.Success("Authenticated successfully to the Tessary API");
  return info;
}

// Gives the platform its cloud access in one of two ways. With implicit credentials the server
// makes the identity itself and this code just waits for it; otherwise the provider checks or
// creates the credential now.
Result<void> Manager::ensureManagementCRDs(const Context& ctx, client::Interface& client,
                                           infra::Provider& provider) {
  reporter_.Step("Configuring Tessary's access to cloud");
  if (provider.UseImplicitCredentials()) {
    reporter_.Step("Waiting for Tessary's cloud identity to become available...");
    auto w = retry::RetryWithTimeout(ctx, kIdentityWait, 5s, [&]() -> Result<bool> {
      auto id = cloudidentity::GetCloudIdentity(client, infra_.Cloud);
      if (!id) {
        common::Log(ctx).WithError(id.error()).Debug("failed to retrieve the cloudidentity");
        return id.error();
      }
      // A query that succeeds with an empty optional means the identity is not there yet, so the
      // polling goes on; a failed query is passed to the retry helper as an error instead.
      return id->has_value();
    });
    if (!w) {
      return w.error().Within("tessary cloud identity credential not found - " + w.error().Text());
    }
    reporter_.Success("Tessary cloud identity has been created by the server");
  } else if (auto e = provider.EnsureManagementCredentials(ctx, client, opts_.InstanceIdentifier);
             !e) {
    return Errorf("unable to check / create credential for {} - {}", infra_.Cloud,
                  e.error().Text());
  }
  reporter_.Success("Tessary cluster configuration complete");
  return Ok();
}

// Sets up the identity provider from the installer's options unless the platform already has one.
// All three values are needed: if one is empty, the step is skipped without a message and counts
// as success.
Result<void> Manager::configureIDP(client::Interface& client) {
  if (opts_.OpenIdURL.empty() || opts_.ClientID.empty() || opts_.ClientSecret.empty()) {
    return Ok();
  }
  apiserver::types::Config idp;
  auto got = utils::ClientWithEndpoint(client, "/idpconfig").Result(&idp).Get().Error();
  if (!got) return got.error().Wrap("failed to get existing IDP configuration");
  // An existing configuration wins over the options, so a repeated install does not undo changes
  // made in the user interface. This is a warning and not an error, and the install can continue.
  if (!idp.Empty()) {
    reporter_.Warn(
        "IDP already configured, the IDP configuration provided to the installer will be "
        "ignored - please amend configuration in the user interface");
    return Ok();
  }
  reporter_.Step("Configuring IDP with provided values");
  // The object fetched above is known to be empty here, so it is filled in and posted back to the
  // same endpoint.
  idp.client_id = opts_.ClientID;
  idp.server_url = opts_.OpenIdURL;
  idp.client_secret = opts_.ClientSecret;
  idp.provider = "generic";
  auto posted = utils::ClientWithEndpoint(client, "/idpconfig").Payload(idp).Post().Error();
  if (!posted) return posted.error().Wrap("failed to update IDP configuration");
  reporter_.Success("IDP configured");
  return Ok();
}

}  // namespace tq::cmd::install::tessary
