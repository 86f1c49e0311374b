// Turns a Terraform module address into a Loamstack Configuration
// resource: fetches the module, reads its inputs and outputs, asks for the
// values it needs and writes the resource as YAML.
#pragma once

#include <iosfwd>
#include <string>

#include "lib/base/context.h"
#include "lib/base/result.h"

namespace tq::loamstack::cmd {
class Factory;
}

namespace tq::loamstack::cmd::build {

struct Command {
  Factory* factory = nullptr;
  bool EnableAutoApproval = false;
  bool EnableDriftDetection = false;
  bool EnableDefaults = false;
  bool EnableSensitive = false;
  std::string Name;
  std::string Namespace;
  bool NoDelete = false;
  std::string Provider;
  std::string Source;
  std::string Secret;
  std::ostream* Writer = nullptr;

  Result<void> Run(const Context& ctx);
};

}  // namespace tq::loamstack::cmd::build
