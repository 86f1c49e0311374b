/*
 * Runs an interactive module search that ends in generated configuration. Run is the path through
 * it: it picks the sources, checks the output path, asks for missing terms, queries the handlers
 * in parallel, lets the user pick a module and version, then passes the resolved address to the
 * build command. Handlers are keyed by their source string, and a found module leads back to its
 * handler through its Registry field. NewCommand binds the flags to a shared Command, whose empty
 * Query, Provider and Name fields Run fills from prompts.
 */
#include "loamstack-controller/pkg/cmd/lmctl/search/search.h"

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <sstream>
#include <thread>

#include "lib/cli/command.h"
#include "lib/os/env.h"
#include "lib/os/file.h"
#include "lib/os/fs_path.h"
#include "lib/os/system.h"
#include "loamstack-controller/pkg/cmd/factory.h"
#include "loamstack-controller/pkg/cmd/lmctl/build/build.h"
#include "loamstack-controller/pkg/cmd/search/github/github.h"
#include "loamstack-controller/pkg/cmd/search/terraform/terraform.h"
#include "loamstack-controller/pkg/utils/utils.h"

namespace tq::loamstack::cmd::lmctl::search {
namespace {

// The terminal check runs once and is kept for the life of the process. It looks at stdout alone,
// so text styled for another stream follows stdout too.
bool Colour() {
  static const bool on = os::IsTerminal(os::StdStream::kStdout);
  return on;
}
std::string Style(std::string_view codes, std::string_view text) {
  if (!Colour()) return std::string(text);
  return fmt::format("\x1b[{}m{}\x1b[0m", codes, text);
}

// Works byte by byte. The cast to unsigned char is needed because tolower is undefined for
// negative values other than EOF, which bytes above 127 become where char is signed.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The labels are padded to one width so the values line up. Downloads and Stars are left out when
// zero, and the description is wrapped at 80.
std::string Details(const src::Module& m) {
  auto label = [](std::string_view l) { return Style("2;36", l); };
  std::string out = "\n";
  out += label("Name:      ") + " " + m.Name + "\n";
  out += label("Namespace: ") + " " + m.Namespace + "\n";
  out += label("Module:    ") + " " + m.Source + "\n";
  out += label("Source:    ") + " " + m.Registry + "\n";
  out += label("Created:   ") + " " + TimeString(m.CreatedAt) + "\n";
  if (m.Downloads > 0) out += label("Downloads: ") + " " + std::to_string(m.Downloads) + "\n";
  if (m.Stars > 0) out += label("Stars:     ") + " " + std::to_string(m.Stars) + "\n";
  out += "\n" + Wrap(m.Description, 80) + "\n";
  return out;
}

}  // namespace

std::vector<std::string> DefaultSources() { return {std::string(src::kPublicRegistry)}; }

// Rounding goes down rather than towards zero, so the fraction stays positive before 1970 as well:
// half a second before the epoch gives 1969-12-31 23:59:59.5.
std::string TimeString(SysNanos t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto nanos = (t - secs).count();
  std::string frac;
  // Padding to nine digits keeps leading zeros before the trailing ones are cut: 500000000 becomes
  // ".5" and 5000000 becomes ".005". A nonzero value has a nonzero digit, so the trimming stops
  // before the point.
  if (nanos != 0) {
    frac = fmt::format(".{:09d}", nanos);
    while (frac.back() == '0') frac.pop_back();
  }
  auto days = std::chrono::floor<std::chrono::days>(secs);
  std::chrono::year_month_day ymd(days);
  std::chrono::hh_mm_ss hms(secs - days);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}{} +0000 UTC", int(ymd.year()),
                     unsigned(ymd.month()), unsigned(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count(), frac);
}

// Existing line breaks are kept and each line is filled separately, with runs of whitespace
// reduced to one space. Width counts bytes, not characters. A word longer than the width stays
// whole on its own line, and a trailing newline is not carried over.
std::string Wrap(const std::string& text, size_t width) {
  std::string out;
  std::istringstream lines(text);
  std::string line;
  bool first_line = true;
  while (std::getline(lines, line)) {
    if (!first_line) out += "\n";
    first_line = false;
    std::istringstream words(line);
    std::string word, current;
    bool first = true;
    while (words >> word) {
      // The extra 1 is the joining space. With width 7, "aaa bbb" measures 3+1+3 and fits, while
      // adding "ccc" would make 11 and starts a new row. The empty check lets an overlong word
      // through without a blank row before it.
      if (!current.empty() && current.size() + 1 + word.size() > width) {
        out += (first ? "" : "\n") + current;
        first = false;
        current.clear();
      }
      current += (current.empty() ? "" : " ") + word;
    }
    if (!current.empty()) out += (first ? "" : "\n") + current;
  }
  return out;
}

