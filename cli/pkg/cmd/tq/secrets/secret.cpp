/*
 * Turns the three kinds of secret input into a map of keys to values. Literals and environment
 * lines are first matched against the pattern quoted in their error, then cut by SplitPair at the
 * first "="; a file spec is cut the same way and its path read by ReadWhole. The first bad entry
 * ends the parse with an error, so a caller does not get part of the input.
 */
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "cli/pkg/cmd/tq/secrets/secrets.h"
#include "lib/base/gofmt.h"
#include "lib/os/file.h"
#include "pkg/utils/files/files.h"

namespace tq::cmd::secrets {
namespace {

constexpr size_t kMaxLine = 65536;

// "a=b=c" becomes "a" and "b=c". Text without "=" would become a key with an empty value, but the
// callers refuse such text beforehand.
std::pair<std::string, std::string> SplitPair(std::string_view kv) {
  auto eq = kv.find('=');
  if (eq == std::string_view::npos) return {std::string(kv), ""};
  return {std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1))};
}

// "^.+=.+$": some "=" with a character on each side, on one line.
bool MatchesLiteral(std::string_view s) {
  if (s.find('\n') != std::string_view::npos) return false;
  // The bounds leave out the first and last character: "a=b" matches at index 1, while for "a="
  // and "=b" the loop body does not run.
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    if (s[i] == '=') return true;
  }
  return false;
}

// "^[a-zA-Z0-9_]*=.*$" over one line.
bool MatchesEnvLine(std::string_view s) {
  for (char ch : s) {
    if (ch == '=') return true;
    // The cast is needed because isalnum is undefined for negative char values.
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_') return false;
  }
  return false;
}

// A regular file of bounded size: a device or FIFO named by --from-file
// would otherwise be read without end.
Result<std::string> ReadWhole(const std::string& path) {
  // The flag tells an absent file from a failed read, so that the absent one gets the usual ENOENT
  // text.
  bool exists = false;
  TQ_ASSIGN_OR_RETURN(std::string text,
                      os::ReadRegularFile(path, ::tq::utils::files::kMaxInputSize, exists));
  if (!exists) return Errorf("open {}: {}", path, std::strerror(ENOENT));
  return text;
}

}  // namespace

Result<SecretData> createSecretFromLiterals(const std::vector<std::string>& literals) {
  static const std::string kPattern = "^.+=.+$";
  SecretData data;
  for (const auto& literal : literals) {
    if (!MatchesLiteral(literal)) {
      return Errorf("invalid value: {} must conform to: {}", literal, kPattern);
    }
    auto [k, v] = SplitPair(literal);
    data[k] = v;
  }
  return data;
}

Result<SecretData> createSecretFromFile(std::string_view spec) {
  if (spec.find('=') == std::string_view::npos || spec.find('\n') != std::string_view::npos) {
    return Error("invalid value, must be KEY=FILEPATH");
  }
  auto [key, path] = SplitPair(spec);
  auto content = ReadWhole(path);
  if (!content) {
    return Errorf("trying to read the file: {}, error: {}", path, content.error().Text());
  }
  SecretData data;
  data[key] = std::move(*content);
  return data;
}

Result<SecretData> ParseEnvironment(std::string_view text, std::string_view path) {
  static const std::string kPattern = "^[a-zA-Z0-9_]*=.*$";
  SecretData data;
  size_t at = 0;
  int number = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string_view line =
        text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // The position moves on before any continue below, so a skipped line cannot loop forever. In
    // "A=1\r\nB=2" the first newline is at 4 and the position becomes 5; the last line has no
    // newline, so the position becomes the size, 8, and the loop ends.
    at = end == std::string_view::npos ? text.size() : end + 1;
    // Skipped lines are counted too, so the number in an error is the line's real place in the
    // file.
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    // A longer line would be cut short silently, storing a wrong value.
    if (line.size() > kMaxLine) {
      return Errorf("line {} of {} is longer than {} bytes", number, path, kMaxLine);
    }
    if (line.empty() || line.front() == '#' || line.front() == ' ') continue;
    std::string l(line);
    if (!MatchesEnvLine(l)) {
      return Errorf("invalid format: {}, must conform to: {}", l, kPattern);
    }
    auto [k, v] = SplitPair(l);
    data[k] = v;
  }
  return data;
}

Result<SecretData> createSecretFromEnvironmentFile(const std::string& path) {
  TQ_ASSIGN_OR_RETURN(std::string text, ReadWhole(path));
  return ParseEnvironment(text, path);
}

}  // namespace tq::cmd::secrets
