/*
 * Checks the text forms, error wording and help layout of flags through a real Command. A table
 * test sets one flag per value type directly and compares the printed value or the error. A second
 * test binds caller variables, parses argument lists and reads the results back through both the
 * variables and the typed getters. The last compares a whole help listing. Text is compared
 * exactly, so a change in spacing or quoting fails here.
 */
#include "lib/cli/flag.h"

#include <gtest/gtest.h>

#include "lib/cli/command.h"

namespace tq::cli {
namespace {

using std::chrono::nanoseconds;
using namespace std::chrono_literals;

// One row of the table. `type` is also the flag's name, because Holder names each flag after its
// type.
struct ValueCase {
  std::string type;
  // Must hold at least one entry: the trace message reads sets.back().
  std::vector<std::string> sets;  // successive values given
  std::string want;               // String() afterwards, or the error
  bool ok = true;
};

// Only bool and int get a shorthand, so the expected errors cover both the "-b, --bool" and the
// plain "--int64" form. The list and map defaults are not empty, so a default that was kept by
// mistake would show up in the result.
std::unique_ptr<Command> Holder() {
  auto cmd = std::make_unique<Command>("x");
  FlagSet& f = cmd->Flags();
  f.Bool("bool", "b", false, "");
  f.Int("int", "i", 7, "");
  f.Int64("int64", "", 0, "");
  f.Duration("duration", "", 30min, "");
  f.StringSlice("stringSlice", "", {"d1", "d2"}, "");
  f.StringArray("stringArray", "", {"d"}, "");
  f.StringToString("stringToString", "", {{"a", "1"}}, "");
  f.String("string", "", "def", "");
  return cmd;
}

TEST(FlagValue, SetAndString) {
  // Integers follow the base prefix: "0x1f" is 31, and the leading zero makes "-010" octal, so -8.
  // 3000000000 is above the 32-bit maximum 2147483647, so int rejects it while int64 takes it. In
  // a list, an element containing a comma is printed in quotes to keep it apart from two elements.
  const ValueCase cases[] = {
      {"bool", {"true"}, "true"},
      {"bool", {"F"}, "false"},
      {"bool",
       {"yes"},
       "invalid argument \"yes\" for \"-b, --bool\" flag: strconv.ParseBool: "
       "parsing \"yes\": invalid syntax",
       false},
      {"int", {"0x1f"}, "31"},
      {"int", {"-010"}, "-8"},
      {"int",
       {"1_000"},
       "invalid argument \"1_000\" for \"-i, --int\" flag: strconv.ParseInt: "
       "parsing \"1_000\": invalid syntax",
       false},
      {"int",
       {"3000000000"},
       "invalid argument \"3000000000\" for \"-i, --int\" flag: "
       "strconv.ParseInt: parsing \"3000000000\": value out of range",
       false},
      {"int64", {"3000000000"}, "3000000000"},
      {"int64",
       {"x"},
       "invalid argument \"x\" for \"--int64\" flag: strconv.ParseInt: "
       "parsing \"x\": invalid syntax",
       false},
      {"duration", {"1h30m"}, "1h30m0s"},
      {"duration", {"90s"}, "1m30s"},
      {"duration",
       {"5"},
       "invalid argument \"5\" for \"--duration\" flag: time: missing unit "
       "in duration \"5\"",
       false},
      // The first value replaces the default; later ones add to it.
      {"stringSlice", {"a,b", "c"}, "[a,b,c]"},
      {"stringSlice", {"\"x,y\",z"}, "[\"x,y\",z]"},
      {"stringSlice", {""}, "[]"},
      {"stringArray", {"a,b", "c"}, "[\"a,b\",c]"},
      {"stringToString", {"k=v,k2=v=2", "k=w"}, "[k=w,k2=v=2]"},
      {"stringToString",
       {"novalue"},
       "invalid argument \"novalue\" for \"--stringToString\" flag: novalue "
       "must be formatted as key=value",
       false},
      {"string", {"a", "b"}, "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.sets.back());
    // A new command for each row, since both the changed mark and the replace-then-append state of
    // lists live on in the flag.
    auto cmd = Holder();
    Flag* f = cmd->LookupFlag(c.type);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->Changed());
    Result<void> r;
    for (const auto& s : c.sets) {
      r = f->Set(s);
      // Stops at the first failure so that r still holds that error after the loop.
      if (!r) break;
    }
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(f->Value().String(), c.want);
      EXPECT_TRUE(f->Changed());
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Text(), c.want);
      // Rejected text must not count as a given value.
      EXPECT_FALSE(f->Changed());
    }
  }
}