// Every question is asked after the output path has been checked, so a bad path costs the user no
// answers. An interrupt in the module list ends here with success, while one in the other prompts
// is returned as an error for the caller to judge.
Result<void> Command::Run(const Context& ctx) {
  Factory& f = *factory;
  TQ_ASSIGN_OR_RETURN(FoundConfig settings, f.GetConfig());
  std::vector<std::string> sources = settings.found && !settings.config.sources.empty()
                                         ? settings.config.sources
                                         : DefaultSources();
  // The source must equal a configured entry exactly, a prefix is not enough.
  if (!Source.empty() && std::find(sources.begin(), sources.end(), Source) == sources.end())
    return Errorf("source {:?} not found in configuration", Source);

  // The resource is kept in memory and written to the file whole at the
  // end, so an interrupt or an error leaves an existing file as it was.
  Writer = &f.Stdout();
  std::ostringstream buffer;
  if (!Filename.empty()) {
    // A bare name such as "out.yaml" has no parent path, so the current directory is checked
    // instead.
    std::string dir = os::PathString(os::FsPath(Filename).parent_path());
    if (dir.empty()) dir = ".";
    // Passing an error code makes the filesystem checks report false instead of throwing.
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec))
      return Errorf("open {}: no such file or directory", Filename);
    if (access(dir.c_str(), W_OK) != 0) return Errorf("open {}: permission denied", Filename);
    if (std::filesystem::is_directory(Filename, ec))
      return Errorf("open {}: is a directory", Filename);
    Writer = &buffer;
  }

  if (Query.empty()) {
    InputQuestion q;
    q.message = "What resource are you looking to provision?";
    q.help = "The terms are used to match the description of the terraform module";
    q.suggestions = {"bucket", "database", "elasticsearch", "network", "rds", "registry"};
    TQ_ASSIGN_OR_RETURN(Query, f.Prompt().Input(q));
  }
  if (Provider.empty()) {
    InputQuestion q;
    q.message = "What cloud provider should we scope the search to?";
    q.help = "Scopes the search to providers of the specified type e.g aws, google, azure, etc";
    q.suggestions = {"aws", "azurerm", "google", "vsphere"};
    TQ_ASSIGN_OR_RETURN(Provider, f.Prompt().Input(q));
  }

  TQ_ASSIGN_OR_RETURN(Handlers handlers, makeSourceHandlers(sources));
  std::optional<src::Module> chosen;
  {
    // The limit covers the search alone. Picking a module, listing versions and building run on
    // the caller's context, so time spent reading the list does not count against it.
    Context search_ctx = WithTimeout(ctx, search_timeout);
    auto responses = findModules(search_ctx, handlers);
    search_ctx.Cancel();
    if (!responses) return responses.error();
    auto choice = chooseModule(*responses);
    if (!choice) {
      if (Is(choice.error(), kErrInterrupt) || Is(choice.error(), kErrAbort)) return Ok();
      return choice.error();
    }
    chosen = std::move(*choice);
  }
  if (!chosen) {
    f.Println("No modules found");
    return Ok();
  }
  // This lookup relies on a module's Registry being the same string its handler was keyed by.
  auto it = handlers.find(chosen->Registry);
  if (it == handlers.end())
    return Errorf("source {:?} not found in configuration", chosen->Registry);
  // The reference stays valid because handlers owns the source until Run returns.
  src::Interface& source = *it->second;

  if (Name.empty()) {
    InputQuestion q;
    q.message = "What should the name of the configuration resource be?";
    q.help = "This is the name of the configuration resource itself";
    q.default_value = chosen->Name;
    TQ_ASSIGN_OR_RETURN(Name, f.Prompt().Input(q));
  }
  TQ_ASSIGN_OR_RETURN(src::Module module, chooseModuleVersion(ctx, source, *chosen));
  TQ_ASSIGN_OR_RETURN(std::string address, source.ResolveSource(ctx, module));
  f.Println("{} Using terraform module: {}", CheckMark(), Cyan(address));
  f.Println("{} Source: {}", CheckMark(), Cyan(module.Registry));

  build::Command b;
  b.factory = &f;
  b.EnableDefaults = EnableDefaults;
  b.Name = Name;
  // The provider the module names wins over the one used for the search.
  b.Provider = module.Provider.empty() ? Provider : module.Provider;
  b.Source = address;
  b.Writer = Writer;
  TQ_TRY(b.Run(ctx));

  // Reached only after the build succeeded, so a failed build never replaces the file.
  if (!Filename.empty()) {
    TQ_TRY(os::WriteFileAtomic(Filename, buffer.str(), 0640));
    f.Println("{} Configuration written to: {}", CheckMark(), Cyan(Filename));
  }
  return Ok();
}

