/*
 * Fetches a git source by running the git program: a clone, then a checkout if the clone wasn't
 * told the ref, then the submodules. The query is split into ref and depth, which steer these
 * commands, and the remaining parameters, which go back onto the address. Each command goes
 * through Git, which turns a non-zero exit status into an error, so the first failing step ends
 * the fetch.
 */
#include <fmt/format.h>

#include <filesystem>

#include "lib/base/strings.h"
#include "lib/getter/internal.h"
#include "lib/http/url.h"

namespace tq::getter::internal {
namespace {

Result<void> Git(const Request& req, std::vector<std::string> args, const std::string& dir) {
  std::vector<std::string> argv{req.git};
  argv.insert(argv.end(), args.begin(), args.end());
  // A fetch never waits for a password on the terminal.
  TQ_ASSIGN_OR_RETURN(auto r, RunCancellable(argv, dir, {"GIT_TERMINAL_PROMPT=0"}, req.ctx));
  if (r.exit_code != 0)
    return Errorf("error running git {}: exit status {}: {}", args.empty() ? "" : args[0],
                  r.exit_code, strings::TrimSpace(r.err));
  return Ok();
}

}  // namespace

Result<void> GetGit(const Request& req, const std::string& src) {
  auto [url, query] = SplitQuery(src);
  std::string ref;
  int depth = 0;
  http::QueryValues rest;
  if (!query.empty()) {
    TQ_ASSIGN_OR_RETURN(auto values, http::ParseQuery(std::string_view(query).substr(1)));
    for (auto& [k, v] : values) {
      if (k == "ref") {
        ref = v.empty() ? "" : v[0];
      } else if (k == "depth") {
        try {
          // stoi throws both for text without a leading number and for one too large for int;
          // either ends in the error below.
          depth = v.empty() ? 0 : std::stoi(v[0]);
        } catch (const std::exception&) {
          return Errorf("depth must be a number: {:?}", v.empty() ? "" : v[0]);
        }
      } else if (k == "sshkey") {
        return Errorf("the sshkey parameter is not supported; use the ssh agent or ssh config");
      } else {
        rest[k] = v;
      }
    }
  }
  // Values that git would read as options never reach it.
  if (ref.starts_with("-")) return Errorf("invalid git ref {:?}: must not start with \"-\"", ref);
  if (url.starts_with("-")) return Errorf("invalid git address {:?}", url);
  if (!rest.empty()) url.append(1, '?').append(http::EncodeQuery(rest));

  std::vector<std::string> clone{"clone", "--quiet"};
  // A shallow clone holds only the history near one tip, so the ref is named up front:
  // "?ref=v1.0.0&depth=1" gives "--branch v1.0.0 --depth 1" and skips the later checkout.
  if (depth > 0) {
    if (!ref.empty()) {
      clone.push_back("--branch");
      clone.push_back(ref);
    }
    clone.push_back("--depth");
    clone.push_back(std::to_string(depth));
  }
  clone.push_back("--");
  clone.push_back(url);
  clone.push_back(req.dst);
  TQ_TRY(Git(req, clone, ""));
  // The trailing "--" makes git take ref as a revision, not as a file name.
  if (!ref.empty() && depth <= 0) TQ_TRY(Git(req, {"checkout", "--quiet", ref, "--"}, req.dst));
  std::error_code ec;
  // Looked for after the checkout, since the file belongs to the ref checked out.
  if (std::filesystem::exists(std::filesystem::path(req.dst) / ".gitmodules", ec))
    TQ_TRY(Git(req, {"submodule", "update", "--init", "--recursive"}, req.dst));
  return Ok();
}

}  // namespace tq::getter::internal
