/*
 * Completes a kind word first and an object name second, choosing by how many arguments are
 * already typed. Names are looked up at completion time, in the workspace flag's value at that
 * moment.
 */
#include "cli/pkg/cmd/utils/verb_completion.h"

#include "cli/pkg/cmd/utils/resources.h"
#include "cli/pkg/cmd/utils/run.h"
#include "lib/cli/command.h"

namespace tq::cmd::utils {

cli::CompletionFunc AutoCompleteKindThenName(Factory& f) {
  std::vector<std::string> names;
  // A failed fetch leaves the list empty and is not tried again.
  if (auto n = f.Resources().Names()) names = *n;
  // The returned function keeps this pointer, so the factory's resources must outlive it.
  utils::Resources* resources = &f.Resources();
  return
      [names, resources](cli::Command& c, const std::vector<std::string>& args, std::string_view) {
        if (args.empty()) return cli::Completions{names, cli::kCompNoFileComp};
        if (args.size() == 1) {
          auto found = resources->LookupResourceNames(args[0], GetFlagString(c, "workspace"));
          if (!found) return cli::Completions{{}, cli::kCompError};
          return cli::Completions{*found, cli::kCompNoFileComp};
        }
        return cli::Completions{{}, cli::kCompNoFileComp};
      };
}

}  // namespace tq::cmd::utils
