// A module source over the repositories of one GitHub user or
// organisation: repositories named like "terraform-<provider>-<name>" are
// the modules, their tags the versions.
#pragma once

#include <memory>
#include <string>

#include "loamstack-controller/pkg/cmd/search/search.h"

namespace tq::loamstack::search::github {

// The REST API's address: GITHUB_API_URL when set, else the public API.
std::string APIBase();

Result<std::unique_ptr<Interface>> New(const std::string& source, const std::string& token);

// Whether one of the terms is a word of the repository's text.
bool ContainsTerms(const std::string& terms, const std::string& description,
                   const std::vector<std::string>& topics, const std::string& name);

}  // namespace tq::loamstack::search::github
