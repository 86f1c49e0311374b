/*
 * Loads an organisation object as JSON, edits the list of user subjects inside it and sends the
 * whole document back. A caller gets the document from GetDocument, hands the list within it to
 * AddUsers or RemoveUsers, and can skip UpdateDocument when they report no change. UpdateDocument
 * goes back to GetDocument when the platform reports a stale object. Failures travel as Result
 * errors, which IsStatus sorts by status code.
 */
#include "cli/pkg/cmd/tq/org/documents.h"

#include <optional>

#include "lib/json/json.h"
#include "pkg/client/client.h"
#include "pkg/client/errors.h"
#include "pkg/utils/render/render.h"

namespace tq::cmd::org {
namespace {

// UpdateDocument compares this with the whole error text, so a different wording or an added
// prefix ends the retries.
constexpr std::string_view kObjectModified = "the object has been modified, please try again";

client::RestInterface Request(client::Interface& c, const std::string& workspace,
                              const std::string& resource, const std::string& name) {
  client::RestInterface req = c.Request();
  if (!workspace.empty()) req.Workspace(workspace);
  req.Resource(resource).Name(name);
  return req;
}

// Null stands for a missing generation, so two documents that both lack one compare as equal.
json::Value Generation(const json::Value& doc) {
  if (!doc.contains("metadata") || !doc["metadata"].is_object()) return nullptr;
  return doc["metadata"].value("generation", json::Value());
}

}  // namespace

Result<json::Value> GetDocument(client::Interface& c, const std::string& workspace,
                                const std::string& resource, const std::string& name) {
  json::Value doc;
  auto req = Request(c, workspace, resource, name);
  TQ_TRY(req.Result(&doc).Get().Error());
  // Callers index the answer by key, so an array or a bare string is turned into an error here.
  if (!doc.is_object()) return Errorf("the platform answered {} {} with no object", resource, name);
  return doc;
}

Result<void> UpdateDocument(client::Interface& c, const std::string& workspace,
                            const std::string& resource, json::Value& doc) {
  const std::string name = doc["metadata"].value("name", "");
  for (int attempt = 1;; ++attempt) {
    // Marshalled on each pass because a conflict changes the resource version in doc; a body built
    // once would repeat the stale one.
    TQ_ASSIGN_OR_RETURN(std::string body, json::Marshal(doc));
    json::Value answer;
    auto req = Request(c, workspace, resource, name);
    auto sent = req.RawPayload(body).Result(&answer).Update().Error();
    if (sent) {
      // Replacing the document invalidates references the caller still holds into it.
      if (answer.is_object()) doc = std::move(answer);
      return Ok();
    }
    // Errors other than the conflict return at once; repeated conflicts cost at most three PUTs
    // and two GETs.
    if (sent.error().Text() != kObjectModified || attempt == 3) return sent;
    auto current = GetDocument(c, workspace, resource, name);
    if (!current) {
      return current.error().Within(
          "failed to retrieve updated version of the object after an object modified conflict: " +
          current.error().Text());
    }
    // With generation 7 on both sides and a resource version moved from 41 to 42, the next pass
    // sends 42. With generation 8 on the server the content itself has moved on, and sending doc
    // would overwrite that change, so the conflict is returned.
    if (Generation(*current) != Generation(doc)) return sent;
    doc["metadata"]["resourceVersion"] = (*current)["metadata"].value("resourceVersion", "");
  }
}

bool IsUser(const json::Value& subject, const std::string& user) {
  if (!subject.is_object()) return false;
  auto text = [&](const char* key) {
    auto it = subject.find(key);
    return it != subject.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  return text("kind") == "User" && text("name") == user && text("workspace").empty();
}

bool AddUsers(json::Value& list, const std::vector<std::string>& users) {
  // A null list becomes an empty array, so a group without members can take its first one.
  if (!list.is_array()) list = json::Value::array();
  bool changed = false;
  for (const auto& user : users) {
    bool present = false;
    for (const auto& s : list) present = present || IsUser(s, user);
    if (present) continue;
    list.push_back({{"kind", "User"}, {"name", user}});
    changed = true;
  }
  return changed;
}

bool RemoveUsers(json::Value& list, const std::vector<std::string>& users) {
  if (!list.is_array()) return false;
  json::Value kept = json::Value::array();
  bool changed = false;
  for (const auto& s : list) {
    bool drop = false;
    for (const auto& user : users) drop = drop || IsUser(s, user);
    if (drop) {
      changed = true;
    } else {
      kept.push_back(s);
    }
  }
  list = std::move(kept);
  return changed;
}

Result<void> PrintYAML(std::ostream& out, const json::Value& doc) {
  TQ_ASSIGN_OR_RETURN(std::string text, json::Marshal(doc));
  return ::tq::utils::render::Render()
      ->Writer(&out)
      .Format("yaml")
      .Resource([text]() -> Result<std::string> { return text; })
      .Do();
}

bool IsStatus(const Error& err, int code) {
  const client::APIError* api = client::AsAPIError(err);
  return api != nullptr && api->code == code;
}

}  // namespace tq::cmd::org
