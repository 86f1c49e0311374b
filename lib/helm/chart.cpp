/*
 * Builds a tree of Chart objects from a directory or a tar archive, gzipped or plain. Load picks
 * the reader by path type; each reader gathers a flat list of files named relative to the chart
 * root, applying the path, link and size rules on the way. LoadFiles then sorts that list into
 * metadata, values, templates and other files, validates the metadata, and builds each subchart by
 * calling itself or the archive reader. Parents own their subcharts, while a subchart points back
 * with a plain pointer.
 */
#include "lib/helm/chart.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "lib/base/semver.h"
#include "lib/base/strings.h"
#include "lib/helm/internal.h"
#include "lib/yaml/yaml.h"

namespace tq::helm {

using namespace ::tq::strings;  // NOLINT
namespace {

namespace fs = std::filesystem;

// The UTF-8 byte order mark is three bytes long and would otherwise count as part of the first
// line. Shorter input is returned as it is.
std::string StripBOM(std::string s) {
  if (s.size() >= 3 && s.compare(0, 3, "\xEF\xBB\xBF") == 0) s.erase(0, 3);
  return s;
}

Result<void> ReadMetadata(Chart& c, std::string_view data) {
  auto v = yaml::ToValue(data);
  if (!v) return Error("cannot load Chart.yaml: " + v.error().Text());
  if (v->is_null()) *v = json::Value::object();
  if (!v->is_object()) return Error("cannot load Chart.yaml: error converting YAML to JSON");
  c.metadata = std::move(*v);
  // Version numbers written unquoted read as numbers; the Go record holds text.
  for (const char* key : {"version", "appVersion", "kubeVersion"}) {
    auto it = c.metadata.find(key);
    if (it != c.metadata.end() && it->is_number()) *it = internal::NumberText(*it);
  }
  // The default is written back into the metadata before the typed field is read, so the two
  // agree.
  if (json::StringAt(c.metadata, "apiVersion").empty()) c.metadata["apiVersion"] = "v1";
  c.name = json::StringAt(c.metadata, "name");
  c.version = json::StringAt(c.metadata, "version");
  c.api_version = json::StringAt(c.metadata, "apiVersion");
  c.app_version = json::StringAt(c.metadata, "appVersion");
  c.type = json::StringAt(c.metadata, "type");
  // If the file list holds Chart.yaml twice, the later one wins; without the clear its
  // dependencies would be added to those of the first.
  c.dependencies.clear();
  if (auto deps = c.metadata.find("dependencies"); deps != c.metadata.end() && deps->is_array()) {
    for (const auto& d : *deps) {
      if (!d.is_object()) continue;
      Dependency dep;
      dep.name = json::StringAt(d, "name");
      dep.version = json::StringAt(d, "version");
      dep.repository = json::StringAt(d, "repository");
      dep.condition = json::StringAt(d, "condition");
      dep.alias = json::StringAt(d, "alias");
      // Kept as raw JSON because an entry may be a plain string or a child/parent pair.
      if (auto iv = d.find("import-values"); iv != d.end()) dep.import_values = *iv;
      if (auto t = d.find("tags"); t != d.end() && t->is_array()) {
        for (const auto& x : *t)
          if (x.is_string()) dep.tags.push_back(x.get<std::string>());
      }
      c.dependencies.push_back(std::move(dep));
    }
  }
  return Ok();
}

// The name becomes one segment of FullPath, so separators and the special names "." and ".." are
// refused.
bool ValidName(const std::string& n) {
  if (n.empty()) return false;
  for (char ch : n)
    if (ch == '/' || ch == '\\' || ch == ' ') return false;
  return n != "." && n != "..";
}

// Stops at the first failure. A missing apiVersion was already set to v1 while reading the
// metadata, and an empty type is accepted.
Result<void> Validate(const Chart& c) {
  if (c.name.empty()) return Error("validation: chart.metadata.name is required");
  if (!ValidName(c.name))
    return Errorf("validation: chart.metadata.name {} is invalid", internal::Quote(c.name));
  if (c.version.empty()) return Error("validation: chart.metadata.version is required");
  if (!semver::Parse(c.version))
    return Errorf("validation: chart.metadata.version {} is invalid", internal::Quote(c.version));
  if (c.api_version != "v1" && c.api_version != "v2")
    return Errorf("validation: chart.metadata.apiVersion {} is invalid",
                  internal::Quote(c.api_version));
  if (!c.type.empty() && c.type != "application" && c.type != "library")
    return Error("validation: chart.metadata.type must be application or library");
  return Ok();
}

// Helm's path checks for one entry name, already relative to the chart.
Result<std::string> CleanEntry(std::string_view original, std::string n) {
  // Backslashes become slashes first, so that the checks below see Windows-style names in the same
  // form.
  n = ReplaceAll(n, "\\", "/");
  if (!n.empty() && n[0] == '/') return Error("chart illegally contains absolute paths");
  // Works on the text alone, without touching the disk: "templates/./a/../b.yaml" becomes
  // "templates/b.yaml".
  std::string clean = fs::path(n).lexically_normal().generic_string();
  while (!clean.empty() && clean.back() == '/') clean.pop_back();
  // Nothing is left when the entry names the base directory itself or had no part below it.
  if (clean.empty() || clean == ".")
    return Errorf("chart illegally contains content outside the base directory: {}",
                  internal::Quote(original));
  // After normalising, a relative path that climbs out can only do so at its start:
  // "templates/../../x" has become "../x".
  if (clean.rfind("..", 0) == 0) return Error("chart illegally references parent directory");
  // Refuses names that begin with a drive letter, such as "c:x".
  if (clean.size() >= 2 && IsAsciiAlpha(clean[0]) && clean[1] == ':')
    return Error("chart contains illegally named files");
  return clean;
}

}  // namespace

// Walks up to the root through the parent pointers, so the parents must still be alive. A subchart
// db of web gives "web/charts/db".
std::string Chart::FullPath() const {
  if (parent == nullptr) return name;
  return parent->FullPath() + "/charts/" + name;
}

// LoadFiles has no branch for crds/, so these entries sit among the plain files. A chart's own
// CRDs come before those of its subcharts, and the full path in the name keeps equal file names in
// different charts apart.
std::vector<File> Chart::CRDFiles() const {
  std::vector<File> out;
  for (const auto& f : files) {
    if (f.name.rfind("crds/", 0) != 0) continue;
    std::string ext = fs::path(f.name).extension().string();
    if (ext == ".yaml" || ext == ".yml" || ext == ".json") {
      out.push_back(File{FullPath() + "/" + f.name, f.data});
    }
  }
  for (const auto& s : subcharts) {
    auto sub = s->CRDFiles();
    out.insert(out.end(), sub.begin(), sub.end());
  }
  return out;
}

// Copying the Chart copies only the pointers to its subcharts, so they are cloned one by one;
// otherwise a change to the clone would show in the source. The topmost clone keeps the source's
// parent pointer, while those below are pointed at their new parents.
std::shared_ptr<Chart> Chart::Clone() const {
  auto c = std::make_shared<Chart>(*this);
  c->subcharts.clear();
  for (const auto& s : subcharts) {
    auto sc = s->Clone();
    sc->parent = c.get();
    c->subcharts.push_back(std::move(sc));
  }
  return c;
}

// Names must be relative to the chart root and use forward slashes. The first loop only sorts
// files into their places; subcharts are built after it, once the parent's own metadata is known
// to be valid.
Result<std::shared_ptr<Chart>> LoadFiles(std::vector<File> files) {
  auto c = std::make_shared<Chart>();
  bool have_metadata = false;
  // Files under charts/ are grouped by their first path segment. The map is ordered, so subcharts
  // load by name whatever the order of the input.
  std::map<std::string, std::vector<File>> sub;
  for (auto& f : files) {
    // Keeps a copy of each file as it came, including those that are parsed or moved into a
    // subchart below.
    c->raw.push_back(f);
    if (f.name == "Chart.yaml") {
      TQ_TRY(ReadMetadata(*c, f.data));
      have_metadata = true;
    } else if (f.name == "Chart.lock") {
      auto v = yaml::ToValue(f.data);
      if (!v) return Error("cannot load Chart.lock: " + v.error().Text());
      c->lock = std::move(*v);
    } else if (f.name == "values.yaml") {
      // The directory and archive readers have already dropped the mark; this covers lists handed
      // to LoadFiles directly.
      auto v = yaml::ToValue(StripBOM(f.data));
      if (!v) return Error("cannot load values.yaml: " + v.error().Text());
      if (v->is_null()) *v = json::Value::object();
      if (!v->is_object()) return Error("cannot load values.yaml: error unmarshaling values");
      c->values = internal::GoNumbers(std::move(*v));
    } else if (f.name == "values.schema.json") {
      c->schema = f.data;
    } else if (f.name.rfind("templates/", 0) == 0) {
      c->templates.push_back(File{f.name, f.data});
    } else if (f.name.rfind("charts/", 0) == 0) {
      // Provenance files lie beside packed subcharts but are no charts, so they are kept as plain
      // files and not unpacked.
      if (fs::path(f.name).extension() == ".prov") {
        c->files.push_back(File{f.name, f.data});
        continue;
      }
      // Drops "charts/", which is seven characters. "charts/db/values.yaml" goes into group "db"
      // as "db/values.yaml"; "charts/db-1.0.0.tgz" has no further slash, so the whole file name is
      // the group.
      std::string rest = f.name.substr(7);
      std::string cname = rest.substr(0, rest.find('/'));
      sub[cname].push_back(File{rest, f.data});
    } else {
      c->files.push_back(File{f.name, f.data});
    }
  }
  if (!have_metadata) return Error("Chart.yaml file is missing");
  TQ_TRY(Validate(*c));
  for (auto& [n, sfiles] : sub) {
    // Entries in charts/ whose names start with "_" or "." are not loaded as subcharts, though
    // their files remain in the raw list.
    if (n.empty() || n[0] == '_' || n[0] == '.') continue;
    // Only a starting value; both branches below assign the real result.
    Result<std::shared_ptr<Chart>> sc = Error("");
    if (fs::path(n).extension() == ".tgz") {
      // A packed subchart has to be a single file. For a directory called "db.tgz" the first entry
      // would be "db.tgz/..." and differ from the group name.
      if (sfiles[0].name != n) {
        return Errorf("error unpacking subchart tar in {}: expected {}, got {}", c->name, n,
                      sfiles[0].name);
      }
      sc = LoadArchiveData(sfiles[0].data);
    } else {
      std::vector<File> buff;
      for (auto& f : sfiles) {
        size_t slash = f.name.find('/');
        // A loose file directly in charts/, such as a README.md, has no slash. Its group ends up
        // with no files, and the load fails because there is no Chart.yaml.
        if (slash == std::string::npos) continue;
        buff.push_back(File{f.name.substr(slash + 1), std::move(f.data)});
      }
      sc = LoadFiles(std::move(buff));
    }
    if (!sc) {
      // Every level adds its own names, so a failure deep in the tree reads from the outer chart
      // to the inner one.
      return Errorf("error unpacking subchart {} in {}: {}", n, c->name, sc.error().Text());
    }
    (*sc)->parent = c.get();
    // The back pointer stays valid when the child moves into the list, because the parent lives on
    // the heap and its address does not change.
    c->subcharts.push_back(std::move(*sc));
  }
  return c;
}

namespace {

// .helmignore: one pattern a line, "#" comments, "!" negation, a trailing
// "/" for directories only; a pattern without "/" matches the base name.
struct IgnoreRule {
  std::string pattern;
  bool negate = false;
  bool dir_only = false;
  bool base_only = false;
};

std::vector<IgnoreRule> ReadIgnore(const std::string& text) {
  std::vector<IgnoreRule> rules;
  // The built-in rule comes first, so a later "!" line can undo it. It hides dot files in
  // templates/ and applies even without an ignore file, since LoadDir then passes empty text.
  rules.push_back(IgnoreRule{"templates/.?*", false, false, false});
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::string r(TrimSpace(line));
    if (r.empty() || r[0] == '#') continue;
    IgnoreRule rule;
    // The markers are peeled off before the pattern is stored: "!docs/" becomes the pattern "docs"
    // that negates, applies to directories only and is compared with the base name.
    if (r[0] == '!') {
      rule.negate = true;
      r.erase(0, 1);
    }
    if (!r.empty() && r.back() == '/') {
      rule.dir_only = true;
      r.pop_back();
    }
    if (!r.empty() && r[0] == '/') r.erase(0, 1);
    rule.base_only = r.find('/') == std::string::npos;
    rule.pattern = r;
    // A line made up of markers alone leaves no pattern and is dropped.
    if (!r.empty()) rules.push_back(std::move(rule));
  }
  return rules;
}

// The last matching rule decides. With "*.txt" followed by "!NOTES.txt", the file NOTES.txt is
// first ignored and then taken back. Directory rules are skipped for files.
bool Ignored(const std::vector<IgnoreRule>& rules, const std::string& rel, bool is_dir) {
  bool ignored = false;
  std::string base = fs::path(rel).filename().string();
  for (const auto& r : rules) {
    if (r.dir_only && !is_dir) continue;
    bool m = internal::MatchPath(r.pattern, r.base_only ? base : rel);
    if (m) ignored = !r.negate;
  }
  return ignored;
}

Result<std::string> ReadWhole(const fs::path& p, int64_t limit) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return Errorf("error reading {}", p.string());
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (static_cast<int64_t>(data.size()) > limit)
    return Errorf("file {} is larger than the maximum size {}", p.string(), limit);
  return data;
}

}  // namespace

