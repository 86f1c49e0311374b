/*
 * Asks the installer's shared questions through utils::Choice and turns the answers into results.
 * A prompt that fails comes back as an error, while a refused confirmation ends the process.
 */
#include "cli/pkg/cmd/tq/install/prompts/prompts.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "cli/pkg/cmd/utils/check_error.h"
#include "cli/pkg/cmd/utils/choice.h"
#include "lib/net/ip.h"

namespace tq::cmd::install::prompts {

bool IsYes(std::string_view answer) {
  return answer == "Y" || answer == "y" || answer == "yes" || answer == "Yes";
}

// Code after a successful return can rely on a yes, or on a non-interactive run in which nothing
// was asked.
Result<void> ChooseYesOrExit(bool non_interactive, const std::string& label, term::Stdio stdio) {
  if (non_interactive) return Ok();
  utils::Choice c;
  c.Label = label;
  c.Default = "yes";
  c.Confirm = true;
  c.Stdio = stdio;
  TQ_ASSIGN_OR_RETURN(auto answer, c.Run());
  if (!IsYes(answer->Value)) utils::Exit(0);
  return Ok();
}

Result<void> IPv4RangeValidator(const std::any& value) {
  // This has to come first: the pointer from any_cast is null for a value that isn't a string, and
  // it is dereferenced below without a check.
  TQ_TRY(utils::CIDRValidator(value));
  const auto* s = std::any_cast<std::string>(&value);
  if (*s == "done") return Ok();
  auto parsed = net::ParseCIDR(*s);
  if (!parsed || !parsed->first.Is4()) return Error("network range must be an IPv4 range");
  return Ok();
}

Result<std::string> ChooseNetworkRange(std::string_view cloud, const std::string& default_range,
                                       term::Stdio stdio) {
  // What the three clouds call the network they create.
  constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
      {"aws", "The AWS network (VPC) will be created using the range specified:"},
      {"gcp", "The GCP network will be created using the range specified:"},
      {"azure", "The Azure network will be created using the range specified:"}};
  auto row =
      std::ranges::find(kLabels, cloud, &std::pair<std::string_view, std::string_view>::first);
  // Returns before any prompt is built, so callers must be ready for an empty range.
  if (row == std::end(kLabels)) return std::string();
  std::string label(row->second);
  utils::Choice c;
  c.Label = label;
  c.Default = default_range;
  c.Validate = IPv4RangeValidator;
  c.Stdio = stdio;
  TQ_ASSIGN_OR_RETURN(auto answer, c.Run());
  return answer->Value;
}

}  // namespace tq::cmd::install::prompts
