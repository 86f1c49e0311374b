// A module source over a registry that speaks the Terraform module
// registry protocol (always over HTTPS).
#pragma once

#include <memory>
#include <string>

#include "loamstack-controller/pkg/cmd/search/search.h"

namespace tq::loamstack::search::terraform {

Result<std::unique_ptr<Interface>> New(const std::string& source);

}  // namespace tq::loamstack::search::terraform
