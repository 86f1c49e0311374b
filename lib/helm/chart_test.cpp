/*
 * Tests the loading of charts from in-memory files, from .tgz data and from a directory on disk.
 * Tgz builds archives with libarchive from entry names taken as they are, so a test can hand the
 * loader paths that an ordinary packing tool would tidy up. The table tests pair a chart with a
 * piece of the error text they expect. The directory test goes on changing one temporary tree, so
 * the order of its steps matters: the good load comes before the outside link is added.
 */
#include "lib/helm/chart.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "lib/helm/values.h"
#include "testing/temp_dir.h"

namespace tq::helm {
namespace {

using json::Value;

struct Entry {
  std::string name;
  std::string data;
  std::string link;  // a symbolic link to this target instead of data
};

// A gzipped tar of `entries`, written as given (no path clean-up).
std::string Tgz(const std::vector<Entry>& entries) {
  // The archive is built in memory: libarchive hands its finished blocks to the callback below,
  // which gets this string as its client pointer.
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* client, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(client)->append(static_cast<const char*>(buf), n);
        // Returning n reports the whole block as taken; a smaller count would mean a partial
        // write.
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    archive_entry_set_perm(en, 0644);
    if (!e.link.empty()) {
      archive_entry_set_filetype(en, AE_IFLNK);
      archive_entry_set_symlink(en, e.link.c_str());
      // A link has no body, since its target travels in the header.
      archive_entry_set_size(en, 0);
      archive_write_header(a, en);
    } else {
      archive_entry_set_filetype(en, AE_IFREG);
      // A tar header carries the length of the data that follows, so the size has to be set before
      // the header is written.
      archive_entry_set_size(en, static_cast<la_int64_t>(e.data.size()));
      archive_write_header(a, en);
      archive_write_data(a, e.data.data(), e.data.size());
    }
    archive_entry_free(en);
  }
  // Closing flushes what the gzip filter still holds through the callback, so `out` is complete
  // only after this call.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// The quotes around 3.1 keep appVersion a string; bare, YAML would read it as a number.
const char kChartYaml[] = "apiVersion: v2\nname: web\nversion: 1.2.0\nappVersion: \"3.1\"\n";

TEST(ChartLoad, FromFilesSortsWhatItReads) {
  auto c = LoadFiles({{"Chart.yaml", kChartYaml},
                      {"values.yaml", "replicas: 2\nimage: {tag: x}\n"},
                      {"templates/cm.yaml", "kind: ConfigMap"},
                      {"crds/a.yaml", "kind: CustomResourceDefinition"},
                      {"files/a.txt", "A"},
                      {"charts/db/Chart.yaml", "apiVersion: v2\nname: db\nversion: 0.1.0\n"},
                      {"charts/db/templates/s.yaml", "kind: Secret"}});
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_EQ((*c)->name, "web");
  EXPECT_EQ((*c)->version, "1.2.0");
  EXPECT_EQ((*c)->app_version, "3.1");
  ASSERT_EQ((*c)->templates.size(), 1u);
  // The two are crds/a.yaml and files/a.txt. CRDs stay among the plain files, while Chart.yaml,
  // values.yaml and the files under charts/db are taken out.
  EXPECT_EQ((*c)->files.size(), 2u);
  EXPECT_EQ((*c)->values["replicas"], Value(2.0));  // float64, as the Go decoder leaves it
  ASSERT_EQ((*c)->subcharts.size(), 1u);
  EXPECT_EQ((*c)->subcharts[0]->FullPath(), "web/charts/db");
  auto crds = (*c)->CRDFiles();
  ASSERT_EQ(crds.size(), 1u);
  // CRDFiles puts the chart's full path before the name, so equal names in different sub-charts
  // stay apart.
  EXPECT_EQ(crds[0].name, "web/crds/a.yaml");
}

TEST(ChartLoad, RefusesBrokenCharts) {
  struct Case {
    std::vector<File> files;
    std::string want;
  } cases[] = {
      {{{"templates/a.yaml", ""}}, "Chart.yaml file is missing"},
      {{{"Chart.yaml", "apiVersion: v2\nversion: 1.0.0\n"}},
       "validation: chart.metadata.name is required"},
      {{{"Chart.yaml", "apiVersion: v2\nname: x\n"}},
       "validation: chart.metadata.version is required"},
      {{{"Chart.yaml", "apiVersion: v2\nname: x\nversion: one\n"}},
       "validation: chart.metadata.version \"one\" is invalid"},
      {{{"Chart.yaml", "apiVersion: v2\nname: x\nversion: 1.0.0\ntype: plugin\n"}},
       "validation: chart.metadata.type must be application or library"},
      {{{"Chart.yaml", kChartYaml}, {"values.yaml", "a: [\n"}}, "cannot load values.yaml"},
  };
  for (const auto& c : cases) {
    auto r = LoadFiles(c.files);
    ASSERT_FALSE(r) << c.want;
    // Looks for a part of the text, so the loader may add context around the message.
    EXPECT_NE(r.error().Text().find(c.want), std::string::npos) << r.error().Text();
  }
}

// The loader judges the path left after the top directory: "web//etc/passwd" becomes "/etc/passwd"
// and counts as absolute. A Chart.yaml with no directory above it is refused as well.
TEST(ChartLoad, ArchiveEntriesStayInsideTheChart) {
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::string want;  // empty: loads
  } cases[] = {
      {"plain", {{"web/Chart.yaml", kChartYaml, ""}, {"web/templates/a.yaml", "a: 1", ""}}, ""},
      {"parent",
       {{"web/Chart.yaml", kChartYaml, ""}, {"web/../../etc/passwd", "x", ""}},
       "chart illegally references parent directory"},
      {"absolute",
       {{"web/Chart.yaml", kChartYaml, ""}, {"web//etc/passwd", "x", ""}},
       "chart illegally contains absolute paths"},
      {"link",
       {{"web/Chart.yaml", kChartYaml, ""}, {"web/templates/a.yaml", "", "/etc/passwd"}},
       "chart illegally contains a link"},
      {"top-level Chart.yaml",
       {{"Chart.yaml", kChartYaml, ""}},
       "chart yaml not in base directory"},
      {"drive",
       {{"web/Chart.yaml", kChartYaml, ""}, {"web/c:/x", "x", ""}},
       "chart contains illegally named files"},
  };
  for (const auto& c : cases) {
    auto r = LoadArchiveData(Tgz(c.entries));
    if (c.want.empty()) {
      ASSERT_TRUE(r) << c.what << ": " << r.error().Text();
      EXPECT_EQ((*r)->templates.size(), 1u);
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_NE(r.error().Text().find(c.want), std::string::npos)
          << c.what << ": " << r.error().Text();
    }
  }
  auto garbage = LoadArchiveData("not an archive");
  ASSERT_FALSE(garbage);
}

TEST(ChartLoad, DirectoryWithIgnoreRulesAndLinks) {
  auto d = testing::TempDir::Create();
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->Write("web/Chart.yaml", kChartYaml));
  ASSERT_TRUE(d->Write("web/.helmignore", "# comment\n*.bak\nsecret/\n"));
  ASSERT_TRUE(d->Write("web/templates/a.yaml", "a: 1"));
  ASSERT_TRUE(d->Write("web/templates/a.yaml.bak", "old"));
  ASSERT_TRUE(d->Write("web/templates/.hidden", "x"));
  ASSERT_TRUE(d->Write("web/secret/key", "k"));
  ASSERT_TRUE(d->Write("web/files/real.txt", "real"));
  std::string root = d->Path() + "/web";
  // Windows makes links only with a privilege (and MinGW's library not at
  // all); there the ignore rules are checked without them.
  std::error_code link_error;
  // The target is relative to the link's own directory, so this one points to files/real.txt
  // inside the chart and is loaded under the link's name.
  std::filesystem::create_symlink("real.txt", root + "/files/inner.txt", link_error);
  const bool links = !link_error;
  auto c = Load(root);
  ASSERT_TRUE(c) << c.error().Text();
  std::vector<std::string> names;
  for (const auto& f : (*c)->files) names.push_back(f.name);
  if (links) {
    EXPECT_EQ(names,
              (std::vector<std::string>{".helmignore", "files/inner.txt", "files/real.txt"}));
  } else {
    EXPECT_EQ(names, (std::vector<std::string>{".helmignore", "files/real.txt"}));
  }
  // Only a.yaml remains: the *.bak rule drops the backup, and .hidden is left out although no rule
  // in .helmignore names it.
  ASSERT_EQ((*c)->templates.size(), 1u);

  if (links) {
    ASSERT_TRUE(d->Write("outside.txt", "secret"));
    std::error_code ec;
    // From web/files two steps up lead to the temporary directory, one level above the chart's
    // root, so the target exists but lies outside the chart.
    std::filesystem::create_symlink("../../outside.txt", root + "/files/leak.txt", ec);
    ASSERT_FALSE(ec) << ec.message();
    auto leak = Load(root);
    ASSERT_FALSE(leak);
    EXPECT_NE(leak.error().Text().find("link leaving the chart"), std::string::npos);
  }

  ASSERT_TRUE(d->Write("archive/x", ""));
  auto tgz = d->Write("web.tgz", Tgz({{"web/Chart.yaml", kChartYaml, ""}}));
  ASSERT_TRUE(tgz);
  // The path now names a regular file, so Load takes the archive route.
  auto from_archive = Load(*tgz);
  ASSERT_TRUE(from_archive) << from_archive.error().Text();
  EXPECT_EQ((*from_archive)->name, "web");
}

}  // namespace
}  // namespace tq::helm
