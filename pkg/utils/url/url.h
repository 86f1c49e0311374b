// A quick check that a text looks like a server address.
#pragma once

#include <string_view>

namespace tq::utils::url {

// True for "http://" or "https://" followed by a host of letters, digits
// and dots (and an optional port and path), or for a dotted IPv4 address
// with an optional port. The whole text must match.
bool IsValidURL(std::string_view text);

}  // namespace tq::utils::url
