// Shell completion. The shell scripts call back into the program as
//   <prog> __complete <words typed so far...> <word being completed>
// which prints one candidate per line ("value\tdescription"; no
// descriptions for __completeNoDesc), then ":<directive>" (flag.h), and a
// summary line on standard error that the scripts ignore.
#pragma once

#include <iosfwd>
#include <string>

#include "lib/cli/command.h"

namespace tq::cli {

inline constexpr std::string_view kCompleteCmdName = "__complete";
inline constexpr std::string_view kCompleteNoDescCmdName = "__completeNoDesc";

// The candidates for `args` (the words after __complete, the last being
// the word under the cursor) and the command they belong to. An error is
// reported beside the (possibly partial) answer.
struct CompletionAnswer {
  Command* command = nullptr;
  Completions completions;
  std::optional<Error> error;
};
CompletionAnswer GetCompletions(Command& root, const Args& args);

// Answers a completion request on the root's streams, as described above.
void RunCompletion(Command& root, const Args& args, bool with_descriptions);

// "NoSpace, NoFileComp"; "Default" for none.
std::string DirectiveNames(CompDirective directive);

// Scripts that make the shell ask the program for completions. bash
// completes without descriptions; fish and zsh show them when asked.
void GenBashCompletion(Command& root, std::ostream& out);
void GenFishCompletion(Command& root, std::ostream& out, bool with_descriptions);
void GenZshCompletion(Command& root, std::ostream& out, bool with_descriptions);

}  // namespace tq::cli
