/*
 * Answers HTTP requests in the formats of a Terraform module registry and the GitHub REST API from
 * catalogues held in memory, and passes git's own requests to a git child process. Both Start
 * functions bring up an HTTPS server and register one GET handler, which splits the path into
 * segments and picks the answer by their number and values. The handlers share ownership of the
 * catalogue and do not change it after the start. The git handler is added to a server the caller
 * already has.
 */
#include "testing/module_fakes.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "lib/os/process.h"

namespace tq::testing {
namespace {

using JsonDoc = nlohmann::json;

// Splits a path at its slashes, starting after the leading one: "/v1/modules" gives {"v1",
// "modules"}. A trailing slash adds an empty last segment, so "/v1/modules/" has three, which
// matters where handlers count them.
std::vector<std::string> Segments(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 1;
  while (start <= path.size()) {
    size_t k = path.find('/', start);
    if (k == std::string::npos) k = path.size();
    out.push_back(path.substr(start, k - start));
    start = k + 1;
  }
  return out;
}

// Falls back to def when the parameter is empty, is not a number or does not fit an int. std::stoi
// stops at the first character that is no digit, so "12x" reads as 12.
int IntParam(const RecordedRequest& r, const char* name, int def) {
  std::string v = r.Param(name);
  if (v.empty()) return def;
  try {
    return std::stoi(v);
  } catch (...) {
    return def;
  }
}

// Case matters, and an empty needle is found in any text, so a search with an empty q keeps all
// modules.
bool Contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

// The fake server drops a connection after each answer; saying so keeps
// clients from sending the next request on a socket that is going away.
Handler Closing(Handler h) {
  // Captures the handler by value, because the parameter is gone by the time the server calls the
  // wrapper.
  return [h](const RecordedRequest& r) {
    Answer a = h(r);
    a.headers.push_back({"Connection", "close"});
    return a;
  };
}

// The HTTPS server under each fake, with a short keep-alive.
Result<std::unique_ptr<FakeServer>> StartModuleServer(
    std::optional<TestCertificates> certificates) {
  FakeServer::Options o;
  o.tls = true;
  o.certificates = std::move(certificates);
  o.keep_alive_seconds = 1;
  return FakeServer::Start(o);
}

}  // namespace

Result<std::unique_ptr<RegistryFake>> RegistryFake::Start(
    std::vector<RegistryModule> modules, int page_size,
    std::optional<TestCertificates> certificates) {
  TQ_ASSIGN_OR_RETURN(auto server, StartModuleServer(std::move(certificates)));
  auto fake = std::unique_ptr<RegistryFake>(new RegistryFake());
  fake->server_ = std::move(server);
  // Handlers are copyable functions, so the catalogue sits behind a shared pointer: copies of the
  // handler use the same list, and it lives as long as one of them does.
  auto mods = std::make_shared<std::vector<RegistryModule>>(std::move(modules));
  fake->server_->Handle(
      "GET", "/v1/modules*", Closing([mods, page_size](const RecordedRequest& r) {
        auto seg = Segments(r.path);  // v1, modules, ...
        // Up to three segments means a listing: /v1/modules or /v1/modules/search. Any other third
        // segment gets a 404.
        if (seg.size() <= 3) {
          bool search = seg.size() == 3 && seg[2] == "search";
          if (seg.size() == 3 && !search) return Answer::Json(404, R"({"errors":["Not Found"]})");
          std::vector<const RegistryModule*> hits;
          for (const auto& m : *mods) {
            // The filters add up: a module has to pass each one that the request gives.
            if (search && !Contains(m.name + " " + m.description, r.Param("q"))) continue;
            if (r.HasParam("provider") && m.provider != r.Param("provider")) continue;
            if (r.HasParam("namespace") && m.ns != r.Param("namespace")) continue;
            // Pointers into the shared list stay valid, since nothing is added to it or removed
            // from it.
            hits.push_back(&m);
          }
          int offset = IntParam(r, "offset", 0);
          // The client may ask for less than page_size but not get more: with page_size 2, limit=5
          // becomes 2, and meta reports the 2.
          int limit = std::min(IntParam(r, "limit", 20), page_size);
          JsonDoc page = {{"meta", {{"limit", limit}, {"current_offset", offset}}},
                          {"modules", JsonDoc::array()}};
          for (int i = offset; i < static_cast<int>(hits.size()) && i < offset + limit; ++i) {
            const auto& m = *hits[i];
            // The last entry of versions is reported as the current one, so a catalogue has to
            // list the newest version last. Without versions the field is empty and the id ends in
            // a slash.
            page["modules"].push_back(
                {{"id", fmt::format("{}/{}/{}/{}", m.ns, m.name, m.provider,
                                    m.versions.empty() ? "" : m.versions.back())},
                 {"owner", m.ns},
                 {"namespace", m.ns},
                 {"name", m.name},
                 {"version", m.versions.empty() ? "" : m.versions.back()},
                 {"provider", m.provider},
                 {"description", m.description},
                 {"source", m.source},
                 {"published_at", m.published_at},
                 {"downloads", m.downloads},
                 {"verified", false}});
          }
          // With 5 hits and a limit of 2, offset 2 gives next_offset 4. At offset 4 the sum 6 is
          // past the end, both fields are left out, and the client knows it has the last page.
          if (offset + limit < static_cast<int>(hits.size())) {
            page["meta"]["next_offset"] = offset + limit;
            page["meta"]["next_url"] = fmt::format("{}?offset={}", r.path, offset + limit);
          }
          return Answer::Json(200, page.dump());
        }
        // v1 modules ns name provider (versions | version download)
        for (const auto& m : *mods) {
          // Checking the size first keeps the indexes below in range. With fewer than six segments
          // no module matches and the request ends in the 404.
          if (seg.size() < 6 || seg[2] != m.ns || seg[3] != m.name || seg[4] != m.provider)
            continue;
          if (seg.size() == 6 && seg[5] == "versions") {
            JsonDoc versions = JsonDoc::array();
            for (const auto& v : m.versions) versions.push_back({{"version", v}});
            return Answer::Json(
                200, JsonDoc{{"modules", {{{"source", m.source}, {"versions", versions}}}}}.dump());
          }
          // The version in seg[5] is not looked at: each version of a module has the same download
          // address.
          if (seg.size() == 7 && seg[6] == "download") {
            Answer a;
            // The registry protocol answers a download with 204 and no body; the address travels
            // in the X-Terraform-Get header.
            a.status = 204;
            if (!m.download.empty()) a.headers.push_back({"X-Terraform-Get", m.download});
            return a;
          }
        }
        return Answer::Json(404, R"({"errors":["Not Found"]})");
      }));
  return fake;
}

std::string RegistryFake::Source() const {
  return fmt::format("terraform://127.0.0.1:{}", server_->Port());
}

Result<std::unique_ptr<GitHubFake>> GitHubFake::Start(
    std::vector<GitHubRepo> repos, std::vector<std::string> organizations, int page_size,
    std::optional<TestCertificates> certificates) {
  TQ_ASSIGN_OR_RETURN(auto server, StartModuleServer(std::move(certificates)));
  auto fake = std::unique_ptr<GitHubFake>(new GitHubFake());
  fake->server_ = std::move(server);
  auto all = std::make_shared<std::vector<GitHubRepo>>(std::move(repos));
  auto orgs = std::make_shared<std::vector<std::string>>(std::move(organizations));
  // Copied out once the server is up, because the Link headers need absolute URLs with its port.
  std::string base = fake->server_->Url();
  auto repo_json = [base](const GitHubRepo& r) {
    return JsonDoc{{"id", r.id},
                   {"name", r.name},
                   {"full_name", r.owner + "/" + r.name},
                   {"description", r.description},
                   {"topics", r.topics},
                   {"created_at", r.created_at},
                   {"html_url", "https://github.com/" + r.owner + "/" + r.name},
                   {"private", r.is_private},
                   {"stargazers_count", r.stars},
                   {"owner", {{"login", r.owner}}}};
  };
  // Cuts one page out of items and links to the next. Pages count from 1: with 5 items and 2 per
  // page, page 2 holds indexes 2 and 3 and links to page 3, which holds index 4 and has no Link
  // header because 6 is not below 5.
  auto paged = [base, page_size](const RecordedRequest& r, const JsonDoc& items) {
    int page = IntParam(r, "page", 1);
    int per = std::min(IntParam(r, "per_page", 30), page_size);
    JsonDoc out = JsonDoc::array();
    for (int i = (page - 1) * per; i < static_cast<int>(items.size()) && i < page * per; ++i)
      out.push_back(items[i]);
    Answer a = Answer::Json(200, out.dump());
    if (page * per < static_cast<int>(items.size())) {
      // The next link keeps the request's other parameters but needs a new page number, so the old
      // one is cut out first. The search must step over "per_page=", which also contains "page=":
      // a real match stands at the start or after "&". From "per_page=2&page=2" remains
      // "per_page=2", and the link ends in "per_page=2&page=3".
      std::string q = r.query;
      size_t p = q.find("page=");
      while (p != std::string::npos && p > 0 && q[p - 1] != '&') p = q.find("page=", p + 1);
      if (p != std::string::npos) q = q.substr(0, p) + q.substr(std::min(q.find('&', p), q.size()));
      while (!q.empty() && q.back() == '&') q.pop_back();
      a.headers.push_back(
          {"Link", fmt::format("<{}{}?{}{}page={}>; rel=\"next\", <{}{}?page=1>; rel=\"first\"",
                               base, r.path, q, q.empty() ? "" : "&", page + 1, base, r.path)});
    }
    return a;
  };
  fake->server_->Handle(
      "GET", "/*", Closing([all, orgs, repo_json, paged](const RecordedRequest& r) {
        auto seg = Segments(r.path);
        // An organization counts as known even when it owns no repository; a plain user is known
        // through owning one.
        auto owner_known = [&](const std::string& login) {
          if (std::find(orgs->begin(), orgs->end(), login) != orgs->end()) return true;
          for (const auto& x : *all) {
            if (x.owner == login) return true;
          }
          return false;
        };
        if (seg.size() == 2 && seg[0] == "users") {
          if (!owner_known(seg[1])) return Answer::Json(404, R"({"message":"Not Found"})");
          bool org = std::find(orgs->begin(), orgs->end(), seg[1]) != orgs->end();
          return Answer::Json(
              200, JsonDoc{{"login", seg[1]}, {"type", org ? "Organization" : "User"}}.dump());
        }
        // Both spellings list the same repositories. An owner without any gets an empty page with
        // status 200, not a 404.
        if (seg.size() == 3 && (seg[0] == "users" || seg[0] == "orgs") && seg[2] == "repos") {
          JsonDoc items = JsonDoc::array();
          for (const auto& x : *all) {
            if (x.owner == seg[1]) items.push_back(repo_json(x));
          }
          return paged(r, items);
        }
        if (seg.size() == 4 && seg[0] == "repos" && seg[3] == "tags") {
          // The first repository with this owner and name answers; one without tags gives an empty
          // list, while an unknown one falls through to the 404.
          for (const auto& x : *all) {
            if (x.owner != seg[1] || x.name != seg[2]) continue;
            JsonDoc items = JsonDoc::array();
            for (const auto& t : x.tags) items.push_back({{"name", t}});
            return paged(r, items);
          }
        }
        return Answer::Json(404, R"({"message":"Not Found"})");
      }));
  return fake;
}

void ServeGitRepositories(FakeServer& server, std::string root) {
  // Runs one git process per request and waits for it. The request body goes to its standard
  // input, and the rest of the request goes in environment variables, as CGI lays down.
  Handler cgi = [root](const RecordedRequest& r) {
    os::Command c;
    c.argv = {"git", "http-backend"};
    c.stdin_data = r.body;
    c.capture_stdout = c.capture_stderr = true;
    // git joins GIT_PROJECT_ROOT and PATH_INFO to find the repository, so the "/git" prefix is cut
    // off: "/git/a.git/info/refs" becomes "/a.git/info/refs". Without GIT_HTTP_EXPORT_ALL git
    // refuses repositories that lack a git-daemon-export-ok file.
    c.extra_env = {"GIT_PROJECT_ROOT=" + root,
                   "GIT_HTTP_EXPORT_ALL=1",
                   "PATH_INFO=" + r.path.substr(std::string_view("/git").size()),
                   "QUERY_STRING=" + r.query,
                   "REQUEST_METHOD=" + r.method,
                   "CONTENT_TYPE=" + r.Header("Content-Type"),
                   "CONTENT_LENGTH=" + std::to_string(r.body.size()),
                   "REMOTE_ADDR=127.0.0.1"};
    // Carries the client's wish for a newer protocol version; without it git answers in the
    // original one.
    if (r.HasHeader("Git-Protocol"))
      c.extra_env.push_back("GIT_PROTOCOL=" + r.Header("Git-Protocol"));
    auto run = os::Run(c);
    Answer a;
    a.headers.push_back({"Connection", "close"});
    // Covers both a git that could not be run and one that exited with an error; the body holds
    // the reason, so it shows up on the client's side.
    if (!run.ok() || !run->Success()) {
      a.status = 500;
      a.body = run.ok() ? run->err : run.error().Text();
      return a;
    }
    // CGI output: header lines, a blank line, the body.
    const std::string& out = run->out;
    // The blank line may end in CRLF or in LF alone, so skip is 4 or 2 characters. With neither,
    // the whole output is read as headers and the body is empty.
    size_t end = out.find("\r\n\r\n");
    size_t skip = 4;
    if (end == std::string::npos) {
      end = out.find("\n\n");
      skip = 2;
    }
    std::string head = out.substr(0, end);
    a.body = end == std::string::npos ? "" : out.substr(end + skip);
    a.content_type = "text/plain";
    size_t pos = 0;
    while (pos < head.size()) {
      size_t eol = head.find('\n', pos);
      std::string line = head.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        // Status is how a CGI program sets the HTTP status, so it is not passed on as a header.
        // "404 Not Found" reads as 404, since atoi stops at the space.
        if (name == "Status") {
          a.status = std::atoi(value.c_str());
        } else if (name == "Content-Type") {
          a.content_type = value;
        } else {
          a.headers.push_back({name, value});
        }
      }
      if (eol == std::string::npos) break;
      pos = eol + 1;
    }
    return a;
  };
  // Git's smart protocol needs both methods: GET asks for the list of refs, and POST carries the
  // exchange that follows.
  server.Handle("GET", "/git/*", cgi);
  server.Handle("POST", "/git/*", cgi);
}

}  // namespace tq::testing
