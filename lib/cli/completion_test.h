// The command tree of the completion tests, shared by the protocol tests
// and the shell tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/cli/completion.h"

namespace tq::cli::completion_test {

// The program the completion scripts talk to in these tests.
inline std::unique_ptr<Command> TestProgram() {
  auto root = std::make_unique<Command>("testprog", "A test program");
  root->SetSilenceUsage().SetRun([](Command& c, const Args&) { c.Help(); });
  // Persistent flags are inherited by the children, which is how get can complete --output and
  // read --workspace.
  root->PersistentFlags().String("output", "o", "table", "Output format");
  root->PersistentFlags().String("workspace", "w", "", "The workspace");
  root->PersistentFlags().Bool("debug", "", false, "Trace logging");
  // Makes a callback that returns the same answer whatever has been typed. It captures copies,
  // since the callbacks live on in the tree after this function returns.
  auto fixed = [](std::vector<std::string> words, CompDirective d) {
    return [words, d](Command&, const Args&, std::string_view) { return Completions{words, d}; };
  };
  (void)root->RegisterFlagCompletionFunc("output",
                                         fixed({"json", "yaml", "table"}, kCompNoFileComp));

  auto get = std::make_unique<Command>("get [kind] [name]", "Gets things");
  get->SetRun([](Command&, const Args&) {});
  get->Flags().Bool("all", "A", false, "All workspaces");
  // The arguments are the finished positional words, without the one being typed. None yet gives
  // the kinds, one gives names, and two or more give an empty list that also keeps file names
  // away. With -w dev the names are c1-dev and c2-dev.
  get->SetValidArgsFunction([](Command& c, const Args& args, std::string_view) -> Completions {
    if (args.empty()) {
      return {{"clusters\tClusters", "clusterplans\tPlans"}, kCompNoFileComp};
    }
    if (args.size() == 1) {
      // Names depend on the workspace flag at completion time.
      std::string ws = c.GetString("workspace").value_or("");
      return {{"c1-" + ws, "c2-" + ws}, kCompNoFileComp};
    }
    return {{}, kCompNoFileComp};
  });
  root->AddCommand(std::move(get));

  auto apply = std::make_unique<Command>("apply", "Applies manifests");
  apply->SetRun([](Command&, const Args&) {});
  apply->Flags().StringSlice("file", "f", {}, "Manifest files");
  // The tree owns the command from here and the local pointer is empty, so the flag's completion
  // is registered through the returned pointer.
  Command* a = root->AddCommand(std::move(apply));
  (void)a->RegisterFlagCompletionFunc("file", fixed({"yaml", "yml"}, kCompFilterFileExt));

  auto logs = std::make_unique<Command>("logs", "Shows logs");
  logs->SetRun([](Command&, const Args&) {});
  logs->Flags().String("dir", "", "", "Directory");
  Command* l = root->AddCommand(std::move(logs));
  (void)l->RegisterFlagCompletionFunc("dir", fixed({}, kCompFilterDirs));

  // Has no completion function, so the answer is directive 0 and the shell offers its file names.
  auto edit = std::make_unique<Command>("edit FILE", "Edits a file");
  edit->SetRun([](Command&, const Args&) {});
  root->AddCommand(std::move(edit));

  auto set = std::make_unique<Command>("set", "Sets things");
  set->SetRun([](Command& c, const Args&) { c.Help(); });
  auto tls = std::make_unique<Command>("tls-config", "Sets TLS");
  // Being required, this flag is offered even before a dash is typed.
  tls->Flags().String("email", "e", "", "The email").MarkRequired();
  tls->SetRun([](Command&, const Args&) {});
  set->AddCommand(std::move(tls));
  root->AddCommand(std::move(set));

  // Can be run but must not appear among the candidates.
  auto beaver = std::make_unique<Command>("beaver", "Hidden");
  beaver->SetHidden().SetRun([](Command&, const Args&) {});
  root->AddCommand(std::move(beaver));

  auto completion = std::make_unique<Command>("completion", "Scripts");
  completion->SetRun([](Command& c, const Args&) { c.Help(); });
  // The shell name is captured by value because the command runs long after this lambda has
  // returned. Each script is generated from the root, so it covers the whole program and not just
  // this subcommand.
  auto script = [](std::string shell) {
    auto cmd = std::make_unique<Command>(shell, "Script for " + shell);
    cmd->SetRun([shell](Command& c, const Args&) {
      if (shell == "bash") GenBashCompletion(c.Root(), c.OutOrStdout());
      if (shell == "fish") GenFishCompletion(c.Root(), c.OutOrStdout(), true);
      if (shell == "zsh") GenZshCompletion(c.Root(), c.OutOrStdout(), true);
    });
    return cmd;
  };
  completion->AddCommand(script("bash"));
  completion->AddCommand(script("fish"));
  completion->AddCommand(script("zsh"));
  root->AddCommand(std::move(completion));
  return root;
}

}  // namespace tq::cli::completion_test
