// The installer's shared questions: the confirmation that ends the program
// on "no", and the cloud network's range.
#pragma once

#include <any>
#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "lib/term/term.h"

namespace tq::cmd::install::prompts {

// Exactly "Y", "y", "yes" and "Yes".
bool IsYes(std::string_view answer);

// Asks `label` (default yes) unless non-interactive; any answer but yes
// ends the process with status 0 and no message. A failing prompt is
// returned.
Result<void> ChooseYesOrExit(bool non_interactive, const std::string& label,
                             term::Stdio stdio = {});

// Asks for the cloud network's IPv4 range; "" without asking for a cloud
// other than aws, gcp and azure.
Result<std::string> ChooseNetworkRange(std::string_view cloud, const std::string& default_range,
                                       term::Stdio stdio = {});

// CIDRValidator narrowed to IPv4: the installer's networks are IPv4 only.
Result<void> IPv4RangeValidator(const std::any& value);

}  // namespace tq::cmd::install::prompts