// Maps each source to a handler by its prefix. Sources with an unknown prefix are skipped without
// an error, a repeated source ends up with one handler, and the first handler that can't be built
// fails the whole call.
Result<Handlers> Command::makeSourceHandlers(const std::vector<std::string>& sources) {
  Handlers handlers;
  // The trailing slash ends the host name, so a longer host that merely begins with the same text
  // does not match.
  const std::string gh = std::string(src::kGitHubHost) + "/";
  for (const auto& s : sources) {
    // Filtering comes before construction, so a malformed source that was not asked for can't fail
    // the call.
    if (!Source.empty() && s != Source) continue;
    if (s.starts_with("terraform://") || s.starts_with(src::kPublicRegistry)) {
      TQ_ASSIGN_OR_RETURN(auto h, src::terraform::New(s));
      handlers[s] = std::move(h);
    } else if (s.starts_with(gh) || s.starts_with("https://" + gh)) {
      TQ_ASSIGN_OR_RETURN(auto h, src::github::New(s, os::Getenv("GITHUB_TOKEN")));
      handlers[s] = std::move(h);
    }
  }
  return handlers;
}

// Starts one thread per handler and waits until all have answered or the context is done. It is
// all or nothing: a source that fails still counts as an answer, but one missing answer turns the
// result into an error.
Result<std::vector<src::Response>> Command::findModules(const Context& ctx,
                                                        const Handlers& handlers) {
  // With nothing to ask, waiting out the limit would only delay the same
  // answer.
  if (handlers.empty()) return Errorf("context cancelled waiting for response");
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<src::Response> responses;
  };
  auto shared = std::make_shared<Shared>();
  src::Query query{SourceNamespace, Provider, Query};
  // The jthread destructors join, so the function can't return before every task has ended. The
  // tasks take no stop token, which leaves the context as the only means of ending them early.
  std::vector<std::jthread> tasks;
  for (const auto& [name, handler] : handlers) {
    // Everything is captured by value, so a task depends on no local of this function.
    tasks.emplace_back([shared, handler = handler, query, ctx, name = name] {
      auto start = std::chrono::steady_clock::now();
      auto found = handler->Find(ctx, query);
      src::Response r;
      r.Source = name;
      if (found) {
        r.Modules = std::move(*found);
      } else {
        r.error = found.error();
      }
      r.Time = std::chrono::steady_clock::now() - start;
      // The lock is taken only after Find has returned, so the searches run side by side and only
      // the storing of results is serialised.
      std::lock_guard lock(shared->mu);
      shared->responses.push_back(std::move(r));
      shared->cv.notify_all();
    });
  }
  std::vector<src::Response> out;
  bool complete = false;
  {
    std::unique_lock lock(shared->mu);
    auto deadline = ctx.Deadline();
    // Cancelling the context does not signal the condition variable, so the wait wakes at least
    // every 50 ms to look at it. A nearer deadline shortens the last wait.
    while (shared->responses.size() < handlers.size() && !ctx.IsDone()) {
      auto until = std::chrono::system_clock::now() + std::chrono::milliseconds(50);
      if (deadline && *deadline < until) until = *deadline;
      shared->cv.wait_until(lock, until);
    }
    // The count decides, not the state of the context: if the last answer arrives just as the
    // deadline passes, the search still succeeds.
    complete = shared->responses.size() == handlers.size();
    if (complete) out = shared->responses;
  }
  // Late answers are dropped: the tasks' requests end with the context.
  if (!complete) {
    // Must come before the return, because the joins that follow wait for requests that end with
    // the context.
    ctx.Cancel();
    return Errorf("context cancelled waiting for response");
  }
  return out;
}

// Merges the modules of all sources into one list and asks for one. Failed sources are reported on
// the error stream, and an empty optional means the search worked but found nothing.
Result<std::optional<src::Module>> Command::chooseModule(
    const std::vector<src::Response>& responses) {
  Factory& f = *factory;
  std::vector<src::Module> modules;
  std::optional<Error> first_error;
  size_t failed = 0;
  for (const auto& r : responses) {
    if (r.error) {
      ++failed;
      if (!first_error) first_error = r.error;
      *f.GetStreams().err << Cross() << " Searching " << r.Source << " failed: " << r.error->Text()
                          << "\n";
      continue;
    }
    modules.insert(modules.end(), r.Modules.begin(), r.Modules.end());
  }
  // An error is returned only when every source failed. With one failure and one empty answer the
  // result is "nothing found". No responses at all also lands there, as first_error is then unset.
  if (failed == responses.size() && first_error) return *first_error;
  if (modules.empty()) return std::optional<src::Module>();

  PickList list;
  list.heading = Style("34", "?") + " Which resource do you want to provision?";
  list.size = 15;
  // active, inactive and details are filled in step with modules, so one index addresses the same
  // module in all of them. The leading ">" and " " keep both row forms equally wide.
  for (const auto& m : modules) {
    std::string text = "[" + m.RegistryType + "] " + m.Namespace + "/";
    list.active.push_back(Style("1", ">") + text + Style("36", m.Name));
    list.inactive.push_back(" " + text + Style("2;36", m.Name));
    list.details.push_back(Details(m));
  }
  // The searcher shares ownership of its rows, so copies of the list stay usable after this
  // function has returned.
  auto rows = std::make_shared<const std::vector<src::Module>>(modules);
  list.searcher = [rows](const std::string& input, size_t i) {
    std::string in = Lower(input);
    const auto& m = rows->at(i);
    // Matches a substring of name, description or namespace, ignoring case. Empty input matches
    // every row.
    return Lower(m.Name).find(in) != std::string::npos ||
           Lower(m.Description).find(in) != std::string::npos ||
           Lower(m.Namespace).find(in) != std::string::npos;
  };
  TQ_ASSIGN_OR_RETURN(size_t picked, f.Prompt().Pick(list));
  return std::optional<src::Module>(modules.at(picked));
}