// The variables b and s start out different from their defaults, so a definition that failed to
// store would be noticed.
TEST(FlagValue, VarsTakeDefaultsAndTypedGetters) {
  Command cmd("x");
  bool b = true;
  std::string s = "old";
  nanoseconds d{};
  std::vector<std::string> list;
  std::map<std::string, std::string> m;
  cmd.Flags().BoolVar(&b, "b", "", false, "");
  cmd.Flags().StringVar(&s, "s", "", "new", "");
  cmd.Flags().DurationVar(&d, "d", "", 2h, "");
  cmd.Flags().StringSliceVar(&list, "l", "", {"x"}, "");
  cmd.Flags().StringToStringVar(&m, "m", "", {{"k", "v"}}, "");
  // Defining a bound flag stores the default at once.
  EXPECT_FALSE(b);
  EXPECT_EQ(s, "new");
  EXPECT_EQ(d, 2h);
  EXPECT_EQ(list, std::vector<std::string>{"x"});
  // Here "s" is a long name without a shorthand, so "-s" matches nothing and the parse fails.
  ASSERT_TRUE(cmd.ParseFlags({"--b", "-s=ignored"}).ok() == false);
  // Covers a bare bool, a value in the next argument and one after "=". The failed call never
  // reached --l, so "a,b" is still its first value and replaces the default "x".
  ASSERT_TRUE(cmd.ParseFlags({"--b", "--s", "v", "--d=1m", "--l", "a,b", "--m", "a=1"}));
  EXPECT_TRUE(b);
  EXPECT_EQ(s, "v");
  EXPECT_EQ(d, 1min);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"a", "1"}}));
  EXPECT_EQ(*cmd.GetString("s"), "v");
  EXPECT_EQ(*cmd.GetDuration("d"), 1min);
  EXPECT_EQ(*cmd.GetStringSlice("l"), (std::vector<std::string>{"a", "b"}));
  // A wrong type and an unknown name come back as errors, not as an empty value.
  EXPECT_EQ(cmd.GetString("b").error().Text(), "trying to get string value of flag of type bool");
  EXPECT_EQ(cmd.GetBool("nope").error().Text(), "flag accessed but not defined: nope");
}

// The longest entry, "--tags stringToString", sets the column where usage texts start. A
// backquoted word in the usage replaces the type name, so file shows PATH. Bools show no type, and
// the defaults false, 0 and empty are not printed.
TEST(FlagUsages, Layout) {
  Command cmd("x");
  FlagSet& f = cmd.Flags();
  f.String("output", "o", "table", "Output format");
  f.Bool("force", "", false, "Force it");
  f.Bool("show-headers", "", true, "Show headers");
  f.StringSlice("file", "f", {}, "path to file `PATH`");
  f.Duration("since", "s", 30min, "Period");
  f.Int("count", "", 0, "How many");
  f.String("secret", "", "", "hidden one").SetHidden();
  f.String("old", "", "", "old one").SetDeprecated("use --new");
  f.StringToString("tags", "", {}, "Tags");
  std::vector<const Flag*> flags;
  // Passes hidden flags too, in definition order, so FlagUsages itself has to sort and to drop
  // secret and old.
  for (const auto& fl : f.All()) flags.push_back(fl.get());
  EXPECT_EQ(FlagUsages(flags),
            "      --count int             How many\n"
            "  -f, --file PATH             path to file PATH\n"
            "      --force                 Force it\n"
            "  -o, --output string         Output format (default \"table\")\n"
            "      --show-headers          Show headers (default true)\n"
            "  -s, --since duration        Period (default 30m0s)\n"
            "      --tags stringToString   Tags\n");
}

}  // namespace
}  // namespace tq::cli
