// Answers shared by the halves of the GCP fake: Google's error document,
// a 404 in its words, a JSON 200 and a path split.
#pragma once

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/fake_server.h"

namespace tq::testing {

inline Answer GcpError(int code, const std::string& status, const std::string& message,
                       const std::string& reason = "") {
  nlohmann::json err = {{"code", code}, {"message", message}, {"status", status}};
  if (!reason.empty())
    err["errors"] = nlohmann::json::array({{{"reason", reason}, {"message", message}}});
  return Answer::Json(code, nlohmann::json({{"error", err}}).dump());
}

inline Answer GcpNotFound(const std::string& what) {
  return GcpError(404, "NOT_FOUND", fmt::format("The resource '{}' was not found", what),
                  "notFound");
}

inline Answer GcpOk(const nlohmann::json& doc) { return Answer::Json(200, doc.dump()); }

inline std::vector<std::string> GcpSplit(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t i = s.find(sep, start);
    out.push_back(s.substr(start, i == std::string::npos ? std::string::npos : i - start));
    if (i == std::string::npos) return out;
    start = i + 1;
  }
}

}  // namespace tq::testing
