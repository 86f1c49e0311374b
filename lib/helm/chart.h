// Charts: the files of a chart, its metadata, default values and
// sub-charts, loaded from memory, a directory or a .tgz archive. Entries
// that would leave the chart (absolute paths, "..", links pointing outside)
// are refused.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/base/result.h"
#include "lib/json/value.h"

namespace tq::helm {

// One file of a chart: its path inside the chart with "/" separators.
struct File {
  std::string name;
  std::string data;
};

struct Dependency {
  std::string name;
  std::string version;
  std::string repository;
  std::string condition;
  std::vector<std::string> tags;
  bool enabled = true;
  std::string alias;
  // `import-values` as written: "name" (from the sub-chart's exports) or
  // {child, parent} tables. Once imported, each entry as a {child, parent}
  // table (what .Chart.Dependencies shows).
  json::Value import_values;
};

struct Chart {
  // Chart.yaml as read (the record stored with releases); `name`,
  // `version`, `apiVersion`, `appVersion`, `type` and `dependencies` are
  // also read into the fields below.
  json::Value metadata = json::Value::object();
  std::string name, version, api_version, app_version, type;
  std::vector<Dependency> dependencies;
  json::Value lock;                            // Chart.lock, or null
  std::vector<File> templates;                 // templates/...
  json::Value values = json::Value::object();  // values.yaml
  std::string schema;                          // values.schema.json
  std::vector<File> files;                     // everything else
  std::vector<File> raw;                       // every file, as loaded
  std::vector<std::shared_ptr<Chart>> subcharts;
  const Chart* parent = nullptr;

  bool IsRoot() const { return parent == nullptr; }
  // "top/charts/sub" for a sub-chart, the name for the top chart.
  std::string FullPath() const;
  // The files under crds/ ending in .yaml, .yml or .json, of this chart and
  // its sub-charts.
  std::vector<File> CRDFiles() const;
  // A deep copy (sub-charts copied too, parents re-pointed).
  std::shared_ptr<Chart> Clone() const;
};

// Loads a chart from its files (names relative to the chart's root).
Result<std::shared_ptr<Chart>> LoadFiles(std::vector<File> files);
// A directory or a .tgz archive (chosen by what `path` is).
Result<std::shared_ptr<Chart>> Load(const std::string& path);
Result<std::shared_ptr<Chart>> LoadDir(const std::string& dir);
// A gzipped tar whose entries sit under one top directory.
Result<std::shared_ptr<Chart>> LoadArchive(const std::string& file);
Result<std::shared_ptr<Chart>> LoadArchiveData(std::string_view data);

// The archive limits of the engine: the whole chart and one file.
inline constexpr int64_t kMaxDecompressedChartSize = 100 * 1024 * 1024;
inline constexpr int64_t kMaxDecompressedFileSize = 5 * 1024 * 1024;

}  // namespace tq::helm
