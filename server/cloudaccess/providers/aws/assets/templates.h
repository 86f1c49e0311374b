// The AWS provider's embedded documents: four CloudFormation role
// templates, the KMS key policy and the workload-identity templates.
#pragma once

#include <optional>
#include <string_view>

namespace tq::server::cloudaccess::providers::aws::assets {

// The text of the file `name` under "templates/", or nullopt.
std::optional<std::string_view> Template(std::string_view name);

}  // namespace tq::server::cloudaccess::providers::aws::assets
