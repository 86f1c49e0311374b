// Who owns a GCP object the platform made. GCP networks, subnets, routers,
// firewall rules and service accounts take no labels (and label values
// cannot hold "/"), so the platform's mark and its owner both live in the
// description: "<text starting with the mark> [tessary-owner=<owner>]".
// An object is the caller's when it carries the mark, is in the caller's
// project and names the caller as owner. What earlier versions made has no
// owner: it counts as the caller's only under the exact name the caller's
// naming rule gives, and gets the owner on the next write; anything else
// is someone else's, used as it is and never changed or deleted.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace tq::utils::cloud::gcp {

// The start of the description of what the platform creates.
inline constexpr std::string_view kCreatedByMark = "Created by Tessary";
inline constexpr std::string_view kOwnerField = "tessary-owner=";

// The description `text` with the owner beside it; `text` already carrying
// an owner has it replaced.
std::string DescribeOwned(std::string_view text, std::string_view owner);
// The owner a description names; none when it names none.
std::optional<std::string> DescribedOwner(std::string_view description);
// The description without its owner part.
std::string_view DescriptionText(std::string_view description);

enum class Ownership {
  kOwned,    // marked, this project, this owner
  kLegacy,   // marked by an earlier version without owner, under the caller's own name
  kForeign,  // anything else: someone else's
};

// What a caller knows about itself when it decides on an object.
struct OwnerRule {
  std::string owner;
  std::string project;
  // The name the caller's naming rule gives the object.
  std::string name;
};

// The decision for an object as GCP holds it. `marked` is the caller's
// reading of the mark (it differs by object type: earlier versions made
// service accounts without any description).
Ownership Decide(const OwnerRule& rule, bool marked, std::string_view description,
                 std::string_view project, std::string_view name);

// Refuses, before any call, an object named in another project.
Result<void> RequireProject(std::string_view what, std::string_view object_project,
                            std::string_view session_project);
// The project of a service-account e-mail ("a@p.iam.gserviceaccount.com")
// or of a resource path or URL holding "projects/<p>/"; empty when none.
std::string ProjectOf(std::string_view email_or_path);

// The line a removal prints for what it leaves: "left in place: <what>, not
// made by <owner>".
std::string LeftInPlace(std::string_view what, std::string_view owner);

}  // namespace tq::utils::cloud::gcp
