// The Google Cloud Storage getter ("gcs::" sources and the detected
// www.googleapis.com/storage/v1/bucket/path and storage.googleapis.com/bucket/path
// forms), over the JSON API: an archive object is downloaded (alt=media)
// and unpacked; any other path is a folder whose objects are listed and
// fetched one by one. The token is GOOGLE_OAUTH_ACCESS_TOKEN, else the
// application-default credentials (read-only storage scope). Another host
// than googleapis.com is taken as the API's endpoint (an emulator).
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "lib/base/strings.h"
#include "lib/gcp/auth.h"
#include "lib/getter/internal.h"
#include "lib/http/url.h"
#include "lib/os/env.h"

namespace tq::getter::internal {
namespace {

constexpr char kReadOnlyScope[] = "https://www.googleapis.com/auth/devstorage.read_only";

// The endpoint is scheme and host without a trailing slash, so API paths can be appended to it.
// Bucket and path stay as they stand in the URL and are escaped only when a request is built.
struct GcsSource {
  std::string endpoint, bucket, path;
};

Result<GcsSource> ParseGcs(const std::string& url) {
  size_t k = url.find("://");
  std::string rest = url.substr(k + 3);
  std::string host(strings::Cut(rest, "/").before);
  std::string path(strings::Cut(rest, "/").after);
  GcsSource g;
  g.endpoint = host.ends_with("googleapis.com") ? "https://storage.googleapis.com"
                                                : url.substr(0, k + 3) + host;
  if (path.starts_with("storage/v1/")) path = path.substr(std::string_view("storage/v1/").size());
  auto c = strings::Cut(path, "/");
  g.bucket = std::string(c.before);
  g.path = std::string(c.after);
  // A bucket alone leaves the path empty and is refused, so a whole bucket cannot be fetched.
  if (g.bucket.empty() || g.path.empty()) return Errorf("URL is not a valid GCS URL: {}", url);
  return g;
}

}  // namespace

Result<void> GetGcs(const Request& req, const std::string& src) {
  auto [url, query] = SplitQuery(src);
  TQ_ASSIGN_OR_RETURN(GcsSource g, ParseGcs(url));
  std::string authorization;
  // An empty variable counts as unset. The authorization is worked out once, and every listing
  // page and download below sends the same value.
  if (auto t = os::LookupEnv("GOOGLE_OAUTH_ACCESS_TOKEN"); t && !t->empty()) {
    authorization = "Bearer " + *t;
  } else {
    gcp::FindOptions o;
    o.scopes = {kReadOnlyScope};
    TQ_ASSIGN_OR_RETURN(auto creds, gcp::FindDefaultCredentials(req.ctx, o));
    TQ_ASSIGN_OR_RETURN(auto token, creds.token_source->GetToken(req.ctx));
    authorization = token.AuthorizationValue();
  }
  // Turns any status but 200 into an error, so callers read only successful bodies. The message
  // names the source asked for, even when the request was for a listed object below it.
  auto call = [&](const std::string& path) -> Result<http::Response> {
    http::Request r;
    r.url = g.endpoint + path;
    r.context = req.ctx;
    r.headers.Set("Authorization", authorization);
    auto resp = DownloadClient().Do(r);
    if (!resp) return resp.error().Wrap(fmt::format("fetching gs://{}/{}", g.bucket, g.path));
    if (resp->status != 200) {
      // Parsing without exceptions gives a discarded value for a body that is not JSON; that is no
      // object, so the error then carries the status alone.
      auto doc = nlohmann::json::parse(resp->body, nullptr, false);
      std::string why;
      if (doc.is_object() && doc.contains("error") && doc["error"].is_object()) {
        why = ": " + doc["error"].value("message", "");
      }
      return Errorf("fetching gs://{}/{}: status {}{}", g.bucket, g.path, resp->status, why);
    }
    return resp;
  };
  auto object = [&](const std::string& name) {
    return call(fmt::format("/storage/v1/b/{}/o/{}?alt=media", http::PathEscape(g.bucket),
                            http::PathEscape(name)));
  };
  std::string archive = ArchiveKind(g.path, QueryParam(query, "archive"));
  if (!archive.empty()) {
    TQ_ASSIGN_OR_RETURN(auto resp, object(g.path));
    return UnpackDownload(req, resp.body, archive);
  }
  // Exactly one slash ends the prefix: "plain" and "plain/" both list "plain/", which keeps out a
  // sibling such as "plainer/x.tf".
  std::string prefix(strings::TrimRight(g.path, "/"));
  std::vector<std::string> names;
  std::string page;
  // The first request has no page token; each later one sends the token of the page before, until
  // a page has none. All names are gathered before the first download.
  do {
    std::string path = fmt::format("/storage/v1/b/{}/o?prefix={}", http::PathEscape(g.bucket),
                                   http::QueryEscape(prefix + "/"));
    if (!page.empty()) path += "&pageToken=" + http::QueryEscape(page);
    TQ_ASSIGN_OR_RETURN(auto resp, call(path));
    auto doc = nlohmann::json::parse(resp.body, nullptr, false);
    if (!doc.is_object()) return Errorf("GCS listing is not a JSON object");
    // A page without "items" counts as empty and does not end the listing while it still has a
    // token.
    for (const auto& item : doc.value("items", nlohmann::json::array())) {
      if (item.is_object() && item.contains("name")) names.push_back(item.value("name", ""));
    }
    page = doc.value("nextPageToken", "");
  } while (!page.empty());
  if (names.empty()) return Errorf("no objects under gs://{}/{}", g.bucket, prefix);
  for (const std::string& name : names) {
    if (name.ends_with("/")) continue;
    TQ_ASSIGN_OR_RETURN(auto resp, object(name));
    TQ_TRY(WriteFolderObject(req, prefix, name, resp.body));
  }
  return Ok();
}

}  // namespace tq::getter::internal
