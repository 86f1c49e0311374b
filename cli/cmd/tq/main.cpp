#include <iostream>
#include <string>
#include <vector>

#include "cli/pkg/cmd/tq/register_providers.h"
#include "cli/pkg/cmd/tq/root.h"
#include "cli/pkg/cmd/utils/check_error.h"
#include "cli/pkg/cmd/utils/console.h"

int main(int argc, char** argv) {
  tq::cmd::utils::SetUpConsole();
  tq::cmd::RegisterProviders();
  // Every command error ends here (ExitRequest), so destructors run and the
  // streams are flushed on the way out.
  try {
    auto root = tq::cmd::NewTessaryCommand(std::cin, std::cout, std::cerr);
    if (!root) {
      std::cerr << "Error: " << root.error().Text();
      return 1;
    }
    (*root)->SetContext(tq::Context());
    std::vector<std::string> args(argv + 1, argv + argc);
    auto result = (*root)->Execute(args);
    return result ? 0 : 1;
  } catch (const tq::cmd::utils::ExitRequest& exit) {
    std::cout.flush();
    return exit.code;
  }
}
