/*
 * Answers the shell's completion requests from the command tree and generates the bash, fish and
 * zsh scripts that send them. A script calls the program with the words before the cursor and the
 * unfinished word last. RunCompletion hands them to GetCompletions, which finds the command,
 * settles whether the word is a flag value, a flag name or an argument, and collects candidates.
 * These are printed one per line, followed by ":" and a directive, a bit mask telling the script
 * how to treat them. Parsing stores the typed flags in the command, and the later steps read them
 * back from there.
 */
#include "lib/cli/completion.h"

#include <algorithm>
#include <ostream>

#include "lib/base/gofmt.h"

namespace tq::cli {
namespace {

// True for "-x" and "--x" forms. A lone "-" is an ordinary argument and a lone "--" ends the
// flags, so neither can be waiting for a value.
bool IsFlagArg(std::string_view arg) {
  return (arg.size() >= 3 && arg[0] == '-' && arg[1] == '-') ||
         (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-');
}

Flag* FindFlag(Command& cmd, std::string_view name) {
  std::vector<Flag*> flags = cmd.AllFlags();
  // One letter is tried as a shorthand first and then as a full name, so a flag whose whole name
  // is one letter is still found. AllFlags lists the command's own flags before inherited ones, so
  // the nearest match wins.
  if (name.size() == 1) {
    for (Flag* f : flags) {
      if (f->Shorthand() == name) return f;
    }
  }
  for (Flag* f : flags) {
    if (f->Name() == name) return f;
  }
  return nullptr;
}

// The result of looking at the word under the cursor. `flag` is set only when that word is a
// flag's value; `args` are then the words still to be parsed, without a flag that is waiting for
// this value.
struct FlagCompletion {
  Flag* flag = nullptr;
  Args args;
  std::string to_complete;
  // Kept here instead of being reported at once, because after a "--" the supposed flag is a plain
  // argument and the caller drops the error.
  std::optional<Error> error;
  bool unknown_flag = false;
};

// Whether the word under the cursor is the value of a flag: "--flag=<x>",
// "-f=<x>", or a word after "--flag" / "-f" that takes a value.
FlagCompletion CheckFlagCompletion(Command& cmd, const Args& args, std::string_view last) {
  // Starts out as "not a flag value", with all words unchanged, which is what the early returns
  // give back.
  FlagCompletion out{nullptr, args, std::string(last), std::nullopt, false};
  if (cmd.DisableFlagParsing()) return out;
  std::string name;
  bool with_equal = false;
  if (!last.empty() && last[0] == '-') {
    size_t eq = last.find('=');
    if (eq == std::string_view::npos) return out;  // a flag name
    // For "--output=js" the "=" is at 8, so the name is the 6 characters from 2, "output". The
    // short form takes the one letter before "=", so "-Ao=js" gives "o", the last flag of the
    // group. In both cases "js" is left to complete.
    name = last.starts_with("--") ? std::string(last.substr(2, eq - 2))
                                  : std::string(last.substr(eq - 1, 1));
    out.to_complete = std::string(last.substr(eq + 1));
    with_equal = true;
  }
  if (name.empty() && !args.empty()) {
    const std::string& prev = args.back();
    // A previous word that contains "=" already has its value, so the current word cannot belong
    // to it.
    if (IsFlagArg(prev) && prev.find('=') == std::string::npos) {
      // For a group such as "-Ao" only the last letter can take the next word as its value.
      name = prev.starts_with("--") ? prev.substr(2) : prev.substr(prev.size() - 1);
      // The flag has no complete value yet; left in the list, it would make ParseFlags fail with a
      // missing argument.
      out.args.pop_back();
    }
  }
  if (name.empty()) return out;
  Flag* flag = FindFlag(cmd, name);
  if (flag == nullptr) {
    // Puts back the removed word and the original text, so that the words can still be handled as
    // arguments if a "--" came before them.
    out.args = args;
    out.to_complete = std::string(last);
    out.error = Errorf("subcommand '{}' does not support flag '{}'", cmd.Name(), name);
    out.unknown_flag = true;
    return out;
  }
  // With "=", as in "--all=f", the text is the flag's value even for a flag that can stand alone,
  // so this branch is for separate words only.
  if (!with_equal && !flag->NoOptDefVal().empty()) {
    // A bool before the word: the word is an argument, not its value.
    out.args = args;
    return out;
  }
  out.flag = flag;
  return out;
}

void FlagNameCandidates(const Flag& f, std::string_view to_complete,
                        std::vector<std::string>& out) {
  // Hidden and deprecated flags still work when typed but are never proposed.
  if (f.Hidden() || !f.Deprecated().empty()) return;
  std::string long_name = "--" + f.Name();
  // Candidates have the form "name, tab, description". Typing "-" matches both "--output" and
  // "-o", while "--o" matches only the long one.
  if (long_name.starts_with(to_complete)) {
    out.push_back(long_name + "\t" + f.Usage());
  }
  if (!f.Shorthand().empty()) {
    std::string short_name = "-" + f.Shorthand();
    if (short_name.starts_with(to_complete)) {
      out.push_back(short_name + "\t" + f.Usage());
    }
  }
}

void RequiredFlagCandidates(Command& cmd, std::string_view to_complete,
                            std::vector<std::string>& out) {
  std::vector<Flag*> flags = cmd.AllFlags();
  std::sort(flags.begin(), flags.end(), [](Flag* a, Flag* b) { return a->Name() < b->Name(); });
  for (Flag* f : flags) {
    // Changed reflects the words typed so far, so ParseFlags has to run before this. An empty word
    // matches too, which proposes missing required flags even where an argument is expected.
    if (f->Required() && !f->Changed()) FlagNameCandidates(*f, to_complete, out);
  }
}

std::string Replace(std::string text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement that contains `from` is not
  // replaced again. `from` must not be empty: it would match at every position and the loop would
  // not end.
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

// A shell identifier made from the program name.
std::string FuncName(const std::string& name) {
  // "my-tool" becomes "my_tool". It works byte by byte, so a character of several bytes turns into
  // as many underscores.
  std::string out;
  for (char c : name) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    out += ok ? c : '_';
  }
  return out;
}

// Program names go into the scripts unquoted in places (complete -c,
// compdef); keep them to characters that need no quoting.
std::string ProgName(const std::string& name) {
  // Unlike FuncName this keeps "-" and ".", so "my-tool" stays as it is while "my tool" becomes
  // "my_tool".
  std::string out;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-' || c == '.';
    out += ok ? c : '_';
  }
  return out;
}

std::string Fill(std::string_view script, const Command& root, std::string_view request) {
  std::string name = root.Name();
  // The two name functions replace "@" as well, so a program name cannot bring in a placeholder
  // that a later step would fill.
  std::string text = Replace(std::string(script), "@FUNC@", FuncName(name));
  text = Replace(std::move(text), "@PROG@", ProgName(name));
  return Replace(std::move(text), "@REQUEST@", request);
}

// Drops the program name and the current word from the rebuilt words, asks the program, and takes
// the directive from the last output line. Bit 1 gives no candidates, 8 filters files by
// extension, 16 offers directories, and 4 stops the fallback to files. For "--output=js" and the
// candidate "json", the prefix is put back to give "--output=json"; if bash breaks words at "=",
// the first 9 characters are then cut off, because bash replaces only "js".
constexpr std::string_view kBashScript = R"SCRIPT(# bash completion for @PROG@

# Words as the program sees them: bash splits "--flag=value" and "a:b" at
# COMP_WORDBREAKS; glue pieces back together when no blank separates them.
__@FUNC@_words() {
    local line="${COMP_LINE:0:COMP_POINT}" w i pos=0 glued
    __@FUNC@_w=()
    for ((i = 0; i <= COMP_CWORD; i++)); do
        w="${COMP_WORDS[i]}"
        glued=1
        while ((pos < ${#line})) && [[ "${line:pos:1}" == [[:space:]] ]]; do
            ((pos++))
            glued=0
        done
        if ((i == COMP_CWORD)); then
            w="${line:pos}"
        fi
        if ((i > 0 && glued && ${#__@FUNC@_w[@]} > 0)); then
            __@FUNC@_w[${#__@FUNC@_w[@]}-1]+="$w"
        else
            __@FUNC@_w+=("$w")
        fi
        ((pos += ${#w}))
    done
}

__@FUNC@_complete() {
    local -a __@FUNC@_w
    __@FUNC@_words
    local n=${#__@FUNC@_w[@]}
    local cur="${__@FUNC@_w[n-1]}"
    local -a args=("${__@FUNC@_w[@]:1:n-2}")
    local out directive=0 last
    out=$("${COMP_WORDS[0]}" @REQUEST@ "${args[@]}" "$cur" 2>/dev/null)
    last="${out##*$'\n'}"
    if [[ "$last" == :* ]]; then
        directive="${last:1}"
        if [[ "$out" == "$last" ]]; then out=""; else out="${out%$'\n'*}"; fi
    fi
    [[ "$directive" =~ ^[0-9]+$ ]] || directive=0
    COMPREPLY=()
    if ((directive & 1)); then
        return 0
    fi
    local -a comps=()
    [[ -n "$out" ]] && mapfile -t comps <<<"$out"

    # A flag's value after "=" is completed on its own.
    local prefix="" typed="$cur"
    if [[ "$cur" == -*=* ]]; then
        prefix="${cur%%=*}="
        typed="${cur#*=}"
    fi
    # bash replaces only the part after its last word break.
    local rl_word="$cur" c
    for c in '=' ':'; do
        if [[ "$COMP_WORDBREAKS" == *"$c"* ]]; then
            rl_word="${rl_word##*"$c"}"
        fi
    done
    local strip=$((${#cur} - ${#rl_word}))

    local comp f ext files=0
    if ((directive & 8)); then
        files=1
        while IFS= read -r f; do
            if [[ -d "$f" ]]; then
                COMPREPLY+=("$f")
                continue
            fi
            for ext in "${comps[@]}"; do
                if [[ "$f" == *."$ext" ]]; then
                    COMPREPLY+=("$f")
                    break
                fi
            done
        done < <(compgen -f -- "$typed")
    elif ((directive & 16)); then
        files=1
        if ((${#comps[@]} > 0)); then
            mapfile -t COMPREPLY < <(cd -- "${comps[0]}" 2>/dev/null && compgen -d -- "$typed")
        else
            mapfile -t COMPREPLY < <(compgen -d -- "$typed")
        fi
    else
        for comp in "${comps[@]}"; do
            [[ "$comp" == "$typed"* ]] && COMPREPLY+=("$comp")
        done
        if ((${#COMPREPLY[@]} == 0 && !(directive & 4))); then
            files=1
            mapfile -t COMPREPLY < <(compgen -f -- "$typed")
        fi
    fi
    if ((files)); then
        compopt -o filenames 2>/dev/null
    else
        ((directive & 2)) && compopt -o nospace 2>/dev/null
        ((directive & 32)) && compopt -o nosort 2>/dev/null
    fi
    local i full
    for i in "${!COMPREPLY[@]}"; do
        full="$prefix${COMPREPLY[i]}"
        full="${full:strip}"
        if ((!files)); then
            printf -v full '%q' "$full"
        fi
        COMPREPLY[i]="$full"
    done
    return 0
}

complete -F __@FUNC@_complete @PROG@
)SCRIPT";

// Tests directive bits by arithmetic: for 6, bit 2 gives floor(3) % 2 = 1 and bit 8 gives 0.
// Candidate lines are echoed whole, since fish itself shows the text after the tab as the
// description. The closing commands first erase earlier completions for the program and then turn
// off fish's own file completion, so the function has to list files itself where they are wanted.
constexpr std::string_view kFishScript = R"SCRIPT(# fish completion for @PROG@

function __@FUNC@_bit --argument-names value bit
    test (math "floor($value / $bit) % 2") -eq 1
end

function __@FUNC@_complete
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    set -l args
    if test (count $tokens) -gt 1
        set args $tokens[2..-1]
    end
    set -l out ($tokens[1] @REQUEST@ $args $current 2>/dev/null)
    set -l directive 0
    if test (count $out) -gt 0; and string match -qr '^:[0-9]+$' -- $out[-1]
        set directive (string sub -s 2 -- $out[-1])
        set -e out[-1]
    end
    if __@FUNC@_bit $directive 1
        return 0
    end
    # A flag's value after "=" is completed on its own.
    set -l prefix ""
    set -l typed $current
    if string match -q -- '-*=*' $current
        set -l parts (string split -m1 = -- $current)
        set prefix "$parts[1]="
        set typed $parts[2]
    end
    if __@FUNC@_bit $directive 8
        for f in $typed*
            if test -d $f
                echo $prefix$f/
                continue
            end
            for ext in $out
                if string match -q -- "*.$ext" $f
                    echo $prefix$f
                    break
                end
            end
        end
        return 0
    end
    if __@FUNC@_bit $directive 16
        if test (count $out) -gt 0
            for f in $out[1]/$typed*/
                echo $prefix(string replace -- "$out[1]/" "" $f)
            end
        else
            for f in $typed*/
                echo $prefix$f
            end
        end
        return 0
    end
    set -l found 0
    for line in $out
        set -l value (string split -m1 \t -- $line)[1]
        if string match -q -- "$typed*" $value
            set found 1
            echo $prefix$line
        end
    end
    if test $found -eq 0; and not __@FUNC@_bit $directive 4
        for f in (__fish_complete_path $typed)
            echo $prefix$f
        end
    end
end

complete -c @PROG@ -e
complete -c @PROG@ -f -a '(__@FUNC@_complete)'
)SCRIPT";

// Removes one level of quoting from the words before sending them, so the program gets them as it
// would when run. Colons in values are escaped because _describe splits each entry into value and
// description at a colon. compset moves the "--flag=" part out of the prefix, so just the value is
// matched. The end handles both ways of loading: run as an autoloaded completion function it does
// its work at once, otherwise it registers itself with compdef.
constexpr std::string_view kZshScript = R"SCRIPT(#compdef @PROG@
# zsh completion for @PROG@

_@FUNC@() {
    local -a args lines comps
    local out directive=0 cur line value desc
    args=("${(@Q)words[2,CURRENT-1]}")
    cur="${(Q)PREFIX}"
    out="$("${words[1]}" @REQUEST@ "${args[@]}" "$cur" 2>/dev/null)"
    lines=("${(@f)out}")
    if (( ${#lines} )) && [[ "${lines[-1]}" == :<-> ]]; then
        directive="${lines[-1]#:}"
        lines[-1]=()
    fi
    (( directive & 1 )) && return 1
    # A flag's value after "=" is completed on its own.
    if [[ "$cur" == -*=* ]]; then
        compset -P 1 '*='
    fi
    if (( directive & 8 )); then
        _files -g "*.(${(j:|:)lines})"
        return
    fi
    if (( directive & 16 )); then
        if (( ${#lines} )) && [[ -n "${lines[1]}" ]]; then
            _files -/ -W "${lines[1]}"
        else
            _files -/
        fi
        return
    fi
    for line in "${lines[@]}"; do
        [[ -z "$line" ]] && continue
        value="${line%%$'\t'*}"
        value="${value//:/\\:}"
        if [[ "$line" == *$'\t'* ]]; then
            desc="${line#*$'\t'}"
            comps+=("$value:$desc")
        else
            comps+=("$value")
        fi
    done
    if (( ${#comps} )); then
        if (( directive & 2 )); then
            _describe -t values 'values' comps -S ''
        else
            _describe -t values 'values' comps
        fi
    elif (( ! (directive & 4) )); then
        _files
    fi
}

if [[ "${funcstack[1]}" == "_@FUNC@" ]]; then
    _@FUNC@ "$@"
else
    compdef _@FUNC@ @PROG@
fi
)SCRIPT";

}  // namespace

std::string DirectiveNames(CompDirective directive) {
  static constexpr std::pair<CompDirective, std::string_view> kNames[] = {
      {kCompError, "Error"},           {kCompNoSpace, "NoSpace"},
      {kCompNoFileComp, "NoFileComp"}, {kCompFilterFileExt, "FilterFileExt"},
      {kCompFilterDirs, "FilterDirs"}, {kCompKeepOrder, "KeepOrder"},
  };
  // Anything from 64 up has a bit beyond the named ones, so the number is shown instead of a
  // partial list of names.
  if (directive >= 64) {
    return fmt::format("unexpected directive value: {}", directive);
  }
  std::string out;
  for (const auto& [bit, name] : kNames) {
    if (directive & bit) {
      if (!out.empty()) out += ", ";
      out += name;
    }
  }
  // Zero sets no bit and so leaves the text empty.
  return out.empty() ? "Default" : out;
}

CompletionAnswer GetCompletions(Command& root, const Args& args) {
  CompletionAnswer answer;
  // Set before anything can fail, so that the caller has a command whose streams it can use even
  // when no command is found.
  answer.command = &root;
  // The shell sends the unfinished word even when it is empty, so a request without any word is an
  // error.
  if (args.empty()) {
    answer.error = Error("no word to complete");
    return answer;
  }
  std::string to_complete = args.back();
  // The unfinished word stays out of the search: "ge" would be an unknown command, while the words
  // before it must already name a real one.
  Args trimmed(args.begin(), args.end() - 1);
  auto found = root.Find(trimmed);
  if (!found) {
    answer.error = Errorf("unable to find a command for arguments: {}", FormatV(trimmed));
    return answer;
  }
  Command& cmd = *found->first;
  answer.command = &cmd;
  // Has to come before the flag checks and parsing, so that "--help" is a known flag in both and
  // is proposed like the others.
  cmd.InitDefaultHelpFlag();

  FlagCompletion fc = CheckFlagCompletion(cmd, found->second, to_complete);
  Args final_args = fc.args;
  to_complete = fc.to_complete;
  Flag* flag = fc.flag;

  bool flag_completion = true;
  if (!cmd.DisableFlagParsing()) {
    auto parsed = cmd.ParseFlags(final_args);
    if (!parsed) {
      answer.error = Errorf("error while parsing flags from args {}: {}", FormatV(final_args),
                            parsed.error().Text());
      return answer;
    }
    // After "--" every word is an argument, so no flags are completed.
    if (cmd.ArgsLenAtDash() >= 0) flag_completion = false;
  }
  // In "get -- --bad x" the word before the cursor looks like an unknown flag, but parsing has
  // shown that it follows "--". It is an argument there, so the error is dropped.
  if (fc.error && !(fc.unknown_flag && !flag_completion)) {
    answer.error = fc.error;
    return answer;
  }
  Completions& out = answer.completions;
  if (!cmd.DisableFlagParsing()) {
    // Once help is asked for, the command will not run, so nothing is proposed, not even files.
    if (cmd.Changed("help")) {
      out.directive = kCompNoFileComp;
      return answer;
    }
    // From here on only positional arguments count; flags and their values have been taken out by
    // the parser.
    final_args = cmd.ParsedArgs();
  } else {
    // Without flag parsing every word after the command is an argument, including those that start
    // with "-".
    final_args = found->second;
  }

  if (flag == nullptr && !to_complete.empty() && to_complete[0] == '-' &&
      to_complete.find('=') == std::string::npos && flag_completion) {
    // Matching required flags that are still missing are proposed alone; the full list is built
    // only when there are none.
    RequiredFlagCandidates(cmd, to_complete, out.candidates);
    if (out.candidates.empty()) {
      auto by_name = [](Flag* a, Flag* b) { return a->Name() < b->Name(); };
      std::vector<Flag*> flags = cmd.InheritedFlags();
      std::sort(flags.begin(), flags.end(), by_name);
      std::vector<Flag*> local = cmd.LocalFlags();
      std::sort(local.begin(), local.end(), by_name);
      flags.insert(flags.end(), local.begin(), local.end());
      for (Flag* f : flags) {
        std::string_view type = f->Value().Type();
        // A flag already given is not proposed again, except for the list and map types, which can
        // be given repeatedly to add values.
        if (!f->Changed() || type == "stringSlice" || type == "stringArray" ||
            type == "stringToString") {
          FlagNameCandidates(*f, to_complete, out.candidates);
        }
      }
    }
    out.directive = kCompNoFileComp;
    if (out.candidates.size() == 1 && out.candidates[0].ends_with("=")) {
      out.directive = kCompNoSpace;
    }
    // A command that parses its own flags goes on to its completion function, as the word may mean
    // something to it.
    if (!cmd.DisableFlagParsing()) return answer;
  } else {
    out.directive = kCompDefault;
    if (flag == nullptr) {
      bool local_flag_given = false;
      // Looks at the command's own non-persistent flags only. After one of these, or after an
      // argument, the user is taken to be running this command, and its children are no longer
      // proposed.
      for (const auto& f : cmd.Flags().All()) {
        if (f->Changed()) local_flag_given = true;
      }
      if (final_args.empty() && !local_flag_given) {
        for (Command* sub : cmd.SortedCommands()) {
          // The help command does not count as available but is still worth proposing, hence the
          // exception by name.
          if (!sub->IsAvailableCommand() && sub->Name() != "help") continue;
          if (sub->Name().starts_with(to_complete)) {
            out.candidates.push_back(sub->Name() + "\t" + sub->Short());
          }
          // Set even when the child does not match the typed text: where a subcommand is expected,
          // file names are not a useful fallback.
          out.directive = kCompNoFileComp;
        }
      }
      RequiredFlagCandidates(cmd, to_complete, out.candidates);
      // Fixed candidates serve the first argument only. The return below holds for later arguments
      // too, so a command with such a list never has its completion function asked about
      // arguments.
      if (!cmd.ValidArgs().empty()) {
        if (final_args.empty()) {
          for (const std::string& v : cmd.ValidArgs()) {
            if (v.starts_with(to_complete)) out.candidates.push_back(v);
          }
          if (!out.candidates.empty()) out.directive = kCompNoFileComp;
        }
        return answer;
      }
    }
  }

  // The value of a flag is completed by that flag's function. After "--" a flag found earlier is
  // ignored and the command's own function is asked. Without a function the directive stays at the
  // default, with which the scripts fall back to file names.
  const CompletionFunc& fn =
      flag != nullptr && flag_completion ? flag->Completion() : cmd.ValidArgsFunction();
  if (fn) {
    Completions more = fn(cmd, final_args, to_complete);
    out.candidates.insert(out.candidates.end(), more.candidates.begin(), more.candidates.end());
    // The function's directive replaces the one chosen above, while its candidates are added to
    // those already collected.
    out.directive = more.directive;
  }
  return answer;
}

void RunCompletion(Command& root, const Args& args, bool with_descriptions) {
  CompletionAnswer answer = GetCompletions(root, args);
  std::ostream& out = answer.command->OutOrStdout();
  std::ostream& err = answer.command->ErrOrStderr();
  // An error does not end the answer: the directive line is still printed below, and the scripts
  // discard the error stream.
  if (answer.error) err << "[Error] " << answer.error->Text() << "\n";
  for (std::string c : answer.completions.candidates) {
    // Without a tab, find returns npos and substr keeps the whole text.
    if (!with_descriptions) c = c.substr(0, c.find('\t'));
    // Each output line is one candidate to the scripts, so the further lines of a long description
    // would be taken for candidates of their own.
    c = c.substr(0, c.find('\n'));
    size_t b = c.find_first_not_of(" \t\r\v\f");
    size_t e = c.find_last_not_of(" \t\r\v\f");
    c = b == std::string::npos ? "" : c.substr(b, e - b + 1);
    out << c << "\n";
  }
  // Must be the last line on this stream, since that is where the scripts look for the directive.
  out << ":" << answer.completions.directive << "\n";
  out.flush();
  err << "Completion ended with directive: " << DirectiveNames(answer.completions.directive)
      << "\n";
}

void GenBashCompletion(Command& root, std::ostream& out) {
  // Always asks for answers without descriptions: the bash script uses each line whole as the text
  // to insert and does not split it at a tab, as the fish and zsh scripts do.
  out << Fill(kBashScript, root, kCompleteNoDescCmdName);
}

void GenFishCompletion(Command& root, std::ostream& out, bool with_descriptions) {
  out << Fill(kFishScript, root, with_descriptions ? kCompleteCmdName : kCompleteNoDescCmdName);
}

void GenZshCompletion(Command& root, std::ostream& out, bool with_descriptions) {
  out << Fill(kZshScript, root, with_descriptions ? kCompleteCmdName : kCompleteNoDescCmdName);
}

}  // namespace tq::cli
