// The Mercurial getter ("hg::" sources): hg clone without a working copy,
// then hg update to "?rev=" (the default head without one). hg runs from an
// argument vector with "--" before the address, never prompts (HGPLAIN,
// --noninteractive), and a revision or an address starting with "-" is
// refused before it could be read as an option.
#include <fmt/format.h>

#include "lib/base/strings.h"
#include "lib/getter/internal.h"
#include "lib/http/url.h"

namespace tq::getter::internal {
namespace {

Result<void> Hg(const Request& req, std::vector<std::string> args, const std::string& dir) {
  std::vector<std::string> argv{req.hg, "--noninteractive"};
  argv.insert(argv.end(), args.begin(), args.end());
  TQ_ASSIGN_OR_RETURN(auto r, RunCancellable(argv, dir, {"HGPLAIN=1"}, req.ctx));
  if (r.exit_code != 0) {
    return Errorf("error running hg {}: exit status {}: {}", args.empty() ? "" : args[0],
                  r.exit_code, strings::TrimSpace(r.err));
  }
  return Ok();
}

}  // namespace

Result<void> GetHg(const Request& req, const std::string& src) {
  auto [url, query] = SplitQuery(src);
  std::string rev;
  http::QueryValues rest;
  if (!query.empty()) {
    TQ_ASSIGN_OR_RETURN(auto values, http::ParseQuery(std::string_view(query).substr(1)));
    for (auto& [k, v] : values) {
      if (k == "rev") {
        rev = v.empty() ? "" : v[0];
      } else {
        rest[k] = v;
      }
    }
  }
  if (rev.starts_with("-"))
    return Errorf("invalid hg revision {:?}: must not start with \"-\"", rev);
  if (url.starts_with("-")) return Errorf("invalid hg address {:?}", url);
  if (!rest.empty()) url.append(1, '?').append(http::EncodeQuery(rest));
  TQ_TRY(Hg(req, {"clone", "--quiet", "-U", "--", url, req.dst}, ""));
  std::vector<std::string> update{"update", "--quiet"};
  if (!rev.empty()) {
    update.push_back("-r");
    update.push_back(rev);
  }
  return Hg(req, update, req.dst);
}

}  // namespace tq::getter::internal
