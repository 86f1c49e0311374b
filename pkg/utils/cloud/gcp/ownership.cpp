/*
 * Writes and reads the owner suffix of a description and decides from it whether an object may be
 * changed. Writing, reading and stripping all find the suffix through OwnerStart, so they agree on
 * what counts as one. Decide combines the result with the mark, the project and the name; the
 * other functions supply projects and messages to its callers.
 */
#include "pkg/utils/cloud/gcp/ownership.h"

#include <fmt/format.h>

namespace tq::utils::cloud::gcp {
namespace {

constexpr std::string_view kOpen = " [";

// The last opening counts and the description must end with "]"; text after the bracket means that
// no owner is named.
size_t OwnerStart(std::string_view description) {
  size_t at = description.rfind(std::string(kOpen) + std::string(kOwnerField));
  if (at == std::string_view::npos || !description.ends_with("]")) return std::string_view::npos;
  return at;
}

}  // namespace

std::string_view DescriptionText(std::string_view description) {
  size_t at = OwnerStart(description);
  return at == std::string_view::npos ? description : description.substr(0, at);
}

std::string DescribeOwned(std::string_view text, std::string_view owner) {
  return fmt::format("{}{}{}{}]", DescriptionText(text), kOpen, kOwnerField, owner);
}

std::optional<std::string> DescribedOwner(std::string_view description) {
  size_t at = OwnerStart(description);
  if (at == std::string_view::npos) return std::nullopt;
  // With an 18-character text and owner "a/b", `at` is 18 and `from` is 18 + 2 + 14 = 34; of 38
  // characters, 38 - 1 - 34 = 3 are the owner.
  size_t from = at + kOpen.size() + kOwnerField.size();
  return std::string(description.substr(from, description.size() - 1 - from));
}

Ownership Decide(const OwnerRule& rule, bool marked, std::string_view description,
                 std::string_view project, std::string_view name) {
  if (!marked || project != rule.project) return Ownership::kForeign;
  auto owner = DescribedOwner(description);
  // A named owner settles the matter, even when the name would fit the legacy rule.
  if (owner) return *owner == rule.owner ? Ownership::kOwned : Ownership::kForeign;
  return !rule.name.empty() && name == rule.name ? Ownership::kLegacy : Ownership::kForeign;
}

Result<void> RequireProject(std::string_view what, std::string_view object_project,
                            std::string_view session_project) {
  if (object_project == session_project) return Ok();
  return Errorf("{} is in GCP project \"{}\", not in this session's project \"{}\"; refusing it",
                what, object_project, session_project);
}

std::string ProjectOf(std::string_view s) {
  if (size_t at = s.find('@'); at != std::string_view::npos) {
    std::string_view domain = s.substr(at + 1);
    size_t dot = domain.find(".iam.gserviceaccount.com");
    return dot == std::string_view::npos ? "" : std::string(domain.substr(0, dot));
  }
  size_t at = s.find("projects/");
  if (at == std::string_view::npos) return "";
  // Skips the 9 characters of "projects/"; without a further slash the whole rest is the project.
  std::string_view rest = s.substr(at + 9);
  return std::string(rest.substr(0, rest.find('/')));
}

std::string LeftInPlace(std::string_view what, std::string_view owner) {
  return fmt::format("left in place: {}, not made by {}", what, owner);
}

}  // namespace tq::utils::cloud::gcp
