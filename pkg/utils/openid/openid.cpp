/*
 * Talks to an OpenID Connect provider over HTTP: one call fetches the discovery document and
 * returns its issuer, the other trades a refresh token for new tokens. Both build a request, tie
 * it to the caller's context with WithContext, send it through a given or default client, accept
 * nothing but status 200 and decode the body as JSON. A failed send or decode comes back as an
 * error, and nothing is kept between calls.
 */
#include "pkg/utils/openid/openid.h"

#include "lib/base/gofmt.h"
#include "lib/base/strings.h"
#include "lib/http/url.h"
#include "pkg/utils/httputils/httputils.h"

namespace tq::utils::openid {
namespace {

// ResolveIssuerURL decodes the whole record but hands back only the issuer.
struct DiscoveryDocument {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string jwks_uri;
  std::string userinfo_endpoint;
  std::vector<std::string> id_token_signing_alg_values_supported;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("issuer", &DiscoveryDocument::issuer),
                   json::Req("authorization_endpoint", &DiscoveryDocument::authorization_endpoint),
                   json::Req("token_endpoint", &DiscoveryDocument::token_endpoint),
                   json::Req("jwks_uri", &DiscoveryDocument::jwks_uri),
                   json::Req("userinfo_endpoint", &DiscoveryDocument::userinfo_endpoint),
                   json::Req("id_token_signing_alg_values_supported",
                             &DiscoveryDocument::id_token_signing_alg_values_supported)};
};

// An empty answer means the code is not in this table; StatusText relies on that to choose its
// fallback form.
std::string_view ReasonPhrase(int code) {
  switch (code) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

// The media type of a Content-Type value: lower case, parameters dropped.
std::string MediaType(std::string_view content_type) {
  // Without a ';' find gives npos and substr keeps the whole value. "Application/JSON;
  // charset=utf-8" becomes "application/json".
  std::string_view t = content_type.substr(0, content_type.find(';'));
  return strings::ToLower(strings::Trim(t, " \t"));
}

http::Request WithContext(http::Request req, const Context& ctx) {
  // The context is captured by value, so the callback does not hang on the caller's reference
  // after this function returns.
  req.cancelled = [ctx] { return ctx.IsDone(); };
  return req;
}

}  // namespace

// Prefers the server's own wording: "HTTP/1.1 404 Not Found" loses everything through the first
// space and gives "404 Not Found". When the line is missing or has no reason, the text is built
// from the numeric status instead.
std::string StatusText(const http::Response& response) {
  std::string_view line = response.status_line;
  size_t sp = line.find(' ');
  std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
  while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n' || rest.back() == ' ')) {
    rest.remove_suffix(1);
  }
  std::string code = std::to_string(response.status);
  // The rest must start with the same code and hold something after it. A bare "404" fails the
  // size test and gets its reason from the table.
  if (rest.size() > code.size() && rest.starts_with(code + " ")) return std::string(rest);
  std::string_view reason = ReasonPhrase(response.status);
  // A code outside the table, such as 299, gives "299 status code 299".
  return reason.empty() ? code + " status code " + code : code + " " + std::string(reason);
}

Result<std::string> ResolveIssuerURL(const Context& ctx, std::string_view provider_url) {
  return ResolveIssuerURL(ctx, provider_url, httputils::DefaultClient());
}

Result<std::string> ResolveIssuerURL(const Context& ctx, std::string_view provider_url,
                                     const http::Client& client) {
  std::string url(provider_url);
  // One trailing slash is dropped, so that joining the path does not produce a double slash.
  if (!url.empty() && url.back() == '/') url.pop_back();
  url += "/.well-known/openid-configuration";
  http::Request req;
  req.method = "GET";
  req.url = url;
  TQ_ASSIGN_OR_RETURN(http::Response resp, client.Do(WithContext(std::move(req), ctx)));
  // The body goes into the error, since a provider often explains the failure there.
  if (resp.status != 200) return Errorf("{}: {}", StatusText(resp), resp.body);
  auto doc = json::DecodeAs<DiscoveryDocument>(resp.body);
  // The content type is looked at only after decoding has failed, to word the error. A valid
  // document sent under another type is still accepted.
  if (!doc) {
    std::string content_type = resp.headers.Value("Content-Type");
    std::string inner =
        MediaType(content_type) == "application/json"
            ? fmt::format(
                  "got Content-Type = application/json, but could not unmarshal as JSON: {}",
                  doc.error().Text())
            : fmt::format("expected Content-Type = application/json, got {}: {}",
                          Quote(content_type), doc.error().Text());
    return Errorf("oidc: failed to decode provider discovery object: {}", inner);
  }
  return doc->issuer;
}

Result<RefreshResponse> TokenRefresher::RefreshToken(const Context& ctx,
                                                     std::string_view refresh_token,
                                                     std::string_view token_url,
                                                     std::string_view client_id,
                                                     std::string_view client_secret) const {
  // The client is borrowed, not owned: one given to the constructor must outlive this refresher.
  const http::Client& client = client_ ? *client_ : httputils::DefaultClient();
  // Client id and secret travel as form fields in the body, not in an Authorization header or the
  // URL.
  http::QueryValues form{{"client_id", {std::string(client_id)}},
                         {"client_secret", {std::string(client_secret)}},
                         {"grant_type", {"refresh_token"}},
                         {"refresh_token", {std::string(refresh_token)}}};
  http::Request req;
  req.method = "POST";
  req.url = std::string(token_url);
  req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  req.body = http::EncodeQuery(form);
  TQ_ASSIGN_OR_RETURN(http::Response resp, client.Do(WithContext(std::move(req), ctx)));
  if (resp.status != 200) {
    // Unlike the discovery error, this one carries only the numeric status and leaves the body
    // out.
    return Errorf("unexpected response from the token endpoint: {}", resp.status);
  }
  // The first JSON value of the body; extra data after it is ignored.
  json::Reader reader(resp.body);
  json::Decoder decoder(reader, {});
  RefreshResponse out;
  TQ_TRY(json::DecodeFrom(decoder, out));
  return out;
}

}  // namespace tq::utils::openid