// Takes the module by value and returns it with Version set. A single version is used without
// asking.
Result<src::Module> Command::chooseModuleVersion(const Context& ctx, src::Interface& source,
                                                 src::Module module) {
  TQ_ASSIGN_OR_RETURN(std::vector<std::string> versions, source.Versions(ctx, module));
  if (versions.empty()) return Errorf("no versions found for module");
  if (versions.size() == 1) {
    module.Version = versions[0];
    return module;
  }
  // If sorting fails, for instance because a tag is not a version, the order given by the source
  // stays. The default is the last entry in either case.
  if (auto sorted = utils::SortSemverVersions(versions); sorted.ok()) versions = *sorted;
  SelectQuestion q;
  q.message = "Which version of the module do you want to use?";
  q.help = "Select the tagged release of the module to use, note we default to the last release";
  q.options = versions;
  q.default_value = versions.back();
  q.page_size = 15;
  TQ_ASSIGN_OR_RETURN(module.Version, factory->Prompt().Select(q));
  return module;
}

// The run callback holds the shared Command, which keeps the flag targets alive as long as the
// callback exists. The factory is held by plain pointer and must outlive the returned command.
std::unique_ptr<cli::Command> NewCommand(Factory& factory) {
  auto o = std::make_shared<Command>();
  o->factory = &factory;
  o->Writer = &factory.Stdout();
  auto cmd =
      std::make_unique<cli::Command>("search [OPTIONS]", "Searches for cloud resources to consume");
  cmd->SetLong("Searches the configured sources for terraform modules.");
  auto& flags = cmd->Flags();
  flags.BoolVar(&o->EnableDefaults, "enable-defaults", "", false,
                "Indicates any defaults with values from the terraform module are included");
  flags.StringVar(&o->Name, "name", "", "", "Is the name of the resource to create");
  flags.StringVar(&o->SourceNamespace, "source-namespace", "", "",
                  "The namespace within the source registry to scope the search");
  flags.StringVar(&o->Provider, "provider", "p", "",
                  "Limit the search only to modules with the given provider");
  flags.StringVar(&o->Source, "source", "s", "",
                  "Limit the scope of the search to a specific source");
  flags.StringVar(&o->Filename, "output", "o", "",
                  "Optional filename to write the generated configuration (defaults: stdout)");
  RegisterFlagCompletionFunc(
      *cmd, "provider", [](cli::Command&, const std::vector<std::string>&, std::string_view) {
        return cli::Completions{{"aws", "azurerm", "google", "vsphere"}, cli::kCompNoFileComp};
      });
  Factory* fp = &factory;
  RegisterFlagCompletionFunc(
      *cmd, "source", [fp](cli::Command&, const std::vector<std::string>&, std::string_view) {
        auto cfg = fp->GetConfig();
        // Completion can't usefully report an error, so an unreadable configuration falls back to
        // the default sources.
        if (cfg.ok()) return cli::Completions{cfg->config.sources, cli::kCompDefault};
        return cli::Completions{DefaultSources(), cli::kCompDefault};
      });
  cmd->SetRunE([o](cli::Command& c, const cli::Args& args) -> Result<void> {
    std::string q;
    // Arguments are joined with single spaces, so "s3 bucket" may be typed without quotes. With no
    // arguments the query is empty and Run asks for it.
    for (size_t i = 0; i < args.size(); ++i) q += (i ? " " : "") + args[i];
    o->Query = q;
    Result<void> r = o->Run(c.GetContext());
    // An interrupted or abandoned question ends quietly, as the host's
    // error handling does for its own prompts.
    if (!r.ok() && (Is(r.error(), kErrInterrupt) || Is(r.error(), kErrAbort))) return Ok();
    return r;
  });
  return cmd;
}

}  // namespace tq::loamstack::cmd::lmctl::search