Result<std::shared_ptr<Chart>> LoadDir(const std::string& dir) {
  std::error_code ec;
  // The root is resolved through its own links, so that resolved link targets further down can be
  // compared with it segment by segment.
  fs::path root = fs::weakly_canonical(fs::absolute(dir, ec), ec);
  if (ec || !fs::is_directory(root)) return Errorf("{} is not a directory", dir);
  std::vector<IgnoreRule> rules;
  {
    std::string text;
    if (fs::exists(root / ".helmignore")) {
      TQ_ASSIGN_OR_RETURN(text, ReadWhole(root / ".helmignore", kMaxDecompressedFileSize));
    }
    rules = ReadIgnore(text);
  }
  std::vector<File> files;
  int64_t total = 0;
  // Walks with links followed only while they stay inside the chart.
  std::vector<std::pair<fs::path, std::string>> stack{{root, ""}};
  while (!stack.empty()) {
    auto [here, rel_dir] = stack.back();
    stack.pop_back();
    std::vector<fs::directory_entry> entries;
    for (const auto& e : fs::directory_iterator(here, ec)) entries.push_back(e);
    if (ec) return Errorf("error reading {}: {}", here.string(), ec.message());
    // The iterator gives entries in no fixed order; sorting makes it predictable which of several
    // bad entries is reported.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path() < b.path(); });
    for (const auto& e : entries) {
      std::string rel = rel_dir.empty() ? e.path().filename().string()
                                        : rel_dir + "/" + e.path().filename().string();
      fs::path target = e.path();
      if (e.is_symlink(ec)) {
        fs::path resolved = fs::weakly_canonical(e.path(), ec);
        // For root /c, a link to /c/files/a gives "files/a", while one to /etc/x starts with ".."
        // and is refused. This runs ahead of the ignore rules, so ignoring a link does not excuse
        // it.
        auto inside = resolved.lexically_relative(root);
        if (ec || inside.empty() || *inside.begin() == "..") {
          return Errorf("chart illegally contains a link leaving the chart: {}", rel);
        }
        target = resolved;
      }
      bool is_dir = fs::is_directory(target, ec);
      // An ignored directory is never entered, so a "!" rule cannot bring back a file inside it.
      if (Ignored(rules, rel, is_dir)) continue;
      if (is_dir) {
        // The resolved directory is read, but its files keep the path through the link, which is
        // the name templates know them by.
        stack.push_back({target, rel});
        continue;
      }
      // Links are resolved by now, so this refuses things such as sockets, pipes and devices.
      if (!fs::is_regular_file(target, ec)) {
        return Errorf("cannot load irregular file {} as it has file mode type bits set", rel);
      }
      TQ_ASSIGN_OR_RETURN(std::string data, ReadWhole(target, kMaxDecompressedFileSize));
      // Ignored files never get this far and do not count towards the chart's size.
      total += static_cast<int64_t>(data.size());
      if (total > kMaxDecompressedChartSize)
        return Errorf("chart is larger than the maximum size {}", kMaxDecompressedChartSize);
      files.push_back(File{rel, StripBOM(std::move(data))});
    }
  }
  // The stack visits directories in another order than their names, so the full list is sorted
  // once more to give LoadFiles the same input each time.
  std::sort(files.begin(), files.end(),
            [](const File& a, const File& b) { return a.name < b.name; });
  return LoadFiles(std::move(files));
}

