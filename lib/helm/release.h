// Release records as the chart tool's version 3 stores them, and the
// manifests of a render split, sorted by kind and parted into hooks.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/helm/chart.h"
#include "lib/json/value.h"

namespace tq::helm {

// Release states, as stored.
inline constexpr std::string_view kStatusUnknown = "unknown";
inline constexpr std::string_view kStatusDeployed = "deployed";
inline constexpr std::string_view kStatusUninstalled = "uninstalled";
inline constexpr std::string_view kStatusSuperseded = "superseded";
inline constexpr std::string_view kStatusFailed = "failed";
inline constexpr std::string_view kStatusUninstalling = "uninstalling";
inline constexpr std::string_view kStatusPendingInstall = "pending-install";
inline constexpr std::string_view kStatusPendingUpgrade = "pending-upgrade";
inline constexpr std::string_view kStatusPendingRollback = "pending-rollback";
bool IsPending(std::string_view status);

struct HookExecution {
  std::string started_at, completed_at;  // RFC 3339 with nanoseconds; "" when unset
  std::string phase;                     // Running, Succeeded, Failed, Unknown
};

struct Hook {
  std::string name, kind, path, manifest;
  std::vector<std::string> events;  // "pre-install", ...
  HookExecution last_run;
  int weight = 0;
  std::vector<std::string> delete_policies;  // before-hook-creation, hook-succeeded, hook-failed
};

struct Info {
  std::string first_deployed, last_deployed, deleted;
  std::string description;
  std::string status = std::string(kStatusUnknown);
  std::string notes;
};

struct Release {
  std::string name;
  Info info;
  // The chart as stored: metadata, lock, templates, values, schema, files
  // (sub-charts are not stored, as in the tool).
  std::shared_ptr<Chart> chart;
  json::Value config = json::Value::object();  // the values the user gave
  std::string manifest;
  std::vector<Hook> hooks;
  int version = 0;
  std::string namespace_;
  std::map<std::string, std::string> labels;  // custom labels (not in the JSON)

  std::string ChartVersion() const { return chart ? chart->version : std::string(); }
};

json::Value ReleaseToJson(const Release& r);
Result<Release> ReleaseFromJson(const json::Value& v);
// base64(gzip(JSON)), as the Secret and ConfigMap drivers store a release.
Result<std::string> EncodeRelease(const Release& r);
// Also reads records that are not compressed.
Result<Release> DecodeRelease(std::string_view data);

// One document of a render.
struct Manifest {
  std::string name;  // the template it came from
  std::string content;
  std::string kind, api_version, metadata_name;
};

// Documents of a multi-document text: split at "---" lines, trimmed, empty
// ones dropped ("manifest-N" in order).
std::vector<std::string> SplitManifests(std::string_view text);

enum class SortOrder { kInstall, kUninstall };
struct SortedManifests {
  std::vector<Hook> hooks;
  std::vector<Manifest> generic;
};
// Files by name, partials and empty files skipped; documents with a hook
// annotation become hooks (unknown hook kinds are dropped), the rest are
// sorted by kind.
Result<SortedManifests> SortManifests(const std::map<std::string, std::string>& files,
                                      SortOrder order);
void SortByKind(std::vector<Manifest>& m, SortOrder order);
// The current time as the records write it (RFC 3339, nanoseconds, local zone).
std::string NowText(TimePoint now);

}  // namespace tq::helm
