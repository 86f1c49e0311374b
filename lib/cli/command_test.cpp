/*
 * Runs whole command lines against small command trees and compares the log, the captured streams
 * and the returned errors with what is expected. Tree supplies a ready-made program whose hooks
 * and run functions append to a log and store what they were given. The table tests that execute
 * command lines build a new Tree for each case, so no log, output or flag value carries over from
 * the case before. The lazy-child tests at the end build their own roots and record when each
 * child is made.
 */
#include "lib/cli/command.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tq::cli {
namespace {

// A small tree shaped like the program's: a root with persistent flags and
// a hook, a group, a hidden command, aliases and an argument check.
struct Tree {
  // The commands hold raw pointers to the streams and lambdas that capture `this`, so a Tree must
  // stay where it was built: copying or moving it would leave them pointing at the old object.
  std::unique_ptr<Command> root;
  std::ostringstream out, err;
  std::vector<std::string> log;
  Args got_args;
  // Starts at -2, a value ArgsLenAtDash never gives, since that returns -1 or a count. A -2 after
  // a run therefore shows that get's run function was not reached.
  int dash = -2;
  std::vector<std::string> changed;
  std::string workspace;

  Tree() {
    root = std::make_unique<Command>("tq", "tq provides a cli");
    // With usage silenced on the root, a failing run leaves just the "Error: ..." line on the
    // error stream, which lets the tests compare that stream exactly.
    root->SetExample("tq command [options]").SetSilenceUsage().SetRun([](Command& c, const Args&) {
      c.Help();
    });
    root->SetOut(&out);
    root->SetErr(&err);
    root->PersistentFlags().StringVar(&workspace, "workspace", "w", "", "The workspace");
    root->PersistentFlags().String("profile", "", "", "The profile");
    root->PersistentFlags().String("output", "o", "table", "Output format");
    // `c` is the command being run, not the root that owns the hook, so running get logs
    // "root-hook:get". The log thus shows both that the hook ran and for which command.
    root->SetPersistentPreRunE([this](Command& c, const Args&) -> Result<void> {
      log.push_back("root-hook:" + c.Name());
      // Like --profile: fill in -w unless it was given.
      if (c.Changed("profile") && !c.Changed("workspace")) {
        // Going through SetFlag rather than assigning `workspace` also marks the flag as given, so
        // get's run function later finds "workspace" in ChangedFlags.
        TQ_TRY(c.SetFlag("workspace", "from-profile"));
      }
      return Ok();
    });

    auto get = std::make_unique<Command>("get [kind] [name]", "Gets things");
    get->SetAliases({"g"});
    get->Flags().Bool("all", "A", false, "All workspaces");
    get->Flags().Int("limit", "l", 0, "Limit");
    // Stores what the run function sees after parsing. Just this command fills got_args, dash and
    // changed; cases that run another command expect their initial values.
    get->SetRun([this](Command& c, const Args& args) {
      log.push_back("get");
      got_args = args;
      dash = c.ArgsLenAtDash();
      changed = c.ChangedFlags();
    });
    // The unique_ptr is empty after the move, so children are added through the pointer AddCommand
    // returns; the tree owns the command from here on.
    Command* g = root->AddCommand(std::move(get));
    auto clusters = std::make_unique<Command>("clusters", "Gets clusters");
    // Fails whenever it runs, so one command covers two kinds of error: with two arguments the
    // check refuses them first, and with none the run function returns "boom".
    clusters->SetArgs(MaximumNArgs(1)).SetRunE([this](Command&, const Args&) {
      log.push_back("clusters");
      return Result<void>(Error("boom"));
    });
    g->AddCommand(std::move(clusters));

    auto set = std::make_unique<Command>("set", "Sets resources");
    set->SetRun([](Command& c, const Args&) { c.Help(); });
    Command* s = root->AddCommand(std::move(set));
    auto tls = std::make_unique<Command>("tls-config", "Set the TLS config");
    tls->SetAliases({"tls"});
    // Two required flags, so that the error for leaving them out has to name both in one message.
    tls->Flags().String("email", "e", "", "email").MarkRequired();
    tls->Flags().String("other", "", "", "other").MarkRequired();
    // A hook nearer than the root's. It replaces that one instead of adding to it, so the expected
    // log holds "tls-hook" and "tls" but no "root-hook:" entry.
    tls->SetPersistentPreRun([this](Command&, const Args&) { log.push_back("tls-hook"); });
    tls->SetRun([this](Command&, const Args&) { log.push_back("tls"); });
    s->AddCommand(std::move(tls));

    auto hidden = std::make_unique<Command>("beaver", "Prints a beaver");
    hidden->SetHidden().SetRun([this](Command&, const Args&) { log.push_back("beaver"); });
    root->AddCommand(std::move(hidden));

    auto name = std::make_unique<Command>("describe NAME", "Describes");
    // A check made by the command itself: help goes to the output stream, and the returned error
    // stops the run function and is printed by Execute on the error stream.
    name->SetPreRunE([](Command& c, const Args& args) -> Result<void> {
      if (args.size() != 1) {
        c.Help();
        return Error("name is missing");
      }
      return Ok();
    });
    name->SetRun([this](Command&, const Args&) { log.push_back("describe"); });
    root->AddCommand(std::move(name));
  }

