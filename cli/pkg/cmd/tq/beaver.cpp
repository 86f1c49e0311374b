/*
 * Prints a welcome banner, a drawing and the version, all laid out for a fixed width of 80
 * columns. The text lines go through the progress reporter and the drawing goes directly to the
 * output stream; both come from the same factory. CenterText pads the two titles with dashes so
 * that they line up with the full rules around them.
 */
#include <ostream>

#include "cli/pkg/cmd/tq/commands.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "cli/pkg/cmd/utils/run.h"
#include "pkg/apiserver/types/version.h"

namespace tq::cmd {
namespace {

constexpr size_t kBannerWidth = 80;

constexpr std::string_view kBeaver = R"(
                              ___________
                         .-'`           `'-.
                       .'   .-.       .-.   '.
                      /    ( o )     ( o )    \
                     |      `-'  ___  `-'      |
                     |          (___)          |
                      \        .-'|'-.        /
                       '.     /   |   \     .'
                         '-._ \___|___/ _.-'
                      .-'`    |  | |  |    `'-.
                     /        |__|_|__|        \
                    |   .-.                .-.  |
                    |  /   \   ________   /   \ |
                     \ \   /  /        \  \   / /
                      '-`-'  |  TQ  TQ  |  '-`-'
                             |__________|
                     .-------'          '-------.
                    (____________________________)
                         \  /\  /\  /\  /\  /
                          \/  \/  \/  \/  \/
)";

struct BeaverOptions : utils::DefaultHandler {
  std::ostream* o = nullptr;
  utils::CliProgressReporter r{nullptr};

  Result<void> Run() override {
    const std::string dashes(kBannerWidth, '-');
    r.Println("{}", dashes);
    r.Println("{}", CenterText(" Welcome to Corvane Tessary "));
    r.Println("{}", dashes);
    r.Println("");
    // The raw string begins with the newline that follows its opening bracket. Starting one
    // character in and writing one fewer leaves out that empty line.
    o->write(kBeaver.data() + 1, static_cast<std::streamsize>(kBeaver.size() - 1));
    // Flushing first brings a failure of the underlying output to light, so that the check below
    // can report it.
    o->flush();
    if (!*o) return Error("write error");
    r.Println("");
    r.Println("{}", dashes);
    r.Println("{}", CenterText(" TQ " + apiserver::types::GetTQVersion() + " "));
    r.Println("{}", dashes);
    r.Println("");
    return Ok();
  }
};

}  // namespace

// Pads text with dashes on both sides to 80 bytes. An odd remainder puts the extra dash on the
// right: 5 characters leave 75, split into 37 and 38. Text of 80 or more is returned as it is,
// which also keeps the unsigned subtraction from wrapping round.
std::string CenterText(std::string_view text) {
  if (text.size() >= kBannerWidth) return std::string(text);
  const size_t left = (kBannerWidth - text.size()) / 2;
  const size_t right = kBannerWidth - text.size() - left;
  return std::string(left, '-') + std::string(text) + std::string(right, '-');
}

std::unique_ptr<cli::Command> NewCmdBeaver(utils::Factory& f) {
  auto o = std::make_shared<BeaverOptions>();
  // Points at the factory's writer, so the factory must outlive the command.
  o->o = &f.Writer();
  o->r = f.Progress();
  auto cmd = std::make_unique<cli::Command>("beaver", "Prints a beaver!");
  cmd->SetAliases({"bev"});
  cmd->SetHidden();
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd
