// Archives are unpacked entry by entry: only files, directories and links
// that stay inside the destination, within a size and entry budget.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "lib/getter/internal.h"
#include "lib/os/fs_path.h"

namespace tq::getter::internal {
namespace {

namespace fs = std::filesystem;

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Whether a relative path stays below its root, seen from `base` (a
// folder inside the root, relative to it). On Windows "\\x" is not absolute
// but leaves the root all the same.
bool StaysInside(const fs::path& base, const fs::path& rel) {
  if (rel.is_absolute() || rel.has_root_name() || rel.has_root_directory()) return false;
  fs::path joined = (base / rel).lexically_normal();
  return joined.empty() || *joined.begin() != "..";
}

// Where `rel` leads below `root` with every link already on disk followed,
// component by component (a text check passes "b -> .", "c -> b/.."):
// nullopt when it leaves the root. Past a missing component nothing is
// known of what ".." would climb, so one there counts as leaving.
std::optional<fs::path> ResolveInside(const fs::path& root, const fs::path& rel) {
  std::vector<fs::path> stack;
  // Reversed: the next component is at the back.
  std::vector<fs::path> todo(rel.begin(), rel.end());
  std::reverse(todo.begin(), todo.end());
  int links = 0;
  bool missing = false;
  while (!todo.empty()) {
    fs::path c = std::move(todo.back());
    todo.pop_back();
    if (c.empty() || c == ".") continue;
    if (c.has_root_name() || c.has_root_directory()) return std::nullopt;
    if (c == "..") {
      if (stack.empty() || missing) return std::nullopt;
      stack.pop_back();
      continue;
    }
    stack.push_back(c);
    if (missing) continue;
    fs::path here = root;
    for (const auto& part : stack) here /= part;
    std::error_code ec;
    auto st = fs::symlink_status(here, ec);
    if (ec || !fs::exists(st)) {
      missing = true;
      continue;
    }
    if (!fs::is_symlink(st)) continue;
    if (++links > 40) return std::nullopt;
    fs::path target = fs::read_symlink(here, ec);
    if (ec || target.is_absolute() || target.has_root_name() || target.has_root_directory()) {
      return std::nullopt;
    }
    stack.pop_back();
    std::vector<fs::path> parts(target.begin(), target.end());
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.push_back(*it);
  }
  fs::path out;
  for (const auto& part : stack) out /= part;
  return out;
}

// Every link below `root` once all entries are out: a later entry may turn
// an earlier link's path into one that leaves.
Result<void> CheckLinks(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    fs::path rel = it->path().lexically_relative(root);
    fs::path target = fs::read_symlink(it->path(), ec);
    if (ec || !ResolveInside(root, rel.parent_path() / target)) {
      return Errorf("archive entry {:?} links outside the destination", os::PathString(rel));
    }
  }
  if (ec) return Errorf("checking {}: {}", os::PathString(root), ec.message());
  return Ok();
}

// libarchive's narrow names go through the ANSI code page on Windows, so
// names there take its wide calls; on POSIX the bytes stay as they are.
constexpr bool kWide = std::is_same_v<fs::path::value_type, wchar_t>;

std::optional<fs::path> Name(const char* narrow, const wchar_t* wide) {
  if constexpr (kWide) {
    if (wide != nullptr) return fs::path(wide);
  } else {
    if (narrow != nullptr) return fs::path(narrow);
  }
  return std::nullopt;
}

std::optional<fs::path> EntryPath(archive_entry* e) {
  return kWide ? Name(nullptr, archive_entry_pathname_w(e))
               : Name(archive_entry_pathname(e), nullptr);
}
std::optional<fs::path> HardlinkPath(archive_entry* e) {
  return kWide ? Name(nullptr, archive_entry_hardlink_w(e))
               : Name(archive_entry_hardlink(e), nullptr);
}
std::optional<fs::path> SymlinkPath(archive_entry* e) {
  return kWide ? Name(nullptr, archive_entry_symlink_w(e))
               : Name(archive_entry_symlink(e), nullptr);
}

void SetPath(archive_entry* e, const fs::path& p) {
  if constexpr (kWide) {
    archive_entry_copy_pathname_w(e, p.wstring().c_str());
  } else {
    archive_entry_set_pathname(e, p.string().c_str());
  }
}
void SetHardlink(archive_entry* e, const fs::path& p) {
  if constexpr (kWide) {
    archive_entry_copy_hardlink_w(e, p.wstring().c_str());
  } else {
    archive_entry_set_hardlink(e, p.string().c_str());
  }
}

int OpenFile(archive* a, const std::string& file) {
  if constexpr (kWide) {
    return archive_read_open_filename_w(a, os::FsPath(file).wstring().c_str(), 1 << 16);
  } else {
    return archive_read_open_filename(a, file.c_str(), 1 << 16);
  }
}

}  // namespace

std::string ArchiveKind(std::string_view path, std::string_view param) {
  if (param == "false") return "";
  if (!param.empty()) return std::string(param);
  for (std::string_view ext :
       {".tar.gz", ".tgz", ".tar.bz2", ".tbz2", ".tar.xz", ".txz", ".zip", ".tar"}) {
    if (EndsWith(path, ext)) return std::string(ext.substr(1));
  }
  return "";
}

Result<void> Extract(const std::string& file, const std::string& dst, const Limits& limits) {
  std::unique_ptr<archive, decltype(&archive_read_free)> in(archive_read_new(), archive_read_free);
  archive_read_support_format_all(in.get());
  archive_read_support_filter_all(in.get());
  if (OpenFile(in.get(), file) != ARCHIVE_OK)
    return Errorf("error decompressing {}: {}", file, archive_error_string(in.get()));
  std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_disk_new(),
                                                              archive_write_free);
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_TIME);
  int64_t total = 0;
  int64_t entries = 0;
  archive_entry* entry = nullptr;
  while (true) {
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
      return Errorf("error decompressing {}: {}", file, archive_error_string(in.get()));
    if (++entries > limits.max_archive_entries)
      return Errorf("archive {} has more than {} entries", file, limits.max_archive_entries);
    std::optional<fs::path> raw = EntryPath(entry);
    std::string name = raw ? os::PathString(*raw) : "";
    fs::path rel = raw ? raw->lexically_normal() : fs::path();
    if (name.empty() || !StaysInside("", rel))
      return Errorf("archive entry {:?} escapes the destination", name);
    auto type = archive_entry_filetype(entry);
    const fs::path root = os::FsPath(dst);
    if (std::optional<fs::path> hard = HardlinkPath(entry)) {
      if (!StaysInside("", *hard) || !ResolveInside(root, *hard))
        return Errorf("archive entry {:?} links outside the destination", name);
      SetHardlink(entry, root / *hard);
    } else if (type == AE_IFLNK) {
      std::optional<fs::path> target = SymlinkPath(entry);
      if (!target || !StaysInside(rel.parent_path(), *target) ||
          !ResolveInside(root, rel.parent_path() / *target))
        return Errorf("archive entry {:?} links outside the destination", name);
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return Errorf("archive entry {:?} is not a file, directory or link", name);
    }
    if (archive_entry_size_is_set(entry)) {
      total += archive_entry_size(entry);
      if (total > limits.max_archive_bytes)
        return Errorf("archive {} unpacks to more than {} bytes", file, limits.max_archive_bytes);
    }
    // Entry names were checked above; the absolute target is ours.
    SetPath(entry, root / rel);
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return Errorf("error decompressing {}: {}", file, archive_error_string(out.get()));
    if (type == AE_IFREG && archive_entry_size(entry) > 0) {
      const void* buf;
      size_t size;
      la_int64_t offset;
      int64_t written = 0;
      while (true) {
        int rb = archive_read_data_block(in.get(), &buf, &size, &offset);
        if (rb == ARCHIVE_EOF) break;
        if (rb != ARCHIVE_OK)
          return Errorf("error decompressing {}: {}", file, archive_error_string(in.get()));
        written += static_cast<int64_t>(size);
        if (written > archive_entry_size(entry) || total > limits.max_archive_bytes)
          return Errorf("archive {} unpacks to more than {} bytes", file, limits.max_archive_bytes);
        if (archive_write_data_block(out.get(), buf, size, offset) != ARCHIVE_OK)
          return Errorf("error decompressing {}: {}", file, archive_error_string(out.get()));
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return Errorf("error decompressing {}: {}", file, archive_error_string(out.get()));
  }
  return CheckLinks(os::FsPath(dst));
}

}  // namespace tq::getter::internal
