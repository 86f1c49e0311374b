/*
 * Builds the `completion` command, which prints shell scripts for tab completion. The parent shows
 * its help, and its bash, fish and zsh children come from one shared builder that differs by
 * shell, help text and example. When a child runs, it passes the root of the command tree to the
 * matching generator and writes the script to the factory's output.
 */
#include "lib/cli/completion.h"

#include "cli/pkg/cmd/tq/commands.h"
#include "cli/pkg/cmd/tq/root.h"
#include "cli/pkg/cmd/utils/run.h"

namespace tq::cmd {
namespace {

enum class Shell { kBash, kFish, kZsh };

// The run function keeps a pointer to the factory and a copy of the shell, so the factory must
// outlive the command. The output is fetched from it at run time, not when the command is built.
std::unique_ptr<cli::Command> NewShellCommand(utils::Factory& f, Shell shell, std::string use,
                                              std::string short_text, std::string example) {
  auto cmd = std::make_unique<cli::Command>(std::move(use), std::move(short_text));
  cmd->SetExample(std::move(example));
  utils::Factory* factory = &f;
  cmd->SetRun([factory, shell](cli::Command& self, const cli::Args&) {
    // The script has to cover the whole command tree, not this subcommand alone. The registered
    // root is preferred, and the top of this command's own tree serves if none is registered.
    cli::Command& root = RootCommand() != nullptr ? *RootCommand() : self.Root();
    std::ostream& out = factory->Writer();
    switch (shell) {
      case Shell::kBash:
        cli::GenBashCompletion(root, out);
        break;
      case Shell::kFish:
        cli::GenFishCompletion(root, out, true);
        break;
      case Shell::kZsh:
        cli::GenZshCompletion(root, out, true);
        break;
    }
    // The output is usually piped or redirected, so the script is pushed out before the command
    // returns.
    out.flush();
  });
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> NewCmdCompletionsBash(utils::Factory& f) {
  return NewShellCommand(f, Shell::kBash, "bash", "Generates the bash command auto-completion code",
                         R"(
# To load completions for the current session only:
$ source <(tq completion bash)

# To load completions for every new session, run once:
# Linux:
$ tq completion bash > /etc/bash_completion.d/tq
# macOS:
$ tq completion bash > /usr/local/etc/bash_completion.d/tq
)");
}

std::unique_ptr<cli::Command> NewCmdCompletionsFish(utils::Factory& f) {
  return NewShellCommand(f, Shell::kFish, "fish", "Generates the fish command auto-completion code",
                         R"(
# To load completions for the current session only:
$ tq completion fish | source

# To load completions for every new session, run once:
$ tq completion fish > ~/.config/fish/completions/tq.fish
)");
}

std::unique_ptr<cli::Command> NewCmdCompletionsZsh(utils::Factory& f) {
  return NewShellCommand(f, Shell::kZsh, "zsh", "Generates the zsh command auto-completion code",
                         R"(
# If shell completion is not already enabled in your environment, enable it
# once by adding this line to ~/.zshrc:
autoload -U compinit; compinit

# To load completions for every new session, run once:
$ tq completion zsh > "${fpath[1]}/_tq"

# Then start a new shell.
)");
}

// Run without a shell it prints help, since there is no script to choose.
std::unique_ptr<cli::Command> NewCmdCompletion(utils::Factory& f) {
  auto cmd = std::make_unique<cli::Command>(
      "completion", "Provides the autocomplete output so you can source into your shell");
  cmd->SetExample("tq completion <shell>");
  cmd->SetDisableFlagsInUseLine();
  cmd->SetRun(utils::RunHelp);
  cmd->AddCommand(NewCmdCompletionsBash(f));
  cmd->AddCommand(NewCmdCompletionsFish(f));
  cmd->AddCommand(NewCmdCompletionsZsh(f));
  return cmd;
}

}  // namespace tq::cmd
