// The DNS check of the infrastructure stage: the host names must resolve to
// the ingress addresses before the cluster is built.
#include <mutex>

#include "cli/pkg/cmd/tq/install/install.h"
#include "cli/pkg/cmd/tq/install/prompts/prompts.h"
#include "lib/base/retry.h"
#include "lib/base/strings.h"
#include "pkg/utils/retry/retry.h"

namespace tq::cmd::install {
namespace {

using namespace std::chrono_literals;
namespace retry = ::tq::utils::retry;

// Checks that the API and portal host names resolve to the ingress addresses and, if they do not
// yet, waits for them. verifyDNS works out the expected addresses, tells the user what to create,
// looks up both names once and hands over to waitForHost, which polls one name within a time
// limit. Lookups go through a process-wide resolver that SetResolver can replace, guarded by this
// mutex, which is never destroyed and so stays usable during program exit.
std::mutex& ResolverMu() {
  static std::mutex* mu = new std::mutex();
  return *mu;
}
::tq::utils::dns::Resolver*& TheResolver() {
  static ::tq::utils::dns::Resolver* r = nullptr;
  return r;
}
::tq::utils::dns::Resolver& Resolver() {
  // The lock covers only the choice of resolver. The lookup runs after it is released, so a
  // resolver that was set must stay alive until lookups using it have ended.
  std::lock_guard lock(ResolverMu());
  return TheResolver() ? *TheResolver() : ::tq::utils::dns::SystemResolver();
}

}  // namespace

// The pointer is not owned, and null brings back the system resolver.
void SetResolver(::tq::utils::dns::Resolver* resolver) {
  std::lock_guard lock(ResolverMu());
  TheResolver() = resolver;
}

Result<void> waitForHost(const Context& ctx, utils::CliProgressReporter& r, const std::string& host,
                         const std::vector<std::string>& expected, int minutes) {
  r.Step("Waiting up to {} minutes for DNS {} to resolve correctly...", minutes, host);
  // Even attempts resolve, odd ones report: a 5 s pause after each lookup
  // (a success too), then 10 s to the next, within the limit.
  Context limited = WithTimeout(ctx, std::chrono::minutes(minutes));
  // Carries the answer from a lookup to the next attempt, since a lookup returns false even when
  // it succeeds.
  bool ok = false;
  RetryPolicy policy = RetryPolicy::Poll(10s);
  policy.delay = [](const Error&, int attempt) -> Duration { return attempt % 2 ? 10s : 5s; };
  auto w = PollWithPolicy(ctx, ctx.GetClock(), policy, retry::ErrCancelled,
                          [&](int attempt) -> Result<bool> {
                            if (attempt % 2) return ok;
                            // The limit is tested only before a lookup, so a success found just
                            // within it is still reported. Lookups start about 15 s apart, which
                            // gives roughly eight in two minutes.
                            if (limited.IsDone()) return retry::ErrCancelled;
                            TQ_ASSIGN_OR_RETURN(
                                ok, ::tq::utils::dns::ResolveDNS(ctx, Resolver(), host, expected));
                            r.Printf(".");
                            return false;
                          },
                          {.wait_cut = [](const Error& slept, int failed) -> Error {
                            return failed % 2 ? slept : Error(retry::ErrCancelled);
                          }});
  // Ends the row of dots, and comes before the result is tested so that a failure starts on a new
  // line too.
  r.Println("");
  TQ_TRY(w);
  r.Success("Host {} OK", host);
  return Ok();
}

Result<void> InstallCommand::verifyDNS(const infra::IngressAddresses& addresses) {
  const std::string first = conf::FirstIP(addresses);
  // Host names derived from the first address can only resolve to that one, so the other addresses
  // are not expected of them.
  const bool derived = Opts.UsingDerivedHostNames(first);
  std::vector<std::string> expected;
  if (derived) {
    expected.push_back(first);
  } else {
    for (const auto& [ip, id] : addresses) expected.push_back(ip);
  }
  if (!derived) {
    reporter.Step(
        "DNS entries must be created for Tessary install to work.\n\n  Please edit the DNS zone "
        "for {} and create entries to ensure\n  both domains resolve to ALL the IP "
        "addresses:\n\n  Domains:      {}\n                {}\n  IP Addresses: {}",
        Opts.Domain, Opts.APIHostname, Opts.PortalHostname,
        strings::Join(expected, "\n                "));
    reporter.Println("");
  }
  // Comes after the instructions, so a run that skips the check still tells the user which entries
  // to create.
  if (NoDNSCheck) return Ok();
  if (!InstType.NonInteractive && !derived) {
    reporter.Println("");
    reporter.Println("Tessary will test these resolve and wait whilst you set this up.");
    reporter.Println("");
    if (auto r = prompts::ChooseYesOrExit(InstType.NonInteractive,
                                          "Have these entries been added to DNS?");
        !r) {
      reporter.Println(
          "Unable to continue until these entries are added. Please re-run tq install when you "
          "are ready to continue.");
      return r;
    }
  }
  reporter.Step("Checking for DNS Names in Zone {}...", Opts.Domain);
  bool all = true;
  // Both names are looked up even if the first is wrong, so each gets its warning; a lookup that
  // returns an error ends the check at once.
  for (const std::string* host : {&Opts.APIHostname, &Opts.PortalHostname}) {
    reporter.Step("Checking {}...", *host);
    TQ_ASSIGN_OR_RETURN(bool ok,
                        ::tq::utils::dns::ResolveDNS(Context, Resolver(), *host, expected));
    if (!ok) {
      reporter.Warn("{} is not yet resolving correctly", *host);
      all = false;
    }
  }
  if (!all) {
    if (InstType.NonInteractive) {
      for (const std::string* host : {&Opts.APIHostname, &Opts.PortalHostname}) {
        // Each host has its own two minutes, so an unattended run waits about four at most before
        // it gives up.
        if (auto w = waitForHost(Context, reporter, *host, expected, 2); !w) {
          reporter.Error(
              "DNS names not yet resolving - please rectify and re-run the install to continue");
          return Error("DNS not setup");
        }
      }
    }
    for (const std::string* host : {&Opts.APIHostname, &Opts.PortalHostname}) {
      // An interactive run comes straight here, with up to 30 minutes per host. An unattended one
      // arrives only after both names have resolved.
      TQ_TRY(waitForHost(Context, reporter, *host, expected, 30));
    }
  }
  reporter.Success("Successfully resolved all the DNS names");
  return Ok();
}

}  // namespace tq::cmd::install