Result<std::shared_ptr<Chart>> LoadArchiveData(std::string_view data) {
  // The deleter frees the reader on every early return below.
  std::unique_ptr<archive, decltype(&archive_read_free)> in(archive_read_new(), archive_read_free);
  archive_read_support_format_tar(in.get());
  archive_read_support_format_gnutar(in.get());
  archive_read_support_filter_gzip(in.get());
  archive_read_support_filter_none(in.get());
  // The reader works on the caller's bytes without copying them, so the data must outlive the
  // loop.
  if (archive_read_open_memory(in.get(), data.data(), data.size()) != ARCHIVE_OK)
    return Errorf("error decompressing chart: {}", archive_error_string(in.get()));
  std::vector<File> files;
  int64_t total = 0;
  archive_entry* entry = nullptr;
  while (true) {
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // A warning still leaves a usable entry, so only other results end the load.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      const char* msg = archive_error_string(in.get());
      return Errorf("error reading chart archive: {}", msg ? msg : "not a gzipped tar");
    }
    const char* raw_name = archive_entry_pathname(entry);
    std::string name = raw_name ? raw_name : "";
    auto type = archive_entry_filetype(entry);
    // Directories need no entry of their own, since file names carry their full paths.
    if (type == AE_IFDIR) continue;
    // A hard link may be reported as a regular file, so the type alone does not reveal it.
    if (type != AE_IFREG || archive_entry_hardlink(entry) != nullptr) {
      return Errorf("chart illegally contains a link or special file: {}", internal::Quote(name));
    }
    std::string delim = name.find('\\') != std::string::npos ? "\\" : "/";
    auto parts = Split(name, delim);
    // Archives hold one base directory around the chart; a Chart.yaml at the top means that it is
    // absent.
    if (parts.size() >= 1 && parts[0] == "Chart.yaml" && parts.size() == 1)
      return Error("chart yaml not in base directory");
    // Drops the base directory whatever its name: "web/templates/a.yaml" becomes
    // "templates/a.yaml".
    std::vector<std::string> tail(parts.begin() + 1, parts.end());
    TQ_ASSIGN_OR_RETURN(std::string clean, CleanEntry(name, Join(tail, "/")));
    std::string content;
    char buf[1 << 15];
    while (true) {
      la_ssize_t n = archive_read_data(in.get(), buf, sizeof buf);
      if (n < 0) return Errorf("error reading chart archive: {}", archive_error_string(in.get()));
      if (n == 0) break;
      content.append(buf, static_cast<size_t>(n));
      // Both limits are checked after each block of at most 32768 bytes, so a small archive that
      // expands enormously is stopped soon after passing a limit instead of being unpacked in
      // full.
      total += n;
      if (static_cast<int64_t>(content.size()) > kMaxDecompressedFileSize)
        return Errorf("decompressed chart file {} is larger than the maximum file size {}", name,
                      kMaxDecompressedFileSize);
      if (total > kMaxDecompressedChartSize)
        return Errorf("decompressed chart is larger than the maximum size {}",
                      kMaxDecompressedChartSize);
    }
    files.push_back(File{clean, StripBOM(std::move(content))});
  }
  // An archive of directories alone also ends here.
  if (files.empty()) return Error("no files in chart archive");
  return LoadFiles(std::move(files));
}

Result<std::shared_ptr<Chart>> LoadArchive(const std::string& file) {
  std::error_code ec;
  // The size on disk is checked before reading, so an oversized archive never enters memory; the
  // limits on unpacked data apply later.
  auto size = fs::file_size(file, ec);
  if (ec) return Errorf("error reading {}: {}", file, ec.message());
  if (static_cast<int64_t>(size) > kMaxDecompressedChartSize)
    return Errorf("chart archive {} is too large", file);
  TQ_ASSIGN_OR_RETURN(std::string data, ReadWhole(file, kMaxDecompressedChartSize));
  return LoadArchiveData(data);
}

Result<std::shared_ptr<Chart>> Load(const std::string& path) {
  std::error_code ec;
  // Follows links, so a link to a chart directory loads as a directory. Whatever is not a
  // directory is tried as an archive.
  auto st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return Errorf("stat {}: no such file or directory", path);
  if (fs::is_directory(st)) return LoadDir(path);
  return LoadArchive(path);
}

}  // namespace tq::helm
