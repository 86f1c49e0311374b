/*
 * Resets a moto server over HTTP, names the AWS action behind a request, and runs a proxy that can
 * fail, script, edit or forward what it receives. A request is named by AwsAction, logged and
 * matched against the queued faults and scripts under one mutex, then answered locally or sent
 * upstream with the lock released. Tests queue behaviour before the client calls and read the logs
 * afterwards, while handlers run on the server's threads, so both sides take the same mutex. A
 * last helper builds a small organisation through ordinary signed calls.
 */
#include "testing/aws_fakes.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "lib/aws/client.h"
#include "lib/aws/service.h"
#include "lib/os/process.h"

namespace tq::testing {
namespace {

// The size check comes first because std::equal reads as many characters from b as a holds. The
// casts matter because std::tolower is undefined for a negative char.
bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// A missing answer and a status other than 200 give different errors, so a test log shows whether
// the server was unreachable or refused.
Result<void> MotoServer::Reset() {
  httplib::Client client(url_);
  // Resetting rebuilds every service's state: slow on a loaded machine.
  client.set_read_timeout(60);
  auto resp = client.Post("/moto-api/reset");
  if (!resp) return Error("moto reset: no answer");
  if (resp->status != 200) return Errorf("moto reset: status {}", resp->status);
  return Ok();
}

std::string AwsAction(const RecordedRequest& r) {
  std::string target = r.Header("X-Amz-Target");
  // Keeps what follows the first dot: "Service_2020.ListThings" gives "ListThings". Without a dot,
  // find returns npos, npos + 1 wraps to 0 and the whole value is kept.
  if (!target.empty()) return target.substr(target.find('.') + 1);
  httplib::Params form;
  // Query-protocol calls carry Action in a form body, which wins over one in the URL. A request
  // with neither is named by method and path, such as "GET /clusters/demo"; the space in that name
  // is what the proxy later tests for.
  httplib::detail::parse_query_text(r.body, form);
  if (auto it = form.find("Action"); it != form.end()) return it->second;
  if (r.HasParam("Action")) return r.Param("Action");
  return r.method + " " + r.path;
}

Result<std::unique_ptr<AwsProxy>> AwsProxy::Start(std::string upstream) {
  // The constructor is private, so std::make_unique cannot reach it.
  auto p = std::unique_ptr<AwsProxy>(new AwsProxy());
  p->upstream_ = std::move(upstream);
  FakeServer::Options o;
  TQ_ASSIGN_OR_RETURN(p->server_, FakeServer::Start(o));
  // The handler keeps a raw pointer. It stays valid when the unique_ptr is moved to the caller,
  // because the object itself does not move.
  AwsProxy* self = p.get();
  p->server_->SetFallback([self](const RecordedRequest& req) {
    std::string action = AwsAction(req);
    bool json = !req.Header("X-Amz-Target").empty();
    // REST-JSON services (actions named "METHOD path") answer in JSON too.
    bool rest = action.find(' ') != std::string::npos;
    std::optional<AwsFault> fault;
    std::optional<AwsScript> script;
    std::string body = req.body;
    int number = 0;
    RequestHook hook;
    {
      // One lock covers logging, numbering and the use of faults and scripts, so two concurrent
      // requests cannot share a number or both take the last use of a fault. The hook is copied
      // out to be called after the unlock: it may then call Count or Actions, which take this
      // non-recursive mutex.
      std::lock_guard lock(self->mu_);
      self->actions_.push_back(action);
      number = static_cast<int>(self->actions_.size());
      hook = self->hook_;
      if (auto it = self->json_fields_.find(action); json && it != self->json_fields_.end()) {
        // Parsing with exceptions off gives a discarded value for bad JSON. That is not an object,
        // so such a body goes on unchanged.
        auto doc = nlohmann::json::parse(body, nullptr, false);
        if (doc.is_object()) {
          doc[it->second.first] = it->second.second;
          body = doc.dump();
        }
      }
      // With skip = 1 and times = 2, the first matching request passes, the second and third fail
      // and the fourth passes. A skipped request still looks at later entries, so another fault
      // for the same action can hit it.
      for (auto& f : self->faults_) {
        if (f.action == action && f.times > 0) {
          if (f.skip > 0) {
            --f.skip;
            continue;
          }
          --f.times;
          fault = f;
          break;
        }
      }
      // A fault wins over a script, and the script keeps its remaining uses for a later request.
      if (!fault) {
        for (auto& sc : self->scripts_) {
          bool match = sc.prefix ? action.starts_with(sc.action) : sc.action == action;
          if (match && sc.times > 0) {
            --sc.times;
            script = sc;
            break;
          }
        }
      }
    }
    // The request is already logged and any matching fault or script has been used up by now, so a
    // drop here does not give that use back.
    if (hook.before && !hook.before(number, action)) {
      Answer dropped;
      dropped.status = 503;
      dropped.body = "proxy: dropped";
      return dropped;
    }
    // A script with an edit needs the real answer, so it falls through to the forwarding below.
    if (script && !script->edit) {
      Answer a;
      a.content_type = json ? "application/x-amz-json-1.1" : rest ? "application/json" : "text/xml";
      a.body = script->body;
      return a;
    }
    Answer a;
    // Each protocol carries the error code in its own place: "__type" in the body for X-Amz-Target
    // services, a header for REST-JSON, and the Code element for query services. A client that
    // looks in the wrong place would not recognise the error.
    if (fault) {
      a.status = fault->status;
      if (json) {
        a.content_type = "application/x-amz-json-1.1";
        a.body = nlohmann::json{{"__type", fault->code}, {"message", fault->message}}.dump();
      } else if (rest) {
        a.content_type = "application/json";
        a.headers.emplace_back("x-amzn-ErrorType", fault->code);
        a.body = nlohmann::json{{"message", fault->message}}.dump();
      } else {
        a.content_type = "text/xml";
        a.body = "<ErrorResponse><Error><Type>Sender</Type><Code>" + fault->code +
                 "</Code><Message>" + fault->message +
                 "</Message></Error><RequestId>proxy</RequestId></ErrorResponse>";
      }
      return a;
    }
    httplib::Client client(self->upstream_);
    client.set_read_timeout(60);
    httplib::Headers headers;
    for (const auto& [k, v] : req.headers) {
      // The client works out the host, connection and length for its own request, and SetJsonField
      // may have changed the body's length. Content-Type is passed as a separate argument below,
      // so copying it here would send it twice.
      if (EqualFold(k, "Host") || EqualFold(k, "Content-Length") || EqualFold(k, "Connection") ||
          EqualFold(k, "Accept-Encoding") || EqualFold(k, "Content-Type")) {
        continue;
      }
      headers.emplace(k, v);
    }
    std::string path = req.path;
    if (!req.query.empty()) path += "?" + req.query;
    std::string type = req.Header("Content-Type");
    httplib::Result resp = req.method == "GET"      ? client.Get(path, headers)
                           : req.method == "DELETE" ? client.Delete(path, headers, body, type)
                           : req.method == "PUT"    ? client.Put(path, headers, body, type)
                                                    : client.Post(path, headers, body, type);
    // A failed forward adds nothing to answers_ and does not run the after hook.
    if (!resp) {
      a.status = 502;
      a.body = "proxy: upstream failed";
      return a;
    }
    a.status = resp->status;
    a.body = script ? script->edit(resp->body) : resp->body;
    {
      std::lock_guard lock(self->mu_);
      // Logs the body as the emulator sent it, before any script edit.
      self->answers_.emplace_back(action, resp->body);
    }
    a.content_type = resp->get_header_value("Content-Type");
    for (const char* h : {"x-amzn-ErrorType", "x-amzn-RequestId"}) {
      if (resp->has_header(h)) a.headers.emplace_back(h, resp->get_header_value(h));
    }
    if (hook.after) hook.after(number, action);
    return a;
  });
  return p;
}

// Holds one field per action: a second call for the same action replaces the first, even with
// another key.
void AwsProxy::SetJsonField(std::string action, std::string key, int value) {
  std::lock_guard lock(mu_);
  json_fields_[std::move(action)] = {std::move(key), value};
}

// Scripts are tried in the order added, and the first match with uses left wins. Used-up entries
// stay in the list and are passed over.
void AwsProxy::AddScript(AwsScript script) {
  std::lock_guard lock(mu_);
  scripts_.push_back(std::move(script));
}

void AwsProxy::SetRequestHook(RequestHook hook) {
  std::lock_guard lock(mu_);
  hook_ = std::move(hook);
}

void AwsProxy::AddFault(AwsFault fault) {
  std::lock_guard lock(mu_);
  faults_.push_back(std::move(fault));
}

std::vector<std::string> AwsProxy::Actions() const {
  std::lock_guard lock(mu_);
  return actions_;
}

int AwsProxy::Count(const std::string& action) const {
  std::lock_guard lock(mu_);
  return static_cast<int>(std::count(actions_.begin(), actions_.end(), action));
}

std::vector<std::pair<std::string, std::string>> AwsProxy::Answers() const {
  std::lock_guard lock(mu_);
  return answers_;
}

// Request numbers come from the size of actions_, so emptying it restarts them at 1. The upstream
// address and the hook stay.
void AwsProxy::Clear() {
  std::lock_guard lock(mu_);
  answers_.clear();
  actions_.clear();
  faults_.clear();
  scripts_.clear();
  json_fields_.clear();
  server_->ClearRequests();
}

Result<void> CreateOrganizationWithUnit(const aws::Session& s, const std::string& unit) {
  TQ_TRY(aws::CallJson(s, Background(), aws::kOrganizations, "CreateOrganization",
                       {{"FeatureSet", "ALL"}}));
  TQ_ASSIGN_OR_RETURN(nlohmann::json roots,
                      aws::CallJson(s, Background(), aws::kOrganizations, "ListRoots", {}));
  // The check comes before the indexing because operator[] on a missing key would add a null
  // instead of failing.
  if (!roots.contains("Roots") || roots["Roots"].empty())
    return Error("the organisation has no root");
  std::string root = roots["Roots"][0].value("Id", "");
  TQ_TRY(aws::CallJson(s, Background(), aws::kOrganizations, "CreateOrganizationalUnit",
                       {{"ParentId", root}, {"Name", unit}}));
  return Ok();
}

}  // namespace tq::testing
