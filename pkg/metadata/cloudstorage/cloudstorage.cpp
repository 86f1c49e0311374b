/*
 * Fetches the Kubernetes version feed for one cloud and turns its JSON into per-region version
 * entries. GetKubernetesDetails builds the address, makes the request and hands a 200 body to
 * ParseKubernetesVersionsFile, which decodes entry by entry and gives up at the first malformed
 * one. ToVersionList then marks a region's entries for one release line. The base location is the
 * only shared state, and a mutex guards it.
 */
#include "pkg/metadata/cloudstorage/cloudstorage.h"

#include <algorithm>
#include <mutex>

#include "lib/base/strings.h"
#include "lib/http/client.h"
#include "lib/json/value.h"

namespace tq::metadata::cloudstorage {
namespace {

std::mutex& LocationMu() {
  // Allocated once and not deleted, so it stays usable while other static objects are destroyed at
  // exit. Location() works the same way.
  static std::mutex* mu = new std::mutex();
  return *mu;
}
// Returns a reference to the shared string, so the caller must hold LocationMu() for as long as it
// uses it.
std::string& Location() {
  static std::string* loc = new std::string("https://storage.googleapis.com/tessary-upgrade-data");
  return *loc;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF, which a plain char can hold for non-ASCII bytes.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

Result<std::vector<std::string>> Lines(const json::Value& v, std::string_view field) {
  std::vector<std::string> out;
  // A null list counts as empty; any other non-array is an error, as is a null inside the array.
  if (v.is_null()) return out;
  if (!v.is_array()) return Errorf("json: cannot unmarshal {} into field {}", v.type_name(), field);
  for (const auto& e : v) {
    if (!e.is_string())
      return Errorf("json: cannot unmarshal {} into field {}", e.type_name(), field);
    out.push_back(e.get<std::string>());
  }
  return out;
}

Result<Version> DecodeVersion(const json::Value& v) {
  if (!v.is_object())
    return Errorf("json: cannot unmarshal {} into a version entry", v.type_name());
  Version out;
  for (const auto& [key, value] : v.items()) {
    // The lowered copy is used only for matching; error texts quote the key as the document spells
    // it. Unknown keys are skipped, so the feed can gain fields. If two spellings of one key
    // occur, the one visited last wins.
    std::string k = Lower(key);
    if (k == "version" || k == "releasenotesurl") {
      if (value.is_null()) continue;
      if (!value.is_string())
        return Errorf("json: cannot unmarshal {} into field {}", value.type_name(), key);
      (k == "version" ? out.version : out.release_notes_url) = value.get<std::string>();
    } else if (k == "supported") {
      TQ_ASSIGN_OR_RETURN(out.supported, Lines(value, key));
    } else if (k == "default") {
      TQ_ASSIGN_OR_RETURN(out.default_, Lines(value, key));
    }
  }
  return out;
}

bool Contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

std::vector<apiserver::types::KubernetesVersion> ToVersionList(const Versions& versions,
                                                               std::string_view release_line) {
  std::vector<apiserver::types::KubernetesVersion> out;
  for (const auto& v : versions) {
    // Release lines are compared as whole strings, so "2.3" does not match "2.3.1". An entry can
    // be a default without being listed as supported, since the two lists are checked separately.
    out.push_back({.version = v.version,
                   .supported = Contains(v.supported, release_line),
                   .default_ = Contains(v.default_, release_line)});
  }
  return out;
}

Result<Feed> ParseKubernetesVersionsFile(std::string_view bytes) {
  // The last argument turns exceptions off, so bad input comes back as a discarded value and is
  // reported as a Result.
  json::Value doc = json::Value::parse(bytes, nullptr, false);
  if (doc.is_discarded()) return Error("invalid JSON").Wrap("unable to unmarshal version data");
  Feed feed;
  // A document that is just null gives an empty feed, not an error.
  if (doc.is_null()) return feed;
  if (!doc.is_object()) {
    return Errorf("json: cannot unmarshal {} into a map of regions", doc.type_name())
        .Wrap("unable to unmarshal version data");
  }
  for (const auto& [region, list] : doc.items()) {
    Versions versions;
    // A null region skips decoding but is still stored below with no versions, so it can be told
    // apart from an absent region.
    if (!list.is_null()) {
      if (!list.is_array()) {
        return Errorf("json: cannot unmarshal {} into the versions of {}", list.type_name(), region)
            .Wrap("unable to unmarshal version data");
      }
      for (const auto& e : list) {
        auto v = DecodeVersion(e);
        if (!v) return v.error().Wrap("unable to unmarshal version data");
        versions.push_back(std::move(*v));
      }
    }
    feed[region] = std::move(versions);
  }
  return feed;
}

std::string BaseLocation() {
  // The string is copied before the lock is released, so a concurrent SetBaseLocation cannot
  // change what the caller holds.
  std::lock_guard lock(LocationMu());
  return Location();
}

void SetBaseLocation(std::string location) {
  std::lock_guard lock(LocationMu());
  Location() = std::move(location);
}

Result<Feed> GetKubernetesDetails(const Context& ctx, std::string_view cloud,
                                  const FetchOptions& options) {
  std::string base = options.base_location.empty() ? BaseLocation() : options.base_location;
  std::string url = base + "/" + std::string(cloud) + "-kubeversions.json";
  http::ClientOptions co;
  co.timeout = options.timeout;
  co.max_body_bytes = options.max_body_bytes;
  co.extra_ca_pem = options.extra_ca_pem;
  http::Client client(co);
  http::Request req;
  req.url = url;
  req.context = ctx;
  auto resp = client.Do(req);
  if (!resp) return Errorf("error getting JSON from URL '{}': {}", url, resp.error().Text());
  // Only 200 counts as success; another 2xx status is reported as a failure too.
  if (resp->status != 200) {
    std::string status = resp->status_line;
    // Drops the protocol part: "HTTP/1.1 404 Not Found" becomes "404 Not Found", and the message
    // ends in "status: 404 Not Found (404)".
    if (auto sp = status.find(' '); sp != std::string::npos) status = status.substr(sp + 1);
    while (!status.empty() && (status.back() == '\r' || status.back() == '\n')) status.pop_back();
    return Errorf("failed to retrieve kubernetes version metadata feed from {} - status: {} ({})",
                  url, status, resp->status);
  }
  return ParseKubernetesVersionsFile(resp->body);
}

}  // namespace tq::metadata::cloudstorage
