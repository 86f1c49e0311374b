// A chart folder packed as its .tgz archive (entries under the folder's
// name, as `helm package` writes them), for tests of chart fetching.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tq::testing {

// Packs regular files only, in whatever order the file system lists them, with mode 0644 whatever
// their own mode is.
inline std::string PackChartFolder(const std::filesystem::path& dir) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // libarchive hands over compressed blocks as they fill. Returning n reports the whole block as
  // taken.
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* client, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(client)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  // The path must not end in a slash: filename() would then be empty and the entries would lose
  // the folder's name.
  const std::string top = dir.filename().string();
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    const std::string body = data.str();
    const std::string name = top + "/" + std::filesystem::relative(e.path(), dir).generic_string();
    archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, name.c_str());
    archive_entry_set_perm(en, 0644);
    archive_entry_set_filetype(en, AE_IFREG);
    // A tar header comes before its data and states the length, so the size has to be set before
    // the header is written.
    archive_entry_set_size(en, static_cast<la_int64_t>(body.size()));
    archive_write_header(a, en);
    archive_write_data(a, body.data(), body.size());
    archive_entry_free(en);
  }
  // Closing flushes the last compressed block and the gzip trailer, so out is complete only after
  // this.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// The stand-in charts under testing/charts.
inline std::filesystem::path StandInChart(const std::string& name) {
  return std::filesystem::path(TQ_SOURCE_DIR) / "testing" / "charts" / name;
}

}  // namespace tq::testing
