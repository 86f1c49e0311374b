// Cloud access as the onboarding commands use it:
//   GET  cloudaccess/meta/<cloud>: the seeded metadata of the cloud, else
//        one with empty role and feature lists
//   GET  workspaces/<ws>/cloudaccessconfigs/<name>/iam?features=..: the
//        stored config and the seeded IAM of its cloud for those features
//   POST cloudaccess/iam: the same for a config described by the body,
//        which must carry every key of the request (400 otherwise)
//   GET  cloudaccess/managedaccounts?provider=: the configs of every
//        workspace whose status.providerStatus.type is "managed", of that
//        cloud unless the value is empty
// Seeding: {"cloudaccess": {"meta": {"<cloud>": {..}}, "iam": {"<cloud>": {..}}}}
// where an IAM entry is the cloud's part of the answer ("aws", "azure" or
// "gcp" record).
#include "testing/platform/state.h"

namespace tq::testing::platform {
namespace {

// The config built by PreviewIam and the managed account list carry this version. ConfigIam
// returns the stored config with whatever version it holds.
constexpr const char* kApiVersion = "cloudaccess.corvane.io/v2beta1";

// Gives the string at a dotted path such as "spec.cloud". A missing field and one that is not a
// string both give "", so callers can't tell them apart. The lookup runs on a copy, which keeps
// the stored object out of reach of changes.
std::string Text(const JsonDoc& obj, std::string_view path) {
  JsonDoc copy = obj;
  JsonDoc* f = FieldAt(copy, path, false);
  return f != nullptr && f->is_string() ? f->get<std::string>() : "";
}

// A seeded entry is returned whole: fields it lacks are not filled in from the default below.
// Without seeding, "meta" is null here and the is_object test leads to that default.
JsonDoc Meta(PlatformServer::Impl& s, const std::string& cloud) {
  const JsonDoc& seeded = s.cloud_access["meta"];
  if (seeded.is_object() && seeded.contains(cloud)) return seeded[cloud];
  // An explicit array, because a default JsonDoc would be sent as null and not as [].
  JsonDoc none = JsonDoc::array();
  return JsonDoc{{"name", cloud},         {"credentialFields", none},
                 {"accountRoles", none},  {"orgRoles", none},
                 {"orgExtraRoles", none}, {"sharedFeatures", none},
                 {"orgFeatures", none},   {"providerInfo", JsonDoc::object()}};
}

// Builds the "iam" half of both IAM answers. For cloud "aws" and features ["DNS"] the result has
// provider "aws", features ["DNS"] and, when seeded, an "aws" record with the same features.
// Without a seed for the cloud that record is absent.
JsonDoc Iam(PlatformServer::Impl& s, const std::string& name, const std::string& cloud,
            const JsonDoc& features) {
  JsonDoc iam{{"name", name}, {"provider", cloud}, {"features", features}};
  const JsonDoc& seeded = s.cloud_access["iam"];
  if (seeded.is_object() && seeded.contains(cloud)) {
    // Copied so that the features of one request don't end up in the seed and show in later
    // answers.
    JsonDoc part = seeded[cloud];
    // A seeded part that is an array, string or number goes out unchanged, since setting a key on
    // it would throw.
    if (part.is_object()) part["features"] = features;
    iam[cloud] = part;
  }
  return iam;
}

// Each "features" parameter becomes one entry, duplicates included. A request without the
// parameter gives [].
JsonDoc Features(const RecordedRequest& r) {
  JsonDoc out = JsonDoc::array();
  auto [from, to] = r.params.equal_range("features");
  for (auto it = from; it != to; ++it) out.push_back(it->second);
  return out;
}

// The path is matched before the method: a foreign path yields nullopt, leaving the request to
// other routes, while a wrong method on this path is answered with 405.
std::optional<Answer> ConfigIam(PlatformServer::Impl& s, const ApiRequest& req) {
  if (req.workspace.empty() || req.rest.size() != 3 || req.rest[0] != "cloudaccessconfigs" ||
      req.rest[2] != "iam") {
    return std::nullopt;
  }
  if (req.r.method != "GET") return ErrorAnswer(405, "", req.r.method);
  auto it = s.objects.find({"cloudaccessconfigs", req.workspace, req.rest[1]});
  if (it == s.objects.end()) {
    return ErrorAnswer(404, fmt::format("cloudaccessconfigs \"{}\" not found", req.rest[1]),
                       req.r.method);
  }
  const JsonDoc& config = it->second;
  // The cloud comes from the stored spec.cloud, not from the request. A config without it gets
  // provider "".
  return JsonAnswer(
      200, JsonDoc{{"cloudAccessConfig", config},
                   {"iam", Iam(s, req.rest[1], Text(config, "spec.cloud"), Features(req.r))}});
}

// Answers in the shape of ConfigIam, but the config is made from the body and is not added to
// s.objects.
std::optional<Answer> PreviewIam(PlatformServer::Impl& s, const ApiRequest& req) {
  if (req.parts.size() != 2 || req.parts[0] != "cloudaccess" || req.parts[1] != "iam") {
    return std::nullopt;
  }
  if (req.r.method != "POST") return ErrorAnswer(405, "", req.r.method);
  // Parsing without exceptions turns malformed text into a discarded value, which is no object and
  // so gets the 400 below.
  JsonDoc body = JsonDoc::parse(req.r.body, nullptr, false);
  if (!body.is_object()) return ErrorAnswer(400, "request body is not an object", "POST");
  // Only presence counts: a key with the value null passes. The error names the first missing key
  // in this order.
  for (const char* key : {"name", "workspace", "provider", "roleNameOverrides", "defaultRegion",
                          "identifier", "orgIdentifier", "features", "stage"}) {
    if (!body.contains(key)) {
      return ErrorAnswer(400, fmt::format("request lacks \"{}\"", key), "POST");
    }
  }
  // A name or provider of another type is read as "" and not refused.
  std::string name = body["name"].is_string() ? body["name"].get<std::string>() : "";
  std::string cloud = body["provider"].is_string() ? body["provider"].get<std::string>() : "";
  std::string ws;
  // The workspace may be an object with a name or a plain string: {"name": "dev"} and "dev" both
  // lead to the namespace "ws-dev".
  if (body["workspace"].is_object()) ws = body["workspace"].value("name", "");
  if (body["workspace"].is_string()) ws = body["workspace"].get<std::string>();
  JsonDoc features = body["features"].is_array() ? body["features"] : JsonDoc::array();
  JsonDoc spec{{"name", name},
               {"cloud", cloud},
               {"identifier", body["identifier"]},
               {"orgIdentifier", body["orgIdentifier"]},
               {"defaultRegion", body["defaultRegion"]},
               {"stage", body["stage"]},
               {"features", features}};
  JsonDoc config{{"apiVersion", kApiVersion},
                 {"kind", "CloudAccessConfig"},
                 {"metadata", {{"name", name}, {"namespace", "ws-" + ws}}},
                 {"spec", spec}};
  return JsonAnswer(200,
                    JsonDoc{{"cloudAccessConfig", config}, {"iam", Iam(s, name, cloud, features)}});
}

std::optional<Answer> CloudAccess(PlatformServer::Impl& s, const ApiRequest& req) {
  // The size check comes first because parts[1] is read below.
  if (req.parts.size() < 2 || req.parts[0] != "cloudaccess") return std::nullopt;
  if (req.parts.size() == 3 && req.parts[1] == "meta") {
    if (req.r.method != "GET") return ErrorAnswer(405, "", req.r.method);
    return JsonAnswer(200, Meta(s, req.parts[2]));
  }
  if (req.parts.size() == 2 && req.parts[1] == "managedaccounts") {
    if (req.r.method != "GET") return ErrorAnswer(405, "", req.r.method);
    std::string provider = req.r.Param("provider");
    JsonDoc items = JsonDoc::array();
    // Keys start with the resource name, followed by workspace and object name. Looking at the
    // first part alone gathers configs from every workspace.
    for (const auto& [key, obj] : s.objects) {
      if (std::get<0>(key) != "cloudaccessconfigs") continue;
      if (Text(obj, "status.providerStatus.type") != "managed") continue;
      if (!provider.empty() && Text(obj, "spec.cloud") != provider) continue;
      items.push_back(obj);
    }
    return JsonAnswer(200, JsonDoc{{"apiVersion", kApiVersion},
                                   {"kind", "ManagedCloudAccountList"},
                                   {"metadata", JsonDoc::object()},
                                   {"items", items}});
  }
  return std::nullopt;
}

}  // namespace

// The three handlers match different paths, so their order among themselves does not matter.
void RegisterCloudAccessRoutes(std::vector<PlatformServer::Impl::Route>& routes) {
  routes.push_back(ConfigIam);
  routes.push_back(PreviewIam);
  routes.push_back(CloudAccess);
}

}  // namespace tq::testing::platform
