// A test program, not a tq command: asks one question through the prompt
// component, the question library or a picker, so that the terminal tests
// can drive them on a pseudo-terminal. It ends like tq does: errors go to
// CheckError, the answer to standard output.
//
//   tq-term-probe prompt [DEFAULT] | mask | confirm [DEFAULT] | select ITEM...
//                 choice OPTION... | choice-password | cluster WS
//                 claim WS CLUSTER [NAME] | account WS [CLOUD] | stage | org
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/pkg/cmd/utils/check_error.h"
#include "cli/pkg/cmd/utils/choice.h"
#include "cli/pkg/cmd/utils/cluster/cluster.h"
#include "cli/pkg/cmd/utils/factory.h"
#include "cli/pkg/cmd/utils/namespaceclaims/namespaceclaims.h"
#include "cli/pkg/cmd/utils/pickers.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "pkg/client/config/config.h"
#include "server/accountfactory/apis/accountfactory/v2beta1/types.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/quota.h"
#include "veskel/prompt.h"
#include "veskel/select.h"

namespace {

using namespace tq;

// Gives an empty string past the end, which is how the optional arguments of each mode are left
// out without a separate check.
std::string Arg(const std::vector<std::string>& a, std::size_t i) {
  return i < a.size() ? a[i] : std::string();
}

// Picks the component by the first argument and turns the user's choice into one line of text. A
// failed or cancelled question comes back as an error through TQ_ASSIGN_OR_RETURN, so main handles
// errors from all modes in one place.
Result<std::string> Ask(const std::vector<std::string>& args, tq::cmd::utils::Factory& f) {
  const std::string mode = Arg(args, 0);
  if (mode == "prompt" || mode == "mask" || mode == "confirm") {
    veskel::Prompt p;
    p.Label = mode == "mask" ? "Password" : mode == "confirm" ? "Continue" : "Name";
    // Set for all three modes, so an argument after mask is also passed on as a default.
    p.Default = Arg(args, 1);
    p.IsConfirm = mode == "confirm";
    if (mode == "mask") p.Mask = U'*';
    TQ_ASSIGN_OR_RETURN(std::string answer, p.Run());
    // The length only for a secret: the answer line is on the same screen.
    if (mode == "mask") return "length=" + std::to_string(answer.size());
    return answer;
  }
  if (mode == "select") {
    veskel::Select s;
    s.Label = "Pick";
    s.Items = tmpl::Value::array();
    // Starts at 1 because args[0] is the mode itself.
    for (std::size_t i = 1; i < args.size(); ++i) s.Items.push_back(args[i]);
    // The searcher captures this copy by value, so it does not depend on the Select object or on
    // this scope.
    auto items = s.Items;
    // A case-sensitive substring match on the item at index i: "et" finds "beta", "ET" does not.
    // Empty input matches every item.
    s.Searcher = [items](std::string_view in, std::int64_t i) {
      return items[static_cast<std::size_t>(i)].get<std::string>().find(in) != std::string::npos;
    };
    TQ_ASSIGN_OR_RETURN(auto chosen, s.Run());
    // Index and text are both given, so a test can tell apart two items with the same text.
    return std::to_string(chosen.Index) + " " + chosen.Text;
  }
  if (mode == "choice" || mode == "choice-password") {
    tq::cmd::utils::Choice c;
    c.Label = mode == "choice" ? "Pick one" : "Password";
    c.Password = mode == "choice-password";
    // begin() + 1 is valid because a matching mode means args holds at least one element. With no
    // further arguments the option list is empty.
    c.Options.assign(args.begin() + 1, args.end());
    TQ_ASSIGN_OR_RETURN(auto sel, c.Run());
    // As with mask, only the length is shown, so the typed secret does not appear in the answer.
    if (c.Password) return "length=" + std::to_string(sel->Value.size());
    return sel->Value;
  }
  if (mode == "cluster") {
    TQ_ASSIGN_OR_RETURN(
        auto cl, tq::cmd::utils::cluster::ChooseClusterWithMessage(
                     f.Client(), tq::cmd::utils::WorkspaceKey(Arg(args, 1)), "Which cluster"));
    return cl.metadata.name;
  }
  if (mode == "claim") {
    // Without a NAME the last argument is an empty string.
    TQ_ASSIGN_OR_RETURN(
        auto claim, tq::cmd::utils::namespaceclaims::ChooseNamespaceClaim(
                        f, tq::cmd::utils::WorkspaceKey(Arg(args, 1)), Arg(args, 2), Arg(args, 3)));
    return claim.metadata.name;
  }
  if (mode == "account") {
    // The cloud is the second argument after the mode. One more, if given, is passed after the
    // message, and both are empty when left out.
    TQ_ASSIGN_OR_RETURN(auto a, tq::cmd::utils::ChooseAllocatedCloudAccount(
                                    f, tq::cmd::utils::WorkspaceKey(Arg(args, 1)), Arg(args, 2),
                                    "Which account", Arg(args, 3)));
    return a.metadata.name;
  }
  // Returned as it is, since the answer is already text and needs no name taken from an object.
  if (mode == "stage") return tq::cmd::utils::ChooseStage(f.Client(), "Which stage");
  if (mode == "org") {
    auto progress = f.Progress();
    TQ_ASSIGN_OR_RETURN(auto org,
                        tq::cmd::utils::ChooseCloudOrg(f.Client(), progress, "Which org"));
    return org.metadata.name;
  }
  // A call without arguments ends here too, with an empty mode in the message.
  return Errorf("unknown mode {}", mode);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    auto loaded = client::config::GetOrCreateClientConfiguration();
    if (!loaded) {
      std::cerr << "Error: " << loaded.error().Text() << "\n";
      return 1;
    }
    // Shared, because both the client and the factory below are given this same configuration.
    auto cfg = std::make_shared<client::config::Config>(std::move(*loaded));
    auto c = client::New(cfg);
    if (!c) {
      std::cerr << "Error: " << c.error().Text() << "\n";
      return 1;
    }
    auto f =
        tq::cmd::utils::Init(*c, tq::cmd::utils::Streams{&std::cin, &std::cout, &std::cerr}, cfg);
    if (!f) {
      std::cerr << "Error: " << f.error().Text() << "\n";
      return 1;
    }
    // argv + 1 drops the program name, so the mode is element 0. Without arguments the vector is
    // empty.
    auto answer = Ask(std::vector<std::string>(argv + 1, argv + argc), **f);
    // CheckError has to leave by an exception here, because the next line reads the answer without
    // another check.
    if (!answer) tq::cmd::utils::CheckError(answer.error());
    // The fixed "answer=" prefix lets a test find the result among what the prompt drew on the
    // same terminal. endl flushes it at once.
    std::cout << "answer=" << *answer << std::endl;
    return 0;
  } catch (const tq::cmd::utils::ExitRequest& exit) {
    std::cout.flush();
    // The exception carries the exit code up to main, so the objects made in the try block are
    // destroyed before the program ends.
    return exit.code;
  }
}
