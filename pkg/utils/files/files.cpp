/*
 * Expands path arguments, reads bounded input, creates missing files and cuts YAML streams into
 * documents. Every question about what a path is goes through internal::StatPath, whose error
 * number PathError turns into "op path: reason", so messages look alike on each platform.
 * Expansion recurses through Walk, which appends to one shared list. Reading standard input and
 * reading YAML streams share ReadAllLimited and thus its size limit.
 */
#include "pkg/utils/files/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/base/utf8.h"
#include "lib/os/file.h"
#include "lib/os/fs_path.h"
#include "lib/os/home.h"
#include "pkg/utils/files/files_internal.h"

namespace tq::utils::files {
namespace fs = std::filesystem;

namespace internal {

std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  // Only a capital that is not followed by another is lowered: "No such file" becomes "no such
  // file", while a leading acronym keeps its case.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

Error PathError(std::string_view op, const std::string& path, int err) {
  return Errorf("{} {}: {}", op, path, ErrnoText(err));
}

}  // namespace internal

namespace {

using internal::ErrnoText;
using internal::Kind;
using internal::PathError;

// Go's filepath.Join of two non-empty parts, which cleans the result.
std::string Join(const std::string& dir, const std::string& name) {
  std::string joined = dir + "/" + name;
  // Clean: collapse "//", drop "." elements, resolve ".." where possible.
  bool rooted = !joined.empty() && joined[0] == '/';
  std::vector<std::string> parts;
  std::stringstream ss(joined);
  std::string part;
  while (std::getline(ss, part, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // "a/../b" becomes "b". With nothing left to remove, a rooted path drops the ".." ("/../b"
      // is "/b") and a relative one keeps it ("../b").
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (rooted) continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  return out.empty() ? "." : out;
}

// Appends the non-directories at or below `path`. Links are looked at unfollowed, so a link back
// to a parent directory cannot make the recursion endless.
Result<void> Walk(const std::string& path, std::vector<std::string>& out) {
  auto [kind, err] = internal::StatPath(path, false);
  if (err != 0) return PathError("lstat", path, err);
  if (kind != Kind::kDirectory) {
    out.push_back(path);
    return Ok();
  }
  TQ_ASSIGN_OR_RETURN(std::vector<std::string> names, internal::DirectoryNames(path));
  // Sorting is by name within one directory, not by whole path: "a/c" comes before "a.txt" because
  // "a" sorts before "a.txt".
  std::sort(names.begin(), names.end());
  for (const auto& n : names) TQ_TRY(Walk(Join(path, n), out));
  return Ok();
}

bool IsUnicodeSpace(uint32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// True when `s` holds only white space (Go's strings.TrimSpace gives "").
bool IsBlank(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    uint32_t r;
    size_t len = utf8::DecodeRune(s, i, &r);
    // A zero length would leave `i` in place and loop forever, so it ends the check as not blank.
    if (len == 0) return false;
    if (!IsUnicodeSpace(r)) return false;
    i += len;
  }
  return true;
}

}  // namespace

std::string UserHomeDir() { return os::HomeDir(); }

Result<std::vector<std::string>> ExpandFilePaths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) {
    if (p == "-") {
      out.push_back(p);
      continue;
    }
    TQ_ASSIGN_OR_RETURN(auto files, ExpandFilePath(p));
    out.insert(out.end(), files.begin(), files.end());
  }
  return out;
}

Result<std::vector<std::string>> ExpandFilePath(const std::string& path) {
  std::vector<std::string> out;
  TQ_TRY(Walk(path, out));
  return out;
}

// The size is checked after each 64 KiB block, so memory use passes the limit by one block at
// most. Input of exactly `limit` bytes is accepted.
Result<std::string> ReadAllLimited(std::istream& in, std::string_view what, size_t limit) {
  std::string out;
  char buf[65536];
  while (in) {
    in.read(buf, sizeof buf);
    out.append(buf, static_cast<size_t>(in.gcount()));
    if (out.size() > limit) {
      return Errorf("read {}: larger than the limit of {} bytes", what, limit);
    }
  }
  // The last short read sets the fail bit as well as the end bit, so only bad() tells a real read
  // error from the normal end.
  if (in.bad()) return Errorf("read {}: read error", what);
  return out;
}

Result<std::string> ReadFileOrStdin(std::istream& in, const std::string& path, size_t limit) {
  if (path == "-") return ReadAllLimited(in, "standard input", limit);
  auto [kind, err] = internal::StatPath(path, true);
  if (err != 0) return PathError("open", path, err);
  if (kind == Kind::kDirectory) return Errorf("read {}: is a directory", path);
  bool exists = false;
  TQ_ASSIGN_OR_RETURN(std::string text, os::ReadRegularFile(path, limit, exists));
  // The file can vanish between StatPath and the read; it is then reported like one that was
  // missing from the start.
  if (!exists) return PathError("open", path, ENOENT);
  return text;
}

// Links are followed, so a link to a directory gives false just as the directory itself does.
Result<bool> FileExists(const std::string& path) {
  auto [kind, err] = internal::StatPath(path, true);
  if (err != 0) {
    if (err == ENOENT) return false;
    return PathError("stat", path, err);
  }
  return kind != Kind::kDirectory;
}

Result<bool> EnsureFileExists(const std::string& path) {
  TQ_ASSIGN_OR_RETURN(bool exists, FileExists(path));
  if (exists) return false;
  TQ_TRY(internal::CreateEmptyPrivate(path));
  return true;
}

std::vector<std::string> SplitYAMLDocuments(std::string_view text) {
  std::vector<std::string> docs;
  auto keep = [&](std::string_view piece) {
    if (!piece.empty() && !IsBlank(piece)) docs.emplace_back(piece);
  };
  size_t start = 0;  // start of the current piece
  size_t line = 0;   // start of the current line
  while (line < text.size()) {
    size_t nl = text.find('\n', line);
    // A last line without a line feed is never tested as a separator; it stays in the final piece.
    if (nl == std::string_view::npos) break;
    std::string_view l = text.substr(line, nl - line);
    if (l == "---" || l == "---\r") {
      // For "a: 1\n---\nb: 2" the separator is found with `line` at 5: bytes 0 to 4 are kept and
      // `start` moves to 9, where "b: 2" begins.
      keep(text.substr(start, line - start));
      start = nl + 1;
    }
    line = nl + 1;
  }
  keep(text.substr(start));
  return docs;
}

Result<std::vector<std::string>> YAMLDocuments(std::istream& in) {
  TQ_ASSIGN_OR_RETURN(std::string text, ReadAllLimited(in, "the document stream"));
  return SplitYAMLDocuments(text);
}

}  // namespace tq::utils::files