  Result<void> Run(const Args& args) { return root->Execute(args); }
};

TEST(Execute, FindsCommandsAndParsesFlags) {
  struct Case {
    Args args;
    std::vector<std::string> log;
    Args got_args;
    int dash;
    std::vector<std::string> changed;
  };
  // In "-Al3" the bool A takes no value, so parsing moves on to l, which takes the rest, "3". In
  // "a b -- c -w" two words come before the dashes, so dash is 2, and "-w" after them stays an
  // argument instead of asking for a value.
  const Case cases[] = {
      {{"get", "clusterplans", "p1"}, {"root-hook:get", "get"}, {"clusterplans", "p1"}, -1, {}},
      // Flags before the command word, aliases, interspersed flags.
      {{"-w", "dev", "g", "a", "-A", "b"},
       {"root-hook:get", "get"},
       {"a", "b"},
       -1,
       {"all", "workspace"}},
      {{"get", "-Al3", "x"}, {"root-hook:get", "get"}, {"x"}, -1, {"all", "limit"}},
      {{"get", "a", "b", "--", "c", "-w"}, {"root-hook:get", "get"}, {"a", "b", "c", "-w"}, 2, {}},
      {{"get", "--", "a"}, {"root-hook:get", "get"}, {"a"}, 0, {}},
      // The hook sets -w and it counts as given.
      {{"--profile", "p", "get"}, {"root-hook:get", "get"}, {}, -1, {"profile", "workspace"}},
      {{"get", "--all=false", "-o=json"}, {"root-hook:get", "get"}, {}, -1, {"all", "output"}},
      // Hidden commands run; the nearest hook wins.
      {{"beaver"}, {"root-hook:beaver", "beaver"}, {}, -2, {}},
      {{"set", "tls", "-e", "a@b", "--other", "x"}, {"tls-hook", "tls"}, {}, -2, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Tree t;
    auto r = t.Run(c.args);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(t.log, c.log);
    EXPECT_EQ(t.got_args, c.got_args);
    EXPECT_EQ(t.dash, c.dash);
    EXPECT_EQ(t.changed, c.changed);
    // A successful run must leave the error stream empty; a stray notice would fail here.
    EXPECT_EQ(t.err.str(), "");
  }
}

// The variable bound to -w must follow the value the hook sets, and a -w given by the user must
// win over it even though --profile is present as well.
TEST(Execute, HookValueReachesBoundVariable) {
  Tree t;
  ASSERT_TRUE(t.Run({"get", "--profile=p"}));
  EXPECT_EQ(t.workspace, "from-profile");
  Tree t2;
  ASSERT_TRUE(t2.Run({"get", "--profile=p", "-w", "team"}));
  EXPECT_EQ(t2.workspace, "team");
}

TEST(Execute, FrameworkErrors) {
  struct Case {
    Args args;
    std::string err;
  };
  // The command is looked up before its flags are parsed, so "nosuch --bad" reports the unknown
  // command and not the flag, and "dev" is taken as the value of -w rather than as a command. In
  // "-Ax" the A is accepted first, so the message shows what is left, "-x".
  const Case cases[] = {
      {{"nosuch"}, "unknown command \"nosuch\" for \"tq\""},
      {{"-w", "dev", "nosuch", "--bad"}, "unknown command \"nosuch\" for \"tq\""},
      {{"get", "--bad"}, "unknown flag: --bad"},
      {{"get", "-Ax"}, "unknown shorthand flag: 'x' in -x"},
      {{"get", "--limit", "many"},
       "invalid argument \"many\" for \"-l, --limit\" flag: strconv.ParseInt: "
       "parsing \"many\": invalid syntax"},
      {{"get", "--limit"}, "flag needs an argument: --limit"},
      {{"get", "-l"}, "flag needs an argument: 'l' in -l"},
      {{"get", "---x"}, "bad flag syntax: ---x"},
      {{"get", "clusters", "a", "b"}, "accepts at most 1 arg(s), received 2"},
      {{"get", "clusters"}, "boom"},
      {{"set", "tls"}, "required flag(s) \"email\", \"other\" not set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Tree t;
    auto r = t.Run(c.args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.err);
    // Printed once, and no usage text (usage is silenced on the root).
    EXPECT_EQ(t.err.str(), "Error: " + c.err + "\n");
    EXPECT_EQ(t.out.str(), "");
  }
}

TEST(Execute, UsageAfterErrorsUnlessSilenced) {
  Tree t;
  t.root->SetSilenceUsage(false);
  ASSERT_FALSE(t.Run({"get", "--bad"}));
  // rfind with position 0 can match only at the start of the string, so this compares a prefix and
  // leaves the rest of the usage text open.
  EXPECT_EQ(t.err.str().rfind("Error: unknown flag: --bad\nUsage:\n  tq get", 0), 0u)
      << t.err.str();

  Tree t2;
  t2.root->SetSilenceErrors();
  ASSERT_FALSE(t2.Run({"get", "--bad"}));
  EXPECT_EQ(t2.err.str(), "");

  // An error the command reported itself is not printed again.
  Tree t3;
  // beaver already has a plain run function that succeeds, so the failure expected below shows
  // that the one returning a Result is used. Wrapping the sentinel in more text must not hide it
  // from Execute.
  t3.root->FindChild("beaver")->SetRunE(
      [](Command&, const Args&) { return Result<void>(Error(ErrReported).Wrap("exit 1")); });
  ASSERT_FALSE(t3.Run({"beaver"}));
  EXPECT_EQ(t3.err.str(), "");
}

TEST(Execute, PreRunCheckPrintsHelpThenError) {
  Tree t;
  auto r = t.Run({"describe"});
  ASSERT_FALSE(r);
  EXPECT_EQ(t.err.str(), "Error: name is missing\n");
  EXPECT_EQ(t.out.str().rfind("Describes\n\nUsage:\n  tq describe NAME [flags]", 0), 0u)
      << t.out.str();
  // Accepts either order of the root's hook and the command's own pre-run check. What may not
  // appear is "describe", since the failed check has to keep the run function from running.
  EXPECT_TRUE(t.log.empty() || t.log == std::vector<std::string>{"root-hook:describe"});
}

TEST(Help, RootGroupAndFlags) {
  Tree t;
  ASSERT_TRUE(t.Run({}));
  // The hidden beaver is missing from the list, while the help command is there although Tree
  // never adds it. Commands and flags come sorted by name, not in the order they were added.
  EXPECT_EQ(t.out.str(),
            "tq provides a cli\n"
            "\n"
            "Usage:\n"
            "  tq [flags]\n"
            "  tq [command]\n"
            "\n"
            "Examples:\n"
            "tq command [options]\n"
            "\n"
            "Available Commands:\n"
            "  describe    Describes\n"
            "  get         Gets things\n"
            "  help        Help about any command\n"
            "  set         Sets resources\n"
            "\n"
            "Flags:\n"
            "  -h, --help               help for tq\n"
            "  -o, --output string      Output format (default \"table\")\n"
            "      --profile string     The profile\n"
            "  -w, --workspace string   The workspace\n"
            "\n"
            "Use \"tq [command] --help\" for more information about a "
            "command.\n");

  // The same help from --help, -h and the help command, for a subcommand.
  std::string want =
      "Gets things\n"
      "\n"
      "Usage:\n"
      "  tq get [kind] [name] [flags]\n"
      "  tq get [command]\n"
      "\n"
      "Aliases:\n"
      "  get, g\n"
      "\n"
      "Available Commands:\n"
      "  clusters    Gets clusters\n"
      "\n"
      "Flags:\n"
      "  -A, --all         All workspaces\n"
      "  -h, --help        help for get\n"
      "  -l, --limit int   Limit\n"
      "\n"
      "Global Flags:\n"
      "  -o, --output string      Output format (default \"table\")\n"
      "      --profile string     The profile\n"
      "  -w, --workspace string   The workspace\n"
      "\n"
      "Use \"tq get [command] --help\" for more information about a "
      "command.\n";
  // Three ways to ask for one text: the long flag, the short flag with an alias and a spare
  // argument, and the help command. The usage line shows "tq get" even when the alias "g" was
  // typed.
  for (Args args : {Args{"get", "--help"}, Args{"g", "-h", "x"}, Args{"help", "get"}}) {
    Tree t2;
    ASSERT_TRUE(t2.Run(args));
    EXPECT_EQ(t2.out.str(), want) << ::testing::PrintToString(args);
    // Asking for help must not run the command, so its entry may not be in the log.
    EXPECT_EQ(std::count(t2.log.begin(), t2.log.end(), "get"), 0);
  }
}

TEST(Help, GroupWithoutRunPrintsHelp) {
  Tree t;
  auto group = std::make_unique<Command>("use", "Uses things");
  // The child needs a run function to count as available; a command with neither that nor
  // available children is a help topic.
  group->AddCommand(std::make_unique<Command>("workspace", "Uses a workspace"))
      ->SetRun([](Command&, const Args&) {});
  t.root->AddCommand(std::move(group));
  // "extra" names no child of the group, yet the run succeeds and prints the group's help. Only
  // the root refuses such words by default.
  ASSERT_TRUE(t.Run({"use", "extra"}));
  EXPECT_EQ(t.out.str().rfind("Uses things\n\nUsage:\n  tq use [command]\n", 0), 0u) << t.out.str();
}

TEST(Args, Checks) {
  struct Case {
    ArgsFunc check;
    size_t n;
    std::string err;  // "" for no error
  };
  const Case cases[] = {
      {NoArgs(), 0, ""},
      {NoArgs(), 1, "unknown command \"a0\" for \"x\""},
      {ArbitraryArgs(), 5, ""},
      {MinimumNArgs(2), 1, "requires at least 2 arg(s), only received 1"},
      {MinimumNArgs(2), 2, ""},
      {MaximumNArgs(1), 2, "accepts at most 1 arg(s), received 2"},
      {ExactArgs(1), 0, "accepts 1 arg(s), received 0"},
      {ExactArgs(1), 1, ""},
      {RangeArgs(1, 2), 3, "accepts between 1 and 2 arg(s), received 3"},
      {RangeArgs(1, 2), 2, ""},
  };
  // Has no parent, so its command path is just "x", the name the NoArgs message quotes.
  Command cmd("x");
  for (const auto& c : cases) {
    Args args;
    // The words are a0, a1 and so on; the NoArgs case with one argument therefore complains about
    // "a0".
    for (size_t i = 0; i < c.n; ++i) args.push_back("a" + std::to_string(i));
    auto r = c.check(cmd, args);
    EXPECT_EQ(r ? "" : r.error().Text(), c.err);
  }
}

TEST(Flags, LocalShadowsInheritedAndLookup) {
  Tree t;
  Command* get = t.root->FindChild("get");
  auto search = std::make_unique<Command>("search", "Searches");
  std::string own;
  // Takes the same long name and shorthand as the root's persistent flag. The nearer flag must
  // receive "json", while the root's flag keeps its default "table".
  search->Flags().StringVar(&own, "output", "o", "wide", "local output");
  search->SetRun([](Command&, const Args&) {});
  Command* s = get->AddCommand(std::move(search));
  ASSERT_TRUE(t.Run({"get", "search", "-o", "json"}));
  EXPECT_EQ(own, "json");
  EXPECT_EQ(*t.root->GetString("output"), "table");
  EXPECT_EQ(s->LookupFlag("output")->Usage(), "local output");
  // Compares pointers: an inherited flag is the ancestor's own object, not a copy, so a value set
  // through either command is seen by both.
  EXPECT_EQ(s->LookupFlag("workspace"), t.root->LookupFlag("workspace"));
  EXPECT_EQ(s->LookupFlag("all"), nullptr);  // local to get, not inherited
  EXPECT_FALSE(s->SetFlag("nope", "x"));
}

TEST(Flags, DeprecatedFlagWarns) {
  Tree t;
  t.root->FindChild("get")->Flags().Bool("old", "", false, "old").SetDeprecated("use --all");
  ASSERT_TRUE(t.Run({"get", "--old"}));
  // The notice goes to the error stream, and the flag still works and counts as given.
  EXPECT_EQ(t.err.str(), "Flag --old has been deprecated, use --all\n");
  EXPECT_EQ(t.changed, std::vector<std::string>{"old"});
}

}  // namespace
}  // namespace tq::cli

namespace tq::cli {
namespace {

// Children made on first look: a run elsewhere never makes them; finding,
// running, help and completion below the command see them all, made once.
TEST(LazyCommands, MadeWhenFirstLookedAt) {
  int made = 0;
  std::vector<std::string> ran;
  auto root = std::make_unique<Command>("tq", "root");
  std::ostringstream out;
  root->SetOut(&out);
  auto version = std::make_unique<Command>("version", "Prints the version");
  version->SetRun([&](Command&, const Args&) { ran.push_back("version"); });
  root->AddCommand(std::move(version));
  auto get = std::make_unique<Command>("get", "Gets things");
  get->SetRun([&](Command&, const Args&) { ran.push_back("get"); });
  // Counts its calls. It has to run once at most, however many commands are looked up below get
  // afterwards.
  get->SetLazyCommands([&](Command& g) {
    ++made;
    for (const char* kind : {"clusters", "plans"}) {
      auto c = std::make_unique<Command>(kind, std::string("Gets ") + kind);
      // `kind` is captured by value because the loop variable is gone when the command runs; the
      // string literal it points to lives on.
      c->SetRun([&ran, kind](Command&, const Args&) { ran.push_back(kind); });
      g.AddCommand(std::move(c));
    }
  });
  Command* g = root->AddCommand(std::move(get));

  ASSERT_TRUE(root->Execute({"version"}));
  // The root's help lists get by its name and short text, and doing so must not make get's
  // children.
  ASSERT_TRUE(root->Execute({"--help"}));
  EXPECT_EQ(made, 0);
  EXPECT_NE(out.str().find("get "), std::string::npos);

  ASSERT_TRUE(root->Execute({"get", "plans"}));
  EXPECT_EQ(made, 1);
  ASSERT_EQ(g->Commands().size(), 2u);
  EXPECT_TRUE(g->HasSubCommands());
  ASSERT_TRUE(root->Execute({"get", "clusters"}));
  EXPECT_EQ(made, 1);
  // "get" is absent because each later run named a child, and a parent's run function does not run
  // for its children.
  EXPECT_EQ(ran, (std::vector<std::string>{"version", "plans", "clusters"}));
}

}  // namespace
}  // namespace tq::cli

namespace tq::cli {
namespace {

// Single lazy children: a run makes only the one it names (by name or
// alias); listing makes the rest, in their places.
TEST(LazyCommands, OnlyTheNamedChildIsMade) {
  std::vector<std::string> made;
  auto root = std::make_unique<Command>("tq", "root");
  std::ostringstream out;
  root->SetOut(&out);
  for (const char* name : {"login", "delete", "version"}) {
    std::vector<std::string> aliases;
    if (std::string_view(name) == "delete") aliases = {"rm"};
    // The name and aliases given here have to match those of the command the function returns,
    // because lookup uses them before the command exists. Both are captured by value, as the
    // function outlives this loop pass.
    root->AddLazyCommand(name, aliases, [&made, name, aliases] {
      made.push_back(name);
      auto c = std::make_unique<Command>(name, std::string("The ") + name + " command");
      c->SetAliases(aliases);
      c->SetRun([](Command& cmd, const Args&) { cmd.OutOrStdout() << cmd.CommandPath() << "\n"; });
      return c;
    });
  }
  root->AddCommand(std::make_unique<Command>("zeta", "Made at once"))
      ->SetRun([](Command&, const Args&) {});

  ASSERT_TRUE(root->Execute({"version"}));
  EXPECT_EQ(made, std::vector<std::string>{"version"});
  EXPECT_EQ(out.str(), "tq version\n") << "the made child knows its parent";
  // Looked up by alias, which must make delete and leave login unmade.
  ASSERT_TRUE(root->Execute({"rm"}));
  EXPECT_EQ(made, (std::vector<std::string>{"version", "delete"}));
  EXPECT_EQ(root->FindChild("nothing"), nullptr);
  EXPECT_EQ(made.size(), 2u) << "a miss makes nothing";
  EXPECT_TRUE(root->HasSubCommands());

  std::vector<std::string> names;
  for (const auto& c : root->Commands()) names.push_back(c->Name());
  // The order is that of adding, although version was made before delete and login is made only by
  // this listing. "help" comes last, as it was added after the others, during Execute.
  EXPECT_EQ(names, (std::vector<std::string>{"login", "delete", "version", "zeta", "help"}));
  EXPECT_EQ(made, (std::vector<std::string>{"version", "delete", "login"}));
  // Clears the text of the earlier runs, so the search below looks at this help output alone.
  out.str("");
  ASSERT_TRUE(root->Execute({"--help"}));
  EXPECT_NE(out.str().find("The login command"), std::string::npos);
  EXPECT_EQ(made.size(), 3u) << "each is made once";
}

}  // namespace
}  // namespace tq::cli
